// The spawn menu's list of prefabs in the registry (mods' "spawn.txt" and the creative-mode
// folder), and the changed regions of a shape a script moved.
#include <filesystem>
#include <fstream>
#include <string>

#include "../../support/scratch_folder.h"
#include "game/input/gameinput.h"
#include "level_test_support.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"
#include "world/scene/scene_host.h"

namespace {

// The game's mods as the scene asks for them: one mod folder.
struct SpawnModsHost : SceneHost {
    // Both are read when the scene asks, so they must be set before the refresh. One id and one
    // folder are pushed per call, which keeps the two lists paired by index.
    std::string id, folder;
    void listSpawnMods(TArray<TString>& ids, TArray<TString>& folders) override
    {
        ids.push(TString(id.c_str()));
        folders.push(TString(folder.c_str()));
    }
};

} // namespace

TEST_F(LevelFixture, SpawnablesListTheModsPrefabsThatExistAndTheCreativeModeFiles)
{
    // The resource manager is shared by the whole process, so an earlier test may have set up the
    // user folders already.
    if (ResourceManager::get().getDocumentsFolder().isEmpty())
        ResourceManager::get().initUserFolders();
    ScratchFolder mod;
    std::filesystem::create_directories(mod / "prefab");
    ScratchFolder::writeFile(mod / "prefab/crate.xml", "<body/>");
    ScratchFolder::writeFile(mod / "prefab/barrel.xml", "<body/>");
    // Two of the six lines give an entry: the crate, with the "MOD/" prefix dropped, becomes
    // number 1, and the barrel, with blanks, tab and carriage return trimmed, becomes number 2.
    ScratchFolder::writeFile(mod / "spawn.txt", "MOD/prefab/missing.xml : Props/Gone\n"
                                                "no colon on this line\n"
                                                "MOD/prefab/crate.xml : Props/Crate\n"
                                                "../outside.xml: Props/Escape\n"
                                                "  prefab/barrel.xml\t:  Props/Barrel  \r\n"
                                                "prefab/crate.xml:\n");
    // This folder lies among the user's documents and not in a ScratchFolder, so the files written
    // to it have to be removed by hand at the end.
    const std::string creative = std::string(ResourceManager::get().getDocumentsPath("creativemode").c_str());
    std::filesystem::create_directories(creative);
    // The extension in capitals must still count as a prefab; the shown name loses it while the
    // path keeps it.
    ScratchFolder::writeFile(creative + "/Tower.XML", "<body/>");
    ScratchFolder::writeFile(creative + "/notes.txt", "not a prefab");
    SpawnModsHost host;
    host.id = "mymod";
    host.folder = mod.path();
    Registry registry;
    // Stands for an entry left by an earlier refresh under an id that no mod has now.
    registry.setString("spawn.stale.1", "from before");
    scene.setHost(&host);
    scene.setRegistry(&registry);

    // The flag is a request: the next frame carries it out and lowers it.
    scene.refreshSpawnablesRequested = true;
    GameInput input;
    scene.updateFrame(1.0f / 60.0f, input);
    EXPECT_FALSE(scene.refreshSpawnablesRequested);
    EXPECT_FALSE(registry.hasKey("spawn.stale")) << "the branch is rebuilt";
    EXPECT_EQ(registry.getString("spawn.mymod.1"), "Props/Crate") << "a missing file uses no number";
    EXPECT_EQ(registry.getString("spawn.mymod.1.path"), "mymod:prefab/crate.xml");
    EXPECT_EQ(registry.getString("spawn.mymod.2"), "Props/Barrel");
    EXPECT_FALSE(registry.hasKey("spawn.mymod.3")) << "no escape from the mod folder, no empty entry";
    EXPECT_EQ(registry.getString("spawn.creativemode.0"), "Tower");
    EXPECT_EQ(registry.getString("spawn.creativemode.0.path"), "CREATIVE/Tower.XML");
    // Creative-mode entries count from 0, mod entries from 1. This check needs a folder that holds
    // no prefab besides the tower.
    EXPECT_FALSE(registry.hasKey("spawn.creativemode.1"));
    EXPECT_TRUE(registry.getBool("game.refreshSpawnable"));
    std::remove((creative + "/Tower.XML").c_str());
    std::remove((creative + "/notes.txt").c_str());
    // Host and registry are locals that die before the fixture's scene, so the scene must let go
    // of them here.
    scene.setHost(nullptr);
    scene.setRegistry(nullptr);
}

TEST_F(LevelFixture, AMovedShapeMarksOneRegionWhenItsBoxesOverlapAndTwoWhenNot)
{
    const TAabb box(TVec3(0, 0, 0), TVec3(2, 2, 2));
    struct Case {
        const char* what;
        TVec3 offset;
        int32_t regions;
    };
    // The box spans 0 to 2 on each axis. An offset of 2 gives 2 to 4, which shares a face and
    // still merges; 2.5 on y gives 2.5 to 4.5, a gap of 0.5, and two regions.
    const Case cases[] = {
        {"moved by half its size", {1, 0, 0}, 1},
        {"touching", {2, 0, 0}, 1},
        {"moved far", {10, 0, 0}, 2},
        {"apart on y only", {0, 2.5f, 0}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The scene is shared by the cases, so regions of the previous one would add to the count.
        scene.dirtyRegions().clear();
        const TAabb moved(box.min + c.offset, box.max + c.offset);
        scene.addMovedShapeRegions(box, moved);
        ASSERT_EQ(scene.dirtyRegions().count(), c.regions);
        for (const TAabb* b : {&box, &moved}) {
            bool covered = false;
            // One single region has to hold the whole box; a box covered only by two regions
            // together does not pass.
            for (const TAabb& r : scene.dirtyRegions())
                covered = covered || r.contains(*b);
            EXPECT_TRUE(covered);
        }
    }
}
