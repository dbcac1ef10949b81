// The acoustic probe: each PLAY frame two rays leave the camera, one to each side, bounce off
// the voxel world up to ten times, and what they find is smoothed into the sound manager's
// twelve room values that drive the reverb, the ambience filter and the cabin filter. Audio may
// not reach the world, so the game hands the manager an AcousticWorld that casts into its scene.
// Main thread, inside SoundManager::update.
//
//   struct SceneAcoustics : AcousticWorld { bool castAcousticRay(...) override { ... } };
//   soundManager->game.world = &sceneAcoustics;   // SoundManager::updateAcoustics uses it
#pragma once

#include <cstdint>

#include "tlib/base/tvec.h"

// The voxel world as the probe sees it.
class AcousticWorld {
public:
    virtual ~AcousticWorld() = default;
    // The nearest surface along a unit direction within maxDistance: its distance, its normal
    // and the material kind (0..15) of the voxel hit. False when nothing is hit.
    virtual bool castAcousticRay(const TVec3& origin, const TVec3& direction, float maxDistance, float& distance,
                         TVec3& normal, int32_t& materialKind) = 0;
};

// What one ray found on its bounces.
struct AcousticRay {
    float enclosure = 0.0f;        // 1 when the ray never escaped, 0 when it did
    int32_t hits = 0;
    float pathSum = 0.0f;          // the hit distances added up
    float longest = 0.0f;          // the longest hit distance
    float reflectivitySum = 0.0f;
    float echoDistance = 0.0f;     // path length to the first surface facing the listener, 0: none
    float echoReflectivity = 0.0f;
};

// How much sound a surface of a material kind sends back, 0..1 (0 outside the table).
float acousticReflectivity(int32_t materialKind);

// One ray from the origin along a unit direction, up to ten bounces of 80 m each.
AcousticRay walkAcousticRay(AcousticWorld& world, const TVec3& origin, const TVec3& direction);
