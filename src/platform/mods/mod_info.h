// ModInfo: the record of one mod, a folder (or a zip archive read as one) with "info.txt" and
// optionally a level ("main.xml" or "bin/main.bin"), replacement data files ("data/"), a global
// script ("main.lua"), an options screen ("options.lua"), spawnable prefabs ("spawn.txt") and the
// workshop id files. It holds the texts of "info.txt", the facts derived from the folder, and the
// index of its data files. Owned by the mod manager's id map. Loaded on the main thread; the
// data-file lookup also runs on the scene loading thread while the record stays unchanged.
//
//   ModInfo mod;
//   if (mod.load("local-my-mod", documents + "/mods/My Mod")) ... mod.name, mod.tags ...
#pragma once

#include <cstdint>

#include "os/os_file.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tstring.h"

class Registry;
struct RegistryNode;

enum ModSourceKind : int32_t {
    MOD_SOURCE_NONE = -1,
    MOD_SOURCE_BUILTIN = 0,       // "builtin-"
    MOD_SOURCE_CONTENT_PACK = 1,  // "dlc-"
    MOD_SOURCE_STEAM = 2,         // "steam-"
    MOD_SOURCE_LOCAL = 3,         // "local-"
    MOD_SOURCE_PROS = 4,          // "pros-"
};

// The language tables a mod's texts follow: 0 "en", 1 "fr", 2 "es", 3 "it", 4 "de", 5 "sc",
// 6 "jp", 7 "ru", 8 "pl"; 9 means unknown.
constexpr int32_t kModLanguageCount = 9;
int32_t modLanguageIndex(const TString& code);

// What the mods need of the script UI's localisation: the current language and the loading of a
// mod's language tables. The game object hands one to the mod manager; without one the language
// is English and no table is loaded.
class ModLocalisation {
public:
    virtual ~ModLocalisation() = default;
    virtual int32_t languageIndex() = 0;
    // Loads "strings_<code>.str" of the current language from folder (ending "/data/texts/") into
    // the mod table, or into the base table.
    virtual void loadModStrings(const TString& folder, bool modTable) = 0;
    // The text of a language-table key in the current language; empty when it has none.
    virtual TString text(const char* key)
    {
        (void)key;
        return TString();
    }
};

class ModInfo {
public:
    // Reads "info.txt" and looks at the folder; false when the mod cannot be used (no
    // "info.txt", a workshop or built-in mod without name or author, a binary level outside a
    // content pack).
    bool load(const TString& id, const TString& folder);
    // Neither "info.txt" nor the folder changed since the last load: a reload would read the same.
    bool isUnchangedOnDisk() const;
    // The name the list shows: the folder name of a local mod, else the name in the current
    // language.
    void updateListName();
    // "spawn.txt" names at least one prefab that exists inside the mod folder.
    bool hasSpawnables() const;
    bool hasBinaryMain() const;
    TString getNameForLanguage(int32_t language) const;
    TString getLocalisedName() const;
    TString getLocalisedDescription() const;
    // The English name (or the name) with / \ : and " made blanks: a folder name for a copy.
    TString getCopyFolderName() const;
    // The mod's file for a game data path without its "data/" (exact, case-sensitive lookup in the
    // lower-case index); a path whose file exists only enciphered gives the plain path.
    // A file that a symbolic link leads out of the folder is refused (with a WARNING).
    bool findDataFile(const TString& relativePath, TString& out) const;
    // The path lies inside the mod's folder as the file system resolves it; a WARNING when not.
    bool holdsFile(const TString& path) const;
    // The first thirteen "mods.available.<id>" keys below prefix.
    void publishToRegistry(Registry& registry, const TString& prefix) const;

    // The localisation the texts follow (null: English). Set by the mod manager.
    static void setLocalisation(ModLocalisation* localisation);
    static ModLocalisation* localisation();
    static int32_t currentLanguage();

    TString id;
    TString name;
    TString localisedNames[kModLanguageCount];
    TString listName;
    TString author;
    TString description;
    TString localisedDescriptions[kModLanguageCount];
    TString folder;
    TString tags;
    TString timeText;
    TString previewImage;
    int32_t time = 0;
    bool local = false;
    bool playable = false;
    bool override = false;
    bool options = false;
    bool noUpload = false;
    // The last load succeeded, and "spawn.txt" then named a prefab that exists.
    bool loaded = false;
    bool spawnables = false;
    int32_t kind = MOD_SOURCE_NONE;
    // Lower-case paths of the files below "data/", relative to it.
    THashMap<TString, bool> dataFiles;
    // "info.txt" and the folder as the last load found them.
    OsFileStamp infoStamp;
    OsFileStamp folderStamp;
};

// The bytes of "info.txt" that a load reads: its settings are a handful of short lines, and a
// huge file (by mistake or on purpose) must not slow every scan of the mods.
constexpr uint32_t kModInfoHeadBytes = 64 * 1024;

// Registry::setString of prefix + "." + name (a lower-case name), starting from base, the node of
// prefix (null: the whole key is looked up).
void setRegistryKeyBelow(Registry& registry, RegistryNode* base, const TString& prefix, const char* name,
                         const TString& value);

// Lower case, then every byte other than a-z and 0-9 becomes "-": "My Mod (2)" -> "my-mod--2-".
TString sanitiseModIdPart(const TString& name);
// The base path when nothing is there, else the first free of base + " 2", base + " 3", ...
TString makeUniquePath(const TString& base);
