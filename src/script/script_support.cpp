/*
 * Gives script natives their shared helpers: a brush that yields a palette index per voxel,
 * readers that turn arguments into bounded particle fades, a descending sort of shapes, a spawn
 * point for wind dust, and access to entity descriptions. Only the brush carries state from call
 * to call: set starts a model read, goOn advances it until it ends and then builds the pattern,
 * and indexAt looks voxels up in that pattern. The other functions work on what they are handed,
 * the current scene and the host's ray filter.
 */
#include "script/script_support.h"

#include "script/script_model_read.h"
#include "script/script_natives.h"
#include "script/scriptcore.h"
#include "script/ui/ui_game_link.h"
#include "script/ui/ui_natives.h"
#include "tlib/base/trandom.h"
#include "tlib/script/tluastack.h"
#include "world/entity/entity.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/scene/scene.h"
#include "tlib/base/tcost_account.h"
#include "world/vox/voxcache.h"

// ---- Brush ---------------------------------------------------------------------------------------

ScriptBrush::~ScriptBrush()
{
    delete read;
    destroyVoxelObject(pattern);
}

void ScriptBrush::set(ScriptCore& host, const TLuaStack& args)
{
    size = scriptIntArg(args, 1, 1, 16);
    const TString third = args.getString(2);
    if (third.endsWith(".vox")) {
        const TString wanted = third + ":" + args.getString(3);
        // Naming the same path and object again neither restarts a read under way nor reloads a
        // finished pattern, and a path that did not resolve is not tried again either. The old
        // pattern and read both go before a new read starts, so goOn can assign pattern without
        // freeing one.
        if (wanted != key) {
            key = wanted;
            object = args.getString(3);
            destroyVoxelObject(pattern);
            pattern = nullptr;
            delete read;
            read = nullptr;
            const TString file = host.resolveFile(third, "vox");
            if (!file.isEmpty())
                read = new ScriptModelRead(host.chargedAccount(), file, 1.0f);
        }
        goOn(host);
        // 255 marks the pattern as the source of indices; the other branch stops at 254, so a
        // plain palette index cannot be mistaken for it. That branch leaves a loaded pattern in
        // place for the next call that names it.
        index = 255;
    } else {
        index = scriptIntArg(args, 2, 0, 254);
    }
    const TString name = args.getString(0);
    type = name == "cube" ? 1 : name == "noise" ? 2 : 0;
}

bool ScriptBrush::goOn(ScriptCore& host)
{
    if (!read)
        return true;
    const ScriptModelRead::State state = read->goOn();
    if (state == ScriptModelRead::State::UnderWay)
        return false;
    if (state == ScriptModelRead::State::Ready) {
        // The file is in the model cache now; the pattern's grid is charged to the script's
        // account until the brush lets it go.
        TChargeTo charge(host.chargedAccount());
        // This has to come before the delete below, since the file is taken from read.
        pattern = loadVoxObject(read->file(), object, 1.0f);
    }
    // A read that ended without being Ready gets here too: pattern stays null, and true then means
    // only that there is nothing left to wait for.
    delete read;
    read = nullptr;
    return true;
}

void ScriptBrush::stopReading()
{
    if (!read)
        return;
    delete read;
    read = nullptr;
    // With the old key kept, set would find it equal and never start the read again.
    key = TString();
}

uint8_t ScriptBrush::indexAt(int32_t x, int32_t y, int32_t z) const
{
    if (!pattern || index != 255 || pattern->isEmpty())
        return uint8_t(index);
    // The remainders tile the pattern: with sizeX 8, x = 19 reads column 3. A negative coordinate
    // would give a negative remainder, hence the need for values from 0 up.
    return pattern->voxels[pattern->indexOf(x % pattern->sizeX, y % pattern->sizeY, z % pattern->sizeZ)];
}

// ---- Particle parameters -------------------------------------------------------------------------

namespace {

float clampArg(const TLuaStack& args, int32_t i, float lo, float hi)
{
    return clampf(args.getFloat(i), lo, hi);
}

}  // namespace

int32_t particleModeFromName(const TString& name)
{
    if (name == "constant")
        return 0;
    if (name == "smooth")
        return 2;
    if (name == "easein")
        return 3;
    if (name == "easeout")
        return 4;
    return 1;
}

void readParticleParamArgs(ParticleParam& out, const TLuaStack& args, float lo, float hi)
{
    // Resetting first means the single-argument return leaves mode 0 and both fades at 0, whatever
    // out held before.
    out = ParticleParam();
    out.start = clampArg(args, 0, lo, hi);
    if (args.count < 2) {
        out.end = out.start;
        return;
    }
    out.end = clampArg(args, 1, lo, hi);
    out.mode = particleModeFromName(args.getString(2));
    out.fadeIn = clampArg(args, 3, 0.0f, 1.0f);
    out.fadeOut = clampArg(args, 4, 0.0f, 1.0f);
}

void readParticleColorArgs(ParticleColor& out, const TColor& start, const TColor& end, const TString& modeName,
                           float fadeIn, float fadeOut)
{
    out.mode = particleModeFromName(modeName);
    out.start = start;
    out.end = end;
    out.fadeIn = clampf(fadeIn, 0.0f, 1.0f);
    out.fadeOut = clampf(fadeOut, 0.0f, 1.0f);
}

// ---- Trigger search order ------------------------------------------------------------------------

void sortShapesByTop(TArray<Shape*>& shapes, int32_t first, int32_t last)
{
    // A quicksort on the middle element that leaves ranges of 64 or fewer to insertion sort.
    while (last - first >= 64) {
        // The pivot is a top from the range itself and both scans stop at tops equal to it, so
        // neither runs past the ends.
        const float pivot = shapes[(first + last) / 2]->worldBounds.max.y;
        int32_t i = first, j = last;
        while (i <= j) {
            while (shapes[i]->worldBounds.max.y > pivot)
                i++;
            while (shapes[j]->worldBounds.max.y < pivot)
                j--;
            if (i <= j) {
                Shape* t = shapes[i];
                shapes[i] = shapes[j];
                shapes[j] = t;
                i++;
                j--;
            }
        }
        // Recurse into the smaller side, loop on the larger: the stack stays shallow.
        if (j - first < last - i) {
            // The part recursed into holds at most half the range, so the depth grows with the
            // logarithm of the count.
            sortShapesByTop(shapes, first, j);
            first = i;
        } else {
            sortShapesByTop(shapes, i, last);
            last = j;
        }
    }
    // Tops 3, 5, 4 become 5, 3, 4 and then 5, 4, 3. An empty or one-element range passes through
    // untouched.
    for (int32_t i = first + 1; i <= last; i++) {
        Shape* s = shapes[i];
        int32_t k = i - 1;
        while (k >= first && shapes[k]->worldBounds.max.y < s->worldBounds.max.y) {
            shapes[k + 1] = shapes[k];
            k--;
        }
        shapes[k + 1] = s;
    }
}

// ---- Wind dust ----------------------------------------------------------------------------------

float windDustSpawnPoint(ScriptCore& host, float minRadius, float maxRadius, float lead, TVec3& point, float& radius)
{
    const TVec3 camera = uiGameLink().cameraPosition();
    const float x = randomFloat(-1.0f, 1.0f);
    randomFloat(-1.0f, 1.0f);  // drawn and dropped: the sequence of draws is part of the effect
    const float z = randomFloat(-1.0f, 1.0f);
    radius = randomFloat(minRadius, maxRadius);
    // Only the direction of (x, z) counts, so the point lies at the camera's height, exactly
    // radius away from it.
    point = camera + normalize(TVec3(x, 0.0f, z)) * radius;
    const Scene* scene = gameScene();
    const TVec3 wind = scene && scene->windActive ? scene->getWindVelocity(point, false) : TVec3();
    // The filter belongs to the host and is not restored here, so the setting outlives this call.
    host.mFilter.mRejectTransparent = 0;
    // A wind of 4 along x with a lead of 3 moves the point back by 6.
    point.x -= wind.x * lead * 0.5f;
    point.z -= wind.z * lead * 0.5f;
    point.y = 20.0f;
    float drop = 20.0f;
    if (scene && !scene->raycast(point, TVec3(0.0f, -1.0f, 0.0f), 20.0f, host.mFilter, &drop, nullptr, nullptr,
                                 nullptr, nullptr))
        drop = 20.0f;
    // A hit 15 below the start gives height 5; a miss gives 0, which is raised to 1. The last drop
    // comes after this floor, so the final height can reach down to -1.
    point.y = point.y - drop > 1.0f ? point.y - drop : 1.0f;
    const float h = randomFloat(0.0f, 2.0f);
    point.y -= h;
    return h;
}

// ---- Base entity properties ----------------------------------------------------------------------

void getBaseEntityProperty(const TString& name, Entity* entity, ScriptCore& host, TLuaStack& results)
{
    Scene* scene = gameScene();
    // The scene is used below without another check, which counts on raiseError not returning.
    if (name != "desc" || !entity || !scene)
        host.raiseError("Unavailable property " + name);
    // A read changes nothing: an entity without a description reads the empty text and keeps
    // having none.
    const TString* text = scene->descriptions.findValue(entity);
    results.pushString(text ? *text : TString());
}

void setBaseEntityProperty(const TString& name, Entity* entity, ScriptCore& host, const TLuaStack& args)
{
    Scene* scene = gameScene();
    if (name != "desc" || !entity || !scene)
        host.raiseError("Unavailable property " + name);
    scene->descriptions.set(entity, args.getString(2));
}
