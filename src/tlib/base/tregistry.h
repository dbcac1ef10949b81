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

// The keys and bytes that the writes made in one name (one mod's scripts) may hold in the
// registry. The registry keeps one per name for its own life; every node made, or written,
// under a write quota (Registry::setWriteQuota) is charged to it with its name and value, and
// leaves it again when removed. Writes under a quota that would pass it are refused; the
// game's own writes to such a node are never refused, only counted.
struct RegistryQuota {
    TString name;
    int32_t maxKeys = 0;
    int64_t maxBytes = 0;
    int32_t keys = 0;      // nodes charged to the quota now
    int64_t bytes = 0;     // the bytes of their names and values
    bool warned = false;   // the refusal has been logged
    bool warnedAll = false; // a refusal for all quotas together has been logged
};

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
    // The write quota the node is charged to, or null (the game's own nodes).
    RegistryQuota* quota = nullptr;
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
    // so a tree of any depth is safe to free. Each node leaves its quota.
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
    // False when the key is refused (as findNode refuses it); nothing is stored then. In a file
    // branch (isFileBranch) a value that its file cannot hold as itself is refused too, with one
    // WARNING per key: the old value is kept, and the setters that take a key make no node.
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

    // ---- What the files hold ---------------------------------------------------------------
    // The branches kept in files of their own, "options" and "savegame": whether the key is or
    // lies in one (letter case aside). What they hold must come back from the file the same, to
    // this reader and to any other XML reader, so every name made and every value set there is
    // text XML can hold: well-formed UTF-8 without control characters other than tab, line feed
    // and carriage return, surrogates, U+FFFE or U+FFFF; and no node is made deeper than a file
    // is written (255 levels, the branch's own node the first). findNode refuses such a node
    // with one WARNING per key. Other branches take any bytes and any depth.
    static bool isFileBranch(TStringView key);
    // Whether a file branch may hold the text; otherwise false and, with why, what breaks it and
    // where ("the control character U+0001 at byte 3").
    static bool isWritableText(TStringView text, TString* why = nullptr);
    // Whether a setter keeps the value in the key: false, with the setters' WARNING, for a value
    // a file branch cannot hold (its old value, unchanged, is taken). For callers that make the
    // node before they set it, so that a refused value leaves no empty key.
    bool acceptsValue(TStringView key, TStringView value);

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

    // ---- Write quotas ---------------------------------------------------------------------
    // What one mod's scripts may keep in the registry, in keys and in bytes of names and values;
    // its savegame branch is written to "savegame.xml" with the player's own progress.
    static constexpr int32_t kModMaxKeys = 10000;
    static constexpr int64_t kModMaxBytes = int64_t(1) << 20;
    // What all mods' scripts together may keep: the savegame holds every mod's branch beside
    // the player's progress and must stay well within kMaxFileSize, whatever the number of mods.
    static constexpr int32_t kModsMaxKeys = 40000;
    static constexpr int64_t kModsMaxBytes = int64_t(8) << 20;
    // The branch below which each child is one mod's saved keys ("savegame.mod.<mod id>").
    static constexpr const char* kModBranch = "savegame.mod";
    // The quota of a name (a mod id), made on first use with the mod caps above.
    RegistryQuota* quotaFor(const TString& name);
    // The quota that nodes made and written from now on are charged to; null for none (the
    // game's own writes). While one is set, a new key or a longer value that would pass it is
    // refused (null node, false) with one WARNING per quota. The caller restores the old one.
    void setWriteQuota(RegistryQuota* quota) { m_writeQuota = quota; }
    RegistryQuota* writeQuota() const { return m_writeQuota; }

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
    // The document of the branch as a save would write it now, but with the modified flags left
    // as they are, and with the value of `replacedKey` (a key in the branch; null for none) as
    // `replacement` in the document only: a copy kept for a stop to write from another thread,
    // which must not change what the next save writes.
    void copyBranchFile(const TString& branch, TOutputStream& out, const char* replacedKey = nullptr,
                        const TString& replacement = TString());
    // The text setFloat stores for a value.
    static TString floatValueText(float value);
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
    // slow every frame down. A "savegame" branch that would be larger is written without the
    // largest mod branches below kModBranch (with an ERROR naming them), so that the player's
    // own progress is always saved.
    static const uint32_t kMaxFileSize = 16u << 20;

private:
    // Takes what the queued writes told through m_writeState: a failed one marks its branch
    // modified again and extends the branch's run of failures, a successful one ends it.
    void takeFailedWrites();
    void noteSaveFailed(const TString& branch, const TString& path, const TString& error);
    void noteSaveSucceeded(const TString& branch, const TString& path);
    // A failed save of the branch was tried too recently to try again.
    bool isSaveWaiting(const TString& branch);

    // Stores the `length` bytes of text (no zero among them) in the node unless they are there
    // already. The writers know the length of what they store, so nothing here measures it.
    bool setText(RegistryNode* node, const char* value, int64_t length);
    // The WARNING of a value a file branch cannot hold, once per key.
    void refuseValue(const TString& key, TStringView value, const TString& why);
    // Logs "Registry: <key> <text>" the first time a key meets this kind of trouble; past
    // kMaxWarnedKeys keys, one line says that further ones are not logged.
    void warnOnce(const char* kind, const TString& key, const TString& text);
    static const int32_t kMaxWarnedKeys = 64;
    // Forgets every remembered key; called whenever a node is removed or renamed.
    void forgetCachedKeys();
    // Whether the write quota, and all quotas together, take a node of this many more keys and
    // bytes; logs the first refusal of each quota.
    bool quotaHasRoom(RegistryQuota& quota, int32_t keys, int64_t bytes);
    // Charges the nodes below "savegame.mod.<id>" that are nobody's yet to the quota of <id>.
    void chargeLoadedModBranches();
    // Prints the branch into out, leaving out the listed nodes; clears the modified flags unless
    // told to keep them.
    void writeBranchXml(const TString& branch, TOutputStream& out, const TArray<const RegistryNode*>* leaveOut,
                        bool clearFlags = true);
    // The document of a branch as saveXml and saveXmlAsync write it: a "savegame" branch too
    // large for one file loses its largest mod branches first.
    void printBranchFile(const TString& branch, TMemoryStream& document);

    RegistryNode* m_root;
    // Lower-cased whole keys already walked to, with their nodes: most keys are read and set
    // every frame, and one probe here replaces a child lookup per dotted level. Only keys that
    // exist are remembered, so the cache never outgrows the tree.
    struct KeyCache;
    KeyCache* m_keyCache;
    uint64_t m_nodeGeneration;
    struct WriteState;
    WriteState* m_writeState;   // shared with the queued writes; reference counted
    TArray<RegistryQuota*> m_quotas;
    RegistryQuota* m_writeQuota = nullptr;
    RegistryQuota* m_lastQuota = nullptr;
    TArray<TString> m_warnedKeys;   // "<kind>:<key>" of every key warned about
};

// Sets the registry's write quota for the life of a block and restores the one before.
class RegistryQuotaScope {
public:
    RegistryQuotaScope(Registry& registry, RegistryQuota* quota) : m_registry(registry), m_saved(registry.writeQuota())
    {
        registry.setWriteQuota(quota);
    }
    ~RegistryQuotaScope() { m_registry.setWriteQuota(m_saved); }
    RegistryQuotaScope(const RegistryQuotaScope&) = delete;
    RegistryQuotaScope& operator=(const RegistryQuotaScope&) = delete;

private:
    Registry& m_registry;
    RegistryQuota* m_saved;
};

// The text for the log: control characters, backslashes and (in text that is not all XML
// characters) bytes above 127 as "\xNN" escapes.
TString printableRegistryText(TStringView text);

// Appends the pieces of text between occurrences of separator: adjacent separators and a
// leading one give empty pieces, a trailing one gives none.
void splitString(const TString& text, char separator, TArray<TString>& out);
