// The binary scene file read back against damage: every failed read reports its code and
// leaves the scene empty, whatever the file says, and the reader refuses what the writer never
// writes (references to the wrong kind, counts the file cannot hold, unknown versions, handles
// past the cap) instead of trusting it.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "level_test_support.h"
#include "scene_binary_forge.h"
#include "tlib/base/tbinary.h"
#include "tlib/base/tcompressed.h"
#include "tlib/base/tfilemanager.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tcost_account.h"
#include "world/destruction/destruction.h"
#include "world/entity/light.h"
#include "world/scene/environment.h"
#include "world/scene/scene_binary.h"
#include "world/scene/scene_host.h"
#include "world/scene/scene_levels.h"
#include "../../support/scratch_folder.h"

namespace {

std::string joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}

// The game's mods as a scene file asks of them: those on now (listed as active), and those
// known but switched off by the player. The scene's host while it lives; it empties the scene as
// it goes, whatever way the test ends.
class ModsInPlay : public SceneHost {
public:
    ModsInPlay(Scene& scene, std::vector<std::string> on, std::vector<std::string> off = {})
        : on(std::move(on)), off(std::move(off)), scene(scene)
    {
        scene.setHost(this);
    }
    ~ModsInPlay() override
    {
        scene.reset();
        scene.setHost(nullptr);
    }
    void listActiveMods(TArray<TString>& ids) override
    {
        for (const std::string& id : on)
            ids.push(TString(id.c_str()));
    }
    bool findMod(const TString& id, TString& knownId, TString& revision) override
    {
        if (!isOn(id) && !isModSwitchedOff(id))
            return false;
        knownId = id;
        revision = "0";
        return true;
    }
    bool isModSwitchedOff(const TString& id) override
    {
        return std::find(off.begin(), off.end(), std::string(id.c_str())) != off.end();
    }
    bool isModOnlySpawnedFrom(const TString& id) override
    {
        return std::find(spawnedFrom.begin(), spawnedFrom.end(), std::string(id.c_str())) != spawnedFrom.end();
    }
    void listSpawnMods(TArray<TString>& ids, TArray<TString>& folders) override
    {
        for (const auto& mod : installed) {
            ids.push(TString(mod.first.c_str()));
            folders.push(TString(mod.second.c_str()));
        }
    }
    bool isOn(const TString& id) const { return std::find(on.begin(), on.end(), std::string(id.c_str())) != on.end(); }

    std::vector<std::string> on, off;
    std::vector<std::string> spawnedFrom;                   // on, but only for the prefabs taken
    std::vector<std::pair<std::string, std::string>> installed;  // id and folder
    Scene& scene;
};

class SceneBinaryTest : public LevelFixture {
protected:
    SceneLevelRequest level()
    {
        SceneLevelRequest r;
        r.id = "test";
        r.path = "level.xml";
        return r;
    }
    SceneLoadResult read(const Forge& f)
    {
        TMemoryStream record;
        {
            // The forged entities must not stay in the scene the file is read into.
            forge(f, scene, record);
        }
        scene.reset();
        record.setReadPos(0);
        SceneLoadResult r = sceneReadBinary(scene, record, level());
        if (r != SCENE_LOAD_OK)
            scene.reset();
        return r;
    }
    // A record deflated into a file of the scratch folder.
    // `keep` < 1 keeps that share of the compressed bytes.
    std::string writeFile(const TMemoryStream& record, const char* name, double keep = 1.0)
    {
        TMemoryStream packed;
        {
            TCompressedOutputStream z(packed, 1);
            z.write(record.getData(), record.getSize());
            z.flush();
        }
        const std::string path = folder.path() + "/" + name;
        TFileOutputStream out(TString(path.c_str()), false);
        out.write(packed.getData(), uint64_t(double(packed.getSize()) * keep));
        out.close();
        return path;
    }
    bool sceneIsEmpty() const
    {
        return scene.rootList().isEmpty() && scene.worldBody == nullptr && scene.entityTable().count() == 1;
    }
    ScratchFolder folder;
};

TEST_F(SceneBinaryTest, TheForgedFileOfTheseTestsReads)
{
    Forge f;
    f.registryKeys = 1;
    f.projectiles = 1;
    ASSERT_EQ(read(f), SCENE_LOAD_OK);
    ASSERT_NE(scene.worldBody, nullptr);
    EXPECT_EQ(scene.worldBody->handle, 1);
    EXPECT_EQ(scene.getEntity(2)->kind, EntityKind::Shape);
    EXPECT_EQ(scene.getEntity(2)->parent, scene.worldBody);
    EXPECT_EQ(scene.projectiles.count(), 1);
    EXPECT_EQ(scene.restoredRegistryKeys.count(), 1);
    // Entities made from now on take handles above the saved table.
    Entity* later = createEntity(int(EntityKind::Location), nullptr);
    EXPECT_EQ(later->handle, 4);
}

// The player's record lies in place between the post-processing values and the environment,
// with no byte count before it: the host reads it there, a scene without a host passes over
// it, and a record of zeros (saved without a player) leaves the host's player alone.
TEST_F(SceneBinaryTest, ThePlayerRecordIsReadInPlace)
{
    struct PlayerHost : SceneHost {
        bool readPlayer(BinReader& reader) override
        {
            values.clear();
            for (uint64_t i = 0; i < kScenePlayerRecordBytes / 4; i++) {
                float v = 0.0f;
                reader.readFloat(v);
                values.push_back(v);
            }
            return !reader.hasError();
        }
        std::vector<float> values;
    } host;
    struct Unset {
        Scene& scene;
        ~Unset() { scene.setHost(nullptr); }
    } unset{scene};
    Forge f;
    f.player = true;
    ASSERT_EQ(read(f), SCENE_LOAD_OK) << "without a host";
    scene.setHost(&host);
    ASSERT_EQ(read(f), SCENE_LOAD_OK);
    ASSERT_EQ(host.values.size(), size_t(kScenePlayerRecordBytes / 4));
    for (size_t i = 0; i < host.values.size(); i++)
        EXPECT_EQ(host.values[i], float(i + 1)) << i;
    host.values.clear();
    f.player = false;
    ASSERT_EQ(read(f), SCENE_LOAD_OK);
    EXPECT_TRUE(host.values.empty()) << "no player was saved";
}

TEST_F(SceneBinaryTest, ForgedFieldsAreRefusedAndLeaveNoScene)
{
    struct Case {
        const char* what;
        std::function<void(Forge&)> change;
        SceneLoadResult expected;
        const char* logged;
    };
    const Case cases[] = {
        {"version below 1.4.0", [](Forge& f) { f.version[1] = 3; f.version[2] = 9; }, SCENE_LOAD_VERSION_MISMATCH,
         "Bin file version mismatch"},
        {"a version newer than the writer's", [](Forge& f) { f.version[1] = 6; f.version[2] = 0; },
         SCENE_LOAD_VERSION_MISMATCH, "Bin file version mismatch"},
        {"another mod marker", [](Forge& f) { f.modMarker = 0xAAA2; }, SCENE_LOAD_MODS_UNREADABLE,
         "Could not read mods in level map"},
        {"a mod that is not there", [](Forge& f) { f.activeMods = 1; }, SCENE_LOAD_MODS_UNAVAILABLE,
         "not available mods"},
        {"a mod count past the file", [](Forge& f) { f.activeMods = 0x7fffffff; }, SCENE_LOAD_MODS_UNREADABLE,
         "Could not read mods in level map"},
        {"the world body naming a shape", [](Forge& f) { f.worldBodyRef = 2; }, SCENE_LOAD_UNRECOGNIZED,
         "names a Shape where a Body is expected"},
        {"a script reference naming a body", [](Forge& f) { f.explosionRef = 3; }, SCENE_LOAD_UNRECOGNIZED,
         "names a Body where a Script is expected"},
        {"a registry count past the file", [](Forge& f) { f.registryKeys = 0x40000000; }, SCENE_LOAD_UNRECOGNIZED,
         "registry key count"},
        {"a root count past the file", [](Forge& f) { f.rootCount = 0x7fffffff; }, SCENE_LOAD_UNRECOGNIZED,
         "root entity count"},
        {"a negative child count", [](Forge& f) { f.shapeChildren = -1; }, SCENE_LOAD_UNRECOGNIZED, "child count"},
        {"an unknown entity kind", [](Forge& f) { f.shapeKind = 12; }, SCENE_LOAD_UNRECOGNIZED,
         "entity kind 12 is unknown"},
        // A shape's bytes read as a vehicle give it more bodies than any level makes.
        {"a vehicle record with a forged count", [](Forge& f) { f.shapeKind = uint8_t(EntityKind::Vehicle); },
         SCENE_LOAD_UNRECOGNIZED, "saved vehicle with"},
        // A shape's bytes read as a light give it sizes no light may have.
        {"a light record with unusable sizes", [](Forge& f) { f.shapeKind = uint8_t(EntityKind::Light); },
         SCENE_LOAD_UNRECOGNIZED, "unusable sizes"},
        {"a handle past the cap", [](Forge& f) { f.shapeHandle = uint32_t(Scene::kMaxPendingHandle) + 1; },
         SCENE_LOAD_UNRECOGNIZED, "out of range"},
        {"handle 0", [](Forge& f) { f.shapeHandle = 0; }, SCENE_LOAD_UNRECOGNIZED, "out of range"},
        {"a handle used twice", [](Forge& f) { f.looseHandle = 2; }, SCENE_LOAD_UNRECOGNIZED, "used twice"},
        {"a table that does not hold the handles", [](Forge& f) { f.tableSize = 3; }, SCENE_LOAD_UNRECOGNIZED,
         "does not hold handle 3"},
        {"a projectile count past the file", [](Forge& f) { f.projectiles = 0x10000000; }, SCENE_LOAD_UNRECOGNIZED,
         "projectile count"},
        {"entities nested past the limit", [](Forge& f) { f.nesting = kSceneBinaryMaxDepth; },
         SCENE_LOAD_UNRECOGNIZED, "nest in more than"},
        {"a play time that is no number", [](Forge& f) { f.playTime = std::nanf(""); }, SCENE_LOAD_UNRECOGNIZED,
         "the play time or the gravity is damaged"},
        {"a gravity no script can set", [](Forge& f) { f.gravityY = -1.0e6f; }, SCENE_LOAD_UNRECOGNIZED,
         "the play time or the gravity is damaged"},
        {"step state for fires the file does not hold", [](Forge& f) { f.fireStepCount = 3; },
         SCENE_LOAD_UNRECOGNIZED, "Fire step record holds 3 fires where the fire record holds 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Forge f;
        c.change(f);
        log.take();
        EXPECT_EQ(read(f), c.expected);
        EXPECT_TRUE(log.contains(c.logged)) << joined(log.lines());
        EXPECT_TRUE(sceneIsEmpty());
    }
    // Nesting just within the limit still reads: the loose body and its locations in as many
    // levels as the limit.
    Forge deep;
    deep.nesting = kSceneBinaryMaxDepth - 1;
    EXPECT_EQ(read(deep), SCENE_LOAD_OK);
}

TEST_F(SceneBinaryTest, LoadsOfBadFilesFailAndLeaveTheSceneReset)
{
    Forge f;
    TMemoryStream record;
    forge(f, scene, record);
    scene.reset();
    const std::string good = writeFile(record, "good.bin");
    ASSERT_EQ(sceneLoadBinary(scene, TString(good.c_str()), level(), false), SCENE_LOAD_OK);
    EXPECT_NE(scene.worldBody, nullptr);

    SceneLevelRequest otherId = level(), otherCase = level(), otherFile = level(), otherLayers = level(),
                      otherMod = level();
    otherId.id = "other";
    otherCase.id = "Test";
    otherFile.path = "other.xml";
    otherLayers.layers = "night";
    otherMod.modId = "somemod";
    struct Case {
        const char* what;
        std::string path;
        SceneLevelRequest level;
        SceneLoadResult expected;
    };
    const std::string missing = folder.path() + "/missing.bin";
    const std::string plain = folder.path() + "/plain.bin";
    {
        TFileOutputStream out(TString(plain.c_str()), false);
        out.write(record.getData(), record.getSize());
        out.close();
    }
    TMemoryStream notMagic;
    notMagic.write("SKBAD", 5);
    notMagic.write(record.getData() + 5, record.getSize() - 5);
    const Case cases[] = {
        {"a missing file", missing, level(), SCENE_LOAD_OPEN_FAILED},
        {"a file that is not compressed", plain, level(), SCENE_LOAD_UNRECOGNIZED},
        {"another magic", writeFile(notMagic, "magic.bin"), level(), SCENE_LOAD_UNRECOGNIZED},
        {"another level", good, otherId, SCENE_LOAD_MISMATCHING_MISSION},
        {"the level id in another case", good, otherCase, SCENE_LOAD_MISMATCHING_MISSION},
        {"another level file", good, otherFile, SCENE_LOAD_MISMATCHING_FILE},
        {"other layers", good, otherLayers, SCENE_LOAD_MISMATCHING_LAYERS},
        {"another mod", good, otherMod, SCENE_LOAD_MISMATCHING_MOD},
        {"cut within the header", writeFile(record, "cut1.bin", 0.05), level(), SCENE_LOAD_UNRECOGNIZED},
        {"cut within the entities", writeFile(record, "cut2.bin", 0.6), level(), SCENE_LOAD_UNRECOGNIZED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(sceneLoadBinary(scene, TString(good.c_str()), level(), false), SCENE_LOAD_OK);
        log.take();
        EXPECT_EQ(sceneLoadBinary(scene, TString(c.path.c_str()), c.level, false), c.expected);
        EXPECT_TRUE(sceneIsEmpty());
        if (c.expected != SCENE_LOAD_OPEN_FAILED) {
            EXPECT_FALSE(log.lines().empty());
        }
        // The quickload and the header check answer the same.
        EXPECT_EQ(sceneQuickload(scene, TString(c.path.c_str()), c.level), c.expected);
        EXPECT_TRUE(sceneIsEmpty());
    }
    EXPECT_EQ(sceneCheckBinary(scene, TString(good.c_str()), otherLayers), SCENE_LOAD_MISMATCHING_LAYERS);
    EXPECT_EQ(sceneCheckBinary(scene, TString(good.c_str()), level()), SCENE_LOAD_OK);
}

// The same small level laid out as each version's file holds it - a mod's "bin/<level>.bin" of
// 1.5.3 or 1.5.4 as the format's table has it, this game's own 1.5.5 and 1.5.6 - loads as a
// binary level (1.5.7 with the broad phase's boxes, 1.5.8 with the lights' owners), each field where its version puts it (the bodies' friction and restitution from
// 1.5.4 on). As a quicksave every one loads but 1.5.4, which early builds of this game wrote with
// another player record; what an older one does not carry (the play time) is as the level
// starts it. The check of the whole file refuses 1.5.4 before the scene is touched.
TEST_F(SceneBinaryTest, EveryVersionLoadsAsABinaryLevelAndAsAQuicksaveButTheEarly154)
{
    const uint8_t versions[][3] = {{1, 5, 3}, {1, 5, 4}, {1, 5, 5}, {1, 5, 6}, {1, 5, 7}, {1, 5, 8}};
    static_assert(sizeof versions / sizeof versions[0] == 6);
    ASSERT_EQ(memcmp(versions[5], kSceneBinaryVersion, 3), 0) << "the last one is this game's";
    for (const uint8_t* v : versions) {
        const TVersion version(v[0], v[1], v[2]);
        SCOPED_TRACE(version.text.c_str());
        const bool early = version == TVersion(1, 5, 4);
        Forge f;
        memcpy(f.version, v, 3);
        TMemoryStream record;
        forge(f, scene, record);
        scene.reset();
        const std::string path = writeFile(record, "level.bin");
        log.take();
        ASSERT_EQ(sceneLoadBinary(scene, TString(path.c_str()), level(), false), SCENE_LOAD_OK)
            << joined(log.lines());
        const Body* loose = static_cast<const Body*>(scene.getEntity(3));
        ASSERT_NE(loose, nullptr);
        EXPECT_EQ(loose->friction, version < TVersion(1, 5, 4) ? 0.8f : 0.25f);
        EXPECT_EQ(loose->restitution, version < TVersion(1, 5, 4) ? 0.1f : 0.6f);
        EXPECT_EQ(scene.playTime, version < TVersion(1, 5, 6) ? 0.0f : 2.5f);
        EXPECT_EQ(log.errorCount(), 0u) << joined(log.lines());

        SceneLevelRequest quicksave = level();
        quicksave.quicksave = true;
        log.take();
        const SceneLoadResult expected = early ? SCENE_LOAD_VERSION_MISMATCH : SCENE_LOAD_OK;
        EXPECT_EQ(sceneCheckBinary(scene, TString(path.c_str()), quicksave), expected);
        TMemoryStream checked;
        TString reason;
        const Entity* before = scene.getEntity(3);
        EXPECT_EQ(sceneCheckQuicksave(scene, TString(path.c_str()), level(), checked, reason), expected);
        EXPECT_EQ(scene.getEntity(3), before) << "the check touches no entity";
        EXPECT_EQ(reason.isEmpty(), !early) << reason.c_str();
        EXPECT_EQ(sceneQuickload(scene, TString(path.c_str()), level()), expected);
        EXPECT_EQ(sceneIsEmpty(), early);
        if (!early) {
            EXPECT_EQ(scene.playTime, version < TVersion(1, 5, 6) ? 0.0f : 2.5f);
        }
        EXPECT_EQ(log.contains("early build"), early) << joined(log.lines());
        EXPECT_EQ(log.errorCount() == 0, !early) << joined(log.lines());
        scene.reset();
    }
}

SceneLevelRequest demoLevel()
{
    SceneLevelRequest demo;
    demo.id = "demo";
    demo.path = "data/level/demo.xml";
    return demo;
}

// The quicksave is taken when it is asked for: a hole made while the write queue still works on
// the file is not in it, and only the complete file replaces the previous one.
TEST_F(SceneBinaryTest, AQuicksaveHoldsTheSceneOfTheMomentItWasTaken)
{
    TJobManager::create();
    FileManagerWinPc files;
    const SceneLevelRequest demo = demoLevel();
    ASSERT_EQ(loadLevel("data/level/demo.xml", "demo"), SCENE_LOAD_OK);
    const int64_t whole = voxelTotal();
    const TString path((folder / "quicksave.bin").c_str()), temp((folder / "quicksave.tmp").c_str());
    // A write ahead of the save holds the queue until the hole is made, so the hole surely comes
    // while the save's writes still wait.
    std::atomic<bool> released{false};
    files.enqueueWrite(FileManager::makeWriteJob([&released] {
        while (!released.load())
            std::this_thread::yield();
    }));
    sceneQuicksave(scene, demo, path, temp);
    EXPECT_EQ(scene.quicksaveInProgress.load(), 1);
    scene.makeHole(TVec3(0.0f, 1.6f, 5.15f), 0.9f, 0.6f, 0.0f, nullptr);
    EXPECT_LT(voxelTotal(), whole);
    released = true;
    files.drainWriteQueue();
    EXPECT_EQ(scene.quicksaveInProgress.load(), 0);
    EXPECT_EQ(scene.quicksaveStatus.load(), SCENE_LOAD_OK);
    EXPECT_FALSE(fileExists(temp));
    ASSERT_EQ(sceneQuickload(scene, path, demo), SCENE_LOAD_OK);
    EXPECT_EQ(voxelTotal(), whole);
    scene.reset();
    TJobManager::destroy();
}

// The sky or the ambience a mod's script set to a file of its folder is a path of this machine; a
// quicksave keeps it by the mod and the file's place in the mod's folder, and its load finds it in
// that mod's folder wherever it lies now (the ambience given back to the mod). The level's own and
// the data folder's come back as they were. An earlier build's record holds this machine's path:
// the mod's file is found by it while the mod is on; anything else gives no ambience, the fallback
// sky, and one line.
TEST_F(SceneBinaryTest, AModsSkyAndAmbienceAreKeptByTheModAndFoundInItsFolderAgain)
{
    TJobManager::create();
    const SceneLevelRequest demo = demoLevel();
    ModsInPlay mods(scene, {});
    ASSERT_EQ(loadLevel("data/level/demo.xml", "demo"), SCENE_LOAD_OK);
    // The mod's folder when the game was saved, the same mod elsewhere (another player's game, a
    // game folder moved), and a folder of no mod.
    const std::string here = folder.path() + "/mods/Wind", there = folder.path() + "/moved/mods/Wind",
                      none = folder.path() + "/other";
    for (const std::string& f : {here + "/snd", there + "/snd", none})
        std::filesystem::create_directories(f);
    for (const std::string& f : {here, there})
        for (const char* file : {"/wind.ogg", "/snd/gust.ogg"})
            ScratchFolder::writeFile(f + file, "OggS");
    ScratchFolder::writeFile(none + "/wind.ogg", "OggS");
    const std::string windHere = "RAW:" + here + "/wind.ogg";
    const struct {
        const char* what;
        std::string set;
        bool savedByMod;       // the mod's folder known when it was saved (not by an earlier build)
        bool spawnedFrom;      // the mod gave the level prefabs only, and is switched off at the load
        std::string loadedIn;  // the mod's folder at the load
        std::string loaded;    // empty: not to be had
        const char* line;      // the one line told, of the ambience ("Ambience ... played"), or none
    } cases[] = {
        {"the data folder's", "outdoor/field.ogg", true, false, here, "outdoor/field.ogg", nullptr},
        {"a mod level's own", "MOD/snd/wind.ogg", true, false, here, "MOD/snd/wind.ogg", nullptr},
        {"a level script's file", "RAW:data/level/demo/wind.ogg", true, false, here, "RAW:data/level/demo/wind.ogg",
         nullptr},
        {"none (the default sky)", "", true, false, here, "", nullptr},
        {"a mod's", windHere, true, false, here, windHere, nullptr},
        {"a mod's, in a sub-folder", "RAW:" + here + "/snd/gust.ogg", true, false, here,
         "RAW:" + here + "/snd/gust.ogg", nullptr},
        {"a mod's, the mod elsewhere now", windHere, true, false, there, "RAW:" + there + "/wind.ogg", nullptr},
        {"a mod's, by an earlier build", windHere, false, false, here, windHere, nullptr},
        {"a mod's, its mod not installed", "MOD:local-gone/wind.ogg", true, false, here, "",
         "Ambience MOD:local-gone/wind.ogg of (a record) is not played: mod local-gone, whose folder holds it, is "
         "not installed"},
        {"a mod's, its mod switched off", windHere, true, true, here, "",
         "Ambience MOD:local-wind/wind.ogg of (a record) not played: its mod local-wind is switched off"},
        {"a mod's, the mods folder named with a trailing slash", windHere, true, false, here + "/", windHere, nullptr},
        {"a forged record's, leaving its folder", "MOD:local-wind/../../other/wind.ogg", true, false, here, "",
         "Ambience MOD:local-wind/../../other/wind.ogg of (a record) is not played: it lies outside the folder of "
         "mod local-wind"},
        {"by an earlier build, of no mod", "RAW:" + none + "/wind.ogg", false, false, here, "",
         ") is not played: it lies in no mod's folder"},
    };
    // The sky is told as the ambience is, by its own names.
    const auto asSky = [](std::string line) {
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"Ambience ", "Sky "}, {"played", "shown"}})
            if (const size_t at = line.find(from); at != std::string::npos)
                line.replace(at, from.size(), to);
        return line;
    };
    SceneLevelRequest asQuicksave = demo;
    asQuicksave.quicksave = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mods.on = {"local-wind"};
        mods.off.clear();
        mods.spawnedFrom.clear();
        if (c.spawnedFrom)
            mods.spawnedFrom = {"local-wind"};
        mods.installed.clear();
        // Saved in the mod's folder as it is named at the load, but for a mod that moved since.
        if (c.savedByMod)
            mods.installed = {{"local-wind", c.loadedIn == there ? here : c.loadedIn}};
        scene.environment().ambiencePath = c.set.c_str();
        scene.environment().skyboxName = c.set.c_str();
        TMemoryStream saved;
        ASSERT_EQ(sceneWriteBinary(scene, saved, demo), SceneSaveRefusal::None);
        const std::string bytes(reinterpret_cast<const char*>(saved.getData()), size_t(saved.getSize()));
        if (c.savedByMod) {
            EXPECT_EQ(bytes.find(here), std::string::npos) << "this machine's path of the mod is saved";
        }

        mods.installed = {{"local-wind", c.loadedIn}};
        if (c.spawnedFrom) {
            mods.on.clear();
            mods.off = {"local-wind"};
        }
        LogCapture told(LOG_INFO);
        scene.reset();
        saved.setReadPos(0);
        ASSERT_EQ(sceneReadBinary(scene, saved, asQuicksave), SCENE_LOAD_OK) << joined(told.lines());
        const Environment& env = scene.environment();
        EXPECT_EQ(std::string(env.ambiencePath.c_str()), c.loaded);
        const bool givenBack = c.loaded.find(c.loadedIn) != std::string::npos;
        EXPECT_EQ(std::string(env.ambienceMod.c_str()), givenBack ? "local-wind" : "");
        // A sky not to be had keeps its name for the next save, and the fallback sky shows.
        if (!c.line) {
            EXPECT_EQ(std::string(env.skyboxName.c_str()), c.set.empty() ? Environment::kDefaultSkybox : c.loaded);
        } else {
            EXPECT_EQ(env.skyboxPath, Environment::kFallbackSkyboxPath);
        }
        EXPECT_EQ(told.count("mbience"), c.line ? 1u : 0u) << joined(told.lines());
        EXPECT_EQ(told.count("Sky "), c.line ? 1u : 0u) << joined(told.lines());
        if (c.line) {
            EXPECT_TRUE(told.contains(c.line)) << joined(told.lines());
            EXPECT_TRUE(told.contains(asSky(c.line).c_str())) << joined(told.lines());
        }
    }
    TJobManager::destroy();
}

// The lights a quicksave holds are counted again when it loads: the level's bound on lights
// holds after a quickload instead of starting again from nothing.
TEST_F(SceneBinaryTest, AQuickloadCountsItsLightsToTheLevel)
{
    TJobManager::create();
    FileManagerWinPc files;
    const SceneLevelRequest demo = demoLevel();
    ASSERT_EQ(loadLevel("data/level/demo.xml", "demo"), SCENE_LOAD_OK);
    const int32_t lights = scene.kindList(EntityKind::Light).count();
    const TCostAccount* level = &TCostAccount::level();
    const int32_t counted = Light::heldBy(level);
    ASSERT_GT(counted, 0);
    const TString path((folder / "quicksave.bin").c_str()), temp((folder / "quicksave.tmp").c_str());
    sceneQuicksave(scene, demo, path, temp);
    files.drainWriteQueue();
    ASSERT_EQ(scene.quicksaveStatus.load(), SCENE_LOAD_OK);
    for (int load = 0; load < 2; load++) {
        ASSERT_EQ(sceneQuickload(scene, path, demo), SCENE_LOAD_OK);
        EXPECT_EQ(scene.kindList(EntityKind::Light).count(), lights);
        EXPECT_EQ(Light::heldBy(level), counted) << "quickload " << load;
    }
    scene.reset();
    EXPECT_EQ(Light::heldBy(level), 0);
    TJobManager::destroy();
}

// Each light's owner is kept across F5 and F9: a quickload once counted every light to the level,
// so a mod spawning lights each tick gained its whole bound again at every F9, was warned again,
// and the level, past its own bound, could no longer make its lamps. The table: the level or a
// mod holding 0, 300 or 512 lights of its own over the demo level, through F5, a few spawns, F9
// and 60 frames of one spawn each; then the level's script makes its six lamps.
TEST_F(SceneBinaryTest, EveryOwnerHoldsItsLightsAcrossAQuickload)
{
    TJobManager::create();
    FileManagerWinPc files;
    const SceneLevelRequest demo = demoLevel();
    const TString path((folder / "quicksave.bin").c_str()), temp((folder / "quicksave.tmp").c_str());
    TCostAccount* level = &TCostAccount::level();
    TCostAccount* mod = &TCostAccount::of("local-lamp-mod");
    // The mod is on, as its lights are only given back to a mod in play.
    ModsInPlay mods(scene, {"local-lamp-mod"});
    constexpr int kMax = Light::kMaxPerOwner;
    int row = 0;
    auto spawn = [&](TCostAccount* owner, int n) {
        std::string xml = "<scene>";
        for (int i = 0; i < n; i++)
            xml += "<light pos='" + std::to_string(row % 40) + " 3 " + std::to_string(row / 40 % 40) +
                   "' type='sphere' reach='2'/>", row++;
        TChargeTo charge(owner);
        return parse(xml + "</scene>");
    };
    for (const bool byMod : {false, true})
        for (const int n : {0, 300, kMax}) {
            TCostAccount* owner = byMod ? mod : level;
            SCOPED_TRACE(testing::Message() << (byMod ? "a mod" : "the level") << " spawning " << n << " lights");
            LogCapture log(LOG_WARNING);
            ASSERT_EQ(loadLevel("data/level/demo.xml", "demo"), SCENE_LOAD_OK);
            const int32_t levelOwn = Light::heldBy(level);
            ASSERT_GT(levelOwn, 0);
            ASSERT_EQ(Light::heldBy(mod), 0);
            ASSERT_TRUE(spawn(owner, n));
            const int32_t heldLevel = Light::heldBy(level), heldMod = Light::heldBy(mod);
            EXPECT_EQ(byMod ? heldMod : heldLevel, std::min(kMax, byMod ? n : levelOwn + n));
            const int32_t sceneLights = scene.kindList(EntityKind::Light).count();
            sceneQuicksave(scene, demo, path, temp);
            files.drainWriteQueue();
            ASSERT_EQ(scene.quicksaveStatus.load(), SCENE_LOAD_OK);
            ASSERT_TRUE(spawn(owner, 5));
            for (int cycle = 0; cycle < 3; cycle++) {
                ASSERT_EQ(sceneQuickload(scene, path, demo), SCENE_LOAD_OK);
                EXPECT_EQ(Light::heldBy(level), heldLevel) << "F9 " << cycle;
                EXPECT_EQ(Light::heldBy(mod), heldMod) << "F9 " << cycle;
                EXPECT_EQ(scene.kindList(EntityKind::Light).count(), sceneLights) << "F9 " << cycle;
            }
            // 60 frames of one spawn each: made while the owner's bound allows, refused past it.
            const int32_t heldOwner = Light::heldBy(owner);
            for (int frame = 0; frame < 60; frame++)
                ASSERT_TRUE(spawn(owner, 1));
            const int32_t made = std::min(60, kMax - heldOwner);
            EXPECT_EQ(Light::heldBy(owner), heldOwner + made);
            EXPECT_EQ(scene.kindList(EntityKind::Light).count(), sceneLights + made);
            // The level's script makes its lamps unless the level itself holds its bound.
            const int32_t levelBefore = Light::heldBy(level);
            ASSERT_TRUE(spawn(level, 6));
            EXPECT_EQ(Light::heldBy(level) - levelBefore, std::min(6, kMax - levelBefore));
            if (byMod) {
                EXPECT_EQ(Light::heldBy(level) - levelBefore, 6) << "the level's own lamps are made";
            }
            // An owner refused before F9 and after it is told once (its repeats are counted).
            size_t told = 0;
            for (const std::string& line : log.lines())
                told += line.find("left out: " + std::string(owner->owner().c_str())) != std::string::npos &&
                        line.find("so far") == std::string::npos;
            const bool refused = heldOwner + 60 > kMax;
            EXPECT_EQ(told, refused ? 1u : 0u) << joined(log.lines());
            scene.reset();
            EXPECT_EQ(Light::heldBy(mod), 0);
        }
    TJobManager::destroy();
}

// A record deflated as the quicksave writer seals it: one zlib stream and the CRC-32 of its bytes.
std::string sealedQuicksave(const std::string& record)
{
    uLongf size = compressBound(uLong(record.size()));
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(record.data()),
                        uLong(record.size()), 1),
              Z_OK);
    out.resize(size);
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(out.data()), uInt(out.size())));
    for (int i = 0; i < 4; i++)
        out += char(crc >> (8 * i));
    return out;
}

// The owners a quicksave names for its lights are checked against what they name before they are
// believed. The demo level with 100 lights of a mod that is on, saved, its owner table then
// edited as anyone may edit a file: every light comes back counted to the level or the mod
// within their bounds, no account is made for a name read from the file, one WARNING names the
// file, and the mod makes lights up to its bound and no further. The saved file itself loads as
// it was, with no line; read as the level's binary the same record charges no mod.
TEST_F(SceneBinaryTest, ALightsOwnerIsBelievedOnlyWhenItIsAModInPlayOfTheFilesOwnTable)
{
    TJobManager::create();
    const SceneLevelRequest demo = demoLevel();
    const std::string kMod = "local-lamp-mod";
    ModsInPlay mods(scene, {kMod});
    TCostAccount* level = &TCostAccount::level();
    TCostAccount* mod = &TCostAccount::of(kMod.c_str());
    constexpr int kMax = Light::kMaxPerOwner;
    constexpr int kModLights = 100;
    const auto spawnByMod = [&](int n) {
        std::string xml = "<scene>";
        for (int i = 0; i < n; i++)
            xml += "<light pos='" + std::to_string(i % 10) + " 3 " + std::to_string(i / 10 % 40) +
                   "' type='sphere' reach='2'/>";
        TChargeTo charge(mod);
        return parse(xml + "</scene>");
    };
    ASSERT_EQ(loadLevel("data/level/demo.xml", "demo"), SCENE_LOAD_OK);
    ASSERT_TRUE(spawnByMod(kModLights));
    ASSERT_EQ(Light::heldBy(mod), kModLights);
    const int32_t levelLights = Light::heldBy(level);
    std::vector<uint32_t> modLights;
    for (Entity* e : scene.kindList(EntityKind::Light))
        if (static_cast<Light*>(e)->countedOwner == mod)
            modLights.push_back(uint32_t(e->handle));
    TMemoryStream saved;
    ASSERT_EQ(sceneWriteBinary(scene, saved, demo), SceneSaveRefusal::None);
    // The owner table closes the record: its count, then each light's handle and owner, found
    // from the record's end. The mod's entries are edited, any other kept as it was.
    const std::string record(reinterpret_cast<const char*>(saved.getData()), size_t(saved.getSize()));
    using Entries = std::vector<std::pair<uint32_t, std::string>>;
    const auto tableFrom = [&](size_t at, Entries& table) {
        uint32_t count = 0;
        memcpy(&count, record.data() + at, 4);
        table.clear();
        for (at += 4; table.size() < count && count <= 1000 && at + 4 < record.size();) {
            uint32_t handle = 0;
            memcpy(&handle, record.data() + at, 4);
            const size_t end = record.find('\0', at + 4);
            if (end == std::string::npos)
                return false;
            table.push_back({handle, record.substr(at + 4, end - at - 4)});
            at = end + 1;
        }
        return table.size() == count && at == record.size();
    };
    Entries saveTable, kept;
    size_t tableAt = record.size() - 4;
    while (tableAt > 0 && !tableFrom(tableAt, saveTable))
        tableAt--;
    size_t modEntries = 0;
    for (const auto& entry : saveTable)
        if (entry.second == kMod)
            modEntries++;
        else
            kept.push_back(entry);
    ASSERT_EQ(modEntries, modLights.size()) << "each of the mod's lights is named";

    const auto named = [&](const std::function<std::string(size_t)>& name) {
        Entries entries;
        for (size_t i = 0; i < modLights.size(); i++)
            entries.push_back({modLights[i], name(i)});
        return entries;
    };
    Entries tenThousand, twice = named([&](size_t) { return kMod; });
    for (int i = 0; i < 10000; i++)
        tenThousand.push_back({modLights[size_t(i) % modLights.size()], "local-mod-" + std::to_string(i)});
    for (const auto& entry : named([](size_t) { return std::string("local-ghost-mod"); }))
        twice.push_back(entry);
    struct Case {
        const char* what;
        Entries entries;
        int modHolds;
    };
    const Case cases[] = {
        {"as saved", named([&](size_t) { return kMod; }), kModLights},
        {"a mod that does not exist", named([](size_t) { return std::string("local-ghost-mod"); }), 0},
        {"the level", named([](size_t) { return std::string("level"); }), 0},
        {"empty", named([](size_t) { return std::string(); }), 0},
        {"names of 1 MiB", named([](size_t i) { return std::string(1 << 20, char('a' + i % 26)) + std::to_string(i); }), 0},
        {"10,000 names", tenThousand, 0},
        {"each light named twice", twice, kModLights},
    };
    const TString path((folder / "quicksave.bin").c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string edited = record.substr(0, tableAt);
        const auto put32 = [&](uint32_t v) { edited.append(reinterpret_cast<const char*>(&v), 4); };
        Entries entries = kept;
        entries.insert(entries.end(), c.entries.begin(), c.entries.end());
        put32(uint32_t(entries.size()));
        for (const auto& entry : entries) {
            put32(entry.first);
            edited.append(entry.second.c_str(), entry.second.size() + 1);
        }
        ScratchFolder::writeFile(path.c_str(), sealedQuicksave(edited));
        const int32_t accounts = TCostAccount::accountCount();
        TMemoryStream checked;
        TString reason;
        ASSERT_EQ(sceneCheckQuicksave(scene, path, demo, checked, reason), SCENE_LOAD_OK) << reason.c_str();
        log.take();
        SceneLevelRequest request = demo;
        request.file = path;
        ASSERT_EQ(sceneQuickloadRecord(scene, checked, request), SCENE_LOAD_OK) << joined(log.lines());
        int toLevel = 0, toMod = 0, toOther = 0;
        for (Entity* e : scene.kindList(EntityKind::Light)) {
            const TCostAccount* owner = static_cast<Light*>(e)->countedOwner;
            if (e != scene.flashlight)
                (owner == level ? toLevel : owner == mod ? toMod : toOther)++;
        }
        EXPECT_EQ(toOther, 0) << "every light is the level's or the mod's";
        EXPECT_EQ(toMod, c.modHolds);
        EXPECT_EQ(toLevel, levelLights + kModLights - c.modHolds);
        EXPECT_EQ(Light::heldBy(mod), toMod);
        EXPECT_EQ(Light::heldBy(level), toLevel);
        EXPECT_EQ(TCostAccount::accountCount(), accounts) << "no account is made for a name read from the file";
        const bool honest = c.modHolds == kModLights && c.entries.size() == modLights.size();
        EXPECT_EQ(log.count(path.c_str()), honest ? 0u : 1u) << joined(log.lines());
        EXPECT_EQ(log.errorCount(), 0u) << joined(log.lines());
        ASSERT_TRUE(spawnByMod(kMax));
        EXPECT_EQ(Light::heldBy(mod), kMax) << "the mod makes lights up to its bound and no further";
    }

    // A level's binary holds the level's lights, whatever owners it names.
    const TString binary((folder / "demo.bin").c_str());
    ScratchFolder::writeFile(binary.c_str(), sealedQuicksave(record));
    log.take();
    TMemoryStream buffer;
    ASSERT_EQ(sceneLoadBinaryRecord(scene, binary, demo, buffer), SCENE_LOAD_OK) << joined(log.lines());
    EXPECT_EQ(Light::heldBy(mod), 0);
    EXPECT_EQ(Light::heldBy(level), levelLights + kModLights);
    EXPECT_EQ(log.count(binary.c_str()), 1u) << joined(log.lines());
    TJobManager::destroy();
}

// A quicksave taken while a mod was on refers to the mod's script and lights: once the player
// has switched the mod off it is refused whole, the reason said, and the level's status says so
// at its start; the same mod on again, or still installed and known only as the level's own,
// lets it load.
TEST_F(SceneBinaryTest, AQuicksaveTakenWithAModOnIsRefusedOnceTheModIsSwitchedOff)
{
    TJobManager::create();
    const SceneLevelRequest demo = demoLevel();
    ModsInPlay mods(scene, {"local-lamp-mod"});
    ASSERT_EQ(loadLevel("data/level/demo.xml", "demo"), SCENE_LOAD_OK);
    TMemoryStream saved;
    ASSERT_EQ(sceneWriteBinary(scene, saved, demo), SceneSaveRefusal::None);
    const TString path((folder / "quicksave.bin").c_str());
    ScratchFolder::writeFile(path.c_str(), sealedQuicksave(std::string(reinterpret_cast<const char*>(saved.getData()),
                                                                      size_t(saved.getSize()))));
    SceneLevelRequest asQuicksave = demo;
    asQuicksave.quicksave = true;
    const Entity* world = scene.worldBody;

    mods.on.clear();
    mods.off = {"local-lamp-mod"};
    TMemoryStream checked;
    TString reason;
    log.take();
    EXPECT_EQ(sceneCheckQuicksave(scene, path, demo, checked, reason), SCENE_LOAD_MODS_UNAVAILABLE);
    EXPECT_EQ(std::string(reason.c_str()), "a mod it was saved with is missing, switched off or changed");
    EXPECT_TRUE(log.contains("local-lamp-mod is switched off")) << joined(log.lines());
    EXPECT_EQ(scene.worldBody, world) << "the level in play is kept";
    EXPECT_EQ(sceneCheckBinary(scene, path, asQuicksave), SCENE_LOAD_MODS_UNAVAILABLE);
    // A level's binary is not a moment of play: the mods it names need only be there.
    EXPECT_EQ(sceneCheckBinary(scene, path, demo), SCENE_LOAD_OK);

    mods.on = {"local-lamp-mod"};
    mods.off.clear();
    EXPECT_EQ(sceneCheckQuicksave(scene, path, demo, checked, reason), SCENE_LOAD_OK) << reason.c_str();
    EXPECT_EQ(sceneCheckBinary(scene, path, asQuicksave), SCENE_LOAD_OK);
    TJobManager::destroy();
}

// A quicksave cut or changed anywhere is refused by the check of the whole file, before the
// scene in play is touched: its zlib stream has an end and a check value, and the file the
// CRC-32 of its bytes. Only a cut of that last check alone leaves a file that reads, and then
// the record is the saved one exactly.
// A file of the previous writer, whose stream stops at a sync flush without a check value, is
// read when it ends exactly there; cut anywhere, it is refused.
TEST_F(SceneBinaryTest, ADamagedQuicksaveIsRefusedWholeBeforeTheSceneIsTouched)
{
    Forge f;
    f.registryKeys = 1;
    f.projectiles = 1;
    ASSERT_EQ(read(f), SCENE_LOAD_OK);
    const TString path((folder / "quicksave.bin").c_str()), temp((folder / "quicksave.tmp").c_str());
    const TString damaged((folder / "damaged.bin").c_str());
    sceneQuicksave(scene, level(), path, temp);
    ASSERT_EQ(scene.quicksaveStatus.load(), SCENE_LOAD_OK);
    const std::string good = ScratchFolder::readFile(path.c_str());
    TMemoryStream saved;
    TString reason;
    ASSERT_EQ(sceneCheckQuicksave(scene, path, level(), saved, reason), SCENE_LOAD_OK) << reason.c_str();
    const std::string savedRecord(reinterpret_cast<const char*>(saved.getData()), size_t(saved.getSize()));
    const Entity* world = scene.worldBody;

    // Each form is refused with a reason and an ERROR, or holds the saved record exactly.
    int refused = 0, forms = 0;
    std::vector<std::string> passed;
    const auto check = [&](const std::string& bytes, const std::string& what) {
        SCOPED_TRACE(what);
        forms++;
        ScratchFolder::writeFile(damaged.c_str(), bytes);
        TMemoryStream record;
        TString why;
        // The level's start asks whether the file may load, and says nothing: the quickload's
        // check names the damage in one line.
        log.take();
        SceneLevelRequest asQuicksave = level();
        asQuicksave.quicksave = true;
        sceneCheckBinary(scene, damaged, asQuicksave);
        EXPECT_TRUE(log.lines().empty()) << joined(log.lines());
        const SceneLoadResult r = sceneCheckQuicksave(scene, damaged, level(), record, why);
        EXPECT_EQ(scene.worldBody, world);
        EXPECT_EQ(scene.getEntity(3)->kind, EntityKind::Body) << "the scene in play is untouched";
        if (r != SCENE_LOAD_OK) {
            refused++;
            EXPECT_FALSE(why.isEmpty());
            EXPECT_EQ(log.errorCount(), 1u) << joined(log.lines());
            EXPECT_EQ(log.lines().size(), 1u) << joined(log.lines());
            return;
        }
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.getData()), size_t(record.getSize())), savedRecord);
        passed.push_back(what);
    };
    std::mt19937 random(92);
    for (int i = 0; i < 20; i++) {
        const size_t at = std::uniform_int_distribution<size_t>(1, good.size() - 1 - kSceneFileTrailerBytes)(random);
        check(good.substr(0, at), "cut at " + std::to_string(at));
    }
    for (size_t cut = 1; cut < kSceneFileTrailerBytes; cut++)
        check(good.substr(0, good.size() - cut), "its check value cut by " + std::to_string(cut));
    check(good + std::string(1, '\0'), "a byte more");
    for (int i = 0; i < 200; i++) {
        std::string bytes = good;
        const size_t at = std::uniform_int_distribution<size_t>(0, good.size() - 1)(random);
        const int bit = std::uniform_int_distribution<int>(0, 7)(random);
        bytes[at] = char(bytes[at] ^ (1 << bit));
        check(bytes, "bit " + std::to_string(bit) + " of byte " + std::to_string(at) + " flipped");
    }
    EXPECT_EQ(refused, forms) << joined(passed);

    // The previous writer's form: the same record, sync-flushed, without an end.
    std::string legacy;
    {
        z_stream z{};
        ASSERT_EQ(deflateInit(&z, 1), Z_OK);
        std::vector<unsigned char> out(savedRecord.size() * 2 + 1024);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(savedRecord.data()));
        z.avail_in = uInt(savedRecord.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        ASSERT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
        legacy.assign(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
        deflateEnd(&z);
    }
    ScratchFolder::writeFile(damaged.c_str(), legacy);
    TMemoryStream record;
    ASSERT_EQ(sceneCheckQuicksave(scene, damaged, level(), record, reason), SCENE_LOAD_OK) << reason.c_str();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.getData()), size_t(record.getSize())), savedRecord);
    for (int i = 0; i < 20; i++) {
        const size_t at = std::uniform_int_distribution<size_t>(1, legacy.size() - 1)(random);
        ScratchFolder::writeFile(damaged.c_str(), legacy.substr(0, at));
        SCOPED_TRACE("the previous writer's file cut at " + std::to_string(at));
        EXPECT_NE(sceneCheckQuicksave(scene, damaged, level(), record, reason), SCENE_LOAD_OK);
        EXPECT_EQ(scene.worldBody, world);
    }
    scene.reset();
}

// A quicksave of the previous writer carries no check value, so damage inside its deflated data
// can still inflate, to a record whose header reads. Such a file is read whole before the scene
// in play is given up for it: every form either passes the check and then loads, or is refused
// with the scene in play as it was. The forms are the demo's record cut, with bytes changed and
// with a span left out, each deflated again as that writer did.
TEST_F(SceneBinaryTest, APreviousWritersDamagedQuicksaveLoadsOrLeavesTheSceneInPlay)
{
    const SceneLevelRequest demo = demoLevel();
    ASSERT_EQ(loadLevel("data/level/demo.xml", "demo"), SCENE_LOAD_OK);
    scene.makeHole(TVec3(0.0f, 1.6f, 5.15f), 0.9f, 0.6f, 0.0f, nullptr);
    TMemoryStream saved;
    sceneWriteBinary(scene, saved, demo);
    const std::string record(reinterpret_cast<const char*>(saved.getData()), size_t(saved.getSize()));
    const TString path((folder / "quicksave.bin").c_str());
    // The scene in play: its entities, and the palettes its grids name.
    const auto inPlay = [this] {
        std::vector<const Entity*> table;
        for (const Entity* e : scene.entityTable())
            table.push_back(e);
        table.push_back(reinterpret_cast<const Entity*>(intptr_t(getPaletteManager()->getCount())));
        return table;
    };

    int loaded = 0, refused = 0;
    const auto check = [&](const std::string& damaged, const std::string& what) {
        SCOPED_TRACE(what);
        const std::string file = previousWriterFile(damaged);
        ASSERT_FALSE(file.empty());
        ScratchFolder::writeFile(path.c_str(), file);
        const std::vector<const Entity*> before = inPlay();
        TMemoryStream checked;
        TString reason;
        log.take();
        if (sceneCheckQuicksave(scene, path, demo, checked, reason) != SCENE_LOAD_OK) {
            refused++;
            EXPECT_EQ(inPlay(), before) << "the scene in play is untouched";
            EXPECT_FALSE(reason.isEmpty());
            EXPECT_GT(log.errorCount(), 0u);
            return;
        }
        EXPECT_EQ(inPlay(), before) << "the check touches no entity";
        loaded++;
        EXPECT_EQ(sceneQuickloadRecord(scene, checked, demo), SCENE_LOAD_OK)
            << "a checked file loads whole\n" << joined(log.lines());
        if (!scene.worldBody) {
            // The level was lost: the next form starts from the saved one again.
            TMemoryStream again;
            again.writeBytes(record.data(), record.size());
            ASSERT_EQ(sceneQuickloadRecord(scene, again, demo), SCENE_LOAD_OK);
        }
    };
    check(record, "whole");
    ASSERT_EQ(loaded, 1);
    std::mt19937 random(925);
    const auto at = [&](size_t from) { return std::uniform_int_distribution<size_t>(from, record.size() - 1)(random); };
    // Past the header's first bytes: a record cut inside its magic is no scene file at all.
    for (int i = 0; i < 16; i++) {
        const size_t cut = at(16);
        check(record.substr(0, cut), "cut at " + std::to_string(cut));
    }
    for (int i = 0; i < 32; i++) {
        std::string bytes = record;
        const size_t where = at(16);
        const int count = std::uniform_int_distribution<int>(1, 4)(random);
        for (int k = 0; k < count && where + size_t(k) < bytes.size(); k++)
            bytes[where + size_t(k)] = char(bytes[where + size_t(k)] ^ std::uniform_int_distribution<int>(1, 255)(random));
        check(bytes, std::to_string(count) + " bytes changed at " + std::to_string(where));
    }
    for (int i = 0; i < 12; i++) {
        const size_t where = at(16);
        const size_t span = std::uniform_int_distribution<size_t>(1, 64)(random);
        check(record.substr(0, where) + record.substr(std::min(record.size(), where + span)),
              std::to_string(span) + " bytes left out at " + std::to_string(where));
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(loaded, 1);
    scene.reset();
}

// What the quicksave's file syncs saw: the file forced to the disk, and whether the final name
// already held a file at that moment. A sync may be made to fail.
struct SyncRecord {
    std::vector<std::string> synced;
    std::vector<std::string> finalAtSync;
    TString finalPath;
    bool fail = false;
};
SyncRecord gSyncs;

bool recordSync(const char* path)
{
    gSyncs.synced.push_back(path);
    gSyncs.finalAtSync.push_back(fileExists(gSyncs.finalPath) ? ScratchFolder::readFile(gSyncs.finalPath.c_str()) : "");
    return !gSyncs.fail;
}

// A power loss must never leave an empty quicksave: the new file's bytes reach the disk before
// its name replaces the old one, and when they cannot, the old one stays.
TEST_F(SceneBinaryTest, AQuicksaveIsOnTheDiskBeforeItReplacesTheOldOne)
{
    TJobManager::create();
    FileManagerWinPc files;
    const SceneLevelRequest demo = demoLevel();
    ASSERT_EQ(loadLevel("data/level/demo.xml", "demo"), SCENE_LOAD_OK);
    const TString path((folder / "quicksave.bin").c_str()), temp((folder / "quicksave.tmp").c_str());
    ScratchFolder::writeFile(path.c_str(), "the previous quicksave");
    gSyncs = SyncRecord();
    gSyncs.finalPath = path;
    const TFileSyncFunc oldSync = setFileSyncFunc(recordSync);

    sceneQuicksave(scene, demo, path, temp);
    files.drainWriteQueue();
    EXPECT_EQ(scene.quicksaveStatus.load(), SCENE_LOAD_OK);
    ASSERT_EQ(gSyncs.synced, std::vector<std::string>{temp.c_str()});
    EXPECT_EQ(gSyncs.finalAtSync[0], "the previous quicksave");  // synced while the old one still stood
    // Each stage is timed on its own, so that the flush to the disk is told apart from the work.
    const QuicksaveTimes times = sceneLastQuicksaveTimes();
    EXPECT_GT(times.record, 0.0);
    EXPECT_GT(times.deflate, 0.0);
    EXPECT_GT(times.write, 0.0);
    EXPECT_GT(times.sync, 0.0);
    const std::string saved = ScratchFolder::readFile(path.c_str());
    EXPECT_NE(saved, "the previous quicksave");

    gSyncs.fail = true;
    sceneQuicksave(scene, demo, path, temp);
    files.drainWriteQueue();
    EXPECT_EQ(scene.quicksaveFailed.load(), 1);
    EXPECT_EQ(ScratchFolder::readFile(path.c_str()), saved);
    EXPECT_FALSE(fileExists(temp));
    setFileSyncFunc(oldSync);
    scene.reset();
    TJobManager::destroy();
}

} // namespace
