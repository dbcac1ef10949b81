/*
 * Checks how game options travel between a GameOptions, the registry and an XML file, and how a
 * graphics back end is picked. seedDefaults() fills in the keys a registry lacks from the object's
 * fields and moves older settings to their new names; read() then copies the registry into the
 * fields. The back-end tests give chooseRendererBackend() a fake factory that notes each attempt
 * and succeeds only for the APIs a case lists. quitRequested and the message box handler are
 * global, so the tests that use them set them first and put them back.
 */
#include "app/device.h"
#include "app/game_options.h"
#include "app/options_support.h"
#include "os/video/os_message_box.h"
#include "tlib/base/tfilemanager.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tregistry.h"
#include "../support/recording_renderer.h"
#include "tlib/gfx/trenderer_context.h"

#include "../support/log_capture.h"
#include "../support/scratch_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs parallel to kRecordDefaults: a key and its default share an index, for example fov at index
// 2 with 90. A key added here needs its default at the same place there, and the literal 21 in the
// loop below has to grow with them.
const char* const kRecordKeys[] = {
    "options.gfx.renderscale",  "options.gfx.gamma",           "options.gfx.fov",
    "options.gfx.motionblur",   "options.gfx.barrel",          "options.gfx.dof",
    "options.gfx.quality",      "options.gfx.vsync",           "options.gfx.gfxapi",
    "options.gfx.particledensity", "options.audio.soundvolume", "options.audio.ambiencevolume",
    "options.audio.musicvolume", "options.audio.menumusic",    "options.input.smoothing",
    "options.input.sensitivity", "options.input.controller_sensitivity_x",
    "options.input.controller_sensitivity_y", "options.input.invert", "options.input.toolsway",
    "options.input.headbob",
};
const int kRecordDefaults[] = {100, 100, 90, 1, 1, 1, 3, 1, 1, 1, 100, 100, 100, 1, 0, 100, 100, 100, 0, 1, 100};

}  // namespace

TEST(GameOptionsTest, FreshRegistryGetsEveryDefault)
{
    Registry registry;
    GameOptions options;
    options.seedDefaults(registry);
    for (int i = 0; i < 21; i++)
        EXPECT_EQ(registry.getString(kRecordKeys[i]), TString::format("%d", kRecordDefaults[i])) << kRecordKeys[i];
    EXPECT_EQ(registry.getInt("options.input.zoom_sensitivity"), 100);
    EXPECT_EQ(registry.getString("options.input.gamepad.vibration"), "strong");
    EXPECT_EQ(registry.getString("options.input.gamepad.triggerEffects"), "strong");
    EXPECT_EQ(registry.getString("options.input.gamepad.stick.left.function"), "radial");
    EXPECT_TRUE(registry.hasKey("options.input.gamepad.trigger.right.inner_deadzone"));
    EXPECT_TRUE(registry.hasKey("options.input.gamepad.stick.right.preset"));

    GameOptions back;
    // A value no default has, so the 90 below can only have come from read().
    back.fov = -1;
    back.read(registry);
    EXPECT_EQ(back.fov, 90);
    EXPECT_EQ(back.headBob, 100);
}

TEST(GameOptionsTest, OlderSettingsAreCarriedForwardAndUserValuesKept)
{
    Registry registry;
    // Set without any controller sensitivity: seeding then takes 60 for both controller axes
    // instead of the default 100.
    registry.setInt("options.input.sensitivity", 60);
    registry.setInt("options.gfx.fov", 75);
    registry.setString("options.input.keymap.forward", "w");
    registry.setString("options.input.keymap.backward", "s");
    registry.setString("options.input.gamepad.vibration", "weak");
    registry.setString("options.gfx.quality", "high");  // no digits: reads 0

    GameOptions options;
    // Has to come before read(), because seeding is what creates the controller keys and renames
    // the keymap ones.
    options.seedDefaults(registry);
    options.read(registry);
    EXPECT_EQ(options.controllerSensitivityX, 60);
    EXPECT_EQ(options.controllerSensitivityY, 60);
    EXPECT_EQ(options.fov, 75);
    // The key exists, so seeding leaves its text alone and the default of 3 does not step in.
    EXPECT_EQ(options.quality, 0);
    EXPECT_EQ(registry.getString("options.input.keymap.up"), "w");
    EXPECT_EQ(registry.getString("options.input.keymap.down"), "s");
    EXPECT_FALSE(registry.hasKey("options.input.keymap.forward"));
    EXPECT_FALSE(registry.hasKey("options.input.keymap.backward"));
    EXPECT_EQ(registry.getString("options.input.gamepad.vibration"), "weak");

    // An earlier build wrote a binding that the options take no more (a control character, in
    // hexadecimal): it cannot move to the new name, so it stays under the old one, not lost.
    ScratchFolder dir;
    const std::string path = dir / "options.xml";
    // The hexadecimal value is two bytes, 77 for "w" and 01 for the control character. Loading
    // accepts them, while setting the same value under a new key is refused.
    ScratchFolder::writeFile(path, "<registry version=\"1.5.4\"><options><input><keymap>"
                                   "<forward hex=\"7701\"/></keymap></input></options></registry>");
    Registry earlier;
    ASSERT_TRUE(earlier.loadXml("options", TString(path.c_str())));
    LogCapture log(LOG_WARNING);
    GameOptions().seedDefaults(earlier);
    EXPECT_EQ(earlier.getString("options.input.keymap.forward"), "w\x01");
    Registry fresh;
    GameOptions().seedDefaults(fresh);
    // With the move refused, the new name gets the same default as in a registry that never had
    // the old key.
    EXPECT_EQ(earlier.getString("options.input.keymap.up"), fresh.getString("options.input.keymap.up"));
    EXPECT_EQ(log.count("Registry: options.input.keymap.up is not set"), 1u) << log.text();
}

TEST(GameOptionsTest, ResetsWriteOnlyTheirGroupAndForceOverwrites)
{
    Registry registry;
    GameOptions changed;
    changed.fov = 60;
    changed.particleDensity = 3;
    changed.musicVolume = 10;
    changed.headBob = 0;
    // Seeding writes this object's fields, not fixed constants, so the empty registry starts with
    // 60, 3, 10 and 0.
    changed.seedDefaults(registry);

    writeGfxOptions(registry, GameOptions());
    EXPECT_EQ(registry.getInt("options.gfx.fov"), 90);
    EXPECT_EQ(registry.getInt("options.gfx.particledensity"), 1);
    EXPECT_EQ(registry.getInt("options.audio.musicvolume"), 10);
    writeAudioOptions(registry, GameOptions());
    EXPECT_EQ(registry.getInt("options.audio.musicvolume"), 100);
    EXPECT_EQ(registry.getInt("options.input.headbob"), 0);

    registry.setString("options.input.gamepad.vibration", "off");
    // Without force an existing value stays; with force, as in the second call, "off" is
    // overwritten.
    seedHapticStrengths(registry, false);
    EXPECT_EQ(registry.getString("options.input.gamepad.vibration"), "off");
    seedHapticStrengths(registry, true);
    EXPECT_EQ(registry.getString("options.input.gamepad.vibration"), "strong");
}

TEST(GameOptionsTest, OptionsFileRoundTripsThroughTheWriteQueue)
{
    ASSERT_TRUE(TJobManager::create(1));
    ScratchFolder dir;
    const TString path((dir / "options.xml").c_str());
    GameOptions written;
    written.fov = 101;
    written.invert = 1;
    {
        FileManagerWinPc files;
        Registry registry;
        written.seedDefaults(registry);
        registry.setInt("options.display.mode", 1);
        ASSERT_TRUE(registry.isModified("options"));
        registry.saveXmlAsync("options", path);
        // The flag clears as soon as the save is queued, before the queue has been drained.
        EXPECT_FALSE(registry.isModified("options"));
        // The file must be complete before the worker is destroyed and loadXml() below opens it.
        files.drainWriteQueue();
    }
    TJobManager::destroy();

    Registry back;
    ASSERT_TRUE(back.loadXml("options", path));
    GameOptions read;
    // Seeding from a plain GameOptions must not put its 90 over the 101 that came from the file.
    read.seedDefaults(back);
    EXPECT_FALSE(back.isModified("options"));  // every default was already in the file
    read.read(back);
    EXPECT_EQ(read.fov, 101);
    EXPECT_EQ(read.invert, 1);
    EXPECT_EQ(back.getInt("options.display.mode"), 1);
}

// ---- Graphics back end ------------------------------------------------------------------------

namespace {

// A renderer that draws nothing and reduces the API to one flag: 1 for Direct3D 12, 0 for any
// other number.
class NullBackend : public RecordingRenderer {
public:
    explicit NullBackend(int32_t api) { mD3DConventions = api == kApiD3D12 ? 1 : 0; }
};

// Stands in for the creation of real renderers. create() is static and gets its FakeFactory back
// through the user pointer. It notes the API before looking it up in working, so failed attempts
// appear in tried as well. The caller owns the context it returns.
struct FakeFactory {
    std::vector<int32_t> tried;
    std::vector<int32_t> working;
    static TRendererContext* create(int32_t api, void* user)
    {
        FakeFactory& f = *static_cast<FakeFactory*>(user);
        f.tried.push_back(api);
        for (int32_t w : f.working)
            if (w == api)
                return new NullBackend(api);
        return nullptr;
    }
};

// Global because the message box handler has no user pointer through which to reach a test's own
// data.
std::vector<std::string> gBoxes;
int recordBox(const char* caption, const char* text, os::MessageBoxKind, bool)
{
    gBoxes.push_back(std::string(caption) + ": " + text);
    return 1;
}

}  // namespace

TEST(GraphicsBackendChoiceTest, CandidatesInOrderEachOnce)
{
    // Each row gives the requested API, the probe result, the APIs that can be created, the
    // expected attempts in order and the API chosen. In the fourth row Direct3D 12 (1) is
    // requested and the probe allows it, but only OpenGL (0) works, so both are tried and 0 wins.
    // The fifth row shows the fallback going the other way.
    const struct {
        int32_t requested, probe;
        std::vector<int32_t> working, tried;
        int32_t chosen;
    } cases[] = {
        {0, 2, {0}, {0}, 0},           // OpenGL asked for and working: nothing else tried
        {1, 2, {0, 1}, {0}, 0},        // Direct3D 12 unusable: never tried
        {1, 0, {1}, {1}, 1},
        {1, 0, {0}, {1, 0}, 0},        // falls back to OpenGL
        {0, 0, {1}, {0, 1}, 1},
        {4, 2, {0}, {0}, 0},           // an API this platform does not know is skipped
    };
    quitRequested = false;
    for (const auto& c : cases) {
        FakeFactory factory;
        factory.working = c.working;
        const RendererChoice choice = chooseRendererBackend(c.requested, c.probe, FakeFactory::create, &factory);
        EXPECT_EQ(factory.tried, c.tried) << "requested " << c.requested;
        // Stops the test here on failure, since the context is dereferenced below.
        ASSERT_NE(choice.context, nullptr);
        EXPECT_EQ(choice.api, c.chosen);
        EXPECT_EQ(choice.context->getApiKind(), c.chosen);
        delete choice.context;
    }
    EXPECT_FALSE(quitRequested);
}

TEST(GraphicsBackendChoiceTest, NoBackendEndsTheRunWithAMessage)
{
    LogCapture errors(LOG_ERROR);
    gBoxes.clear();
    os::setMessageBoxHandler(recordBox);
    quitRequested = false;

    FakeFactory factory;
    // The factory's working list is empty, so every attempt returns null.
    const RendererChoice choice = chooseRendererBackend(1, 0, FakeFactory::create, &factory);
    // Restored before the checks, so later tests do not write into gBoxes.
    os::setMessageBoxHandler(nullptr);

    EXPECT_EQ(choice.context, nullptr);
    EXPECT_EQ(factory.tried, (std::vector<int32_t>{1, 0}));
    EXPECT_TRUE(quitRequested);
    // The whole log is compared: the failure is reported once, not once per API tried, and the box
    // shows the same text.
    EXPECT_EQ(errors.lines(), std::vector<std::string>{kNoGraphicsBackendMessage});
    EXPECT_EQ(gBoxes, std::vector<std::string>{std::string("Skorvale: ") + kNoGraphicsBackendMessage});
    // Cleared so that the request to quit does not leak into later tests.
    quitRequested = false;
}
