// TXmlReader and TXmlWriter: the cursors through which every XML file of the game is read and
// written (levels, prefabs, registry files, input and tool settings, mod files).
// The reader parses one whole text in memory and walks it a node at a time (enter, next, leave);
// every name and value it hands out is a copy, so nothing points into the reader. The writer
// builds a document the same way and prints it, indented by tabs, into any output stream.
// Each object is owned by whoever creates it and used by one thread at a time.
//
//   TXmlReader xml;
//   if (!xml.load(path)) { TLog::printf(LOG_ERROR, "%s", xml.getError().c_str()); return; }
//   for (xml.enter(); xml.isValid(); xml.next())
//       if (xml.getName() == "body") { float mass = 1.0f; xml.getAttributeFloat("mass", mass); }
//   xml.leave();
#pragma once

#include <cstdint>

#include "tlib/base/tstring.h"

class TInputStream;
class TOutputStream;

class TXmlReader {
public:
    // Nesting deeper than this is refused as a parse error: the parser descends recursively
    // and the loading threads run on small stacks.
    static constexpr int MaxDepth = 256;

    TXmlReader();
    // Parses byteCount bytes from the stream.
    TXmlReader(TInputStream& stream, int byteCount);
    // Parses the whole file at path when it opens; otherwise the reader stays empty.
    explicit TXmlReader(const char* path);
    ~TXmlReader();
    TXmlReader(const TXmlReader&) = delete;
    TXmlReader& operator=(const TXmlReader&) = delete;

    // False when the file does not open or does not parse.
    bool load(const char* path);
    // Replaces the document with byteCount bytes of the stream. On a parse error: false, the
    // error text with the line number, and an invalid cursor.
    bool parse(TInputStream& stream, int byteCount);
    TString getError() const;

    // ---- Cursor -------------------------------------------------------------------------
    bool isValid() const;
    // Saves the current node and moves to its first child (the cursor is invalid when there
    // is none); false only when the cursor is invalid.
    bool enter();
    // Moves to the next sibling; returns isValid().
    bool next();
    // Back to the last saved node; false when none is saved.
    bool leave();
    bool pushPosition();
    bool popPosition();
    // Moves to the first child with exactly that name, without saving the current node.
    bool gotoChild(const char* name);
    // Forgets the saved nodes and moves to the first top-level node.
    void rewind();
    // Drops the document and frees the parser's extra memory; the cursor becomes invalid.
    void clear();

    // ---- Node data ----------------------------------------------------------------------
    TString getName() const;
    // The line (from 1) of the element under the cursor in the parsed text; 0 without one.
    int32_t getLine() const;
    TString getValue() const;

    // ---- Attributes of the current node -------------------------------------------------
    // Every out value is left untouched when the attribute is absent, so callers preset
    // their defaults.
    bool hasAttribute(const char* name) const;
    bool getAttribute(const char* name, TString& out) const;
    bool getAttributeInt(const char* name, int& out) const;
    bool getAttributeInt64(const char* name, int64_t& out) const;
    bool getAttributeFloat(const char* name, float& out) const;
    // True only for the exact text "true".
    bool getAttributeBool(const char* name, bool& out) const;
    // The first count words of the text as floats; missing words give 0.
    bool getAttributeFloats(const char* name, float* out, int count) const;
    int getAttributeCount();
    // By position in document order; empty outside 0 .. count - 1.
    TString getAttributeName(int index);
    TString getAttributeValue(int index);
    bool removeAttribute(const char* name);
    // Removes the attribute at that position; the later ones move up one place. False outside
    // 0 .. count - 1. The last one goes at constant cost, so a long list is cut from its end.
    bool removeAttributeAt(int index);

    struct Impl;

private:
    Impl* mImpl;
};

class TXmlWriter {
public:
    TXmlWriter();
    ~TXmlWriter();
    TXmlWriter(const TXmlWriter&) = delete;
    TXmlWriter& operator=(const TXmlWriter&) = delete;

    // Appends an element as the last child of the current node (or at the top level when
    // there is none) and makes it current.
    bool addNode(const char* name);
    // To the parent: from a top-level element to the document, from the document to no node.
    bool leave();
    // Appends an attribute to the current node, even when one of that name exists already.
    bool addAttribute(const char* name, const char* text);
    bool addAttributeInt(const char* name, int value);
    bool addAttributeInt64(const char* name, int64_t value);
    bool addAttributeFloat(const char* name, float value);
    // count floats with five decimals, joined by single spaces.
    bool addAttributeFloats(const char* name, const float* values, int count);
    bool addAttributeBool(const char* name, bool value);
    bool setValue(const char* text);

    // Prints the document (no XML declaration); the document stays as it is.
    bool save(TOutputStream& out);

    struct Impl;

private:
    Impl* mImpl;
};
