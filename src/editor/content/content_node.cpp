/*
 * Reads the content tree from disk, works out which entity types an entry can become, and matches
 * entries against the text filter. A node starts unlisted; list() fills its children once and
 * reads the XML root names that entityKinds() later depends on. search() lists as it descends and
 * leaves its result in matchGeneration and openCommand without touching isOpen. applyOpenCommand()
 * then turns that request into the open state, as it does for requests spread by applyToTree().
 */
#include "editor/content/content_node.h"

#include "editor/entities/entity.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"
#include "tlib/base/txml.h"
#include "world/vox/voxfile.h"

using namespace EditorEntities;

// ---- Filter -----------------------------------------------------------------------------------------

void ContentFilter::set(const TString& text)
{
    mText = text.length() > 255 ? text.substring(0, 255) : text;
    mWords.clear();
    mIncluding = 0;
    int32_t start = 0;
    const int32_t n = int32_t(mText.length());
    // The loop runs one step past the text so that the last word is stored without a closing
    // comma. "inc, -exc" gives "inc" from 0 to 3, then " -exc" from 4 to 9, trimmed to "-exc",
    // with mIncluding at 1.
    for (int32_t i = 0; i <= n; i++) {
        if (i < n && mText.c_str()[i] != ',')
            continue;
        TString word = mText.substring(start, i);
        word.trim();
        start = i + 1;
        if (word.isEmpty())
            continue;
        if (!word.startsWith("-"))
            mIncluding++;
        mWords.push(word);
    }
}

bool ContentFilter::passes(const TString& name) const
{
    // Words are tried in typed order and the first hit ends the test: "wood, -old" passes
    // "oldwood", while "-old, wood" rejects it.
    for (const TString& w : mWords) {
        if (w.startsWith("-")) {
            const TString rest = w.mid(1);
            if (!rest.isEmpty() && name.contains(rest, false))
                return false;
        } else if (name.contains(w, false)) {
            return true;
        }
    }
    return mIncluding == 0;
}

// ---- Nodes ------------------------------------------------------------------------------------------

ContentNode ContentNode::root(const TString& name, const TString& path, const TString& category)
{
    ContentNode n;
    n.name = name;
    n.path = path;
    n.category = category;
    return n;
}

TString ContentNode::folderPath() const
{
    if (!diskPath.isEmpty())
        return diskPath;
    // "RAW:" is another mod's folder as the mod manager reports it; every other path is a
    // content path and stays inside the folder its prefix names.
    if (path.startsWith("RAW:"))
        return path.mid(4);
    return resolveResourcePath(path, category);
}

void ContentNode::list(ContentSearchYield* yield)
{
    if (!needsListing)
        return;
    // Cleared before the work begins: yieldPoint() gives up the tree lock halfway, and a second
    // call in that gap must return at once instead of adding the same children again. A folder
    // that resolves to nothing is not tried again either.
    needsListing = false;
    const TString folder = folderPath();
    if (folder.isEmpty())
        return;
    TArray<TString> entries;
    listFolder(folder, entries, true);
    TArray<TString> folders, files;
    for (const TString& e : entries)
        (isFile(folder + "/" + e) ? files : folders).push(e);
    auto add = [&](const TString& entry, bool isFolderEntry) {
        ContentNode c;
        c.name = entry;
        c.path = path.isEmpty() ? entry : path + "/" + entry;
        c.category = category;
        c.modFolder = modFolder;
        c.diskPath = folder + "/" + entry;
        c.isLeaf = !isFolderEntry;
        if (!isFolderEntry && entry.endsWith(".vox")) {
            TArray<TString> objects;
            if (listVoxObjectNames(folder + "/" + entry, objects) && !objects.isEmpty()) {
                for (const TString& o : objects) {
                    ContentNode obj;
                    obj.name = o;
                    // An object shares path and diskPath with its file; the name tells the two
                    // apart, which isVoxObject() relies on.
                    obj.path = c.path;
                    obj.category = category;
                    obj.modFolder = modFolder;
                    obj.diskPath = c.diskPath;
                    obj.isLeaf = true;
                    c.children.push(obj);
                }
                c.isLeaf = false;
                c.needsListing = false;
            }
            if (yield)
                yield->yieldPoint();
        } else if (!isFolderEntry && entry.endsWith(".xml")) {
            TXmlReader xml;
            // A file that fails to load keeps an empty xmlRoot, and entityKinds() then offers an
            // instance only if its folder is "prefab".
            if (xml.load((folder + "/" + entry).c_str()) && xml.isValid())
                c.xmlRoot = xml.getName();
            if (yield)
                yield->yieldPoint();
        }
        children.push(c);
    };
    for (const TString& f : folders)
        add(f, true);
    for (const TString& f : files)
        add(f, false);
}

TArray<int32_t> ContentNode::entityKinds() const
{
    TArray<int32_t> kinds;
    const int dot = path.findLast(".");
    const TString ext = dot >= 0 ? path.mid(dot) : TString();
    TString folder = category;
    // Without a category the folder is taken from the path. "BUILT-IN/vox/a.vox" leaves
    // "vox/a.vox" after nine characters and gives "vox"; "MOD/brush/a.vox" gives its direct
    // parent, "brush". Neither way yields a name with a slash, so the "snd/..." cases below need a
    // category.
    if (folder.isEmpty()) {
        if (path.startsWith("BUILT-IN/")) {
            const TString rest = path.mid(9);
            const int slash = rest.findChar('/');
            folder = slash >= 0 ? rest.substring(0, slash) : TString();
        } else {
            const int slash = path.findLast("/");
            if (slash > 0) {
                const TString dir = path.substring(0, slash);
                const int before = dir.findLast("/");
                folder = before >= 0 ? dir.mid(before + 1) : dir;
            }
        }
    }
    auto add = [&](int32_t a, int32_t b = -1, int32_t c = -1) {
        for (int32_t k : {a, b, c})
            if (k >= 0)
                kinds.push(k);
    };
    if (ext == ".vox") {
        if (folder == "vox")
            add(VoxType);
        else if (folder.startsWith("brush"))
            add(VoxBoxType, VoxprismType);
        else
            add(VoxType, VoxBoxType, VoxprismType);
    } else if (ext == ".lua") {
        if (folder == "script")
            add(ScriptType);
        else if (folder == "voxscript")
            add(VoxScriptType);
        else
            add(ScriptType, VoxScriptType);
    } else if (ext == ".xml") {
        if (folder == "prefab" || (!folder.startsWith("animation") && (xmlRoot == "group" || xmlRoot == "prefab")))
            add(InstanceType);
    } else if (ext == ".ogg") {
        if (folder == "snd/ambience")
            add(TriggerType);
        else if (folder == "snd/light")
            add(LightType);
        else
            add(TriggerType, LightType);
    }
    return kinds;
}

bool ContentNode::search(ContentSearchYield* yield, const ContentFilter& filter, int32_t g, bool subobjects,
                         TArray<ContentNode*>& stack, bool ancestorMatched)
{
    // Saved only while nothing is saved (-1), so that a series of filters keeps the state from
    // before the first one until Restore takes it back.
    if (savedOpen == -1)
        savedOpen = isOpen;
    const bool tested = subobjects || !isVoxObject();
    // A match covers the whole subtree: children of a matching folder are marked even if an
    // excluding word hits them.
    const bool matched = ancestorMatched || (tested && filter.passes(name));
    if (matched)
        matchGeneration = g;
    if (!isLeaf) {
        list(yield);
        stack.push(this);
        bool childMatched = false;
        for (int32_t i = 0; i < children.count(); i++) {
            if (!children[i].search(yield, filter, g, subobjects, stack, matched)) {
                stack.pop();
                return false;
            }
            childMatched = childMatched || children[i].matchGeneration == g;
        }
        // A folder that matches by itself is closed, and so is one with no match below; folders
        // open only to lead to a match deeper down.
        if (matched || !childMatched) {
            openCommand = OpenCommand::Close;
        } else {
            // The stack holds this node and its ancestors. Marking them with g lets the parent's
            // loop count this node as a matched child.
            for (ContentNode* n : stack) {
                n->matchGeneration = g;
                n->openCommand = OpenCommand::Open;
            }
        }
        stack.pop();
    }
    if (!yield)
        return true;
    yield->yieldPoint();
    // On a mismatch every level above pops itself and returns false too, which ends the walk of
    // this root.
    return g == yield->requestedGeneration();
}

void ContentNode::applyOpenCommand()
{
    switch (openCommand) {
    case OpenCommand::Close:
        isOpen = 0;
        break;
    case OpenCommand::Open:
        isOpen = 1;
        break;
    case OpenCommand::Save:
        savedOpen = isOpen;
        break;
    case OpenCommand::Restore:
        isOpen = savedOpen == -1 ? 0 : savedOpen;
        savedOpen = -1;
        break;
    case OpenCommand::None:
        break;
    }
    openCommand = OpenCommand::None;
}

bool ContentNode::applyToTree(ContentSearchYield* yield, OpenCommand command)
{
    if (isLeaf)
        return true;
    if (command == OpenCommand::Open)
        list(yield);
    // Replaces a command that has not been applied yet; the last request wins.
    openCommand = command;
    if (yield)
        yield->yieldPoint();
    for (int32_t i = 0; i < children.count(); i++)
        children[i].applyToTree(yield, command);
    return true;
}

const char* propertyForKind(int32_t type)
{
    switch (type) {
    case LightType:
    case TriggerType:
        return "sound";
    case VoxBoxType:
    case VoxprismType:
        return "brush";
    default:
        return "file";
    }
}
