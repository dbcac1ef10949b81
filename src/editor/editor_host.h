// EditorHost: what the editor asks of the game object that owns it, which lies on a floor above
// the editor. The game object implements it and hands itself to the Editor constructor; tests
// and the headless pre-processing pass run without one (not editing, not test-playing).
// Asked on the main thread only.
#pragma once

#include "tlib/base/tarray.h"
#include "tlib/base/tquat.h"
#include "tlib/base/tstring.h"

// A level start asked for by the editor's Play.
struct EditorPlayRequest {
    TString levelFile; // the document's file (the loader reads the test-play file instead)
    TString layers;    // the visible layers, blank-separated
    TString modId;     // the mod that holds the file, "" for none
    bool hasSpawn = false;
    bool hasSpawnRotation = false;
    TTransform spawn;
};

class EditorHost {
public:
    virtual ~EditorHost() = default;
    // The game is in the EDIT state: only then do entity updates build editor state.
    virtual bool isEditing() const = 0;
    // A level started with the editor's Play is running or being left: the editor then reads
    // and writes the test-play file instead of its document's file.
    virtual bool isTestPlaying() const = 0;
    virtual TString testPlayFile() const = 0;
    // The folder and id of the mod whose folder holds the file; false outside every mod.
    virtual bool findModOfPath(const TString& path, TString& folder, TString& id) const
    {
        (void)path;
        (void)folder;
        (void)id;
        return false;
    }
    // Every mod the game knows (the content explorer lists their folders under "OTHER-MODS").
    struct ModRef {
        TString id;
        TString name;
        TString folder;
    };
    virtual void listMods(TArray<ModRef>& out) const { (void)out; }
    // Marks the run as test-playing from the editor (the editor writes the test-play file next).
    virtual void setTestPlaying(bool playing) { (void)playing; }
    // Runs a script's top-level code in a throw-away script host and lists the parameters it
    // asks for, in order, as {name, default value, kind}; false when nothing could be listed
    // (whatever was recorded before a failure is still given).
    struct ScriptParamInfo {
        TString name;
        TString defaultValue;
        int32_t kind = 0;
    };
    virtual bool listScriptParams(const TString& path, TArray<ScriptParamInfo>& out)
    {
        (void)path;
        (void)out;
        return false;
    }
    // The script-analysis choice of the Tools menu, kept with the options
    // ("options.editor.luau_analyze"); false from the setter when there is nowhere to keep it.
    virtual bool scriptAnalysis() const { return false; }
    virtual bool setScriptAnalysis(bool on)
    {
        (void)on;
        return false;
    }
    // Shows the game's log window, or hides it when it is shown; false when there is none.
    virtual bool toggleLogWindow() { return false; }
    // Starts the level; false when the game cannot (the editor then stays).
    virtual bool startTestPlay(const EditorPlayRequest& request)
    {
        (void)request;
        return false;
    }
};
