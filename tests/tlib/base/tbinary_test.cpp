#include "tlib/base/tbinary.h"

#include "../../support/stream_bytes.h"
#include "tlib/base/tquat.h"
#include "tlib/base/tstream.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tvec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> floatBytes(std::initializer_list<float> values)
{
    std::vector<uint8_t> out;
    for (float v : values) {
        uint8_t b[4];
        memcpy(b, &v, 4);
        out.insert(out.end(), b, b + 4);
    }
    return out;
}

// Stand-ins for scene entities: the layer only passes Entity pointers around and asks the
// scene's table for handles, so any object's address will do.
struct FakeScene {
    int objects[32];
    Entity* entity(uint32_t handle) { return reinterpret_cast<Entity*>(&objects[handle]); }
    static uint32_t handleOf(void* context, const Entity* e)
    {
        auto* scene = static_cast<FakeScene*>(context);
        return uint32_t(reinterpret_cast<const int*>(e) - scene->objects);
    }
    static Entity* lookup(void* context, uint32_t handle, int32_t, bool&)
    {
        return handle < 20 ? static_cast<FakeScene*>(context)->entity(handle) : nullptr;
    }
};

// Every field kind once, as the reader hands them back.
struct AllFields {
    bool b = false;
    int8_t i8 = 0;
    uint8_t u8 = 0;
    int16_t i16 = 0;
    uint16_t u16 = 0;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    float f = 0;
    TVec2 v2;
    TVec3 v3;
    TVec4 v4;
    TQuat q;
    TColor c;
    TTransform t;
    TString text;
    TString second;
    char raw[4] = {};
    bool error = false;
    uint64_t readPos = 0;

    void read(BinReader& r)
    {
        r.readBool(b);
        r.readInt8(i8);
        r.readUInt8(u8);
        r.readInt16(i16);
        r.readUInt16(u16);
        r.readInt32(i32);
        r.readUInt32(u32);
        r.readFloat(f);
        r.readVec2(v2);
        r.readVec3(v3);
        r.readVec4(v4);
        r.readQuat(q);
        r.readColor(c);
        r.readTransform(t);
        r.readString(text);
        r.readString(second);
        r.readBytes(raw, 4);
        error = r.hasError();
    }
    bool operator==(const AllFields& o) const
    {
        return b == o.b && i8 == o.i8 && u8 == o.u8 && i16 == o.i16 && u16 == o.u16 && i32 == o.i32 && u32 == o.u32 &&
               f == o.f && v2.x == o.v2.x && v2.y == o.v2.y && v3.x == o.v3.x && v3.y == o.v3.y && v3.z == o.v3.z &&
               v4.x == o.v4.x && v4.w == o.v4.w && q.x == o.q.x && q.w == o.q.w && c.r == o.c.r && c.a == o.c.a &&
               t.pos.x == o.t.pos.x && t.rot.w == o.t.rot.w && text == o.text && second == o.second &&
               memcmp(raw, o.raw, 4) == 0 && error == o.error && readPos == o.readPos;
    }
};

// A stream that is not a memory stream, so that the reader takes the stream's typed reads.
class PlainInput : public TInputStream {
public:
    explicit PlainInput(TMemoryStream& bytes) : mBytes(bytes) {}
    bool read(void* buffer, uint64_t count) override { return mBytes.read(buffer, count); }

private:
    TMemoryStream& mBytes;
};

// The record that AllFields reads.
void writeAllFields(BinWriter& w)
{
    w.writeBool(true);
    w.writeInt8(-5);
    w.writeUInt8(250);
    w.writeInt16(-30000);
    w.writeUInt16(60000);
    w.writeInt32(-2000000000);
    w.writeUInt32(4000000000u);
    w.writeFloat(-1.5f);
    w.writeVec2(TVec2(1, 2));
    w.writeVec3(TVec3(3, 4, 5));
    w.writeVec4(TVec4(6, 7, 8, 9));
    w.writeQuat(TQuat(0.5f, 0.5f, 0.5f, 0.5f));
    w.writeColor(TColor{0.1f, 0.2f, 0.3f, 0.4f});
    w.writeTransform(TTransform(TVec3(1, 2, 3), TQuat(0, 1, 0, 0)));
    w.writeString("level name");
    w.writeString("");
    w.writeBytes("raw!", 4);
}

} // namespace

TEST(BinaryLayerTest, FieldEncodings)
{
    TMemoryStream s;
    BinWriter w(s);
    w.writeTransform(TTransform(TVec3(1, 2, 3), TQuat(0, 0, 0, 1)));
    EXPECT_EQ(bytesOf(s), floatBytes({1, 2, 3, 0, 0, 0, 1}));

    struct {
        void (*write)(BinWriter&);
        std::vector<uint8_t> bytes;
    } cases[] = {
        {[](BinWriter& b) { b.writeString("abc"); }, {'a', 'b', 'c', 0}},
        {[](BinWriter& b) { b.writeString(TString()); }, {0}},
        {[](BinWriter& b) { b.writeBool(true); }, {1}},
        {[](BinWriter& b) { b.writeInt16(-2); }, {0xFE, 0xFF}},
        {[](BinWriter& b) { b.writeUInt32(0x01020304); }, {4, 3, 2, 1}},
        {[](BinWriter& b) { b.writeColor(TColor{0.5f, 0, 0, 1}); }, floatBytes({0.5f, 0, 0, 1})},
        {[](BinWriter& b) { b.writeBytes("\x09\x08", 2); }, {9, 8}},
    };
    for (const auto& c : cases) {
        TMemoryStream out;
        BinWriter b(out);
        c.write(b);
        EXPECT_EQ(bytesOf(out), c.bytes);
        EXPECT_FALSE(b.hasError());
    }
}

TEST(BinaryLayerTest, EveryFieldReadsBackAsWritten)
{
    TMemoryStream s;
    BinWriter w(s);
    writeAllFields(w);
    BinReader r(s);
    AllFields a;
    a.text = "old text";
    a.read(r);
    EXPECT_FALSE(a.error);
    EXPECT_TRUE(a.b);
    EXPECT_EQ(a.i8, -5);
    EXPECT_EQ(a.u8, 250);
    EXPECT_EQ(a.i16, -30000);
    EXPECT_EQ(a.u16, 60000);
    EXPECT_EQ(a.i32, -2000000000);
    EXPECT_EQ(a.u32, 4000000000u);
    EXPECT_EQ(a.f, -1.5f);
    EXPECT_EQ(a.v2.y, 2.0f);
    EXPECT_EQ(a.v3.z, 5.0f);
    EXPECT_EQ(a.v4.w, 9.0f);
    EXPECT_EQ(a.q.x, 0.5f);
    EXPECT_EQ(a.c.a, 0.4f);
    EXPECT_EQ(a.t.pos.z, 3.0f);
    EXPECT_EQ(a.t.rot.y, 1.0f);
    EXPECT_EQ(a.text, "level name");
    EXPECT_EQ(a.second, "");
    EXPECT_EQ(memcmp(a.raw, "raw!", 4), 0);

    // Any non-zero byte reads as true.
    TMemoryStream two;
    two.writeUInt8(2);
    BinReader r2(two);
    bool b = false;
    r2.readBool(b);
    EXPECT_TRUE(b);
}

TEST(BinaryLayerTest, EntityReferencesResolveAfterLoading)
{
    FakeScene scene;
    TMemoryStream s;
    BinWriter w(s, &FakeScene::handleOf, &scene);
    w.writeEntityRef(scene.entity(17));
    w.writeEntityRef(nullptr);
    w.writeEntityRef(scene.entity(25));  // saved, but the loaded file has no such entity
    w.writeEntityRef(scene.entity(3));
    std::vector<uint8_t> expected = {17, 0, 0, 0, 0, 0, 0, 0, 25, 0, 0, 0, 3, 0, 0, 0};
    EXPECT_EQ(bytesOf(s), expected);

    BinReader r(s);
    Entity* refs[4];
    for (Entity*& ref : refs) {
        ref = scene.entity(1);  // stale values must not survive
        r.readEntityRef(ref);
    }
    for (Entity* ref : refs)
        EXPECT_EQ(ref, nullptr);  // nothing is filled before the scene resolves
    EXPECT_EQ(r.fixUps.count(), 3);  // the null reference queues nothing

    r.resolveEntityRefs(&FakeScene::lookup, &scene);
    EXPECT_EQ(refs[0], scene.entity(17));
    EXPECT_EQ(refs[1], nullptr);
    EXPECT_EQ(refs[2], nullptr);
    EXPECT_EQ(refs[3], scene.entity(3));
    EXPECT_EQ(r.fixUps.count(), 0);
}

TEST(BinaryLayerTest, ShortDataGivesZerosAndAnError)
{
    // Three bytes: a 16-bit field fits, the next 32-bit one does not.
    TMemoryStream s;
    s.write("\x01\x02\x03", 3);
    BinReader r(s);
    uint16_t u16 = 0;
    r.readUInt16(u16);
    EXPECT_FALSE(r.hasError());
    EXPECT_EQ(u16, 0x0201);
    TVec3 v(7, 7, 7);
    r.readVec3(v);
    EXPECT_TRUE(r.hasError());
    EXPECT_EQ(v.x, 0.0f);
    EXPECT_EQ(v.z, 0.0f);
    Entity* ref = reinterpret_cast<Entity*>(&v);
    r.readEntityRef(ref);
    EXPECT_EQ(ref, nullptr);
    EXPECT_EQ(r.fixUps.count(), 0);

    // A text cut off before its 0 byte, and a raw block past the end.
    TMemoryStream cut;
    cut.write("abc", 3);
    BinReader rc(cut);
    TString text;
    rc.readString(text);
    EXPECT_TRUE(rc.hasError());

    TMemoryStream small;
    small.write("ab", 2);
    BinReader rb(small);
    char buffer[4] = {'x', 'x', 'x', 'x'};
    rb.readBytes(buffer, 4);
    EXPECT_TRUE(rb.hasError());
    EXPECT_EQ(memcmp(buffer, "\0\0\0\0", 4), 0);

    // No bytes into an empty array's storage (null), in place and through a stream: no read.
    TArray<uint8_t> none;
    TMemoryStream two;
    two.write("ab", 2);
    BinReader inPlace(two);
    inPlace.readBytes(none.data(), 0);
    EXPECT_FALSE(inPlace.hasError());
    EXPECT_EQ(two.getReadPos(), 0u);
    PlainInput plain(two);
    BinReader viaStream(plain);
    viaStream.readBytes(none.data(), 0);
    EXPECT_FALSE(viaStream.hasError());
    EXPECT_EQ(two.getReadPos(), 0u);
}


// Over a memory stream the reader takes fields in place; cut at every length, the record must
// give the same values, the same error and the same read position as through the stream's reads.
TEST(BinaryLayerTest, ReadingInPlaceMatchesTheStreamAtEveryCut)
{
    TMemoryStream full;
    BinWriter w(full);
    writeAllFields(w);

    for (uint64_t cut = 0; cut <= full.getSize(); cut++) {
        SCOPED_TRACE(cut);
        TMemoryStream inPlace, viaStream;
        inPlace.write(full.getData(), cut);
        viaStream.write(full.getData(), cut);
        AllFields a, b;
        BinReader fast(inPlace);
        ASSERT_TRUE(fast.canView());
        a.read(fast);
        a.readPos = inPlace.getReadPos();
        PlainInput plain(viaStream);
        BinReader slow(plain);
        ASSERT_FALSE(slow.canView());
        b.read(slow);
        b.readPos = viaStream.getReadPos();
        EXPECT_TRUE(a == b);
        EXPECT_EQ(a.error, cut < full.getSize());
    }

    // A text longer than the pieces a stream's text is gathered in, then a short one.
    TMemoryStream texts;
    BinWriter tw(texts);
    std::string longText;
    for (int i = 0; i < 150; i++)
        longText += char('a' + i % 26);
    tw.writeString(longText.c_str());
    tw.writeString("b");
    for (uint64_t cut = 0; cut <= texts.getSize(); cut++) {
        SCOPED_TRACE(cut);
        TMemoryStream inPlace, viaStream;
        inPlace.write(texts.getData(), cut);
        viaStream.write(texts.getData(), cut);
        BinReader fast(inPlace);
        PlainInput plain(viaStream);
        BinReader slow(plain);
        TString fast1, fast2, slow1, slow2;
        fast.readString(fast1);
        fast.readString(fast2);
        slow.readString(slow1);
        slow.readString(slow2);
        EXPECT_EQ(slow1, fast1);
        EXPECT_EQ(slow2, fast2);
        EXPECT_EQ(slow.hasError(), fast.hasError());
        if (cut == texts.getSize()) {
            EXPECT_EQ(std::string(slow1.c_str()), longText);
            EXPECT_EQ(slow2, "b");
        }
    }
}

TEST(BinaryLayerTest, ViewHandsOutBytesInPlaceOrRefuses)
{
    TMemoryStream s;
    s.write("abcdef", 6);
    BinReader r(s);
    const uint8_t* p = r.view(4);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, s.getData());
    EXPECT_EQ(s.getReadPos(), 4u);
    EXPECT_EQ(r.view(3), nullptr); // two left
    EXPECT_TRUE(r.hasError());
    EXPECT_EQ(s.getReadPos(), 4u);

    // Over any other stream nothing is viewed and nothing is read.
    TMemoryStream bytes;
    bytes.write("abcdef", 6);
    PlainInput plain(bytes);
    BinReader other(plain);
    EXPECT_EQ(other.view(2), nullptr);
    EXPECT_FALSE(other.hasError());
    EXPECT_EQ(bytes.getReadPos(), 0u);
}
