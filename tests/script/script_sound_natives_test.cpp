// The sound, music and haptic natives from a script: loading with clamped ranges, playing at the
// listener and following the voice, handles of the wrong kind or of unloaded sounds doing
// nothing, the one-frame music keys; and one table of calls with wrong types, NaN, infinities
// and huge numbers, each a script error naming the native.
#include <gtest/gtest.h>

#include "../support/silent_audio_device.h"
#include "audio/soundmanager.h"
#include "audio/taudiochannel.h"
#include "game/haptics.h"
#include "script/script_world_host.h"
#include "script_world_test_support.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tregistry.h"
#include "tlib/script/tluascript.h"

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

// A track a script asks for is its owner's work: a mod's opening is charged to the mod's account
// and takes at most part of its scripts' share of a frame; a level's own script's is the level's.
TEST_F(SoundNativesTest, PlayMusicOpensTheTrackAsTheWorkOfTheScriptsOwner)
{
    LocalModScripts localMod;
    ScriptCore mod;
    ScratchFolder::writeFile(folder / "mod.lua", "");
    ASSERT_TRUE(mod.load((folder / "mod.lua").c_str()));
    ASSERT_TRUE(mod.mLua.runSource("music.lua", "PlayMusic('track.ogg')")) << mod.mLua.getLastError().c_str();
    EXPECT_EQ(sound.musicOwner.account, &TCostAccount::of("local-test"));
    ASSERT_TRUE(sound.musicOwner.sliceNs);
    ASSERT_NE(mod.mLua.groupBudget(), nullptr);
    const int64_t share = mod.mLua.groupBudget()->processorLimit();
    ASSERT_GT(share, 0);
    EXPECT_GT(sound.musicOwner.sliceNs(), 0);
    EXPECT_LT(sound.musicOwner.sliceNs(), share);
    mod.unload();

    run("PlayMusic('track.ogg')");
    EXPECT_EQ(sound.musicOwner.account, &TCostAccount::level());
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
