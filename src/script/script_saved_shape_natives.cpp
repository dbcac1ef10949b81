// SaveShape and DeleteShape: a shape kept as a reusable prefab in the player's creative-mode
// folder ("CREATIVE/<name>.vox" and "CREATIVE/<name>.xml"), for the game's own content. The name
// is one plain file name: it cannot climb out of that folder or name a drive, and the folder
// itself is found as a content path. The files are written and deleted on the file manager's
// write queue, in order, never on the frame.
#include <memory>
#include <utility>

#include "os/os_file.h"
#include "script/script_natives.h"
#include "script/script_world.h"
#include "script/scriptcore.h"
#include "tlib/base/tfilemanager.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"
#include "tlib/script/tscript_registration.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/scene/scene.h"
#include "world/vox/palette.h"
#include "world/vox/voxchunkbuilder.h"

namespace {

constexpr int32_t kMaxNameBytes = 128;

// A name that is one file name: no path separators, drive colon, "..", the characters that
// some file systems or the prefab's XML refuse, control characters, and not too long.
bool isPlainShapeName(const TString& name)
{
    if (name.isEmpty() || name.length() > kMaxNameBytes || name.contains(".."))
        return false;
    for (const char* c = name.c_str(); *c; c++)
        if (static_cast<unsigned char>(*c) < 0x20 || TString("<>:\"\\/|?*&'").contains(TString::format("%c", *c)))
            return false;
    return true;
}

// The file of a saved shape's name in the creative-mode folder; "" when the content path does
// not stay inside it.
TString creativeFile(const TString& name, const char* extension)
{
    return ResourceManager::get().resolvePath("CREATIVE/" + name + extension);
}

// A built model waiting for its write job; freed with the job when the job never runs.
struct PendingVoxTree {
    VoxChunkTree* tree;
    explicit PendingVoxTree(VoxChunkTree* t) : tree(t) {}
    ~PendingVoxTree() { destroyVoxChunkTree(tree); }
    VoxChunkTree* take() { return std::exchange(tree, nullptr); }
};

// The bytes a saved shape may take: the documents disk's free space less 1 MiB (none when the
// space is unknown).
int64_t savedShapeBudget()
{
    uint64_t total = 0, free = 0;
    if (FileManager* files = FileManager::get())
        files->getDocumentsDiskSpace(false, total, free);
    else
        osDiskSpace(ResourceManager::get().getDocumentsFolder().c_str(), &total, &free);
    const uint64_t kReserve = 1048576;
    return free > kReserve ? int64_t(free - kReserve) : 0;
}

// Runs the job on the write queue when there is one, else at once.
template <typename F>
void enqueueOrRun(F job)
{
    if (FileManager* files = FileManager::get())
        files->enqueueWrite(FileManager::makeWriteJob(job));
    else
        job();
}

// SaveShape (handle, name) -> true; false and "invalid_name" or "no_space"; nothing for a name
// with "..", a bad handle or a shape without voxels.
void luaSaveShape(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptCore& host = hostOf(owner);
    host.requireInternal("SaveShape");
    if (host.hasMod())  // built-in mods and content packs: no effect
        return;
    const TString name = args.getString(1);
    if (name.contains(".."))
        return;
    if (ResourceManager::get().getDocumentsFolder().isEmpty()) {
        // No documents folder (tools, some tests): nowhere to keep it.
        results.pushBool(false);
        results.pushCString("no_space");
        return;
    }
    const TString voxPath = isPlainShapeName(name) ? creativeFile(name, ".vox") : TString();
    const TString xmlPath = isPlainShapeName(name) ? creativeFile(name, ".xml") : TString();
    if (voxPath.isEmpty() || xmlPath.isEmpty()) {
        results.pushBool(false);
        results.pushCString("invalid_name");
        return;
    }
    const Shape* shape = scriptGridShapeArg(host, "SaveShape", args, 0);
    if (!shape)
        return;
    // The model and its palette are built now (the shape may change before the write runs),
    // within the free space of the disk less a reserve of 1 MiB.
    VoxChunkTree* tree = buildVoxChunkTree(*shape->grid, false, false, true, savedShapeBudget());
    if (!tree) {
        results.pushBool(false);
        results.pushCString("no_space");
        return;
    }
    auto model = std::make_shared<PendingVoxTree>(tree);

    // The rotation relative to the camera, turned from the model's axes to the prefab's.
    const TQuat relative = scriptCameraTransform().rot.conjugate() * shape->getWorldTransform().rot;
    const TQuat turned = TQuat::fromAxisAngle(TVec3(0.0f, 1.0f, 0.0f), -1.5707964f) * relative *
                         TQuat::fromAxisAngle(TVec3(1.0f, 0.0f, 0.0f), 1.5707964f);
    const TVec3 euler = turned.toEuler() * 57.29578f;
    const TString prefab = "<prefab version='1.5.4'>\n<group>\n<vox pos='0.0 0.0 0.0' rot='" +
                           TString::fromFloat(euler.x, 5) + " " + TString::fromFloat(euler.y, 5) + " " +
                           TString::fromFloat(euler.z, 5) + "' file='CREATIVE/" + name +
                           ".vox' tags='creative inherittags'/>\n</group>\n</prefab>\n";
    const TString folder = ResourceManager::get().getDocumentsPath("creativemode");
    enqueueOrRun([model, voxPath, xmlPath, prefab, folder]() {
        if (!fileExists(folder))
            createFolder(folder);
        // The spawn menu offers the shape from the next frame on, without a level load.
        if (writeVoxFileAndFree(voxPath, model->take()) && writeFileAtomic(xmlPath, prefab.c_str(), uint64_t(prefab.length())))
            Scene::requestSpawnablesRefresh();
    });
    results.pushBool(true);
}

// DeleteShape (name): removes a saved shape's two files.
void luaDeleteShape(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = hostOf(owner);
    host.requireInternal("DeleteShape");
    if (host.hasMod())
        return;
    const TString name = args.getString(0);
    if (!isPlainShapeName(name) || ResourceManager::get().getDocumentsFolder().isEmpty())
        return;
    const TString voxPath = creativeFile(name, ".vox"), xmlPath = creativeFile(name, ".xml");
    if (voxPath.isEmpty() || xmlPath.isEmpty())
        return;
    enqueueOrRun([voxPath, xmlPath]() {
        for (const TString& path : {voxPath, xmlPath})
            if (fileExists(path))
                deletePath(path, false);
        Scene::requestSpawnablesRefresh();
    });
}

SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaSaveShape, "SaveShape",
                "handle, name -> true on success; false and \"invalid_name\" for a name with a forbidden character; "
                "false and \"no_space\" when the file would not fit; no results when the name contains \"..\", or the "
                "handle is bad or its shape has no grid");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaDeleteShape, "DeleteShape", "name -> none");

}  // namespace

void linkSavedShapeNatives() {}
