// VoxScriptContext: runs one voxel script - a Lua script that builds voxel content instead of
// loading it from a .vox file - and collects what it builds: voxel grids with placements,
// coloured through a palette the script assembles, optionally painted with brushes cut from
// .vox models and shaped from images. The level loader runs one for every "voxscript" element;
// the editor runs one to preview the element and to learn the parameters the script asks for.
//
//   VoxScriptContext context;
//   context.params.set("height", "12");
//   if (context.load(resolveResourcePath(file, "voxscript"))) {
//       context.run();                                  // calls the script's init
//       take(context.objects, context.placements);      // the caller owns the grids now
//   }
//
// One thread from construction to destruction. The grids it makes belong to the caller; the
// context frees only its brushes, images and script state. Script coordinates are voxel units
// along the grid axes; a voxel is 0.1 m when a placement is computed.
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tmat.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tquat.h"
#include "tlib/script/tluascript.h"
#include "world/vox/palette.h"

struct VoxelObject;
class TImage;
class TCostAccount;

// One parameter a script asked for while its top-level code ran.
struct ScriptParamDecl {
    enum Kind : int32_t { kValue = 0, kBool = 4, kColor = 8 };
    TString name;
    TString defaultValue;
    TString hint;
    int32_t kind = kValue;
};

struct VoxScriptBrush {
    VoxelObject* voxels = nullptr;  // owned by the context; null when the model held no grid
    uint8_t remap[256] = {};        // brush palette index -> context palette index
    bool anchored = false;          // samples relative to the drawn primitive's corner
    TMat4 sampleMatrix;             // script-space offset -> brush voxel coordinates
};

class VoxScriptContext {
public:
    // A grid a script may grow to, in voxels (256 MiB, the size of a script's heap): beyond it
    // the drawing call fails with a script error instead of allocating without bound.
    static constexpr int64_t kMaxGridVoxels = int64_t(256) << 20;
    // Lua instructions the top-level code, and then init, may run.
    static constexpr int64_t kInstructionLimit = 200'000'000;
    // Brush handles start here; smaller values are palette indices.
    static constexpr int32_t kBrushBase = 256;

    VoxScriptContext();
    ~VoxScriptContext();
    VoxScriptContext(const VoxScriptContext&) = delete;
    VoxScriptContext& operator=(const VoxScriptContext&) = delete;
    // Back to the state of a new context, with a new script state made in the memory of the old
    // one; the limits set stay. For harnesses that run many scripts: take the grids first.
    void reset();

    // Registers the voxel script functions and runs the file's top-level code; with a list,
    // the parameter queries of that code are appended to it. False when the file does not open
    // or its code fails (logged by the script state). Called inside a script's call, the script
    // runs on that script's group budget from here on (TLuaScript::setGroupBudget), and is not
    // started (false) when that group has spent its frame already.
    bool load(const TString& path, TArray<ScriptParamDecl>* declarations = nullptr);
    // Calls the script's init once (nothing when load failed) and finishes the last grid.
    void run();

    // ---- The drawing core the script functions share --------------------------------------
    // The parameter's text (the default when absent); appends a declaration while loading.
    TString getParam(const TString& name, const TString& defaultText, const TString& hint, int32_t kind);
    // Makes `current` cover the half-open box of script coordinates; a script error when the
    // grid would outgrow maxGridVoxels or when no grid has been started.
    void growToInclude(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1);
    // Writes the selected material or brush sample; (ox, oy, oz) is the brush origin.
    void setVoxel(int32_t x, int32_t y, int32_t z, int32_t ox, int32_t oy, int32_t oz);
    // The palette index at the script coordinate; 0 outside the grid or without one.
    uint8_t getVoxel(int32_t x, int32_t y, int32_t z) const;
    // The inclusive box of the filled voxels of `current`, in script coordinates.
    void getUsedBounds(int32_t bounds[6]) const;
    // Moves the placement of `current` to where its grid lies and trims the grid to content.
    void finishObject();
    [[noreturn]] void raiseError(const TString& message);

    // ---- State (read and changed by the script functions) ---------------------------------
    int64_t maxGridVoxels = kMaxGridVoxels;  // lowered by harnesses that run many scripts
    bool loaded = false;
    TLuaScript script;
    TArray<VoxelObject*> objects;
    TArray<TTransform> placements;
    VoxelObject* current = nullptr;
    uint8_t currentMaterial = 1;
    int32_t offset[3] = {0, 0, 0};  // grid index minus script coordinate
    TArray<ScriptParamDecl>* paramDecls = nullptr;
    THashMap<TString, TString> params;
    TArray<VoxScriptBrush> brushes;
    int32_t currentBrush = -1;
    Palette palette;
    int32_t nextMaterial = 0;
    TArray<TImage*> images;
    bool imagesLoaded = false;
    // Run by a level's load, once (set by the loader): a picture the load's allowance no longer
    // holds is refused as such, since the script does not ask for it again.
    bool runsOnceInLoad = false;
    // The bytes the images hold, charged to the account the script ran under (none: the game's
    // own work) until they are destroyed.
    TCostAccount* imageAccount = nullptr;
    int64_t imageBytes = 0;
    uint32_t randomState = 0;

    // The brush a handle names; null for anything else.
    VoxScriptBrush* brushOf(int32_t handle);
    // Destroys the loaded images (the list empties) and gives their bytes back to the account.
    void clearImages();
    // Destroys the brushes (the list empties).
    void clearBrushes();
};

// Registers the voxel script functions into the context's script state.
void registerVoxScriptApi(VoxScriptContext& context);
