// The sound, music and haptic natives from a script: loading with clamped ranges, playing at the
// listener and following the voice, handles of the wrong kind or of unloaded sounds doing
// nothing, the one-frame music keys; and one table of calls with wrong types, NaN, infinities
// and huge numbers, each a script error naming the native.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "../support/driven_share.h"
#include "../support/hostile_ogg.h"
#include "../support/log_capture.h"
#include "../support/long_track_ogg.h"
#include "../support/silent_audio_device.h"
#include "audio/soundmanager.h"
#include "audio/taudio.h"
#include "audio/taudiochannel.h"
#include "audio/taudiofilestream.h"
#include "audio/taudiosample.h"
#include "game/haptics.h"
#include "script/script_world_host.h"
#include "script_world_test_support.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"
#include "tlib/script/tluascript.h"
#include "world/scene/environment.h"

namespace {

SoundManager* gTestSound = nullptr;
Registry* gTestRegistry = nullptr;

class SoundWorldHost : public ScriptWorldHost {
public:
    Player* player() override { return nullptr; }
    Camera* camera() override { return nullptr; }
    SoundManager* sound() override { return gTestSound; }
    HapticManager* haptics() override { return &haptic; }
    HapticManager haptic;
};

class SoundNativesTest : public ScriptWorldFixture {
protected:
    SoundNativesTest() : sound(new SilentAudioDevice()), saved(scriptHostHooks())
    {
        gTestSound = &sound;
        gTestRegistry = &registry;
        ScriptHostHooks hooks = saved;
        hooks.registry = [] { return gTestRegistry; };
        hooks.loadResource = [](int32_t kind, const TString& path, bool) -> void* {
            return kind == ScriptResource::Sound ? static_cast<void*>(gTestSound->loadSound(path, "snd"))
                                                 : static_cast<void*>(gTestSound->loadLoop(path, "snd"));
        };
        hooks.unloadResource = [](int32_t kind, const TString& path, bool) {
            if (kind == ScriptResource::Sound)
                gTestSound->unloadSound(path);
            else
                gTestSound->unloadLoop(path);
        };
        setScriptHostHooks(hooks);
        setScriptWorldHost(&worldHost);
        sound.update();
    }
    ~SoundNativesTest() override
    {
        setScriptWorldHost(nullptr);
        setScriptHostHooks(saved);
        gTestSound = nullptr;
        gTestRegistry = nullptr;
    }

    SoundManager sound;
    Registry registry;
    SoundWorldHost worldHost;
    ScriptHostHooks saved;
};

TEST_F(SoundNativesTest, SoundsLoadWithClampedRangesPlayAtTheListenerAndWrongHandlesDoNothing)
{
    EXPECT_EQ(run("a = LoadSound('wood/hit-s0.ogg', 0) b = LoadSound('wood/hit-m0', 100) c = LoadSound('wood/hit-l0') "
                  "l = LoadLoop('wood/slide-s-loop') out = a .. ',' .. b .. ',' .. c .. ',' .. l"),
              "1,2,3,4");
    EXPECT_FLOAT_EQ(sound.loadSound("wood/hit-s0", "snd")->range, 0.1f);
    EXPECT_FLOAT_EQ(sound.loadSound("wood/hit-m0", "snd")->range, 20.0f);
    EXPECT_FLOAT_EQ(sound.loadSound("wood/hit-l0", "snd")->range, 10.0f);

    // At the listener: a voice that plays, stops on request, and is offered as the loudest.
    EXPECT_EQ(run("v = PlaySound(b) out = tostring(v > 0 and IsSoundPlaying(v))"), "true");
    sound.update();
    EXPECT_EQ(run("local loud, pos = GetLastSound() out = tostring(loud > 0)"), "true");
    EXPECT_EQ(run("StopSound(v) out = tostring(IsSoundPlaying(v))"), "false");

    // A handle of the other kind, one never issued, and one whose sound was unloaded: nothing.
    EXPECT_EQ(run("out = PlaySound(l) .. ',' .. PlaySound(99) .. ',' .. GetSoundProgress(12345)"), "0,0,0");
    EXPECT_EQ(run("PlayLoop(a) UnloadSound(b) out = PlaySound(b) .. tostring(SetSoundLoopUser(l, 3))"), "0false");
    EXPECT_EQ(sound.findSound("wood/hit-m0", "snd"), nullptr);

    // The music keys hold what the script set until the next sound update reads them.
    run("SetMusicVolume(0.25) SetMusicLowPass(0.5)");
    EXPECT_FLOAT_EQ(registry.getFloat("game.music.volume"), 0.25f);
    EXPECT_FLOAT_EQ(registry.getFloat("game.music.lowpass"), 0.5f);
    EXPECT_EQ(run("out = tostring(IsMusicPlaying()) .. GetMusicProgress()"), "false0");

    // Haptics: the same file twice is one name; generated effects are numbered apart.
    EXPECT_EQ(run("out = LoadHaptic('haptic/drag.xml') .. ',' .. LoadHaptic('haptic/absent.xml')"),
              "haptic/drag.xml,INVALID");
    EXPECT_EQ(run("x = CreateHaptic(1, 0.5) y = CreateHaptic() out = tostring(x ~= y)"), "true");
    EXPECT_EQ(run("PlayHaptic(x, 1) out = tostring(HapticIsPlaying(x)) StopHaptic(x) "
                  "out = out .. tostring(HapticIsPlaying(x))"),
              "truefalse");
}

// A script holds voice handles as Lua numbers: past 2^24 plays a float handle would no longer
// name its voice, so handles stay in the range a float holds exactly.
TEST_F(SoundNativesTest, VoiceHandlesStayExactAcrossTheEndOfTheirRange)
{
    run("s = LoadSound('clickup')");
    TAudioChannelPool::setNextHandle((1u << 24) - 2);
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        sound.game.stepCount += 60;  // past the bank's least interval between plays
        EXPECT_EQ(run("v = PlaySound(s) out = tostring(v > 0 and IsSoundPlaying(v))"), "true");
        EXPECT_EQ(run("StopSound(v) out = tostring(IsSoundPlaying(v))"), "false");
    }
}

// A track a script asks for is its work: a mod's opening is charged to the mod's account and
// paid by the script; a level's own script's is the level's.
TEST_F(SoundNativesTest, PlayMusicOpensTheTrackAsTheWorkOfTheScriptsOwner)
{
    LocalModScripts localMod;
    ScriptCore mod;
    ScratchFolder::writeFile(folder / "mod.lua", "");
    ASSERT_TRUE(mod.load((folder / "mod.lua").c_str()));
    ASSERT_TRUE(mod.mLua.runSource("music.lua", "PlayMusic('track.ogg')")) << mod.mLua.getLastError().c_str();
    EXPECT_EQ(sound.musicOwner.account, &TCostAccount::of("local-test"));
    EXPECT_TRUE(sound.musicOwner.payer);
    mod.unload();

    run("PlayMusic('track.ogg')");
    EXPECT_EQ(sound.musicOwner.account, &TCostAccount::level());
}

// What a frame gives each of twelve mods.
constexpr int64_t kTwelveModShareNs = 100'000'000 / 12;

// A mod's tracks opened in its scripts' share of each frame, on the driven clocks and a
// twelve-mod share (DrivenShare).
class StreamShareTest : public SoundNativesTest {
protected:
    DrivenShare share{kTwelveModShareNs};  // handed back after TearDown
    std::vector<const char*> levelAmbiences;  // the level's own, asked for at each frame
    void SetUp() override
    {
        ResourceManager::get().setLevelFolder(TString(folder.path().c_str()));
        scene.environment().ambiencePath = TString();  // no level ambience unless a script sets one
        // 2.3 MB of comment in 255-byte pages: its opening takes several shares.
        const std::vector<uint8_t> track = hostile_ogg::smallPagesWithLargePacket(1, 2'300'000, 0);
        ScratchFolder::writeFile(folder / "large-comment.ogg", std::string(track.begin(), track.end()));
        const std::vector<uint8_t> second = hostile_ogg::oneSecond();
        ScratchFolder::writeFile(folder / "second.ogg", std::string(second.begin(), second.end()));
        sound.game.registry = &registry;
    }
    void TearDown() override
    {
        ResourceManager::get().setLevelFolder(TString());
        TCostAccount::of("local-test").forgetRefusedWork();
        TCostAccount::level().forgetRefusedWork();
    }

    // One frame as the game runs it: the sound update, the scene's ask for its ambience, then
    // the scripts' ticks. What it cost on the driven clock.
    int64_t frame(std::initializer_list<ScriptCore*> scripts)
    {
        const uint64_t before = DrivenShare::now();
        TLuaScript::beginFrame();
        sound.update();
        const TString& ambience = scene.environment().ambiencePath;
        if (!ambience.isEmpty())
            sound.playAmbience(ambience, 1.0f, sound.ambienceGroup);
        for (const char* path : levelAmbiences)  // as the level's triggers ask for theirs
            sound.playAmbience(path, 1.0f, sound.ambienceGroup);
        for (ScriptCore* script : scripts)
            script->tick(1.0f / 60.0f, GameInput());
        return int64_t(DrivenShare::now() - before);
    }

    // A script of the local mod, beside the track.
    void loadMod(ScriptCore& mod, const char* source)
    {
        ScratchFolder::writeFile(folder / "mod.lua", source);
        ASSERT_TRUE(mod.load((folder / "mod.lua").c_str())) << mod.mLua.getLastError().c_str();
    }

    // What the Mods page's switch does to the local mod (ModManager::setModActive): the mod
    // starts anew (its account is reloaded) and the switch is published for the page.
    void switchMod(bool on)
    {
        TCostAccount::of("local-test").forgetRefusedWork();
        registry.setBool("mods.available.local-test.active", on);
    }

    // What a level load does to every account (a load that keeps the music playing).
    static void reloadForLevel()
    {
        TCostAccount::forgetAllRefusedWork();
        TCostAccount::level().forgetRefusedWork();
    }

    // The two streams a mod's script asks for, which the Mods page's switch treats alike: its
    // music track, and the ambience it sets for the environment (which the scene asks for at
    // each frame).
    struct Stream {
        const char* kind;  // as the log names it
        bool music;
    };
    static constexpr Stream kStreams[] = {{"Music", true}, {"Ambience", false}};
    static constexpr Stream ambienceStream{"Ambience", false};
    // The script's call that asks for a file of the level's folder.
    static std::string ask(const Stream& s, const char* file)
    {
        return s.music ? std::string("PlayMusic('LEVEL/") + file + "')"
                       : std::string("SetEnvironmentProperty('ambience', 'LEVEL/") + file + "')";
    }
    // The stream of the file, where the sound manager holds it: the track, or the ambience's loop.
    AmbienceSound* ambienceOf(const char* file) const
    {
        for (AmbienceSound* a : sound.ambiences)
            if (a->path.endsWith(file))
                return a;
        return nullptr;
    }
    bool sounds(const Stream& s, const char* file) const
    {
        if (s.music)
            return sound.musicCurrent.endsWith(file) && sound.musicVoice->playing;
        const AmbienceSound* a = ambienceOf(file);
        return a && a->loop.voice && a->loop.voice->playing;
    }
    bool holdsStream(const Stream& s, const char* file) const
    {
        if (s.music)
            return sound.musicStream != nullptr;
        const AmbienceSound* a = ambienceOf(file);
        return a && (a->loop.stream || a->opening);
    }
    bool opening(const Stream& s) const
    {
        if (s.music)
            return sound.musicOpening != nullptr;
        for (const AmbienceSound* a : sound.ambiences)
            if (a->opening)
                return true;
        return false;
    }
    // Done with a case: the track stopped, or the level's sounds let go (as the next level does).
    void endStream(const Stream& s)
    {
        if (s.music) {
            sound.stopMusic();
        } else {
            sound.unloadLevelSounds();
            scene.environment().ambiencePath = TString();
        }
    }

    // The readings a frame of a script cut by its share takes beyond the share: its call's start
    // and end, the reading that finds the share spent, and the last step before it.
    static constexpr int64_t kUnchargedReadingsNs = 4 * DrivenShare::kClockStepNs;
    // What a slice of an opening adds to that: its start, and its last step past the slice.
    static constexpr int64_t kOpeningReadingsNs = 2 * DrivenShare::kClockStepNs;
};

// A mod whose tick spends its whole share asks for a long-commented track: the opening's slices
// come out of that share, so no frame costs the mod more than its share, and the track plays a
// few frames later all the same.
TEST_F(StreamShareTest, AModsTrackIsOpenedWithinItsScriptsShareAndPlaysWithinABoundOfFrames)
{
    LocalModScripts localMod;
    ScriptCore mod;
    loadMod(mod, "function tick() if not asked then PlayMusic('LEVEL/large-comment.ogg') asked = true end "
                 "while true do end end\n");
    ASSERT_NE(mod.mLua.groupBudget(), nullptr);
    const int64_t share = mod.mLua.groupBudget()->processorLimit();
    ASSERT_EQ(share, kTwelveModShareNs);
    LogCapture log(LOG_WARNING);
    // The first frame asks for the track: the script alone, its share and the readings of its cut.
    const int64_t alone = frame({&mod});
    EXPECT_LE(alone, share + kUnchargedReadingsNs);
    int frames = 0;
    while (!sound.musicVoice->playing && frames < 60) {
        frames++;
        EXPECT_LE(frame({&mod}), alone + kOpeningReadingsNs) << "frame " << frames;
    }
    EXPECT_TRUE(sound.musicVoice->playing);
    EXPECT_GE(frames, 3) << "opened whole in one frame";
    EXPECT_LE(frames, 40);
    EXPECT_FALSE(log.contains("Music")) << log.text();
    mod.unload();
}

// A script that asks for a track and goes before it is open (one that removes itself): its mod's
// share of each frame pays for the rest, at most half of it, and the track plays all the same.
TEST_F(StreamShareTest, ATrackWhoseScriptWentGoesOnFromItsModsShare)
{
    LocalModScripts localMod;
    ScriptCore mod;
    loadMod(mod, "PlayMusic('LEVEL/large-comment.ogg')\n");
    TLuaGroupBudget* group = mod.mLua.groupBudget();
    ASSERT_NE(group, nullptr);
    mod.unload();
    const int64_t share = group->processorLimit();
    int frames = 0;
    while (!sound.musicVoice->playing && frames < 60) {
        frames++;
        frame({});
        const int64_t paid = share - group->processorLeftThisFrame();
        EXPECT_GT(paid, 0) << "frame " << frames << " paid by nobody";
        EXPECT_LE(paid, share / 2 + kOpeningReadingsNs) << "frame " << frames;
    }
    EXPECT_TRUE(sound.musicVoice->playing);
    EXPECT_GE(frames, 3) << "opened whole in one frame";
    EXPECT_LE(frames, 40);
}

// SetMusicProgress near the end of an hour-long track: the seek the audio thread makes at its
// next refill reads a few pages, not the hour in front of the target, and the track goes on there.
TEST_F(StreamShareTest, SetMusicProgressIntoAnHourLongTrackReadsAFewPages)
{
    // The seek's pages, and what the streaming thread buffers ahead meanwhile (seconds of sound).
    constexpr int64_t kSeekAndBufferBytes = 384 << 10;
    const LongTrack hour = longTrackOgg(3600.0);
    ScratchFolder::writeFile(folder / "hour.ogg", std::string(hour.bytes.begin(), hour.bytes.end()));
    run("PlayMusic('LEVEL/hour.ogg')");
    for (int i = 0; i < 40 && !sound.musicVoice->playing; i++)
        frame({});
    ASSERT_TRUE(sound.musicVoice->playing);
    const auto bytesRead = [this] {
        TAudioLock hold(sound.mixer);
        return sound.musicStream->bytesRead();
    };
    const int64_t before = bytesRead();
    run("SetMusicProgress(3240)");
    {
        TAudioLock hold(sound.mixer);
        sound.musicSample->refill();  // as the render or the streaming thread does next
    }
    EXPECT_LE(bytesRead() - before, kSeekAndBufferBytes);
    EXPECT_EQ(run("out = tostring(math.floor(GetMusicProgress()))"), "3240");
    TAudioLock hold(sound.mixer);
    EXPECT_GT(sound.musicSample->buffer.available(), 0u);
}

// A mod switched off while its stream opens: the stream is not begun for it, whoever pays. (The
// script going alone leaves its track to go on, above.)
TEST_F(StreamShareTest, AModsStreamSwitchedOffWhileItOpensIsDroppedWithALine)
{
    for (const Stream& s : kStreams) {
        SCOPED_TRACE(s.kind);
        LocalModScripts localMod;
        ScriptCore mod;
        switchMod(true);
        loadMod(mod, (ask(s, "large-comment.ogg") + "\n").c_str());
        frame({});
        ASSERT_TRUE(opening(s)) << "opened whole in one frame";
        LogCapture log(LOG_INFO);
        // Its scripts go at the level's next start.
        switchMod(false);
        for (int i = 0; i < 40; i++)
            frame({});
        EXPECT_FALSE(sounds(s, "large-comment.ogg"));
        EXPECT_FALSE(opening(s));
        if (s.music) {
            EXPECT_TRUE(sound.musicRequest.isEmpty());
        }
        ASSERT_EQ(log.lines().size(), 1u) << log.text();
        EXPECT_NE(log.lines()[0].find(std::string(s.kind) + " "), std::string::npos) << log.text();
        EXPECT_TRUE(log.contains("large-comment.ogg not played")) << log.text();
        endStream(s);
        mod.unload();
    }
}

// A mod's stream that plays stops when the player switches the mod off, with one line naming it;
// the mod's script, which runs on until the level's next start, asks for it again in vain (told
// once); switched on again, the mod's ask plays it again. The level's own ambience, heard all
// along, never stops for it.
TEST_F(StreamShareTest, AModsPlayingStreamStopsWhenTheModIsSwitchedOffAndPlaysWhenOnAndAskedAgain)
{
    const std::vector<uint8_t> second = hostile_ogg::oneSecond();
    ScratchFolder::writeFile(folder / "level.ogg", std::string(second.begin(), second.end()));
    levelAmbiences.push_back("LEVEL/level.ogg");
    // The music script asks while its track is silent; the ambience script sets its ambience at
    // each tick, as scripts set the environment.
    const char* scripts[] = {"function tick() if not IsMusicPlaying() then PlayMusic('LEVEL/second.ogg') end end\n",
                             "function tick() SetEnvironmentProperty('ambience', 'LEVEL/second.ogg') end\n"};
    for (const Stream& s : kStreams) {
        SCOPED_TRACE(s.kind);
        LocalModScripts localMod;
        ScriptCore mod;
        switchMod(true);
        loadMod(mod, scripts[s.music ? 0 : 1]);
        const auto playsWithin = [&](int frames) -> bool {
            for (int i = 0; i < frames && !sounds(s, "second.ogg"); i++)
                frame({&mod});
            return sounds(s, "second.ogg");
        };
        ASSERT_TRUE(playsWithin(40));
        ASSERT_TRUE(sounds(ambienceStream, "level.ogg"));
        LogCapture log(LOG_INFO);
        switchMod(false);
        frame({&mod});
        EXPECT_FALSE(sounds(s, "second.ogg"));
        EXPECT_FALSE(holdsStream(s, "second.ogg"));
        EXPECT_FALSE(playsWithin(40));
        EXPECT_TRUE(sounds(ambienceStream, "level.ogg"));
        ASSERT_EQ(log.lines().size(), 2u) << log.text();
        for (const std::string& line : log.lines())
            EXPECT_NE(line.find(std::string(s.kind) + " "), std::string::npos) << log.text();
        EXPECT_NE(log.lines()[0].find("second.ogg stopped: its mod local-test was switched off"), std::string::npos)
            << log.text();
        EXPECT_NE(log.lines()[1].find("second.ogg not played: its mod local-test is switched off"), std::string::npos)
            << log.text();

        switchMod(true);
        EXPECT_TRUE(playsWithin(40));
        // Off and on again: the same, a line each time it stops.
        switchMod(false);
        frame({&mod});
        EXPECT_FALSE(sounds(s, "second.ogg"));
        switchMod(true);
        EXPECT_TRUE(playsWithin(40));
        EXPECT_TRUE(sounds(ambienceStream, "level.ogg"));
        EXPECT_EQ(log.count("switched off"), 4u) << log.text();
        EXPECT_EQ(log.count("level.ogg"), 0u) << log.text();
        endStream(s);
        mod.unload();
    }
}

// The reloads of ordinary play (a level load that keeps the music, a quickload) are no switch:
// the stream of a mod that stays on, of a mod the Mods page does not switch (the level's own) and
// of the level's own script opens and plays on across them, without a line. Another mod switched
// off leaves it alone too.
TEST_F(StreamShareTest, AStreamGoesOnAcrossTheReloadsOfOrdinaryPlayWhileItsModStaysOn)
{
    const struct {
        const char* name;
        bool ofMod;
        bool switchedOn;
    } cases[] = {
        {"a mod switched on", true, true},
        {"a mod the Mods page does not switch", true, false},
        {"the level's script", false, false},
    };
    for (const Stream& s : kStreams) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(s.kind) + ", " + c.name);
            std::unique_ptr<LocalModScripts> localMod(c.ofMod ? new LocalModScripts() : nullptr);
            registry.setBool("mods.available.local-test.active", c.switchedOn);
            registry.setBool("mods.available.local-other.active", true);
            ScriptCore script;
            loadMod(script, (ask(s, "large-comment.ogg") + "\n").c_str());
            LogCapture log(LOG_INFO);
            frame({});
            ASSERT_TRUE(opening(s)) << "opened whole in one frame";
            reloadForLevel();  // while it opens
            for (int i = 0; i < 40 && !sounds(s, "large-comment.ogg"); i++)
                frame({});
            EXPECT_TRUE(sounds(s, "large-comment.ogg"));
            reloadForLevel();  // while it plays
            TCostAccount::of("local-other").forgetRefusedWork();
            registry.setBool("mods.available.local-other.active", false);
            for (int i = 0; i < 5; i++)
                frame({});
            EXPECT_TRUE(sounds(s, "large-comment.ogg"));
            EXPECT_TRUE(log.lines().empty()) << log.text();
            endStream(s);
            script.unload();
        }
    }
}

// Ambience a script sets through the environment is that script's work: a mod's is charged to
// the mod's account and paid from its share; the level's own script's stays the level's. Under
// an allowance smaller than the track's opening, the stop names whose account it was charged to.
TEST_F(StreamShareTest, AmbienceAScriptSetsIsOpenedAsThatScriptsWork)
{
    const struct {
        bool ofMod;
        const char* account;
    } cases[] = {
        {true, "local-test"},
        {false, TCostAccount::kLevelOwner},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        std::unique_ptr<LocalModScripts> localMod(c.ofMod ? new LocalModScripts() : nullptr);
        ScriptCore script;
        loadMod(script, "function tick() if not set then SetEnvironmentProperty('ambience', 'LEVEL/large-comment.ogg') "
                        "set = true end end\n");
        EXPECT_EQ(script.chargedAccount(), &TCostAccount::of(c.account));
        frame({&script});
        frame({&script});
        // The tick's own call takes a reading or two; the slice, half the share.
        EXPECT_GT(script.mLua.processorUsedThisFrame(), 10 * DrivenShare::kClockStepNs)
            << "the slice was not paid from the script's share";

        TCostAccount::setWorkAllowance(20'000, 0);
        sound.unloadLevelSounds();
        scene.environment().ambiencePath = TString();
        script.mLua.setGlobalBool("set", false);
        LogCapture log(LOG_WARNING);
        for (int i = 0; i < 40 && (sound.ambiences.isEmpty() || sound.ambiences[0]->opening); i++)
            frame({&script});
        const std::vector<std::string> warnings = log.linesAtLeast(LOG_WARNING);
        ASSERT_EQ(warnings.size(), 1u) << log.text();
        EXPECT_NE(warnings[0].find("large-comment.ogg"), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find("allowance of " + std::string(c.account)), std::string::npos) << warnings[0];

        TCostAccount::setWorkAllowance(0, 0);
        sound.unloadLevelSounds();
        scene.environment().ambiencePath = TString();
        script.unload();
    }
}

TEST_F(SoundNativesTest, WrongTypesNaNAndHugeNumbersAreScriptErrors)
{
    run("h = LoadSound('wood/hit-s0') l = LoadLoop('wood/slide-s-loop')");
    const char* calls[] = {
        "LoadSound(12)",
        "LoadSound('wood/hit-s0', 0/0)",
        "LoadLoop({}, 3)",
        "PlaySound('one')",
        "PlaySound(h, Vec(0/0, 0, 0))",
        "PlaySound(h, nil, 0/0)",
        "PlaySound(h, nil, 1, 'yes')",
        "PlaySound(h, nil, 1, true, 1/0)",
        "PlaySound(2^40)",
        "PlaySoundForUser(h, 2^40)",
        "PlayLoop(l, Vec(1, 2, 3), 1/0)",
        "PlayLoop(l, 7)",
        "StopSound('v')",
        "SetSoundProgress(1, 0/0)",
        "SetSoundLoopProgress(l, -1/0)",
        "SetSoundLoopUser(l, 1e12)",
        "PlayMusic(nil)",
        "SetMusicPaused(1)",
        "SetMusicProgress(0/0)",
        "SetMusicVolume('loud')",
        "SetMusicLowPass(1/0)",
        "LoadHaptic(5)",
        "CreateHaptic(0/0)",
        "PlayHaptic('x', 0/0)",
        "PlayHapticDirectional('x', 'left')",
        "HapticIsPlaying(nil)",
        "SetToolHaptic('gun', 'x', 1/0)",
        "StopHaptic({})",
    };
    for (const char* call : calls) {
        const std::string native = std::string(call).substr(0, std::string(call).find('('));
        EXPECT_FALSE(host.mLua.runSource("bad.lua", call)) << call;
        EXPECT_NE(std::string(host.mLua.getLastError().c_str()).find(native), std::string::npos)
            << call << ": " << host.mLua.getLastError().c_str();
    }
}

}  // namespace
