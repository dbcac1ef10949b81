// What a stop keeps of the user's: every part of the run that holds something of the user's
// that is not on the disk yet (the player's options and savegame, the editor's unsaved document)
// registers a keeper here. A stop then runs the keepers once from whichever thread gets there
// first: the main thread when it reaches the end of its loop (from the live state), or the stop's
// watchdog halfway through the grace when the main thread is still busy (a long frame, a stuck
// decode: from the copies the keepers keep current at the end of every frame). A keeper checks
// what its writer returned before it says a thing was kept, and says which files hold it.
//
//   addStopKeeper("the editor's unsaved level", &keepTheEditorsDocument, editor);
//   ...
//   removeStopKeeper(&keepTheEditorsDocument, editor);   // before the editor goes
//
// Adding and removing belong to the main thread; keepForTheStop runs the keepers one pass at a
// time, never two at once.
#pragma once

#include "tlib/base/tstring.h"

enum class StopKeepSource {
    // The main thread at a safe point (the loop ended): the live state may be read and written.
    Live,
    // Any thread while the main thread may be anywhere (inside a frame): only the copy the
    // keeper kept current at the end of the last frame may be read; nothing live may be touched.
    KeptCopy,
};

// Writes what the owner holds of the user's, from the source given. True when it is on the disk
// (or nothing had changed since it last was); `report` then names the files written ("" when none
// was), and otherwise says what could not be written and why.
using StopKeeper = bool (*)(void* owner, StopKeepSource source, TString& report);

// `what` names the user's thing in the log ("the player's files"); a static text.
void addStopKeeper(const char* what, StopKeeper keeper, void* owner);
void removeStopKeeper(StopKeeper keeper, void* owner);

// What the keepers did for the stop so far.
enum class StopKeepOutcome {
    NotYet,         // no pass has run
    NothingChanged, // a pass ran and no keeper had anything to write
    Kept,           // a pass ran and wrote everything that had changed
    Failed,         // a keeper could not write (its report is in the log)
};

// One pass of every keeper, logged line by line. From the main thread (Live) it always runs, so
// that the newest state reaches the disk; from another thread (KeptCopy) only while nothing was
// kept yet, waiting at most `waitSeconds` for a pass under way. True when everything is kept.
bool keepForTheStop(StopKeepSource source, double waitSeconds = 0.0);
StopKeepOutcome stopKeepOutcome();
// A new stop (a test's) starts from NotYet.
void forgetStopKeepOutcome();
