// The box queries that hole making and the detached-piece pass ask of the broad phase: shapes
// whose tree boxes overlap a box, over all six trees or over the two trees of one body's state,
// kept when the filter accepts them. Read-only on the trees; any thread that owns the scene.
//
// These follow the scene's box queries rule for rule; they live here until the scene offers
// its own (Scene::queryAabbShapes, Scene::queryBodyShapesInAabb), which will replace them.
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
