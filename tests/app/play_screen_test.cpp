// A screen in play: in the demo level the player walks from the spawn point to the terminal,
// presses the interact key, and the camera eases in front of its screen; he moves the screen's
// cursor with the mouse onto the picture's button and clicks it, sees the picture on the
// screen's surface, and steps back with the interact key. The sledge he holds is put away while
// he works the screen and back in his hand after. Fixed frame length and random seed.
// SKV_PLAY_PNG=prefix writes the frames it reads back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/game.h"
#include "game/camera.h"
#include "game/player.h"
#include "render/renderer.h"
#include "audio/soundbank.h"
#include "script/script_screen_host.h"
#include "script/scriptcore.h"
#include "script/ui/script_ui.h"
#include "game_test_support.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tfilestream.h"
#include "tlib/gfx/timagecoder_png.h"
#include "world/entity/screen.h"
#include "world/entity/trigger.h"
#include "world/scene/scene.h"

namespace {

class PlayScreenTest : public HeadlessGameTest {
protected:
    // Mouse moves that turn the view's heading toward a point, as a player would.
    bool turnTowards(const TVec3& target)
    {
        const TVec3 eye = game->getCamera()->mTransform.pos;
        const TVec3 view = game->getCamera()->mTransform.rotateVector(TVec3(0.0f, 0.0f, -1.0f));
        const TVec3 want = target - eye;
        const float yaw = std::atan2(view.z * want.x - view.x * want.z, want.x * view.x + want.z * view.z);
        if (std::fabs(yaw) < 0.03f)
            return true;
        input.onMouseMove(int(clampf(-yaw / 0.002f, -30.0f, 30.0f)), 0);
        frame();
        return false;
    }
};

} // namespace

TEST_F(PlayScreenTest, TheTerminalIsUsedClickedAndLeft)
{
    enterDemoLevelFromMenu();
    if (HasFatalFailure())
        return;
    clock.next = 2.0 * Game::kFixedStep;
    settleFade();
    for (int i = 0; i < 10; i++)
        frame();
    EXPECT_FALSE(log.contains("screen elements are not supported"));
    Scene& scene = *game->getScene();
    TArray<Entity*> found;
    scene.findTaggedEntitiesOfKind("terminal", EntityKind::Screen, found);
    ASSERT_EQ(found.count(), 1);
    Screen& screen = *static_cast<Screen*>(found[0]);
    found.clear();
    scene.findTaggedEntitiesOfKind("terminal", EntityKind::Trigger, found);
    ASSERT_EQ(found.count(), 1);
    const Trigger& spot = *static_cast<Trigger*>(found[0]);
    ASSERT_NE(screen.ui(), nullptr);
    EXPECT_TRUE(screen.ui()->hasUi()) << "the terminal's script draws";
    // The screen faces the spawn point: its surface normal points toward -x.
    const TVec3 facing = screen.getWorldTransform().rotateVector(TVec3(0.0f, 0.0f, 1.0f));
    EXPECT_LT(facing.x, -0.99f);

    readMainTarget("terminal-from-spawn");
    // The sledge in hand.
    key("1");
    ASSERT_EQ(game->getRegistry()->getString("game.player.tool"), "sledge");
    Player& player = *game->getPlayer();
    for (int i = 0; i < 5; i++)
        frame();
    ASSERT_NE(player.mToolBody, nullptr);

    // Walk onto the spot in front of the terminal.
    const TVec3 goal = spot.transform.pos;
    int forward = 0;
    ASSERT_TRUE(keyCodeFromName("w", forward));
    for (int leg = 0; leg < 6 && !spot.containsPoint(game->getPlayer()->mTransform.pos + TVec3(0, 0.5f, 0)); leg++) {
        for (int i = 0; i < 200 && !turnTowards(goal); i++) {
        }
        input.onKeyDown(forward);
        for (int i = 0; i < 20 && !spot.containsPoint(game->getPlayer()->mTransform.pos + TVec3(0, 0.5f, 0)); i++)
            frame();
        input.onKeyUp(forward);
        frame();
    }
    for (int i = 0; i < 20; i++)
        frame();
    ASSERT_TRUE(spot.containsPoint(game->getPlayer()->mTransform.pos + TVec3(0, 0.5f, 0)))
        << "the player stands in front of the terminal";

    readMainTarget("terminal-approach");

    // Interact: the level's script hands him the screen and the camera eases in front of it.
    key("e");
    frame();
    ASSERT_EQ(scene.playerScreen(), &screen);
    // Scripts read that he uses a screen, and that his hands and tools are his no longer.
    Registry& keys = *game->getRegistry();
    EXPECT_TRUE(keys.getBool("game.player.usescreen"));
    EXPECT_FALSE(keys.getBool("game.player.interactive"));
    EXPECT_FALSE(keys.getBool("game.player.canusetool"));
    for (int i = 0; i < 60; i++)
        frame();
    const TVec3 eye = game->getCamera()->mTransform.pos;
    const TTransform face = screen.getWorldTransform();
    EXPECT_LT((eye - face.pos).length(), 1.0f) << "the camera is close in front of the screen";
    EXPECT_LT(eye.x, face.pos.x);
    // Working the screen he has put his tool away: none in sight, none to use.
    EXPECT_EQ(player.mToolBody, nullptr);
    EXPECT_FALSE(player.mToolUsable);
    EXPECT_FALSE(game->getRegistry()->getBool("game.player.canusetool"));

    // The cursor starts in the middle of the picture; the button lies 120 pixels below it.
    const TVec2 start = screen.ui()->cursor();
    EXPECT_EQ(start.x, 320.0f);
    EXPECT_EQ(start.y, 200.0f);
    input.onMouseMove(0, 120);
    frame();
    EXPECT_EQ(screen.ui()->cursor().y, 320.0f);
    input.onButtonDown(1);
    frame();
    input.onButtonUp(1);
    frame();
    frame();
    EXPECT_EQ(game->getRegistry()->getInt("level.terminal.presses"), 1) << "the click reached the screen's button";
    // The mouse moves the cursor, not the player's view, and the cursor stays on the picture.
    input.onMouseMove(5000, 0);
    frame();
    EXPECT_EQ(screen.ui()->cursor().x, 640.0f);

    // The screen in use is drawn once more over the image while the view is in front of it.
    EXPECT_GT(game->getRenderer()->screenViewFramesDrawn(), 50);
    // The picture fills the view's middle: the terminal's dark teal, lit by its glow.
    const std::vector<uint8_t> image = readMainTarget("terminal-in-use");
    const uint8_t* c = &image[(size_t(kHeight / 2 - 20) * kWidth + size_t(kWidth / 2 - 40)) * 3];
    EXPECT_GT(int(c[1]) + int(c[2]), 2 * int(c[0]) + 10)
        << "the picture's blue-green at the view's middle: " << int(c[0]) << " " << int(c[1]) << " " << int(c[2]);

    // Interact again steps back; the camera returns to the player's eyes.
    key("e");
    EXPECT_EQ(scene.playerScreen(), nullptr);
    frame();
    EXPECT_FALSE(keys.getBool("game.player.usescreen"));
    EXPECT_TRUE(keys.getBool("game.player.interactive"));
    for (int i = 0; i < 40; i++)
        frame();
    EXPECT_GT((game->getCamera()->mTransform.pos - face.pos).length(), 0.8f);
    EXPECT_NE(player.mToolBody, nullptr) << "the sledge is back in his hand";
    EXPECT_EQ(player.mSledgeTimer, 0.0f) << "the clicks on the screen swung no sledge";
    const int32_t drawn = game->getRenderer()->screenViewFramesDrawn();
    frame();
    EXPECT_EQ(game->getRenderer()->screenViewFramesDrawn(), drawn) << "nothing over the image once left";
    EXPECT_EQ(log.errorCount(), 0u);
}

// The terminal's screen script keeps a hum going with a UI loop each frame it draws; the game
// advances the loops of every screen's script, so the hum is heard from the spawn point, a few
// metres from the terminal.
TEST_F(PlayScreenTest, TheTerminalHumsFromItsScreen)
{
    enterDemoLevelFromMenu();
    if (HasFatalFailure())
        return;
    clock.next = 2.0 * Game::kFixedStep;
    settleFade();
    for (int i = 0; i < 20; i++)
        frame();
    TArray<Entity*> found;
    game->getScene()->findTaggedEntitiesOfKind("terminal", EntityKind::Screen, found);
    ASSERT_EQ(found.count(), 1);
    ScriptCore* core = scriptCoreOfScreen(*static_cast<Screen*>(found[0]));
    ASSERT_NE(core, nullptr);
    ScriptUi* ui = dynamic_cast<ScriptUi*>(core->ui());
    ASSERT_NE(ui, nullptr);
    SoundLoop* const* hum = ui->uiLoops.findValue("light/hum.ogg");
    ASSERT_NE(hum, nullptr) << "the screen's script asked for its loop";
    EXPECT_GT((*hum)->current.gain, 0.1f) << "and the loop sounds";
    EXPECT_NE((*hum)->voice, nullptr);
}
