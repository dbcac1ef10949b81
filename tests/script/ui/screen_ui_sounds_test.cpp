// The UI sounds of a script that runs on an in-world screen play at the screen, through the
// pool of the world's screens, fading with the listener's distance; the game's own UI scripts
// keep playing theirs in the player's pool at full volume.
#include <gtest/gtest.h>

#include "../../support/silent_audio_device.h"
#include "audio/soundmanager.h"
#include "audio/taudiochannel.h"
#include "script/script_screen_host.h"
#include "script/script_world_host.h"
#include "ui_test_support.h"
#include "world/entity/screen.h"

namespace {

SoundManager* gScreenTestSound = nullptr;

class ScreenSoundWorld : public ScriptWorldHost {
public:
    Player* player() override { return nullptr; }
    Camera* camera() override { return nullptr; }
    SoundManager* sound() override { return gScreenTestSound; }
};

float loudestVoice(const TAudioChannelPool& pool, int& playing)
{
    float loudest = 0.0f;
    playing = 0;
    for (const TAudioChannelPool::Entry& e : pool.voices)
        if (e.voice->playing) {
            playing++;
            loudest = std::max(loudest, float(e.voice->volume));
        }
    return loudest;
}

class ScreenUiSoundsTest : public ::testing::Test {
protected:
    ScreenUiSoundsTest() : renderer(std::make_unique<RecordingRenderer>()), ui(renderer.get()), sound(new SilentAudioDevice())
    {
        gScreenTestSound = &sound;
        setScriptWorldHost(&world);
        installScreenUiFactory();
        sound.update();
    }
    ~ScreenUiSoundsTest() override
    {
        // The UI hosts release their sounds into the sound manager, which goes first.
        ui.hosts.clear();
        setScreenUiFactory(nullptr);
        setScriptWorldHost(nullptr);
        gScreenTestSound = nullptr;
    }
    // A screen at x metres from the listener whose script clicks once on its first tick.
    std::unique_ptr<Screen> clickingScreen(float x)
    {
        const std::string path = ui.folder / ("screen" + std::to_string(int(x * 10)) + ".lua");
        ScratchFolder::writeFile(path, "function tick() if not clicked then UiSound('clickdown.ogg') clicked = true end end\n"
                                       "function draw() end\n");
        auto screen = std::make_unique<Screen>(nullptr);
        screen->transform.pos = TVec3(x, 0, 0);
        screen->scriptPath = path.c_str();
        screen->setup();
        screen->tick(1.0f / 60.0f, GameInput(), false);
        return screen;
    }

    std::unique_ptr<RecordingRenderer> renderer;
    UiHosts ui;
    SoundManager sound;
    ScreenSoundWorld world;
};

TEST_F(ScreenUiSoundsTest, AScreensClicksPlayAtTheScreenAndFadeWithDistance)
{
    int player = 0, screens = 0;
    auto near = clickingScreen(1.0f);
    loudestVoice(*sound.playerPool, player);
    const float nearVolume = loudestVoice(*sound.uiPool, screens);
    EXPECT_EQ(player, 0) << "not the player's own UI pool";
    ASSERT_EQ(screens, 1);
    EXPECT_GT(nearVolume, 0.0f);

    // Within 2 m of the listener a screen's sounds play at full volume; past 2 m they fade
    // linearly towards the screen's 15 m range (at 2.5 m the listener's own law is still 1).
    for (float x : {0.5f, 1.5f, 2.0f}) {
        sound.uiPool->stopAll();
        auto close = clickingScreen(x);
        EXPECT_NEAR(loudestVoice(*sound.uiPool, screens), nearVolume, 1e-4f) << x << " m";
    }
    sound.uiPool->stopAll();
    auto beyond = clickingScreen(2.5f);
    EXPECT_NEAR(loudestVoice(*sound.uiPool, screens), nearVolume * (1.0f - 0.5f / 13.0f), 1e-3f);

    // 10 m away (past the 3 m range and fading towards 15 m): far quieter.
    sound.uiPool->stopAll();
    auto far = clickingScreen(10.0f);
    EXPECT_LT(loudestVoice(*sound.uiPool, screens), 0.5f * nearVolume);

    // The game's own UI is not on a screen: the player's pool, full volume.
    Hud* menu = ui.load("function draw() end");
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(menu->mLua.runString("UiSound('clickdown.ogg')"));
    loudestVoice(*sound.playerPool, player);
    EXPECT_EQ(player, 1);
}

}  // namespace
