// Resource declarations shared by three readers: the engine (constant-buffer structs and the
// parameter layouts of pipelines), the GLSL shaders of the OpenGL back end, and the offline HLSL
// build of the shader cache. Resources are declared only through these macros; the OpenGL back
// end reads the uses to learn which texture, constant buffer and vertex attribute sits in
// which slot. Slots: constant buffers 0-2 and textures 0-13 belong to the scene table, pass
// resources start at constant buffer 3 and texture 16, static samplers are s0-s10.
#pragma once

#if defined(__cplusplus)
// ---- The engine --------------------------------------------------------------------------
#include "tlib/base/tmath.h"
#include "tlib/gfx/trenderer_context.h"

typedef TMat4 float4x4;
typedef TVec4 float4;
typedef TVec3 float3;
typedef TVec2 float2;
typedef uint32_t uint;
struct int4 { int32_t x, y, z, w; };
struct uint4 { uint32_t x, y, z, w; };
struct int2 { int32_t x, y; };
struct uint2 { uint32_t x, y; };

#define UNUSED(VAR) (void)(VAR)
#define DECLARE_CONSTANT_BUFFER(name, slot) struct name
#define DECLARE_TEXTURE2D(name, slot)
#define DECLARE_TEXTURE2DU(name, slot)
#define DECLARE_TEXTURECUBE(name, slot)
#define DECLARE_TEXTURE3D(name, slot)
#define DECLARE_TEXTURE3DU(name, slot)
#define DECLARE_BINDLESS_ARRAY2D(name)
#define DECLARE_BINDLESS_ARRAY3D(name)
#define DECLARE_STRUCTURED_BUFFER(name, slot, type)
#define DECLARE_BYTE_ADDRESS_BUFFER(name, slot)
#define DECLARE_RW_BYTE_ADDRESS_BUFFER(name, slot)
#define DECLARE_RW_TEXTURE2D_TYPED(name, slot, type)
#define DECLARE_RW_TEXTURE2D(name, slot)
#define DECLARE_RW_TEXTURE3D(name, slot)
#define DECLARE_RW_TEXTURE3DU1(name, slot)
#define DECLARE_RW_TEXTURECUBE(name, slot)
#define DECLARE_TEXEL_BUFFER(name, slot, type)
#define DECLARE_RW_TEXEL_BUFFER(name, slot, type)
#define DECLARE_RW_STRUCTURED_BUFFER(name, slot, type)

#define PUSH_CBV_DESCRIPTOR(shaderRegister) TPushDescriptor::pushCbv(shaderRegister)
#define DESCRIPTORS_CBV_RANGE(baseRegister, numDescriptors) \
    TDescriptorSetLayout{TDescriptorSetLayout::CBV, baseRegister, numDescriptors}
#define DESCRIPTORS_SRV_RANGE(type, baseRegister, numDescriptors) \
    TDescriptorSetLayout{TDescriptorSetLayout::SRV_##type, baseRegister, numDescriptors}
#define DESCRIPTORS_UAV_RANGE(type, baseRegister, numDescriptors) \
    TDescriptorSetLayout{TDescriptorSetLayout::UAV_##type, baseRegister, numDescriptors}
#define BINDLESS_DESCRIPTOR_RANGE \
    TDescriptorSetLayout{TDescriptorSetLayout::SRV_TEX3D, BINDLESS_BASE_REGISTER, BINDLESS_ARRAY_SIZE}
#define SCENE_COMMON_DESCRIPTOR_RANGES \
    DESCRIPTORS_CBV_RANGE(0, 3), DESCRIPTORS_SRV_RANGE(TEX2D, 0, 13), DESCRIPTORS_SRV_RANGE(TEX3D, 13, 1)

#elif defined(GL_core_profile)
// ---- GLSL ----------------------------------------------------------------------------------
#define float4x4 mat4
#define float3x3 mat3
#define float4 vec4
#define float3 vec3
#define float2 vec2
#define int4 ivec4
#define int2 ivec2
#define uint4 uvec4
#define uint2 uvec2
#define nointerpolation flat
#define UNUSED(VAR)

#define DECLARE_CONSTANT_BUFFER(name, slot) layout(std140) uniform name
#define DECLARE_TEXTURE2D(name, slot) uniform sampler2D name;
#define DECLARE_TEXTURE2DU(name, slot) uniform usampler2D name;
#define DECLARE_TEXTURECUBE(name, slot) uniform samplerCube name;
#define DECLARE_TEXTURE3D(name, slot) uniform sampler3D name;
#define DECLARE_TEXTURE3DU(name, slot) uniform usampler3D name;
#define DECLARE_VERTEX_ATTR(type, name, semantic, semanticIdx) in type name;
#define DECLARE_BINDLESS_ARRAY2D(name)
#define DECLARE_BINDLESS_ARRAY3D(name)
#define DECLARE_STRUCTURED_BUFFER(name, slot, type)
#define DECLARE_BYTE_ADDRESS_BUFFER(name, slot)
#define DECLARE_RW_BYTE_ADDRESS_BUFFER(name, slot)
#define DECLARE_RW_TEXTURE2D_TYPED(name, slot, type)

#define PUSH_CBV_DESCRIPTOR(shaderRegister)
#define DESCRIPTORS_CBV_RANGE(baseRegister, numDescriptors)
#define DESCRIPTORS_SRV_RANGE(type, baseRegister, numDescriptors)
#define DESCRIPTORS_UAV_RANGE(type, baseRegister, numDescriptors)
#define BINDLESS_DESCRIPTOR_RANGE
#define SCENE_COMMON_DESCRIPTOR_RANGES

#define BINDLESS_ARRAY_SIZE 131072
#define BINDLESS_BASE_REGISTER 128
#define MAX_CONSTANT_BUFFER_SIZE 65536u

#else
// ---- HLSL (the offline build of the shader cache; no such build exists on this platform) ----
#define UNUSED(VAR) VAR
#define DECLARE_CONSTANT_BUFFER(name, slot) cbuffer name : register(b##slot)
#define DECLARE_TEXTURE2D(name, slot) Texture2D name : register(t##slot);
#define DECLARE_TEXTURE2DU(name, slot) Texture2D<uint> name : register(t##slot);
#define DECLARE_TEXTURECUBE(name, slot) TextureCube name : register(t##slot);
#define DECLARE_TEXTURE3D(name, slot) Texture3D name : register(t##slot);
#define DECLARE_TEXTURE3DU(name, slot) Texture3D<uint> name : register(t##slot);
#define DECLARE_BINDLESS_ARRAY2D(name) Texture2D name[BINDLESS_ARRAY_SIZE] : register(t128);
#define DECLARE_BINDLESS_ARRAY3D(name) Texture3D<uint> name[BINDLESS_ARRAY_SIZE] : register(t128);
#define DECLARE_STRUCTURED_BUFFER(name, slot, type) StructuredBuffer<type> name : register(t##slot);
#define DECLARE_BYTE_ADDRESS_BUFFER(name, slot) ByteAddressBuffer name : register(t##slot);
#define DECLARE_RW_BYTE_ADDRESS_BUFFER(name, slot) RWByteAddressBuffer name : register(u##slot);
#define DECLARE_RW_TEXTURE2D_TYPED(name, slot, type) RWTexture2D<type> name : register(u##slot);

#define BINDLESS_ARRAY_SIZE 131072
#define BINDLESS_BASE_REGISTER 128
#define MAX_CONSTANT_BUFFER_SIZE 65536u
#endif
