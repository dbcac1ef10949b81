// Swept tests of voxels against voxel grids: the first solid cell on a point's path through a
// grid (the near phase's swept contacts), and how far along a shape's motion one of its voxels
// first goes into a grid that does not move (the step's check of each body's solved motion,
// Physics::stopStrayBodies). Plain functions of their arguments, safe on any thread.
#pragma once

#include <cstdint>

#include "tlib/base/tvec.h"

class Shape;
struct TQuat;
struct TTransform;
struct VoxelObject;

// The first cell with a solid voxel on a segment through a grid (grid coordinates of cells of
// the grid's voxel size), and the axis and direction (+1 or −1) of the step that entered it.
struct SweptHit {
    Int3 cell;
    int64_t index = 0;
    int32_t axis = -1;
    int32_t sign = 0;
};

// Walks the cells that the segment from p0 to p1 crosses, in order (a 3D grid traversal), and
// stops at the first solid one entered from outside it. A segment that starts in a solid cell
// finds nothing: the neighbourhood test has that voxel already.
bool firstSolidCell(const VoxelObject& g, const TVec3& p0, const TVec3& p1, SweptHit& hit);

// The distance from `centre` (body coordinates) to the farthest corner of the grid's box, placed
// in the body by `local`.
float farthestReach(const VoxelObject& grid, const TTransform& local, const TVec3& centre);
// How far a point `radius` from the axis strays from its straight path while turning by `turn`
// (radians) at a steady rate.
float sagitta(float radius, float turn);

// How many parts a motion that turns by `turn` (radians) is followed in, for points up to `reach`
// from the axis: one while they stray less than a centimetre from their straight paths, else
// enough that each part turns by a quarter radian at most (eight parts at most).
int32_t turnParts(float turn, float reach);
// The angle between two rotations (0 to π).
float turnBetween(const TQuat& from, const TQuat& to);

// The placement at share t (0 to 1) of a motion from `from` to `to`: the point `pivot` (body
// coordinates, the centre of mass) moves on a straight line and the rotation turns at a steady
// rate about it, as a body moves over a step.
TTransform motionAt(const TTransform& from, const TTransform& to, const TVec3& pivot, float t);

// The earliest share (0 to 1) of a body's motion from `from` to `to` (its world placements;
// motionAt about `centre`, its centre of mass in body coordinates) at which a corner or edge
// voxel of its shape A goes more than `depth` into a solid cell of B (world placement `worldB`,
// not moving), or one of B's goes into A; 1 when none does. Voxels that start inside the other
// grid's solid are left to the contacts. A turning motion is followed in parts short enough
// that a voxel's straight path over each stays close to its arc.
float firstEntry(const Shape& a, const TTransform& from, const TTransform& to, const TVec3& centre, const Shape& b,
                 const TTransform& worldB, float depth);
