// Rope: the simulated body of a rope joint, a chain of up to 256 points moved by position-based
// (Verlet) steps: gravity, collision with static shapes, bending stiffness and fixed segment
// lengths, its ends pinned to the joint's anchors. The rope joint owns it (Joint::rope); the
// joint's solver row does the pulling (joint_rows.cpp). Written only by the thread that steps
// the scene (or by one job per rope during the step's rope batch).
//
//   joint->createRope(a, b, 0.1f, TColor(1, 1, 1), 0.0f, 1.0f, 0.2f, nullptr);
//   joint->updateRope(dt, nullptr);  if (joint->isRopeAwake()) joint->simulateRope(dt);
#pragma once

#include <cstdint>

#include "tlib/base/tvec.h"
#include "world/entity/interpolatedtransform.h"
#include "world/physics/geometry.h"

class BinReader;
class BinWriter;
class Joint;
class Scene;

struct Rope {
    static constexpr int32_t kMaxPoints = 256;
    // Steps a rope keeps simulating after anything moved it.
    static constexpr uint8_t kAwakeSteps = 60;
    // Half the rope's thickness, added to every ray radius and box.
    static constexpr float kThickness = 0.03f;

    float reserved = 0.0f;      // carried in the record; nothing reads it
    float segmentLength = 0.0f; // rest distance between neighbouring points
    float length = 0.0f;        // rest length of the whole rope
    TColor color = TColor(1.0f, 1.0f, 1.0f, 1.0f);
    float slack = 0.0f;         // extra length given at layout (not saved)
    float strength = 0.0f;      // bound of the pull; 0 pulls without bound
    float maxStretch = 0.0f;    // lets go of end B beyond (1 + maxStretch) × length; 0 never
    float currentLength = 0.0f; // first to last point after the last simulation
    uint8_t heldAtBothEnds = 0;
    uint8_t awake = kAwakeSteps;
    int32_t count = 0;
    TVec3 points[kMaxPoints];
    TVec3 previous[kMaxPoints];
    // Drawing: each point blended between the last two fixed steps, and where each point was
    // drawn in the previous frame (for motion vectors). Written only by the job that meshes
    // the rope.
    InterpolatedPoint renderState[kMaxPoints];
    TVec3 lastRenderPoints[kMaxPoints];
    TAabb bounds;

    // Stores strength and stretch; with both ends held, also the colour and a straight layout
    // between the two world anchors.
    void init(Joint& joint, const TColor& color, float slack, float strength, float maxStretch);
    // Straight and at rest from `from` to `to` with `slack` extra length: 10 to 256 points.
    void layOut(const TVec3& from, const TVec3& to, float slack);
    // Per step, before the simulations: wake, the wind (when a camera is given: the wind blows
    // and ropes sway near that camera), snap when over-stretched, bounds.
    void update(Joint& joint, float dt, const TVec3* windCamera);
    // The wind's push on the points within reach of the camera.
    void blow(const Scene& scene, const TVec3& camera, float dt);
    // One Verlet step of the points (nothing below 3 points).
    void simulate(Joint& joint, float dt);
    // Every previous point = its point.
    void settle();
    // Where point i is drawn this frame: blended between the last two fixed steps.
    TVec3 renderPoint(int32_t i) { return renderState[i].get(points[i]); }
    // The points were laid out, loaded or moved to other indices: drawing starts from them as
    // they are, without blending or motion from the points that held those indices before.
    void restartRender();
    void updateBounds();
    // The ray parameter × maxDistance of the nearest segment within radius + thickness.
    bool raycast(float radius, const TVec3& origin, const TVec3& direction, float maxDistance,
                 float* distance) const;

    void save(BinWriter& w) const;
    // False for a short record or more than kMaxPoints points (the record is refused).
    bool load(BinReader& r);
};
