// The bounded string functions. The matcher follows Lua 5.1's pattern rules step for step (the
// same items, the same backtracking order, the same captures and error texts), with two
// additions: every step of work is counted and charged to the running script, and the depth of
// its recursion is capped.
#include "tlib/script/tlua_strlib.h"

#include <cctype>
#include <cstddef>
#include <cstring>

#include <lua.hpp>

#include "tlib/script/tluascript.h"

namespace {

constexpr char kEscape = '%';
constexpr const char* kSpecials = "^$*+?.([%-";
constexpr ptrdiff_t kCaptureUnfinished = -1;
constexpr ptrdiff_t kCapturePosition = -2;
// Steps are handed to the script in batches: the charge is a few loads and compares, but a
// pattern step is only a few instructions.
constexpr int64_t kChargeBatch = 4096;
// Bytes a byte-copying loop (a plain search's compare, a repetition) counts as one step: the rate
// of a new string's bytes, measured against ordinary instructions (bench/tlib/script).
constexpr int64_t kBytesPerStep = 16;

inline int byteOf(char c)
{
    return static_cast<unsigned char>(c);
}

struct MatchState {
    const char* srcInit;
    const char* srcEnd;
    lua_State* L;
    int level;  // captures so far, finished or not
    int depth;  // recursive match calls in progress
    int64_t pendingSteps;
    struct {
        const char* init;
        ptrdiff_t len;
    } capture[LUA_MAXCAPTURES];
};

void chargePending(MatchState& ms)
{
    const int64_t steps = ms.pendingSteps;
    ms.pendingSteps = 0;
    TLuaScript::chargeWork(ms.L, steps);
}

inline void countStep(MatchState& ms, int64_t steps = 1)
{
    ms.pendingSteps += steps;
    if (ms.pendingSteps >= kChargeBatch)
        chargePending(ms);
}

// Keeps the depth of the recursion; a pattern that nests deeper fails the call.
class DepthScope {
public:
    explicit DepthScope(MatchState& ms) : mState(ms)
    {
        if (++mState.depth > kLuaPatternMaxDepth)
            luaL_error(mState.L, "pattern too complex");
    }
    ~DepthScope() { mState.depth--; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;

private:
    MatchState& mState;
};

int checkCapture(MatchState& ms, int l)
{
    l -= '1';
    if (l < 0 || l >= ms.level || ms.capture[l].len == kCaptureUnfinished)
        return luaL_error(ms.L, "invalid capture index");
    return l;
}

int captureToClose(MatchState& ms)
{
    int level = ms.level;
    for (level--; level >= 0; level--)
        if (ms.capture[level].len == kCaptureUnfinished)
            return level;
    return luaL_error(ms.L, "invalid pattern capture");
}

const char* classEnd(MatchState& ms, const char* p)
{
    switch (*p++) {
    case kEscape:
        if (*p == '\0')
            luaL_error(ms.L, "malformed pattern (ends with " LUA_QL("%%") ")");
        return p + 1;
    case '[':
        if (*p == '^')
            p++;
        do {  // up to the closing ']'
            if (*p == '\0')
                luaL_error(ms.L, "malformed pattern (missing " LUA_QL("]") ")");
            if (*(p++) == kEscape && *p != '\0')
                p++;  // an escaped character, "%]" among them
        } while (*p != ']');
        return p + 1;
    default:
        return p;
    }
}

bool matchClass(int c, int cl)
{
    int result;
    switch (tolower(cl)) {
    case 'a': result = isalpha(c); break;
    case 'c': result = iscntrl(c); break;
    case 'd': result = isdigit(c); break;
    case 'l': result = islower(c); break;
    case 'p': result = ispunct(c); break;
    case 's': result = isspace(c); break;
    case 'u': result = isupper(c); break;
    case 'w': result = isalnum(c); break;
    case 'x': result = isxdigit(c); break;
    case 'z': result = (c == 0); break;
    default: return cl == c;
    }
    if (isupper(cl))
        result = !result;
    return result != 0;
}

// p points at the '[' of a set, ec at its closing ']'.
bool matchBracketClass(int c, const char* p, const char* ec)
{
    bool sig = true;
    if (*(p + 1) == '^') {
        sig = false;
        p++;
    }
    while (++p < ec) {
        if (*p == kEscape) {
            p++;
            if (matchClass(c, byteOf(*p)))
                return sig;
        } else if (*(p + 1) == '-' && p + 2 < ec) {
            p += 2;
            if (byteOf(*(p - 2)) <= c && c <= byteOf(*p))
                return sig;
        } else if (byteOf(*p) == c) {
            return sig;
        }
    }
    return !sig;
}

bool singleMatch(int c, const char* p, const char* ep)
{
    switch (*p) {
    case '.': return true;
    case kEscape: return matchClass(c, byteOf(*(p + 1)));
    case '[': return matchBracketClass(c, p, ep - 1);
    default: return byteOf(*p) == c;
    }
}

const char* match(MatchState& ms, const char* s, const char* p);

const char* matchBalance(MatchState& ms, const char* s, const char* p)
{
    if (*p == 0 || *(p + 1) == 0)
        luaL_error(ms.L, "unbalanced pattern");
    if (*s != *p)
        return nullptr;
    const int b = *p;
    const int e = *(p + 1);
    int open = 1;
    while (++s < ms.srcEnd) {
        countStep(ms);
        if (*s == e) {
            if (--open == 0)
                return s + 1;
        } else if (*s == b) {
            open++;
        }
    }
    return nullptr;  // the string ends out of balance
}

const char* maxExpand(MatchState& ms, const char* s, const char* p, const char* ep)
{
    DepthScope depth(ms);
    ptrdiff_t i = 0;  // the most repetitions the item takes here
    while (s + i < ms.srcEnd && singleMatch(byteOf(*(s + i)), p, ep)) {
        i++;
        countStep(ms);
    }
    // The rest of the pattern is tried after as many repetitions as possible, then one fewer.
    while (i >= 0) {
        if (const char* result = match(ms, s + i, ep + 1))
            return result;
        i--;
    }
    return nullptr;
}

const char* minExpand(MatchState& ms, const char* s, const char* p, const char* ep)
{
    DepthScope depth(ms);
    for (;;) {
        if (const char* result = match(ms, s, ep + 1))
            return result;
        if (s < ms.srcEnd && singleMatch(byteOf(*s), p, ep))
            s++;  // one more repetition
        else
            return nullptr;
    }
}

const char* startCapture(MatchState& ms, const char* s, const char* p, ptrdiff_t what)
{
    DepthScope depth(ms);
    const int level = ms.level;
    if (level >= LUA_MAXCAPTURES)
        luaL_error(ms.L, "too many captures");
    ms.capture[level].init = s;
    ms.capture[level].len = what;
    ms.level = level + 1;
    const char* result = match(ms, s, p);
    if (!result)
        ms.level--;  // the capture is undone
    return result;
}

const char* endCapture(MatchState& ms, const char* s, const char* p)
{
    DepthScope depth(ms);
    const int l = captureToClose(ms);
    ms.capture[l].len = s - ms.capture[l].init;
    const char* result = match(ms, s, p);
    if (!result)
        ms.capture[l].len = kCaptureUnfinished;
    return result;
}

const char* matchCapture(MatchState& ms, const char* s, int l)
{
    l = checkCapture(ms, l);
    const size_t length = size_t(ms.capture[l].len);
    countStep(ms, 1 + int64_t(length) / kBytesPerStep);
    if (size_t(ms.srcEnd - s) >= length && memcmp(ms.capture[l].init, s, length) == 0)
        return s + length;
    return nullptr;
}

const char* match(MatchState& ms, const char* s, const char* p)
{
    for (;;) {  // tail calls of the item sequence go round here
        countStep(ms);
        switch (*p) {
        case '(':
            if (*(p + 1) == ')')  // a position capture
                return startCapture(ms, s, p + 2, kCapturePosition);
            return startCapture(ms, s, p + 1, kCaptureUnfinished);
        case ')':
            return endCapture(ms, s, p + 1);
        case '\0':
            return s;  // the end of the pattern: a match
        case '$':
            if (*(p + 1) == '\0')
                return s == ms.srcEnd ? s : nullptr;
            break;  // a plain '$'
        case kEscape:
            if (*(p + 1) == 'b') {
                s = matchBalance(ms, s, p + 2);
                if (!s)
                    return nullptr;
                p += 4;
                continue;
            }
            if (*(p + 1) == 'f') {
                p += 2;
                if (*p != '[')
                    luaL_error(ms.L, "missing " LUA_QL("[") " after " LUA_QL("%%f") " in pattern");
                const char* ep = classEnd(ms, p);
                const char previous = s == ms.srcInit ? '\0' : *(s - 1);
                // At the end of the subject this reads the terminating zero, as Lua 5.1 does.
                if (matchBracketClass(byteOf(previous), p, ep - 1) || !matchBracketClass(byteOf(*s), p, ep - 1))
                    return nullptr;
                p = ep;
                continue;
            }
            if (isdigit(byteOf(*(p + 1)))) {  // a back reference %1 - %9
                s = matchCapture(ms, s, byteOf(*(p + 1)));
                if (!s)
                    return nullptr;
                p += 2;
                continue;
            }
            break;  // a class item
        default:
            break;
        }
        // A single item, perhaps followed by a repetition.
        const char* ep = classEnd(ms, p);
        const bool m = s < ms.srcEnd && singleMatch(byteOf(*s), p, ep);
        switch (*ep) {
        case '?': {
            if (m) {
                DepthScope depth(ms);
                if (const char* result = match(ms, s + 1, ep + 1))
                    return result;
            }
            p = ep + 1;
            continue;
        }
        case '*':
            return maxExpand(ms, s, p, ep);
        case '+':
            return m ? maxExpand(ms, s + 1, p, ep) : nullptr;
        case '-':
            return minExpand(ms, s, p, ep);
        default:
            if (!m)
                return nullptr;
            s++;
            p = ep;
            continue;
        }
    }
}

void pushOneCapture(MatchState& ms, int i, const char* s, const char* e)
{
    if (i >= ms.level) {
        if (i == 0)  // no captures: the whole match
            lua_pushlstring(ms.L, s, size_t(e - s));
        else
            luaL_error(ms.L, "invalid capture index");
        return;
    }
    const ptrdiff_t l = ms.capture[i].len;
    if (l == kCaptureUnfinished)
        luaL_error(ms.L, "unfinished capture");
    if (l == kCapturePosition)
        lua_pushinteger(ms.L, ms.capture[i].init - ms.srcInit + 1);
    else
        lua_pushlstring(ms.L, ms.capture[i].init, size_t(l));
}

int pushCaptures(MatchState& ms, const char* s, const char* e)
{
    const int levels = (ms.level == 0 && s) ? 1 : ms.level;
    luaL_checkstack(ms.L, levels, "too many captures");
    for (int i = 0; i < levels; i++)
        pushOneCapture(ms, i, s, e);
    return levels;
}

void initState(MatchState& ms, lua_State* L, const char* s, size_t length)
{
    ms.L = L;
    ms.srcInit = s;
    ms.srcEnd = s + length;
    ms.level = 0;
    ms.depth = 0;
    ms.pendingSteps = 0;
}

// The pattern argument; a pattern longer than the matcher takes fails the call.
const char* checkPattern(lua_State* L, int argument)
{
    size_t length = 0;
    const char* p = luaL_checklstring(L, argument, &length);
    if (length > size_t(kLuaPatternMaxLength))
        luaL_error(L, "pattern too long (%d bytes at most)", int(kLuaPatternMaxLength));
    return p;
}

ptrdiff_t relativePosition(ptrdiff_t pos, size_t length)
{
    if (pos < 0)
        pos += ptrdiff_t(length) + 1;
    return pos >= 0 ? pos : 0;
}

// A plain search; every candidate position counts a step, its compare by its length.
const char* findPlain(lua_State* L, const char* s1, size_t l1, const char* s2, size_t l2)
{
    if (l2 == 0)
        return s1;  // the empty string is everywhere
    if (l2 > l1)
        return nullptr;
    l2--;  // the first byte is found by memchr
    l1 -= l2;
    const int64_t stepsPerCandidate = 1 + int64_t(l2) / kBytesPerStep;
    int64_t pending = 0;
    const char* init;
    while (l1 > 0 && (init = static_cast<const char*>(memchr(s1, *s2, l1))) != nullptr) {
        pending += stepsPerCandidate;
        if (pending >= kChargeBatch) {
            TLuaScript::chargeWork(L, pending);
            pending = 0;
        }
        init++;
        if (memcmp(init, s2 + 1, l2) == 0)
            return init - 1;
        l1 -= size_t(init - s1);
        s1 = init;
    }
    return nullptr;
}

int findOrMatch(lua_State* L, bool find)
{
    size_t l1 = 0, l2 = 0;
    const char* s = luaL_checklstring(L, 1, &l1);
    const char* p = find ? luaL_checklstring(L, 2, &l2) : checkPattern(L, 2);
    ptrdiff_t init = relativePosition(luaL_optinteger(L, 3, 1), l1) - 1;
    if (init < 0)
        init = 0;
    else if (size_t(init) > l1)
        init = ptrdiff_t(l1);
    if (find && (lua_toboolean(L, 4) || strpbrk(p, kSpecials) == nullptr)) {
        if (const char* found = findPlain(L, s + init, l1 - size_t(init), p, l2)) {
            lua_pushinteger(L, found - s + 1);
            lua_pushinteger(L, found - s + ptrdiff_t(l2));
            return 2;
        }
    } else {
        if (find)
            checkPattern(L, 2);
        MatchState ms;
        initState(ms, L, s, l1);
        const bool anchor = *p == '^';
        if (anchor)
            p++;
        const char* s1 = s + init;
        do {
            ms.level = 0;
            if (const char* result = match(ms, s1, p)) {
                if (find) {
                    lua_pushinteger(L, s1 - s + 1);
                    lua_pushinteger(L, result - s);
                    return pushCaptures(ms, nullptr, nullptr) + 2;
                }
                return pushCaptures(ms, s1, result);
            }
        } while (s1++ < ms.srcEnd && !anchor);
    }
    lua_pushnil(L);
    return 1;
}

int boundedFind(lua_State* L)
{
    return findOrMatch(L, true);
}

int boundedMatch(lua_State* L)
{
    return findOrMatch(L, false);
}

int gmatchStep(lua_State* L)
{
    size_t length = 0;
    const char* s = lua_tolstring(L, lua_upvalueindex(1), &length);
    const char* p = lua_tostring(L, lua_upvalueindex(2));
    MatchState ms;
    initState(ms, L, s, length);
    for (const char* src = s + size_t(lua_tointeger(L, lua_upvalueindex(3))); src <= ms.srcEnd; src++) {
        ms.level = 0;
        if (const char* e = match(ms, src, p)) {
            lua_Integer next = e - s;
            if (e == src)
                next++;  // an empty match moves on by one at least
            lua_pushinteger(L, next);
            lua_replace(L, lua_upvalueindex(3));
            return pushCaptures(ms, src, e);
        }
    }
    return 0;
}

int boundedGmatch(lua_State* L)
{
    luaL_checkstring(L, 1);
    checkPattern(L, 2);
    lua_settop(L, 2);
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, gmatchStep, 3);
    return 1;
}

void addReplacementText(MatchState& ms, luaL_Buffer* b, const char* s, const char* e)
{
    size_t length = 0;
    const char* text = lua_tolstring(ms.L, 3, &length);
    countStep(ms, 1 + int64_t(length) / kBytesPerStep);
    for (size_t i = 0; i < length; i++) {
        if (text[i] != kEscape) {
            luaL_addchar(b, text[i]);
            continue;
        }
        i++;  // past the escape; a trailing one reads the terminating zero, as in Lua 5.1
        if (!isdigit(byteOf(text[i]))) {
            luaL_addchar(b, text[i]);
        } else if (text[i] == '0') {
            luaL_addlstring(b, s, size_t(e - s));
        } else {
            pushOneCapture(ms, text[i] - '1', s, e);
            luaL_addvalue(b);
        }
    }
}

void addReplacement(MatchState& ms, luaL_Buffer* b, const char* s, const char* e)
{
    lua_State* L = ms.L;
    switch (lua_type(L, 3)) {
    case LUA_TNUMBER:
    case LUA_TSTRING:
        addReplacementText(ms, b, s, e);
        return;
    case LUA_TFUNCTION: {
        lua_pushvalue(L, 3);
        const int n = pushCaptures(ms, s, e);
        lua_call(L, n, 1);
        break;
    }
    case LUA_TTABLE:
        pushOneCapture(ms, 0, s, e);
        lua_gettable(L, 3);
        break;
    }
    if (!lua_toboolean(L, -1)) {  // nil or false keep the original text
        lua_pop(L, 1);
        lua_pushlstring(L, s, size_t(e - s));
    } else if (!lua_isstring(L, -1)) {
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    }
    luaL_addvalue(b);
}

int boundedGsub(lua_State* L)
{
    size_t length = 0;
    const char* src = luaL_checklstring(L, 1, &length);
    const char* p = checkPattern(L, 2);
    const int replacementType = lua_type(L, 3);
    const int maxReplacements = luaL_optint(L, 4, int(length + 1));
    const bool anchor = *p == '^';
    if (anchor)
        p++;
    luaL_argcheck(L,
                  replacementType == LUA_TNUMBER || replacementType == LUA_TSTRING ||
                      replacementType == LUA_TFUNCTION || replacementType == LUA_TTABLE,
                  3, "string/function/table expected");
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    MatchState ms;
    initState(ms, L, src, length);
    int n = 0;
    while (n < maxReplacements) {
        ms.level = 0;
        const char* e = match(ms, src, p);
        if (e) {
            n++;
            addReplacement(ms, &b, src, e);
        }
        if (e && e > src)
            src = e;  // past a non-empty match
        else if (src < ms.srcEnd)
            luaL_addchar(&b, *src++);
        else
            break;
        if (anchor)
            break;
    }
    luaL_addlstring(&b, src, size_t(ms.srcEnd - src));
    luaL_pushresult(&b);
    lua_pushinteger(L, n);
    return 2;
}

// string.rep (text, n): the result is built in one block by doubling copies, so its cost
// follows its length, and an empty text or a count below 1 gives "" at once whatever n is.
int boundedRep(lua_State* L)
{
    size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    // The size asked for, before the count is cut to an int: a count too large for one is no
    // way past the heap limit. The block and the string made from it are alive together.
    const double asked = double(length) * double(luaL_checknumber(L, 2));
    if (asked > 0.0 && !TLuaScript::hasHeapRoom(L, 2.0 * asked))
        luaL_error(L, "not enough memory");
    const int n = luaL_checkint(L, 2);
    if (n <= 0 || length == 0) {
        lua_pushliteral(L, "");
        return 1;
    }
    const size_t size = length * size_t(n);
    TLuaScript::chargeWork(L, 1 + int64_t(size) / kBytesPerStep);
    char* block = static_cast<char*>(lua_newuserdata(L, size));
    memcpy(block, text, length);
    for (size_t done = length; done < size;) {
        const size_t piece = done < size - done ? done : size - done;
        memcpy(block + done, block, piece);
        done += piece;
    }
    lua_pushlstring(L, block, size);
    return 1;
}

void replaceFunction(lua_State* L, const char* name, lua_CFunction function)
{
    lua_pushcfunction(L, function);
    lua_setfield(L, -2, name);
}

// ---- Copies ----------------------------------------------------------------------------------
// upper, lower, reverse, sub and format copy their text in one call: the copy is charged by the
// bytes it will make before it is made, so that a call that may not afford it fails before the
// work, not after (the count hook would see the bytes only once the call returned).

int64_t copyCharge(int64_t bytes)
{
    return 1 + bytes / kBytesPerStep;
}

// The length of the piece string.sub gives, by Lua 5.1's reading of its positions.
int64_t subLength(lua_State* L)
{
    size_t length = 0;
    luaL_checklstring(L, 1, &length);
    const auto position = [&](lua_Number p) {
        const double n = double(length);
        return p >= 0 ? double(p) : (-p > n ? 0.0 : n + double(p) + 1.0);
    };
    double start = position(luaL_optnumber(L, 2, 1));
    double end = position(luaL_optnumber(L, 3, -1));
    start = start < 1 ? 1 : start;
    end = end > double(length) ? double(length) : end;
    return start <= end ? int64_t(end - start + 1) : 0;
}

// The bytes of format's text and of every string among its arguments: at most what it writes
// but for numbers, which are short.
int64_t formatLength(lua_State* L)
{
    int64_t bytes = 0;
    for (int i = 1; i <= lua_gettop(L); i++)
        if (lua_type(L, i) == LUA_TSTRING)
            bytes += int64_t(lua_objlen(L, i));
    return bytes;
}

int64_t wholeLength(lua_State* L)
{
    size_t length = 0;
    luaL_checklstring(L, 1, &length);
    return int64_t(length);
}

// The library's function (the first upvalue) run in this call's own frame, so that its errors
// name the function as before, after its copy is charged; the second upvalue reads the copy's
// length.
int chargedCopy(lua_State* L)
{
    auto library = reinterpret_cast<lua_CFunction>(lua_touserdata(L, lua_upvalueindex(1)));
    auto length = reinterpret_cast<int64_t (*)(lua_State*)>(lua_touserdata(L, lua_upvalueindex(2)));
    TLuaScript::chargeWork(L, copyCharge(length(L)));
    return library(L);
}

void chargeCopiesOf(lua_State* L, const char* name, int64_t (*length)(lua_State*))
{
    lua_getfield(L, -1, name);
    lua_CFunction library = lua_tocfunction(L, -1);
    lua_pop(L, 1);
    lua_pushlightuserdata(L, reinterpret_cast<void*>(library));
    lua_pushlightuserdata(L, reinterpret_cast<void*>(length));
    lua_pushcclosure(L, chargedCopy, 2);
    lua_setfield(L, -2, name);
}

}  // namespace

void openBoundedStringFunctions(lua_State* L)
{
    lua_getglobal(L, LUA_STRLIBNAME);
    replaceFunction(L, "find", boundedFind);
    replaceFunction(L, "match", boundedMatch);
    replaceFunction(L, "gmatch", boundedGmatch);
    replaceFunction(L, "gsub", boundedGsub);
    replaceFunction(L, "rep", boundedRep);
    chargeCopiesOf(L, "upper", wholeLength);
    chargeCopiesOf(L, "lower", wholeLength);
    chargeCopiesOf(L, "reverse", wholeLength);
    chargeCopiesOf(L, "sub", subLength);
    chargeCopiesOf(L, "format", formatLength);
    lua_pop(L, 1);
}
