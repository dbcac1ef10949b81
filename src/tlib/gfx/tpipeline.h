// Pipeline descriptions: the whole fixed-function state of a draw, its parameter list (what is
// bound where) and the shader permutation (name and option string) it runs. Callers fill a
// description and hand it to TRendererContext::createGfxPipeline; the pipeline handle begins
// with a copy of it. Plain data; pipelines are released through the deferred deleter.
//
//   TGfxPipelineDesc desc;
//   desc.shaderName = "unlit";  desc.options = "Texture=1;UCol=1";
//   desc.blendMode = TGfxPipelineDesc::kBlendAlpha;  desc.targetFormats[0] = TF_RGBA8_UNORM;
//   desc.parameters.push(TPipelineParameter::pushCbv(3));
//   desc.parameters.push(TPipelineParameter::table(textureLayout));
//   desc.vertexLayout.addElement(TVertexLayout::kPosition, 0, TVertexFormat::kFloat, 3);
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"
#include "tlib/gfx/tmesh.h"

// One parameter of a pipeline: a descriptor table (tag 0) or a push constant buffer (tag 1).
struct TPipelineParameter {
    static constexpr uint8_t kTable = 0;
    static constexpr uint8_t kPushDescriptor = 1;
    static constexpr uint16_t kPushCbv = 1;  // the one push-descriptor type

    uint32_t layout = 0;         // tables: the registered layout index
    uint16_t type = 0;           // push descriptors: kPushCbv
    uint16_t shaderRegister = 0; // push descriptors: the b register
    uint8_t tag = kTable;

    static TPipelineParameter table(int32_t layout)
    {
        TPipelineParameter p;
        p.layout = uint32_t(layout);
        return p;
    }
    static TPipelineParameter pushCbv(uint16_t shaderRegister)
    {
        TPipelineParameter p;
        p.type = kPushCbv;
        p.shaderRegister = shaderRegister;
        p.tag = kPushDescriptor;
        return p;
    }
    bool isTable() const { return tag == kTable; }
    bool isPushCbv() const { return tag == kPushDescriptor && type == kPushCbv; }
};

// A push descriptor as the shader headers' engine branch spells it.
using TPushDescriptor = TPipelineParameter;

inline constexpr int kMaxPipelineParameters = 8;

struct TGfxPipelineDesc {
    enum Blend : int32_t { kBlendOff = 0, kBlendAlpha = 1, kBlendAdditive = 2, kBlendAlphaAccumulate = 3, kBlendPremultiplied = 4 };
    enum Cull : int32_t { kCullNone = 0, kCullFront = 1, kCullBack = 2 };
    enum Topology : int32_t { kPoints = 0, kLines = 1, kTriangles = 2 };
    // Compare functions of depth and stencil.
    enum Compare : int32_t { kNever = 0, kLess = 1, kEqual = 2, kLessEqual = 3, kGreater = 4, kNotEqual = 5, kGreaterEqual = 6, kAlways = 7 };
    enum StencilOp : int32_t { kKeep = 0, kZero = 1, kReplace = 2, kIncrClamp = 3, kDecrClamp = 4, kInvert = 5, kIncrWrap = 6, kDecrWrap = 7 };

    int32_t blendMode = kBlendOff;
    int32_t cullMode = kCullNone;       // front faces are counter-clockwise
    int32_t fillMode = 0;               // 0 solid, 1 wireframe
    int32_t topology = kTriangles;
    uint32_t colourWriteMask = 15;      // bit 0 red .. bit 3 alpha
    bool depthTest = false;
    bool depthWrite = true;
    bool depthClip = true;
    int32_t depthFunc = kLess;
    int32_t depthBias = 0;              // constant bias in depth units
    bool stencilTest = false;
    int32_t stencilFunc = kLess;        // against setStencilRef, read mask 255
    int32_t stencilFailOp = kKeep;
    int32_t stencilDepthFailOp = kKeep;
    int32_t stencilPassOp = kKeep;
    uint8_t stencilWriteMask = 255;
    uint32_t targetFormats[8] = {};     // 0 = no target
    uint32_t depthFormat = 0;
    TArray<TPipelineParameter> parameters;  // at most eight, in binding order
    TString shaderName;                 // "gbuffervox": no folder, no extension
    TString options;                    // "Texture=1;UCol=1"
    TVertexLayout vertexLayout;
};

struct TComputePipelineDesc {
    TArray<TPipelineParameter> parameters;
    TString shaderName;
    TString options;
};

// The pipeline handles begin with their description; back ends keep their objects behind it.
struct TGfxPipeline {
    TGfxPipelineDesc desc;
};

struct TComputePipeline {
    TComputePipelineDesc desc;
};
