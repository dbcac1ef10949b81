// The binary scene file read back against damage: every failed read reports its code and
// leaves the scene empty, whatever the file says, and the reader refuses what the writer never
// writes (references to the wrong kind, counts the file cannot hold, unknown versions, handles
// past the cap) instead of trusting it.
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "level_test_support.h"
#include "tlib/base/tbinary.h"
#include "tlib/base/tcompressed.h"
#include "tlib/base/tfilemanager.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tfilestream.h"
#include "world/destruction/destruction.h"
#include "world/scene/environment.h"
#include "world/scene/scene_binary.h"
#include "world/scene/scene_host.h"
#include "../../support/scratch_folder.h"

namespace {

std::string joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}

// A small scene file written field by field, so that one field at a time can be forged: a world
// body (handle 1) with one shape (handle 2) and a loose body (handle 3).
struct Forge {
    uint8_t version[3] = {kSceneBinaryVersion[0], kSceneBinaryVersion[1], kSceneBinaryVersion[2]};
    uint32_t modMarker = kSceneBinaryModMarker;
    int32_t activeMods = 0;
    uint32_t worldBodyRef = 1;
    uint32_t explosionRef = 0;
    int32_t registryKeys = 0;
    int32_t rootCount = 2;
    uint8_t shapeKind = uint8_t(EntityKind::Shape);
    uint32_t shapeHandle = 2;
    uint32_t looseHandle = 3;
    int32_t shapeChildren = 0;
    uint32_t tableSize = 4;
    int32_t projectiles = 0;
    int32_t nesting = 0; // locations nested under the loose body
    bool player = false; // a saved player (17 floats 1, 2, 3, ...) instead of the zeros of none
    float playTime = 2.5f;
    float gravityY = Scene::kDefaultGravity.y;
    int32_t fireStepCount = 0; // fires the fires' step state claims
};

void writeEntityHead(BinWriter& w, uint8_t kind, uint32_t handle)
{
    w.writeUInt8(kind);
    w.writeUInt32(handle);
    w.writeUInt8(0);
    w.writeString("");
}

void writeNested(BinWriter& w, int32_t depth, uint32_t& handle)
{
    writeEntityHead(w, uint8_t(EntityKind::Location), handle++);
    w.writeUInt16(0);
    w.writeTransform(TTransform());
    w.writeInt32(depth > 0 ? 1 : 0);
    if (depth > 0)
        writeNested(w, depth - 1, handle);
    w.writeUInt32(kSceneBinaryEntityEnd);
}

// A body's record as a file of the given version holds it: the fields of the table, friction
// and restitution from 1.5.4, the step state from 1.5.5, the in-water flag from 1.5.6.
void writeBody(BinWriter& w, const TVersion& version)
{
    w.writeUInt16(0);
    w.writeTransform(TTransform());
    w.writeVec3(TVec3());
    w.writeVec3(TVec3());
    w.writeBool(false);
    w.writeUInt8(0);
    if (!(version < TVersion(1, 5, 4))) {
        w.writeFloat(0.25f);
        w.writeUInt8(1);
        w.writeFloat(0.6f);
        w.writeUInt8(2);
    }
    if (!(version < TVersion(1, 5, 5))) {
        w.writeUInt8(0);
        w.writeTransform(TTransform());
        w.writeTransform(TTransform());
        w.writeFloat(0.0f);
        w.writeVec3(TVec3());
        w.writeVec3(TVec3());
        w.writeQuat(TQuat());
    }
    if (!(version < TVersion(1, 5, 6)))
        w.writeUInt8(0);
}

void forge(const Forge& f, Scene& scene, TMemoryStream& out)
{
    const TVersion version(f.version[0], f.version[1], f.version[2]);
    BinWriter w(out);
    w.writeBytes(kSceneBinaryMagic, 5);
    w.writeBytes(f.version, 3);
    w.writeString("test");
    w.writeString("level.xml");
    w.writeString("");
    w.writeString("");
    w.writeUInt32(f.modMarker);
    w.writeInt32(f.activeMods);
    for (int32_t i = 0; i < f.activeMods && i < 2; i++) {
        w.writeString("somemod");
        w.writeString("0");
    }
    if (!(version < TVersion(1, 5, 4)))
        w.writeInt32(0);                              // the inherited mods
    w.writeUInt32(0);                                 // driven vehicle
    w.writeVec3(TVec3(100.0f, 25.0f, 100.0f));
    w.writeTransform(TTransform());
    w.writeUInt32(f.worldBodyRef);
    w.writeUInt32(0);                                 // flashlight
    w.writeUInt32(f.explosionRef);
    w.writeUInt32(0);
    for (int i = 0; i < 8; i++)                       // post-processing
        w.writeFloat(1.0f);
    for (int i = 0; i < int(kScenePlayerRecordBytes / 4); i++) // the player, in place
        w.writeFloat(f.player ? float(i + 1) : 0.0f);
    scene.environment().write(w);
    w.writeInt32(0);                                  // no boundary: no points,
    for (int i = 0; i < 5; i++)                       // margins and ceiling
        w.writeFloat(0.0f);
    w.writeInt32(0);                                  // no fires
    w.writeUInt32(0);                                 // palettes
    w.writeInt32(f.registryKeys);
    for (int32_t i = 0; i < f.registryKeys && i < 1; i++) {
        w.writeString("level.x");
        w.writeString("1");
    }
    w.writeInt32(f.rootCount);
    // The world body and its shape.
    writeEntityHead(w, uint8_t(EntityKind::Body), 1);
    writeBody(w, version);
    w.writeInt32(1);
    writeEntityHead(w, f.shapeKind, f.shapeHandle);
    Shape shape(nullptr);
    shape.save(w);
    w.writeInt32(f.shapeChildren);
    w.writeUInt32(kSceneBinaryEntityEnd);
    w.writeUInt32(kSceneBinaryEntityEnd);
    // The loose body, with locations nested under it when asked.
    writeEntityHead(w, uint8_t(EntityKind::Body), f.looseHandle);
    writeBody(w, version);
    uint32_t next = 10;
    w.writeInt32(f.nesting > 0 ? 1 : 0);
    if (f.nesting > 0)
        writeNested(w, f.nesting - 1, next);
    w.writeUInt32(kSceneBinaryEntityEnd);
    w.writeUInt32(f.nesting > 0 ? next : f.tableSize);
    w.writeUInt32(0);
    w.writeInt32(f.projectiles);
    for (int32_t i = 0; i < f.projectiles && i < 1; i++)
        for (int k = 0; k < 10; k++)
            w.writeFloat(1.0f);
    w.writeBool(false);
    w.writeUInt32(0);
    if (version < TVersion(1, 5, 5))
        return;
    // The step state: no rest records, the kind lists as the reader builds them.
    w.writeUInt32(0);
    for (int kind = 1; kind < kEntityKindCount; kind++)
        w.writeUInt32(0);
    if (version < TVersion(1, 5, 6))
        return;
    w.writeFloat(f.playTime);                         // play time,
    w.writeInt32(150);                                // frame count,
    w.writeVec3(TVec3(0.0f, f.gravityY, 0.0f));      // gravity,
    w.writeUInt32(12345);                             // random sequence,
    w.writeBool(false);                               // no hole to report,
    w.writeVec3(TVec3());
    w.writeFloat(0.0f);
    w.writeUInt32(0x5eed);                            // the fires' sequences, no fires
    w.writeUInt32(0);
    w.writeInt32(f.fireStepCount);
}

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
        {"entities nested past the limit", [](Forge& f) { f.nesting = kSceneBinaryMaxDepth + 1; },
         SCENE_LOAD_UNRECOGNIZED, "nest too deep"},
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
    // Nesting just within the limit still reads.
    Forge deep;
    deep.nesting = kSceneBinaryMaxDepth;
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
// binary level, each field where its version puts it (the bodies' friction and restitution from
// 1.5.4 on). As a quicksave only this game's version loads: an older one lacks step state that a
// restored level needs to go on as it was saved, and the header tells before anything is read.
TEST_F(SceneBinaryTest, EveryVersionLoadsAsABinaryLevelAndOnlyTheCurrentOneAsAQuicksave)
{
    const uint8_t versions[][3] = {{1, 5, 3}, {1, 5, 4}, {1, 5, 5}, {1, 5, 6}};
    static_assert(sizeof versions / sizeof versions[0] == 4);
    ASSERT_EQ(memcmp(versions[3], kSceneBinaryVersion, 3), 0) << "the last one is this game's";
    for (const uint8_t* v : versions) {
        const TVersion version(v[0], v[1], v[2]);
        SCOPED_TRACE(version.text.c_str());
        const bool current = memcmp(v, kSceneBinaryVersion, 3) == 0;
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
        EXPECT_EQ(scene.playTime, current ? 2.5f : 0.0f);
        EXPECT_EQ(log.errorCount(), 0u) << joined(log.lines());

        SceneLevelRequest quicksave = level();
        quicksave.quicksave = true;
        log.take();
        const SceneLoadResult expected = current ? SCENE_LOAD_OK : SCENE_LOAD_VERSION_MISMATCH;
        EXPECT_EQ(sceneCheckBinary(scene, TString(path.c_str()), quicksave), expected);
        EXPECT_EQ(sceneQuickload(scene, TString(path.c_str()), level()), expected);
        EXPECT_EQ(sceneIsEmpty(), !current);
        EXPECT_EQ(log.contains("older than this game's"), !current) << joined(log.lines());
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
