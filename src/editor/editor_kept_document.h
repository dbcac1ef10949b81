// The editor's unsaved document as it stood at the end of the last frame, and the recovery copy
// this run wrote of it. A stop's watchdog writes the copy from here while the main thread is held
// inside a frame (a script, a decode), when nothing of the editor's live tree may be touched; the
// main thread takes the document again only when it changed, since serialising a big level every
// frame would cost every frame.
//
//   if (!kept.holds(state)) kept.keep(document);     // main thread, at the end of a frame
//   KeptDocument::Document document;
//   if (kept.take(document) && !kept.wasWritten(document.state)) ...write it...;   // any thread
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

class KeptDocument {
public:
    // A state of the document: the undo history it is in (a new one at every open and new scene,
    // whose serials start again) and the serial of its present snapshot there.
    struct State {
        uint64_t history = 0;
        int32_t serial = 0;
        bool operator==(const State& other) const { return history == other.history && serial == other.serial; }
    };

    // Plain strings: another thread copies them while the main thread goes on.
    struct Document {
        State state;
        std::string levelPath;        // the level it was opened from ("" for a scene never saved)
        std::string recoveredFolder;  // where copies go ("" when the player has no documents folder)
        std::string heldIn;           // where the document was read from, for the log
        std::string bytes;            // the whole document; empty when it could not be read
    };

    // Main thread.
    bool holds(const State& state);
    void keep(Document document);
    // Nothing unsaved is held (the editor left, the document saved).
    void forget();

    // Any thread. The document kept; false when nothing unsaved is.
    bool take(Document& out);
    // Whether this run wrote a recovery copy of that state already.
    bool wasWritten(const State& state);
    // The copy this run wrote ("" when none): a later state goes over it, not into a new file.
    std::string writtenCopy();
    void noteWritten(const State& state, const std::string& copy);

private:
    std::mutex mLock;
    bool mHeld = false;
    Document mDocument;
    bool mWritten = false;
    State mWrittenState;
    std::string mWrittenCopy;
};
