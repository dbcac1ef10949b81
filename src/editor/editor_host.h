// EditorHost: what the editor asks of the game object that owns it, which lies on a floor above
// the editor. The game object implements it and hands itself to the Editor constructor; tests
// and the headless pre-processing pass run without one (not editing, not test-playing).
// Asked on the main thread only.
#pragma once

#include "tlib/base/tstring.h"

class EditorHost {
public:
    virtual ~EditorHost() = default;
    // The game is in the EDIT state: only then do entity updates build editor state.
    virtual bool isEditing() const = 0;
    // A level started with the editor's Play is running or being left: the editor then reads
    // and writes the test-play file instead of its document's file.
    virtual bool isTestPlaying() const = 0;
    virtual TString testPlayFile() const = 0;
};
