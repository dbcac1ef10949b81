// Fixtures for the game object's tests: a device of a fixed size, a recording renderer that
// reports a chosen API kind, a clock whose frame lengths the test sets, and a capture of the
// log. Headless and deterministic: frames are as long as the clock says.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/device.h"
#include "app/game.h"
#include "app/scene_loader.h"
#include "game/input/tinput.h"
#include "../support/log_capture.h"
#include "../support/recording_renderer.h"
#include "tlib/base/tlog.h"
#include "tlib/gfx/trenderer_settings.h"

class TestDevice : public Device {
public:
    void quit() override { quits++; }
    void restart() override { restarts++; }
    int getWidth() override { return 1280; }
    int getHeight() override { return 720; }
    bool wasRestarted() override { return restarted; }
    int quits = 0;
    int restarts = 0;
    bool restarted = false;
};

class ApiRenderer : public RecordingRenderer {
public:
    explicit ApiRenderer(int32_t apiKind) { mD3DConventions = apiKind == kApiD3D12 ? 1 : 0; }
    bool waitForGpu() override
    {
        gpuWaits++;
        return RecordingRenderer::waitForGpu();
    }
    bool present(int syncInterval, uint32_t, uint32_t) override
    {
        (void)syncInterval;
        presents++;
        return true;
    }
    int gpuWaits = 0;
    int presents = 0;
};

class ManualClock : public GameClock {
public:
    double elapsedSeconds() override { return next; }
    void restart() override {}
    double next = 1.0 / 60.0;
};

// A game on a recording renderer of the given API kind, with a manual clock.
class GameFixture {
public:
    explicit GameFixture(int32_t apiKind)
    {
        renderer = new ApiRenderer(apiKind);
        game = std::make_unique<Game>(&device, TRendererSettings(), renderer);
        game->setFrameClock(&clock);
    }
    ~GameFixture()
    {
        game.reset();
    }

    // Runs one frame of `seconds`.
    void frame(double seconds)
    {
        clock.next = seconds;
        game->frame(input);
    }
    // Frames of `seconds` until the state is `state` (at most `limit`); true when reached.
    bool runUntil(int32_t state, double seconds = 0.05, int limit = 100)
    {
        for (int i = 0; i < limit && game->getState() != state; i++) {
            frame(seconds);
            if (game->getState() == GAME_STATE_LOADING)
                game->getLoadingThread()->waitIdle();  // the job ends before the next poll
        }
        return game->getState() == state;
    }

    LogCapture log;
    TestDevice device;
    ApiRenderer* renderer = nullptr;  // owned by the game
    ManualClock clock;
    TInput input;
    std::unique_ptr<Game> game;
};
