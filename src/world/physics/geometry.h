// Box, plane and ray geometry shared by the physics world, the scene's queries, triggers, water,
// the shadow volume and the voxel grids: the axis-aligned box TAabb with its corners, moved
// boxes, merging, closest surface point and the overlap of a box with a rotated box; the plane
// TPlane; and ray tests against both. Plain values and pure functions; safe on any thread.
//
//   TAabb box = TAabb::empty();
//   box.include(p);                                   // the box of one point
//   TAabb world = grid.getLocalBounds().transformed(shapeWorldTransform);
//   float entry, exit;
//   if (rayIntersectsAabb(world, origin, direction, &entry, &exit) && exit > 0) ...
#pragma once

#include "tlib/base/tquat.h"

struct TAabb {
    TVec3 min;
    TVec3 max;

    constexpr TAabb() = default;
    constexpr TAabb(const TVec3& min_, const TVec3& max_) : min(min_), max(max_) {}

    // min at the largest float and max at its negative on every axis, so that merging or
    // including anything into it yields that thing.
    static TAabb empty();

    // max ≥ min on all three axes (a NaN makes a box invalid).
    bool isValid() const { return max.x >= min.x && max.y >= min.y && max.z >= min.z; }
    bool operator==(const TAabb& o) const { return min == o.min && max == o.max; }
    bool operator!=(const TAabb& o) const { return !(*this == o); }

    TVec3 center() const { return (min + max) * 0.5f; }
    TVec3 extent() const { return max - min; }
    // The box grown by d on every side.
    TAabb grown(float d) const { return {min - TVec3(d, d, d), max + TVec3(d, d, d)}; }
    // Strict on every axis: boxes that only touch do not overlap.
    bool overlaps(const TAabb& o) const
    {
        return max.x > o.min.x && o.max.x > min.x && max.y > o.min.y && o.max.y > min.y && max.z > o.min.z &&
               o.max.z > min.z;
    }
    // Inclusive on every side.
    bool contains(const TVec3& p) const
    {
        return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y && p.z >= min.z && p.z <= max.z;
    }
    bool contains(const TAabb& o) const { return contains(o.min) && contains(o.max); }

    // (min.x, min.y, min.z), (max.x, min.y, min.z), (max.x, max.y, min.z), (min.x, max.y, min.z),
    // then the same four with max.z.
    void getCorners(TVec3 out[8]) const;
    // The box around the eight corners placed by the placement (rotation, then translation).
    TAabb transformed(const TTransform& placement) const;
    // The box around the eight corners mapped by the inverse of the placement.
    TAabb inverseTransformed(const TTransform& placement) const;
    void merge(const TAabb& other);
    void include(const TVec3& point);
    // A point outside is clamped into the box; a point inside (faces included) is pushed onto
    // its nearest face.
    TVec3 closestSurfacePoint(const TVec3& point) const;

    // The parts of the twelve edges of `edges`, placed by `placement`, that lie inside `clip`
    // (widened by the float epsilon): two points per surviving edge, at most 24 in all.
    static int clipEdges(const TAabb& clip, const TAabb& edges, const TTransform& placement, TVec3 out[24]);
    // The box, in A's frame, of the part of A that lies inside B placed by `bInA`; the empty
    // box when they do not meet.
    static TAabb intersectTransformed(const TAabb& a, const TAabb& b, const TTransform& bInA);
    // The same overlap in both frames; false when the boxes do not meet.
    static bool overlapBounds(const TAabb& a, const TAabb& b, const TTransform& bInA, TAabb& outInA, TAabb& outInB);
    // The part of box A that box B passes through on its way from placement `fromInA` to
    // `toInA` (both in A's frame): A clipped by the box around B at both places; the empty box
    // when B never meets A. A fast body can cross a thin one between two steps without
    // overlapping it at either.
    static TAabb sweptOverlap(const TAabb& a, const TAabb& b, const TTransform& fromInA, const TTransform& toInA);
};

// The plane n · x + d = 0 (for a unit normal): it passes through −d·n.
struct TPlane {
    TVec3 normal;
    float offset = 0.0f;

    // t in units of `direction` (not normalised); false when nearly parallel (|n·v| ≤ epsilon),
    // when t < 0, or for a NaN.
    bool rayIntersect(const TVec3& origin, const TVec3& direction, float* t) const;
};

// Slab test of the ray from `origin` along `direction` (normalised here; a zero direction
// counts as +Z) against the box. Distances are along the normalised direction and are not
// tested for sign: a box behind the origin reports negative ones, a ray starting inside a
// negative entry and a positive exit.
bool rayIntersectsAabb(const TAabb& box, const TVec3& origin, const TVec3& direction, float* entry, float* exit);
