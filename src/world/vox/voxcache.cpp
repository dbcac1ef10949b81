#include "world/vox/voxcache.h"

#include <cstring>

#include "tlib/base/tcost_account.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tmath.h"
#include "world/entity/voxelobject.h"
#include "world/entity/voxelobject_walk_meter.h"
#include "world/vox/palette.h"
#include "world/vox/palettemanager.h"
#include "world/vox/voxfile.h"

static VoxCache* gVoxCache = nullptr;

VoxCache::~VoxCache()
{
    clear();
    delete mBlocks;
}

TString VoxCache::makeKey(const TString& path, float scale)
{
    return path + TString::fromFloat(scale, 5);
}

TPair<TString, VoxFile*>* VoxCache::insert(const TString& key, bool* existed)
{
    return mFiles.insert(key, static_cast<VoxFile*>(nullptr), existed);
}

VoxFile* VoxCache::get(const TString& path, float scale)
{
    TString key = makeKey(path, scale);
    if (VoxFile** cached = mFiles.findValue(key))
        return *cached;
    VoxFile* file = new VoxFile();
    if (!mBlocks)
        mBlocks = new VoxBlockPool();
    if (!file->load(path, scale, mBlocks)) {
        file->giveStorage(*mBlocks);
        delete file;
        if (TCostAccount::workCutShort())
            return nullptr;
        file = nullptr;
    }
    insert(key)->second = file;
    return file;
}

void VoxCache::clear()
{
    for (auto& e : mFiles) {
        if (e.second && mBlocks)
            e.second->giveStorage(*mBlocks);
        delete e.second;
    }
    mFiles.clear();
}

void VoxCache::clearEntries()
{
    mFiles.clear();
}

void createVoxCache()
{
    if (!gVoxCache)
        gVoxCache = new VoxCache();
}

void destroyVoxCache()
{
    delete gVoxCache;
    gVoxCache = nullptr;
}

void clearVoxCache()
{
    if (gVoxCache)
        gVoxCache->clear();
}

VoxCache* getVoxCache()
{
    return gVoxCache;
}

bool getVoxFile(const TString& path, float scale)
{
    return gVoxCache && gVoxCache->get(path, scale) != nullptr;
}

// Voxels written between two steps of the work meter (TCostAccount::spendWork): a large model
// places millions, and a spawn that builds its grids in slices pauses only at a step. A step
// costs a unit for every kFilledVoxelsPerUnit voxels, as the reader's placed models do. Voxels
// listed in the order of the file may fall a page apart each (a model listed along z first), a
// miss of the cache and the page tables apiece: 65536 of them were a step of 3 to 4 ms.
constexpr int32_t kFilledVoxelsPerStep = 1 << 14;
constexpr int64_t kFilledVoxelsPerUnit = 16;

// Writes the model's voxels into its zeroed grid and marks their indices in `used`; false when
// the meter stopped the work (its allowance spent, or the share of the frame it ran in).
static bool fillGrid(const VoxModel& model, VoxelObject* grid, bool used[256])
{
    uint8_t* v = grid->voxels;
    const int32_t n = model.voxels.count();
    if (!v || n == 0)
        return true;
    const VoxVoxel* p = model.voxels.data();
    const uint32_t sx = uint32_t(model.sizeX), sy = uint32_t(model.sizeY), sz = uint32_t(model.sizeZ);
    const int64_t sxy = int64_t(sx) * sy;
    // Placed voxels lie inside their model by construction; the bounds the reader recorded
    // confirm it once, so the loop below needs no test per voxel. A model that fails the check
    // (never made by the reader) is written voxel by voxel with the test.
    const bool inside = model.hi[0] < sx && model.hi[1] < sy && model.hi[2] < sz;
    // An index is marked only the first time it is met: a model uses a few indices, so the
    // test is a load that almost never branches, and the loop makes one store per voxel.
    uint8_t marks[256] = {};
    for (int32_t begin = 0; begin < n; begin += kFilledVoxelsPerStep) {
        const int32_t end = n - begin > kFilledVoxelsPerStep ? begin + kFilledVoxelsPerStep : n;
        if (!TCostAccount::spendWork(1 + (end - begin) / kFilledVoxelsPerUnit))
            return false;
        if (inside) {
            for (int32_t i = begin; i < end; i++) {
                const VoxVoxel q = p[i];
                v[q.x + sx * q.y + sxy * q.z] = q.index;
                if (!marks[q.index])
                    marks[q.index] = 1;
            }
            continue;
        }
        for (int32_t i = begin; i < end; i++) {
            const VoxVoxel& q = p[i];
            if (q.x < sx && q.y < sy && q.z < sz) {
                v[q.x + sx * q.y + sxy * q.z] = q.index;
                marks[q.index] = 1;
            }
        }
    }
    for (int k = 0; k < 256; k++)
        used[k] = used[k] || marks[k];
    return true;
}

// Bytes of a grid cleared for a unit of the meter: clearing fresh memory is mostly the kernel's
// faulting and zeroing of its pages, some 0.3 ns a byte on an idle core (0.5 on a busy one).
constexpr int64_t kClearedBytesPerUnit = 128;

// A grid of at most this many bytes is cleared by the allocator at once, as the game's own are:
// half a millisecond at the most, with its pages faulted in.
constexpr int64_t kClearedAtOnceBytes = int64_t(1) << 20;

// Sizes the grid to the model's box, zeroed. Under an account a larger grid is cleared a band of
// a step of the meter at a time: a largest model's grid is 16 MB, and a fill whose first voxels
// fall across all of it (a model listed along z first) would fault in every page in its first
// step, as the allocator's own clearing of a block handed back does in one. False when the meter
// stopped the clearing (the grid is then empty).
static bool makeGrid(const VoxModel& model, VoxelObject* grid, bool metered)
{
    if (!metered || int64_t(model.sizeX) * model.sizeY * model.sizeZ <= kClearedAtOnceBytes) {
        grid->setSize(model.sizeX, model.sizeY, model.sizeZ);
        return true;
    }
    GridWalkMeter meter([](int64_t bytes) { return TCostAccount::spendWork(1 + bytes / kClearedBytesPerUnit); });
    // Sizes the grid refuses leave it empty, as without the meter.
    const bool sized = grid->setSize(model.sizeX, model.sizeY, model.sizeZ, &meter);
    return (sized || !meter.stopped()) && meter.spendPending();
}

bool loadVoxObjects(const TString& path, const TString& objectName, TArray<VoxelObject*>& objects,
                    TArray<TTransform>& placements, TArray<TString>* names, float scale)
{
    PaletteManager* palettes = getPaletteManager();
    if (!gVoxCache || !palettes) {
        TLog::printf(LOG_ERROR, "Cannot load %s: no model cache or palette manager", path.c_str());
        return false;
    }
    VoxFile* f = gVoxCache->get(path, scale);
    if (!f)
        return false;

    // What the grids will hold is known from the placed models' boxes before one is made: the
    // whole is charged to the account the work runs under (a mod's, or the level's), or the
    // file makes no grid at all.
    int64_t cells = 0;
    int32_t chosen = 0;
    for (int32_t m = 0; m < f->getModelCount(); m++) {
        const VoxModel* model = f->getModel(m, nullptr);
        if (objectName.isEmpty() || model->name == objectName) {
            cells += int64_t(model->sizeX) * model->sizeY * model->sizeZ;
            chosen++;
        }
    }
    TCostAccount* account = TCostAccount::current();
    if (account && !account->admit(cells * kVoxGridBytesPerVoxel, path,
                                   TString::format("%d models in grids of %lld voxels", chosen, (long long)cells)))
        return false;

    bool used[256] = {};
    const int32_t firstNew = objects.count();
    const int32_t placementsBefore = placements.count();
    const int32_t namesBefore = names ? names->count() : 0;
    TQuat q = TQuat::fromAxisAngle(TVec3(1.0f, 0.0f, 0.0f), -1.5707964f);
    for (int32_t m = 0; m < f->getModelCount(); m++) {
        TTransform placement;
        const VoxModel* model = f->getModel(m, &placement);
        if (!objectName.isEmpty() && model->name != objectName)
            continue;
        VoxelObject* grid = createVoxelObject();
        if (account) {
            grid->chargedAccount = account;
            grid->chargedBytes = int64_t(model->sizeX) * model->sizeY * model->sizeZ * kVoxGridBytesPerVoxel;
        }
        grid->voxelSize = f->voxelSize;
        objects.push(grid);
        if (!makeGrid(*model, grid, account != nullptr) || !fillGrid(*model, grid, used)) {
            // The models of one file are made together or not at all.
            for (int32_t i = firstNew; i < objects.count(); i++)
                destroyVoxelObject(objects[i]);
            objects.resize(firstNew);
            placements.resize(placementsBefore);
            if (names)
                names->resize(namesBefore);
            return false;
        }
        if (objectName.isEmpty()) {
            placements.push(placement);
        } else {
            // A named object stands on the origin, centred in x.
            TVec3 pos(-float(model->sizeX / 2) * f->voxelSize, 0.0f, float(model->sizeY / 2) * f->voxelSize);
            placements.push(TTransform(pos, q));
        }
        if (names)
            names->push(model->name);
    }

    Palette palette;
    for (int i = 0; i < 256; i++) {
        if (!used[i])
            continue;
        Material& e = palette.entries[i];
        e.kind = f->kinds[i] != 0 ? f->kinds[i] : defaultVoxKinds[i];
        e.color = f->colors[i];
        e.reflectivity = f->materialValues[i].reflectivity;
        e.shininess = f->materialValues[i].shininess;
        e.metallic = f->materialValues[i].metallic;
        e.emissive = f->materialValues[i].emissive;
    }
    palette.entries[Palette::kHoleIndex].color = TColor(1.0f, 0.0f, 0.0f, 0.5f);
    int32_t index = palettes->addPalette(palette);
    for (int32_t i = firstNew; i < objects.count(); i++)
        objects[i]->paletteId = index;
    return true;
}

VoxelObject* loadVoxObject(const TString& path, const TString& objectName, float scale)
{
    TArray<VoxelObject*> objects;
    TArray<TTransform> placements;
    if (!loadVoxObjects(path, objectName, objects, placements, nullptr, scale) || objects.isEmpty())
        return nullptr;
    for (int32_t i = 1; i < objects.count(); i++)
        destroyVoxelObject(objects[i]);
    return objects[0];
}
