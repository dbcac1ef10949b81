// SkyboxCubemap: what the environment needs of the level's sky image - load a cube map by path,
// the colour seen in a direction, and the colour and direction of its brightest texel (the
// sun). The scene renderer implements it (its Skybox also uploads the cube texture); the game
// object installs the factory, so the world never includes the renderer. Without a factory the
// environment keeps a sky that loads nothing and samples white.
// Owned by the Environment; used by whichever thread owns the scene.
#pragma once

#include <memory>

#include "tlib/base/tvec.h"

#include "tlib/base/tstring.h"

class TRendererContext;

class SkyboxCubemap {
public:
    virtual ~SkyboxCubemap() = default;
    // True at once when the path is the one loaded; false (logged) when it cannot be loaded,
    // keeping what was loaded before.
    virtual bool load(const TString& path) = 0;

    // A load in parts, for a sky a mod's script asks for: `read` does all the work on the file
    // (reading, decoding, finding the sun) and touches nothing of this sky, so it may run on
    // another thread in slices while this sky still shows; `uploadStep`, on the sky's own thread,
    // hands the texture a small bounded part of it at each call, true once nothing is left;
    // `install` then puts it in at once (uploading what is left first). What read returns is
    // only for these; null: it cannot be loaded (logged). The default reads nothing ahead,
    // uploads nothing and loads at install.
    struct Read {
        virtual ~Read() = default;
        TString path;
    };
    virtual std::unique_ptr<Read> read(const TString& path);
    virtual bool uploadStep(Read&) { return true; }
    // True when the read sky is now the one loaded; false (logged) keeps what was loaded before.
    virtual bool install(std::unique_ptr<Read> read);

    // The sky colour in a direction; white before the first successful load.
    virtual TColor sampleColor(const TVec3& direction) const = 0;
    // The brightest texel of the loaded image: its colour and the unit direction towards it.
    virtual TColor sunColor() const = 0;
    virtual TVec3 sunDirection() const = 0;
};

using SkyboxFactory = SkyboxCubemap* (*)(TRendererContext* context);

// The factory of every Environment made from now on; null makes the plain white sky.
void setSkyboxFactory(SkyboxFactory factory);
SkyboxFactory skyboxFactory();
