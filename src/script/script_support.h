// Small pieces of state and argument reading that several game natives share: the brush a
// script paints and carves shapes with, the particle parameter readers, the order in which a
// trigger's shapes are searched, and the base entity property "desc". Each is plain data or a
// free function; a ScriptCore owns its brush. Main thread only.
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tvec.h"

class Entity;
class ScriptCore;
class ScriptModelRead;
class Shape;
class TLuaStack;
struct VoxelObject;

// The brush of SetBrush: a sphere (0), "cube" (1) or "noise" (2) of 1 to 16 voxels, painting one
// palette index, or, when a ".vox" object was named, the index of that pattern repeated in every
// direction (index 255). The pattern's file is read under the script's account, in slices of its
// share of the frame when it needs more (ScriptModelRead): the read goes on at each later
// SetBrush of the same object and at each use of the brush, which draws nothing until then.
struct ScriptBrush {
    int32_t type = 0;
    int32_t size = 1;
    int32_t index = 1;
    VoxelObject* pattern = nullptr;  // owned
    TString key;                     // "path:object" of the pattern, loaded or being read
    TString object;                  // the object of the pattern being read
    ScriptModelRead* read = nullptr; // owned; the pattern's file while it is being read

    ScriptBrush() = default;
    ScriptBrush(const ScriptBrush&) = delete;
    ScriptBrush& operator=(const ScriptBrush&) = delete;
    ~ScriptBrush();

    // SetBrush (type, size, index | vox path, object): the size clamped to 1..16, then a path
    // ending in ".vox" loads its object as the pattern (once per path and object), anything
    // else is the palette index clamped to 0..254; last the type by name.
    void set(ScriptCore& host, const TLuaStack& args);
    // Goes on with the pattern's read, if one is under way, and makes the pattern once the file
    // is read. False while the read goes on: the brush is not ready to draw with.
    bool goOn(ScriptCore& host);
    // Stops a read under way (its script goes): the same object is read anew when asked again.
    void stopReading();
    // The palette index to paint at a voxel (x, y, z >= 0): the pattern's, repeating, or index.
    uint8_t indexAt(int32_t x, int32_t y, int32_t z) const;
};

// Fades of particle parameters: "constant" 0, linear 1 (anything else), "smooth" 2, "easein" 3,
// "easeout" 4.
int32_t particleModeFromName(const TString& name);

struct ParticleParam {
    int32_t mode = 0;
    float fadeIn = 0.0f;
    float fadeOut = 0.0f;
    float start = 0.0f;
    float end = 0.0f;
};

// (start, end = start, mode = "linear", fadeIn = 0, fadeOut = 0): start and end clamped to
// lo..hi, the fades to 0..1. One argument alone is a constant.
void readParticleParamArgs(ParticleParam& out, const TLuaStack& args, float lo, float hi);

struct ParticleColor {
    int32_t mode = 0;
    float fadeIn = 0.0f;
    float fadeOut = 0.0f;
    TColor start;
    TColor end;
};

void readParticleColorArgs(ParticleColor& out, const TColor& start, const TColor& end, const TString& modeName,
                           float fadeIn, float fadeOut);

// Orders shapes [first, last] by the top of their world bounds, highest first, so that a
// search for the highest point inside a trigger can stop at the first shape below it.
void sortShapesByTop(TArray<Shape*>& shapes, int32_t first, int32_t last);

// Where the wind-dust effect spawns a particle: a random point on a circle of a random radius
// (minRadius..maxRadius) around the camera, moved upwind by half the lead time of the wind,
// dropped from 20 m onto what lies below (no lower than 1 m) and then a random 0..2 m further.
// Writes the point and the radius; returns that last drop. The host's filter stops skipping
// transparent voxels for the ray.
float windDustSpawnPoint(ScriptCore& host, float minRadius, float maxRadius, float lead, TVec3& point, float& radius);

// The base entity properties that every kind has (GetProperty / SetProperty fall back to
// them): "desc" reads and writes the scene's description of the entity; any other name raises
// "Unavailable property " + name in the calling script.
void getBaseEntityProperty(const TString& name, Entity* entity, ScriptCore& host, TLuaStack& results);
void setBaseEntityProperty(const TString& name, Entity* entity, ScriptCore& host, const TLuaStack& args);
