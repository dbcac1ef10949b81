// The world queries that hole making, the detached-piece pass, shots and explosions ask of the
// broad phase: shapes whose tree boxes overlap a box (over all six trees, or over the two trees
// of one body's state), their bodies, and the nearest shape along a ray, each kept only when
// the filter accepts it. Read-only on the trees and shapes: the scene's thread, or jobs while
// it waits for them.
//
// These follow the scene's world queries rule for rule; they live here until the scene offers
// its own (Scene::queryAabbShapes, queryBodyShapesInAabb, queryAabbBodies, raycast), which will
// replace them.
#pragma once

#include "tlib/base/tarray.h"
#include "tlib/base/tvec.h"

class Body;
class Filter;
class Scene;
class Shape;

// Trees 0 to 5 in order; the accepted shapes appended in that order.
void queryShapesInBox(const Scene& scene, const TVec3& min, const TVec3& max, const Filter& filter,
                      TArray<Shape*>& out);
// The two trees of the body's state (static: 0 and 1; awake: 4 and 5; asleep: 2 and 3); only
// the body's own accepted shapes are appended.
void queryBodyShapesInBox(const Scene& scene, const Body* body, const TVec3& min, const TVec3& max,
                          const Filter& filter, TArray<Shape*>* out);

struct Material;

// The bodies of the accepted shapes overlapping the box, each once, in order of first appearance.
void queryBodiesInBox(const Scene& scene, const TVec3& min, const TVec3& max, const Filter& filter,
                      TArray<Body*>& out);
// The nearest accepted shape along the ray (unit direction) within maxDistance: candidates from
// the trees' ray query, asked nearest box first, a hit replacing the best only when strictly
// nearer. Outputs written only on a hit; any may be null.
bool raycastShapes(const Scene& scene, const TVec3& origin, const TVec3& direction, float maxDistance,
                   const Filter& filter, float* distance, TVec3* normal, Shape** shape, Material* material);
