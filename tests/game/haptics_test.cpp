// Haptic effects: effect files and sound envelopes (with bad WAV files and sound names that try
// to leave their folder), playing, cloning and mixing, the held tool's trigger commands, and
// starting effects from job workers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../support/log_capture.h"
#include "../support/scratch_folder.h"
#include "game/haptics.h"
#include "game/input/gameinput.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tstream.h"

namespace {

// Header fields for a generated WAV file. They can contradict the samples on purpose: wavBytes
// writes them as given, so a channel count of 0, a rate of 0 or an oversized data chunk reaches
// the decoder as a malformed header would.
struct WavSpec {
    int channels = 1;
    int rate = 44100;
    int bits = 16;
    int64_t claimedBytes = -1;  // the data chunk's stated size; -1: the real one
};

// Builds a RIFF file in memory: a 44-byte header, then the samples as they lie in memory. The
// payload is 16-bit whatever spec.bits says, so that field changes the header alone. Integers are
// appended in the host's byte order, which gives valid WAV fields on a little-endian machine.
std::string wavBytes(const WavSpec& spec, const std::vector<int16_t>& samples)
{
    std::string out;
    auto u32 = [&out](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&out](uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t data = uint32_t(samples.size() * 2);
    out += "RIFF";
    // The RIFF size counts the real payload even when claimedBytes is set, so a wrong length
    // stands in the data chunk alone. With 4410 samples, data is 8820 and this field is 8856.
    u32(36 + data);
    out += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(uint16_t(spec.channels));
    u32(uint32_t(spec.rate));
    u32(uint32_t(spec.rate * spec.channels * 2));
    u16(uint16_t(spec.channels * 2));
    u16(uint16_t(spec.bits));
    out += "data";
    u32(spec.claimedBytes >= 0 ? uint32_t(spec.claimedBytes) : data);
    out.append(reinterpret_cast<const char*>(samples.data()), data);
    return out;
}

// Effect files and sounds in a scratch folder reached through the "LEVEL" prefix.
class HapticFilesTest : public testing::Test {
protected:
    // The level folder is the subfolder fx, one step below the scratch folder, so a test can put a
    // file beside the level folder and check that a name with ".." does not reach it. SetUp has to
    // run before load(), whose "LEVEL/" keys resolve through this setting.
    void SetUp() override
    {
        mkdir((folder / "fx").c_str(), 0755);
        ResourceManager::get().setLevelFolder(TString(folder.path().c_str()) + "/fx");
    }
    // The resource manager is shared by the whole process, so the folder is reset here; otherwise
    // later tests would resolve "LEVEL/" names into this test's scratch folder.
    void TearDown() override { ResourceManager::get().setLevelFolder(TString()); }

    void write(const std::string& name, const std::string& bytes) { ScratchFolder::writeFile(folder / ("fx/" + name), bytes); }
    // Writes an effect file and loads it; the definition, or null when it did not load.
    const HapticEffect* load(const std::string& name, const std::string& xml)
    {
        // The file is written under fx but looked up by its "LEVEL/" key, which is also the key of
        // the definition in the library. The returned pointer refers to the library's entry, so
        // the caller must not delete it or use it after removing that key.
        write(name, xml);
        const TString key = TString("LEVEL/") + name.c_str();
        if (!haptics.mLibrary.loadFile(key))
            return nullptr;
        return haptics.mLibrary.effects.findValue(key);
    }

    ScratchFolder folder;
    HapticManager haptics;
};

}  // namespace

// Constructing a HapticManager is enough to fill the library and the tool bindings, so this test
// calls no load function before its first lookups. It depends on the game's own data files:
// changing the gun's effects or the list of tools changes the numbers expected here.
TEST(HapticLibraryTest, BuiltInEffectsAndToolBindingsLoad)
{
    HapticManager haptics;
    const HapticEffect* fire = haptics.mLibrary.effects.findValue("haptic/gun_fire.xml");
    ASSERT_NE(fire, nullptr);
    EXPECT_FLOAT_EQ(fire->lifetime, 0.25f);
    // The left motor follows data/haptic/shot.wav: 0.25 s at 8 kHz, one key per millisecond.
    EXPECT_EQ(fire->motor[0].keyCount(), 250);
    // Curves made from a sound run over x from 0 to 1, the fraction of the sound that has passed,
    // not over seconds. Of 250 keys, 0.99 lies between the last few, about 2 ms before the end.
    EXPECT_GT(fire->motor[0].evaluate(0.0f), 0.5f) << "the shot starts loud";
    EXPECT_LT(fire->motor[0].evaluate(0.99f), 0.05f) << "and dies away";

    const HapticEffect* tool = haptics.mLibrary.effects.findValue("haptic/gun_tool.xml");
    ASSERT_NE(tool, nullptr);
    // For a weapon command the parameters are start position, end position and strength, in that
    // order; the clamp test below shows the same order with out-of-range input.
    EXPECT_EQ(tool->triggerCommand[1].mode, TRIGGER_EFFECT_WEAPON);
    EXPECT_EQ(tool->triggerCommand[1].parameters[0], 4);
    EXPECT_EQ(tool->triggerCommand[1].parameters[1], 6);
    EXPECT_EQ(tool->triggerCommand[1].parameters[2], 5);
    EXPECT_EQ(tool->triggerCommand[0].mode, TRIGGER_EFFECT_OFF);

    // A binding is only a name, so a tool may be bound to an effect file that does not exist, as
    // "none" is. Loading that name fails without removing the binding, and no tool effect is
    // current until an update has picked one.
    EXPECT_EQ(haptics.mToolEffects.count(), 18);
    const ToolHapticBinding* none = haptics.mToolEffects.findValue("none");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->effect, "haptic/none_tool.xml");
    EXPECT_FALSE(haptics.mLibrary.loadFile("haptic/none_tool.xml")) << "no such file: the tool plays nothing";
    EXPECT_EQ(haptics.mCurrentToolEffect, "");
}

// One document holds valid, repeated, out-of-range and unknown elements together, so it also shows
// that a rejected element does not stop the ones after it: the final lifetime still counts. Order
// matters in this text, because later elements overwrite earlier ones.
TEST_F(HapticFilesTest, EffectElementsAndTheirClamps)
{
    const HapticEffect* e = load("a.xml", R"(<haptic>
        <lifetime>2</lifetime>
        <keypoints type="motor" index="0"><point pos="1 0.5"/><point pos="0 1"/></keypoints>
        <keypoints type="motor" index="0"><point pos="0.5 0.25"/></keypoints>
        <keypoints type="trigger" index="1"><point/></keypoints>
        <keypoints type="motor" index="2"><point pos="0 1"/></keypoints>
        <keypoints type="motor"><point pos="0 1"/></keypoints>
        <keypoints type="rumble" index="1"><point pos="0 1"/></keypoints>
        <adaptive_trigger type="weapon" index="0">
            <start_position>0</start_position><end_position>12</end_position><strength>-4</strength>
        </adaptive_trigger>
        <adaptive_trigger type="vibration" index="1">
            <position>3</position><amplitude>8</amplitude><frequency>300</frequency><bogus>1</bogus>
        </adaptive_trigger>
        <adaptive_trigger type="vibration" index="1"><position>99999999999</position></adaptive_trigger>
        <adaptive_trigger type="laser" index="1"><position>1</position></adaptive_trigger>
        <adaptive_trigger type="feedback" index="7"><position>1</position></adaptive_trigger>
        <lifetime>0.5</lifetime>
    </haptic>)");
    ASSERT_NE(e, nullptr);
    EXPECT_FLOAT_EQ(e->lifetime, 0.5f) << "the last lifetime wins";
    ASSERT_EQ(e->motor[0].keyCount(), 1) << "a later element for the same motor replaces the earlier one";
    EXPECT_FLOAT_EQ(e->motor[0].keys()[0].y, 0.25f);
    EXPECT_EQ(e->motor[1].keyCount(), 0) << "index 2, a missing index and an unknown type are dropped";
    ASSERT_EQ(e->trigger[1].keyCount(), 1);
    EXPECT_EQ(e->trigger[1].keys()[0], TVec2(0.0f, 0.0f)) << "a point without pos is (0, 0)";

    // The weapon input 0, 12, -4 comes out as 2, 8, 0: each value is moved to the nearest end of
    // its own range, and the command is still accepted.
    const TriggerCommand& weapon = e->triggerCommand[0];
    EXPECT_EQ(weapon.mode, TRIGGER_EFFECT_WEAPON);
    EXPECT_EQ(weapon.parameters[0], 2) << "start position below 2 gives 2";
    EXPECT_EQ(weapon.parameters[1], 8) << "end position above 8 gives 8";
    EXPECT_EQ(weapon.parameters[2], 0);
    // Three elements name trigger 1. The first sets 3, 8 and 300, with 300 limited to 255; the
    // second changes the position alone, limited to 9; the "laser" element is dropped. The mode
    // therefore stays vibration with 9, 8, 255.
    const TriggerCommand& vibration = e->triggerCommand[1];
    EXPECT_EQ(vibration.mode, TRIGGER_EFFECT_VIBRATION);
    EXPECT_EQ(vibration.parameters[0], 9) << "a later element clamps a huge number instead of wrapping";
    EXPECT_EQ(vibration.parameters[1], 8) << "parameters not given keep their earlier value";
    EXPECT_EQ(vibration.parameters[2], 255);
    EXPECT_EQ(vibration.padding, 0u);
    // A vibration uses the first three of the 48 parameters. The unknown child "bogus" must not
    // land in one of the others, so they are checked to be zero.
    for (int i = 3; i < 48; i++)
        EXPECT_EQ(vibration.parameters[i], 0);

    // Malformed XML makes the load fail, while a well-formed but empty root is a valid effect with
    // default values. Callers can thus tell an unreadable file from one that does nothing.
    EXPECT_EQ(load("broken.xml", "<haptic><lifetime>"), nullptr);
    const HapticEffect* empty = load("empty.xml", "<haptic/>");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->lifetime, 0.0f);
    // A lifetime that is not a number would never end: it reads as 0.
    const HapticEffect* endless = load("endless.xml", "<haptic><lifetime>nan</lifetime></haptic>");
    ASSERT_NE(endless, nullptr);
    EXPECT_EQ(endless->lifetime, 0.0f);
    EXPECT_FALSE(haptics.mLibrary.loadFile("LEVEL/none.xml"));
    EXPECT_FALSE(haptics.mLibrary.loadFile(""));
}

// Thousands of points in any order (falling runs, a key that is not a number) still make one
// curve in x order.
TEST_F(HapticFilesTest, ThousandsOfPointsInAnyOrderMakeOneOrderedCurve)
{
    std::string xml = "<haptic><keypoints type=\"motor\" index=\"0\">";
    // 7919 shares no factor with 20000, so (i * 7919) % 20000 takes each value from 0 to 19999
    // once, in a scrambled order: 0, 7919, 15838, 3757 and so on. Entry 777 gives up its value,
    // 13063, for "nan". The largest product is about 158 million and fits an int.
    for (int i = 0; i < 20000; i++)
        xml += "<point pos=\"" + (i == 777 ? std::string("nan") : std::to_string((i * 7919) % 20000)) + " 0.5\"/>";
    const HapticEffect* e = load("many-points.xml", xml + "</keypoints></haptic>");
    ASSERT_NE(e, nullptr);
    const TCurve& curve = e->motor[0];
    ASSERT_EQ(curve.keyCount(), 20000);
    // Comparisons with a NaN are false, so the one bad key can spoil the pair before it and the
    // pair after it. Of 19999 neighbouring pairs at least 19997 must then be in order, which is
    // the bound 20000 - 3.
    int ordered = 0;
    for (int i = 1; i < curve.keyCount(); i++)
        ordered += curve.keys()[i - 1].x <= curve.keys()[i].x ? 1 : 0;
    EXPECT_GE(ordered, 20000 - 3) << "in order but beside the key that is not a number";
}

// The two channels hold different data, so a mix-up of channels or of interleaving shows in the
// key values. Channel numbers outside the file's range are moved to the nearest channel: 5 becomes
// 1 and -3 becomes 0.
TEST_F(HapticFilesTest, SoundEnvelopesHaveAKeyPerMillisecondOfTheChosenChannel)
{
    // Stereo, 0.5 s at 44.1 kHz: the left channel at 1/4, the right one rising per millisecond.
    const int rate = 44100, frames = rate / 2;
    std::vector<int16_t> samples(size_t(frames) * 2);
    for (int f = 0; f < frames; f++) {
        samples[2 * f] = 8192;
        // The integer division gives the millisecond of the frame, so the value is constant within
        // one millisecond and rises by 60 at the next. The last one is 499 * 60 = 29940, below the
        // limit of 32767, so the ramp is not cut off.
        samples[2 * f + 1] = int16_t(std::min(32767, (f * 1000 / rate) * 60));
    }
    write("stereo.wav", wavBytes(WavSpec{2, rate}, samples));
    const HapticEffect* e = load("env.xml", R"(<haptic>
        <keypoints type="motor" index="0"><file src="stereo.wav"/></keypoints>
        <keypoints type="motor" index="1"><point pos="0.5 0.9"/><file src="stereo.wav" channel="5"/></keypoints>
        <keypoints type="trigger" index="0"><file src="stereo.wav" channel="-3"/></keypoints>
    </haptic>)");
    ASSERT_NE(e, nullptr);

    const TCurve& left = e->motor[0];
    // 22050 frames at 44100 Hz are 500 ms, hence 500 keys. Key i lies at i / 500, so the last is
    // at 0.998 and not at 1.
    ASSERT_EQ(left.keyCount(), 500);
    for (int i : {0, 1, 250, 499}) {
        EXPECT_FLOAT_EQ(left.keys()[i].x, float(i) / 500.0f);
        EXPECT_FLOAT_EQ(left.keys()[i].y, 8192.0f / 32767.0f);
    }
    EXPECT_EQ(e->trigger[0].keys()[42].y, left.keys()[42].y) << "a negative channel reads channel 0";

    // Channel 5 of a stereo file is channel 1; the point key joins the envelope in x order.
    const TCurve& right = e->motor[1];
    ASSERT_EQ(right.keyCount(), 501);
    int point = -1;
    // The point key and envelope key 250 both lie at x = 0.5, so the point is searched by its
    // height instead. No envelope key can equal 0.9: that would need a sample near 29490, which is
    // not a multiple of 60.
    for (int i = 0; i < right.keyCount(); i++)
        if (right.keys()[i].y == 0.9f)
            point = i;
    EXPECT_EQ(right.keys()[point].x, 0.5f);
    EXPECT_NEAR(right.keys()[10].y, 10 * 60 / 32767.0f, 1e-6f) << "the peak within millisecond 10";
}

// At 1000 Hz one frame is one millisecond, so the key count equals the sample count and tells
// which version of the file was decoded: 10 for the first, 20 for the second. Rewriting the file
// is not noticed until forgetSounds() is called.
TEST_F(HapticFilesTest, ASoundIsDecodedOnceUntilTheManagerForgetsIt)
{
    const TString path = TString((folder / "fx/once.wav").c_str());
    write("once.wav", wavBytes(WavSpec{1, 1000}, std::vector<int16_t>(10, 8192)));
    ASSERT_EQ(haptics.soundEnvelope(path, 0).keyCount(), 10);
    write("once.wav", wavBytes(WavSpec{1, 1000}, std::vector<int16_t>(20, 16384)));
    EXPECT_EQ(haptics.soundEnvelope(path, 0).keyCount(), 10) << "the decoded sound is kept";
    haptics.forgetSounds();
    const TCurve fresh = haptics.soundEnvelope(path, 0);
    ASSERT_EQ(fresh.keyCount(), 20);
    EXPECT_FLOAT_EQ(fresh.keys()[0].y, 16384.0f / 32767.0f);
}

TEST_F(HapticFilesTest, LongSoundsCountFramesInSixtyFourBits)
{
    // 2.2 million frames: frames × 1000 passes 2^31, which a 32-bit product would wrap.
    const int rate = 44100;
    const int64_t frames = 2200000;
    std::vector<int16_t> samples(size_t(frames), 100);
    write("long.wav", wavBytes(WavSpec{1, rate}, samples));
    const HapticEffect* e = load("long.xml", R"(<haptic><keypoints type="motor" index="0"><file src="long.wav"/></keypoints></haptic>)");
    ASSERT_NE(e, nullptr);
    // 2200000 * 1000 / 44100 gives 49886 keys. The count also has to stay below the envelope's
    // length limit, which the 4.4 million keys of slow.wav in the next test exceed.
    EXPECT_EQ(e->motor[0].keyCount(), int(frames * 1000 / rate));
}

// A sound that cannot be used costs its own keys and nothing else: the effect still loads, the
// point key beside it stays, and the log names the reason. The short.wav case claims 2^30 bytes
// where 8820 follow.
TEST_F(HapticFilesTest, BadSoundsAddNoKeysAndSayWhy)
{
    const std::vector<int16_t> samples(4410, 1000);
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"mute.wav", wavBytes(WavSpec{0, 44100}, samples), "not supported"},
        {"still.wav", wavBytes(WavSpec{1, 0}, samples), "not supported"},
        {"eight.wav", wavBytes(WavSpec{1, 44100, 8}, samples), "not supported"},
        {"short.wav", wavBytes(WavSpec{1, 44100, 16, 1 << 30}, samples), "past the end"},
        {"text.wav", "RIFF but not really a sound", "no usable WAV"},
        // One hertz: 4410 samples would ask for 4.4 million keys, one per millisecond.
        {"slow.wav", wavBytes(WavSpec{1, 1}, samples), "too long for an envelope"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.name, c.bytes);
        // A new capture for each case, opened before the load, so a message logged for an earlier
        // sound cannot satisfy this case's check.
        LogCapture log;
        const std::string xml = std::string("<haptic><keypoints type=\"motor\" index=\"0\"><point pos=\"0 0.5\"/>") +
                                "<file src=\"" + c.name + "\"/></keypoints></haptic>";
        const HapticEffect* e = load(std::string("bad-") + c.name + ".xml", xml);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->motor[0].keyCount(), 1) << "the point keys of the element still count";
        EXPECT_TRUE(log.contains(c.message));
    }
}

// Sound names are taken relative to the folder of the effect file. The three names tried are a
// relative climb, an absolute path and a drive letter; each must give no keys and a log line,
// while the effect itself still loads.
TEST_F(HapticFilesTest, SoundNamesStayInsideTheirFolder)
{
    // A sound beside the level folder, where ".." would reach it, and the same by absolute name.
    const std::vector<int16_t> samples(4410, 1000);
    ScratchFolder::writeFile(folder / "outside.wav", wavBytes(WavSpec{}, samples));
    for (const std::string& src : {std::string("../outside.wav"), folder / "outside.wav", std::string("C:/outside.wav")}) {
        SCOPED_TRACE(src);
        LogCapture log;
        const HapticEffect* e = load("escape.xml", "<haptic><keypoints type=\"motor\" index=\"0\"><file src=\"" + src +
                                                       "\"/></keypoints></haptic>");
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->motor[0].keyCount(), 0);
        EXPECT_TRUE(log.contains("outside.wav")) << "a clear line, not a silent miss";
        // The rounds share one effect name. Removing the definition keeps the next round from
        // finding this round's result in the library.
        haptics.mLibrary.effects.remove("LEVEL/escape.xml");
    }
    // Inside the folder a sound is found.
    write("inside.wav", wavBytes(WavSpec{}, samples));
    const HapticEffect* e = load("inside.xml", R"(<haptic><keypoints type="motor" index="0"><file src="./inside.wav"/></keypoints></haptic>)");
    ASSERT_NE(e, nullptr);
    // 4410 samples at 44100 Hz are 100 ms, so 100 keys. The same bytes gave none from outside the
    // folder, which shows that the name was refused there and not the sound data.
    EXPECT_EQ(e->motor[0].keyCount(), 100);
}

// ---- Playing and mixing ---------------------------------------------------------------------------

namespace {

// An effect whose strengths do not change with time: each curve has a single key, so expected sums
// need no interpolation. The left trigger runs at half the motor value and the right one stays
// empty. The feedback command lets tests see whether commands travel separately from the rumble
// strengths.
HapticEffect flatEffect(float motor, float lifetime)
{
    HapticEffect e;
    e.motor[0] = TCurve(TVec2(0.0f, motor));
    e.motor[1] = TCurve(TVec2(0.0f, motor));
    e.trigger[0] = TCurve(TVec2(0.0f, motor * 0.5f));
    e.lifetime = lifetime;
    e.triggerCommand[0].mode = TRIGGER_EFFECT_FEEDBACK;
    e.triggerCommand[0].parameters[0] = 3;
    return e;
}

// Connects a manager to the registry it reads options and the held tool from, and to the input
// object that receives its output. The manager is declared last so that it is destroyed first,
// while the two objects it points to still exist.
struct Mixer {
    Mixer()
    {
        haptics.game.registry = &registry;
        haptics.game.input = &input;
    }
    Registry registry;
    GameInput input;
    HapticManager haptics;
};

}  // namespace

TEST(HapticManagerTest, PlayingRestartsAndClonesOverlap)
{
    HapticManager haptics;
    const TString fire("haptic/gun_fire.xml");
    EXPECT_EQ(haptics.cloneEffect(fire), fire) << "not playing: the effect itself";
    const int entries = haptics.mLibrary.effects.count();
    EXPECT_EQ(haptics.mLibrary.effects.count(), entries);

    ASSERT_TRUE(haptics.play(fire, 0.5f));
    // The time is moved forward by hand, since without it a restart could not be told from an
    // instance that had simply stayed at 0.
    haptics.mPlaying.findValue(fire)->time = 0.1f;
    ASSERT_TRUE(haptics.play(fire, 1.0f));
    EXPECT_EQ(haptics.mPlaying.findValue(fire)->time, 0.0f) << "playing a playing effect restarts it";
    EXPECT_EQ(haptics.mPlaying.findValue(fire)->leftGain, 1.0f);

    // The effect is playing now, so each call copies it in the library under its name plus a
    // running number. The number rises although the first clone was never played, so it does not
    // depend on which clones are in use.
    EXPECT_EQ(haptics.cloneEffect(fire), "haptic/gun_fire.xml0");
    EXPECT_EQ(haptics.cloneEffect(fire), "haptic/gun_fire.xml1") << "clone names are never reused";
    EXPECT_EQ(haptics.mLibrary.effects.count(), entries + 2);
    EXPECT_EQ(haptics.cloneEffect("nothing"), "");
    EXPECT_FALSE(haptics.play("nothing", 1.0f));
    EXPECT_FALSE(haptics.stop("nothing"));
    EXPECT_TRUE(haptics.stop(fire));
    EXPECT_FALSE(haptics.isPlaying(fire));

    EXPECT_TRUE(haptics.copyEffect(fire, "copy"));
    EXPECT_FALSE(haptics.copyEffect("nothing", "copy2"));
    // A generated name contains the library's size before the insertion. The first creation adds
    // an entry, so the second name is one higher; the failed copy above added nothing.
    const int before = haptics.mLibrary.effects.count();
    EXPECT_EQ(haptics.createEffect("", HapticEffect()), TString::format("Generated Haptic Effect #%d", before));
    EXPECT_EQ(haptics.createEffect("", HapticEffect()), TString::format("Generated Haptic Effect #%d", before + 1));

    // reload() puts the library and the bindings back to what the data files say. Anything made at
    // run time, such as the copy and the clones, is gone afterwards, so names kept from before may
    // no longer exist.
    haptics.setToolEffect("gun", "copy", 0.3f);
    haptics.reload();
    EXPECT_EQ(haptics.mToolEffects.findValue("gun")->effect, "haptic/gun_tool.xml") << "reload restores the bindings";
    EXPECT_FALSE(haptics.mLibrary.effects.contains("copy"));
    EXPECT_FALSE(haptics.mLibrary.effects.contains("haptic/gun_fire.xml0"));
    EXPECT_TRUE(haptics.mLibrary.effects.contains(fire));
}

TEST(HapticManagerTest, StrengthsSumIntoTheOutputRecordAndInstancesExpire)
{
    Mixer m;
    m.haptics.createEffect("a", flatEffect(0.8f, 0.05f));
    m.haptics.createEffect("b", flatEffect(0.8f, 1.0f));
    m.haptics.createEffect("instant", flatEffect(0.3f, 0.0f));
    m.haptics.mRightMotorScale = 0.5f;
    m.haptics.play("a", 1.0f);
    m.haptics.play("b", 1.0f);
    m.haptics.play("instant", 1.0f);

    m.haptics.update(1.0f / 60.0f);
    const HapticOutput& out = m.input.hapticOutput;
    // The left sum is 1.9 and passes through unclamped. The right one is scaled after summing to
    // 0.95. The instance with lifetime 0 still adds its 0.3, because it contributes to this update
    // before it is removed.
    EXPECT_FLOAT_EQ(out.leftMotor, 0.8f + 0.8f + 0.3f) << "sums are not clamped";
    EXPECT_FLOAT_EQ(out.rightMotor, (0.8f + 0.8f + 0.3f) * 0.5f);
    EXPECT_FLOAT_EQ(out.leftTrigger, 0.4f + 0.4f + 0.15f);
    EXPECT_EQ(out.triggerEffects[0].mode, 0) << "only the held tool's commands reach the record";
    EXPECT_FALSE(m.haptics.isPlaying("instant")) << "a lifetime of 0 lasts one update";

    // Together with the update above this makes four steps, about 0.067 s. Three would add up to
    // 0.05 s, exactly the lifetime of "a", where float rounding could decide the result.
    for (int i = 0; i < 3; i++)
        m.haptics.update(1.0f / 60.0f);
    EXPECT_FALSE(m.haptics.isPlaying("a"));
    EXPECT_TRUE(m.haptics.isPlaying("b"));
    EXPECT_FLOAT_EQ(m.input.hapticOutput.leftMotor, 0.8f);

    // Gains above 1 are clamped when the instance advances.
    m.haptics.play("b", 3.0f);
    // play() computes the strengths at once, with no update in between. The limit applies to the
    // product: 0.8 * 3 = 2.4 becomes 1, where limiting the gain alone would have given 0.8.
    EXPECT_FLOAT_EQ(m.haptics.mPlaying.findValue("b")->leftMotor, 1.0f);
}

// The direction points from the player to the source in world space, and the view's rotation
// decides which side that is. The position (5, 5, 5) is there to show that it has no influence.
// Each round plays "hit" again, which replaces the gains of the round before.
TEST(HapticManagerTest, DirectionalGainsFavourTheSideOfTheSource)
{
    HapticManager haptics;
    haptics.createEffect("hit", flatEffect(0.5f, 1.0f));
    const float s = 0.6f;
    // The diagonal case has a forward and a rightward part of 0.707 each. The forward part gives
    // both sides 0.707 * 0.6 = 0.424; the rightward part adds the same again on the right, giving
    // 0.849.
    const float d = 1.0f / std::sqrt(2.0f);
    struct Case {
        TVec3 direction;
        TQuat view;
        float left, right;
    } cases[] = {
        {{0, 0, 1}, TQuat(), s, s},
        {{0, 0, 0}, TQuat(), s, s},                  // zero length counts as (0, 0, 1)
        {{0, 1, 0}, TQuat(), s, s},
        {{1, 0, 0}, TQuat(), 0.0f, s},               // from the right: the right motor
        {{-1, 0, 0}, TQuat(), s, 0.0f},
        {{d, 0, -d}, TQuat(), d * s, 2 * d * s},     // diagonal: up to √2·s
        // Turned a quarter left, the view looks along -X: a source there is straight ahead.
        {{-1, 0, 0}, TQuat::fromAxisAngle(kAxisY, kPi / 2), s, s},
        {{0, 0, -1}, TQuat::fromAxisAngle(kAxisY, kPi / 2), 0.0f, s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.direction.x << " " << c.direction.y << " " << c.direction.z);
        ASSERT_TRUE(haptics.playDirectional("hit", TTransform(TVec3(5, 5, 5), c.view), c.direction, s));
        const HapticInstance& i = *haptics.mPlaying.findValue("hit");
        EXPECT_NEAR(i.leftGain, c.left, 1e-5f);
        EXPECT_NEAR(i.rightGain, c.right, 1e-5f);
    }
    EXPECT_FALSE(haptics.playDirectional("nothing", TTransform(), kAxisZ, 1.0f));
}

TEST(HapticManagerTest, VibrationOffKeepsOnlyTheTriggerCommands)
{
    Mixer m;
    m.haptics.createEffect("hit", flatEffect(0.5f, 1.0f));
    m.registry.setString("options.input.gamepad.vibration", "off");
    // The option is read during update(), so a changed text needs one before it shows in
    // mVibration. A step of 0 lets the test do this without ageing any instance.
    m.haptics.update(0.0f);
    EXPECT_EQ(m.haptics.mVibration, HAPTIC_OFF);
    EXPECT_FALSE(m.haptics.playDirectional("hit", TTransform(), kAxisZ, 1.0f));
    EXPECT_FALSE(m.haptics.isPlaying("hit"));
    // With vibration off, play() still succeeds where playDirectional() refuses. The instance
    // carries its trigger command, but its motors are silent and its own copy of the effect has
    // the lifetime cut from 1 to 0.1 s.
    ASSERT_TRUE(m.haptics.play("hit", 1.0f));
    const HapticInstance& i = *m.haptics.mPlaying.findValue("hit");
    EXPECT_EQ(i.leftMotor, 0.0f);
    EXPECT_EQ(i.triggerCommand[0].mode, TRIGGER_EFFECT_FEEDBACK);
    EXPECT_FLOAT_EQ(i.effect.lifetime, 0.1f);

    // Any other text keeps the setting; "medium" and "weak" rumble as "strong" does.
    for (const char* text : {"loud", "", "medium", "weak", "strong"}) {
        m.registry.setString("options.input.gamepad.vibration", text);
        m.haptics.update(0.0f);
        const bool on = strcmp(text, "loud") != 0 && strcmp(text, "") != 0;
        EXPECT_EQ(m.haptics.mVibration != HAPTIC_OFF, on) << text;
    }
    m.haptics.play("hit", 1.0f);
    EXPECT_FLOAT_EQ(m.haptics.mPlaying.findValue("hit")->leftMotor, 0.5f);
}

// Follows the held tool through successive updates: start, routing of trigger commands,
// suppression, change of tool and grabbing. Each step relies on the state left by the one before,
// so the blocks cannot be reordered.
TEST(HapticManagerTest, TheHeldToolKeepsItsEffectAndRoutesItsTriggers)
{
    Mixer m;
    m.registry.setString("game.player.tool", "gun");
    m.input.layout = INPUT_LAYOUT_PLAYER;
    m.haptics.game.layout = INPUT_LAYOUT_PLAYER;
    m.haptics.update(0.0f);
    EXPECT_EQ(m.haptics.mCurrentToolEffect, "haptic/gun_tool.xml");
    EXPECT_TRUE(m.haptics.isPlaying("haptic/gun_tool.xml"));
    EXPECT_EQ(m.input.hapticOutput.triggerEffects[1].mode, 0) << "the first update starts it";

    // Trigger commands are passed on from an instance that was already playing when the update
    // began, so they appear one update after the tool's effect starts.
    m.haptics.update(0.0f);
    const HapticInstance& tool = *m.haptics.mPlaying.findValue("haptic/gun_tool.xml");
    // Output slot 1 carries the command for using the tool and slot 0 the one for grabbing; the
    // layout says which trigger of the effect each comes from. The values index a two-element
    // array below, hence the checks that they are at most 1.
    const uint8_t useTrigger = triggerOfAction(INPUT_LAYOUT_PLAYER, INPUT_ACTION_USETOOL);
    const uint8_t grabTrigger = triggerOfAction(INPUT_LAYOUT_PLAYER, INPUT_ACTION_GRAB);
    ASSERT_LE(useTrigger, 1);
    ASSERT_LE(grabTrigger, 1);
    EXPECT_EQ(memcmp(&m.input.hapticOutput.triggerEffects[1], &tool.triggerCommand[useTrigger], 56), 0);
    EXPECT_EQ(memcmp(&m.input.hapticOutput.triggerEffects[0], &tool.triggerCommand[grabTrigger], 56), 0);
    // The gun defines its weapon command on trigger 1, so it must come out in the slot of
    // whichever action the layout has on that trigger.
    EXPECT_EQ(m.input.hapticOutput.triggerEffects[useTrigger == 1 ? 1 : 0].mode, TRIGGER_EFFECT_WEAPON);

    // A suppressed action keeps its trigger quiet.
    m.input.actions[INPUT_ACTION_USETOOL].suppressed = true;
    m.haptics.update(0.0f);
    EXPECT_EQ(m.input.hapticOutput.triggerEffects[1].mode, 0);
    m.input.actions[INPUT_ACTION_USETOOL].suppressed = false;

    // Another tool switches the effect; holding something, or creative mode, stops it.
    m.registry.setString("game.player.tool", "rifle");
    m.haptics.update(0.0f);
    EXPECT_FALSE(m.haptics.isPlaying("haptic/gun_tool.xml"));
    EXPECT_TRUE(m.haptics.isPlaying("haptic/rifle_tool.xml"));
    // Grabbing stops the instance but leaves mCurrentToolEffect at the rifle's name, so that field
    // tells which effect belongs to the tool, not whether it is playing.
    m.haptics.game.grabbing = true;
    m.haptics.update(0.0f);
    EXPECT_FALSE(m.haptics.isPlaying("haptic/rifle_tool.xml"));
    EXPECT_EQ(m.haptics.mCurrentToolEffect, "haptic/rifle_tool.xml");

    // Without a vehicle the vehicle effects stop at every update.
    m.haptics.play("haptic/vehicle_damage_explosion.xml", 1.0f);
    m.haptics.update(0.0f);
    EXPECT_FALSE(m.haptics.isPlaying("haptic/vehicle_damage_explosion.xml"));
}

// Many jobs play, clone and stop effects at once on a single manager. Which job runs first is
// open, so the checks use bounds and leave the final state of the explosion effect, which some
// jobs stop, unchecked. After creation the checks are EXPECTs, because a failing ASSERT would
// return before TJobManager::destroy().
TEST(HapticManagerTest, WorkersStartEffectsWhileTheMainThreadWaits)
{
    ASSERT_TRUE(TJobManager::create(4));
    {
        Mixer m;
        const TString name("haptic/vehicle_damage_explosion.xml");
        m.haptics.createEffect("blast", flatEffect(0.2f, 1.0f));
        // Explosion jobs, one per body: each starts the damage effect and an overlapping copy.
        ParallelFor(64, [&](int i) {
            m.haptics.play(name, 0.5f + float(i % 4) * 0.1f);
            // A job that finds "blast" idle gets that very name back and starts the original;
            // later ones get numbered clones. No job stops it, so the original must be playing
            // once the loop has returned.
            m.haptics.play(m.haptics.cloneEffect("blast"), 1.0f);
            if (i % 8 == 0)
                m.haptics.stop(name);
        });
        EXPECT_TRUE(m.haptics.isPlaying("blast"));
        // One step of 1/60 s is far below the lifetime of 1 s, so no blast expires before the
        // count. The prefix also matches the original, hence the upper bound of 65: one original
        // and at most 64 clones.
        m.haptics.update(1.0f / 60.0f);
        int clones = 0;
        for (const auto& entry : m.haptics.mPlaying)
            clones += entry.first.startsWith("blast") ? 1 : 0;
        EXPECT_GE(clones, 2);
        EXPECT_LE(clones, 65);
    }
    TJobManager::destroy();
}
