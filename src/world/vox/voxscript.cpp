#include "world/vox/voxscript.h"

#include <cstring>

#include "tlib/base/tcost_account.h"
#include "tlib/base/tlog.h"
#include "tlib/base/trandom.h"
#include "tlib/gfx/timage.h"
#include "world/entity/voxelobject.h"

VoxScriptContext::VoxScriptContext()
{
    script.owner = this;
    script.setInstructionLimit(kInstructionLimit);
    randomStateFromClock(randomState);
}

VoxScriptContext::~VoxScriptContext()
{
    clearBrushes();
    clearImages();
    // The grids in `objects` belong to the caller, also the one still being drawn.
}

void VoxScriptContext::reset()
{
    clearBrushes();
    clearImages();
    imagesLoaded = false;
    script.reset();
    loaded = false;
    objects.clear();
    placements.clear();
    current = nullptr;
    currentMaterial = 1;
    offset[0] = offset[1] = offset[2] = 0;
    paramDecls = nullptr;
    params.clear();
    currentBrush = -1;
    palette = Palette();
    nextMaterial = 0;
    randomStateFromClock(randomState);
}

bool VoxScriptContext::load(const TString& path, TArray<ScriptParamDecl>* declarations)
{
    // A voxel script that a script's call brings in (its Spawn during play) runs inside that
    // call: what it runs is the frame's work, charged to the calling script's group as the init
    // of a script spawned so is. One with an endless init otherwise held a Spawn for the whole of
    // its own limit, twenty in one content twenty times that.
    const TLuaScript* caller = TLuaScript::current();
    TLuaGroupBudget* group = caller ? caller->groupBudget() : nullptr;
    script.setGroupBudget(group);
    // With the group's share of the frame spent already it is not started: each script of a
    // group may run its part of the share whatever the others spent, and content that brings in
    // a voxel script per element would otherwise add a part per element to a spent frame.
    if (group && group->frameSpent()) {
        TLogFlagScope tag(LOG_TAG_VOXSCRIPT);
        TLog::printf(LOG_WARNING, "Voxel script %s of %s not run: its group's scripts ran what they may in this frame",
                     path.c_str(), group->name().c_str());
        loaded = false;
        return false;
    }
    paramDecls = declarations;
    registerVoxScriptApi(*this);
    // The type analysis of scripts is not available in this build; loading does not need it.
    loaded = script.runFile(path);
    paramDecls = nullptr;
    return loaded;
}

void VoxScriptContext::run()
{
    if (!loaded)
        return;
    nextMaterial = 1;
    randomStateFromClock(randomState);
    {
        TLogFlagScope tag(LOG_TAG_VOXSCRIPT);
        if (!script.callGlobal("init") && !script.hasGlobalFunction("init"))
            TLog::printf(LOG_ERROR, "%s", script.getLastError().c_str());
    }
    finishObject();
}

VoxScriptBrush* VoxScriptContext::brushOf(int32_t handle)
{
    // In 64 bits: a script may pass any int as a handle.
    const int64_t index = int64_t(handle) - kBrushBase;
    return index >= 0 && index < brushes.count() ? &brushes[int32_t(index)] : nullptr;
}

void VoxScriptContext::clearBrushes()
{
    for (VoxScriptBrush& brush : brushes) {
        if (brush.voxels)
            destroyVoxelObject(brush.voxels);
    }
    brushes.clear();
}

void VoxScriptContext::clearImages()
{
    for (TImage* image : images)
        delete image;
    images.clear();
    if (imageAccount)
        imageAccount->release(imageBytes);
    imageAccount = nullptr;
    imageBytes = 0;
}

void VoxScriptContext::raiseError(const TString& message)
{
    script.raiseError(message);
}

// ---- Parameters ---------------------------------------------------------------------------------

TString VoxScriptContext::getParam(const TString& name, const TString& defaultText, const TString& hint, int32_t kind)
{
    if (name.contains(" "))
        raiseError("Don't use spaces in parameter name: " + name);
    const TString* stored = params.findValue(name);
    const TString result = stored ? *stored : defaultText;
    if (paramDecls)
        paramDecls->push(ScriptParamDecl{name, defaultText, hint, kind});
    return result;
}

// ---- The voxel window ---------------------------------------------------------------------------

void VoxScriptContext::growToInclude(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1)
{
    if (!current)
        raiseError("No voxel object to draw in: call Vox first");
    const int32_t low[3] = {x0, y0, z0};
    const int32_t high[3] = {x1, y1, z1};
    const int32_t size[3] = {current->sizeX, current->sizeY, current->sizeZ};
    bool fits = true;
    for (int axis = 0; axis < 3; axis++)
        fits = fits && low[axis] >= -offset[axis] && high[axis] <= size[axis] - offset[axis];
    if (fits)
        return;

    // A margin of 8 on every side, so that drawing that creeps outwards reallocates rarely.
    // Sums in 64 bits: script coordinates may be anything an int holds.
    int64_t newMin[3], newSize[3];
    int64_t total = 1;
    for (int axis = 0; axis < 3; axis++) {
        const int64_t coveredMin = -int64_t(offset[axis]);
        const int64_t coveredMax = int64_t(size[axis]) - offset[axis];
        newMin[axis] = int64_t(low[axis]) - 8 < coveredMin ? int64_t(low[axis]) - 8 : coveredMin;
        const int64_t newMax = int64_t(high[axis]) + 8 > coveredMax ? int64_t(high[axis]) + 8 : coveredMax;
        newSize[axis] = newMax - newMin[axis];
        total = newSize[axis] > maxGridVoxels ? maxGridVoxels + 1 : total * newSize[axis];
        if (total > maxGridVoxels)
            break;
    }
    if (total > maxGridVoxels || newMin[0] < INT32_MIN / 2 || newMin[1] < INT32_MIN / 2 || newMin[2] < INT32_MIN / 2)
        raiseError(TString::format("Voxel object too large: at most %lld voxels", (long long)maxGridVoxels));

    VoxelObject grown;
    grown.init();
    if (!grown.setSize(int32_t(newSize[0]), int32_t(newSize[1]), int32_t(newSize[2])))
        raiseError("Voxel object too large: out of memory");
    // Every x-row of the old grid keeps its script coordinates.
    for (int32_t z = 0; z < size[2]; z++) {
        for (int32_t y = 0; y < size[1]; y++) {
            const int64_t nx = -offset[0] - newMin[0];
            const int64_t ny = y - offset[1] - newMin[1];
            const int64_t nz = z - offset[2] - newMin[2];
            memcpy(grown.voxels + nx + newSize[0] * (ny + newSize[1] * nz),
                   current->voxels + int64_t(size[0]) * (y + int64_t(size[1]) * z), size_t(size[0]));
        }
    }
    uint8_t* taken = grown.voxels;
    grown.voxels = nullptr;
    const int32_t paletteId = current->paletteId;
    current->setSize(0, 0, 0);
    current->release();
    current->init();
    current->paletteId = paletteId;
    current->sizeX = int32_t(newSize[0]);
    current->sizeY = int32_t(newSize[1]);
    current->sizeZ = int32_t(newSize[2]);
    current->voxels = taken;
    grown.release();
    for (int axis = 0; axis < 3; axis++)
        offset[axis] = int32_t(-newMin[axis]);
}

void VoxScriptContext::setVoxel(int32_t x, int32_t y, int32_t z, int32_t ox, int32_t oy, int32_t oz)
{
    if (!current)
        return;
    uint8_t value = currentMaterial;
    if (currentBrush >= 0) {
        const VoxScriptBrush& brush = brushes[currentBrush];
        const VoxelObject* b = brush.voxels;
        if (!b || b->sizeX < 1 || b->sizeY < 1 || b->sizeZ < 1) {
            value = 0;
        } else {
            const TVec4 p = brush.sampleMatrix * TVec4(float(x - ox), float(y - oy), float(z - oz), 1.0f);
            auto wrap = [](float v, int32_t size) {
                const int64_t i = int64_t(floorf(v + 0.5f));
                const int64_t m = i % size;
                return int32_t(m < 0 ? m + size : m);
            };
            // The script's y samples the brush grid's z, and its z the brush's y.
            const int32_t bx = wrap(p.x, b->sizeX);
            const int32_t by = wrap(p.z, b->sizeY);
            const int32_t bz = wrap(p.y, b->sizeZ);
            value = brush.remap[b->voxels[bx + int64_t(b->sizeX) * (by + int64_t(b->sizeY) * bz)]];
        }
    }
    const int64_t gx = int64_t(x) + offset[0], gy = int64_t(y) + offset[1], gz = int64_t(z) + offset[2];
    if (gx < 0 || gy < 0 || gz < 0 || gx >= current->sizeX || gy >= current->sizeY || gz >= current->sizeZ)
        return;
    current->voxels[gx + current->sizeX * (gy + int64_t(current->sizeY) * gz)] = value;
}

uint8_t VoxScriptContext::getVoxel(int32_t x, int32_t y, int32_t z) const
{
    if (!current)
        return 0;
    const int64_t gx = int64_t(x) + offset[0], gy = int64_t(y) + offset[1], gz = int64_t(z) + offset[2];
    if (gx < 0 || gy < 0 || gz < 0 || gx >= current->sizeX || gy >= current->sizeY || gz >= current->sizeZ)
        return 0;
    return current->voxels[gx + current->sizeX * (gy + int64_t(current->sizeY) * gz)];
}

void VoxScriptContext::getUsedBounds(int32_t bounds[6]) const
{
    int32_t lo[3] = {100000, 100000, 100000}, hi[3] = {-100000, -100000, -100000};
    if (current) {
        for (int32_t z = 0; z < current->sizeZ; z++)
            for (int32_t y = 0; y < current->sizeY; y++)
                for (int32_t x = 0; x < current->sizeX; x++) {
                    if (!current->voxels[x + int64_t(current->sizeX) * (y + int64_t(current->sizeY) * z)])
                        continue;
                    const int32_t p[3] = {x, y, z};
                    for (int axis = 0; axis < 3; axis++) {
                        lo[axis] = p[axis] < lo[axis] ? p[axis] : lo[axis];
                        hi[axis] = p[axis] > hi[axis] ? p[axis] : hi[axis];
                    }
                }
    }
    for (int axis = 0; axis < 3; axis++) {
        bounds[axis] = lo[axis] - offset[axis];
        bounds[3 + axis] = hi[axis] - offset[axis];
    }
}

void VoxScriptContext::finishObject()
{
    if (!current)
        return;
    TTransform& t = placements.last();
    t.pos += t.rotateVector(TVec3(-offset[0] * 0.1f, -offset[1] * 0.1f, -offset[2] * 0.1f));
    TVec3 trimmed;
    if (current->trimToContent(trimmed))
        t.pos += t.rotateVector(trimmed);
    current = nullptr;
}
