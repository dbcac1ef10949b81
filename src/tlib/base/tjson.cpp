/*
 * Holds a JSON value tree in memory, prints it as JSON or YAML, and reads it from text or a file.
 * An Element pairs a type tag with a 64-bit word that carries either the bits of a scalar or the
 * address of an Object, Array or TString it owns. setType creates and frees those, so setters call
 * it before they touch the word. Printing recurses through the tree into one shared TextBuilder.
 * Reading recurses through a Reader that moves one cursor over the text and throws on bad input;
 * the try functions turn standard exceptions into a log line and false.
 */
#include "tlib/base/tjson.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tmem/tmem.h"
#include "tlib/base/tstream.h"

namespace TJson {

// Text under construction. Appending to a TString measures it each time, which would make long
// documents and long strings quadratic; a memory stream grows by doubling.
struct TextBuilder {
    TMemoryStream bytes;

    TextBuilder& operator+=(char c)
    {
        bytes.write(&c, 1);
        return *this;
    }
    TextBuilder& operator+=(const char* text)
    {
        bytes.write(text, strlen(text));
        return *this;
    }
    // Goes through c_str(), so text behind a 0 byte inside the string is not appended.
    TextBuilder& operator+=(const TString& text) { return *this += text.c_str(); }
    TString toString() const { return TString(reinterpret_cast<const char*>(bytes.getData()), (int32_t)bytes.getSize()); }
};

namespace {

// Storage comes from TAllocFunc and the object is built in place, so it must be released by
// destroyPayload and not by a plain delete.
template <typename T>
T* createPayload()
{
    return new (TAllocFunc(sizeof(T))) T();
}

// The payload must be an address made by createPayload with the same T: the destructor is chosen
// by T alone, and nothing here can check it.
template <typename T>
void destroyPayload(uint64_t payload)
{
    T* p = reinterpret_cast<T*>(payload);
    p->~T();
    TFreeFunc(p);
}

uint64_t toWord(const void* p) { return reinterpret_cast<uint64_t>(p); }

// A zero or negative n writes nothing, which the closing brace of a pretty object relies on.
void appendBlanks(TextBuilder& out, int n)
{
    for (int i = 0; i < n; i++)
        out += ' ';
}

// A string or a key as JSON requires it: the quote, the backslash and every control byte below
// 0x20 escaped (the five with a short form as \b \t \n \f \r, the others as \u00XX), so that
// standard tools read the text back as the same bytes. UTF-8 and the slash pass unchanged.
void appendQuotedString(TextBuilder& out, const char* text)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (const char* p = text; *p; p++) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass the test for
        // control bytes below; as unsigned they stay above 0x20 and are copied through.
        unsigned char c = (unsigned char)*p;
        switch (c) {
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20) {
                char escape[7] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15], 0};
                out += escape;
            } else {
                out += *p;
            }
            break;
        }
    }
    out += '"';
}

} // namespace

// ---- Element ---------------------------------------------------------------------------------

Element::Element(int value) { setInt(value); }
Element::Element(double value) { setReal(value); }
Element::Element(bool value) { setBool(value); }
// Without this overload a string literal would pick the bool constructor, since a pointer converts
// to bool in preference to a class conversion.
Element::Element(const char* text) { setString(text); }
Element::Element(const TString& text) { setString(text.c_str()); }

// Moves by handing over the payload word, so no tree is copied and `other` is left null. An
// element can therefore be replaced by one of its own children: the child is already emptied when
// setType frees the old tree.
Element& Element::operator=(Element&& other) noexcept
{
    if (this == &other)
        return *this;
    // `other` may lie inside this element's tree: take its payload out before freeing ours.
    uint64_t takenPayload = other.payload;
    int takenType = other.type;
    other.payload = 0;
    other.type = TypeNull;
    setType(TypeNull);
    payload = takenPayload;
    type = takenType;
    return *this;
}

// Setting the type it already has keeps the content, which lets operator[] and push call this on a
// filled container. A real change frees the old payload and starts empty: a new container or
// string, or a zero word for the scalar types.
void Element::setType(int newType)
{
    if (newType == type)
        return;
    switch (type) {
    case TypeObject: destroyPayload<Object>(payload); break;
    case TypeArray: destroyPayload<Array>(payload); break;
    case TypeString: destroyPayload<TString>(payload); break;
    default: break;
    }
    payload = 0;
    type = newType;
    switch (newType) {
    case TypeObject: payload = toWord(createPayload<Object>()); break;
    case TypeArray: payload = toWord(createPayload<Array>()); break;
    case TypeString: payload = toWord(createPayload<TString>()); break;
    default: break;
    }
}

// Looks for the element itself, by address, at any depth below this one; an equal value elsewhere
// does not count.
bool Element::holds(const Element* e) const
{
    if (e == this)
        return true;
    if (const Object* o = asObject()) {
        for (const Member& m : *o)
            if (m.second.holds(e))
                return true;
    } else if (const Array* a = asArray()) {
        for (const Element& item : *a)
            if (item.holds(e))
                return true;
    }
    return false;
}

// Deep copy that keeps what it can: an array reuses its existing elements and an object its
// Object, because setType leaves a matching type alone.
void Element::assign(const Element& source)
{
    if (&source == this)
        return;
    if ((type == TypeObject || type == TypeArray) && holds(&source)) {
        // Emptying this element would destroy the source: copy it out first.
        Element copy(source);
        *this = static_cast<Element&&>(copy);
        return;
    }
    setType(source.type);
    switch (source.type) {
    case TypeObject: {
        Object* target = asObject();
        // Cleared first, since set only adds or overwrites and members missing from the source
        // would stay.
        target->clear();
        for (const Member& m : *source.asObject())
            target->set(TStringView(m.first), m.second);
        break;
    }
    case TypeArray: {
        Array* target = asArray();
        const Array* from = source.asArray();
        int32_t n = from->count();
        // The shared front part is assigned in place, then the lengths are evened out. With 5
        // items here and 3 in the source, 3 are assigned and the rest cut off; with 2 here and 4
        // there, 2 are assigned and items 2 and 3 are pushed.
        int32_t common = target->count() < n ? target->count() : n;
        for (int32_t i = 0; i < common; i++)
            (*target)[i].assign((*from)[i]);
        if (target->count() > n) {
            target->resize(n);
        } else {
            target->reserve(n);
            for (int32_t i = common; i < n; i++)
                target->push((*from)[i]);
        }
        break;
    }
    case TypeString: *reinterpret_cast<TString*>(payload) = *source.asString(); break;
    // Null, bool, int and real live entirely in the word, so copying it copies the value.
    default: payload = source.payload; break;
    }
}

// Access by key also writes: an element of another type loses its content and becomes an object,
// and a missing key is added with a null value. The reference points into the object's storage, so
// a later insert may invalidate it.
Element& Element::operator[](TStringView key)
{
    setType(TypeObject);
    Object* o = asObject();
    if (Member* m = o->find(key))
        return m->second;
    bool existed = false;
    return o->findOrInsert(Member{TString(key), Element()}, existed)->second;
}

void Element::set(TString&& key, Element&& element)
{
    // Both arguments are taken into locals first, because they may lie inside this element, where
    // operator[] could free or move them. A key already present gets the new value.
    TString k(static_cast<TString&&>(key));
    Element e(static_cast<Element&&>(element));
    (*this)[TStringView(k)].assign(e);
}

Element& Element::push(Element&& item)
{
    // Taken out before setType, which would destroy the item if it lay in the tree being replaced.
    Element taken(static_cast<Element&&>(item));
    setType(TypeArray);
    return asArray()->push(static_cast<Element&&>(taken));
}

// The conversions call each other but cannot loop, since each one handles its own type directly.
// Null, strings and containers read as 0, and so as false.
double Element::asReal() const
{
    switch (type) {
    case TypeReal: {
        double d;
        // The double is stored as its bit pattern; copying the bytes avoids reading the integer
        // word through a double pointer.
        memcpy(&d, &payload, sizeof d);
        return d;
    }
    case TypeInt: return asInt();
    case TypeBool: return asBool() ? 1.0 : 0.0;
    default: return 0.0;
    }
}

int Element::asInt() const
{
    switch (type) {
    case TypeInt: return (int32_t)(uint32_t)payload;
    case TypeReal: {
        double d = asReal();
        // Converting a double that does not fit an int is undefined, so the range is tested first
        // and infinities, NaN and values outside it give 0. The fraction is cut toward zero: 2.9
        // gives 2 and -2.9 gives -2.
        return std::isfinite(d) && d > -2147483648.0 && d < 2147483648.0 ? (int)d : 0;
    }
    case TypeBool: return asBool() ? 1 : 0;
    default: return 0;
    }
}

bool Element::asBool() const
{
    if (type == TypeBool)
        return (payload & 0xFF) != 0;
    // Numbers pass through asInt, so a real counts as true only when its whole part is not zero:
    // 0.5 is false and 1.5 is true.
    return asInt() != 0;
}

void Element::setInt(int value)
{
    setType(TypeInt);
    // Going through uint32_t keeps the upper half of the word zero: -1 is stored as 0xFFFFFFFF,
    // and asInt turns the low 32 bits back into -1.
    payload = (uint32_t)value;
}

void Element::setReal(double value)
{
    setType(TypeReal);
    memcpy(&payload, &value, sizeof value);
}

void Element::setBool(bool value)
{
    setType(TypeBool);
    payload = value ? 1 : 0;
}

void Element::setString(const char* text)
{
    // The text must not belong to a container held by this element, since a change of type frees
    // that container before the text is read.
    setType(TypeString);
    *reinterpret_cast<TString*>(payload) = text;
}

// ---- Printing --------------------------------------------------------------------------------

TString Element::toJson(bool pretty, int width, int depth) const
{
    TextBuilder out;
    appendJson(out, pretty, width, depth);
    return out.toString();
}

void Element::appendJson(TextBuilder& out, bool pretty, int width, int depth) const
{
    switch (type) {
    case TypeNull: out += "null"; break;
    case TypeBool: out += asBool() ? "true" : "false"; break;
    case TypeInt: out += TString::format("%i", asInt()); break;
    case TypeReal: {
        // The value is narrowed to float before the finite test, so a double beyond float's range,
        // such as 1e300, prints as null too.
        float f = (float)asReal();
        // JSON has no text for infinities and NaN.
        if (std::isfinite(f))
            out += TString::fromFloat(f, 10);
        else
            out += "null";
        break;
    }
    case TypeString: appendQuotedString(out, asString()->c_str()); break;
    // Arrays stay on one line even in pretty mode; only objects break lines, and depth still grows
    // so that objects inside an array are indented.
    case TypeArray: {
        const Array& a = *asArray();
        out += '[';
        for (int32_t i = 0; i < a.count(); i++) {
            if (i > 0)
                out += pretty ? ", " : ",";
            a[i].appendJson(out, pretty, width, depth + 1);
        }
        out += ']';
        break;
    }
    case TypeObject: {
        const Object& o = *asObject();
        // With width 2, an object at depth 2 puts its members after 4 blanks and its closing brace
        // after 2. At depth 0 the brace asks for -2 blanks and gets none.
        int indent = pretty ? width * depth : 0;
        out += '{';
        if (pretty)
            out += '\n';
        // Counts down the members still to come, so that no comma follows the last one, which JSON
        // forbids.
        int left = o.count();
        for (const Member& m : o) {
            appendBlanks(out, indent);
            appendQuotedString(out, m.first.c_str());
            out += ':';
            if (pretty)
                out += ' ';
            m.second.appendJson(out, pretty, width, depth + 1);
            if (--left > 0)
                out += ',';
            if (pretty)
                out += '\n';
        }
        if (pretty)
            appendBlanks(out, indent - 2);
        out += '}';
        break;
    }
    default: break;
    }
}

TString Element::toYaml(int width, int depth, bool indentFirst) const
{
    TextBuilder out;
    appendYaml(out, width, depth, indentFirst);
    return out.toString();
}

// No line break is written at the end; the caller adds one between entries. indentFirst is false
// when an object starts on a line that already holds "- ": with width 2, an array at depth 0
// prints its object as "- a: 1", then "b: 2" after 2 blanks.
void Element::appendYaml(TextBuilder& out, int width, int depth, bool indentFirst) const
{
    int indent = width * depth;
    if (const Array* a = asArray()) {
        for (int32_t i = 0; i < a->count(); i++) {
            if (i > 0)
                out += '\n';
            appendBlanks(out, indent);
            out += "- ";
            (*a)[i].appendYaml(out, width, depth + 1, false);
        }
    } else if (const Object* o = asObject()) {
        if (indentFirst)
            appendBlanks(out, indent);
        bool first = true;
        for (const Member& m : *o) {
            if (!first) {
                out += '\n';
                appendBlanks(out, indent);
            }
            first = false;
            out += m.first;
            out += ": ";
            // A container starts on the line below its key, one level deeper, while a scalar stays
            // beside it.
            if (m.second.type == TypeObject || m.second.type == TypeArray)
                out += '\n';
            m.second.appendYaml(out, width, depth + 1, true);
        }
    } else {
        // Scalars use their JSON form, so strings are quoted and escaped here as well.
        appendJson(out, false, width, depth);
    }
}

// ---- Object ----------------------------------------------------------------------------------

void Object::set(TStringView key, const Element& element)
{
    // An existing member is overwritten in place, so a key occurs once and no insert can move the
    // storage.
    if (Member* m = find(key)) {
        m->second.assign(element);
        return;
    }
    bool existed = false;
    Element copy(element);  // before the insert, which may move `element` if it lives here
    findOrInsert(Member{TString(key), static_cast<Element&&>(copy)}, existed);
}

// ---- Reading ---------------------------------------------------------------------------------

namespace {

// Recursive reader over text it does not own, which must outlive it. Each read method starts with
// mPos on the first character of its value and leaves it just behind the last one, so callers can
// go on to the separator.
class Reader {
public:
    Reader(const char* text, size_t length) : mText(text), mLength(length) {}

    Element readValue(int depth)
    {
        // Every nested value costs a stack frame, so the limit keeps deeply nested input from
        // exhausting the stack. The top value has depth 0, and a depth equal to MaxReadDepth is
        // still accepted.
        if (depth > MaxReadDepth)
            fail("ERROR: Parse: Nesting deeper than %d at position %zu\n", MaxReadDepth, mPos);
        skipSpace();
        // At the end of the text this is 0, which matches no case: empty text fails as an unknown
        // character '\0' at position 0.
        char c = peek();
        if (c == '"')
            return Element(readString());
        if (c == '-' || (c >= '0' && c <= '9'))
            return readNumber();
        if (c == '[')
            return readArray(depth);
        if (c == 't' || c == 'f')
            return readBool();
        if (c == 'n')
            return readNull();
        if (c == '{')
            return readObject(depth);
        fail("ERROR: Parse: Unknown starting character '%s' at position %zu", shown(c).text, mPos);
    }

private:
    // The attribute counts the hidden `this` as argument 1, so the format is number 2 and its
    // values start at 3. Since fail does not return, callers need no return value after it.
    [[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, format);
        TString message = TString::formatV(format, args);
        va_end(args);
        throw TJson::ParseError(message);
    }

    // A character for a message; the text's final 0 byte shows as \0.
    struct CharText {
        char text[3];
    };
    static CharText shown(char c)
    {
        CharText t = {{c, 0, 0}};
        if (c == 0) {
            t.text[0] = '\\';
            t.text[1] = '0';
        }
        return t;
    }

    // A literal cut short throws TJson::ParseError, as fail does; running past the end anywhere
    // else throws the global ParseError. Code that catches by type has to consider both.
    [[noreturn]] void endOfText(bool insideLiteral)
    {
        TString message = TString::format("Error: Unxpected end of file at position %zu\n", mPos);
        if (insideLiteral)
            throw TJson::ParseError(message);
        throw ::ParseError(message);
    }

    // The text ends in a 0 byte (the file reader appends one; parseText's text behaves as if
    // it had one); reading past it is the end-of-text error.
    char at(size_t pos) const { return pos < mLength ? mText[pos] : 0; }
    char peek()
    {
        // Position mLength is allowed and yields the final 0; only a step beyond it throws. For
        // `[1` the array therefore reports '\0' as a wrong separator, while `"ab` takes the 0 as a
        // character and throws on the next take.
        if (mPos > mLength)
            endOfText(false);
        return at(mPos);
    }
    char take()
    {
        char c = peek();
        mPos++;
        return c;
    }
    void skipSpace()
    {
        while (mPos < mLength && isSpace(mText[mPos]))
            mPos++;
    }
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

    // Ends at the first unescaped quote. Text without one cannot loop forever, because every round
    // moves mPos and take throws once it has passed the end.
    TString readString()
    {
        mPos++;  // the opening quote
        TextBuilder out;
        for (;;) {
            char c = take();
            if (c == '"')
                return out.toString();
            if (c != '\\') {
                out += c;
                continue;
            }
            char e = take();
            switch (e) {
            case '"': out += '"'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                // Kept as the six characters of the escape; not decoded.
                out += "\\u";
                for (int i = 0; i < 4; i++) {
                    char h = take();
                    if (!isHex(h))
                        fail("ERROR: String: Expected hex character in unicode escape, found '%s' at position %zu\n", shown(h).text, mPos - 1);
                    out += h;
                }
                break;
            }
            default: out += '\\'; break;
            }
        }
    }

    Element readNumber()
    {
        size_t start = mPos;
        bool hasDot = false;
        while (mPos < mLength && (mText[mPos] == '-' || mText[mPos] == '.' || (mText[mPos] >= '0' && mText[mPos] <= '9'))) {
            hasDot |= mText[mPos] == '.';
            mPos++;
        }
        bool hasExponent = false;
        if (mPos < mLength && (mText[mPos] == 'e' || mText[mPos] == 'E')) {
            hasExponent = true;
            mPos++;
            if (mPos < mLength && (mText[mPos] == '-' || mText[mPos] == '+'))
                mPos++;
            while (mPos < mLength && mText[mPos] >= '0' && mText[mPos] <= '9')
                mPos++;
        }
        // The end of the text also ends a number, so that a document of one number reads.
        char next = peek();
        // `12a` is refused here instead of being read as 12. A 0 byte inside the text is refused
        // too; it ends a number only where mPos equals mLength.
        if (!isSpace(next) && next != ',' && next != ']' && next != '}' && !(next == 0 && mPos == mLength))
            fail("ERROR: Parse: Unknown starting character '%s' at position %zu", shown(next).text, mPos);
        // The whole number text in one conversion: mantissa and exponent together round once,
        // as the standard's reader does ("123e45" is the double nearest to it).
        TString text(mText + start, (int32_t)(mPos - start));
        Element e;
        if (!hasDot && !hasExponent) {
            // strtoll sets errno on overflow but does not clear it on success, so an old value
            // would look like a failure. 2147483647 becomes an int, 2147483648 a real.
            errno = 0;
            long long value = strtoll(text.c_str(), nullptr, 10);
            // Integers beyond 32 bits keep their value as a real (exact up to 2^53).
            if (errno == 0 && value >= INT32_MIN && value <= INT32_MAX)
                e.setInt((int)value);
            else
                e.setReal(strtod(text.c_str(), nullptr));
        } else {
            e.setReal(strtod(text.c_str(), nullptr));
        }
        return e;
    }

    // The literal must match and be followed by at least one more character of text.
    bool matchLiteral(const char* word)
    {
        size_t n = strlen(word);
        // The length is checked before memcmp so that the comparison stays inside the text. `true`
        // as the whole text passes, since 0 + 4 is not above 4; `tru` gives 4 > 3 and throws.
        if (mPos + n > mLength)
            endOfText(true);
        // On a mismatch mPos stays on the first letter, so the caller's message can quote the word
        // found there.
        if (memcmp(mText + mPos, word, n) != 0)
            return false;
        mPos += n;
        return true;
    }

    TString textAt(size_t n) const
    {
        // Clamped to what is left, since a message may ask for more characters than the text has;
        // mPos must not be past the end, or the subtraction would wrap.
        size_t left = mLength - mPos;
        return TString(mText + mPos, (int32_t)(left < n ? left : n));
    }

    Element readBool()
    {
        bool isTrue = at(mPos) == 't';
        if (matchLiteral(isTrue ? "true" : "false"))
            return Element(isTrue);
        fail("ERROR: Bool: Expected 'true' or 'false', found '%s' at position %zu\n", textAt(5).c_str(), mPos);
    }

    Element readNull()
    {
        if (matchLiteral("null"))
            return Element();
        fail("ERROR: Null: Expected 'null', found '%s' at position %zu\n", textAt(4).c_str(), mPos);
    }

    Element readArray(int depth)
    {
        mPos++;  // '['
        Element e;
        e.setType(TypeArray);
        skipSpace();
        // The empty array is handled before the loop because readValue refuses ']'. For the same
        // reason `[1,]` fails: after a comma a value must follow.
        if (peek() == ']') {
            mPos++;
            return e;
        }
        for (;;) {
            e.asArray()->push(readValue(depth + 1));
            skipSpace();
            char c = take();
            if (c == ']')
                return e;
            if (c != ',')
                fail("ERROR: Array: Expected ',' or ']', found '%s' at position %zu\n", shown(c).text, mPos - 1);
        }
    }

    Element readObject(int depth)
    {
        mPos++;  // '{'
        Element e;
        e.setType(TypeObject);
        skipSpace();
        if (peek() == '}') {
            mPos++;
            return e;
        }
        for (;;) {
            // The key is read as an ordinary value, so it has the same escapes and depth limit as
            // one.
            Element key = readValue(depth + 1);
            skipSpace();
            char c = take();
            if (c != ':')
                fail("Error: Object: Expected colon, found '%s' at position %zu\n", shown(c).text, mPos - 1);
            Element value = readValue(depth + 1);
            // A key that is not a string is named by its compact JSON: `{true:1}` gets a member
            // called "true".
            TString name = key.asString() ? *key.asString() : key.toJson(false);
            // A repeated key overwrites the earlier value: `{"a":1,"a":2}` ends with one member of
            // value 2.
            e.set(static_cast<TString&&>(name), static_cast<Element&&>(value));
            skipSpace();
            c = take();
            if (c == '}')
                return e;
            if (c != ',')
                fail("ERROR: Object: Expected comma, found '%s' at position %d\n", shown(c).text, (int)(mPos - 1));
        }
    }

    const char* mText;
    size_t mLength;
    size_t mPos = 0;
};

} // namespace

Element parseText(const char* text, size_t length)
{
    // Null text is read as empty text whatever length says, and so ends in a parse error.
    Reader reader(text ? text : "", text ? length : 0);
    // Reads one value and stops; text behind it is not looked at, so `{} x` gives an empty object.
    return reader.readValue(0);
}

// Reads the whole file into `text` with a 0 byte behind it; false when it does not open.
static bool readWholeFile(const char* path, TMemoryStream& text)
{
    TFileInputStream file(path);
    if (!file.isOpen()) {
        TLog::printf(LOG_ERROR, "Could not open the json report: %s", path);
        return false;
    }
    // A short read is only logged. The part that arrived is still parsed, and the parser decides
    // whether it makes a value.
    if (!text.copyFrom(file, file.getSize()))
        TLog::printf(LOG_WARNING, "Could not read all of %s", path);
    // Written after a short read as well, so the size is at least 1 and the callers can subtract
    // this byte without wrapping.
    text.writeUInt8(0);
    return true;
}

// A file that does not open gives a null element, the same result as a file containing `null`; bad
// content throws. tryParseFile tells these cases apart.
Element parseFile(const char* path)
{
    TMemoryStream text;
    if (!readWholeFile(path, text))
        return Element();
    return parseText((const char*)text.getData(), text.getSize() - 1);
}

// `out` is assigned only once the whole value has been read, so it keeps its old content on
// failure. Only exceptions derived from std::exception are turned into false.
bool tryParseText(const char* text, size_t length, Element& out)
{
    try {
        out = parseText(text, length);
        return true;
    } catch (const std::exception& e) {
        TLog::printf(LOG_ERROR, "JSON text refused: %s", e.what());
        return false;
    }
}

bool tryParseFile(const char* path, Element& out)
{
    TMemoryStream text;
    // readWholeFile has already logged the reason, so nothing is added here.
    if (!readWholeFile(path, text))
        return false;
    try {
        out = parseText((const char*)text.getData(), text.getSize() - 1);
        return true;
    } catch (const std::exception& e) {
        TLog::printf(LOG_ERROR, "JSON file %s refused: %s", path, e.what());
        return false;
    }
}

} // namespace TJson
