// ResourceManager: turns the resource paths that levels, scripts, mods and the editor use into
// file paths, keeps the per-user folders, and loads shader sources - from disk under "shaders",
// else from the built-in include table compiled into the program. One process-wide object
// (ResourceManager::get) from start-up to exit; the free functions below forward to it.
// The folders are set on the main thread; the shader cache takes its own lock.
//
//   TString file = resolveResourcePath("MOD/main.lua");                 // a level's or mod's path
//   TString mine = resolveResourcePath(pickedFile, "", ResourceOrigin::User); // the player's pick
//   TShaderSource src = loadShaderSourceGlobal("common.glsl");
//
// Image loading (ResourceManager::loadImage and its free forms) sits on the image coders and is
// defined in tlib/gfx/tresource_image.cpp: call it from code that links tlib_gfx.
#pragma once

#include <cstdint>

#include "tlib/base/thashmap.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tthread.h"

class TImage;
class TVersion;

// Who chose a resource path. Paths written in levels, mods and scripts are Content: they must
// stay inside the folder their prefix names ("MOD" the mod folder, "LEVEL" the level folder,
// "BUILT-IN" data/built-in, "CREATIVE" the creative-mode folder, no prefix the data folder,
// "RAW:" the program's folder), so ".." cannot climb out and a drive or absolute path is not
// taken; such a path resolves to the empty path, which no file has. User paths come from the
// player's own choices (the editor's file dialogs) and go anywhere.
enum class ResourceOrigin : uint8_t {
    Content,
    User,
};

// A shader text: [begin, end). Both null when there is no such shader.
struct TShaderSource {
    const char* begin = nullptr;
    const char* end = nullptr;

    bool isNull() const { return begin == nullptr; }
    int64_t size() const { return end - begin; }
};

// Replaces a path under the data folder by the matching file of an active mod. The game hands
// its mod manager in while it exists; paths are redirected only while one is set.
class TDataPathResolver {
public:
    virtual ~TDataPathResolver() = default;
    virtual TString resolveDataPath(const TString& path) = 0;
    // True when the file is the "main.lua" of a mod active for the level: the script a level
    // start gives each active mod by its full path, which saved games keep as "RAW:" + that path.
    virtual bool isActiveModScript(const TString& file) const
    {
        (void)file;
        return false;
    }
    // The id of the mod active for the level whose folder holds the file (a data override
    // belongs to the mod that brings it); empty when none does.
    virtual TString ownerOfFile(const TString& file) const
    {
        (void)file;
        return TString();
    }
};

class ResourceManager {
public:
    ResourceManager() = default;
    ~ResourceManager();
    ResourceManager(const ResourceManager&) = delete;
    ResourceManager& operator=(const ResourceManager&) = delete;

    // The process-wide resource manager.
    static ResourceManager& get();

    // ---- Resource paths ----------------------------------------------------------------------
    // The prefixes are tested in this order, case-sensitive, as plain text (no separator needed
    // after them): "MOD" (mod folder + the rest), "LEVEL" (level folder + the rest), "BUILT-IN"
    // ("data/built-in" + the rest), "CREATIVE" (documents folder + "/creativemode/" + the rest),
    // "RAW:" (the rest as it is); any other path lies under "data" (and the subfolder, when one
    // is given). Relative results may be redirected to an active mod's file. The result is in
    // normal form (tpath.h). A refused Content path gives the empty path and a WARNING.
    TString resolvePath(const TString& path, const TString& subfolder = TString(),
                        ResourceOrigin origin = ResourceOrigin::Content) const;

    void setLevelFolder(const TString& folder) { levelFolder = folder; }
    void setModFolder(const TString& folder) { modFolder = folder; }
    TString getLevelFolder() const { return levelFolder; }
    TString getModFolder() const { return modFolder; }

    // The mod redirect of resolved paths; null (the default) turns it off. Not owned.
    void setDataPathResolver(TDataPathResolver* resolver) { dataPathResolver = resolver; }
    // What the resolver says of an active mod's script (false without one).
    bool isActiveModScript(const TString& file) const
    {
        return dataPathResolver && dataPathResolver->isActiveModScript(file);
    }
    // What the resolver says of the file's mod (empty without one).
    TString ownerOfFile(const TString& file) const
    {
        return dataPathResolver ? dataPathResolver->ownerOfFile(file) : TString();
    }

    // ---- Per-user folders --------------------------------------------------------------------
    // Fixes the settings and save folders (local application data + "/Skorvale") and the
    // documents folder (documents + "/Skorvale") from the file manager, or from the special
    // folders when there is none, and creates each that is missing. Run once at start-up;
    // until then the folders are empty.
    void initUserFolders();

    const TString& getSettingsFolder() const { return settingsFolder; }
    const TString& getSaveFolder() const { return saveFolder; }
    const TString& getDocumentsFolder() const { return documentsFolder; }
    // The folder, "/" and the name.
    TString getSettingsPath(const TString& name) const { return settingsFolder + "/" + name; }
    TString getSavePath(const TString& name) const { return saveFolder + "/" + name; }
    TString getDocumentsPath(const TString& name) const { return documentsFolder + "/" + name; }
    TString getSparePath(const TString& name) const { return spareFolder + "/" + name; }

    bool exists(const TString& path) const;

    // ---- Loading -----------------------------------------------------------------------------
    // The text of "shaders/" + name: from the cache, else from disk (then cached for the rest of
    // the run: later changes of the file are not seen), else from the built-in include table.
    // Null when there is none (silently: the caller reports it) or when the file exists but
    // cannot be read (with an ERROR). The text stays valid for the life of the manager.
    TShaderSource loadShaderSource(const TString& name);

    // Reads and decodes an image file (the path itself when it or its ".skv" twin exists, else
    // the resolved resource path). False when no file is found (image untouched, no message) or
    // no decoder takes its bytes (image becomes the 1 x 1 placeholder, with an ERROR).
    // Defined in tlib/gfx/tresource_image.cpp.
    bool loadImage(const TString& path, TImage& image, bool flip, ResourceOrigin origin = ResourceOrigin::Content);

private:
    TString levelFolder;
    TString modFolder;
    TString documentsFolder;
    TString settingsFolder;
    TString saveFolder;
    TString spareFolder; // never set: spare paths are "/" + name
    // Shader texts read from disk, by path. The texts live in blocks of their own so that the
    // pointers handed out stay put while the map grows.
    THashMap<TString, TString*> shaderSources;
    TMutex shaderLock;
    TDataPathResolver* dataPathResolver = nullptr;
};

// ResourceManager::get().resolvePath.
TString resolveResourcePath(const TString& path, const TString& subfolder = TString(),
                            ResourceOrigin origin = ResourceOrigin::Content);

// `rest` joined to `folder` by the rule of Content paths: the result must stay inside the folder
// as text (no ".." that climbs out; a leading '/' of `rest` only separates) and as the file
// system resolves it (no symbolic link that leads out). The joined path in normal form, or the empty path with a
// WARNING when it leaves the folder or is too long. For paths that name a folder of their own,
// such as a script's "MOD/" paths to its mod's folder.
TString resolvePathInsideFolder(const TString& folder, const TString& rest);

// For entities that keep a path from a binary save. Files written by version 1.5.2 or older
// stored resolved paths: storedPath becomes "RAW:" + path and resolvedPath is left alone.
// Newer files stored resource paths: resolvedPath becomes their resolution under the subfolder
// (as Content) and storedPath is left alone. The one full path they keep, "RAW:" + the
// "main.lua" of a mod active for the level, resolves to that file.
void resolveSavedResourcePath(const TString& path, TString& storedPath, TString& resolvedPath,
                              const TVersion& fileVersion, const TString& subfolder);

// A path relative to the program's folder that stays inside it: no drive, no leading slash,
// no ".." that climbs above its start. What a content path may name without a prefix.
bool isContainedRelativePath(const TString& path);

// One line of a mod's "spawn.txt", "path: category/name": the path before the first colon and
// the text after it, both trimmed, a leading "MOD/" taken off the path. False for a line
// without a colon, with either part empty, or with a path that would leave the mod's folder.
bool parseSpawnListLine(const TString& line, TString& path, TString& entry);

// True when the path, followed through symbolic links, lies inside the program's data folder:
// the game's own installed files, which the game never writes. A path still to be made counts by
// the folder it would be made in.
bool isInstalledDataPath(const TString& path);

// "data" and "shaders".
const char* getDataFolderName();
const char* getShadersFolderName();

// ResourceManager::get().loadShaderSource.
TShaderSource loadShaderSourceGlobal(const TString& name);

// The built-in include table entry whose path equals the path byte for byte ("shaders/x.glsl"):
// its bytes, not copied. Null when there is none.
TShaderSource findBuiltinInclude(const TString& path);
// The number of entries in the built-in include table.
int32_t getBuiltinIncludeCount();
