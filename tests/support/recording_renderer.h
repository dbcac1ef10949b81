// A renderer context for tests: it keeps every texture it is asked for in memory, records the
// description, debug name and initial bytes, and counts releases, so code that mirrors data to
// the GPU can be checked without a GPU. One test thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tlib/gfx/trenderer_context.h"

class RecordingRenderer : public TRendererContext {
public:
    struct Created {
        TTexture* texture;
        TTextureDesc desc;
        std::string name;
        std::vector<uint8_t> data; // level 0 as handed over; empty without initial data
    };

    ~RecordingRenderer() override;

    TTexture* createTexture(const TTextureDesc& desc, const void* initialData, const char* debugName) override;

    // Ends the frame being recorded; the GPU is taken to be done with it at once.
    void finishFrame();

    std::vector<Created> created;
    std::vector<std::string> destroyed; // debug names, in release order
    int32_t liveTextures = 0;
    bool failCreates = false; // createTexture answers null

protected:
    void destroyTexture(TTexture* texture) override;
};
