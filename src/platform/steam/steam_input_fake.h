// The in-process Steam Input behind SteamInput(), for tests: a list of controllers with their
// types, the action names the controller configuration knows (each with its origin), the state
// of every digital and analog action per controller, and a log of what the game sent back
// (rumble, light bar, trigger effects, action sets). Steam must be running (steam_fake.h) for
// SteamInput() to answer. Main thread only.
//
//   SteamInputFakeConfig& in = steamInputFake();
//   in.controllers.push({.handle = 11, .type = 3});
//   in.digital.set("jump", 153);            // bound to the A button
//   steamInputFakeSetDigital(11, "jump", true);
#pragma once

#include <cstdint>

#include "platform/steam/steam_api.h"
#include "tlib/base/tarray.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tstring.h"

struct SteamInputFakeController {
    steam::InputHandle handle = 0;
    int32_t type = 3;  // Xbox One
};

struct SteamInputFakeConfig {
    bool available = true;  // the interface exists while Steam runs
    bool initSucceeds = true;
    TArray<SteamInputFakeController> controllers;
    // The configuration's actions by name, with the origin each is bound to (0: not bound).
    THashMap<TString, int32_t> digital;
    THashMap<TString, int32_t> analog;
    // Action sets the configuration knows.
    TArray<TString> actionSets{"PlayerControls", "DrivingControls", "MenuControls"};
};

struct SteamInputFakeLog {
    int32_t inits = 0;
    int32_t runFrames = 0;
    int32_t shutdowns = 0;
    int32_t bindingPanels = 0;
    struct Rumble {
        steam::InputHandle controller;
        uint16_t left, right, leftTrigger, rightTrigger;
    };
    TArray<Rumble> rumble;
    struct Light {
        uint8_t r, g, b;
        uint32_t flags;
    };
    TArray<Light> lights;
    int32_t triggerEffects = 0;
    steam::TriggerEffectParam lastTriggerEffect{};
};

// Replaces the config and clears the log and every action's state.
void steamInputFakeSetUp(const SteamInputFakeConfig& config);
SteamInputFakeConfig& steamInputFake();
SteamInputFakeLog& steamInputFakeLog();
// A controller's digital action held or released, and an analog action's position.
void steamInputFakeSetDigital(steam::InputHandle controller, const char* action, bool down);
void steamInputFakeSetAnalog(steam::InputHandle controller, const char* action, float x, float y);
// The action set last activated on a controller (its name; empty for none).
TString steamInputFakeActiveSet(steam::InputHandle controller);
// The glyph path the fake gives an origin.
TString steamInputFakeGlyph(int32_t origin);
