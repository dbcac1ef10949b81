// Boundary: the play area of a level, a polygon over the ground (x, z) with an optional
// ceiling. Each fixed step it keeps the player and the bodies tagged "bounded" or "target" at
// least a metre inside the polygon and below the ceiling, and it holds the wall mesh that the
// renderer draws while the player comes near. The scene owns one by value; the level loader
// and binary files fill it. Main thread only.
//
//   scene.boundary.polygon.push(TVec2(-50, -50)); ...   // three points or more
//   scene.boundary.buildMesh(scene.shadowVolumeSize.y, playerHeight);
//   scene.boundary.constrain(scene);                      // from the fixed step
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tvec.h"
#include "tlib/gfx/tmesh.h"

class BinReader;
class BinWriter;
class Scene;

class Boundary {
public:
    // Clearance kept from every edge and below the ceiling, metres.
    static constexpr float kClearance = 1.0f;
    // The renderer draws the walls only while the player is nearer than this to them.
    static constexpr float kDrawDistance = 10.0f;
    // The player's eye above his feet: the ceiling is drawn that far above the height it holds
    // his feet below, where his head meets it.
    static constexpr float kPlayerEyeHeight = 1.7f;

    Boundary();
    Boundary(const Boundary&) = delete;
    Boundary& operator=(const Boundary&) = delete;

    // Empty polygon, no ceiling, no margins, no mesh (its GPU buffers go to the deferred deleter).
    void reset();
    // At least three points: the boundary acts.
    bool isActive() const { return polygon.count() >= 3; }

    // Moves a position that lies outside the polygon, within a metre of an edge or of the
    // ceiling, back inside. True when it moved; only then are the outputs written (normal: the
    // unit direction of the push). With `measure`, distance is set to the position's distance to
    // the nearest edge or the ceiling. Non-finite positions are never moved.
    bool pushInside(const TVec3& position, TVec3& outPosition, TVec3& outNormal, bool measure);
    // The per-step push of the player (through the scene's effects) and of every awake dynamic
    // body tagged "bounded" or "target"; each loses its velocity along the push.
    void constrain(Scene& scene);
    // Rebuilds the walls from 5 m below the ground to `wallTop`, and the ceiling at
    // playerHeight + maxHeight when there is one. The renderer uploads it (meshRevision).
    void buildMesh(float wallTop, float playerHeight);
    // The polygon's bounding rectangle (x, z); outputs left alone when it is empty.
    void getBounds(TVec2& outMin, TVec2& outMax) const;
    // x and z of the point inside the polygon (even-odd); with no polygon everything is inside.
    bool containsPoint(const TVec3& point) const;
    // The saved form: point count, points, the two margin pairs, the ceiling (read from 1.5.3).
    // Read refuses (false, the boundary emptied) a count beyond `maxPoints` or a non-finite
    // value; the mesh is built again when the level is prepared.
    void write(BinWriter& w) const;
    bool read(BinReader& r, int64_t maxPoints);

    // Distance of the player to the nearest edge or the ceiling at the last measured push test.
    float distance = 0.0f;
    // Walls ("aPosition" 3 floats, "aTexCoord" 2 floats) and the ceiling, built on the CPU.
    TMesh mesh;
    // Rises whenever the mesh is rebuilt, so the renderer knows to upload it again.
    uint32_t meshRevision = 0;
    // Corners (x, z) in world metres in order; the last joins the first.
    TInlineArray<TVec2, 64> polygon;
    // Map-view margins: (-padleft, -padtop) and (padright, padbottom).
    TVec2 pad[2];
    // Ceiling height in metres; 0 or below: no ceiling.
    float maxHeight = 0.0f;
};
