// The fixture of the hostile-mod play tests: the real game headless as HeadlessGameTest plays it,
// with the real window the run's main loop pumps (where SIGTERM and the window's close arrive),
// the player's mods folder to drop mods into, the menu's pages as he clicks them, and passes of
// the run's main loop timed in the main thread's processor time. Each test brings its own mods
// and checks.
#pragma once

#include <string>

#include "app/window.h"
#include "game_test_support.h"

// The longest a pass may keep the main thread, in its processor time: a bound that only a call
// stuck in C reaches (a pattern search or a repetition once took minutes), not a measure of
// speed. The scripts' budgets count instructions, not time: a pass with the mods' scripts at
// their budgets cost the main thread 0.6-2.6 s, the first (which loads the mods' scripts and
// runs their inits) up to 5.6 s with every core of the machine busy, as processors shared
// with other work run slower; under the race checker (about ten times slower) and the address
// checker (7.5 s for the first pass on an idle machine) it takes that much longer.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr double kSlowestPass = 90.0;
#else
constexpr double kSlowestPass = 20.0;
#endif

// The most a hostile mod's play may add to the process's peak resident memory: the bombs took
// 1.6 GB and more before their bounds. The race checker keeps several bytes of shadow for each
// byte the game touches, so what the game admits weighs that much more there.
#if defined(__SANITIZE_THREAD__)
constexpr int64_t kMostResidentGrowth = int64_t(2048) << 20;
#else
constexpr int64_t kMostResidentGrowth = int64_t(512) << 20;
#endif

class HostileModPlayTest : public HeadlessGameTest {
protected:
    // The window first, then the game; the test is skipped where the machine has no display.
    void SetUp() override;
    // The game, the window, and every mod the test put into the player's mods folder.
    void TearDown() override;

    // The folder `name` in the player's mods folder.
    static TString modFolder(const char* name);
    // As the player puts a mod he downloaded into his mods folder: a copy of the checkout's
    // tests/data/mods/<name> (the caller checks HasFatalFailure).
    static void dropCheckoutMod(const char* name);
    // A mod written into his mods folder as `folder`: its info.txt names it `name`, and its
    // main.lua holds `main`.
    static void writeMod(const char* folder, const char* name, const std::string& main);

    // A canvas position of the menu (1920 x 1080 units) in window pixels (of the device's size:
    // a fixture may play at another than 320 x 180 by setting it before SetUp).
    int px(float canvas) const;
    // A number the menu's script lays its pages out by.
    float global(const char* name);
    // The page the menu shows ("main", "options", "mods").
    std::string menuPage();
    // The n'th page button right of Quit, the third of the main page's column: 0 Options, 1 Mods.
    void openMenuPage(int n);
    // On the Mods page: the switches of its first `rows` rows clicked, from the top.
    void switchOnFirstRows(int rows);
    // On the Mods page: the mod listed as `name` scrolled into the rows shown and its switch
    // clicked, unless it is on already; it must then be on as `id` (the caller checks
    // HasFatalFailure).
    void switchOnModNamed(const std::string& name, const std::string& id);
    // From the main page: the Mods page, the switch of its first row, which must switch on the
    // mod `id` (the player's only one), and back to the main page (the caller checks
    // HasFatalFailure).
    void switchOnOnlyMod(const char* id);
    // The player quits, starts again (so the mod folder he filled is scanned) and switches on
    // his only mod `id` from the main page (the caller checks HasFatalFailure).
    void startAgainWithOnlyMod(const char* id);
    // The player starts again with only his mod `id` on, as startAgainWithOnlyMod, and plays the
    // demo level from the main page. A `log` given keeps only what came from the Play click on:
    // what the start and the menu told is dropped (the caller checks HasFatalFailure).
    void startAgainAndPlayOnlyMod(const char* id, LogCapture* log = nullptr);
    // The main page's Play button, until the demo level plays (the caller checks
    // HasFatalFailure).
    void playFromMenu();
    // From play: Escape and the pause menu's "Main menu", until the menu shows (the caller
    // checks HasFatalFailure).
    void leaveToMainMenu();
    // From play, with keys and the mouse alone: Escape, the pause menu's "Main menu", the Mods
    // page, the switch of its first row (which must switch the player's only mod `id` off),
    // then the level again, in which the mod's script `script` ("spinner/main.lua") no longer
    // runs (the caller checks HasFatalFailure).
    void switchOffOnlyModFromPlay(const char* id, const char* script);

    // One pass of the run's main loop: the frame, the window's messages and the log's delivery.
    // Returns what the pass cost the main thread in processor time, which the rest of a busy
    // machine does not stretch as it stretches the wall clock.
    double timedPass();
    static double mainThreadSeconds();
    // SIGTERM sent to the run with the mods' scripts still at it: the pass that follows the
    // signal must see it and end the run. Returns the slowest of the passes it took.
    double terminateAndExpectTheRunToEnd();

    Window window;
    bool windowMade = false;
};
