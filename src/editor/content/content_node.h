// ContentNode: one entry of the content explorer's tree: a folder, a file, or a named object
// inside a ".vox" file. Folders are listed lazily (the first time a node is opened or searched);
// a search marks the nodes on the way to a match. Nodes are plain values owned by their parent;
// the explorer's tree lock guards every node (see content_explorer.h).
//
//   ContentNode vox = ContentNode::root("vox", "", "vox");
//   vox.list(nullptr);                         // the data folder's "vox" entries
//   TArray<int32_t> kinds = vox.children[0].entityKinds();
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"

class ContentSearchYield;

enum class OpenCommand : int32_t { Close = 0, Open = 1, Save = 2, Restore = 3, None = 4 };

// The explorer's text filter, "inc, -exc": words split at commas and trimmed; a word starting
// with "-" excludes, any other includes. The first word found in a name (letter case ignored)
// decides; a name with none of the words passes only when there are no including words.
class ContentFilter {
public:
    void set(const TString& text);
    const TString& text() const { return mText; }
    bool isActive() const { return !mText.isEmpty(); }
    bool passes(const TString& name) const;

private:
    TString mText;
    TArray<TString> mWords;
    int32_t mIncluding = 0;
};

// A place that a long walk gives way at: the explorer's search thread lets the frame have the
// tree there. Null means no yielding (the frame's own listing).
class ContentSearchYield {
public:
    virtual ~ContentSearchYield() = default;
    virtual void yieldPoint() = 0;
    // The newest search generation asked for (a walk of an older one stops).
    virtual int32_t requestedGeneration() = 0;
};

struct ContentNode {
    TArray<ContentNode> children;
    TString name;      // shown in the tree: entry name, object name, or a mod's name "##" id
    TString path;      // resource path; for a named object the path of its ".vox" file
    TString category;  // data sub-folder of the category root it descends from; else empty
    TString xmlRoot;   // a listed ".xml" file's root element
    TString modFolder; // folder of the other mod the node belongs to; empty elsewhere
    // The entry on disk, resolved on the frame's thread when the roots were asked for, so that
    // the search thread never reads the resource manager's folders while the frame changes them.
    TString diskPath;
    int32_t matchGeneration = 0;
    OpenCommand openCommand = OpenCommand::None;
    int32_t isOpen = 0;
    int32_t savedOpen = -1;
    bool isLeaf = false;
    bool needsListing = true;

    static ContentNode root(const TString& name, const TString& path, const TString& category);

    // Lists the node's folder when it has not been listed yet.
    void list(ContentSearchYield* yield);
    // The entity type ids the node can become, the preferred first; none for other files.
    TArray<int32_t> entityKinds() const;
    // The node's entry on disk: diskPath, else its path and category resolved now.
    TString folderPath() const;
    // A named object inside a ".vox" file (not the file itself).
    bool isVoxObject() const { return isLeaf && path.endsWith(".vox") && !name.endsWith(".vox"); }

    // Marks matches with generation g and opens the way to them; false when a newer search
    // was asked for (the walk stops).
    bool search(ContentSearchYield* yield, const ContentFilter& filter, int32_t g, bool subobjects,
                TArray<ContentNode*>& stack, bool ancestorMatched);
    void applyOpenCommand();
    // The command for this node and every non-leaf node below (listing first for Open).
    bool applyToTree(ContentSearchYield* yield, OpenCommand command);
};

// The property that takes a node's path for an entity type: "sound" (light, trigger), "brush"
// (voxbox, voxprism) or "file".
const char* propertyForKind(int32_t type);
