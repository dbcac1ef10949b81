// What the game benchmarks share: a device of a fixed size, a clock whose frames are one fixed
// step long, and a headless OpenGL context on the software driver.
#pragma once

#include "app/device.h"
#include "app/game.h"
#include "tlib/gfx/trenderer_context.h"
#include "tlib/gfx/trenderer_factory.h"
#include "tlib/gfx/trenderer_settings.h"

class BenchDevice : public Device {
public:
    BenchDevice(int width, int height) : mWidth(width), mHeight(height) {}
    void quit() override {}
    void restart() override {}
    int getWidth() override { return mWidth; }
    int getHeight() override { return mHeight; }

private:
    int mWidth, mHeight;
};

// Frames exactly one fixed step long.
class StepClock : public GameClock {
public:
    double elapsedSeconds() override { return Game::kFixedStep; }
    void restart() override {}
};

// A headless OpenGL context of the given size, or null where the machine has none.
inline TRendererContext* headlessGl(int width, int height)
{
    TRendererWindow window;
    window.width = width;
    window.height = height;
    TRendererSettings settings;
    settings.graphicsApi = TRendererContext::kApiOpenGL;
    return createRendererContext(window, settings);
}
