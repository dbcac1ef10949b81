// LevelPreprocessor: the pass that every level XML (and every XML a script spawns) goes through
// before the level loader reads it. The pass expands prefab instances, resolves templates, group
// overrides and layers, and writes plain XML in which every element carries every property of
// its type at its effective value; the loader then parses only that output.
// The editor implements it; the game object hands it to the scene (Scene::setLevelPreprocessor),
// so the world never links the editor. One pass at a time: the level load runs it on the scene
// loading thread, spawning on the main thread, never both at once.
//
//   ResourceManager::get().setLevelFolder(levelPath.replaceAll(".xml", ""));  // "LEVEL" paths
//   TFileInputStream file(levelPath);
//   TMemoryStream processed;
//   bool parsed = pass->processLevel(file, file.getSize(), info.layers, processed, false);
//   processed.setReadPos(0);   // then LevelLoader::parse(processed, ...)
#pragma once

#include <cstdint>

class TInputStream;
class TOutputStream;
class TString;

class LevelPreprocessor {
public:
    virtual ~LevelPreprocessor() = default;

    // Reads byteCount bytes of level or prefab XML from `in` and writes the processed document
    // to `out`.
    // - layers: the layer names to show, separated by blanks, tabs or line breaks (the level's
    //   layers; empty for spawning). Only these layers are visible, whatever the file stored.
    // - keepCaches: false for a level load (templates.xml is read again, the voxel model cache
    //   is cleared before and after); true for spawning during play (the templates parsed
    //   before are reused, the model cache stays).
    // Prefab paths ("file" of instances) resolve as content paths under "prefab"; "LEVEL"
    // paths need the resource manager's level folder, which the caller sets first.
    // Returns false when the input did not parse or held no entity: the error is logged and
    // `out` holds an empty "scene" (the loader reads it as an empty level). A top entity hidden
    // by the layers (a prefab whose top is a layered group) writes nothing and returns true.
    // Also false, writing nothing, when another pass is running.
    virtual bool processLevel(TInputStream& in, int64_t byteCount, const TString& layers, TOutputStream& out,
                              bool keepCaches) = 0;
    // The pass of content spawned during play: processLevel without layers and with the caches
    // kept, building at most maxEntities entities of its own (below 0: only the pass's own
    // bound). Every element that becomes one counts - a group or a prefab instance as well as a
    // body or a voxel element, and each entity a prefab adds - and the pass stops reading at the
    // first past the bound: then it writes nothing, sets overLimit and returns false.
    virtual bool processSpawn(TInputStream& in, int64_t byteCount, int64_t maxEntities, TOutputStream& out,
                              bool& overLimit) = 0;
};
