// Light types of the light-volume passes (the `Type` option of "diffuselight", "fog" and
// "debuglight"), shared with the engine's light lists.
#pragma once

#define SPHERE_LIGHT_TYPE 1
#define CAPSULE_LIGHT_TYPE 2
#define CONE_LIGHT_TYPE 3
#define AREA_LIGHT_TYPE 4
#define AREA_SCREEN_LIGHT_TYPE 5
