// A load a script starts gets no more processor time than the script has left of its share of
// the frame. When that share runs out under an ordinary file, the load is cut short: one
// WARNING, nothing remembered, and the same call in a later frame loads the file. Only a file
// that passes an allowance of its own is stopped for its cost and refused from then on. One
// table of the doors a script loads files through, each with the game's own ordinary files.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../support/large_vox_model.h"
#include "../support/log_capture.h"
#include "../support/silent_audio_device.h"
#include "../support/stopped_clock.h"
#include "../support/test_data.h"
#include "../tlib/script/still_processor_clock.h"
#include "audio/soundbank.h"
#include "audio/soundmanager.h"
#include "game/haptics.h"
#include "script/script_world_host.h"
#include "script_world_test_support.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tresource.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/scene/scene_spawn_making.h"
#include "world/vox/voxscript.h"

namespace {

SoundManager* gShareCutSound = nullptr;

class ShareCutWorldHost : public ScriptWorldHost {
public:
    Player* player() override { return nullptr; }
    Camera* camera() override { return nullptr; }
    SoundManager* sound() override { return gShareCutSound; }
    HapticManager* haptics() override { return &haptic; }
    HapticManager haptic;
};

// The cost account's clock moves a millisecond at every reading: a load's first step past the
// start of its work has spent a millisecond. The scripts' own clock stands still.
std::atomic<uint64_t> gShareCutNs{0};
uint64_t shareCutClock()
{
    return gShareCutNs += 1'000'000;
}

constexpr int64_t kShareLeftNs = 500'000;  // what a script has left late in a busy frame
constexpr int64_t kOwnAllowanceNs = 500'000;
// A twelve-mod share (8 ms) is less than an ordinary sound's decode; with the clock moving a
// millisecond a reading a share that several steps fit in, still well short of the decodes below.
constexpr int64_t kSliceShareNs = 20'000'000;

class ShareCutTest : public ScriptWorldFixture {
protected:
    ShareCutTest() : sound(new SilentAudioDevice()), saved(scriptHostHooks())
    {
        gShareCutSound = &sound;
        ScriptHostHooks hooks = saved;
        // As the game's: a sound's decode is given half of what the script has left of its share.
        hooks.loadResource = [](int32_t kind, const TString& path, bool) -> void* {
            const int64_t slice = ScriptCore::loadSliceNs();
            int64_t spent = 0;
            const ResourceOrigin origin = ResourceOrigin::Content;
            void* loaded = nullptr;
            if (kind == ScriptResource::Sound)
                loaded = gShareCutSound->loadSound(path, "snd", origin, true, slice, &spent);
            else
                loaded = gShareCutSound->loadLoop(path, "snd", origin, true, slice, &spent);
            TLuaScript::chargeProcessorToCurrent(spent);
            return loaded;
        };
        setScriptHostHooks(hooks);
        setScriptWorldHost(&world);
        ResourceManager::get().setLevelFolder(TString(folder.path().c_str()));
    }
    void TearDown() override
    {
        // Handed back even when a check failed half-way.
        TLuaScript::setFrameProcessorLimit(-1);
        TCostAccount::setWorkAllowance(0, 0);
        TCostAccount::setProcessorClock(nullptr);
    }
    ~ShareCutTest() override
    {
        ResourceManager::get().setLevelFolder(TString());
        setScriptWorldHost(nullptr);
        setScriptHostHooks(saved);
        gShareCutSound = nullptr;
    }

    // A frame whose share is spent but for `shareNs`, on the moving clock; or (0) a frame with
    // room, on a clock that stands still.
    void beginFrame(int64_t shareNs)
    {
        TLuaScript::beginFrame();
        // Frames a second of play apart: a bank's least interval between plays has passed.
        sound.game.stepCount += 60;
        TLuaScript::setFrameProcessorLimit(shareNs > 0 ? shareNs : -1);
        TCostAccount::setProcessorClock(shareNs > 0 ? shareCutClock : stoppedClock);
        frameShareNs = shareNs;
    }

    // A voxel script (written beside the level file `picture`) that loads the picture and makes
    // a box once it has it; its element, for a prefab.
    std::string pictureScript(const std::string& picture)
    {
        ScratchFolder::writeFile(folder / (picture.substr(6) + ".lua"),
                                 "function init() LoadImage('" + picture +
                                     "') if GetImageSize() > 0 then Vox(0, 0, 0) Box(0, 0, 0, 2, 2, 2) end end\n");
        return "<voxscript file='" + picture + ".lua'/>";
    }

    // LEVEL/<name>.xml: a prefab whose voxel script loads a picture that takes several shares to
    // decode.
    void writePicturePrefab(const std::string& name)
    {
        copyData("gfx/perlin.png", name + ".png");
        ScratchFolder::writeFile(folder / (name + ".xml"),
                                 "<prefab><body>" + pictureScript("LEVEL/" + name + ".png") + "</body></prefab>");
    }
    // Two such prefabs asked for in a frame: the script has as many spawns under way as it may.
    void beginTwoSpawnsThatWait()
    {
        writePicturePrefab("first");
        writePicturePrefab("second");
        beginFrame(kSliceShareNs);
        EXPECT_EQ(run("out = #Spawn('LEVEL/first.xml', {})"), "0");
        EXPECT_EQ(run("out = #Spawn('LEVEL/second.xml', {})"), "0");
    }

    // LEVEL/costly.xml asked for under an allowance more than the listing of a prefab needs and
    // less than its models or grids, in three frames of slices and then in a frame with room:
    // nothing of it is made, and the one line of its stop is returned, with what LEVEL/other.xml
    // (of the same content) makes after it.
    struct PastTheAllowance {
        std::string log;
        std::string otherMade;
    };
    PastTheAllowance spawnPastTheAllowance()
    {
        TCostAccount::setWorkAllowance(0, 5'000'000);
        LogCapture log(LOG_WARNING);
        for (int frame = 0; frame < 3; frame++) {
            beginFrame(kSliceShareNs);
            EXPECT_EQ(run("out = #Spawn('LEVEL/costly.xml', {})"), "0") << frame;
        }
        EXPECT_EQ(log.lines().size(), 1u) << log.text();
        // A frame with room, on a clock that stands still.
        beginFrame(0);
        EXPECT_EQ(run("out = #Spawn('LEVEL/costly.xml', {})"), "0") << "remembered";
        return {log.text(), run("out = #Spawn('LEVEL/other.xml', {})")};
    }

    // Spawns a prefab of one body holding `shapeXml` (written beside the level file `path`):
    // false while nothing of it is made; once made, whole - the body and the shapes in it.
    bool spawnsWhole(const std::string& path, const std::string& shapeXml)
    {
        const std::string prefab = path + ".xml";
        ScratchFolder::writeFile(folder / (prefab.substr(6)), "<prefab><body>" + shapeXml + "</body></prefab>");
        const int32_t bodies = scene.kindList(EntityKind::Body).count();
        const int32_t made = std::atoi(run("out = #Spawn('" + prefab + "', {})").c_str());
        if (made == 0) {
            EXPECT_EQ(scene.kindList(EntityKind::Body).count(), bodies) << "nothing half made in the world";
            return false;
        }
        EXPECT_GE(made, 2) << "the body and its shapes";
        return made >= 2;
    }

    SoundManager sound;
    ScriptHostHooks saved;
    ShareCutWorldHost world;
    StillProcessorClock still;
    int64_t frameShareNs = 0;
};

struct LoadDoor {
    const char* name;
    const char* data;  // the game's ordinary file it loads
    const char* ext;
    // Asks for the file (a level path) in the running frame; true when it loaded (and plays).
    std::function<bool(const std::string& path)> load;
    // Decoded in slices over frames rather than cut short and done again.
    bool resumes = false;
};

// Frames such a share may take to load the game's music track (about half a second of decoding
// on the moving clock) in slices.
constexpr int kSliceFramesBound = 100;

TEST_F(ShareCutTest, ALoadCutByTheFramesShareLoadsLaterAndOnlyAFilesOwnCostIsRemembered)
{
    const LoadDoor doors[] = {
        // Played as soon as it is asked for: silent until its decode is done, then heard.
        {"LoadSound", "music/meadow.ogg", ".ogg",
         [this](const std::string& path) {
             const int32_t handle = std::atoi(run("h = LoadSound('" + path + "') out = h").c_str());
             const bool played = std::atof(run("out = PlaySound(h)").c_str()) > 0.0;
             const auto* bank = static_cast<const SoundBank*>(host.resourceObject(handle, ScriptResource::Sound));
             EXPECT_EQ(played, bank && !bank->loading() && !bank->variants.isEmpty());
             return played;
         },
         true},
        {"LoadLoop", "snd/fire-loop.ogg", ".ogg",
         [this](const std::string& path) {
             const int32_t handle = std::atoi(run("h = LoadLoop('" + path + "') PlayLoop(h) out = h").c_str());
             const auto* loop = static_cast<const SoundLoop*>(host.resourceObject(handle, ScriptResource::Loop));
             if (loop && loop->loading()) {
                 EXPECT_EQ(loop->frameRequest.gain, 0.0f) << "silent while it decodes";
             }
             return loop && !loop->loading() && loop->sample && loop->frameRequest.gain > 0.0f;
         },
         true},
        {"Spawn", "level/demo/crate.xml", ".xml",
         [this](const std::string& path) { return run("out = #Spawn('" + path + "', {})") != "0"; }},
        // A prefab whose models take several shares to read (a car body at four sizes, each
        // read on its own): read over as many asks, nothing of it in the world meanwhile, then
        // made whole at one ask.
        {"Spawn of a prefab of models", "vox/vehicles/car_body.vox", ".vox",
         [this](const std::string& path) {
             std::string models;
             for (const char* scale : {"1", "2", "3", "4"})
                 models += "<vox file='" + path + "' scale='" + scale + "'/>";
             return spawnsWhole(path, models);
         },
         true},
        // A voxel script inside a prefab loads a picture that takes several shares to decode: its
        // decode goes on from one ask to the next, and the shape it makes comes with the prefab.
        {"voxel script LoadImage inside a Spawn", "gfx/perlin.png", ".png",
         [this](const std::string& path) { return spawnsWhole(path, pictureScript(path)); },
         true},
        // A voxel script runs in the block of the Spawn or load that made it, given the share.
        {"voxel script LoadImage", "ui/images/box.png", ".png",
         [this](const std::string& path) {
             ScratchFolder::writeFile(folder / "image.lua",
                                      "function init() LoadImage('" + path + "') w = GetImageSize() end\n");
             TChargeTo spawn(host.chargedAccount(), 0, frameShareNs);
             VoxScriptContext context;
             if (!context.load((folder / "image.lua").c_str()))
                 return false;
             context.run();
             return context.script.getGlobalInt("w") > 0;
         }},
    };
    for (const LoadDoor& door : doors) {
        SCOPED_TRACE(door.name);
        const std::string number = std::to_string(&door - doors);
        const std::string cut = "cut" + number + door.ext;
        const std::string costly = "costly" + number + door.ext;
        copyData(door.data, cut);
        copyData(door.data, costly);
        if (door.resumes) {
            // Asked in frames whose share is less than the decode: a slice at each ask, each
            // ending at its first step past half of what the script has left, so that the script
            // keeps within its share; silent, without a line, then heard within a bound of frames.
            LogCapture log(LOG_WARNING);
            int frames = 0;
            bool loaded = false;
            while (!loaded && frames < kSliceFramesBound) {
                beginFrame(kSliceShareNs);
                const uint64_t before = gShareCutNs;
                loaded = door.load("LEVEL/" + cut);
                EXPECT_LE(gShareCutNs - before, uint64_t(kSliceShareNs)) << frames;
                frames++;
            }
            EXPECT_TRUE(loaded) << "after " << frames << " frames";
            EXPECT_GT(frames, 1) << "more than one share's work";
            EXPECT_TRUE(log.lines().empty()) << log.text();
        } else {
            // Asked in ten frames whose share is spent: cut short each time, one line and its count.
            LogCapture log(LOG_WARNING);
            for (int frame = 0; frame < 10; frame++) {
                beginFrame(kShareLeftNs);
                const uint64_t before = gShareCutNs;
                EXPECT_FALSE(door.load("LEVEL/" + cut)) << frame;
                EXPECT_LE(gShareCutNs - before, 4'000'000u) << "stopped at its first steps past the share: " << frame;
            }
            EXPECT_EQ(log.count("cut short: the frame's share of level ran out"), 2u) << log.text();
            EXPECT_TRUE(log.contains("the same 10 times so far")) << log.text();
            EXPECT_FALSE(log.contains("stopped")) << log.text();
            EXPECT_EQ(log.lines().size(), 2u) << log.text();
            // A frame with room loads it.
            beginFrame(0);
            EXPECT_TRUE(door.load("LEVEL/" + cut)) << log.text();
        }
        {
            // A file that passes its own allowance (the whole processor time a load may have,
            // measured for it alone) is stopped, and refused later even when it would fit.
            TCostAccount::setWorkAllowance(0, kOwnAllowanceNs);
            LogCapture log(LOG_WARNING);
            // A load in slices is asked for in a spent share, so that it runs in them.
            beginFrame(door.resumes ? kSliceShareNs : 0);
            TCostAccount::setProcessorClock(shareCutClock);
            EXPECT_FALSE(door.load("LEVEL/" + costly));
            EXPECT_EQ(log.count("stopped: its work passed the allowance of level"), 1u) << log.text();
            beginFrame(0);
            EXPECT_FALSE(door.load("LEVEL/" + costly)) << "remembered";
            EXPECT_TRUE(door.load("LEVEL/" + cut)) << "another file is not refused with it: " << log.text();
            EXPECT_FALSE(log.contains("cut short")) << log.text();
            TCostAccount::setWorkAllowance(0, 0);
        }
    }
}

// A script has at most two sounds decoding in slices at once (each keeps a thread waiting): a
// third asked for meanwhile waits its turn, silent, and loads when asked again after one is done.
TEST_F(ShareCutTest, AScriptDecodesAtMostTwoSoundsInSlicesAtOnce)
{
    const std::string names[] = {"first.ogg", "second.ogg", "third.ogg"};
    for (const std::string& name : names)
        copyData("music/meadow.ogg", name);
    LogCapture log(LOG_WARNING);
    int frames = 0;
    int loaded = 0;
    while (loaded < 3 && frames < 3 * kSliceFramesBound) {
        beginFrame(kSliceShareNs);
        int loading = 0;
        loaded = 0;
        for (const std::string& name : names) {
            const int32_t handle = std::atoi(run("out = LoadSound('LEVEL/" + name + "')").c_str());
            const auto* bank = static_cast<const SoundBank*>(host.resourceObject(handle, ScriptResource::Sound));
            ASSERT_NE(bank, nullptr);
            loading += bank->loading() ? 1 : 0;
            loaded += !bank->loading() && !bank->variants.isEmpty() ? 1 : 0;
        }
        EXPECT_LE(loading, SoundManager::kMaxLoadsInSlicesPerOwner) << frames;
        frames++;
    }
    EXPECT_EQ(loaded, 3) << "after " << frames << " frames";
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

// XML text a script builds is no file: text too costly is stopped with one WARNING and its
// counts, and nothing of it is remembered, so that the script's later text and prefabs spawn.
TEST_F(ShareCutTest, CostlyXmlTextIsStoppedWithoutRefusingLaterSpawns)
{
    copyData("level/demo/crate.xml", "crate.xml");
    const std::string spawnText = "out = #Spawn('<prefab><body/><body/></prefab>', {})";
    TCostAccount::setWorkAllowance(0, kOwnAllowanceNs);
    LogCapture log(LOG_WARNING);
    for (int frame = 0; frame < 3; frame++) {
        beginFrame(0);
        TCostAccount::setProcessorClock(shareCutClock);
        EXPECT_EQ(run(spawnText), "0") << frame;
    }
    EXPECT_EQ(log.count("stopped: its work passed the allowance of level"), 1u) << log.text();
    EXPECT_EQ(log.lines().size(), 1u) << log.text();
    beginFrame(0);
    EXPECT_EQ(run(spawnText), "2") << "the text is not remembered: " << log.text();
    EXPECT_NE(run("out = #Spawn('LEVEL/crate.xml', {})"), "0") << log.text();
}

// Content cut short half made (the share runs out among its bodies) keeps none of them: a
// vehicle without its wheels is not left in the world, and the same spawn in a later frame
// makes it whole.
TEST_F(ShareCutTest, ASpawnCutHalfMadeKeepsNoneOfItsContent)
{
    std::string prefab = "<prefab>";
    for (int i = 0; i < 64; i++)
        prefab += "<body pos='" + std::to_string(i) + " 0 0'/>";
    ScratchFolder::writeFile(folder / "row.xml", prefab + "</prefab>");
    const int32_t bodies = scene.kindList(EntityKind::Body).count();
    LogCapture log(LOG_WARNING);
    // The share holds the reading of the file and a few batches of its bodies.
    beginFrame(2'500'000);
    EXPECT_EQ(run("out = #Spawn('LEVEL/row.xml', {})"), "0");
    EXPECT_EQ(scene.kindList(EntityKind::Body).count(), bodies);
    EXPECT_TRUE(log.contains("row.xml cut short")) << log.text();
    beginFrame(0);
    EXPECT_EQ(run("out = #Spawn('LEVEL/row.xml', {})"), "64");
    EXPECT_EQ(scene.kindList(EntityKind::Body).count(), bodies + 64);
}

// The prefab of the tests below: a car body at four sizes, each a model read on its own, so
// that reading them takes several shares.
std::string carsPrefab(const std::string& model)
{
    std::string xml = "<prefab><body>";
    for (const char* scale : {"1", "2", "3", "4"})
        xml += "<vox file='LEVEL/" + model + "' scale='" + scale + "'/>";
    return xml + "</body></prefab>";
}

// A spawn under way goes with its script (its mod switched off, its level ended): its reading
// stops where it stood, nothing of it is made, and no model it was reading is left in the model
// cache as a failed file, so that the same prefab spawns whole when asked for again.
TEST_F(ShareCutTest, ASpawnUnderWayGoesWithItsScript)
{
    copyData("vox/vehicles/car_body.vox", "whole.vox");
    copyData("vox/vehicles/car_body.vox", "dropped.vox");
    ScratchFolder::writeFile(folder / "whole.xml", carsPrefab("whole.vox"));
    ScratchFolder::writeFile(folder / "dropped.xml", carsPrefab("dropped.vox"));
    beginFrame(0);
    const std::string whole = run("out = #Spawn('LEVEL/whole.xml', {})");
    ASSERT_NE(whole, "0");
    const int32_t bodies = scene.kindList(EntityKind::Body).count();

    LogCapture log(LOG_WARNING);
    beginFrame(kSliceShareNs);
    EXPECT_EQ(run("out = #Spawn('LEVEL/dropped.xml', {})"), "0");
    host.unload();
    EXPECT_EQ(scene.kindList(EntityKind::Body).count(), bodies);
    ASSERT_TRUE(host.load((folder / "world.lua").c_str()));
    beginFrame(0);
    EXPECT_EQ(run("out = #Spawn('LEVEL/dropped.xml', {})"), whole);
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

// A prefab whose models pass the allowance of a load as they are read in slices is stopped
// there with one WARNING naming the model and the prefab, and refused from then on; another
// prefab of the same script still spawns.
TEST_F(ShareCutTest, APrefabWhoseModelsPassTheAllowanceIsStoppedOnceAndRemembered)
{
    copyData("vox/vehicles/car_body.vox", "costly.vox");
    copyData("vox/vehicles/car_body.vox", "other.vox");
    ScratchFolder::writeFile(folder / "costly.xml", carsPrefab("costly.vox"));
    ScratchFolder::writeFile(folder / "other.xml", carsPrefab("other.vox"));
    const PastTheAllowance stop = spawnPastTheAllowance();
    EXPECT_NE(stop.log.find("costly.vox stopped: its work passed the allowance of level"), std::string::npos)
        << stop.log;
    EXPECT_NE(stop.log.find("loading " + (folder / "costly.xml")), std::string::npos) << stop.log;
    EXPECT_NE(stop.otherMade, "0") << stop.log;
}

// A script keeps at most two spawns under way; one it no longer asks for gives its place to a
// new one after a while, so that a script that gave up two prefabs still spawns a third whose
// picture takes several shares to decode.
TEST_F(ShareCutTest, ASpawnNoLongerAskedForGivesItsPlaceToANewOne)
{
    writePicturePrefab("third");
    beginTwoSpawnsThatWait();
    int frames = 0;
    std::string made = "0";
    while (made == "0" && frames < 2 * kSliceFramesBound) {
        beginFrame(kSliceShareNs);
        made = run("out = #Spawn('LEVEL/third.xml', {})");
        frames++;
    }
    EXPECT_EQ(made, "2") << "after " << frames << " frames";
}

// A model whose reading the share cuts short (its script has two spawns under way already, so
// this one is done from its start: no reading ahead) says nothing of the file: the model cache
// keeps no failed entry for it, and the same text spawns whole in a frame with room.
TEST_F(ShareCutTest, AModelCutShortIsReadAgainInALaterFrame)
{
    copyData("vox/vehicles/car_body.vox", "reference.vox");
    copyData("vox/vehicles/car_body.vox", "cut.vox");
    const auto spawnText = [this](const char* model) {
        return run(std::string("out = #Spawn(\"<prefab><body><vox file='LEVEL/") + model + "'/></body></prefab>\", {})");
    };
    beginFrame(0);
    const std::string whole = spawnText("reference.vox");
    ASSERT_NE(whole, "0");
    beginTwoSpawnsThatWait();
    LogCapture log(LOG_WARNING);
    // The share holds the reading of the text and its body, and a few steps of the model's.
    beginFrame(3'500'000);
    EXPECT_EQ(spawnText("cut.vox"), "0");
    EXPECT_TRUE(log.contains("cut short")) << log.text();
    beginFrame(0);
    EXPECT_EQ(spawnText("cut.vox"), whole);
}

// Copies the large model beside the level as "store.vox".
void writeLargeModel(const ScratchFolder& folder)
{
    ScratchFolder::writeFile(folder / "store.vox", largeModelBytes());
}

std::string largeBodiesPrefab()
{
    std::string xml = "<prefab>";
    for (int i = 0; i < 4; i++)
        xml += "<body pos='" + std::to_string(40 * i) + " 0 0'><vox file='LEVEL/store.vox'/></body>";
    return xml + "</prefab>";
}

// Frames within which the large prefab spawns at a twelve-mod share on the moving clock.
constexpr int kLargePrefabFramesBound = 200;

// The content of a prefab whose making takes more than a share is built in slices over the
// asks, as its reading is, and made whole within a bound of frames: a prefab file, and one with
// a voxel script whose picture decodes over the asks after the grids are built (the content made at each of them is not kept, and hands its
// grids back to the next). Each frame keeps within the share, and nothing of it stands in the
// world until it is made.
TEST_F(ShareCutTest, APrefabWhoseMakingTakesSeveralSharesSpawnsWithinABoundOfFrames)
{
    writeLargeModel(folder);
    ScratchFolder::writeFile(folder / "stores.xml", largeBodiesPrefab());
    copyData("gfx/perlin.png", "picture.png");
    ScratchFolder::writeFile(folder / "picture.xml", "<prefab><body><vox file='LEVEL/store.vox'/></body><body>" +
                                                         pictureScript("LEVEL/picture.png") + "</body></prefab>");
    const struct {
        const char* name;
        std::string spawn;
        const char* made;  // the bodies and their shapes
    } doors[] = {
        {"a prefab file", "out = #Spawn('LEVEL/stores.xml', {})", "8"},
        {"with a picture", "out = #Spawn('LEVEL/picture.xml', {})", "4"},
    };
    for (const auto& door : doors) {
        SCOPED_TRACE(door.name);
        const int32_t bodies = scene.kindList(EntityKind::Body).count();
        LogCapture log(LOG_WARNING);
        int frames = 0;
        std::string made = "0";
        while (made == "0" && frames < kLargePrefabFramesBound) {
            beginFrame(kSliceShareNs);
            const uint64_t before = gShareCutNs;
            made = run(door.spawn);
            // The share, and the few readings of the clock (a millisecond each here) that its
            // work takes to stop once it has run out.
            EXPECT_LE(gShareCutNs - before, uint64_t(kSliceShareNs) + 4'000'000u) << frames;
            if (made == "0") {
                EXPECT_EQ(scene.kindList(EntityKind::Body).count(), bodies) << "nothing half made: " << frames;
            }
            frames++;
        }
        EXPECT_EQ(made, door.made) << "after " << frames << " frames";
        EXPECT_GT(frames, 2) << "more than one share's work";
        EXPECT_TRUE(log.lines().empty()) << log.text();
    }
}

// A prefab of `bodies` bodies in rows, each holding the small model LEVEL/sign.vox (a sign of
// the demo level), the first `lights` of them with a lamp, and `joints` ball joints beside the
// first of them (loose: the making tells of them in one line): a making of many entities from
// a model read at once, its grids too small to be built ahead.
std::string signsPrefab(int bodies, int joints, int lights)
{
    std::string xml = "<prefab>";
    for (int i = 0; i < bodies; i++) {
        const std::string x = std::to_string(i % 20), z = std::to_string(i / 20);
        xml += "<body pos='" + x + " 0 " + z + "'><vox file='LEVEL/sign.vox'/>";
        if (i < lights)
            xml += "<light type='sphere' pos='0.1 0.1 0.1' color='1 0.85 0.6' scale='2' reach='3' size='0.1'/>";
        xml += "</body>";
        if (i < joints)
            xml += "<joint type='ball' pos='" + x + ".5 0 " + z + "' size='0.1'/>";
    }
    return xml + "</prefab>";
}

// The large bodies' prefab with `signs` small bodies beside them.
std::string storesAndSignsPrefab(int signs)
{
    const std::string stores = largeBodiesPrefab();
    return stores.substr(0, stores.size() - std::string("</prefab>").size()) +
           signsPrefab(signs, 0, 0).substr(std::string("<prefab>").size());
}

// The making of a prefab (its entities from what was read and built) is started in an ask whose
// share holds it, and a making more than a share is still made, at one go in one frame: before,
// one that did not fit what was left was made and thrown away at every ask (each of its entities
// taking a handle of the scene) and never spawned. Ordinary prefabs are made at the first ask as
// they always were. Each frame keeps within the share but for the one frame of a making no share
// holds, nothing of the prefab stands in the world before it is made, and no more than one ask's
// making is thrown away.
TEST_F(ShareCutTest, APrefabIsMadeInAnAskWhoseShareHoldsItsMaking)
{
    writeLargeModel(folder);
    copyData("level/demo/obj_sign6.vox", "sign.vox");
    copyData("level/demo/crate.xml", "crate.xml");
    ScratchFolder::writeFile(folder / "few.xml", signsPrefab(4, 1, 1));
    ScratchFolder::writeFile(folder / "beside.xml", storesAndSignsPrefab(16));
    ScratchFolder::writeFile(folder / "many.xml", signsPrefab(100, 20, 20));
    const auto ofFile = [](const char* file) { return std::string("out = #Spawn('LEVEL/") + file + "', {})"; };
    const auto ofText = [](const std::string& xml) { return "out = #Spawn([[" + xml + "]], {})"; };
    const struct {
        const char* name;
        std::string spawn;
        int framesBound;  // the frames it is made within
        bool pastTheShare;  // a making more than a share: its one frame spends it
    } prefabs[] = {
        {"a crate", ofFile("crate.xml"), 1, false},
        {"a prefab of a few bodies", ofFile("few.xml"), 1, false},
        {"XML text of a few bodies", ofText(signsPrefab(4, 1, 1)), 1, false},
        {"large grids and a making a share holds", ofFile("beside.xml"), kLargePrefabFramesBound, false},
        {"a making of 240 entities, more than a share", ofFile("many.xml"), 3, true},
        {"XML text of such a making", ofText(signsPrefab(100, 20, 20)), 3, true},
    };
    for (const auto& prefab : prefabs) {
        SCOPED_TRACE(prefab.name);
        const std::string& spawn = prefab.spawn;
        const int32_t bodies = scene.kindList(EntityKind::Body).count();
        const uint64_t entitiesBefore = scene.entitiesMade();
        LogCapture log(LOG_WARNING);
        int frames = 0, pastTheBound = 0;
        std::string made = "0";
        while (made == "0" && frames < prefab.framesBound + 2) {
            beginFrame(kSliceShareNs);
            const uint64_t before = gShareCutNs;
            made = run(spawn);
            // The share, and the few readings of the clock that its work takes to stop.
            if (gShareCutNs - before > uint64_t(kSliceShareNs) + 4'000'000u) {
                pastTheBound++;
                EXPECT_TRUE(prefab.pastTheShare && made != "0") << "frame " << frames << ": " << (gShareCutNs - before);
            }
            if (made == "0") {
                EXPECT_EQ(scene.kindList(EntityKind::Body).count(), bodies) << "nothing half made: " << frames;
            }
            frames++;
        }
        EXPECT_NE(made, "0") << "after " << frames << " frames: " << log.text();
        if (made == "0")
            continue;
        EXPECT_LE(frames, prefab.framesBound);
        EXPECT_LE(pastTheBound, 1);
        EXPECT_LE(scene.entitiesMade() - entitiesBefore, 2u * uint64_t(std::atoi(made.c_str())))
            << "a making thrown away at most once";
        EXPECT_FALSE(log.contains("stopped")) << log.text();
        EXPECT_LE(log.count("cut short"), 1u) << "a cut told once: " << log.text();
    }
}

// A making more than a share is made past it within a bound (a quarter of a second): one that
// passes the bound is stopped there, once, with the one WARNING naming the prefab, nothing of it
// made, and refused from then on, even in a frame with room.
TEST_F(ShareCutTest, AMakingPastTheShareIsStoppedAtItsBoundOnce)
{
    copyData("level/demo/obj_sign6.vox", "sign.vox");
    // Some 400 readings of the moving clock to make: past the bound.
    ScratchFolder::writeFile(folder / "many.xml", signsPrefab(200, 40, 40));
    const int32_t bodies = scene.kindList(EntityKind::Body).count();
    LogCapture log(LOG_WARNING);
    for (int frame = 0; frame < 4; frame++) {
        beginFrame(kSliceShareNs);
        const uint64_t before = gShareCutNs;
        EXPECT_EQ(run("out = #Spawn('LEVEL/many.xml', {})"), "0") << frame;
        EXPECT_LE(gShareCutNs - before, uint64_t(kSliceShareNs + SpawnMaking::kPastTheShareNs) + 4'000'000u) << frame;
    }
    EXPECT_EQ(scene.kindList(EntityKind::Body).count(), bodies);
    EXPECT_EQ(log.count("many.xml stopped: its work passed the allowance of level"), 1u) << log.text();
    beginFrame(0);
    EXPECT_EQ(run("out = #Spawn('LEVEL/many.xml', {})"), "0") << "remembered";
    EXPECT_EQ(scene.kindList(EntityKind::Body).count(), bodies);
}

// A script whose frames the game runs: each frame an update step (when `withStep`: a frame of a
// fast screen or of slow motion has none) and a tick, at a twelve-mod share on the moving clock.
class SpawnOnceTest : public ShareCutTest {
protected:
    // Loads the code as the script of the host, beside the level; init is run by the caller.
    void loadScript(const std::string& code)
    {
        ScratchFolder::writeFile(folder / "spawner.lua", code);
        host.unload();
        host.mEntities.clear();  // a new script owns nothing yet
        ASSERT_TRUE(host.load((folder / "spawner.lua").c_str()));
    }
    void playFrame(bool withStep = true)
    {
        beginFrame(kSliceShareNs);
        if (withStep)
            host.update(ScriptCore::kFixedStep);
        host.tick(ScriptCore::kFixedStep, GameInput());
    }
    // Plays frames until the scene holds `bodies` bodies or the bound is met; the frames played.
    int playUntilBodies(int32_t bodies)
    {
        int frames = 0;
        while (scene.kindList(EntityKind::Body).count() < bodies && frames < kLargePrefabFramesBound) {
            playFrame();
            frames++;
        }
        return frames;
    }
    int32_t findsOf(const char* find) { return std::atoi(run(std::string("out = #") + find + "('', false)").c_str()); }
};

// A prefab whose making takes several shares, asked for once (in init, or in one tick later on),
// is made whole in the script's later ticks within a bound of frames: its bodies and shapes are
// the script's own (its finds see them), nothing of it stands in the world before, and no line
// is logged.
TEST_F(SpawnOnceTest, APrefabSpawnedOnceIsMadeWholeInTheScriptsLaterFrames)
{
    writeLargeModel(folder);
    ScratchFolder::writeFile(folder / "stores.xml", largeBodiesPrefab());
    const struct {
        const char* name;
        const char* code;
    } asks[] = {
        {"in init", "function init() asked = #Spawn('LEVEL/stores.xml', {}) end\n"},
        {"in a tick", "function tick() if not asked then asked = #Spawn('LEVEL/stores.xml', {}) end end\n"},
    };
    for (const auto& ask : asks) {
        SCOPED_TRACE(ask.name);
        loadScript(ask.code);
        const int32_t bodies = scene.kindList(EntityKind::Body).count();
        LogCapture log(LOG_WARNING);
        beginFrame(kSliceShareNs);
        host.init();
        playFrame();
        EXPECT_EQ(run("out = asked"), "0") << "not made at the ask";
        EXPECT_EQ(scene.kindList(EntityKind::Body).count(), bodies);
        const int frames = playUntilBodies(bodies + 4);
        EXPECT_EQ(scene.kindList(EntityKind::Body).count(), bodies + 4) << "after " << frames << " frames";
        EXPECT_EQ(findsOf("FindBodies"), 4);
        EXPECT_EQ(findsOf("FindShapes"), 4);
        for (int i = 0; i < 5; i++)
            playFrame();
        EXPECT_EQ(scene.kindList(EntityKind::Body).count(), bodies + 4) << "made once";
        EXPECT_TRUE(log.lines().empty()) << log.text();
    }
}

// A script that asks for the same prefab in every frame until it gets the handles (in its tick,
// or in its update, which a frame may not run, or in both) gets them from the ask that makes it,
// and the prefab is made once: the ticks leave a spawn its script still asks for to its asks.
TEST_F(SpawnOnceTest, AScriptAskingInEveryFrameGetsTheHandlesOfTheOneCopyMade)
{
    writeLargeModel(folder);
    ScratchFolder::writeFile(folder / "stores.xml", largeBodiesPrefab());
    const std::string ask = "if not handles then local h = Spawn('LEVEL/stores.xml', {}) if #h > 0 then handles = h end end";
    const struct {
        const char* name;
        std::string code;
        int stepEvery;  // frames apart of the update steps
    } askers[] = {
        {"in its tick", "function tick() " + ask + " end\n", 1},
        {"in its update", "function update() " + ask + " end\n", 3},
        {"in its update and its tick", "function update() " + ask + " end\nfunction tick() " + ask + " end\n", 1},
        {"in its tick and some update steps", "function update() " + ask + " end\nfunction tick() " + ask + " end\n",
         2},
    };
    for (const auto& asker : askers) {
        SCOPED_TRACE(asker.name);
        loadScript(asker.code);
        const int32_t bodies = scene.kindList(EntityKind::Body).count();
        int frames = 0;
        while (run("out = handles and #handles or 0") == "0" && frames < 3 * kLargePrefabFramesBound) {
            playFrame(frames % asker.stepEvery == 0);
            frames++;
        }
        EXPECT_EQ(run("out = handles and #handles or 0"), "8") << "after " << frames << " frames";
        for (int i = 0; i < 10; i++)
            playFrame(i % asker.stepEvery == 0);
        EXPECT_EQ(scene.kindList(EntityKind::Body).count(), bodies + 4) << "one copy";
        EXPECT_EQ(findsOf("FindBodies"), 4);
    }
}

// A script that asks for XML text in every frame until it gets the handles, building the text
// anew at each try (a counter or the time in an attribute), from its tick or from a helper it
// calls, gets the handles within a few tries, as one asking for the same text does; the texts of
// its earlier tries that the share cut short are made too, a copy each at most. Before, each
// try's text was kept and made two frames later, where it took the share the next try needed:
// the script never got handles, and a body stood for about every other try. Texts asked for
// several in one callback, or from elsewhere, are each made.
TEST_F(SpawnOnceTest, AScriptBuildingItsTextAnewAtEachTryGetsItsHandlesWithinAFewTries)
{
    writeLargeModel(folder);
    const auto text = [](const std::string& tag) {
        return "\"<prefab><body tags='try\" .. " + tag + " .. \"'><vox file='LEVEL/store.vox'/></body></prefab>\"";
    };
    const struct {
        const char* name;
        std::string code;
        int mostTries;
        int mostBodies;  // 0: as many as tries
        int bodies;      // 0: from one to mostBodies
    } askers[] = {
        {"the same text", "function tick() if not handles then n = (n or 0) + 1 local h = Spawn(" + text("1") +
                              ", {}) if #h > 0 then handles = h end end end\n",
         3, 1, 1},
        {"a counter in an attribute", "function tick() if not handles then n = (n or 0) + 1 local h = Spawn(" +
                                          text("n") + ", {}) if #h > 0 then handles = h end end end\n",
         3, 3, 0},
        {"the time in an attribute, through a helper",
         "function make(xml) return Spawn(xml, {}) end\n"
         "function tick() if not handles then n = (n or 0) + 1 local h = make(" + text("GetTime()") +
             ") if #h > 0 then handles = h end end end\n",
         3, 3, 0},
        {"three in one tick, then one from elsewhere",
         "function tick() n = (n or 0) + 1 if n == 1 then for i = 1, 3 do Spawn(" + text("i") + ", {}) end end\n"
         "if n == 2 then Spawn(" + text("'other'") + ", {}) end handles = n > 2 and {1} or nil end\n",
         3, 4, 4},
    };
    for (const auto& asker : askers) {
        SCOPED_TRACE(asker.name);
        loadScript(asker.code);
        LogCapture log(LOG_WARNING);
        const int32_t bodies = scene.kindList(EntityKind::Body).count();
        int frames = 0;
        while (run("out = handles and #handles or 0") == "0" && frames < kLargePrefabFramesBound) {
            playFrame();
            frames++;
        }
        const int tries = std::atoi(run("out = n").c_str());
        EXPECT_NE(run("out = handles and #handles or 0"), "0") << "after " << frames << " frames";
        EXPECT_LE(tries, asker.mostTries) << "tries";
        for (int i = 0; i < kLargePrefabFramesBound; i++)
            playFrame();
        const int32_t made = scene.kindList(EntityKind::Body).count() - bodies;
        if (asker.bodies > 0) {
            EXPECT_EQ(made, asker.bodies) << log.text();
        } else {
            EXPECT_GE(made, 1);
            EXPECT_LE(made, std::min(tries, asker.mostBodies)) << "after " << tries << " tries";
        }
        EXPECT_FALSE(log.contains("stopped")) << log.text();
    }
}

// A prefab asked for once whose script goes (unloaded, or gone with its level or its mod switched
// off) is not made: its reading stops where it stood and nothing of it is in the world.
TEST_F(SpawnOnceTest, APrefabSpawnedOnceGoesWithItsScript)
{
    writeLargeModel(folder);
    ScratchFolder::writeFile(folder / "stores.xml", largeBodiesPrefab());
    const std::string code = "function init() Spawn('LEVEL/stores.xml', {}) end\n";
    ScratchFolder::writeFile(folder / "spawner.lua", code);
    const int32_t bodies = scene.kindList(EntityKind::Body).count();
    {
        SCOPED_TRACE("unloaded");
        loadScript(code);
        beginFrame(kSliceShareNs);
        host.init();
        for (int i = 0; i < 4; i++)
            playFrame();
        host.unload();
        for (int i = 0; i < kLargePrefabFramesBound; i++)
            playFrame();
        EXPECT_EQ(scene.kindList(EntityKind::Body).count(), bodies);
    }
    {
        SCOPED_TRACE("gone with its level");
        auto gone = std::make_unique<ScriptCore>();
        ASSERT_TRUE(gone->load((folder / "spawner.lua").c_str()));
        beginFrame(kSliceShareNs);
        gone->init();
        for (int i = 0; i < 4; i++) {
            beginFrame(kSliceShareNs);
            gone->update(ScriptCore::kFixedStep);
            gone->tick(ScriptCore::kFixedStep, GameInput());
        }
        gone.reset();
        for (int i = 0; i < kLargePrefabFramesBound; i++)
            playFrame();
        EXPECT_EQ(scene.kindList(EntityKind::Body).count(), bodies);
    }
}

// The content of a prefab kept until it is made is held on its mod's account, and given back
// when its spawn is dropped.
TEST_F(SpawnOnceTest, APrefabKeptUntilItIsMadeIsHeldOnItsModsAccount)
{
    writeLargeModel(folder);
    // Spaces make the content larger than all else the spawn holds (its models, a few MB).
    const std::string prefab = largeBodiesPrefab() + std::string(6 << 20, ' ');
    ScratchFolder::writeFile(folder / "stores.xml", prefab);
    loadScript("function init() Spawn('LEVEL/stores.xml', {}) end\n");
    TCostAccount& account = *host.chargedAccount();
    const int64_t before = account.held();
    beginFrame(kSliceShareNs);
    host.init();
    EXPECT_GE(account.held() - before, int64_t(prefab.size()));
    host.unload();
    EXPECT_EQ(account.held(), before);
}

// A prefab of one body holding the large model, at LEVEL/<name>.xml.
void writeLargeBodyPrefab(const ScratchFolder& folder, const std::string& name)
{
    ScratchFolder::writeFile(folder / (name + ".xml"), "<prefab><body><vox file='LEVEL/store.vox'/></body></prefab>");
}

// Several prefabs whose making takes several shares, asked for once in init (three vehicles,
// or the same one at two places), are all made whole in the script's later frames, each where
// its ask put it: the third and later wait their turn, and each ask of the same file in a frame
// is a copy of its own.
TEST_F(SpawnOnceTest, EveryPrefabAskedForOnceIsMadeHoweverManyAndHoweverAlike)
{
    writeLargeModel(folder);
    for (int i = 0; i < 5; i++)
        writeLargeBodyPrefab(folder, "vehicle" + std::to_string(i));
    const auto askAt = [](const std::string& name, int x) {
        return "Spawn('LEVEL/" + name + ".xml', Transform(Vec(" + std::to_string(x) + ", 0, 0))) ";
    };
    const struct {
        const char* name;
        std::string init;
        std::vector<int> places;  // where the bodies stand, along x
    } asks[] = {
        {"three prefabs", askAt("vehicle0", 0) + askAt("vehicle1", 40) + askAt("vehicle2", 80), {0, 40, 80}},
        {"five prefabs",
         askAt("vehicle0", 0) + askAt("vehicle1", 40) + askAt("vehicle2", 80) + askAt("vehicle3", 120) +
             askAt("vehicle4", 160),
         {0, 40, 80, 120, 160}},
        {"one prefab at two places", askAt("vehicle0", 0) + askAt("vehicle0", 40), {0, 40}},
    };
    for (const auto& ask : asks) {
        SCOPED_TRACE(ask.name);
        loadScript("function init() " + ask.init + "end\n");
        const int32_t bodies = scene.kindList(EntityKind::Body).count();
        const int32_t wanted = bodies + int32_t(ask.places.size());
        beginFrame(kSliceShareNs);
        host.init();
        int frames = 0;
        while (scene.kindList(EntityKind::Body).count() < wanted &&
               frames < int(ask.places.size()) * kLargePrefabFramesBound) {
            playFrame();
            frames++;
        }
        EXPECT_EQ(scene.kindList(EntityKind::Body).count(), wanted) << "after " << frames << " frames";
        for (int i = 0; i < 5; i++)
            playFrame();
        EXPECT_EQ(scene.kindList(EntityKind::Body).count(), wanted) << "each made once";
        std::vector<int> places;
        for (int32_t i = 1; i <= findsOf("FindBodies"); i++)
            places.push_back(std::atoi(
                run("out = math.floor(GetBodyTransform(FindBodies('', false)[" + std::to_string(i) + "]).pos[1] + 0.5)")
                    .c_str()));
        std::sort(places.begin(), places.end());
        EXPECT_EQ(places, ask.places);
    }
}

// A prefab asked for once (a script's init, a click in the spawn menu) whose making is more than
// what an ask has left, or more than a share, goes on in the script's later frames and is made
// whole, the script's own, within a bound of frames; each frame keeps within the share but for
// the one frame of a making no share holds.
TEST_F(SpawnOnceTest, APrefabWhoseMakingIsLargeIsMadeInALaterFrameOfItsScript)
{
    writeLargeModel(folder);
    copyData("level/demo/obj_sign6.vox", "sign.vox");
    ScratchFolder::writeFile(folder / "beside.xml", storesAndSignsPrefab(16));
    ScratchFolder::writeFile(folder / "many.xml", signsPrefab(100, 20, 20));
    const struct {
        const char* name;
        const char* file;
        int32_t bodies;
        bool pastTheShare;
    } prefabs[] = {
        {"large grids and a making a share holds", "beside.xml", 20, false},
        {"a making of 240 entities, more than a share", "many.xml", 100, true},
    };
    for (const auto& prefab : prefabs) {
        SCOPED_TRACE(prefab.name);
        loadScript(std::string("function init() Spawn('LEVEL/") + prefab.file + "', {}) end\n");
        const int32_t bodies = scene.kindList(EntityKind::Body).count();
        beginFrame(kSliceShareNs);
        host.init();
        int frames = 0, pastTheBound = 0;
        while (scene.kindList(EntityKind::Body).count() == bodies && frames < kLargePrefabFramesBound) {
            const uint64_t before = gShareCutNs;
            playFrame();
            if (gShareCutNs - before > uint64_t(kSliceShareNs) + 4'000'000u) {
                pastTheBound++;
                EXPECT_TRUE(prefab.pastTheShare) << "frame " << frames << ": " << (gShareCutNs - before);
            }
            frames++;
        }
        EXPECT_EQ(scene.kindList(EntityKind::Body).count(), bodies + prefab.bodies) << "after " << frames << " frames";
        EXPECT_EQ(findsOf("FindBodies"), prefab.bodies);
        EXPECT_LE(pastTheBound, 1);
    }
}

// A script asking for the same large prefab 10,000 times in init keeps no more of them waiting
// than it may make, says so in one WARNING (the rest counted), and the game plays on, the
// spawner's caps holding.
TEST_F(SpawnOnceTest, AFloodOfAsksForALargePrefabIsBounded)
{
    writeLargeModel(folder);
    writeLargeBodyPrefab(folder, "vehicle");
    loadScript("function init() asks = 0 for i = 1, 10000 do Spawn('LEVEL/vehicle.xml', {}) asks = asks + 1 end end\n");
    LogCapture log(LOG_WARNING);
    beginFrame(kSliceShareNs);
    host.init();
    EXPECT_EQ(run("out = asks"), "10000");
    EXPECT_LE(host.mSpawnsUnderWay.count(), ScriptCore::kMaxSpawnPerFrame);
    int refusals = 0;
    for (const std::string& line : log.lines())
        refusals += line.find("prefabs wait to be made") != std::string::npos &&
                    line.find("(the same") == std::string::npos;
    EXPECT_EQ(refusals, 1) << "one WARNING, then counts of it: " << log.text();
    const int32_t bodies = scene.kindList(EntityKind::Body).count();
    for (int i = 0; i < 20; i++)
        playFrame();
    EXPECT_GT(scene.kindList(EntityKind::Body).count(), bodies) << "plays on and makes them";
    EXPECT_LE(findsOf("FindBodies"), ScriptCore::kMaxOwnEntities);
}

// Content of `bodies` empty bodies; as a Lua string.
std::string bodiesXml(int bodies)
{
    std::string xml = "<prefab>";
    for (int i = 0; i < bodies; i++)
        xml += "<body/>";
    return xml + "</prefab>";
}
std::string bodiesText(int bodies)
{
    return "'" + bodiesXml(bodies) + "'";
}

// A prefab asked for once that a frame has no room for when its turn comes (its script's update
// made as many entities as a frame allows, or all but a few) waits for a frame with room and is
// then made whole, without a line: it is not dropped.
TEST_F(SpawnOnceTest, APrefabAFrameHasNoRoomForWaitsForAFrameWithRoom)
{
    writeLargeModel(folder);
    ScratchFolder::writeFile(folder / "stores.xml", largeBodiesPrefab());
    const struct {
        const char* name;
        int filled;  // entities the update makes (and deletes) in each of the full frames
    } frames[] = {
        {"no room at all", ScriptCore::kMaxSpawnPerFrame},
        {"room for less than the prefab", ScriptCore::kMaxSpawnPerFrame - 2},
    };
    for (const auto& full : frames) {
        SCOPED_TRACE(full.name);
        loadScript("function init() Spawn('LEVEL/stores.xml', {}) end\n"
                   "function update() if fill then for _, h in ipairs(Spawn(" +
                   bodiesText(full.filled) + ", {})) do Delete(h) end end end\n");
        const int32_t bodies = scene.kindList(EntityKind::Body).count();
        LogCapture log(LOG_WARNING);
        beginFrame(kSliceShareNs);
        host.init();
        run("fill = true");
        for (int i = 0; i < 5; i++) {
            // Time enough for the filling text; the prefab's turn comes in the tick after it.
            beginFrame(0);
            host.update(ScriptCore::kFixedStep);
            host.tick(ScriptCore::kFixedStep, GameInput());
            EXPECT_EQ(scene.kindList(EntityKind::Body).count(), bodies) << i;
        }
        run("fill = false");
        const int played = playUntilBodies(bodies + 4);
        EXPECT_EQ(scene.kindList(EntityKind::Body).count(), bodies + 4) << "after " << played << " frames";
        EXPECT_EQ(findsOf("FindShapes"), 4);
        EXPECT_TRUE(log.lines().empty()) << log.text();
    }
}

// A prefab asked for once that no frame has room for (more entities than a frame allows) is
// refused in the first frame that began with room for it all, with one WARNING naming it, and
// not tried again.
TEST_F(SpawnOnceTest, APrefabNoFrameHasRoomForIsRefusedOnceNamingIt)
{
    ScratchFolder::writeFile(folder / "crowd.xml", bodiesXml(ScriptCore::kMaxSpawnPerFrame + 1));
    // The init makes some bodies first: the frame has less room than one with nothing made yet.
    loadScript("function init() Spawn(" + bodiesText(100) + ", {}) Spawn('LEVEL/crowd.xml', {}) end\n");
    LogCapture log(LOG_WARNING);
    beginFrame(0);
    host.init();
    const int32_t bodies = scene.kindList(EntityKind::Body).count();
    for (int i = 0; i < 10; i++)
        playFrame();
    EXPECT_TRUE(host.mSpawnsUnderWay.isEmpty());
    EXPECT_EQ(scene.kindList(EntityKind::Body).count(), bodies);
    ASSERT_EQ(log.lines().size(), 1u) << log.text();
    EXPECT_NE(log.text().find("the prefab " + (folder / "crowd.xml") + " is not made"), std::string::npos)
        << log.text();
}

// A prefab kept until it is made whose ask the frame's share cuts short (the first asked, or
// one waiting its turn behind two under way, or the same content given as XML text) says in its
// one line that it goes on by itself - and it does, in the script's later frames with room,
// without another ask. Text so cut was thrown away: a script that spawns once never got it.
TEST_F(SpawnOnceTest, APrefabCutShortSaysItGoesOnAndIsMadeWithoutAnotherAsk)
{
    std::string row = "<prefab>";
    for (int i = 0; i < 64; i++)
        row += "<body pos='" + std::to_string(i) + " 0 0'/>";
    row += "</prefab>";
    const struct {
        const char* name;
        const char* file;  // a file of its own: the account tells each file's cut once; null: the text
        bool behindTwo;
    } asks[] = {{"the first asked", "first-row.xml", false},
                {"waiting its turn", "third-row.xml", true},
                {"XML text", nullptr, false}};
    for (const auto& ask : asks) {
        SCOPED_TRACE(ask.name);
        const std::string content = ask.file ? std::string("'LEVEL/") + ask.file + "'" : "[[" + row + "]]";
        const std::string named = ask.file ? ask.file : "the XML text given to Spawn";
        if (ask.file)
            ScratchFolder::writeFile(folder / ask.file, row);
        loadScript("x = 1\n");
        if (ask.behindTwo)
            beginTwoSpawnsThatWait();
        const int32_t bodies = scene.kindList(EntityKind::Body).count();
        LogCapture log(LOG_WARNING);
        // The share holds the reading of the file and a few batches of its bodies.
        beginFrame(2'500'000);
        EXPECT_EQ(run("out = #Spawn(" + content + ", {})"), "0");
        EXPECT_TRUE(log.contains(named + " cut short: the frame's share of")) << log.text();
        EXPECT_TRUE(log.contains("it goes on in the script's later frames")) << log.text();
        EXPECT_FALSE(log.contains("when asked again")) << log.text();
        // Later frames with room, none of which asks for it again. The row's bodies, and the
        // body of each picture prefab before it.
        const int32_t wanted = 64 + (ask.behindTwo ? 2 : 0);
        int frames = 0;
        while (findsOf("FindBodies") < wanted && frames < kSliceFramesBound) {
            beginFrame(0);
            host.update(ScriptCore::kFixedStep);
            host.tick(ScriptCore::kFixedStep, GameInput());
            frames++;
        }
        EXPECT_EQ(findsOf("FindBodies"), wanted) << "after " << frames << " frames";
        EXPECT_EQ(scene.kindList(EntityKind::Body).count(), bodies + wanted);
        EXPECT_EQ(log.lines().size(), 1u) << log.text();
    }
}

// The grids built ahead give the scene what the walk building them gives: the same entities
// with the same transforms, voxels, pieces and collision data.
TEST_F(ShareCutTest, ContentBuiltAheadEqualsContentMadeAtOneGo)
{
    writeLargeModel(folder);
    // Two models of a body overlap, so that one carves the other after the grids were built;
    // the model's hole voxels go, but in a body tagged "nomerge", which keeps them.
    std::string xml = largeBodiesPrefab();
    xml.insert(xml.size() - std::string("</prefab>").size(),
               "<body pos='0 20 0'><vox file='LEVEL/store.vox'/><vox pos='0.5 0 0' file='LEVEL/store.vox'/></body>"
               "<body pos='0 -20 0' tags='nomerge'><vox file='LEVEL/store.vox'/></body>");
    ScratchFolder::writeFile(folder / "stores.xml", xml);
    beginFrame(0);
    TArray<Entity*> atOneGo;
    ASSERT_EQ(scene.spawn(xml.c_str(), int64_t(xml.size()), TTransform(), false, false, atOneGo),
              Scene::SpawnResult::Made);
    TArray<int32_t> reference;
    for (Entity* e : atOneGo)
        reference.push(e->handle);
    std::string made = "0";
    for (int frame = 0; made == "0" && frame < kLargePrefabFramesBound; frame++) {
        beginFrame(kSliceShareNs);
        made = run("handles = Spawn('LEVEL/stores.xml', {}) out = #handles");
    }
    ASSERT_EQ(made, std::to_string(reference.count()));
    for (int32_t i = 0; i < reference.count(); i++) {
        SCOPED_TRACE(i);
        const Entity* a = scene.getEntity(reference[i]);
        const Entity* b = scene.getEntity(std::atoi(run("out = handles[" + std::to_string(i + 1) + "]").c_str()));
        ASSERT_TRUE(a && b);
        ASSERT_EQ(a->kind, b->kind);
        if (a->kind == EntityKind::Body) {
            const auto* x = static_cast<const Body*>(a);
            const auto* y = static_cast<const Body*>(b);
            EXPECT_EQ(x->transform.pos, y->transform.pos);
            EXPECT_EQ(x->invMass, y->invMass);
        }
        if (a->kind != EntityKind::Shape)
            continue;
        const auto* x = static_cast<const Shape*>(a);
        const auto* y = static_cast<const Shape*>(b);
        EXPECT_EQ(x->localTransform.pos, y->localTransform.pos);
        EXPECT_EQ(x->localTransform.rot, y->localTransform.rot);
        ASSERT_TRUE(x->grid && y->grid);
        const VoxelObject& g = *x->grid;
        const VoxelObject& h = *y->grid;
        ASSERT_EQ(g.sizeX, h.sizeX);
        ASSERT_EQ(g.sizeY, h.sizeY);
        ASSERT_EQ(g.sizeZ, h.sizeZ);
        EXPECT_EQ(g.voxelCount, h.voxelCount);
        EXPECT_EQ(g.disconnected, h.disconnected);
        const size_t cells = size_t(g.getVoxelTotal());
        EXPECT_EQ(memcmp(g.voxels, h.voxels, cells), 0);
        ASSERT_EQ(g.collisionFlags != nullptr, h.collisionFlags != nullptr);
        if (g.collisionFlags) {
            EXPECT_EQ(memcmp(g.collisionFlags, h.collisionFlags, cells), 0);
        }
    }
}

// A prefab whose grids pass the allowance of a load as they are built in slices (its models were
// read before) is stopped there with one WARNING naming it, and refused from then on; another
// prefab of the same models still spawns.
TEST_F(ShareCutTest, APrefabWhoseGridsPassTheAllowanceIsStoppedOnceAndRemembered)
{
    writeLargeModel(folder);
    ScratchFolder::writeFile(folder / "costly.xml", largeBodiesPrefab());
    ScratchFolder::writeFile(folder / "other.xml", largeBodiesPrefab());
    beginFrame(0);
    // The model read and the text made in a frame with room, at the first ask, as they always were.
    ASSERT_EQ(run("out = #Spawn('<prefab><body><vox file=\"LEVEL/store.vox\"/></body></prefab>', {})"), "2");
    const PastTheAllowance stop = spawnPastTheAllowance();
    EXPECT_NE(stop.log.find((folder / "costly.xml") + " stopped: its work passed the allowance of level"),
              std::string::npos)
        << stop.log;
    EXPECT_EQ(stop.otherMade, "8") << stop.log;
}

}  // namespace

