#include "tlib/base/tbinary.h"

#include <cstring>

#include "tlib/base/tlog.h"
#include "tlib/base/tquat.h"
#include "tlib/base/tstream.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tvec.h"

// ---- BinReader -------------------------------------------------------------------------------

void BinReader::readBool(bool& out) { out = stream->readBool(); }
void BinReader::readInt8(int8_t& out) { out = stream->readInt8(); }
void BinReader::readUInt8(uint8_t& out) { out = stream->readUInt8(); }
void BinReader::readInt16(int16_t& out) { out = stream->readInt16(); }
void BinReader::readUInt16(uint16_t& out) { out = stream->readUInt16(); }
void BinReader::readInt32(int32_t& out) { out = stream->readInt32(); }
void BinReader::readUInt32(uint32_t& out) { out = stream->readUInt32(); }
void BinReader::readFloat(float& out) { out = stream->readFloat(); }

void BinReader::readVec2(TVec2& out)
{
    out.x = stream->readFloat();
    out.y = stream->readFloat();
}

void BinReader::readVec3(TVec3& out)
{
    out.x = stream->readFloat();
    out.y = stream->readFloat();
    out.z = stream->readFloat();
}

void BinReader::readVec4(TVec4& out)
{
    out.x = stream->readFloat();
    out.y = stream->readFloat();
    out.z = stream->readFloat();
    out.w = stream->readFloat();
}

void BinReader::readQuat(TQuat& out)
{
    out.x = stream->readFloat();
    out.y = stream->readFloat();
    out.z = stream->readFloat();
    out.w = stream->readFloat();
}

void BinReader::readColor(TColor& out)
{
    out.r = stream->readFloat();
    out.g = stream->readFloat();
    out.b = stream->readFloat();
    out.a = stream->readFloat();
}

void BinReader::readTransform(TTransform& out)
{
    readVec3(out.pos);
    readQuat(out.rot);
}

void BinReader::readString(TString& out)
{
    // Byte by byte up to the 0, like the stream's text read, except that a text cut off by the
    // end of the data counts as a short read: the 0 byte is part of the field.
    TMemoryStream text;
    for (;;) {
        uint8_t c = stream->readUInt8();
        if (stream->hasError() || c == 0)
            break;
        text.write(&c, 1);
    }
    out = TString(reinterpret_cast<const char*>(text.getData()), static_cast<int32_t>(text.getSize()));
}

void BinReader::readBytes(void* buffer, uint64_t count)
{
    if (!stream->readBytes(buffer, count)) {
        memset(buffer, 0, count);
        mShortRead = true;
    }
}

void BinReader::readEntityRef(Entity*& ref, int32_t kind)
{
    ref = nullptr;
    uint32_t handle = stream->readUInt32();
    if (handle != 0)
        fixUps.push(FixUp{handle, &ref, kind});
}

bool BinReader::resolveEntityRefs(BinEntityLookupFunc lookup, void* context)
{
    bool allTaken = true;
    for (const FixUp& f : fixUps) {
        bool refused = false;
        Entity* e = lookup ? lookup(context, f.handle, f.kind, refused) : nullptr;
        *f.slot = refused ? nullptr : e;
        allTaken = allTaken && !refused;
    }
    fixUps.clear();
    return allTaken;
}

bool BinReader::hasError() const { return mShortRead || stream->hasError(); }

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
