// Skybox: the level's sky as a floating-point cube map read from a DDS file and uploaded as a
// cube texture for the sky and reflection passes. While uploading it keeps what the CPU reads:
// the summed colour of the 1 x 1 level of the six faces, the colour and direction of the
// brightest texel (the sun), and a 2 x 2 copy of every face for cheap colour lookups by
// direction. The scene's environment owns one (made through the factory the game installs);
// the renderer takes its texture. Used by whichever thread owns the scene.
//
//   Skybox sky(context);
//   if (sky.load("data/env/cloudy.dds")) { TColor up = sky.sampleColor(TVec3(0, 1, 0)); ... }
#pragma once

#include "tlib/base/tstring.h"
#include "tlib/base/tvec.h"
#include "world/scene/skybox_cubemap.h"

class TRendererContext;
struct TTexture;

class Skybox : public SkyboxCubemap {
public:
    explicit Skybox(TRendererContext* context);
    // Frees the face copies and hands the texture to the deferred deleter.
    ~Skybox() override;
    Skybox(const Skybox&) = delete;
    Skybox& operator=(const Skybox&) = delete;

    // Reads the DDS file at path (or its ".skv" twin) and uploads it; true at once when the path
    // is the one loaded. False, with an ERROR, for a file that is missing, not a DDS, not a
    // square cube map or not RGBA32F; what was loaded before stays.
    bool load(const TString& path) override;
    // The same load in its parts: read does everything but the upload (the file's owner is
    // charged from its header, less what the sky shown holds for it; the texels spend the
    // running work allowance a step of at most 64 KB at a time, so the read pauses or stops
    // where its slice or allowance ends); uploadStep makes the texture, then uploads and frees
    // such a step at each call; install uploads what is left and shows the sky.
    std::unique_ptr<Read> read(const TString& path) override;
    bool uploadStep(Read& read) override;
    bool install(std::unique_ptr<Read> read) override;
    TTexture* getTexture() const { return mTexture; }
    // The sky colour in a direction from the 2 x 2 face copies, alpha 1; white before the first
    // successful load.
    TColor sampleColor(const TVec3& direction) const override;
    TColor sunColor() const override { return mSunColor; }
    TVec3 sunDirection() const override { return mSunDirection; }
    // r, g, b of the 1 x 1 level of the six faces added together; alpha 1 after a load.
    TColor summedColor() const { return mSummedColor; }
    const TString& path() const { return mPath; }

private:
    struct ReadSky;

    TColor mSummedColor{1.0f, 1.0f, 1.0f, 1.0f};
    TColor mSunColor{1.0f, 1.0f, 1.0f, 1.0f};
    TVec3 mSunDirection{0.0f, 0.0f, 0.0f};
    TTexture* mTexture = nullptr;
    TString mPath;
    TColor* mFaces[6] = {}; // 2 x 2 texels each, rows top to bottom
    TRendererContext* mContext;
};

// The bilinear lookup behind Skybox::sampleColor: `faces` holds six copies of n x n texels.
TColor sampleSkyboxFace(const TColor* const faces[6], int32_t n, const TVec3& direction);

// The factory the game installs (setSkyboxFactory) so that every environment gets a Skybox.
SkyboxCubemap* createSkybox(TRendererContext* context);
