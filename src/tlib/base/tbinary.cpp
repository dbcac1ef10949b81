#include "tlib/base/tbinary.h"

#include <cstring>

#include "tlib/base/tlog.h"
#include "tlib/base/tquat.h"
#include "tlib/base/tstream.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tvec.h"

// ---- BinReader -------------------------------------------------------------------------------

BinReader::BinReader(TMemoryStream& in) : stream(&in)
{
    if (static_cast<TInputStream&>(in).getByteOrder() == 1)
        mMemory = &in;
}

bool BinReader::take(void* out, uint64_t width, bool typed)
{
    const uint64_t pos = mMemory->getReadPos(), size = mMemory->getSize();
    if (pos > size || width > size - pos) {
        memset(out, 0, width);
        mShortRead = true;
        // A typed read raises the stream's own sticky flag through the stream; here the reader
        // keeps it, as texts look at it.
        mTypedShortRead = mTypedShortRead || typed;
        return false;
    }
    memcpy(out, mMemory->getData() + pos, width);
    mMemory->setReadPos(pos + width);
    return true;
}

// A field of the stream's own typed read, or taken in place over a memory stream.
#define SKV_BIN_READ(Name, Type, StreamRead)   \
    void BinReader::Name(Type& out)             \
    {                                           \
        if (mMemory)                            \
            take(&out, sizeof(Type), true);     \
        else                                    \
            out = stream->StreamRead();         \
    }
SKV_BIN_READ(readInt8, int8_t, readInt8)
SKV_BIN_READ(readUInt8, uint8_t, readUInt8)
SKV_BIN_READ(readInt16, int16_t, readInt16)
SKV_BIN_READ(readUInt16, uint16_t, readUInt16)
SKV_BIN_READ(readInt32, int32_t, readInt32)
SKV_BIN_READ(readUInt32, uint32_t, readUInt32)
SKV_BIN_READ(readFloat, float, readFloat)
#undef SKV_BIN_READ

void BinReader::readBool(bool& out)
{
    if (!mMemory) {
        out = stream->readBool();
        return;
    }
    uint8_t v = 0;
    take(&v, 1, true);
    out = v != 0;
}

// Groups of floats field by field, so that a short read stops at the same field either way.
void BinReader::readVec2(TVec2& out)
{
    readFloat(out.x);
    readFloat(out.y);
}

void BinReader::readVec3(TVec3& out)
{
    readFloat(out.x);
    readFloat(out.y);
    readFloat(out.z);
}

void BinReader::readVec4(TVec4& out)
{
    readFloat(out.x);
    readFloat(out.y);
    readFloat(out.z);
    readFloat(out.w);
}

void BinReader::readQuat(TQuat& out)
{
    readFloat(out.x);
    readFloat(out.y);
    readFloat(out.z);
    readFloat(out.w);
}

void BinReader::readColor(TColor& out)
{
    readFloat(out.r);
    readFloat(out.g);
    readFloat(out.b);
    readFloat(out.a);
}

void BinReader::readTransform(TTransform& out)
{
    readVec3(out.pos);
    readQuat(out.rot);
}

void BinReader::readString(TString& out)
{
    if (mMemory) {
        // Up to the 0 byte in place; a text that the end of the data cuts off is taken whole
        // and counts as a short read. Once a typed read came back short, a text is one byte
        // read and empty, as below.
        const uint64_t pos = mMemory->getReadPos(), size = mMemory->getSize();
        if (mTypedShortRead || static_cast<TInputStream*>(mMemory)->hasError()) {
            out = TString();
            if (pos < size)
                mMemory->setReadPos(pos + 1);
            return;
        }
        const uint64_t left = pos < size ? size - pos : 0;
        const char* text = reinterpret_cast<const char*>(mMemory->getData() + pos);
        const void* end = left > 0 ? memchr(text, 0, left) : nullptr;
        const uint64_t length = end ? uint64_t(static_cast<const char*>(end) - text) : left;
        // TString lengths are 32-bit; a longer text is a damaged record.
        if (length > 0x7ffffffeu) {
            out = TString();
            mMemory->setReadPos(size);
            mShortRead = mTypedShortRead = true;
            return;
        }
        out = TString(text, static_cast<int32_t>(length));
        mMemory->setReadPos(pos + length + (end ? 1 : 0));
        if (!end)
            mShortRead = mTypedShortRead = true; // the stream's byte reads would have met the end
        return;
    }
    // Byte by byte up to the 0, like the stream's text read, except that a text cut off by the
    // end of the data counts as a short read: the 0 byte is part of the field. Gathered in
    // pieces on the stack: most texts are short, and a buffer for each cost more than the read.
    TString text;
    char piece[64];
    int32_t used = 0;
    for (;;) {
        uint8_t c = stream->readUInt8();
        if (stream->hasError() || c == 0)
            break;
        piece[used++] = char(c);
        if (used == int32_t(sizeof piece)) {
            text.append(piece, used);
            used = 0;
        }
    }
    if (used > 0)
        text.append(piece, used);
    out = text;
}

void BinReader::readBytes(void* buffer, uint64_t count)
{
    // Nothing to read: the buffer may be an empty array's storage, which is null.
    if (count == 0)
        return;
    if (mMemory) {
        take(buffer, count, false);
        return;
    }
    if (!stream->readBytes(buffer, count)) {
        memset(buffer, 0, count);
        mShortRead = true;
    }
}

const uint8_t* BinReader::view(uint64_t count)
{
    if (!mMemory)
        return nullptr;
    const uint64_t pos = mMemory->getReadPos(), size = mMemory->getSize();
    if (pos > size || count > size - pos) {
        mShortRead = true;
        return nullptr;
    }
    mMemory->setReadPos(pos + count);
    return mMemory->getData() + pos;
}

void BinReader::readEntityRef(Entity*& ref, int32_t kind)
{
    ref = nullptr;
    queueEntityRef(&ref, kind, [](void* slot, Entity* entity) { *static_cast<Entity**>(slot) = entity; });
}

void BinReader::queueEntityRef(void* slot, int32_t kind, void (*assign)(void* slot, Entity* entity))
{
    uint32_t handle = 0;
    readUInt32(handle);
    if (handle != 0)
        fixUps.push(FixUp{handle, slot, kind, assign});
}

bool BinReader::resolveEntityRefs(BinEntityLookupFunc lookup, void* context)
{
    bool allTaken = true;
    for (const FixUp& f : fixUps) {
        bool refused = false;
        Entity* e = lookup ? lookup(context, f.handle, f.kind, refused) : nullptr;
        f.assign(f.slot, refused ? nullptr : e);
        allTaken = allTaken && !refused;
    }
    fixUps.clear();
    return allTaken;
}

bool BinReader::hasError() const { return mFailed || mShortRead || stream->hasError(); }

// ---- BinWriter -------------------------------------------------------------------------------

void BinWriter::writeBool(bool value) { stream->writeBool(value); }
void BinWriter::writeInt8(int8_t value) { stream->writeInt8(value); }
void BinWriter::writeUInt8(uint8_t value) { stream->writeUInt8(value); }
void BinWriter::writeInt16(int16_t value) { stream->writeInt16(value); }
void BinWriter::writeUInt16(uint16_t value) { stream->writeUInt16(value); }
void BinWriter::writeInt32(int32_t value) { stream->writeInt32(value); }
void BinWriter::writeUInt32(uint32_t value) { stream->writeUInt32(value); }
void BinWriter::writeFloat(float value) { stream->writeFloat(value); }

void BinWriter::writeVec2(const TVec2& value)
{
    stream->writeFloat(value.x);
    stream->writeFloat(value.y);
}

void BinWriter::writeVec3(const TVec3& value)
{
    stream->writeFloat(value.x);
    stream->writeFloat(value.y);
    stream->writeFloat(value.z);
}

void BinWriter::writeVec4(const TVec4& value)
{
    stream->writeFloat(value.x);
    stream->writeFloat(value.y);
    stream->writeFloat(value.z);
    stream->writeFloat(value.w);
}

void BinWriter::writeQuat(const TQuat& value)
{
    stream->writeFloat(value.x);
    stream->writeFloat(value.y);
    stream->writeFloat(value.z);
    stream->writeFloat(value.w);
}

void BinWriter::writeColor(const TColor& value)
{
    stream->writeFloat(value.r);
    stream->writeFloat(value.g);
    stream->writeFloat(value.b);
    stream->writeFloat(value.a);
}

void BinWriter::writeTransform(const TTransform& value)
{
    writeVec3(value.pos);
    writeQuat(value.rot);
}

void BinWriter::writeString(const TString& text) { stream->writeCString(text.c_str()); }
void BinWriter::writeString(const char* text) { stream->writeCString(text); }

void BinWriter::writeBytes(const void* source, uint64_t count)
{
    // The raw form of the stream's write; a failure must still mark the save as broken.
    if (!stream->writeBytes(source, count))
        mFailed = true;
}

void BinWriter::writeEntityRef(const Entity* entity)
{
    uint32_t handle = 0;
    if (entity) {
        if (mHandleOf) {
            handle = mHandleOf(mContext, entity);
        } else {
            TLog::printf(LOG_ERROR, "BinWriter: an entity reference was written without a handle table; stored as none");
        }
    }
    stream->writeUInt32(handle);
}

bool BinWriter::hasError() const { return mFailed || stream->hasError(); }
