// GameUiLink: the game object as the script UI sees it (UiGameLink): frame number, output size,
// pointer and focus modes, the UI's pipelines and fonts, the cameras, and the requests the UI
// and the menu scripts make (cursor, interactive script, levels, menu, quit, UI screens). The
// game object owns one for its life and hands it down with setUiGameLink. Main thread only.
#pragma once

#include "script/ui/ui_game_link.h"
#include "script/ui/ui_pipelines.h"

class Game;

class GameUiLink : public UiGameLink {
public:
    explicit GameUiLink(Game& game) : mGame(game) {}

    int32_t frameNumber() const override;
    int32_t outputWidth() const override;
    int32_t outputHeight() const override;
    bool usesGamepadPointer() const override;
    bool focusNavigationActive() const override;
    bool cursorShown() const override;
    const UiPipelines* pipelines() const override;
    FontRegistry* fonts() const override;
    GameInput* gameInput() const override;
    const TCamera* gameCamera() const override;
    TVec3 cameraPosition() const override;
    TQuat cameraRotation() const override;
    const TCamera* uiCamera() const override;
    TVec2 distortPixel(const TVec2& pixel) const override;
    TVec3 pixelToWorldDirection(const TVec2& pixel) const override;

    void setCursorState(int32_t state) override;
    void makeInteractive(ScriptCore* script) override;
    void reloadPadBindings() override;
    void refreshModTexts() override;
    void holdPauseAndMap() override;
    void startLevel(const TString& id, const TString& file, const TString& layers, bool instant) override;
    void resumeLevel(const TString& id, const TString& file, const TString& layers, const TString& savePath) override;
    void requestMenu(const TString& scriptPath) override;
    void requestQuit() override;
    void startUi(const TString& path) override;
    void requestQuicksave() override;
    void requestQuickload() override;
    int32_t gameState() const override;
    void restartLevel() override;
    bool runCommand(const TString& key, const TString* args, int32_t argumentCount, bool& answer) override;
    int32_t pauseMenuId() const override;
    TString pauseMenuText() const override;
    TString currentLevelModId() const override;
    int32_t displayCount(int32_t option) const override;
    TString displayName(int32_t display) const override;
    int32_t resolutionCount(int32_t display, int32_t mode) const override;
    void resolution(int32_t display, int32_t mode, int32_t index, int32_t& width, int32_t& height) const override;
    void permitScreenRecord(bool permitted) override;
    ModManager* modManager() const override;
    void useModInLevel(const TString& modId) override;

private:
    Game& mGame;
    mutable UiPipelines mPipelines;  // the renderer catalogue's, as the UI takes them
};
