// The content check of a built-in mod, started by the menus' "mods.sanitycheck" command: it
// walks the mod's levels and folder and writes a report to the log at WARNING: files no level
// references, references outside the mod, letter-case mismatches, duplicate files, file names
// with upper case or unexpected characters, and "vox" elements without a file. It changes
// nothing on disk; the resource manager's mod and level folders stay at the last mod and level
// checked. Main thread only (it runs the level pre-processing pass).
//
//   checkModSanity("builtin-tutorial");
#pragma once

#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"

#include <cstdint>

class TInputStream;
class TOutputStream;
class TXmlReader;
struct ScriptMod;

// What one walk over a mod's levels collects.
struct ModSanityCheck {
    TArray<TString> path;           // element labels from the root to the current element
    TArray<TString> modVoxFiles;    // voxel files inside the mod, relative to its folder
    TArray<TString> otherVoxFiles;  // voxel references outside the mod, as written
    TArray<TString> luaFiles;       // script files inside the mod, relative to its folder

    // Walks the elements at the cursor's level and below, depth first, filing references.
    void collectReferences(const TString& levelName, TXmlReader& xml);
};

// Expands one level file with the content of every layer; false when it did not parse.
using ModLevelExpander = bool (*)(TInputStream& in, int64_t byteCount, TOutputStream& out);

// The whole check of the mod that the platform link finds by id, its levels expanded by the
// link's pass; nothing for an unknown id.
void checkModSanity(const TString& modId);
// The check of a mod known already; without an expander the levels are read as written.
void checkModSanity(const ScriptMod& mod, ModLevelExpander expand);

void reportUnreferencedFiles(const TString& folder, const TString& pattern, const TArray<TString>& references);
void reportDuplicateFiles(const TString& folder);
void reportBadFileNames(const TString& folder);
