// A player with what it reaches through the game object: a registry, the game's input, a scene
// for the spawn point and frame counter, a sound manager on a silent device with the selection
// sounds loaded, and haptics; its scene is empty. Frames are driven through
// the real input path: keys and buttons go into a GameInput, its update turns them into actions,
// and Player::handleInput reads them.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "audio/soundmanager.h"
#include "audio/taudiodevice.h"
#include "game/haptics.h"
#include "game/input/gameinput.h"
#include "game/player.h"
#include "tlib/base/tregistry.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"

// An output device that never renders.
class SilentDevice : public TAudioDevice {
public:
    bool start(TAudioSource*) override { return true; }
    void stop() override {}
    int sampleRate(uint8_t, uint8_t) override { return 48000; }
    int channels(uint8_t, uint8_t) override { return 2; }
};

struct PlayerRig {
    PlayerRig() : sound(new SilentDevice()), scene(nullptr)
    {
        gameInput.init(nullptr);
        frameInput.init(nullptr);
        Player::GameState& g = player.game;
        g.registry = &registry;
        g.sound = &sound;
        g.haptics = &haptics;
        g.input = &gameInput;
        g.scene = &scene;
        scene.frameCount = 100;  // past the frames in which look input is ignored
        // Filed with the manager, which releases its loaded banks before its mixer.
        for (SoundBank* bank : {&sound.toolSelect, &sound.toolSelectFail, &sound.scope})
            sound.loadedSounds.push(bank);
        sound.toolSelect.load("tool-select", "snd", true);
        sound.toolSelectFail.load("tool-select-fail", "snd", true);
        sound.scope.load("tools/scope0", "snd", true);
    }

    // Enables the built-in tools given by id (and only those).
    void enableTools(std::initializer_list<int> ids)
    {
        for (int id = 1; id < kToolCount; id++)
            registry.setBool("game.tool." + getToolId(id) + ".enabled", false);
        for (int id : ids)
            registry.setBool("game.tool." + getToolId(id) + ".enabled", true);
    }
    TString tool() { return registry.getString("game.player.tool"); }

    // One frame: the edges of the last frame end, `feed` presses or releases keys and buttons,
    // the input update turns them into actions, and the player handles them.
    void frame(const std::function<void(GameInput&)>& feed = nullptr, float dt = 1.0f / 60.0f)
    {
        frameInput.clearFrameEdges();
        if (feed)
            feed(frameInput);
        frameInput.update(dt, nullptr, INPUT_LAYOUT_PLAYER, false);
        // Every frame is a fixed step later, so the selection sounds are never too soon.
        sound.game.stepCount += 60;
        player.handleInput(dt, frameInput);
    }
    // Whether a bank played in the last frame.
    bool played(const SoundBank& bank) const { return bank.lastTick == sound.game.stepCount; }

    Registry registry;
    GameInput gameInput;   // the game object's own input (profile, light colour)
    GameInput frameInput;  // the copy handed to the player each frame
    SoundManager sound;
    HapticManager haptics;
    Scene scene;
    Player player;
};
