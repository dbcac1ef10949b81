// The globals blob, byte for byte where the traversal order is fixed, and round trips through
// fresh states where it is not.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "../../support/log_capture.h"
#include "../../support/stream_bytes.h"
#include "tlib/script/tluascript.h"

namespace {

// Builds blob bytes the way the format reads.
class Blob {
public:
    Blob& i32(int32_t v)
    {
        append(&v, 4);
        return *this;
    }
    Blob& num(double v)
    {
        append(&v, 8);
        return *this;
    }
    Blob& text(const char* s)
    {
        append(s, strlen(s) + 1);
        return *this;
    }
    Blob& byte(uint8_t v)
    {
        append(&v, 1);
        return *this;
    }
    // A string as this build writes it: its length, then its bytes.
    Blob& str(const std::string& s)
    {
        i32(6).u32(uint32_t(s.size()));
        append(s.data(), s.size());
        return *this;
    }
    Blob& u32(uint32_t v)
    {
        append(&v, 4);
        return *this;
    }
    Blob& stringKey(const char* s) { return str(s); }
    // A key as earlier builds wrote it: a text ended by a zero byte.
    Blob& textKey(const char* s) { return i32(4).text(s); }
    Blob& numberKey(double v) { return i32(3).num(v); }
    const std::vector<uint8_t>& bytes() const { return mBytes; }

private:
    void append(const void* p, size_t n)
    {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        mBytes.insert(mBytes.end(), b, b + n);
    }
    std::vector<uint8_t> mBytes;
};

std::vector<uint8_t> saveOf(const char* source)
{
    // runString: no chunk installs the shared-userdata library, whose table would be saved too.
    TLuaScript lua;
    EXPECT_TRUE(lua.runString(source)) << lua.getLastError().c_str();
    TMemoryStream out;
    lua.saveGlobals(out);
    return bytesOf(out);
}

void loadInto(TLuaScript& lua, const std::vector<uint8_t>& bytes)
{
    TMemoryStream in = streamOf(bytes);
    lua.loadGlobals(in);
}

TEST(LuaGlobalsBlobTest, TablesWriteByteForByte)
{
    // Array part first, then the hash part; array indices are keys written as doubles.
    Blob array;
    array.stringKey("t").i32(5);
    array.numberKey(1).i32(3).num(1).numberKey(2).i32(3).num(2).stringKey("n").str("k");
    array.i32(0).i32(0);
    EXPECT_EQ(saveOf("t = {1, 2, n = 'k'}"), array.bytes());

    // A table that holds itself names its own id.
    Blob self;
    self.stringKey("u").i32(5).stringKey("self").i32(-5).i32(0).i32(0).i32(0);
    EXPECT_EQ(saveOf("u = {} u.self = u"), self.bytes());

    // Functions, opted-out tables and the library tables leave nothing; a table of functions
    // is written empty; "os" is data like any other name.
    Blob skipped;
    skipped.stringKey("lib").i32(5).i32(0).stringKey("os").i32(1).byte(1).i32(0);
    const std::vector<uint8_t> bytes =
        saveOf("function f() end lib = {g = f} hidden = {nonserializable = true, x = 1} os = true");
    // Two entries in either order.
    Blob other;
    other.stringKey("os").i32(1).byte(1).stringKey("lib").i32(5).i32(0).i32(0);
    EXPECT_TRUE(bytes == skipped.bytes() || bytes == other.bytes());
}

TEST(LuaGlobalsBlobTest, ScalarsRoundTripInAnyOrder)
{
    const std::vector<uint8_t> bytes = saveOf("a = 1 b = 'x' c = true");
    TLuaScript fresh;
    loadInto(fresh, bytes);
    EXPECT_EQ(fresh.getGlobalInt("a"), 1);
    EXPECT_EQ(fresh.getGlobalString("b"), "x");
    EXPECT_TRUE(fresh.getGlobalBool("c"));
    EXPECT_EQ(bytes.size(), 3 * 9 + 12 + 9 + 5 + 4u);  // three keys, three values, the end tag
}

// Lua strings are bytes: a zero byte anywhere, as a value or in a key, comes back where it was,
// and keys that differ only after a zero byte stay apart.
TEST(LuaGlobalsBlobTest, StringsWithZeroBytesRoundTripAsValuesAndKeys)
{
    const char* const kValues[] = {"'ab\\0cd'", "'\\0'", "''", "'x\\0'", "'\\0\\0y'", "string.rep('\\0', 70000)",
                                   "string.rep('a\\0', 40000) .. 'end'"};
    for (const char* value : kValues) {
        SCOPED_TRACE(value);
        const std::string source = std::string("v = ") + value + "\n" +
                                   "t = {[v] = 1, ['k\\0one'] = 'one', ['k\\0two'] = 'two', ['k'] = 'k', list = {v, v}}\n" +
                                   "_G['g\\0x'] = {n = 5} _G['math\\0'] = 7";
        const std::vector<uint8_t> bytes = saveOf(source.c_str());
        TLuaScript fresh;
        // The top-level code made its tables again, and another one named by the cut name.
        ASSERT_TRUE(fresh.runSource("load.lua", "t = {} g = {mine = true}"));
        loadInto(fresh, bytes);
        const std::string check = std::string("local want = ") + value + "\n" +
                                  "ok = v == want and #v == #want and t[want] == 1 and t['k\\0one'] == 'one'\n" +
                                  "  and t['k\\0two'] == 'two' and t.k == 'k' and t.list[1] == want and t.list[2] == want\n" +
                                  "  and _G['g\\0x'].n == 5 and g.mine == true and g.n == nil and _G['math\\0'] == 7\n" +
                                  "  and type(math.floor) == 'function'";
        ASSERT_TRUE(fresh.runSource("check.lua", check.c_str())) << fresh.getLastError().c_str();
        EXPECT_TRUE(fresh.getGlobalBool("ok"));
    }
}

// Blobs of earlier builds hold texts ended by a zero byte; they read as they were written, mixed
// with this build's form, and a length that runs past the blob loses only what follows it.
TEST(LuaGlobalsBlobTest, EarlierTextsReadAndALengthPastTheEndIsRefused)
{
    Blob earlier;
    earlier.textKey("a").i32(4).text("old").textKey("t").i32(5).textKey("k").i32(4).text("v").i32(0);
    earlier.stringKey("b").str(std::string("n\0w", 3)).i32(0);
    TLuaScript lua;
    ASSERT_TRUE(lua.runString("t = {}"));
    loadInto(lua, earlier.bytes());
    ASSERT_TRUE(lua.runSource("check.lua", "ok = a == 'old' and t.k == 'v' and b == 'n\\0w'"));
    EXPECT_TRUE(lua.getGlobalBool("ok"));

    LogCapture log(LOG_ERROR);
    Blob damaged;
    damaged.stringKey("good").i32(3).num(4).stringKey("bad").i32(6).u32(1000).i32(1);
    TLuaScript reader;
    loadInto(reader, damaged.bytes());
    EXPECT_EQ(reader.getGlobalInt("good"), 4);
    EXPECT_TRUE(log.contains("does not fit"));
}

TEST(LuaGlobalsBlobTest, SharingCyclesAndGlobalTablesSurviveALoad)
{
    const std::vector<uint8_t> bytes =
        saveOf("shared = {v = 1} a = {s = shared} b = {s = shared} u = {} u.self = u\n"
               "api = {count = 3, nested = {deep = true}}");
    TLuaScript fresh;
    // The top-level code ran again: api exists with a function, and a metatable on it.
    ASSERT_TRUE(fresh.runSource("load.lua", "api = setmetatable({call = function() return 1 end}, {tag = 1})\n"
                                            "api.nested = setmetatable({}, {tag = 2}) untouched = 'kept'"));
    loadInto(fresh, bytes);
    ASSERT_TRUE(fresh.runSource("check.lua",
                                "ok = a.s == b.s and a.s == shared and u.self == u and api.count == 3\n"
                                "  and api.call() == 1 and getmetatable(api).tag == 1\n"
                                "  and api.nested.deep == true and getmetatable(api.nested) == nil\n"
                                "  and untouched == 'kept'"));
    EXPECT_TRUE(fresh.getGlobalBool("ok"));
}

TEST(LuaGlobalsBlobTest, DamagedBlobsLoadWhatTheyCanAndLogTheRest)
{
    LogCapture log(LOG_ERROR);
    Blob blob;
    blob.stringKey("bad").i32(-5).i32(3);                    // names a table not read yet
    blob.stringKey("neg").i32(-5).i32(-1);
    blob.i32(9).i32(3).num(1);                               // invalid key tag, value read and dropped
    blob.stringKey("odd").i32(77);                           // invalid value tag
    blob.numberKey(std::nan("")).i32(1).byte(1);             // a NaN key
    blob.stringKey("good").i32(3).num(4);
    blob.stringKey("cut").i32(5).stringKey("x").i32(1);      // ends inside a table
    TLuaScript lua;
    loadInto(lua, blob.bytes());
    EXPECT_EQ(lua.getGlobalInt("good"), 4);
    ASSERT_TRUE(lua.runSource("check.lua", "ok = bad == nil and neg == nil and odd == nil and type(cut) == 'table'"));
    EXPECT_TRUE(lua.getGlobalBool("ok"));
    EXPECT_TRUE(log.contains("Invalid table reference: 3"));
    EXPECT_TRUE(log.contains("Invalid key type: 9"));
    EXPECT_TRUE(log.contains("Invalid value type: 77"));
    EXPECT_TRUE(log.contains("NaN"));
}

TEST(LuaGlobalsBlobTest, NestingIsBoundedBothWays)
{
    LogCapture log(LOG_ERROR);
    // Saving a chain deeper than the bound leaves its deep end out.
    const std::vector<uint8_t> bytes = saveOf("chain = {} local c = chain for i = 1, 500 do c.next = {} c = c.next end");
    EXPECT_TRUE(log.contains("not saved"));
    TLuaScript lua;
    loadInto(lua, bytes);
    ASSERT_TRUE(lua.runSource("depth.lua", "n = 0 local c = chain while c do n = n + 1 c = c.next end"));
    EXPECT_EQ(lua.getGlobalInt("n"), kLuaMaxTableDepth);

    // Reading a blob nested far deeper skips the deep part and stays in step after it.
    Blob deep;
    deep.stringKey("d");
    for (int i = 0; i < 10000; i++)
        deep.i32(5).stringKey("n");
    deep.i32(1).byte(1);
    for (int i = 0; i < 10000; i++)
        deep.i32(0);
    deep.stringKey("after").i32(3).num(8).i32(0);
    TLuaScript reader;
    loadInto(reader, deep.bytes());
    EXPECT_EQ(reader.getGlobalInt("after"), 8);
    EXPECT_TRUE(log.contains("skipped"));
}

TEST(LuaGlobalsBlobTest, AFailingMetamethodLeavesAnEmptyWellFormedBlob)
{
    LogCapture log(LOG_ERROR);
    TLuaScript lua;
    ASSERT_TRUE(lua.runSource("mt.lua", "t = setmetatable({}, {__index = function() error('no field') end}) n = 1"));
    TMemoryStream out;
    lua.saveGlobals(out);
    EXPECT_EQ(bytesOf(out), Blob().i32(0).bytes());
    EXPECT_TRUE(log.contains("no field"));
}

}  // namespace
