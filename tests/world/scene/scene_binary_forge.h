// A small binary scene file written field by field as a file of a chosen version lays it out,
// so that one field at a time can be forged: for the scene file's own tests, and for play tests
// that need a file of an older version than this build writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

#include "tlib/base/tbinary.h"
#include "tlib/base/tquat.h"
#include "tlib/base/tstream.h"
#include "tlib/base/tversion.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/scene/environment.h"
#include "world/scene/scene.h"
#include "world/scene/scene_binary.h"

// A small scene file written field by field, so that one field at a time can be forged: a world
// body (handle 1) with one shape (handle 2) and a loose body (handle 3).
struct Forge {
    uint8_t version[3] = {kSceneBinaryVersion[0], kSceneBinaryVersion[1], kSceneBinaryVersion[2]};
    uint32_t modMarker = kSceneBinaryModMarker;
    int32_t activeMods = 0;
    uint32_t worldBodyRef = 1;
    uint32_t explosionRef = 0;
    int32_t registryKeys = 0;
    int32_t rootCount = 2;
    uint8_t shapeKind = uint8_t(EntityKind::Shape);
    uint32_t shapeHandle = 2;
    uint32_t looseHandle = 3;
    int32_t shapeChildren = 0;
    uint32_t tableSize = 4;
    int32_t projectiles = 0;
    int32_t nesting = 0; // locations nested under the loose body
    bool player = false; // a saved player (17 floats 1, 2, 3, ...) instead of the zeros of none
    float playTime = 2.5f;
    float gravityY = Scene::kDefaultGravity.y;
    int32_t fireStepCount = 0; // fires the fires' step state claims
    const char* levelId = "test";
    const char* levelFile = "level.xml";
};

inline void writeEntityHead(BinWriter& w, uint8_t kind, uint32_t handle)
{
    w.writeUInt8(kind);
    w.writeUInt32(handle);
    w.writeUInt8(0);
    w.writeString("");
}

inline void writeNested(BinWriter& w, int32_t depth, uint32_t& handle)
{
    writeEntityHead(w, uint8_t(EntityKind::Location), handle++);
    w.writeUInt16(0);
    w.writeTransform(TTransform());
    w.writeInt32(depth > 0 ? 1 : 0);
    if (depth > 0)
        writeNested(w, depth - 1, handle);
    w.writeUInt32(kSceneBinaryEntityEnd);
}

// A body's record as a file of the given version holds it: the fields of the table, friction
// and restitution from 1.5.4, the step state from 1.5.5, the in-water flag from 1.5.6.
inline void writeBody(BinWriter& w, const TVersion& version)
{
    w.writeUInt16(0);
    w.writeTransform(TTransform());
    w.writeVec3(TVec3());
    w.writeVec3(TVec3());
    w.writeBool(false);
    w.writeUInt8(0);
    if (!(version < TVersion(1, 5, 4))) {
        w.writeFloat(0.25f);
        w.writeUInt8(1);
        w.writeFloat(0.6f);
        w.writeUInt8(2);
    }
    if (!(version < TVersion(1, 5, 5))) {
        w.writeUInt8(0);
        w.writeTransform(TTransform());
        w.writeTransform(TTransform());
        w.writeFloat(0.0f);
        w.writeVec3(TVec3());
        w.writeVec3(TVec3());
        w.writeQuat(TQuat());
    }
    if (!(version < TVersion(1, 5, 6)))
        w.writeUInt8(0);
}

inline void forge(const Forge& f, Scene& scene, TMemoryStream& out)
{
    const TVersion version(f.version[0], f.version[1], f.version[2]);
    BinWriter w(out);
    w.writeBytes(kSceneBinaryMagic, 5);
    w.writeBytes(f.version, 3);
    w.writeString(f.levelId);
    w.writeString(f.levelFile);
    w.writeString("");
    w.writeString("");
    w.writeUInt32(f.modMarker);
    w.writeInt32(f.activeMods);
    for (int32_t i = 0; i < f.activeMods && i < 2; i++) {
        w.writeString("somemod");
        w.writeString("0");
    }
    if (!(version < TVersion(1, 5, 4)))
        w.writeInt32(0);                              // the inherited mods
    w.writeUInt32(0);                                 // driven vehicle
    w.writeVec3(TVec3(100.0f, 25.0f, 100.0f));
    w.writeTransform(TTransform());
    w.writeUInt32(f.worldBodyRef);
    w.writeUInt32(0);                                 // flashlight
    w.writeUInt32(f.explosionRef);
    w.writeUInt32(0);
    for (int i = 0; i < 8; i++)                       // post-processing
        w.writeFloat(1.0f);
    for (int i = 0; i < int(kScenePlayerRecordBytes / 4); i++) // the player, in place
        w.writeFloat(f.player ? float(i + 1) : 0.0f);
    scene.environment().write(w);
    w.writeInt32(0);                                  // no boundary: no points,
    for (int i = 0; i < 5; i++)                       // margins and ceiling
        w.writeFloat(0.0f);
    w.writeInt32(0);                                  // no fires
    w.writeUInt32(0);                                 // palettes
    w.writeInt32(f.registryKeys);
    for (int32_t i = 0; i < f.registryKeys && i < 1; i++) {
        w.writeString("level.x");
        w.writeString("1");
    }
    w.writeInt32(f.rootCount);
    // The world body and its shape.
    writeEntityHead(w, uint8_t(EntityKind::Body), 1);
    writeBody(w, version);
    w.writeInt32(1);
    writeEntityHead(w, f.shapeKind, f.shapeHandle);
    Shape shape(nullptr);
    shape.save(w);
    w.writeInt32(f.shapeChildren);
    w.writeUInt32(kSceneBinaryEntityEnd);
    w.writeUInt32(kSceneBinaryEntityEnd);
    // The loose body, with locations nested under it when asked.
    writeEntityHead(w, uint8_t(EntityKind::Body), f.looseHandle);
    writeBody(w, version);
    uint32_t next = 10;
    w.writeInt32(f.nesting > 0 ? 1 : 0);
    if (f.nesting > 0)
        writeNested(w, f.nesting - 1, next);
    w.writeUInt32(kSceneBinaryEntityEnd);
    w.writeUInt32(f.nesting > 0 ? next : f.tableSize);
    w.writeUInt32(0);
    w.writeInt32(f.projectiles);
    for (int32_t i = 0; i < f.projectiles && i < 1; i++)
        for (int k = 0; k < 10; k++)
            w.writeFloat(1.0f);
    w.writeBool(false);
    w.writeUInt32(0);
    if (version < TVersion(1, 5, 5))
        return;
    // The step state: no rest records, the kind lists as the reader builds them.
    w.writeUInt32(0);
    for (int kind = 1; kind < kEntityKindCount; kind++)
        w.writeUInt32(0);
    if (version < TVersion(1, 5, 6))
        return;
    w.writeFloat(f.playTime);                         // play time,
    w.writeInt32(150);                                // frame count,
    w.writeVec3(TVec3(0.0f, f.gravityY, 0.0f));      // gravity,
    w.writeUInt32(12345);                             // random sequence,
    w.writeBool(false);                               // no hole to report,
    w.writeVec3(TVec3());
    w.writeFloat(0.0f);
    w.writeUInt32(0x5eed);                            // the fires' sequences, no fires
    w.writeUInt32(0);
    w.writeInt32(f.fireStepCount);
    if (version < TVersion(1, 5, 7))
        return;
    w.writeUInt32(0);                                 // no broad-phase boxes
    if (version < TVersion(1, 5, 8))
        return;
    w.writeUInt32(0);                                 // every light the level's
}


// A record deflated as the previous quicksave writer did it: one zlib stream that stops on a
// sync flush, with no final block, no Adler-32 and no CRC-32 after it. Empty when zlib fails.
inline std::string previousWriterFile(const std::string& record)
{
    z_stream z{};
    if (deflateInit(&z, 1) != Z_OK)
        return std::string();
    std::vector<unsigned char> out(deflateBound(&z, uLong(record.size())) + 64);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(record.data()));
    z.avail_in = uInt(record.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int result = deflate(&z, Z_SYNC_FLUSH);
    const size_t produced = out.size() - z.avail_out;
    deflateEnd(&z);
    if (result != Z_OK || z.avail_in != 0)
        return std::string();
    return std::string(reinterpret_cast<const char*>(out.data()), produced);
}
