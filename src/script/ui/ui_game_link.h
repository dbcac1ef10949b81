// UiGameLink: what the script UI reads of the game object and asks of it. The UI sits below the
// game, so the game object hands itself down through this interface (setUiGameLink) for the
// length of its life; without one the defaults below answer (frame 0, a 1920 x 1080 output, no
// gamepad pointer, a shown cursor, requests ignored), which is what tests and tools start from.
// Main thread only.
#pragma once

#include <cstdint>

#include "tlib/base/tcamera.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tvec.h"

class FontRegistry;
class GameInput;
class ModManager;
class ScriptCore;
struct UiPipelines;

class UiGameLink {
public:
    virtual ~UiGameLink() = default;

    // ---- What the UI reads ----------------------------------------------------------------
    // The game's frame number (the roll-over of the input layers, UiGetFrameNo).
    virtual int32_t frameNumber() const { return 0; }
    // The game's output size in pixels (font sizes, world positions).
    virtual int32_t outputWidth() const { return 1920; }
    virtual int32_t outputHeight() const { return 1080; }
    // The cursor is hidden and centred and the pad was the last device: the pad drives focus
    // and the pointer does not hover.
    virtual bool usesGamepadPointer() const { return false; }
    // Focus navigation moves and activates buttons: the gamepad pointer, or the menu direction
    // actions (keys or pad) used since the mouse last moved or clicked.
    virtual bool focusNavigationActive() const { return usesGamepadPointer(); }
    // The mouse cursor is shown this frame.
    virtual bool cursorShown() const { return true; }
    // The pipelines, meshes and temporary target of the UI; null draws nothing.
    virtual const UiPipelines* pipelines() const { return nullptr; }
    virtual FontRegistry* fonts() const { return nullptr; }
    // The game's own input (not a script's copy); null without a game.
    virtual GameInput* gameInput() const { return nullptr; }
    // The 3D view's camera, its position and rotation, and the full-screen scripts' camera.
    virtual const TCamera* gameCamera() const { return nullptr; }
    virtual TVec3 cameraPosition() const { return TVec3(); }
    virtual TQuat cameraRotation() const { return TQuat(); }
    virtual const TCamera* uiCamera() const { return nullptr; }
    // The lens distortion's move of an output pixel, and a pixel's world direction.
    virtual TVec2 distortPixel(const TVec2& pixel) const { return pixel; }
    virtual TVec3 pixelToWorldDirection(const TVec2& pixel) const { return TVec3(0.0f, 0.0f, -1.0f); }

    // ---- What the UI asks for ---------------------------------------------------------------
    // The cursor request of this frame: 1 captured, 2 captured and centred, else released.
    virtual void setCursorState(int32_t state) {}
    // The script takes the UI input from the next frame on (UiMakeInteractive).
    virtual void makeInteractive(ScriptCore* script) {}
    // The pad bindings of every layout again from the options (GetButtonsByAction).
    virtual void reloadPadBindings() {}
    // The mods' language tables again, after a language switch.
    virtual void refreshModTexts() {}
    // A text field is being typed into: this frame's pause and map actions are not the game's.
    virtual void holdPauseAndMap() {}

    // ---- Game flow (StartLevel, Menu, Command) ----------------------------------------------
    // A level from its resolved file; the mod owning the file is the game's to find.
    virtual void startLevel(const TString& id, const TString& file, const TString& layers, bool instant) {}
    // The same, resumed from the binary save at savePath when the save's header is of this
    // level (id, file, layers, mod) and its mods are there; otherwise from the level's file.
    virtual void resumeLevel(const TString& id, const TString& file, const TString& layers, const TString& savePath)
    {
        startLevel(id, file, layers, false);
    }
    // Back to the menu, at the request of the script at `scriptPath` (named in the log).
    virtual void requestMenu(const TString& scriptPath) {}
    virtual void requestQuit() {}
    // The UI state with this script.
    virtual void startUi(const TString& path) {}
    // "game.quicksave" and "game.quickload": save the level as it is now, or go back to that save.
    virtual void requestQuicksave() {}
    virtual void requestQuickload() {}
    // The game object's state (GameState numbers; 0 without a game).
    virtual int32_t gameState() const { return 0; }
    // The current level again from its file (Restart).
    virtual void restartLevel() {}
    // One of the game's named commands (Command) with the script's arguments after the key, as
    // text (absent ones empty). False when the game cannot carry it out; `answer` is set by the
    // commands that give one.
    virtual bool runCommand(const TString& key, const TString* args, int32_t argumentCount, bool& answer)
    {
        return false;
    }
    // The pause menu's report of this frame: the item id (-1 for none) and the option text.
    virtual int32_t pauseMenuId() const { return -1; }
    virtual TString pauseMenuText() const { return TString(); }
    // The mod of the level being played ("" for none).
    virtual TString currentLevelModId() const { return TString(); }

    // ---- Displays, screen recording and mods (the options and mods screens) -----------------
    // The displays and their resolutions per display mode (0 exclusive, 1 windowed, 2
    // borderless); a display outside the list answers as display 0, a resolution index is
    // clamped to the list, and a mode without resolutions gives 0 x 0.
    virtual int32_t displayCount(int32_t option) const { return 0; }
    virtual TString displayName(int32_t display) const { return TString(); }
    virtual int32_t resolutionCount(int32_t display, int32_t mode) const { return 0; }
    virtual void resolution(int32_t display, int32_t mode, int32_t index, int32_t& width, int32_t& height) const
    {
        width = height = 0;
    }
    // Whether the platform may record the screen now.
    virtual void permitScreenRecord(bool permitted) {}
    // The game's mods; null without a game.
    virtual ModManager* modManager() const { return nullptr; }
    // A script brought content of this mod into the level being played: a saved game of the
    // level names the mod among those it needs.
    virtual void useModInLevel(const TString& modId) {}
};

// The link in force: the game's while it exists, else a default one. Never null.
UiGameLink& uiGameLink();
// Null puts the default back.
void setUiGameLink(UiGameLink* link);
