// A script that never returns no longer holds the game: the window's close and SIGTERM, which
// arrive while the script runs (in Lua code or in a string function's C), end the run once its
// call has been stopped. The real window on
// a private X server, the game on a recording renderer, the main loop's frame and pump.
#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <string>

#include "../support/scratch_folder.h"
#include "app/window.h"
#include "game_test_support.h"
#include "game_window_support.h"
#include "script/scriptcore.h"

namespace {

std::atomic<bool> gScriptRuns{false};
void (*gSendOnRun)() = nullptr;  // the close, sent as the script's stuck call begins

void pushQuitEvent()
{
    SDL_Event e{};
    e.type = SDL_QUIT;  // what the window manager's close of the last window becomes
    SDL_PushEvent(&e);
}

void sendTerminate()
{
    kill(getpid(), SIGTERM);
}

class StuckScriptTest : public testing::Test {
protected:
    void SetUp() override
    {
        bool opened = false;
        openGameWindowForTest(window, input, opened);
        if (!opened)
            return;
        ScriptCore::setDefaultInstructionLimit(20000000);
    }
    void TearDown() override
    {
        ScriptCore::setDefaultInstructionLimit(ScriptCore::kInstructionLimit);
        destroyWindow(window);
    }

    Window window;
    TInput input;
};

TEST_F(StuckScriptTest, CloseAndTerminateEndTheRunWhileAScriptIsStuck)
{
    // SDL turns SIGTERM into its quit event only where the signal had no handler of its own.
    struct sigaction current {};
    sigaction(SIGTERM, nullptr, &current);
    ASSERT_NE(current.sa_handler, SIG_DFL) << "the window system handles SIGTERM";

    const struct {
        const char* what;
        void (*send)();
    } sends[] = {{"the window's close", pushQuitEvent}, {"SIGTERM", sendTerminate}};
    // Stuck in Lua code, and stuck in C inside the string library, where no count hook fires.
    const struct {
        const char* what;
        const char* body;
    } stuck[] = {{"a loop", "  while true do end\n"},
                 {"a pattern search", "  string.find(('a'):rep(20000), '.-.-.-.-b')\n"},
                 {"a repetition", "  for i = 1, 1e9 do string.rep('', 2^31 - 1) end\n"}};
    for (const auto& script : stuck) {
        for (const auto& c : sends) {
            SCOPED_TRACE(std::string(script.what) + ", " + c.what);
            quitRequested = false;
            GameFixture f(TRendererContext::kApiOpenGL);
            ASSERT_TRUE(f.runUntil(GAME_STATE_SPLASH));
            f.game->switchState(GAME_STATE_MENU);
            ScratchFolder folder;
            ScratchFolder::writeFile(folder / "stuck.lua", std::string("function tick()\n  Running()\n") + script.body + "end\n");
            Hud& menu = *f.game->getMenuScreen();
            ASSERT_TRUE(menu.load((folder / "stuck.lua").c_str()));
            // The close comes while the script's call is going round its loop: sent from the
            // call itself as it begins, so no other thread's wake-up decides when it lands.
            menu.mLua.registerFunction("Running", [](void*, TLuaStack&, TLuaStack&) {
                if (!gScriptRuns.exchange(true))
                    gSendOnRun();
            });
            gScriptRuns = false;
            gSendOnRun = c.send;
            int passes = 0;
            for (; passes < 10 && !isQuitRequested(); passes++) {
                f.frame(1.0 / 60.0);
                input.clearFrameEdges();
                pumpMessages(window, &input);
            }
            EXPECT_TRUE(gScriptRuns);
            EXPECT_TRUE(isQuitRequested()) << "after " << passes << " passes";
            EXPECT_LE(passes, 2);
            EXPECT_TRUE(f.log.contains("stuck.lua\"]:3: stopped after 20000000 instructions without returning"));
            EXPECT_FALSE(menu.isLoaded());
            // The next run starts from a window that has not been closed.
            destroyWindow(window);
            ASSERT_TRUE(createWindow(window, 0, DISPLAY_MODE_WINDOWED, 0, "Skorvale", 101));
            pumpMessages(window, &input);
        }
    }
}

}  // namespace
