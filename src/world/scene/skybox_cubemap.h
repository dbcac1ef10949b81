// SkyboxCubemap: what the environment needs of the level's sky image - load a cube map by path,
// the colour seen in a direction, and the colour and direction of its brightest texel (the
// sun). The scene renderer implements it (its Skybox also uploads the cube texture); the game
// object installs the factory, so the world never includes the renderer. Without a factory the
// environment keeps a sky that loads nothing and samples white.
// Owned by the Environment; used by whichever thread owns the scene.
#pragma once

#include "tlib/base/tvec.h"

class TRendererContext;
class TString;

class SkyboxCubemap {
public:
    virtual ~SkyboxCubemap() = default;
    // True at once when the path is the one loaded; false (logged) when it cannot be loaded,
    // keeping what was loaded before.
    virtual bool load(const TString& path) = 0;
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
