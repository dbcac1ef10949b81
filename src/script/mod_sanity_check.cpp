/*
 * Gathers the files that a mod's levels refer to, compares them with what lies in the mod's folder
 * and logs the differences as warnings. Each level file is expanded, parsed and walked by
 * collectReferences, which adds to one ModSanityCheck shared by all levels, so a file used by any
 * of them counts as used. The reports on references run after the last level, because only then
 * are the lists complete. The mod's own files are listed relative to its folder, the form the
 * recursive file search gives, so the two can be compared as text.
 */
#include "script/mod_sanity_check.h"

#include <cstring>

#include "script/script_platform.h"
#include "script/scriptcore.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tstream.h"
#include "tlib/base/txml.h"

namespace {

void addOnce(TArray<TString>& list, const TString& item)
{
    if (!list.contains(item))
        list.push(item);
}

// "name(tag)" for a named element, else the tag.
TString labelOf(const TXmlReader& xml)
{
    TString name;
    xml.getAttribute("name", name);
    return name.isEmpty() ? xml.getName() : name + "(" + xml.getName() + ")";
}

// An empty file succeeds without a read and leaves out empty; false means that the file did not
// open or the read failed.
bool readWhole(const TString& path, TArray<uint8_t>& out)
{
    TFileInputStream in(path);
    if (!in.isOpen())
        return false;
    out.resize(int32_t(in.getSize()));
    return out.isEmpty() || in.read(out.data(), uint64_t(out.count()));
}

}  // namespace

// The loop handles siblings and the recursion handles children. Each push onto path has its pop,
// so path is empty again when the next level starts.
void ModSanityCheck::collectReferences(const TString& levelName, TXmlReader& xml)
{
    for (; xml.isValid(); xml.next()) {
        path.push(labelOf(xml));
        const TString tag = xml.getName();
        TString voxel, script;
        if (tag == "vox")
            xml.getAttribute("file", voxel);
        else if (tag == "voxbox" || tag == "voxprism")
            xml.getAttribute("brush", voxel);
        else if (tag == "script" || tag == "voxscript")
            xml.getAttribute("file", script);
        else if (tag == "screen")
            xml.getAttribute("script", script);

        // A missing attribute counts like an empty one. The labels show where the element sits,
        // for example "scene/car(body)/vox/".
        if (tag == "vox" && voxel.isEmpty()) {
            TString labels;
            for (const TString& label : path)
                labels += label + "/";
            TLog::printf(LOG_WARNING, "Vox with empty path: %s.xml: %s", levelName.c_str(), labels.c_str());
        }
        if (!voxel.isEmpty() && voxel.endsWith(".vox", false)) {
            // In level "town", "MOD/vox/car.vox" is filed as "vox/car.vox" and "LEVEL/car.vox" as
            // "town/car.vox"; the lengths 4 and 6 cut off the prefixes.
            if (voxel.startsWith("MOD/"))
                addOnce(modVoxFiles, voxel.mid(4));
            else if (voxel.startsWith("LEVEL/"))
                addOnce(modVoxFiles, levelName + "/" + voxel.mid(6));
            else
                addOnce(otherVoxFiles, voxel);
        }
        if (!script.isEmpty() && script.endsWith(".lua", false) && script.startsWith("MOD/"))
            addOnce(luaFiles, script.mid(4));

        // enter saves this element even when it has no children; leave comes back to it.
        if (xml.enter()) {
            collectReferences(levelName, xml);
            xml.leave();
        }
        path.pop();
    }
}

void checkModSanity(const TString& modId)
{
    const ScriptPlatformLink& platform = scriptPlatformLink();
    ScriptMod mod;
    // Without a finder in the platform link the check ends silently, just as for an unknown id.
    if (!platform.findMod || !platform.findMod(modId, mod))
        return;
    checkModSanity(mod, platform.expandLevel);
}

void checkModSanity(const ScriptMod& mod, ModLevelExpander expand)
{
    const TString& folder = mod.folder;
    TLog::printf(LOG_WARNING, "--- MOD SANITY CHECK: %s ---", folder.c_str());
    ModSanityCheck check;
    TArray<TString> names;
    listFolder(folder, names, false);
    ResourceManager& resources = ResourceManager::get();
    for (const TString& name : names) {
        if (!name.endsWith(".xml"))
            continue;
        TFileInputStream file(folder + "/" + name);
        if (!file.isOpen())
            continue;
        const TString levelName = name.substring(0, name.length() - 4);
        // Both folders are set before the level is expanded; the level folder is read back below
        // as the prefix for "LEVEL/" paths.
        resources.setModFolder(folder);
        resources.setLevelFolder(levelName);
        TMemoryStream expanded;
        if (expand) {
            expand(file, file.getSize(), expanded);
        } else {
            TArray<uint8_t> bytes;
            bytes.resize(int32_t(file.getSize()));
            if (!bytes.isEmpty() && file.read(bytes.data(), uint64_t(bytes.count())))
                expanded.write(bytes.data(), uint64_t(bytes.count()));
        }
        // The parser must start at the first byte of what was just written.
        expanded.setReadPos(0);
        TXmlReader xml;
        if (xml.parse(expanded, int(expanded.getSize())))
            check.collectReferences(resources.getLevelFolder(), xml);
    }
    // The two scripts at the mod's root count as referenced by merely existing, so the report
    // below does not list them.
    if (fileExists(folder + "/main.lua"))
        addOnce(check.luaFiles, "main.lua");
    if (fileExists(folder + "/options.lua"))
        addOnce(check.luaFiles, "options.lua");
    for (const TString& other : check.otherVoxFiles)
        TLog::printf(LOG_WARNING, "Non-mod vox file: %s", other.c_str());
    reportUnreferencedFiles(folder, "*.vox", check.modVoxFiles);
    reportUnreferencedFiles(folder, "*.lua", check.luaFiles);
    reportDuplicateFiles(folder);
    reportBadFileNames(folder);
    // A blank line closes the report.
    TLog::printf(LOG_WARNING, "%s", "");
}

void reportUnreferencedFiles(const TString& folder, const TString& pattern, const TArray<TString>& references)
{
    TArray<TString> files;
    findFilesRecursive(folder, files, "*");
    for (const TString& file : files) {
        if (!file.matchesWildcard(pattern, false))
            continue;
        // Names are matched without regard to case first and compared exactly afterwards. That
        // separates a file nobody names from one named in other letters: "vox/Car.vox" against the
        // reference "vox/car.vox" is a case mismatch, not unreferenced.
        const TString* found = nullptr;
        for (const TString& reference : references)
            if (reference.toLower() == file.toLower()) {
                found = &reference;
                break;
            }
        if (!found)
            TLog::printf(LOG_WARNING, "Unreferenced: %s", file.c_str());
        else if (*found != file)
            TLog::printf(LOG_WARNING, "Case mismatch: %s -- %s", file.c_str(), found->c_str());
    }
}

void reportDuplicateFiles(const TString& folder)
{
    TArray<TString> files;
    findFilesRecursive(folder, files, "*");
    // Runs parallel to files, so that only pairs of equal size are read and compared byte by byte.
    TArray<uint32_t> sizes;
    for (const TString& file : files)
        sizes.push(getFileSize(folder + "/" + file));
    // Each pair is visited once, and each matching pair gets its own line: three identical files
    // give three lines.
    for (int32_t i = 0; i < files.count(); i++)
        for (int32_t j = i + 1; j < files.count(); j++) {
            if (sizes[i] != sizes[j])
                continue;
            TArray<uint8_t> a, b;
            if (!readWhole(folder + "/" + files[i], a) || !readWhole(folder + "/" + files[j], b))
                continue;
            // The counts must be equal before memcmp, which reads a.count() bytes from both. Two
            // empty files count as duplicates without calling it.
            if (a.count() == b.count() && (a.isEmpty() || memcmp(a.data(), b.data(), size_t(a.count())) == 0))
                TLog::printf(LOG_WARNING, "Duplicate file: %s -- %s", files[i].c_str(), files[j].c_str());
        }
}

void reportBadFileNames(const TString& folder)
{
    TArray<TString> files;
    findFilesRecursive(folder, files, "*");
    for (const TString& file : files) {
        // A file gets at most one line: "Car 1.vox" is reported for its upper case only, "car
        // 1.vox" for its space.
        if (file != file.toLower()) {
            TLog::printf(LOG_WARNING, "Upper case filename: %s", file.c_str());
            continue;
        }
        for (const char* c = file.c_str(); *c; c++) {
            // The slash is allowed because the names are paths below the mod's folder; bytes of
            // non-ASCII letters fall outside these ranges and are reported.
            const bool fine = (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '.' || *c == '-' ||
                              *c == '_' || *c == '/';
            if (!fine) {
                TLog::printf(LOG_WARNING, "Invalid filename: %s", file.c_str());
                break;
            }
        }
    }
}
