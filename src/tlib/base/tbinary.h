// BinReader and BinWriter: the field layer of binary level saves and quicksaves. The scene, the
// palettes and every entity write their fields through a BinWriter and read them back, in the
// same fixed order, through a BinReader; this file fixes the bytes of each field type (all
// little-endian, floats as IEEE singles, texts ended by a 0 byte). Both are made on the stack by
// the scene's save or load and used by that one thread; neither owns its stream.
//
//   BinReader in(stream);
//   in.version.set(major, minor, patch);            // from the file header
//   for (Entity* e : loaded) e->load(in);           // each reads its fields, refs queue fix-ups
//   in.resolveEntityRefs(&Scene::entityByHandle, scene);   // false: a reference was refused
//   if (in.hasError()) ...                          // the file was short or corrupt
//
// Entity references are stored as the entity's scene handle (0 for none). Reading one only
// queues a fix-up, with the entity kind the field expects; the pointer is filled once every
// entity of the file exists, and the scene refuses a handle that names another kind.
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tversion.h"

class Entity;
class TInputStream;
class TMemoryStream;
class TOutputStream;
class TString;
struct TVec2;
struct TVec3;
struct TVec4;
struct TQuat;
struct TColor;
struct TTransform;

// The scene's side of entity references: the handle of an entity (writing) and the entity of a
// handle (resolving): null when no entity has it; `refused` set (and null) when the entity is
// not of the expected kind (0 expects any kind). `context` is the caller's table.
using BinEntityHandleFunc = uint32_t (*)(void* context, const Entity* entity);
using BinEntityLookupFunc = Entity* (*)(void* context, uint32_t handle, int32_t kind, bool& refused);

class BinReader {
public:
    // A queued entity reference: the stored handle and the pointer to fill.
    struct FixUp {
        uint32_t handle;
        void* slot;
        int32_t kind; // the entity kind the field holds; 0 for any
        // Stores the entity in the slot as the field's own pointer type.
        void (*assign)(void* slot, Entity* entity);
    };

    TInputStream* stream;
    // The file's version; the loader sets it from the header and entity loaders compare
    // against the version that introduced a field.
    TVersion version;
    TArray<FixUp> fixUps;
    // A trial read: the record is read through only to learn whether it reads whole, before
    // anything is replaced by it. Loaders check what they read as ever but change nothing beyond
    // the entities they fill (no player moves, no script's code runs, no interface or sound loads).
    bool trial = false;

    explicit BinReader(TInputStream& in) : stream(&in) {}
    // Over a memory stream (in its machine byte order) the fields are taken from its bytes in
    // place, without a call through the stream for each; its read position moves with them, so
    // the stream and the reader may be used in turn. Short reads raise this reader's error flag
    // rather than the stream's, and the stream's count of bytes read stays as it was.
    explicit BinReader(TMemoryStream& in);
    BinReader(const BinReader&) = delete;
    BinReader& operator=(const BinReader&) = delete;

    // Every read stores through its out reference. A short read stores zero values (false, 0,
    // an empty text, a null reference) and makes hasError true.
    void readBool(bool& out);
    void readInt8(int8_t& out);
    void readUInt8(uint8_t& out);
    void readInt16(int16_t& out);
    void readUInt16(uint16_t& out);
    void readInt32(int32_t& out);
    void readUInt32(uint32_t& out);
    void readFloat(float& out);
    void readVec2(TVec2& out);
    void readVec3(TVec3& out);
    void readVec4(TVec4& out);
    void readQuat(TQuat& out);
    void readColor(TColor& out);
    void readTransform(TTransform& out);
    // Replaces the text with the bytes up to the next 0 byte.
    void readString(TString& out);
    // Exactly count bytes; on a short read the buffer is zeroed.
    void readBytes(void* buffer, uint64_t count);
    // True when view can hand out bytes in place (the reader is over a memory stream).
    bool canView() const { return mMemory != nullptr; }
    // The next count bytes where they lie, moving past them, for records read in bulk; valid
    // while the stream is not written to. Null (and a short read) when fewer are left, or when
    // canView is false (nothing is read then: use readBytes).
    const uint8_t* view(uint64_t count);
    // Sets ref to null and, for a handle other than 0, queues a fix-up for ref, which must stay
    // where it is until resolveEntityRefs. `kind` is the entity kind the field holds (0: any).
    void readEntityRef(Entity*& ref, int32_t kind = 0);
    // The same for a field of a class derived from Entity, whose kind `kind` is.
    template <class T>
    void readEntityRef(T*& ref, int32_t kind)
    {
        ref = nullptr;
        queueEntityRef(&ref, kind, [](void* slot, Entity* entity) { *static_cast<T**>(slot) = static_cast<T*>(entity); });
    }

    // Fills every queued reference, in the order read, with the entity of its handle (null when
    // none has it), then forgets them. False when the lookup refused any of them (those stay
    // null): a file whose reference names an entity of the wrong kind is damaged.
    bool resolveEntityRefs(BinEntityLookupFunc lookup, void* context);

    // True once any read came back short (the stream's sticky flag or a short raw read), or
    // fail was called.
    bool hasError() const;
    // Fails the read: a field holds what no writer of the format writes (a size beyond the
    // bound both sides share), and the fields after it cannot be found.
    void fail() { mFailed = true; }

private:
    // The memory stream's fast path: the next `width` bytes into `out`, or zeros and the error
    // (`typed`: a typed read's, which the stream's own flag would record).
    bool take(void* out, uint64_t width, bool typed);
    // Reads the handle and, for one other than 0, queues the fix-up of `slot`.
    void queueEntityRef(void* slot, int32_t kind, void (*assign)(void* slot, Entity* entity));

    TMemoryStream* mMemory = nullptr;
    bool mFailed = false;
    bool mShortRead = false;
    bool mTypedShortRead = false;
};

class BinWriter {
public:
    TOutputStream* stream;

    // `handleOf` gives the scene handle of an entity for writeEntityRef.
    explicit BinWriter(TOutputStream& out, BinEntityHandleFunc handleOf = nullptr, void* context = nullptr)
        : stream(&out), mHandleOf(handleOf), mContext(context)
    {
    }
    BinWriter(const BinWriter&) = delete;
    BinWriter& operator=(const BinWriter&) = delete;

    void writeBool(bool value);
    void writeInt8(int8_t value);
    void writeUInt8(uint8_t value);
    void writeInt16(int16_t value);
    void writeUInt16(uint16_t value);
    void writeInt32(int32_t value);
    void writeUInt32(uint32_t value);
    void writeFloat(float value);
    void writeVec2(const TVec2& value);
    void writeVec3(const TVec3& value);
    void writeVec4(const TVec4& value);
    void writeQuat(const TQuat& value);
    void writeColor(const TColor& value);
    void writeTransform(const TTransform& value);
    // The text's bytes and one 0 byte.
    void writeString(const TString& text);
    void writeString(const char* text);
    void writeBytes(const void* source, uint64_t count);
    // The entity's handle; 0 for null.
    void writeEntityRef(const Entity* entity);

    // True once a write failed.
    bool hasError() const;
    // Marks the record as one its reader would refuse: a field went past a bound the reader
    // shares with the writer. The record is written on, whole, but is not to be kept; the
    // caller that refused logs why.
    void refuse() { mRefused = true; }
    bool refused() const { return mRefused; }

private:
    BinEntityHandleFunc mHandleOf;
    void* mContext;
    bool mFailed = false;
    bool mRefused = false;
};
