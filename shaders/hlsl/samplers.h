// The eleven static samplers, s0 to s10, in the order of the engine's sampler presets. HLSL
// only: the OpenGL back end samples every texture with its own parameters.
#pragma once

SamplerState MinMagLinearMipNearestWrapMirror : register(s0);
SamplerState MinMagMipNearestWrapRepeat : register(s1);
SamplerState MinMagLinearMipNearestWrapRepaet : register(s2);
SamplerState MinMagNearestMipLinearWrapRepeat : register(s3);
SamplerState MinMagMipLinearWrapRepeat : register(s4);
SamplerState MinMagMipLinearWrapEdge : register(s5);
SamplerState MinMagLinearMipNearestWrapEdge : register(s6);
SamplerState MinMagMipNearestWrapEdge : register(s7);
SamplerState MinMagLinearMipNearestWrapBorder : register(s8);
SamplerState MinMagMipLinearWrapBorder : register(s9);
SamplerState MinMagMipNearestWrapBorder : register(s10);
