// TJson: JSON values in memory, printed as text. The crash report builds its "error.yaml" as one
// object that every crash callback adds to and prints it indented; telemetry events are built
// as objects and printed compact. A reader of JSON text exists as well (it throws on bad text;
// tryParseText / tryParseFile wrap it into a failed result and a log line).
// Elements are plain values owned by their holder; one thread builds and prints an element.
//
//   TJson::Element report;
//   report["message"] = TJson::Element("out of memory");
//   report["memory"]["used_mb"] = TJson::Element(512);
//   TString text = report.toJson(true, 2, 1);
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>

#include "tlib/base/tarray.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tstringview.h"

// The reader's end-of-text error.
class ParseError : public std::exception {
public:
    explicit ParseError(TString message) : mMessage(static_cast<TString&&>(message)) {}
    const char* what() const noexcept override { return mMessage.c_str(); }

private:
    TString mMessage;
};

namespace TJson {

enum Type : int {
    TypeNull = 0,
    TypeObject = 1,
    TypeArray = 2,
    TypeString = 3,
    TypeReal = 4,    // held as a double
    TypeInt = 5,     // 32-bit signed
    TypeBool = 6,
};

// Nesting the reader accepts; deeper text is refused so that hostile input cannot exhaust
// the stack of the recursive reader (or of the printers afterwards).
constexpr int MaxReadDepth = 256;

// The reader's grammar errors.
class ParseError : public std::exception {
public:
    explicit ParseError(TString message) : mMessage(static_cast<TString&&>(message)) {}
    const char* what() const noexcept override { return mMessage.c_str(); }

private:
    TString mMessage;
};

struct Object;
struct Element;
struct TextBuilder;
using Array = TArray<Element>;
using Member = TPair<TString, Element>;

// One JSON value. `payload` is the scalar itself, or a pointer to an owned Object, Array or
// TString. Copies are deep; destroying an element is setting its type to null.
struct Element {
    uint64_t payload = 0;
    int type = TypeNull;

    Element() = default;
    explicit Element(int value);
    explicit Element(double value);
    explicit Element(bool value);
    explicit Element(const char* text);
    explicit Element(const TString& text);
    Element(const Element& other) { assign(other); }
    Element(Element&& other) noexcept : payload(other.payload), type(other.type)
    {
        other.payload = 0;
        other.type = TypeNull;
    }
    Element& operator=(const Element& other)
    {
        assign(other);
        return *this;
    }
    Element& operator=(Element&& other) noexcept;
    ~Element() { setType(TypeNull); }

    // Frees the old payload and makes an empty one of the new type; nothing when unchanged.
    void setType(int newType);
    // Deep copy; an object or array target reuses its own storage.
    void assign(const Element& source);

    // Makes this an object and returns the member's value, inserting null when it is new.
    Element& operator[](TStringView key);
    Element& operator[](const char* key) { return (*this)[TStringView(key)]; }
    Element& operator[](const TString& key) { return (*this)[TStringView(key)]; }
    // operator[] of key, assigned from element; both arguments are consumed.
    void set(TString&& key, Element&& element);

    // Makes this an array and appends; returns the new item.
    Element& push(Element&& item);

    bool isNull() const { return type == TypeNull; }
    Object* asObject() const { return type == TypeObject ? reinterpret_cast<Object*>(payload) : nullptr; }
    Array* asArray() const { return type == TypeArray ? reinterpret_cast<Array*>(payload) : nullptr; }
    const TString* asString() const { return type == TypeString ? reinterpret_cast<TString*>(payload) : nullptr; }
    double asReal() const;
    int asInt() const;
    bool asBool() const;

    void setInt(int value);
    void setReal(double value);
    void setBool(bool value);
    void setString(const char* text);

    // JSON text. Pretty objects put one member per line, indented width * depth blanks;
    // callers pass width 2 and depth 1. Arrays never break lines.
    TString toJson(bool pretty, int width = 2, int depth = 1) const;
    // An indented outline of the value.
    TString toYaml(int width = 2, int depth = 0, bool indentFirst = false) const;

    // True when `e` is this element or lies anywhere below it.
    bool holds(const Element* e) const;

private:
    void appendJson(TextBuilder& out, bool pretty, int width, int depth) const;
    void appendYaml(TextBuilder& out, int width, int depth, bool indentFirst) const;
};

// Members in a hash map from key to value, visited in slot order (not insertion order).
struct Object : THashMap<TString, Element> {
    // The member or null; a probe run of 100 steps logs one WARNING.
    Member* find(TStringView key) const { return THashMap::find(key); }
    // The key's slot (existed = true), or a new slot that the member is moved into.
    Member* findOrInsert(Member&& member, bool& existed) { return THashMap::insert(static_cast<Member&&>(member), &existed); }
    // Insert or assign with a deep copy.
    void set(TStringView key, const Element& element);
    // Refused when slotCount is below the number of members.
    bool rehash(int32_t slotCount) { return THashMap::rebuild(slotCount); }
};

// Reads one value from the text (which need not be NUL-terminated). Throws TJson::ParseError
// for bad text and ::ParseError at the end of the text.
Element parseText(const char* text, size_t length);
// The file's value; a file that does not open logs an ERROR and gives null. Throws as parseText.
Element parseFile(const char* path);
// The same without exceptions: false and an ERROR line naming the fault.
bool tryParseText(const char* text, size_t length, Element& out);
bool tryParseFile(const char* path, Element& out);

} // namespace TJson
