// Breaking after the solve: the contacts whose accumulated normal impulse reached what one of
// their materials withstands become holes in the bodies that gave way. The physics step calls
// it on its own thread once the solver has written its bodies back; the tests call it with
// impulses of their own.
//
//   TArray<float> impulses;   // one per candidate, the row's normal impulse
//   breakContacts(scene, candidates, impulses);   // both lists come back empty
#pragma once

#include "tlib/base/tarray.h"

class Scene;
struct BreakCandidate;

// Candidates below both limits are dropped; those between the same two bodies within 1 m of
// each other make one hole; each body's holes go to the destruction service in one call, the
// bodies in order of handle, with the break sound. Empties both lists.
void breakContacts(Scene& scene, TArray<BreakCandidate>& candidates, TArray<float>& impulses);
