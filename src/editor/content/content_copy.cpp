// Local copies: content of another mod is not referenced from a level directly; the
// "Make local copy" dialog copies it (and, for a prefab, every file of that mod its parts and
// scripts name) into the current mod or the level's own folder.
#include <algorithm>

#include "editor/content/content_explorer.h"
#include "editor/editor.h"
#include "editor/entities/entity.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"

#include <imgui.h>
#include <imgui_internal.h>

using namespace EditorEntities;

namespace {

// The list must already be in strcmp byte order. The comparison here has to stay the same as the
// one sortedInsert sorts with, or the binary search misses entries that are present.
bool sortedContains(const TArray<TString>& list, const TString& s)
{
    return std::binary_search(list.begin(), list.end(), s,
                              [](const TString& a, const TString& b) { return strcmp(a.c_str(), b.c_str()) < 0; });
}

// Keeps a list sorted and free of duplicates. The string is pushed at the end and the whole list
// is sorted again, so the cost is a full sort for each new entry.
void sortedInsert(TArray<TString>& list, const TString& s)
{
    if (sortedContains(list, s))
        return;
    list.push(s);
    std::sort(list.begin(), list.end(), [](const TString& a, const TString& b) { return strcmp(a.c_str(), b.c_str()) < 0; });
}

// A name shown in the tree becomes part of a path in the level's folder: only a plain entry name.
bool isPlainContentName(const TString& name)
{
    // ".." would climb out of the folder, a slash or backslash would add a level, and ":" could
    // form a drive or a prefix such as "RAW:". A name like "car..vox" still passes, since only the
    // exact names "." and ".." are refused.
    return !name.isEmpty() && !name.contains("/") && !name.contains("\\") && name != "." && name != ".." &&
           !name.contains(":");
}

// Copies when the source exists and the destination does not; the destination's folder is made.
void copyIfMissing(const TString& source, const TString& destination)
{
    // An existing destination is left as it is, so repeating a copy does not overwrite a file the
    // user has changed since. A missing source is skipped without a message.
    if (source.isEmpty() || destination.isEmpty() || !isFile(source) || fileExists(destination))
        return;
    const TString folder = getPathFolder(destination);
    if (!folder.isEmpty() && !isFolder(folder))
        createFolder(folder);
    // A failed copy is only logged. The callers get no result and go on with their remaining
    // files.
    if (!copyFile(source, destination))
        TLog::printf(LOG_ERROR, "Content explorer: could not copy '%s' to '%s'", source.c_str(), destination.c_str());
}

} // namespace

// ---- The deep-copy set ------------------------------------------------------------------------------------

void DeepCopySet::clear()
{
    // The source folder is not reset here, so a new set needs its own sourceFolder before paths
    // are added.
    scanned.clear();
    toCopy.clear();
    conflicts.clear();
}

// Walks the tree below the entity. The entity's own properties are not read, only those of its
// children and, through the recursion, of their descendants.
void DeepCopySet::collectEntityAssets(Entity* entity)
{
    if (!entity)
        return;
    for (Entity* child : entity->children) {
        for (int32_t i = 0; i < child->props.declCount(); i++) {
            const TString v = child->props.getOwnValue(child->props.declName(i).c_str());
            if (v.startsWith("MOD/"))
                addModPath(v);
        }
        collectEntityAssets(child);
    }
}

// Files one "MOD/" path under toCopy or conflicts and follows it when it is a script. It and
// scanScript call each other, and the sorted lists are what end that recursion.
void DeepCopySet::addModPath(const TString& p)
{
    if (!p.startsWith("MOD/"))
        return;
    // mid(3) drops "MOD" but keeps the slash: with the source folder "mods/a", "MOD/vox/car.vox"
    // becomes "mods/a/vox/car.vox". The destination is the same "MOD/" path as the resource
    // manager resolves it.
    const TString source = sourceFolder + p.mid(3);
    const TString destination = resolveResourcePath(p);
    if (!fileExists(source) || sortedContains(toCopy, p) || sortedContains(conflicts, p))
        return;
    // The path is filed before its script is scanned, so two scripts that name each other meet the
    // check above and stop. A script in conflicts is scanned too, because the files it names may
    // still be missing from the current mod.
    sortedInsert(!destination.isEmpty() && fileExists(destination) ? conflicts : toCopy, p);
    if (p.endsWith(".lua"))
        scanScript(source, getPathFolder(source));
}

// Looks through a script's text for includes and quoted "MOD/" paths. The folder is the one that
// relative includes are resolved against.
void DeepCopySet::scanScript(const TString& path, const TString& folder)
{
    if (sortedContains(scanned, path) || path.startsWith("data"))
        return;
    // Recorded before the file is opened, so an include cycle ends at the check above, and a
    // script that cannot be opened is not tried again.
    sortedInsert(scanned, path);
    TFileInputStream in;
    if (!in.open(path))
        return;
    const uint32_t size = in.getSize();
    TString text;
    {
        TArray<char> bytes;
        bytes.resize(int32_t(size));
        if (size > 0 && !in.read(bytes.data(), size))
            return;
        // The bytes come from the file without a terminator, and the TString is built from a plain
        // char pointer, so a zero has to be added first.
        bytes.push(0);
        text = TString(bytes.data());
    }
    int32_t start = 0;
    const char* s = text.c_str();
    const int32_t n = int32_t(text.length());
    // Both line-end characters close a line, so "\r\n" gives the line and then an empty one, which
    // matches nothing below.
    for (int32_t i = 0; i < n; i++) {
        if (s[i] != '\n' && s[i] != '\r')
            continue;
        const TString line = text.substring(start, i);
        start = i + 1;
        if (line.startsWith("#include")) {
            TString word = line.word(1).replaceAll("\"", "");
            word.trim();
            // Includes resolve against the including script's folder, "MOD/" against the mod.
            const TString resolved = word.startsWith("MOD/") ? sourceFolder + word.mid(3) : folder + "/" + word;
            // Turns a disk path inside the mod back into a "MOD/" path. With the source folder
            // "mods/a" and a script in "mods/a/script", the include "util.lua" resolves to
            // "mods/a/script/util.lua" and is added as "MOD/script/util.lua".
            if (resolved.startsWith(sourceFolder))
                addModPath("MOD" + resolved.mid(int64_t(sourceFolder.length())));
            // If addModPath has just scanned this file, the scanned list makes this call return at
            // once. It matters for includes that addModPath did not scan, such as a file without
            // the ".lua" ending.
            scanScript(resolved, folder);
        }
        // Only a path that directly follows a quote counts, and it runs to the next quote of the
        // same kind. In LoadSprite("MOD/gfx/a.png") the path starts at 12 and the closing quote is
        // at 25, so substring(12, 25) is added and the search resumes at 26.
        for (int at = line.find("MOD/"); at >= 0; at = line.find("MOD/", at)) {
            const char q = at > 0 ? line.c_str()[at - 1] : 0;
            if (q != '"' && q != '\'') {
                // Steps over the four characters of "MOD/". Without this the next find would
                // return the same position and the loop would not end.
                at += 4;
                continue;
            }
            const char quote[2] = {q, 0};
            const int end = line.find(quote, at);
            if (end < 0) {
                at += 4;
                continue;
            }
            addModPath(line.substring(at, end));
            at = end + 1;
        }
    }
}

// ---- The dialog ---------------------------------------------------------------------------------------------

TArray<TString> EditorContentExplorer::copyDestinations() const
{
    TArray<TString> out;
    if (!mPendingNode)
        return out;
    // The node's path is "RAW:" plus the mod's folder plus the rest, so replacing that prefix
    // turns "RAW:mods/a/vox/car.vox" into "MOD/vox/car.vox" or "LEVEL/vox/car.vox".
    const TString from = "RAW:" + deepCopy.sourceFolder;
    // The order matters: copyChoice is an index into this list. With a current mod, 0 is "MOD" and
    // 1 is "LEVEL"; without one, 0 is "LEVEL".
    if (!mEditor.currentModFolder().isEmpty())
        out.push(mPendingNode->path.replaceAll(from.c_str(), "MOD"));
    out.push(mPendingNode->path.replaceAll(from.c_str(), "LEVEL"));
    return out;
}

void EditorContentExplorer::clearPending()
{
    // Forgets the waiting copy without deleting its entity; a caller that wants the entity gone
    // deletes it first. The deepCopy lists stay as they are.
    mPendingNode = nullptr;
    mPendingEntity = nullptr;
    mPendingTarget = nullptr;
    mPendingProperty = TString();
    copyChoice = 0;
}

bool EditorContentExplorer::acceptCopy(int32_t choice)
{
    if (!mPendingNode)
        return false;
    const TArray<TString> destinations = copyDestinations();
    // With a pending node the list holds at least the "LEVEL" entry, so the upper bound of the
    // clamp is never below zero.
    const TString destination = destinations[std::clamp(choice, 0, destinations.count() - 1)];
    // Every part of the path below the mod's folder is a name from that mod's folder listing;
    // one that holds a separator or climbs would put the copy somewhere else.
    const TString below = mPendingNode->path.mid(int64_t(("RAW:" + deepCopy.sourceFolder).length()));
    bool plain = below.startsWith("/") && isPlainContentName(mPendingNode->name);
    // Checks the path one part at a time, starting after the leading slash: "/vox/car.vox" tests
    // "vox" and then "car.vox". A doubled slash gives an empty part, which is refused.
    for (int32_t at = 1; plain && at < int32_t(below.length());) {
        int32_t end = below.find("/", at);
        if (end < 0)
            end = int32_t(below.length());
        plain = isPlainContentName(below.substring(at, end));
        at = end + 1;
    }
    if (!plain) {
        TLog::printf(LOG_ERROR, "Content explorer: '%s' is not a plain content name (no path separators); no copy made",
                     mPendingNode->name.c_str());
        // A refused name ends like a "No": the dropped entity is deleted and the pending state
        // cleared, so the dialog does not open again on the next frame.
        refuseCopy();
        return false;
    }
    // The files are copied before the target's property changes, so that loading the prefab and
    // updating the target below can find them.
    copyIfMissing(mPendingNode->folderPath(), resolveResourcePath(destination));
    for (const TString& p : deepCopy.toCopy)
        copyIfMissing(deepCopy.sourceFolder + p.mid(3), resolveResourcePath(p));
    Entity* target = mPendingTarget;
    Entity* entity = mPendingEntity;
    if (target) {
        target->props.setValue(mPendingProperty.c_str(), destination);
        // An instance has its prefab loaded from the new path before update runs on it.
        if (target->typeId == InstanceType)
            mEditor.loadPrefabInstance(target);
        EditorUpdateScope scope(&mEditor);
        target->update();
        mEditor.select(target, false);
    }
    // The dragged entity and the target differ when the entry was dropped on another entity's
    // field. The dragged one has then served its purpose; when they are the same it must stay.
    if (entity && entity != target)
        mEditor.deleteEntity(entity);
    // One snapshot after the property change and the deletion, so a single undo takes back both.
    // The copied files stay on disk.
    mEditor.pushUndo();
    clearPending();
    return true;
}

void EditorContentExplorer::refuseCopy()
{
    // There may be no dropped entity. A target that is a different entity keeps its old property
    // value.
    if (mPendingEntity)
        mEditor.deleteEntity(mPendingEntity);
    mEditor.pushUndo();
    clearPending();
}

void EditorContentExplorer::drawCopyPopup()
{
    if (!mPendingNode)
        return;
    // The pending copy is kept, so the dialog appears by itself once the level has been saved to a
    // file.
    if (mEditor.filePath().isEmpty()) {
        // A copy goes next to the level: the level needs a file first.
        mEditor.requestSaveAs();
        return;
    }
    // Called on each frame while a copy is pending. Both buttons end in clearPending, which is
    // what keeps the popup from being opened again.
    ImGui::OpenPopup("Make local copy##CopyFromMods");
    if (!ImGui::BeginPopupModal("Make local copy##CopyFromMods", nullptr, ImGuiWindowFlags_AlwaysAutoResize))
        return;
    ImGui::TextUnformatted("This is an asset from another mod. To use it, a local copy will be created in:\n");
    const TArray<TString> destinations = copyDestinations();
    // With one destination there is nothing to choose, and copyChoice stays at the 0 that
    // clearPending left.
    if (destinations.count() == 1) {
        ImGui::Text("%s\n\n", destinations[0].c_str());
    } else {
        for (int32_t i = 0; i < destinations.count(); i++)
            ImGui::RadioButton(destinations[i].c_str(), &copyChoice, i);
    }
    if (!deepCopy.toCopy.isEmpty()) {
        ImGui::TextUnformatted("\nAdditionally, the assets contained in this prefab will be copied:");
        ImGui::BeginChild("DeepCopyFiles", ImVec2(0.0f, 100.0f), true);
        for (const TString& p : deepCopy.toCopy)
            ImGui::TextUnformatted(p.c_str());
        ImGui::EndChild();
    }
    if (!deepCopy.conflicts.isEmpty()) {
        ImGui::TextUnformatted(
            "\nSome assets contained within this prefab already exist in the current mod and will not be copied:");
        ImGui::BeginChild("DeepCopyConflicts", ImVec2(0.0f, 100.0f), true);
        for (const TString& p : deepCopy.conflicts)
            ImGui::TextUnformatted(p.c_str());
        ImGui::EndChild();
    }
    ImGui::Separator();
    ImGui::SetItemDefaultFocus();
    if (ImGui::Button("Yes", ImVec2(120.0f, 0.0f))) {
        // The popup is closed before acceptCopy or refuseCopy clears the pending node. Nothing
        // below reads that node again in this frame.
        ImGui::CloseCurrentPopup();
        acceptCopy(copyChoice);
    }
    ImGui::SameLine();
    if (ImGui::Button("No", ImVec2(120.0f, 0.0f))) {
        ImGui::CloseCurrentPopup();
        refuseCopy();
    }
    ImGui::EndPopup();
}
