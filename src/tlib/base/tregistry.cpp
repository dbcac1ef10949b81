#include "tlib/base/tregistry.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>

#include "tlib/base/tfilemanager.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tstringview.h"
#include "tlib/base/tthread.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tstream.h"
#include "tlib/base/tvec.h"
#include "tlib/base/tversion.h"
#include "tlib/base/txml.h"

namespace {

// Tree depth (the branch node is 1) down to which a branch is written. The reader refuses
// documents nested deeper than TXmlReader::MaxDepth, and "registry" itself takes one level: a
// deeper node would turn the whole file unreadable. A file branch makes none (findNode refuses
// it); another branch written to a file loses them with a WARNING.
const int kMaxWrittenDepth = TXmlReader::MaxDepth - 1;

// Files older than this are not read.
const TVersion kOldestReadable(0, 4, 0);

// The name equals the n bytes of piece exactly.
inline bool nameEquals(const TString& name, const char* piece, size_t n)
{
    const char* s = name.c_str();
    return strncmp(s, piece, n) == 0 && s[n] == 0;
}

// What a node costs its write quota in bytes.
inline int64_t chargedBytes(const RegistryNode* node)
{
    return int64_t(node->name.length()) + int64_t(node->value.length());
}

// The next node of a pre-order walk of top's subtree (top itself first); null at the end.
// depth follows the moves: +1 into a child, -1 per level climbed.
RegistryNode* nextPreOrder(RegistryNode* node, const RegistryNode* top, int& depth)
{
    if (node->firstChild) {
        depth++;
        return node->firstChild;
    }
    while (node != top) {
        if (node->nextSibling)
            return node->nextSibling;
        node = node->parent;
        depth--;
    }
    return nullptr;
}

// Element names an XML parser takes: a writable name must also begin with a letter, and parsers
// bound a name's length (libxml2 refuses one of 50,000 bytes).
const int64_t kMaxElementNameBytes = 1024;

// Names written as elements of their own: an ASCII letter, then ASCII letters, digits, '-' and
// '_', which every XML parser takes as an element name.
bool isElementName(const TString& name)
{
    const char* s = name.c_str();
    const int64_t n = name.length();
    if (n == 0 || n > kMaxElementNameBytes || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z')))
        return false;
    for (int64_t i = 1; i < n; i++) {
        const char c = s[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    }
    return true;
}

// Any other name (a key piece such as "1abc", "-x", "_x", "a b" or "über") is written as this
// element, the name in its attribute "name" (under "hexname" in hexadecimal when the name may
// not stand in XML text); no element name is "_", so the reader tells the two apart.
const char* const kNamedElement = "_";

// The first character of the text that XML cannot hold, not even as a character reference:
// anything but well-formed UTF-8 of XML's characters (a control character other than tab, line
// feed and carriage return, a surrogate, U+FFFE, U+FFFF, a byte that begins no character, a
// character cut short or written in more bytes than it needs). Its byte offset, or -1 when there
// is none; with `what`, what it is, in words.
int64_t firstNonXmlCharacter(const char* text, int64_t n, TString* what)
{
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    for (int64_t i = 0; i < n;) {
        const unsigned c = s[i];
        if (c >= 0x20 && c < 0x80) {
            i++;
            continue;
        }
        int length = 1;
        uint32_t code = c;
        if (c >= 0x80) {
            if ((c & 0xE0) == 0xC0)
                length = 2, code = c & 0x1F;
            else if ((c & 0xF0) == 0xE0)
                length = 3, code = c & 0x0F;
            else if ((c & 0xF8) == 0xF0)
                length = 4, code = c & 0x07;
            else
                length = 0;
            if (length == 0) {
                if (what)
                    *what = TString::format("the byte 0x%02X, which begins no UTF-8 character", c);
                return i;
            }
            for (int k = 1; k < length; k++) {
                if (i + k >= n || (s[i + k] & 0xC0) != 0x80) {
                    if (what)
                        *what = TString::format("the byte 0x%02X, whose UTF-8 character is cut short", c);
                    return i;
                }
                code = code << 6 | (s[i + k] & 0x3F);
            }
            static const uint32_t kShortest[5] = {0, 0, 0x80, 0x800, 0x10000};
            if (code < kShortest[length]) {
                if (what)
                    *what = TString::format("U+%04X in an overlong UTF-8 form of %d bytes", code, length);
                return i;
            }
        }
        const bool allowed = code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
                             (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
        if (!allowed) {
            if (what)
                *what = code < 0x20      ? TString::format("the control character U+%04X", code)
                        : code <= 0xDFFF ? TString::format("the surrogate U+%04X", code)
                        : code <= 0xFFFF ? TString::format("the noncharacter U+%04X", code)
                                         : TString::format("the code 0x%X, past U+10FFFF", code);
            return i;
        }
        i += length;
    }
    return -1;
}

// Whether the text may stand in an XML attribute as it is. A value that may not (only one read
// from a file of an earlier build can still hold such text) is written in hexadecimal under "hex"
// instead, a name under "hexname".
bool isXmlText(const TString& text)
{
    return firstNonXmlCharacter(text.c_str(), text.length(), nullptr) < 0;
}

// A key as the log shows it: printable, and no longer than a line of the log should be.
TString shownKey(TStringView key)
{
    const int64_t kMostShown = 200;
    if (key.length <= kMostShown)
        return printableRegistryText(key);
    return printableRegistryText(TStringView(key.data, kMostShown)) +
           TString::format("... (%lld bytes)", (long long)key.length);
}

// The dotted key of a node, as the log shows it.
TString shownKeyOf(const RegistryNode* node)
{
    TString key = node->name;
    for (const RegistryNode* p = node->parent; p && p->parent; p = p->parent)
        key = p->name + "." + key;
    return shownKey(TStringView(key));
}

// Whether the node lies in a branch kept in a file.
bool isInFileBranch(const RegistryNode* node)
{
    if (!node->parent)
        return false;
    while (node->parent->parent)
        node = node->parent;
    return Registry::isFileBranch(TStringView(node->name));
}

TString hexText(const TString& text)
{
    static const char kDigits[] = "0123456789abcdef";
    TString out;
    out.reserveLength(int32_t(text.length() * 2));
    for (int64_t i = 0; i < text.length(); i++) {
        const unsigned char c = static_cast<unsigned char>(text.c_str()[i]);
        const char pair[3] = {kDigits[c >> 4], kDigits[c & 15], 0};
        out += pair;
    }
    return out;
}

// The bytes of hexText's form; false (text untouched) for anything else.
bool fromHexText(const TString& hex, TString& text)
{
    const auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    if (hex.length() % 2 != 0)
        return false;
    TArray<char> bytes;
    bytes.reserve(int32_t(hex.length() / 2 + 1));
    for (int64_t i = 0; i < hex.length(); i += 2) {
        const int high = digit(hex.c_str()[i]), low = digit(hex.c_str()[i + 1]);
        if (high < 0 || low < 0 || (high == 0 && low == 0))
            return false;
        bytes.push(char(high << 4 | low));
    }
    text = TString(bytes.data(), int32_t(bytes.count()));
    return true;
}

TString floatText(float value)
{
    return TString::fromFloat(value, 10);
}

// "(a, b, ...)" with five decimals per number.
TString vectorText(const float* values, int count)
{
    TString text("(");
    for (int i = 0; i < count; i++) {
        if (i > 0)
            text += ", ";
        text += TString::fromFloat(values[i], 5);
    }
    text += ")";
    return text;
}

// Writes the node and its subtree. A node whose name or value XML cannot hold is written in
// hexadecimal, which this reader turns back and other readers do not: it goes to hexNodes.
void writeNode(TXmlWriter& xml, const RegistryNode* node, int depth, bool& warnedDepth,
               const TArray<const RegistryNode*>* leaveOut, TArray<const RegistryNode*>& hexNodes)
{
    if (node->name.isEmpty() || (leaveOut && leaveOut->contains(node)))
        return;
    // Whatever a script's key holds, the file stays one that any XML parser reads, and reads
    // back as it was set.
    if (isElementName(node->name)) {
        xml.addNode(node->name.c_str());
    } else {
        xml.addNode(kNamedElement);
        if (isXmlText(node->name)) {
            xml.addAttribute("name", node->name.c_str());
        } else {
            xml.addAttribute("hexname", hexText(node->name).c_str());
            hexNodes.push(node);
        }
    }
    if (!node->value.isEmpty()) {
        if (isXmlText(node->value)) {
            xml.addAttribute("value", node->value.c_str());
        } else {
            xml.addAttribute("hex", hexText(node->value).c_str());
            if (hexNodes.isEmpty() || hexNodes.last() != node)
                hexNodes.push(node);
        }
    }
    if (depth < kMaxWrittenDepth) {
        for (const RegistryNode* child = node->firstChild; child; child = child->nextSibling)
            writeNode(xml, child, depth + 1, warnedDepth, leaveOut, hexNodes);
    } else if (node->firstChild && !warnedDepth) {
        warnedDepth = true;
        TLog::printf(LOG_WARNING, "Registry: keys nested deeper than %d levels are not saved", kMaxWrittenDepth);
    }
    xml.leave();
}

// Reads the element under the cursor into node: its "value", then one child node per child
// element, in order. The parser limits the nesting, so the recursion is bounded.
void readNode(TXmlReader& xml, RegistryNode* node)
{
    TString value, hex;
    if (xml.getAttribute("value", value))
        node->value = value;
    else if (xml.getAttribute("hex", hex) && fromHexText(hex, value))
        node->value = value;
    xml.enter();
    for (; xml.isValid(); xml.next()) {
        TString name = xml.getName();
        if (name.isEmpty())
            continue; // text between elements is not part of the tree
        TString named;
        if (name == kNamedElement && xml.getAttribute("name", named))
            name = named;
        else if (name == kNamedElement && xml.getAttribute("hexname", named) && fromHexText(named, named))
            name = named;
        RegistryNode* child = new RegistryNode;
        child->name = name;
        node->appendChild(child);
        readNode(xml, child);
    }
    xml.leave();
}

// Moves a file that exists but cannot be used to the first free "<path>.unreadable-<n>", so
// that the next save of its branch does not destroy what may still be recovered by hand.
void keepUnreadable(const TString& path, const char* reason)
{
    for (int n = 1; n <= 1000; n++) {
        TString aside = path + ".unreadable-" + n;
        if (fileExists(aside))
            continue;
        if (moveFile(path, aside))
            TLog::printf(LOG_ERROR, "Registry: %s cannot be read (%s); kept as %s", path.c_str(), reason, aside.c_str());
        else
            TLog::printf(LOG_ERROR, "Registry: %s cannot be read (%s) and could not be kept aside", path.c_str(), reason);
        return;
    }
    TLog::printf(LOG_ERROR, "Registry: %s cannot be read (%s); too many unreadable copies to keep another", path.c_str(),
                 reason);
}

// Where the default writer puts the reason of a failure, on the thread that writes: the
// registry reports failures itself, once for a run of them.
thread_local TString* tWriteError = nullptr;

bool writeBranchFile(const TString& path, const TMemoryStream& bytes)
{
    return writeFileAtomicReporting(path, bytes.getData(), bytes.getSize(), TString(), tWriteError);
}

std::atomic<Registry::FileWriter> sFileWriter{writeBranchFile};

// Puts the branch file on the disk through the current writer; the reason of a failure in error.
bool writeBranch(const TString& path, const TMemoryStream& bytes, TString& error)
{
    TString reason;
    tWriteError = &reason;
    const bool written = sFileWriter.load()(path, bytes);
    tWriteError = nullptr;
    if (!written)
        error = reason.isEmpty() ? TString("the write failed") : reason;
    return written;
}

double monotonicSeconds()
{
    return double(getPerformanceCounter()) / double(getPerformanceFrequency());
}

std::atomic<Registry::RetryClock> sRetryClock{monotonicSeconds};

// A failed save is tried again, but not in every frame: the first retry waits this long, each
// further one twice as long as the one before, up to the longest wait.
constexpr double kFirstRetryDelay = 2.0;
constexpr double kLongestRetryDelay = 60.0;

} // namespace

// What the queued writes of a registry tell it back: how each write went. Shared by the registry
// and its queued writes, so that a write still queued when the registry goes can report into it
// safely. The runs of failed saves are the registry's own (its thread only).
struct Registry::WriteState {
    struct Result {
        TString branch;
        TString path;
        TString error; // empty when the write succeeded
    };
    // A run of failed saves of one branch: how many, and when the next may be tried.
    struct FailureRun {
        int32_t failures = 0;
        double retryAt = 0.0;
    };

    std::atomic<int32_t> references{1};
    std::atomic<bool> anyResult{false};
    TMutex lock;
    TArray<Result> results;
    THashMap<TString, FailureRun> failureRuns;

    void addRef() { references.fetch_add(1); }
    void release()
    {
        if (references.fetch_sub(1) == 1)
            delete this;
    }
};

Registry::FileWriter Registry::setFileWriter(FileWriter writer)
{
    return sFileWriter.exchange(writer ? writer : writeBranchFile);
}

Registry::RetryClock Registry::setRetryClock(RetryClock clock)
{
    return sRetryClock.exchange(clock ? clock : monotonicSeconds);
}

// ---- Failed saves ----------------------------------------------------------------------------

// Not on disk: the branch stays marked, so that a later save writes it; the log hears of the
// first failure of a run only.
void Registry::noteSaveFailed(const TString& branch, const TString& path, const TString& error)
{
    if (RegistryNode* node = m_root->findChild(branch.c_str()))
        node->setModified();
    WriteState::FailureRun* run = m_writeState->failureRuns.findValue(branch);
    if (!run)
        run = &m_writeState->failureRuns.set(branch, WriteState::FailureRun())->second;
    run->failures++;
    double delay = kFirstRetryDelay;
    for (int32_t i = 1; i < run->failures && delay < kLongestRetryDelay; i++)
        delay *= 2.0;
    run->retryAt = sRetryClock.load()() + (delay < kLongestRetryDelay ? delay : kLongestRetryDelay);
    if (run->failures == 1)
        TLog::printf(LOG_ERROR, "Registry: %s could not be saved to %s: %s. Retrying every few seconds; "
                                "further failures are not logged until a save succeeds",
                     branch.c_str(), path.c_str(), error.c_str());
}

void Registry::noteSaveSucceeded(const TString& branch, const TString& path)
{
    WriteState::FailureRun* run = m_writeState->failureRuns.findValue(branch);
    if (!run)
        return;
    TLog::printf(LOG_INFO, "Registry: %s saved to %s after %d failed attempts", branch.c_str(), path.c_str(),
                 int(run->failures));
    m_writeState->failureRuns.remove(branch);
}

bool Registry::isSaveWaiting(const TString& branch)
{
    const WriteState::FailureRun* run = m_writeState->failureRuns.findValue(branch);
    return run && sRetryClock.load()() < run->retryAt;
}

// ---- Nodes ---------------------------------------------------------------------------------

RegistryNode::~RegistryNode()
{
    delete childIndex;
}

void RegistryNode::appendChild(RegistryNode* child)
{
    child->parent = this;
    child->nextSibling = nullptr;
    if (lastChild)
        lastChild->nextSibling = child;
    else
        firstChild = child;
    lastChild = child;
    childCount++;
    if (childIndex)
        childIndex->insert(child->name, child); // an earlier child of the name keeps the place
    else if (childCount >= kIndexedChildren)
        rebuildIndex();
}

void RegistryNode::removeChild(RegistryNode* child)
{
    RegistryNode* previous = nullptr;
    RegistryNode* at = firstChild;
    while (at && at != child) {
        previous = at;
        at = at->nextSibling;
    }
    if (!at)
        return;
    if (previous)
        previous->nextSibling = child->nextSibling;
    else
        firstChild = child->nextSibling;
    if (lastChild == child)
        lastChild = previous;
    childCount--;
    child->nextSibling = nullptr;
    if (childIndex) {
        RegistryNode** first = childIndex->findValue(child->name);
        if (first && *first == child) {
            // The next child of the same name, if any, now answers for it.
            RegistryNode* next = nullptr;
            for (RegistryNode* c = previous ? previous->nextSibling : firstChild; c; c = c->nextSibling) {
                if (c->name == child->name) {
                    next = c;
                    break;
                }
            }
            if (next)
                *first = next;
            else
                childIndex->remove(child->name);
        }
    }
}

void RegistryNode::renameChild(RegistryNode* child, const TString& newName)
{
    if (child->quota)
        child->quota->bytes += int64_t(newName.length()) - int64_t(child->name.length());
    child->name = newName;
    if (childIndex)
        rebuildIndex(); // rare (the savegame fix-ups): the order of same-named children decides
}

void RegistryNode::rebuildIndex()
{
    if (!childIndex)
        childIndex = new THashMap<TString, RegistryNode*>();
    childIndex->clear();
    childIndex->rebuild(6 * childCount + 6);
    for (RegistryNode* c = firstChild; c; c = c->nextSibling)
        childIndex->insert(c->name, c);
}

void RegistryNode::destroy(RegistryNode* node)
{
    // Always free the first leaf found and unhook it from its parent, so the walk needs no stack
    // however deep the tree is.
    RegistryNode* current = node;
    while (current) {
        if (current->firstChild) {
            current = current->firstChild;
            continue;
        }
        RegistryNode* parent = current == node ? nullptr : current->parent;
        if (parent)
            parent->firstChild = current->nextSibling;
        if (RegistryQuota* quota = current->quota) {
            quota->keys--;
            quota->bytes -= chargedBytes(current);
        }
        delete current;
        current = parent;
    }
}

RegistryNode* RegistryNode::findChild(const char* childName) const
{
    return findChild(childName, strlen(childName));
}

RegistryNode* RegistryNode::findChild(const char* piece, size_t length) const
{
    if (childIndex) {
        RegistryNode* const* found = childIndex->findValue(TStringView(piece, length));
        return found ? *found : nullptr;
    }
    for (RegistryNode* child = firstChild; child; child = child->nextSibling)
        if (nameEquals(child->name, piece, length))
            return child;
    return nullptr;
}

void RegistryNode::setModified()
{
    for (RegistryNode* node = this; node && !node->modified; node = node->parent)
        node->modified = true;
}

void RegistryNode::clearModified()
{
    int depth = 0;
    for (RegistryNode* node = this; node; node = nextPreOrder(node, this, depth))
        node->modified = false;
}

// ---- Registry ------------------------------------------------------------------------------

namespace {

// Eight bytes lower-cased at once: 'A'..'Z' gain 0x20, every other byte (those from 0x80 on
// included) stays, as keys are lower-cased everywhere else. Each byte's low seven bits plus a
// constant carry into its top bit exactly when they reach 'A' (or pass 'Z'), never into the
// next byte.
inline uint64_t lowerWord(uint64_t w)
{
    const uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
    const uint64_t seven = w & ~high;
    const uint64_t fromA = seven + ones * (0x80 - 'A');
    const uint64_t pastZ = seven + ones * (0x80 - 'Z' - 1);
    return w | (((fromA ^ pastZ) & ~w & high) >> 2);
}

// Lower-cases the key into `lower` (length bytes and a NUL) and hashes the lower-cased text
// eight bytes at a time, in one pass: the remembered keys are private to the registry, so they
// need not hash like other strings, and this walk is most of the cost of a remembered lookup.
uint64_t lowerKeyAndHash(const char* text, int64_t length, char* lower)
{
    const uint64_t k = 0x9E3779B97F4A7C15ull;
    uint64_t h = uint64_t(length) * k;
    int64_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t w;
        memcpy(&w, text + i, 8);
        w = lowerWord(w);
        memcpy(lower + i, &w, 8);
        h = (h ^ w) * k;
        h ^= h >> 29;
    }
    if (i < length) {
        uint64_t w = 0;
        for (int64_t j = 0; j < length - i; j++)
            w |= uint64_t(uint8_t(text[i + j])) << (8 * j);
        w = lowerWord(w);
        for (int64_t j = 0; j < length - i; j++)
            lower[i + j] = char(w >> (8 * j));
        h = (h ^ w) * k;
    }
    lower[length] = 0;
    return h ^ (h >> 32);
}

struct CachedKeyView {
    TStringView text;
    uint64_t hashValue;
    uint64_t hash() const { return hashValue; }
};

struct CachedKey {
    TString text;
    uint64_t hashValue = 0;
    uint64_t hash() const { return hashValue; }
    bool operator==(const CachedKey& o) const { return hashValue == o.hashValue && text == o.text; }
};

inline bool operator==(const CachedKeyView& view, const CachedKey& key)
{
    return view.hashValue == key.hashValue && view.text == TStringView(key.text);
}

} // namespace

struct Registry::KeyCache {
    THashMap<CachedKey, RegistryNode*> nodes;
};

namespace {
// The source of node generations: one counter for every registry of the process.
std::atomic<uint64_t> sNextNodeGeneration{1};
}

Registry::Registry()
{
    m_root = new RegistryNode;
    m_root->name = "root";
    m_keyCache = new KeyCache;
    m_nodeGeneration = sNextNodeGeneration.fetch_add(1, std::memory_order_relaxed);
    m_writeState = new WriteState;
}

void Registry::forgetCachedKeys()
{
    m_keyCache->nodes.clear();
    m_nodeGeneration = sNextNodeGeneration.fetch_add(1, std::memory_order_relaxed);
}

Registry::~Registry()
{
    // The nodes leave their quotas as they go, so the quotas go last.
    RegistryNode::destroy(m_root);
    for (RegistryQuota* quota : m_quotas)
        delete quota;
    delete m_keyCache;
    m_writeState->release();
}

void Registry::takeFailedWrites()
{
    if (!m_writeState->anyResult.load(std::memory_order_acquire))
        return;
    TArray<WriteState::Result> results;
    {
        TScopedLock lock(m_writeState->lock);
        results = m_writeState->results;
        m_writeState->results.clear();
        m_writeState->anyResult.store(false);
    }
    for (const WriteState::Result& result : results) {
        if (result.error.isEmpty())
            noteSaveSucceeded(result.branch, result.path);
        else
            noteSaveFailed(result.branch, result.path, result.error);
    }
}

RegistryNode* Registry::findNode(TStringView key, bool create)
{
    const char* text = key.data;
    int64_t length = key.length;
    if (length <= 0 || text[0] == '.' || text[length - 1] == '.')
        return nullptr;

    // Lower-cased into a stack buffer: most keys are short, and lookups run every frame.
    char local[256];
    TString longKey;
    char* lower = local;
    if (length >= (int64_t)sizeof(local)) {
        longKey = TString(key);
        lower = longKey.buffer();
    }
    const uint64_t hashValue = lowerKeyAndHash(text, length, lower);
    const CachedKeyView lowerKey{TStringView(lower, length), hashValue};
    // Only keys that were walked are remembered, and a walk refuses an empty level, so a
    // remembered key needs no further check.
    if (auto* cached = m_keyCache->nodes.find(lowerKey))
        return cached->second;
    if (memmem(lower, size_t(length), "..", 2))
        return nullptr;

    RegistryNode* node = m_root;
    const char* piece = lower;
    const char* end = lower + length;
    bool made = false; // a node made above this one has flagged the path to the root already
    int depth = 0;     // of node; the branch node is 1
    for (;;) {
        const char* dot = static_cast<const char*>(memchr(piece, '.', size_t(end - piece)));
        if (!dot)
            dot = end;
        size_t n = size_t(dot - piece);
        RegistryNode* child = node->findChild(piece, n);
        if (!child) {
            if (!create)
                return nullptr;
            // The nodes still to be made must stand in the branch's file as they are: names of
            // XML text, no deeper than a file is written.
            if (!made && isFileBranch(TStringView(lower, length))) {
                TString why;
                const int64_t bad = firstNonXmlCharacter(piece, end - piece, &why);
                const int64_t deepest = depth + 1 + int64_t(std::count(piece, end, '.'));
                if (bad >= 0 || deepest > kMaxWrittenDepth) {
                    const TString shown = shownKey(TStringView(lower, length));
                    if (bad >= 0)
                        warnOnce("name", shown,
                                 TString::format("is not made: its name holds %s at byte %lld, which a registry file "
                                                 "cannot hold",
                                                 why.c_str(), (long long)(piece - lower + bad)));
                    else
                        warnOnce("depth", shown,
                                 TString::format("is not made: it lies %lld levels deep, and a registry file keeps %d",
                                                 (long long)deepest, kMaxWrittenDepth));
                    return nullptr;
                }
            }
            if (m_writeQuota && !quotaHasRoom(*m_writeQuota, 1, int64_t(n)))
                return nullptr;
            child = new RegistryNode;
            child->name = TString(piece, int32_t(n));
            if (m_writeQuota) {
                child->quota = m_writeQuota;
                m_writeQuota->keys++;
                m_writeQuota->bytes += int64_t(n);
            }
            node->appendChild(child);
            if (made) {
                child->modified = true;
            } else {
                child->setModified();
                made = true;
            }
        }
        node = child;
        depth++;
        if (dot == end) {
            m_keyCache->nodes.set(CachedKey{TString(lower, int32_t(length)), lowerKey.hashValue}, node);
            return node;
        }
        piece = dot + 1;
    }
}

bool Registry::hasKey(TStringView key)
{
    return findNode(key, false) != nullptr;
}

bool Registry::isModified(TStringView key)
{
    takeFailedWrites();
    RegistryNode* node = findNode(key, false);
    return node && node->modified;
}

void Registry::clearKey(TStringView key)
{
    RegistryNode* node = findNode(key, false);
    if (!node)
        return;
    node->parent->setModified();
    node->parent->removeChild(node);
    RegistryNode::destroy(node);
    forgetCachedKeys();
}

// ---- Getters -------------------------------------------------------------------------------

bool Registry::getBool(TStringView key)
{
    RegistryNode* node = findNode(key, false);
    return node && node->value == "1";
}

int Registry::getInt(TStringView key)
{
    RegistryNode* node = findNode(key, false);
    return node ? atoi(node->value.c_str()) : 0;
}

float Registry::getFloat(TStringView key)
{
    RegistryNode* node = findNode(key, false);
    return node ? float(atof(node->value.c_str())) : 0.0f;
}

TString Registry::getString(TStringView key)
{
    RegistryNode* node = findNode(key, false);
    return node ? node->value : TString();
}

TColor Registry::getColor(TStringView key)
{
    return getString(key).toColor();
}

TVec2 Registry::getVec2(TStringView key)
{
    return getString(key).toVec2();
}

TVec3 Registry::getVec3(TStringView key)
{
    return getString(key).toVec3();
}

TVec4 Registry::getVec4(TStringView key)
{
    return getString(key).toVec4();
}

int Registry::getIntOr(TStringView key, int defaultValue)
{
    RegistryNode* node = findNode(key, false);
    if (node && !node->value.isEmpty())
        return atoi(node->value.c_str());
    setInt(key, defaultValue);
    return defaultValue;
}

float Registry::getFloatOr(TStringView key, float defaultValue)
{
    RegistryNode* node = findNode(key, false);
    if (node && !node->value.isEmpty())
        return float(atof(node->value.c_str()));
    setFloat(key, defaultValue);
    return defaultValue;
}

TString Registry::getStringOr(TStringView key, const TString& defaultValue)
{
    if (RegistryNode* node = findNode(key, false))
        return node->value;
    setString(key, defaultValue);
    return defaultValue;
}

// ---- Setters -------------------------------------------------------------------------------

bool Registry::setString(TStringView key, const TString& value)
{
    // Checked before the node is made, so that a refused value leaves no empty key behind.
    if (!acceptsValue(key, TStringView(value)))
        return false;
    return setText(findNode(key, true), value.c_str(), value.length());
}

bool Registry::setBool(TStringView key, bool value)
{
    return setBool(findNode(key, true), value);
}

bool Registry::setInt(TStringView key, int value)
{
    return setInt(findNode(key, true), value);
}

bool Registry::setFloat(TStringView key, float value)
{
    return setFloat(findNode(key, true), value);
}

bool Registry::setColor(TStringView key, const TColor& value)
{
    return setColor(findNode(key, true), value);
}

bool Registry::setText(RegistryNode* node, const char* value, int64_t length)
{
    if (!node)
        return false;
    const int64_t oldLength = node->value.length();
    if (oldLength == length && memcmp(node->value.c_str(), value, size_t(length)) == 0)
        return true;
    TString why;
    if (firstNonXmlCharacter(value, length, &why) >= 0 && isInFileBranch(node)) {
        refuseValue(shownKeyOf(node), TStringView(value, length), why);
        return false;
    }
    const int64_t growth = length - oldLength;
    if (m_writeQuota && !node->quota) {
        // A node of the game's written under a quota becomes the quota's.
        if (!quotaHasRoom(*m_writeQuota, 1, chargedBytes(node) + growth))
            return false;
        node->quota = m_writeQuota;
        m_writeQuota->keys++;
        m_writeQuota->bytes += chargedBytes(node);
    } else if (m_writeQuota && growth > 0 && !quotaHasRoom(*node->quota, 0, growth)) {
        return false;
    }
    if (node->quota)
        node->quota->bytes += growth;
    // Text inside the node's own value is shorter than its room, so reserve keeps the block then.
    node->value.reserve(int32_t(length));
    char* out = node->value.buffer();
    memmove(out, value, size_t(length));
    out[length] = 0;
    node->setModified();
    return true;
}

// ---- What files hold ------------------------------------------------------------------------

bool Registry::isFileBranch(TStringView key)
{
    static const char* const kFileBranches[] = {"options", "savegame"};
    for (const char* branch : kFileBranches) {
        const int64_t n = int64_t(strlen(branch));
        if (key.length >= n && strncasecmp(key.data, branch, size_t(n)) == 0 && (key.length == n || key.data[n] == '.'))
            return true;
    }
    return false;
}

bool Registry::isWritableText(TStringView text, TString* why)
{
    TString what;
    const int64_t at = firstNonXmlCharacter(text.data, text.length, &what);
    if (at < 0)
        return true;
    if (why)
        *why = TString::format("%s at byte %lld", what.c_str(), (long long)at);
    return false;
}

bool Registry::acceptsValue(TStringView key, TStringView value)
{
    TString why;
    if (firstNonXmlCharacter(value.data, value.length, &why) < 0 || !isFileBranch(key))
        return true;
    // Setting the text a key already holds (read from an earlier build's file) changes nothing.
    if (const RegistryNode* node = findNode(key, false))
        if (TStringView(node->value) == value)
            return true;
    refuseValue(shownKey(TStringView(TString(key).toLower())), value, why);
    return false;
}

void Registry::refuseValue(const TString& key, TStringView value, const TString& why)
{
    warnOnce("value", key,
             TString::format("is not set: the value of %lld bytes holds %s at byte %lld, which a registry file cannot "
                             "hold; the old value is kept",
                             (long long)value.length, why.c_str(),
                             (long long)firstNonXmlCharacter(value.data, value.length, nullptr)));
}

void Registry::warnOnce(const char* kind, const TString& key, const TString& text)
{
    const TString seen = TString(kind) + ":" + key;
    if (m_warnedKeys.contains(seen))
        return;
    if (m_warnedKeys.count() >= kMaxWarnedKeys) {
        if (m_warnedKeys.count() == kMaxWarnedKeys) {
            m_warnedKeys.push(TString());
            TLog::printf(LOG_WARNING, "Registry: further keys that a registry file cannot hold are not logged");
        }
        return;
    }
    m_warnedKeys.push(seen);
    TLog::printf(LOG_WARNING, "Registry: %s %s", key.c_str(), text.c_str());
}

TString printableRegistryText(TStringView text)
{
    // Bytes above 127 stay as they are in text of XML's characters and are shown in hexadecimal in
    // any other, so that the log itself stays readable text.
    const bool utf8 = firstNonXmlCharacter(text.data, text.length, nullptr) < 0;
    TString out;
    for (int64_t i = 0; i < text.length; i++) {
        const unsigned char c = static_cast<unsigned char>(text.data[i]);
        if (c == '\\')
            out += "\\\\";
        else if (c < 0x20 || c == 0x7F || (c >= 0x80 && !utf8))
            out += TString::format("\\x%02x", c);
        else
            out += TString(reinterpret_cast<const char*>(&c), 1);
    }
    return out;
}

// ---- Write quotas --------------------------------------------------------------------------

RegistryQuota* Registry::quotaFor(const TString& name)
{
    // A script writes in runs: the quota asked for last is most likely asked for again.
    if (m_lastQuota && m_lastQuota->name == name)
        return m_lastQuota;
    for (RegistryQuota* quota : m_quotas)
        if (quota->name == name)
            return m_lastQuota = quota;
    RegistryQuota* quota = new RegistryQuota;
    quota->name = name;
    quota->maxKeys = kModMaxKeys;
    quota->maxBytes = kModMaxBytes;
    m_quotas.push(quota);
    return m_lastQuota = quota;
}

bool Registry::quotaHasRoom(RegistryQuota& quota, int32_t keys, int64_t bytes)
{
    if (int64_t(quota.keys) + keys <= quota.maxKeys && quota.bytes + bytes <= quota.maxBytes) {
        // A few quotas, one per mod: summed here rather than kept in step at every charge.
        int64_t allKeys = keys, allBytes = bytes;
        for (const RegistryQuota* q : m_quotas) {
            allKeys += q->keys;
            allBytes += q->bytes;
        }
        if (allKeys <= kModsMaxKeys && allBytes <= kModsMaxBytes)
            return true;
        if (!quota.warnedAll) {
            quota.warnedAll = true;
            TLog::printf(LOG_WARNING,
                         "Registry: the keys of %s are refused while all mods' keys would pass %d keys or %lld bytes "
                         "(%lld keys and %lld bytes now)",
                         quota.name.c_str(), int(kModsMaxKeys), (long long)kModsMaxBytes,
                         (long long)(allKeys - keys), (long long)(allBytes - bytes));
        }
        return false;
    }
    if (!quota.warned) {
        quota.warned = true;
        TLog::printf(LOG_WARNING,
                     "Registry: the keys of %s are refused while they would pass %d keys or %lld bytes "
                     "(%d keys and %lld bytes now)",
                     quota.name.c_str(), int(quota.maxKeys), (long long)quota.maxBytes, int(quota.keys),
                     (long long)quota.bytes);
    }
    return false;
}

void Registry::chargeLoadedModBranches()
{
    RegistryNode* mods = findNode(kModBranch, false);
    if (!mods)
        return;
    for (RegistryNode* mod = mods->firstChild; mod; mod = mod->nextSibling) {
        RegistryQuota* quota = quotaFor(mod->name);
        int depth = 0;
        for (RegistryNode* node = mod; node; node = nextPreOrder(node, mod, depth)) {
            if (node->quota)
                continue;
            node->quota = quota;
            quota->keys++;
            quota->bytes += chargedBytes(node);
        }
    }
}

bool Registry::setString(RegistryNode* node, const TString& value)
{
    return setText(node, value.c_str(), value.length());
}

bool Registry::setBool(RegistryNode* node, bool value)
{
    return setText(node, value ? "1" : "0", 1);
}

bool Registry::setInt(RegistryNode* node, int value)
{
    // The "%i" text, without the cost of the format machinery or a string on a path scripts
    // take every frame.
    char text[16];
    char* p = text + sizeof text;
    *--p = 0;
    unsigned magnitude = value < 0 ? 0u - unsigned(value) : unsigned(value);
    do {
        *--p = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0)
        *--p = '-';
    return setText(node, p, text + sizeof text - 1 - p);
}

bool Registry::setFloat(RegistryNode* node, float value)
{
    return setString(node, floatText(value));
}

bool Registry::setColor(RegistryNode* node, const TColor& value)
{
    float v[4] = {value.r, value.g, value.b, value.a};
    return setString(node, vectorText(v, 4));
}

bool Registry::setVec2(TStringView key, const TVec2& value)
{
    float v[2] = {value.x, value.y};
    return setString(key, vectorText(v, 2));
}

bool Registry::setVec3(TStringView key, const TVec3& value)
{
    float v[3] = {value.x, value.y, value.z};
    return setString(key, vectorText(v, 3));
}

bool Registry::setVec4(TStringView key, const TVec4& value)
{
    float v[4] = {value.x, value.y, value.z, value.w};
    return setString(key, vectorText(v, 4));
}

// ---- Listing -------------------------------------------------------------------------------

void Registry::listKeys(TStringView key, TArray<TString>& out)
{
    RegistryNode* node = findNode(key, false);
    if (!node)
        return;
    for (RegistryNode* child = node->firstChild; child; child = child->nextSibling)
        out.push(child->name);
}

void Registry::listAllKeys(TArray<TString>& out)
{
    // The key of the current node is kept in one buffer; ends[d] is where depth d's piece ends.
    TArray<char> path;
    TArray<int32_t> ends;
    int depth = 0;
    for (RegistryNode* node = nextPreOrder(m_root, m_root, depth); node; node = nextPreOrder(node, m_root, depth)) {
        ends.resize(depth);
        int32_t start = depth > 1 ? ends[depth - 2] : 0;
        path.resize(start);
        if (depth > 1)
            path.push('.');
        const char* name = node->name.c_str();
        path.appendRange(name, int32_t(strlen(name)));
        ends[depth - 1] = path.count();
        out.push(TString(path.begin(), path.count()));
    }
}

void Registry::listRoots(TArray<TString>& out)
{
    for (RegistryNode* child = m_root->firstChild; child; child = child->nextSibling)
        out.push(child->name);
}

void Registry::getMemoryStats(uint64_t& entries, uint64_t& bytes)
{
    entries = 0;
    bytes = 0;
    int depth = 0;
    for (RegistryNode* node = nextPreOrder(m_root, m_root, depth); node; node = nextPreOrder(node, m_root, depth)) {
        entries++;
        bytes += sizeof(RegistryNode);
        if (node->name.isHeap())
            bytes += uint64_t(node->name.capacity());
        if (node->value.isHeap())
            bytes += uint64_t(node->value.capacity());
    }
}

void Registry::dump()
{
    int depth = 0;
    for (RegistryNode* node = m_root; node; node = nextPreOrder(node, m_root, depth)) {
        TString indent;
        for (int i = 0; i < depth; i++)
            indent += "  ";
        TLog::printf(LOG_INFO, "%s%s: %s", indent.c_str(), node->name.c_str(), node->value.c_str());
    }
}

// ---- Files ---------------------------------------------------------------------------------

bool Registry::loadXml(const TString& branch, const TString& path)
{
    // Removed before the file is opened: a failed load leaves the branch absent.
    clearKey(branch);

    TFileInputStream file;
    if (!file.open(path))
        return false;
    uint32_t size = file.getSize();
    if (size > kMaxFileSize) {
        file.close();
        keepUnreadable(path, TString::format("%u bytes, more than the %u a registry file may have", size, kMaxFileSize).c_str());
        return false;
    }
    TXmlReader xml;
    if (!xml.parse(file, int(size))) {
        file.close();
        TString error = xml.getError();
        error.trim();
        keepUnreadable(path, error.c_str());
        return false;
    }
    file.close();

    if (!xml.isValid() || xml.getName() != "registry") {
        // Not a registry document: nothing to load, but nothing to overwrite either.
        if (size > 0)
            keepUnreadable(path, "no registry element");
        return true;
    }

    TString versionText("1.5.4");
    xml.getAttribute("version", versionText);
    TVersion version;
    version.parse(versionText);
    if (version < kOldestReadable) {
        TString reason = TString("version ") + versionText + " is too old";
        keepUnreadable(path, reason.c_str());
        return false;
    }

    RegistryNode* node = new RegistryNode;
    node->name = branch;
    m_root->appendChild(node);

    // The first child element of "registry" is the branch, whatever its name; later ones are
    // not read.
    xml.enter();
    while (xml.isValid() && xml.getName().isEmpty())
        xml.next();
    if (xml.isValid())
        readNode(xml, node);
    xml.leave();
    // What mods stored before counts toward what they may store.
    if (branch == "savegame")
        chargeLoadedModBranches();
    return true;
}

void Registry::writeXml(const TString& branch, TOutputStream& out)
{
    writeBranchXml(branch, out, nullptr);
}

void Registry::copyBranchFile(const TString& branch, TOutputStream& out, const char* replacedKey,
                              const TString& replacement)
{
    RegistryNode* replaced = replacedKey ? findNode(replacedKey, false) : nullptr;
    if (!replaced) {
        writeBranchXml(branch, out, nullptr, false);
        return;
    }
    // The value is swapped in place and back: a setter would mark the node modified.
    TString held = replaced->value;
    replaced->value = replacement;
    writeBranchXml(branch, out, nullptr, false);
    replaced->value = held;
}

TString Registry::floatValueText(float value)
{
    return floatText(value);
}

void Registry::writeBranchXml(const TString& branch, TOutputStream& out, const TArray<const RegistryNode*>* leaveOut,
                              bool clearFlags)
{
    TXmlWriter xml;
    xml.addNode("registry");
    xml.addAttribute("version", TVersion::dataVersion().text.c_str());
    RegistryNode* node = m_root->firstChild;
    while (node && node->name != branch)
        node = node->nextSibling;
    if (node) {
        bool warnedDepth = false;
        TArray<const RegistryNode*> hexNodes;
        writeNode(xml, node, 1, warnedDepth, leaveOut, hexNodes);
        if (clearFlags)
            node->clearModified();
        // Keys that no setter takes into a file branch any more, read from a file an earlier
        // build wrote: this reader still reads them back, other readers see only the hexadecimal.
        for (const RegistryNode* hex : hexNodes)
            warnOnce("hex", shownKeyOf(hex),
                     TString::format("holds a %s that XML cannot hold; it is written in hexadecimal, which other XML "
                                     "readers do not read as it",
                                     isXmlText(hex->name) ? "value" : "name"));
    }
    xml.leave();
    xml.save(out);
}

namespace {

// A file larger than the reader takes would be moved aside at the next start and its branch
// lost: such a save is refused and the file on disk kept.
bool fitsTheReader(const TMemoryStream& document, TString& error)
{
    if (document.getSize() <= Registry::kMaxFileSize)
        return true;
    error = TString::format("it would be %llu bytes, more than the %u a registry file may have; the file on disk is kept",
                            (unsigned long long)document.getSize(), Registry::kMaxFileSize);
    return false;
}

// About the bytes a subtree takes in a written file: each node's element, its value and the
// indentation of its depth.
uint64_t writtenSizeEstimate(const RegistryNode* top)
{
    uint64_t size = 0;
    int depth = 0;
    for (const RegistryNode* node = top; node; node = nextPreOrder(const_cast<RegistryNode*>(node), top, depth))
        size += 2 * uint64_t(node->name.length()) + uint64_t(node->value.length()) + 24 + uint64_t(depth) * 2;
    return size;
}

} // namespace

void Registry::printBranchFile(const TString& branch, TMemoryStream& document)
{
    writeXml(branch, document);
    RegistryNode* mods = findNode(kModBranch, false);
    if (document.getSize() <= kMaxFileSize || branch != "savegame" || !mods)
        return;
    // The player's progress comes first: the mods' branches are left out, the largest first,
    // until the rest fits.
    TArray<const RegistryNode*> bySize;
    TArray<uint64_t> sizes;
    for (const RegistryNode* mod = mods->firstChild; mod; mod = mod->nextSibling) {
        const uint64_t size = writtenSizeEstimate(mod);
        int32_t at = 0;
        while (at < sizes.count() && sizes[at] >= size)
            at++;
        bySize.insertAt(at, mod);
        sizes.insertAt(at, size);
    }
    TArray<const RegistryNode*> leaveOut;
    uint64_t estimate = document.getSize();
    for (int32_t i = 0; i < bySize.count() && estimate > kMaxFileSize; i++) {
        leaveOut.push(bySize[i]);
        estimate = estimate > sizes[i] ? estimate - sizes[i] : 0;
    }
    for (;;) {
        document.clear();
        writeBranchXml(branch, document, &leaveOut);
        if (document.getSize() <= kMaxFileSize || leaveOut.count() == bySize.count())
            break;
        leaveOut.push(bySize[leaveOut.count()]);
    }
    TString names;
    for (const RegistryNode* mod : leaveOut)
        names += (names.isEmpty() ? "" : ", ") + mod->name;
    // What was left out stays in memory and is tried again whenever the branch is saved next.
    TLog::printf(LOG_ERROR, "Registry: savegame would be larger than %u bytes; saved without the progress of the mods %s",
                 kMaxFileSize, names.c_str());
}

void Registry::saveXml(const TString& branch, const TString& path)
{
    FileManager* files = FileManager::get();
    // A queued save of the same file must not land after this newer one, nor share its
    // temporary file.
    if (files)
        files->drainWriteQueue();

    takeFailedWrites();
    TMemoryStream document;
    printBranchFile(branch, document);
    TString error;
    if (!fitsTheReader(document, error)) {
        noteSaveFailed(branch, path, error);
        return;
    }
    if (files)
        files->beginWrite(false);
    bool written = writeBranch(path, document, error);
    if (files)
        files->endWrite(false);
    if (written)
        noteSaveSucceeded(branch, path);
    else
        noteSaveFailed(branch, path, error);
}

void Registry::saveXmlAsync(const TString& branch, const TString& path)
{
    takeFailedWrites();
    // After a failure the branch stays marked, and the frame asks again at once: the next
    // attempt waits its time.
    if (isSaveWaiting(branch))
        return;
    std::unique_ptr<TMemoryStream> document(new TMemoryStream);
    // This clears the branch's flags before the bytes reach the disk: a write that then fails
    // hands its branch back through the write state, to be marked again.
    printBranchFile(branch, *document);
    TString error;
    if (!fitsTheReader(*document, error)) {
        noteSaveFailed(branch, path, error);
        return;
    }
    FileManager* files = FileManager::get();
    if (!files) {
        if (writeBranch(path, *document, error))
            noteSaveSucceeded(branch, path);
        else
            noteSaveFailed(branch, path, error);
        return;
    }
    struct StateRef {
        WriteState* state;
        explicit StateRef(WriteState* s) : state(s) { state->addRef(); }
        StateRef(StateRef&& other) noexcept : state(other.state) { other.state = nullptr; }
        ~StateRef()
        {
            if (state)
                state->release();
        }
    };
    // The callable owns the bytes; they are freed when it is deleted after its run.
    files->enqueueWrite(FileManager::makeWriteJob(
        [target = TString(path), name = TString(branch), bytes = std::move(document), ref = StateRef(m_writeState)]() {
            WriteState::Result result{name, target, TString()};
            writeBranch(target, *bytes, result.error);
            TScopedLock lock(ref.state->lock);
            ref.state->results.push(result);
            ref.state->anyResult.store(true, std::memory_order_release);
        }));
}

void Registry::migrateSavegame()
{
    if (RegistryNode* mods = findNode("savegame.mod", false)) {
        for (RegistryNode* mod = mods->firstChild; mod; mod = mod->nextSibling)
            if (mod->name == "builtin-brasswick" || mod->name == "builtin-cindergate")
                mods->renameChild(mod, TString("dlc") + mod->name.mid(7));
        forgetCachedKeys();
    }
    if (getInt("savegame.stats.brokenvoxels") < 0)
        setString("savegame.stats.brokenvoxels", "2147483647");
    if (!hasKey("savegame.stats.totalplaytime"))
        setFloat("savegame.stats.totalplaytime", 0.0f);
}

// ---- Text ----------------------------------------------------------------------------------

void splitString(const TString& text, char separator, TArray<TString>& out)
{
    const char* s = text.c_str();
    const char* end = s + text.length();
    const char* start = s;
    for (const char* p = s; p < end; p++) {
        if (*p == separator) {
            out.push(TString(start, int32_t(p - start)));
            start = p + 1;
        }
    }
    if (start < end)
        out.push(TString(start, int32_t(end - start)));
}
