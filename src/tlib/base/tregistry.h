// Registry: the one store of configuration and progress, a tree of named nodes holding text
// values, addressed by dotted keys ("options.display.mode", "savegame.stats.brokenvoxels").
// The branches "options" and "savegame" are loaded from and saved to XML files of their own; a
// modified flag on every node tells the owner when a branch must be written again.
// Owned by the game object (and briefly by the start-up check); no lock: one thread at a time.
//
//   Registry reg;
//   reg.loadXml("options", settingsFolder + "/options.xml");
//   reg.setInt("options.display.mode", 2);
//   if (reg.isModified("options")) reg.saveXmlAsync("options", settingsFolder + "/options.xml");
#pragma once

#include <cstdint>

#include "tlib/base/tstring.h"
#include "tlib/base/tstringview.h"

class TOutputStream;
struct TVec2;
struct TVec3;
struct TVec4;
struct TColor;

template <typename K, typename V>
class THashMap;
class TMemoryStream;

// One node of the tree. A node owns its children, which form a list in insertion order. A node
// with many children (a save with thousands of entries in one branch) also indexes them by
// name, so that a lookup there does not walk the list; the list and its order stay as they are.
struct RegistryNode {
    RegistryNode() = default;
    ~RegistryNode();
    RegistryNode(const RegistryNode&) = delete;
    RegistryNode& operator=(const RegistryNode&) = delete;

    RegistryNode* parent = nullptr;
    TString name;
    TString value;
    RegistryNode* nextSibling = nullptr;
    RegistryNode* firstChild = nullptr;
    bool modified = false;
    // Kept with the list by the operations below; never change the links by hand.
    RegistryNode* lastChild = nullptr;
    int32_t childCount = 0;
    // The first child of each name, from kIndexedChildren children on; null below.
    THashMap<TString, RegistryNode*>* childIndex = nullptr;

    static const int32_t kIndexedChildren = 16;

    // Appends child as the last child of this node.
    void appendChild(RegistryNode* child);
    // Unlinks child from this node's list (it is not freed).
    void removeChild(RegistryNode* child);
    // Gives a child another name (its place in the list stays).
    void renameChild(RegistryNode* child, const TString& newName);
    // Frees node with its whole subtree; the node must already be unlinked. Does not recurse,
    // so a tree of any depth is safe to free.
    static void destroy(RegistryNode* node);
    // The first child named exactly name; null when there is none.
    RegistryNode* findChild(const char* childName) const;
    RegistryNode* findChild(const char* piece, size_t length) const;
    // Sets the flag here and on every ancestor up to the root. A flagged node always has
    // flagged ancestors (clearing works on whole subtrees), so the walk stops at the first
    // node already flagged.
    void setModified();
    // Clears the flag here and in the whole subtree.
    void clearModified();

private:
    void rebuildIndex();
};

class Registry {
public:
    Registry();
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // The node of a key, or null. With create, the missing nodes are made on the way. A key
    // that is empty, begins or ends with '.' or holds ".." is refused: null, nothing made.
    RegistryNode* findNode(TStringView key, bool create);
    bool hasKey(TStringView key);
    bool isModified(TStringView key);
    // Removes the node and its subtree; the ancestors get the modified flag.
    void clearKey(TStringView key);

    // ---- Getters (never create a node; a missing key gives the value of an empty text) ----
    bool getBool(TStringView key);
    int getInt(TStringView key);
    float getFloat(TStringView key);
    TString getString(TStringView key);
    TColor getColor(TStringView key);
    TVec2 getVec2(TStringView key);
    TVec3 getVec3(TStringView key);
    TVec4 getVec4(TStringView key);

    // A missing key or (for the numbers) an empty value stores the default and returns it.
    int getIntOr(TStringView key, int defaultValue);
    float getFloatOr(TStringView key, float defaultValue);
    // Only a missing key takes the default; an existing empty value is returned as it is.
    TString getStringOr(TStringView key, const TString& defaultValue);

    // ---- Setters (create the key; an unchanged text changes no flag) ----------------------
    // False when the key is refused (as findNode refuses it); nothing is stored then.
    bool setString(TStringView key, const TString& value);
    bool setBool(TStringView key, bool value);
    bool setInt(TStringView key, int value);
    // Ten decimals, trailing zeros dropped down to one: 0.1 is stored as "0.1000000015".
    bool setFloat(TStringView key, float value);
    // "(r, g, b, a)" with five decimals each; the vectors likewise with 2, 3 or 4 numbers.
    bool setColor(TStringView key, const TColor& value);
    bool setVec2(TStringView key, const TVec2& value);
    bool setVec3(TStringView key, const TVec3& value);
    bool setVec4(TStringView key, const TVec4& value);

    // ---- Writing to a node found before ----------------------------------------------------
    // A caller that writes one key again and again (a script, every frame) may keep the node
    // that findNode(key, true) gave and write to it here, for as long as nodeGeneration() stays
    // the same: every removal or rename of a node gives the registry a new number, and no number
    // is ever given twice, not even to another registry. The same texts as the setters above; a
    // null node is refused (false).
    uint64_t nodeGeneration() const { return m_nodeGeneration; }
    bool setString(RegistryNode* node, const TString& value);
    bool setBool(RegistryNode* node, bool value);
    bool setInt(RegistryNode* node, int value);
    bool setFloat(RegistryNode* node, float value);
    bool setColor(RegistryNode* node, const TColor& value);

    // ---- Listing --------------------------------------------------------------------------
    // Appends the names of the key's children in list order; nothing for a missing key.
    void listKeys(TStringView key, TArray<TString>& out);
    // Appends the full dotted key of every node below the root, depth first, pre-order.
    void listAllKeys(TArray<TString>& out);
    void listRoots(TArray<TString>& out);
    // Nodes below the root, and their memory: one node record each plus the heap blocks of
    // their names and values.
    void getMemoryStats(uint64_t& entries, uint64_t& bytes);
    // Logs every node at INFO, the root first, indented by two blanks per depth.
    void dump();

    // ---- Files ----------------------------------------------------------------------------
    // Replaces the branch with the file's. The branch is removed first, so any failure leaves
    // it absent: false when the file does not open, does not parse or is older than 0.4.0.
    // A file that exists but cannot be used is first moved aside to path + ".unreadable-<n>"
    // (with an ERROR), so that the next save of the branch cannot destroy it.
    bool loadXml(const TString& branch, const TString& path);
    // Prints the branch as a registry document and clears the branch's modified flags.
    void writeXml(const TString& branch, TOutputStream& out);
    // Writes the branch now, on this thread, replacing the file in one step. Waits for queued
    // writes first, so that an older queued save cannot land after this one. A branch whose
    // file would be larger than kMaxFileSize is not written (the file on disk stays); a save
    // that fails leaves the branch modified. The first failure of a run is logged as an ERROR,
    // the rest only counted until a save succeeds.
    void saveXml(const TString& branch, const TString& path);
    // Prints the branch into memory here and queues the file write with the file manager.
    // Without a file manager the file is written at once. After a failed save of the branch
    // the next waits: 2 seconds, then twice as long each time, a minute at most; until then
    // the call does nothing and the branch stays modified.
    void saveXmlAsync(const TString& branch, const TString& path);

    // The fix-ups that follow loading "savegame" from older versions.
    void migrateSavegame();

    RegistryNode* getRoot() { return m_root; }

    // The function that puts a saved branch file on the disk (writeFileAtomic unless replaced).
    // Tests put in their own to make a write fail. Returns the old one.
    using FileWriter = bool (*)(const TString& path, const TMemoryStream& bytes);
    static FileWriter setFileWriter(FileWriter writer);
    // The clock of the waits between failed saves, in seconds (a monotonic counter unless
    // replaced). Tests put in their own. Returns the old one.
    using RetryClock = double (*)();
    static RetryClock setRetryClock(RetryClock clock);

    // Registry files larger than this are refused (and kept aside, as unreadable ones are): an
    // options or savegame file never comes near it, and a tree built from a larger one would
    // slow every frame down.
    static const uint32_t kMaxFileSize = 16u << 20;

private:
    // Takes what the queued writes told through m_writeState: a failed one marks its branch
    // modified again and extends the branch's run of failures, a successful one ends it.
    void takeFailedWrites();
    void noteSaveFailed(const TString& branch, const TString& path, const TString& error);
    void noteSaveSucceeded(const TString& branch, const TString& path);
    // A failed save of the branch was tried too recently to try again.
    bool isSaveWaiting(const TString& branch);

    // Stores the text under the key (made when missing) unless it is there already.
    bool setText(RegistryNode* node, const char* value);
    // Forgets every remembered key; called whenever a node is removed or renamed.
    void forgetCachedKeys();

    RegistryNode* m_root;
    // Lower-cased whole keys already walked to, with their nodes: most keys are read and set
    // every frame, and one probe here replaces a child lookup per dotted level. Only keys that
    // exist are remembered, so the cache never outgrows the tree.
    struct KeyCache;
    KeyCache* m_keyCache;
    uint64_t m_nodeGeneration;
    struct WriteState;
    WriteState* m_writeState;   // shared with the queued writes; reference counted
};

// Appends the pieces of text between occurrences of separator: adjacent separators and a
// leading one give empty pieces, a trailing one gives none.
void splitString(const TString& text, char separator, TArray<TString>& out);
