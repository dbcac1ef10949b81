// LoadHaptic of the files a mod brings: a data override of an effect file and the mod's own
// files ("MOD/..."). Each is admitted by its size and bounded in its keys before the work, its
// envelopes are paid for from the script's allowance as they are made, and a file refused for
// what it is stays refused, one WARNING and then a count, however often the script asks.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "../support/log_capture.h"
#include "../support/stopped_clock.h"
#include "../tlib/script/still_processor_clock.h"
#include "game/haptics.h"
#include "script/script_world_host.h"
#include "script_world_test_support.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"

namespace {

const char* const kMod = "local-haptic-mod";

std::string& modFolder()
{
    static std::string folder;
    return folder;
}

// A mono 16-bit WAV of `samples` samples at 1 kHz: a key of envelope per sample.
std::string wavOfKeys(int32_t samples)
{
    std::string out;
    auto u32 = [&out](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&out](uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t data = uint32_t(samples) * 2;
    out += "RIFF";
    u32(36 + data);
    out += "WAVEfmt ";
    u32(16), u16(1), u16(1), u32(1000), u32(2000), u16(2), u16(16);
    out += "data";
    u32(data);
    out.append(data, '\x10');
    return out;
}

// An effect file of one motor curve made of `lines` "file" elements naming the sound (the
// same one, or `src` with the line's number in place of "#").
std::string envelopeEffect(int lines, const std::string& src)
{
    std::string xml = "<haptic><lifetime>1</lifetime><keypoints type=\"motor\" index=\"0\">";
    for (int i = 0; i < lines; i++) {
        std::string name = src;
        const size_t hash = name.find('#');
        if (hash != std::string::npos)
            name.replace(hash, 1, std::to_string(i));
        xml += "<file src=\"" + name + "\"/>\n";
    }
    return xml + "</keypoints></haptic>";
}

// The mod's data folder replaces the game's files it holds; its files belong to the mod.
class ModDataOverride : public TDataPathResolver {
public:
    TString resolveDataPath(const TString& path) override
    {
        const TString candidate = TString(modFolder().c_str()) + "/" + path;
        return path.startsWith("data/") && fileExists(candidate) ? candidate : path;
    }
    TString ownerOfFile(const TString& file) const override
    {
        return file.startsWith(TString(modFolder().c_str()) + "/") ? TString(kMod) : TString();
    }
};

// Installed before the script loads: every script belongs to the mod, whose folder is a
// scratch folder that also overrides the game's data.
struct ModHooks {
    ModHooks() : saved(scriptHostHooks())
    {
        modFolder() = mod.path();
        mkdir((mod / "data").c_str(), 0755);
        mkdir((mod / "data/haptic").c_str(), 0755);
        ScriptHostHooks hooks = saved;
        hooks.findModByPath = [](const TString&, ScriptMod& m) {
            m.id = kMod;
            m.folder = modFolder().c_str();
            m.sourceKind = 3;
            return true;
        };
        setScriptHostHooks(hooks);
        ResourceManager::get().setDataPathResolver(&overrides);
    }
    ~ModHooks()
    {
        ResourceManager::get().setDataPathResolver(nullptr);
        setScriptHostHooks(saved);
    }
    ScratchFolder mod;
    ModDataOverride overrides;
    ScriptHostHooks saved;
};

class HapticWorldHost : public ScriptWorldHost {
public:
    Player* player() override { return nullptr; }
    Camera* camera() override { return nullptr; }
    HapticManager* haptics() override { return &haptic; }
    HapticManager haptic;
};

class HapticNativesTest : public ModHooks, public ScriptWorldFixture {
protected:
    HapticNativesTest()
    {
        setScriptWorldHost(&world);
        TCostAccount::setProcessorClock(stoppedClock);  // the units decide, not this machine
    }
    ~HapticNativesTest() override
    {
        setScriptWorldHost(nullptr);
        TCostAccount::setWorkAllowance(0, 0);
        TCostAccount::setProcessorClock(nullptr);
        TLuaScript::setFrameProcessorLimit(-1);
    }
    void writeMod(const std::string& name, const std::string& bytes) { ScratchFolder::writeFile(mod / name, bytes); }
    // LoadHaptic in the script's frame: the name it gives back.
    std::string load(const std::string& path)
    {
        TLuaScript::beginFrame();
        return run("out = LoadHaptic('" + path + "')");
    }

    StillProcessorClock still;  // the script's own clock: its share is never spent by Lua
    HapticWorldHost world;
    TCostAccount& account = TCostAccount::of(kMod);
};

// Through a data override: the issue's envelope file (sixty lines of a 2 MB sound just under an
// envelope's bound, which made 62.9 million keys), the same form with two lines, a 100 MB file
// and a damaged one are refused, each with one WARNING naming it, however often the script asks;
// an ordinary one loads. What they hold (the sounds decoded on the way included) is the mod's
// until the library is loaded again, and a refused file is not read again even when it mends.
TEST_F(HapticNativesTest, HostileEffectFilesOfADataOverrideAreRefusedOnceAndRemembered)
{
    writeMod("data/haptic/w.wav", wavOfKeys(1'048'000));
    writeMod("data/haptic/w200k.wav", wavOfKeys(200'000));
    writeMod("data/haptic/w4k.wav", wavOfKeys(4'000));
    writeMod("data/haptic/hx-env.xml", envelopeEffect(60, "w.wav"));
    writeMod("data/haptic/two.xml", envelopeEffect(2, "w200k.wav"));
    writeMod("data/haptic/damaged.xml", "<haptic><keypoints type=\"motor\" index=\"0\"><point pos=\"0 1\"/>");
    writeMod("data/haptic/fine.xml", "<haptic><keypoints type=\"motor\" index=\"0\"><point pos=\"0 1\"/>"
                                     "<file src=\"w4k.wav\"/></keypoints></haptic>");
    writeMod("data/haptic/huge.xml", "<haptic><lifetime>1</lifetime>");
    ASSERT_EQ(truncate((mod / "data/haptic/huge.xml").c_str(), 100 << 20), 0) << "a sparse file of 100 MB";
    const struct {
        const char* file;
        const char* warning;  // empty: it loads
    } cases[] = {
        {"hx-env.xml", "refused: its curves have more than the 262144 keys"},
        {"two.xml", "refused: its curves have more than the 262144 keys"},
        {"huge.xml", "refused: the file has 104857600 bytes, more than the 1048576"},
        {"damaged.xml", "does not parse"},
        {"fine.xml", ""},
    };
    const int64_t before = account.held();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        LogCapture log(LOG_WARNING);
        const std::string path = std::string("haptic/") + c.file;
        EXPECT_EQ(load(path), *c.warning ? "INVALID" : path);
        const int64_t held = account.held();
        for (int tick = 1; tick < 12; tick++)
            EXPECT_EQ(load(path), *c.warning ? "INVALID" : path) << tick;
        EXPECT_EQ(account.held(), held) << "asked again, it costs nothing more";
        if (*c.warning) {
            ASSERT_EQ(log.lines().size(), 2u) << "once, then its count at the tenth time: " << log.text();
            EXPECT_TRUE(log.contains(c.warning)) << log.text();
            EXPECT_TRUE(log.contains(mod / (std::string("data/haptic/") + c.file))) << "the line names the file";
            EXPECT_TRUE(log.contains("the same 10 times so far")) << log.text();
        } else {
            EXPECT_TRUE(log.lines().empty()) << log.text();
            EXPECT_EQ(world.haptic.mLibrary.effects.findValue(TString(path.c_str()))->motor[0].keyCount(), 4001);
            EXPECT_GT(account.held(), before) << "its keys and its sound are held for the mod";
        }
    }
    // Mended, the damaged file is still refused until the library is loaded again.
    writeMod("data/haptic/damaged.xml", "<haptic><lifetime>1</lifetime></haptic>");
    EXPECT_EQ(load("haptic/damaged.xml"), "INVALID");
    world.haptic.reload();
    EXPECT_EQ(account.held(), before) << "what the mod's effects held is given back";
    EXPECT_EQ(load("haptic/damaged.xml"), "haptic/damaged.xml");
}

// Under a processor clock that moves a millisecond at every reading and a share of 30 ms for the
// frame, the envelope file and the 100 MB file are refused by their bounds in a few steps, within
// the share, never stopped by it: the bound is known before the work.
TEST_F(HapticNativesTest, BoundsRefuseBeforeTheWorkWithinTheScriptsShare)
{
    static std::atomic<uint64_t> now{0};
    TCostAccount::setProcessorClock([] { return now += 1'000'000; });
    TLuaScript::setFrameProcessorLimit(30'000'000);
    writeMod("data/haptic/w.wav", wavOfKeys(1'048'000));
    writeMod("data/haptic/hx-env.xml", envelopeEffect(60, "w.wav"));
    writeMod("data/haptic/huge.xml", "<haptic><lifetime>1</lifetime>");
    ASSERT_EQ(truncate((mod / "data/haptic/huge.xml").c_str(), 100 << 20), 0);
    for (const char* file : {"hx-env.xml", "huge.xml"}) {
        SCOPED_TRACE(file);
        LogCapture log(LOG_WARNING);
        const int64_t reads = TCostAccount::processorClockReads();
        EXPECT_EQ(load(std::string("haptic/") + file), "INVALID");
        EXPECT_LT(TCostAccount::processorClockReads() - reads, 15) << "a few steps of the 30 the share holds";
        ASSERT_EQ(log.lines().size(), 1u) << log.text();
        EXPECT_TRUE(log.contains("refused")) << log.text();
        EXPECT_FALSE(log.contains("stopped")) << log.text();
    }
}

// ---- Loads in slices ------------------------------------------------------------------------------

// The share one of twelve mods has of a frame, on a processor clock that moves a quarter of a
// millisecond at every reading: a load's slice (half of it) holds some fifteen of its steps.
constexpr int64_t kTwelveModShareNs = 8'000'000;
// Frames the sixty-sound effect below (some 250 steps) may take in such slices.
constexpr int kSliceFramesBound = 40;

std::atomic<uint64_t> gMovingNs{0};
uint64_t movingClock()
{
    return gMovingNs += 250'000;
}

class HapticSlicesTest : public HapticNativesTest {
protected:
    HapticSlicesTest()
    {
        TCostAccount::setProcessorClock(movingClock);
        TLuaScript::setFrameProcessorLimit(kTwelveModShareNs);
        // Sixty sounds, each within the bounds: an honest effect file of 240,000 keys whose load
        // takes far more than one share.
        for (int i = 0; i < 60; i++)
            writeMod("data/haptic/w" + std::to_string(i) + ".wav", wavOfKeys(4'000));
        writeMod("data/haptic/many.xml", envelopeEffect(60, "w#.wav"));
    }
    // Runs the code in a frame of its own; the processor time the frame took of the moving clock
    // is checked against the share.
    std::string frame(const std::string& code)
    {
        TLuaScript::beginFrame();
        const uint64_t before = gMovingNs;
        const std::string out = run(code);
        EXPECT_LE(gMovingNs - before, uint64_t(kTwelveModShareNs)) << code;
        return out;
    }
    bool held(const char* name) const { return world.haptic.mLibrary.effects.contains(name); }
};

// Asked in tick with a twelve-mod share, the honest file loads in slices over frames, the script
// keeping within its share: the name is the script's at once, plays nothing until the load is
// done, then plays; the next asks of the file, or uses of the name, go on with it. No line.
TEST_F(HapticSlicesTest, AnEffectFileLongerThanAShareLoadsWithinABoundOfFrames)
{
    const struct {
        const char* how;
        const char* tick;  // after the first frame's LoadHaptic
    } ways[] = {
        {"asked again each tick", "h = LoadHaptic('haptic/many.xml')"},
        {"played each tick", "PlayHaptic(h, 1)"},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        LogCapture log(LOG_WARNING);
        EXPECT_EQ(frame("h = LoadHaptic('haptic/many.xml') PlayHaptic(h, 1) out = h .. ' ' .. tostring(HapticIsPlaying(h))"),
                  "haptic/many.xml false");
        int frames = 1;
        while (!held("haptic/many.xml") && frames < kSliceFramesBound) {
            frame(way.tick);
            frames++;
        }
        ASSERT_TRUE(held("haptic/many.xml")) << "after " << frames << " frames: " << log.text();
        EXPECT_GT(frames, 2) << "more than one share's work";
        EXPECT_EQ(world.haptic.mLibrary.effects.findValue("haptic/many.xml")->motor[0].keyCount(), 240'000);
        EXPECT_EQ(frame("PlayHaptic(h, 1) out = tostring(HapticIsPlaying(h))"), "true");
        EXPECT_TRUE(log.lines().empty()) << log.text();
        world.haptic.reload();
    }
}

// A load going on when the level ends (the library is loaded again; a mod switched off ends the
// level first) is dropped: nothing of it is kept or held for the mod, and asked again it starts
// anew and loads.
TEST_F(HapticSlicesTest, ALoadGoingOnIsDroppedWhenTheLevelEnds)
{
    const int64_t before = account.held();
    LogCapture log(LOG_WARNING);
    for (int tick = 0; tick < 5; tick++)
        EXPECT_EQ(frame("out = LoadHaptic('haptic/many.xml')"), "haptic/many.xml");
    ASSERT_TRUE(world.haptic.mLibrary.loading("haptic/many.xml"));
    EXPECT_GT(account.held(), before) << "its decoded sounds";
    world.haptic.reload();
    EXPECT_FALSE(world.haptic.mLibrary.loading("haptic/many.xml"));
    EXPECT_FALSE(held("haptic/many.xml"));
    EXPECT_EQ(account.held(), before) << "what the load held is given back";
    int frames = 0;
    while (!held("haptic/many.xml") && frames < kSliceFramesBound) {
        frame("out = LoadHaptic('haptic/many.xml')");
        frames++;
    }
    EXPECT_TRUE(held("haptic/many.xml")) << "after " << frames << " frames";
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

// In the same slices, the hostile files are still refused at their first ask, the one whose
// sounds cost more than the work allowance is stopped at it, and a damaged one is refused: each
// with one WARNING naming the file (then its count), refused at every later ask without being
// read again, while an honest file of the same mod still loads.
TEST_F(HapticSlicesTest, HostileEffectFilesAreStillRefusedOnceAndRemembered)
{
    writeMod("data/haptic/w.wav", wavOfKeys(1'048'000));
    writeMod("data/haptic/hx-env.xml", envelopeEffect(60, "w.wav"));
    writeMod("data/haptic/damaged.xml", "<haptic><keypoints type=\"motor\" index=\"0\"><point pos=\"0 1\"/>");
    writeMod("data/haptic/fine.xml", "<haptic><keypoints type=\"motor\" index=\"0\"><point pos=\"0 1\"/>"
                                     "<file src=\"w0.wav\"/></keypoints></haptic>");
    // Each of the sixty sounds costs about 5,500 units: an allowance of 50,000 is spent by the
    // tenth, some frames into the load.
    TCostAccount::setWorkAllowance(50'000, 0);
    const struct {
        const char* file;
        const char* warning;
    } cases[] = {
        {"hx-env.xml", "refused: its curves have more than the 262144 keys"},
        {"many.xml", "stopped: its work passed the allowance of local-haptic-mod"},
        {"damaged.xml", "does not parse"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        LogCapture log(LOG_WARNING);
        const std::string ask = std::string("out = LoadHaptic('haptic/") + c.file + "')";
        int frames = 1;
        while (frame(ask) != "INVALID" && frames < kSliceFramesBound)
            frames++;
        EXPECT_LT(frames, kSliceFramesBound);
        const int64_t held = account.held();
        for (int tick = 0; tick < 11; tick++)
            EXPECT_EQ(frame(ask), "INVALID") << tick;
        EXPECT_EQ(account.held(), held) << "not read again";
        ASSERT_EQ(log.lines().size(), 2u) << "once, then its count at the tenth time: " << log.text();
        EXPECT_TRUE(log.contains(c.warning)) << log.text();
        EXPECT_TRUE(log.contains(mod / (std::string("data/haptic/") + c.file))) << "the line names the file";
        EXPECT_TRUE(log.contains("the same 10 times so far")) << log.text();
    }
    EXPECT_EQ(frame("out = LoadHaptic('haptic/fine.xml')"), "haptic/fine.xml");
    EXPECT_TRUE(held("haptic/fine.xml")) << "another file of the mod is not refused with them";
}

// "MOD/" names the mod's own files, which the resource rules (absolute paths refused) never
// reach: the effect and its sounds load from the mod's folder, and a sound that would climb out
// of it adds nothing. An envelope file whose sounds cost more than the allowance (sixty sounds,
// each within the bounds) is stopped at it with one WARNING naming the file and not read again.
TEST_F(HapticNativesTest, AModsOwnEffectFilesLoadAndTheirEnvelopesSpendTheAllowance)
{
    mkdir((mod / "fx").c_str(), 0755);
    writeMod("fx/w4k.wav", wavOfKeys(4'000));
    writeMod("fx/env.xml", "<haptic><keypoints type=\"motor\" index=\"0\"><point pos=\"0 1\"/>"
                           "<file src=\"w4k.wav\"/></keypoints></haptic>");
    ScratchFolder outside;
    ScratchFolder::writeFile(outside / "out.wav", wavOfKeys(4'000));
    const std::string climb = "../../" + outside.path().substr(outside.path().rfind('/') + 1) + "/out.wav";
    writeMod("fx/climb.xml", "<haptic><keypoints type=\"motor\" index=\"0\"><file src=\"" + climb +
                                 "\"/></keypoints></haptic>");
    for (int i = 0; i < 60; i++)
        writeMod("fx/w" + std::to_string(i) + ".wav", wavOfKeys(4'000));
    writeMod("fx/many.xml", envelopeEffect(60, "w#.wav"));

    const std::string name = load("MOD/fx/env.xml");
    ASSERT_NE(name, "INVALID");
    const HapticEffect* effect = world.haptic.mLibrary.effects.findValue(TString(name.c_str()));
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->motor[0].keyCount(), 4001);
    EXPECT_EQ(run("PlayHaptic('" + name + "', 1) out = tostring(HapticIsPlaying('" + name + "'))"), "true");
    {
        LogCapture log(LOG_WARNING);
        const std::string climbed = load("MOD/fx/climb.xml");
        ASSERT_NE(climbed, "INVALID");
        EXPECT_EQ(world.haptic.mLibrary.effects.findValue(TString(climbed.c_str()))->motor[0].keyCount(), 0);
        EXPECT_TRUE(log.contains("outside its folder")) << log.text();
    }
    // Each of the sixty sounds costs about 5,500 units (its samples, its keys and their copy):
    // an allowance of 50,000 is spent by the tenth.
    TCostAccount::setWorkAllowance(50'000, 0);
    LogCapture log(LOG_WARNING);
    for (int tick = 0; tick < 5; tick++)
        EXPECT_EQ(load("MOD/fx/many.xml"), "INVALID");
    ASSERT_EQ(log.lines().size(), 1u) << log.text();
    EXPECT_TRUE(log.contains("stopped: its work passed the allowance of local-haptic-mod")) << log.text();
    EXPECT_TRUE(log.contains(mod / "fx/many.xml")) << "the line names the effect file: " << log.text();
}

}  // namespace
