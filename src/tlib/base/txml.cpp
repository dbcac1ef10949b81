// The XML cursors over rapidxml. The parser and printer stay in this file: no engine header
// pulls rapidxml in.
#include "tlib/base/txml.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include <rapidxml/rapidxml.hpp>
#include <rapidxml/rapidxml_print.hpp>

#include "tlib/base/tarray.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tmem/tmem.h"
#include "tlib/base/tstream.h"

using XmlNode = rapidxml::xml_node<char>;
using XmlAttribute = rapidxml::xml_attribute<char>;
using XmlDocument = rapidxml::xml_document<char>;

namespace {

// The parser's extra pool blocks come from the engine's allocator like every other container.
void* xmlAlloc(std::size_t size) { return TAllocFunc(size); }
void xmlFree(void* p) { TFreeFunc(p); }

// The node and attribute records and their strings come out of the document's pool; the first
// 64 KB of it lie inside the document itself.
void initDocument(XmlDocument& doc) { doc.set_allocator(xmlAlloc, xmlFree); }

template <typename T>
T* createRecord()
{
    void* block = TAllocFunc(sizeof(T));
    return new (block) T();
}

template <typename T>
void destroyRecord(T* record)
{
    if (!record)
        return;
    record->~T();
    TFreeFunc(record);
}

// ---- Nesting guard ---------------------------------------------------------------------------
// rapidxml descends one call level per element level, so a hostile text of a million opening
// tags would exhaust the stack. Before parsing, this walks the text with rapidxml's own
// character classes and finds how deep the elements nest, stopping early past `limit`.
// It follows the parser's reading exactly up to the point where the parser would fail, so it
// never sees less nesting than the parser would build.
using Tables = rapidxml::internal::lookup_tables<0>;

inline bool isSpace(char c) { return Tables::lookup_whitespace[(unsigned char)c] != 0; }
inline bool isNodeNameChar(char c) { return Tables::lookup_node_name[(unsigned char)c] != 0; }
inline bool isAttributeNameChar(char c) { return Tables::lookup_attribute_name[(unsigned char)c] != 0; }

// Skips to just behind the terminator; null when the text ends first.
const char* skipPast(const char* p, const char* terminator)
{
    const char* hit = strstr(p, terminator);
    return hit ? hit + strlen(terminator) : nullptr;
}

constexpr int64_t kBytesPerWorkUnit = 64;
constexpr int64_t kElementWorkUnits = 4;

// Returns the position at which nesting first passes `limit`, or null when it never does;
// counts the elements it passes.
const char* findTooDeep(const char* p, int limit, int64_t& elements)
{
    int depth = 0;
    while (p) {
        p = strchr(p, '<');
        if (!p)
            return nullptr;
        p++;
        if (p[0] == '/' && depth > 0) {
            depth--;
            p++;
            while (isNodeNameChar(*p))
                p++;
            while (isSpace(*p))
                p++;
            if (*p != '>')
                return nullptr; // the parser fails here
            p++;
        } else if (p[0] == '?') {
            p = skipPast(p + 1, "?>");
        } else if (p[0] == '!') {
            if (p[1] == '-' && p[2] == '-') {
                p = skipPast(p + 3, "-->");
            } else if (strncmp(p + 1, "[CDATA[", 7) == 0) {
                p = skipPast(p + 8, "]]>");
            } else if (strncmp(p + 1, "DOCTYPE", 7) == 0 && isSpace(p[8])) {
                p += 9;
                while (*p && *p != '>') {
                    if (*p == '[') {
                        int brackets = 1;
                        p++;
                        while (brackets > 0 && *p) {
                            brackets += (*p == '[') - (*p == ']');
                            p++;
                        }
                        if (brackets > 0)
                            return nullptr;
                    } else {
                        p++;
                    }
                }
                p = *p ? p + 1 : nullptr;
            } else {
                p = strchr(p, '>');
                if (p)
                    p++;
            }
        } else {
            // An element: name, attributes, then '>' (one level deeper) or "/>".
            const char* name = p;
            while (isNodeNameChar(*p))
                p++;
            if (p == name)
                return nullptr;
            elements++;
            while (isSpace(*p))
                p++;
            while (isAttributeNameChar(*p)) {
                while (isAttributeNameChar(*p))
                    p++;
                while (isSpace(*p))
                    p++;
                if (*p != '=')
                    return nullptr;
                p++;
                while (isSpace(*p))
                    p++;
                char quote = *p;
                if (quote != '\'' && quote != '"')
                    return nullptr;
                p = strchr(p + 1, quote);
                if (!p)
                    return nullptr;
                p++;
                while (isSpace(*p))
                    p++;
            }
            if (*p == '>') {
                if (++depth > limit)
                    return name;
                p++;
            } else if (p[0] == '/' && p[1] == '>') {
                p += 2;
            } else {
                return nullptr;
            }
        }
    }
    return nullptr;
}

// XML line ends: every CR LF pair and every lone CR becomes LF before parsing, as the standard
// asks of every reader, so a file saved on Windows gives the same text and attribute values as
// one saved elsewhere. In place; returns the new end.
char* normalizeLineEnds(char* text, char* end)
{
    char* out = static_cast<char*>(memchr(text, '\r', size_t(end - text)));
    if (!out)
        return end;
    for (const char* in = out; in < end; in++) {
        if (*in == '\r') {
            *out++ = '\n';
            if (in + 1 < end && in[1] == '\n')
                in++;
        } else {
            *out++ = *in;
        }
    }
    *out = 0;
    return out;
}

// The parser skips a DOCTYPE but ends its internal subset at the first ']', even one inside a
// quoted value or a comment. The declarations there are never used, so the whole DOCTYPE (found
// with its quotes and comments honoured) is blanked out before parsing; line ends stay, so
// error lines still count true.
void blankDoctype(char* p)
{
    // Only before the first element: skip space, comments and processing instructions.
    for (;;) {
        while (isSpace(*p))
            p++;
        if (strncmp(p, "<!--", 4) == 0 || strncmp(p, "<?", 2) == 0) {
            const char* close = strstr(p + 2, p[1] == '!' ? "-->" : "?>");
            if (!close)
                return;
            p = const_cast<char*>(close) + 2;
            continue;
        }
        break;
    }
    if (strncmp(p, "<!DOCTYPE", 9) != 0)
        return;
    char* start = p;
    p += 9;
    bool inSubset = false;
    while (*p) {
        if (*p == '"' || *p == '\'') {
            char* close = strchr(p + 1, *p);
            if (!close)
                return;
            p = close + 1;
        } else if (inSubset && strncmp(p, "<!--", 4) == 0) {
            char* close = strstr(p + 4, "-->");
            if (!close)
                return;
            p = close + 3;
        } else if (*p == '[' && !inSubset) {
            inSubset = true;
            p++;
        } else if (*p == ']' && inSubset) {
            inSubset = false;
            p++;
        } else if (*p == '>' && !inSubset) {
            for (char* q = start; q <= p; q++)
                if (*q != '\n')
                    *q = ' ';
            return;
        } else {
            p++;
        }
    }
}

// "Line: <n> – <snippet>": the line of `where` in `text` and at most 63 bytes from there up to
// the end of that line.
TString describeErrorPlace(const char* text, const char* end, const char* where)
{
    if (!where || where < text || where > end)
        where = text;
    int line = 1;
    for (const char* p = text; p < where; p++)
        line += (*p == '\n');
    int n = 0;
    while (n < 63 && where + n < end && where[n] != '\n' && where[n] != 0)
        n++;
    TString out = TString::format("Line: %d \xE2\x80\x93\xC2\xA0", line);
    out.append(where, n);
    return out;
}

} // namespace

// =============================================================================================
// Reader

struct TXmlReader::Impl {
    XmlNode* cursor = nullptr;
    TInlineArray<XmlNode*, 32> saved;
    TInlineArray<XmlAttribute*, 32> attributes;
    bool attributesCached = false;
    XmlDocument document;
    TString error;
    TMemoryStream text;

    Impl() { initDocument(document); }

    void moveTo(XmlNode* node)
    {
        cursor = node;
        attributes.clear();
        attributesCached = false;
    }

    XmlAttribute* findAttribute(const char* name) const
    {
        if (!cursor || !name)
            return nullptr;
        size_t length = strlen(name);
        for (XmlAttribute* a = cursor->first_attribute(); a; a = a->next_attribute())
            if (a->name_size() == length && memcmp(a->name(), name, length) == 0)
                return a;
        return nullptr;
    }

    void cacheAttributes()
    {
        if (attributesCached || !cursor)
            return;
        for (XmlAttribute* a = cursor->first_attribute(); a; a = a->next_attribute())
            attributes.push(a);
        attributesCached = true;
    }
};

TXmlReader::TXmlReader() : mImpl(createRecord<Impl>()) {}

TXmlReader::TXmlReader(TInputStream& stream, int byteCount) : TXmlReader() { parse(stream, byteCount); }

TXmlReader::TXmlReader(const char* path) : TXmlReader() { load(path); }

TXmlReader::~TXmlReader() { destroyRecord(mImpl); }

bool TXmlReader::load(const char* path)
{
    TFileInputStream file(path);
    if (!file.isOpen()) {
        // An unopened file leaves the reader empty, without an error text.
        clear();
        mImpl->error = TString();
        return false;
    }
    TWorkOn workingOn(path);
    if (workingOn.refused()) {
        clear();
        mImpl->error = TString("its reading was stopped for its cost before");
        return false;
    }
    return parse(file, (int)file.getSize());
}

bool TXmlReader::parse(TInputStream& stream, int byteCount)
{
    Impl& m = *mImpl;
    m.moveTo(nullptr);
    m.saved.clear();
    m.error = TString();
    // The old nodes point into the old text, which is about to be replaced: drop them with the
    // pool's extra blocks, so a reader that parses again and again does not keep growing.
    m.document.clear();
    m.text.clear();
    if (byteCount < 0)
        byteCount = 0;
    if (!m.text.copyFrom(stream, (uint64_t)byteCount)) {
        m.error = TString::format("Parse error: the stream ended before %d bytes\n", byteCount);
        return false;
    }
    m.text.writeUInt8(0);
    char* text = (char*)m.text.getData();
    const char* end = normalizeLineEnds(text, text + m.text.getSize() - 1);

    char* start = text;
    if ((uint8_t)start[0] == 0xEF && (uint8_t)start[1] == 0xBB && (uint8_t)start[2] == 0xBF)
        start += 3;
    blankDoctype(start);
    int64_t elements = 0;
    if (const char* tooDeep = findTooDeep(start, MaxDepth, elements)) {
        m.error = TString::format("Parse error: elements nested deeper than %d\n", MaxDepth);
        m.error += describeErrorPlace(text, end, tooDeep);
        return false;
    }
    // The document is paid for from the running work allowance before it is built: a unit for
    // every 64 bytes and a few for each element (a node and its attributes, about 150 ns).
    if (!TCostAccount::spendWork(1 + byteCount / kBytesPerWorkUnit + elements * kElementWorkUnits)) {
        m.error = TString::format("Parse error: %lld elements in %d bytes spend more than the work allowance\n",
                                  (long long)elements, byteCount);
        return false;
    }

    try {
        // Closing tags are checked: "<a></b>" is not a document, and "<a><b></a></b>" must not
        // read as a holding b.
        m.document.parse<rapidxml::parse_validate_closing_tags>(text);
    } catch (const rapidxml::parse_error& e) {
        m.document.clear();
        m.error = "Parse error: ";
        m.error += e.what();
        m.error += "\n";
        m.error += describeErrorPlace(text, end, e.where<char>());
        return false;
    }
    m.moveTo(m.document.first_node());
    return true;
}

TString TXmlReader::getError() const { return mImpl->error; }

bool TXmlReader::isValid() const { return mImpl->cursor != nullptr; }

bool TXmlReader::enter()
{
    Impl& m = *mImpl;
    if (!m.cursor)
        return false;
    m.saved.push(m.cursor);
    m.moveTo(m.cursor->first_node());
    return true;
}

bool TXmlReader::next()
{
    Impl& m = *mImpl;
    if (!m.cursor)
        return false;
    m.moveTo(m.cursor->next_sibling());
    return m.cursor != nullptr;
}

bool TXmlReader::leave()
{
    Impl& m = *mImpl;
    if (m.saved.isEmpty())
        return false;
    XmlNode* node = m.saved.last();
    m.saved.pop();
    m.moveTo(node);
    return true;
}

bool TXmlReader::pushPosition()
{
    Impl& m = *mImpl;
    if (!m.cursor)
        return false;
    m.saved.push(m.cursor);
    return true;
}

bool TXmlReader::popPosition() { return leave(); }

bool TXmlReader::gotoChild(const char* name)
{
    Impl& m = *mImpl;
    if (!m.cursor || !name)
        return false;
    size_t length = strlen(name);
    for (XmlNode* child = m.cursor->first_node(); child; child = child->next_sibling()) {
        if (child->name_size() == length && memcmp(child->name(), name, length) == 0) {
            m.moveTo(child);
            return true;
        }
    }
    return false;
}

void TXmlReader::rewind()
{
    Impl& m = *mImpl;
    m.saved.clear();
    m.moveTo(m.document.first_node());
}

void TXmlReader::clear()
{
    Impl& m = *mImpl;
    m.saved.clear();
    m.moveTo(nullptr);
    m.document.clear();
}

TString TXmlReader::getName() const
{
    const XmlNode* c = mImpl->cursor;
    return c ? TString(c->name(), (int32_t)c->name_size()) : TString();
}

int32_t TXmlReader::getLine() const
{
    const XmlNode* c = mImpl->cursor;
    const char* text = (const char*)mImpl->text.getData();
    if (!c || !text || c->name() < text || c->name() >= text + mImpl->text.getSize())
        return 0;
    int32_t line = 1;
    for (const char* p = text; p < c->name(); p++)
        line += (*p == '\n');
    return line;
}

TString TXmlReader::getValue() const
{
    const XmlNode* c = mImpl->cursor;
    return c ? TString(c->value(), (int32_t)c->value_size()) : TString();
}

bool TXmlReader::hasAttribute(const char* name) const { return mImpl->findAttribute(name) != nullptr; }

bool TXmlReader::getAttribute(const char* name, TString& out) const
{
    const XmlAttribute* a = mImpl->findAttribute(name);
    if (!a)
        return false;
    out = TString(a->value(), (int32_t)a->value_size());
    return true;
}

bool TXmlReader::getAttributeInt(const char* name, int& out) const
{
    const XmlAttribute* a = mImpl->findAttribute(name);
    if (!a)
        return false;
    out = atoi(a->value());
    return true;
}

bool TXmlReader::getAttributeInt64(const char* name, int64_t& out) const
{
    const XmlAttribute* a = mImpl->findAttribute(name);
    if (!a)
        return false;
    out = atoll(a->value());
    return true;
}

bool TXmlReader::getAttributeFloat(const char* name, float& out) const
{
    const XmlAttribute* a = mImpl->findAttribute(name);
    if (!a)
        return false;
    out = (float)atof(a->value());
    return true;
}

bool TXmlReader::getAttributeBool(const char* name, bool& out) const
{
    const XmlAttribute* a = mImpl->findAttribute(name);
    if (!a)
        return false;
    out = strcmp(a->value(), "true") == 0;
    return true;
}

bool TXmlReader::getAttributeFloats(const char* name, float* out, int count) const
{
    const XmlAttribute* a = mImpl->findAttribute(name);
    if (!a)
        return false;
    // Words are runs of anything but space, tab, CR and LF; atof stops at the blank that ends
    // a word, so it can read each word where it stands.
    const char* p = a->value();
    for (int i = 0; i < count; i++) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
            p++;
        if (*p == 0) {
            out[i] = 0.0f;
            continue;
        }
        out[i] = (float)atof(p);
        while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
            p++;
    }
    return true;
}

int TXmlReader::getAttributeCount()
{
    mImpl->cacheAttributes();
    return mImpl->attributes.count();
}

TString TXmlReader::getAttributeName(int index)
{
    Impl& m = *mImpl;
    m.cacheAttributes();
    if (index < 0 || index >= m.attributes.count())
        return TString();
    const XmlAttribute* a = m.attributes[index];
    return TString(a->name(), (int32_t)a->name_size());
}

TString TXmlReader::getAttributeValue(int index)
{
    Impl& m = *mImpl;
    m.cacheAttributes();
    if (index < 0 || index >= m.attributes.count())
        return TString();
    const XmlAttribute* a = m.attributes[index];
    return TString(a->value(), (int32_t)a->value_size());
}

bool TXmlReader::removeAttribute(const char* name)
{
    Impl& m = *mImpl;
    XmlAttribute* a = m.findAttribute(name);
    if (!a)
        return false;
    m.cursor->remove_attribute(a);
    m.attributes.clear();
    m.attributesCached = false;
    return true;
}

bool TXmlReader::removeAttributeAt(int index)
{
    Impl& m = *mImpl;
    m.cacheAttributes();
    if (index < 0 || index >= m.attributes.count())
        return false;
    m.cursor->remove_attribute(m.attributes[index]);
    m.attributes.removeAt(index);
    return true;
}

// =============================================================================================
// Writer

struct TXmlWriter::Impl {
    // The node that receives new children and attributes: an element, the document itself
    // (after leaving a top-level element), or null (new nodes go to the top level).
    XmlNode* cursor = nullptr;
    XmlDocument document;

    Impl() { initDocument(document); }
};

TXmlWriter::TXmlWriter() : mImpl(createRecord<Impl>()) {}

TXmlWriter::~TXmlWriter() { destroyRecord(mImpl); }

bool TXmlWriter::addNode(const char* name)
{
    Impl& m = *mImpl;
    XmlNode* node = m.document.allocate_node(rapidxml::node_element, m.document.allocate_string(name ? name : ""));
    XmlNode* parent = m.cursor ? m.cursor : &m.document;
    parent->append_node(node);
    m.cursor = node;
    return true;
}

bool TXmlWriter::leave()
{
    Impl& m = *mImpl;
    if (!m.cursor)
        return false;
    m.cursor = (m.cursor == &m.document) ? nullptr : m.cursor->parent();
    return true;
}

// An XML reader reads a tab, line feed or carriage return standing in an attribute value as a
// space (and a carriage return as a line feed even in content); written as character
// references they come back as they were. The printer escapes only the five markup characters,
// so a value keeps these three as kHeldEscape and a letter, which the print turns into the
// reference: the byte 0xFF occurs in no UTF-8 text, and a 0xFF of another text is kept doubled.
constexpr char kHeldEscape = char(0xFF);

static TString holdWhitespaceEscapes(const char* text)
{
    TString held;
    for (const char* c = text; *c; c++) {
        const char* pair = *c == '\t' ? "\xFFt" : *c == '\n' ? "\xFFn" : *c == '\r' ? "\xFFr" : *c == kHeldEscape ? "\xFF\xFF" : nullptr;
        if (pair) {
            held += pair;
        } else {
            const char one[2] = {*c, 0};
            held += one;
        }
    }
    return held;
}

namespace {

// An attribute's name is printed as it stands, so a name that is empty or holds a byte that
// ends or breaks a name (white space, a control byte, markup, a quote, the held-escape byte)
// would make a document that no reader reads back, this one included: an editor's level whose
// script parameter came in with such a name was saved unreadable. Other bytes, UTF-8 letters
// among them, are a name's as they stand.
bool isWritableName(const char* name)
{
    if (!name || !*name)
        return false;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c; c++)
        if (*c <= ' ' || *c == 0x7F || *c == 0xFF || strchr("=\"'<>&/", *c))
            return false;
    return true;
}

// The name for the log: bytes that are not printable ASCII as '?'.
TString printableName(const char* name)
{
    TString shown;
    for (const char* c = name ? name : ""; *c; c++) {
        const char one[2] = {(*c > ' ' && *c < 0x7F) ? *c : '?', 0};
        shown += one;
    }
    return shown;
}

} // namespace

bool TXmlWriter::addAttribute(const char* name, const char* text)
{
    Impl& m = *mImpl;
    if (!m.cursor)
        return false;
    if (!isWritableName(name)) {
        TLog::printf(LOG_WARNING, "XML: an attribute named \"%s\" can't be written to a document; it is left out",
                     printableName(name).c_str());
        return false;
    }
    const char* value = text ? text : "";
    TString held;
    if (strpbrk(value, "\t\n\r\xFF")) {
        held = holdWhitespaceEscapes(value);
        value = held.c_str();
    }
    XmlAttribute* a = m.document.allocate_attribute(m.document.allocate_string(name ? name : ""),
                                                    m.document.allocate_string(value));
    m.cursor->append_attribute(a);
    return true;
}

bool TXmlWriter::addAttributeInt(const char* name, int value)
{
    return addAttribute(name, TString::format("%i", value).c_str());
}

bool TXmlWriter::addAttributeInt64(const char* name, int64_t value)
{
    return addAttribute(name, TString::format("%lld", (long long)value).c_str());
}

bool TXmlWriter::addAttributeFloat(const char* name, float value)
{
    return addAttribute(name, TString::fromFloat(value, 5).c_str());
}

bool TXmlWriter::addAttributeFloats(const char* name, const float* values, int count)
{
    TString text;
    for (int i = 0; i < count; i++) {
        if (i > 0)
            text += " ";
        text += TString::fromFloat(values[i], 5);
    }
    return addAttribute(name, text.c_str());
}

bool TXmlWriter::addAttributeBool(const char* name, bool value) { return addAttribute(name, value ? "true" : "false"); }

bool TXmlWriter::setValue(const char* text)
{
    Impl& m = *mImpl;
    if (!m.cursor)
        return false;
    m.cursor->value(m.document.allocate_string(text ? text : ""));
    return true;
}

namespace {

// The printer writes one character at a time through an output iterator; the iterator is
// copied by value inside the printer, so the buffer it fills lives outside it.
struct PrintBuffer {
    TOutputStream* out;
    char bytes[1024];
    int used = 0;
    bool ok = true;

    bool held = false; // the last byte was kHeldEscape: the next says which

    void put(char c)
    {
        if (held) {
            held = false;
            const char* reference = c == 't' ? "&#9;" : c == 'n' ? "&#10;" : c == 'r' ? "&#13;" : nullptr;
            if (!reference)
                return putByte(c);
            for (const char* r = reference; *r; r++)
                putByte(*r);
            return;
        }
        if (c == kHeldEscape) {
            held = true;
            return;
        }
        putByte(c);
    }
    void putByte(char c)
    {
        bytes[used++] = c;
        if (used == (int)sizeof bytes)
            drain();
    }
    void drain()
    {
        if (used > 0 && !out->writeBytes(bytes, (uint64_t)used))
            ok = false;
        used = 0;
    }
};

struct PrintIterator {
    using iterator_category = std::output_iterator_tag;
    using value_type = void;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = void;

    PrintBuffer* buffer;
    PrintIterator& operator*() { return *this; }
    PrintIterator& operator++() { return *this; }
    PrintIterator operator++(int) { return *this; }
    PrintIterator& operator=(char c)
    {
        buffer->put(c);
        return *this;
    }
};

} // namespace

bool TXmlWriter::save(TOutputStream& out)
{
    PrintBuffer buffer;
    buffer.out = &out;
    rapidxml::print(PrintIterator{&buffer}, mImpl->document, 0);
    buffer.drain();
    return buffer.ok;
}
