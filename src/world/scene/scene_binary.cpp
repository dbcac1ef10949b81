#include "world/scene/scene_binary.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

#include <zlib.h>

#include "tlib/base/tbinary.h"
#include "tlib/base/tcompressed.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tfilemanager.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/trandom.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tstream.h"
#include "world/entity/body.h"
#include "world/entity/entity.h"
#include "world/entity/joint.h"
#include "world/entity/light.h"
#include "world/entity/script.h"
#include "world/entity/shape.h"
#include "world/entity/vehicle.h"
#include "world/fire/firesystem.h"
#include "world/physics/physics.h"
#include "world/physics/solver.h"
#include "world/scene/environment.h"
#include "world/scene/scene.h"
#include "world/scene/scene_host.h"
#include "world/vox/brushcache.h"
#include "world/vox/palettemanager.h"

// The record, in order (all little-endian; "string" is UTF-8 ended by a 0 byte; "ref" an
// entity handle, 0 for none, resolved with a kind check once every entity exists):
//
// The file is the record deflated as one zlib stream (with its end and Adler-32); a quicksave
// adds the CRC-32 of the stream's bytes, u32 little-endian. Files of earlier builds end the
// stream with a sync flush instead, with neither check. A quickload reads any file whole into a
// scene of its own first (sceneTrialReadBinary), and the writer refuses a scene that breaks the
// reader's bounds (SceneSaveRefusal).
//
//   header      "SKBIN", version u8 x 3, level id, level file, layers, mod id (strings)
//   mod tables  (from 1.4.1) marker u32 0xAAA1; active mods: i32 n, n x {id, revision};
//               (from 1.5.4) inherited mods in the same form
//   scene       driven vehicle ref, shadow-volume size vec3, spawn transform, world body ref,
//               flashlight ref, "explosion.lua" ref, "achievements.lua" ref, brightness,
//               colour balance, saturation, gamma, bloom, player (the host's record in
//               place, kScenePlayerRecordBytes), environment (a sky or an ambience in a mod's
//               folder by the mod's id: Environment::pathForRecord), boundary (i32 n, n x vec2,
//               two vec2 margins, ceiling height from 1.5.3), fires (i32 n, n x {shape ref, local position,
//               lifetime, age, painted, holed, spread count})
//   palettes    PaletteManager::write
//   registry    i32 n, n x {full key, value}; not the branches the player keeps across levels
//   entities    i32 root count, each root as an entity record:
//                 kind u8, handle u32, u8 tag count, {tag, value} oldest first, description,
//                 the entity's own save record, i32 child count, the children, u32 0xBEEFBEEF
//   tail        entity table size u32, broken voxels u32, i32 projectile count, each
//               {position, velocity, travelled, range, type i32, strength}, snow applied u8,
//               (from 1.4.1) mod filters u32 n, n x {path, enabled}
//   step state  (from 1.5.5) what the next physics step reads beside the entities: u32 n rest
//               records, n x {body handle u32, transform where the body last moved}; then for
//               every entity kind from 1 on, u32 n, n x handle u32, its list in order;
//               (from 1.5.6) play time, frame count i32, gravity vec3, the random sequence u32,
//               the first hole since the last frame update {active u8, centre, radius}, the
//               fires' step state (FireSystem::saveStepState); (from 1.5.7) the broad phase's
//               boxes of the shapes of dynamic bodies: u32 n, n x {shape handle u32, min, max};
//               (from 1.5.8) the owners of the lights counted to a mod or to no one (not the
//               level's, not the flashlight): u32 n, n x {light handle u32, owner (a mod id, at
//               most kMaxLightOwnerBytes; empty: counted to no one)}; a quicksave's reader
//               believes only the mods of its own tables that are on, a level's reader none
//

namespace {

const TVersion kOldestVersion(1, 4, 0);
// The first quicksaves of this game were written at 1.5.4 with the player record behind a byte
// count; level binaries of 1.5.4 have it in place. Nothing in a file tells the two apart, so a
// quicksave of 1.5.4 is refused and a level binary of 1.5.4 read in place.
const TVersion kEarlyQuicksaveVersion(1, 5, 4);
// The smallest entity record: kind, handle, tag count, empty description, flags word, child
// count and end marker.
constexpr uint64_t kMinEntityRecord = 1 + 4 + 1 + 1 + 2 + 4 + 4;
constexpr uint64_t kProjectileRecord = 3 * 4 + 3 * 4 + 4 + 4 + 4 + 4;
// A light's owner names a mod by its id, which the mod manager makes from a prefix and a folder
// name of at most 255 bytes: a longer name names no mod and is passed over unread.
constexpr uint64_t kMaxLightOwnerBytes = 1024;

// Registry branches that belong to the player or the machine, not to the level.
bool isKeptRegistryKey(const TString& key)
{
    static const char* const kPrefixes[] = {"savegame", "options", "mods", "promo", "dev", "loading"};
    for (const char* prefix : kPrefixes)
        if (key.startsWith(prefix))
            return true;
    return false;
}

uint32_t handleOf(void*, const Entity* entity)
{
    return entity && entity->handle > 0 ? uint32_t(entity->handle) : 0;
}

TVersion writtenVersion()
{
    return TVersion(kSceneBinaryVersion[0], kSceneBinaryVersion[1], kSceneBinaryVersion[2]);
}

// ---- Writing ----------------------------------------------------------------------------------

void writeModTable(BinWriter& w, const THashMap<TString, TString>& table)
{
    w.writeInt32(table.count());
    for (const auto& entry : table) {
        w.writeString(entry.first);
        w.writeString(entry.second);
    }
}

// depth: 0 for a root. deepest: the most levels met so far.
void writeEntityTree(Scene& scene, BinWriter& w, Entity* e, int32_t depth, int32_t& deepest)
{
    if (depth + 1 > deepest)
        deepest = depth + 1;
    w.writeUInt8(uint8_t(e->kind));
    w.writeUInt32(uint32_t(e->handle));
    // Oldest first, so that setting them again in file order rebuilds the same list.
    TArray<TString> names;
    e->listTags(names);
    if (names.count() > 255) {
        TLog::printf(LOG_WARNING, "Scene file: %s %d has %d tags; the newest 255 are saved",
                     entityKindName(int(e->kind)), e->handle, names.count());
        names.resize(255);
    }
    w.writeUInt8(uint8_t(names.count()));
    for (int32_t i = names.count() - 1; i >= 0; i--) {
        TString value;
        e->getTagValue(value, names[i]);
        w.writeString(names[i]);
        w.writeString(value);
    }
    const TString* description = scene.descriptions.findValue(e);
    w.writeString(description ? *description : TString());
    e->save(w);
    int32_t children = 0;
    for (Entity* c = e->firstChild; c; c = c->nextSibling)
        children++;
    w.writeInt32(children);
    for (Entity* c = e->firstChild; c; c = c->nextSibling)
        writeEntityTree(scene, w, c, depth + 1, deepest);
    w.writeUInt32(kSceneBinaryEntityEnd);
}

void writeSceneState(Scene& scene, BinWriter& w)
{
    w.writeEntityRef(scene.drivenVehicle);
    w.writeVec3(scene.shadowVolumeSize);
    w.writeTransform(scene.spawnTransform);
    w.writeEntityRef(scene.worldBody);
    w.writeEntityRef(scene.flashlight);
    w.writeEntityRef(scene.explosionScript);
    w.writeEntityRef(scene.achievementsScript);
    const Scene::PostProcessing& pp = scene.postProcessing;
    w.writeFloat(pp.brightness);
    w.writeColor(pp.colourBalance);
    w.writeFloat(pp.saturation);
    w.writeFloat(pp.gamma);
    w.writeFloat(pp.bloom);
    // The player's record in place. A scene without a player keeps its room with zeros (no
    // player has a zero rotation), and so does a record of another size, which would shift
    // every field after it.
    TMemoryStream player;
    if (SceneHost* host = scene.host()) {
        BinWriter pw(player, &handleOf, &scene);
        host->writePlayer(pw);
    }
    if (player.getSize() == kScenePlayerRecordBytes) {
        w.writeBytes(player.getData(), kScenePlayerRecordBytes);
    } else {
        if (player.getSize() != 0)
            TLog::printf(LOG_ERROR, "Scene file: the player record has %llu bytes instead of %llu; it is not saved",
                         (unsigned long long)player.getSize(), (unsigned long long)kScenePlayerRecordBytes);
        static const uint8_t kNoPlayer[kScenePlayerRecordBytes] = {};
        w.writeBytes(kNoPlayer, kScenePlayerRecordBytes);
    }
    // A sky or an ambience a mod's script set to a file of its folder is kept by the mod's id and
    // the file's path inside that folder, not by this machine's path (Environment::pathForRecord).
    TArray<TString> modIds, modFolders;
    if (SceneHost* host = scene.host())
        host->listSpawnMods(modIds, modFolders);
    const Environment::RecordPaths paths = scene.environment().pathsForRecord(modIds, modFolders);
    scene.environment().write(w, &paths);
    scene.boundary.write(w);
    // The fires close the record; the scene makes its fire system with itself.
    scene.fire->save(w);
}

// ---- Reading ----------------------------------------------------------------------------------

// The reader over the inflated record: a BinReader that knows how many bytes are left, and the
// one failure that ends the read.
class RecordReader {
public:
    explicit RecordReader(TMemoryStream& record) : record(record), r(record) {}

    uint64_t left() const { return record.getSize() - (record.getReadPos() < record.getSize() ? record.getReadPos() : record.getSize()); }
    // A count read from the file, refused unless that many entries of at least minBytes each
    // fit in what is left.
    bool countFits(int64_t count, uint64_t minBytes, const char* what)
    {
        if (r.hasError())
            return fail("the file is cut short");
        if (count < 0 || uint64_t(count) > left() / minBytes) {
            TLog::printf(LOG_ERROR, "Scene file: %s count %lld does not fit the %llu bytes left", what,
                         (long long)count, (unsigned long long)left());
            return fail(nullptr);
        }
        return true;
    }
    // A text of at most maxBytes into out. A longer one is passed over where it lies, never
    // copied, and out left empty: false. A text the record's end cuts off fails the read.
    bool readBoundedString(TString& out, uint64_t maxBytes)
    {
        out = TString();
        if (!ok())
            return false;
        const uint64_t at = record.getReadPos();
        const uint64_t rest = left();
        const uint8_t* text = record.getData() + at;
        const void* end = rest > 0 ? memchr(text, 0, rest) : nullptr;
        if (!end)
            return fail("the file is cut short inside a text");
        const uint64_t length = uint64_t(static_cast<const uint8_t*>(end) - text);
        if (length > maxBytes) {
            record.setReadPos(at + length + 1);
            return false;
        }
        r.readString(out);
        return true;
    }
    bool fail(const char* why)
    {
        if (why)
            TLog::printf(LOG_ERROR, "Scene file: %s", why);
        failed = true;
        return false;
    }
    bool ok()
    {
        if (!failed && r.hasError())
            fail("the file is cut short");
        return !failed;
    }

    TMemoryStream& record;
    BinReader r;
    bool failed = false;
};

// One mod table: a count no larger than maxEntries, then {id, revision} pairs. Ids are stored
// as the mod manager knows them when a host is given.
bool readModTable(BinReader& r, uint64_t maxEntries, THashMap<TString, TString>& table, SceneHost* host)
{
    int32_t n = 0;
    r.readInt32(n);
    if (r.hasError() || n < 0 || uint64_t(n) > maxEntries)
        return false;
    for (int32_t i = 0; i < n && !r.hasError(); i++) {
        TString id, revision, known, knownRevision;
        r.readString(id);
        r.readString(revision);
        if (host && host->findMod(id, known, knownRevision))
            id = known;
        table.insert(id, revision)->second = revision;
    }
    return !r.hasError();
}

// Magic, version, level identity and mod tables; codes 1, 3, 4 or 9. A load reports a failure
// as the ERROR it is; a check only asks, and says nothing.
SceneLoadResult readHeader(BinReader& r, SceneBinaryHeader& header, Scene* scene, RecordReader* bounded,
                           bool report = true)
{
    const auto refuse = [report](SceneLoadResult result, const char* line) {
        if (report)
            TLog::print(LOG_ERROR, line);
        return result;
    };
    char magic[5];
    r.readBytes(magic, sizeof magic);
    if (r.hasError() || memcmp(magic, kSceneBinaryMagic, sizeof magic) != 0)
        return refuse(SCENE_LOAD_UNRECOGNIZED, "Unrecognized bin file");
    uint8_t v[3] = {0, 0, 0};
    r.readBytes(v, sizeof v);
    header.version = TVersion(v[0], v[1], v[2]);
    if (r.hasError())
        return refuse(SCENE_LOAD_UNRECOGNIZED, "Unrecognized bin file");
    // A version this build does not know is not guessed at: its fields may lie elsewhere.
    if (header.version < kOldestVersion || writtenVersion() < header.version)
        return refuse(SCENE_LOAD_VERSION_MISMATCH, "Bin file version mismatch");
    r.version = header.version;
    r.readString(header.levelId);
    r.readString(header.levelFile);
    r.readString(header.layers);
    r.readString(header.modId);
    if (r.hasError())
        return refuse(SCENE_LOAD_UNRECOGNIZED, "Unrecognized bin file");
    if (TVersion(1, 4, 0) < header.version) {
        uint32_t marker = 0;
        r.readUInt32(marker);
        bool good = !r.hasError() && marker == kSceneBinaryModMarker;
        // Read from the whole record, a count must fit the bytes left (each entry takes two at
        // least); the header check reads the compressed stream, where entries are few.
        SceneHost* host = scene ? scene->host() : nullptr;
        const auto limit = [&] { return bounded ? bounded->left() / 2 : uint64_t(1) << 16; };
        good = good && readModTable(r, limit(), header.activeMods, host);
        if (good && !(header.version < TVersion(1, 5, 4)))
            good = readModTable(r, limit(), header.inheritedMods, host);
        if (!good)
            return refuse(SCENE_LOAD_MODS_UNREADABLE, "Could not read mods in level map");
    }
    return SCENE_LOAD_OK;
}

// Every mod of both tables known with its revision; for a quicksave also every mod that was on
// when it was taken on now (the mods of its first table): a mod the player switched off since
// would leave its lights without their script, and its script does not start. The one ERROR
// line names the first mod that is missing. A check that only asks says nothing.
bool modsAvailable(Scene& scene, const SceneBinaryHeader& header, bool quicksave, bool report)
{
    SceneHost* host = scene.host();
    for (const THashMap<TString, TString>* table : {&header.activeMods, &header.inheritedMods})
        for (const auto& entry : *table) {
            TString known, revision;
            const bool found = host && host->findMod(entry.first, known, revision);
            const bool switchedOff = found && quicksave && table == &header.activeMods && host->isModSwitchedOff(known);
            if (found && revision == entry.second && !switchedOff)
                continue;
            if (report)
                TLog::printf(LOG_ERROR, "The loaded level contains info from not available mods: %.80s is %s",
                             entry.first.c_str(),
                             !found ? "missing" : switchedOff ? "switched off" : "of another revision");
            return false;
        }
    return true;
}

// Level identity against the level being loaded: 1, or 5 to 8; for a quicksave 4 when an early
// build wrote it in a layout this one cannot read. A quicksave of any other version this build
// reads loads, what an older one does not carry taken as the level starts it. A load reports a
// mismatch as the ERROR it is; a check (may this file load for the level?) only asks, and says
// nothing.
SceneLoadResult matchLevel(const SceneBinaryHeader& header, const SceneLevelRequest& level, bool report)
{
    if (level.quicksave && header.version == kEarlyQuicksaveVersion) {
        if (report) {
            TLog::print(LOG_ERROR, "Bin file version mismatch");
            TLog::print(LOG_ERROR, "Quicksave of version 1.5.4 was written by an early build of this game, with "
                                   "another player record: it can no longer be read");
        }
        return SCENE_LOAD_VERSION_MISMATCH;
    }
    if (header.levelId != level.id) {
        if (report)
            TLog::print(LOG_ERROR, "Mismatching MissionId");
        return SCENE_LOAD_MISMATCHING_MISSION;
    }
    if (!levelPathMatches(header.levelFile, level.path)) {
        if (report)
            TLog::print(LOG_ERROR, "Mismatching File");
        return SCENE_LOAD_MISMATCHING_FILE;
    }
    if (header.layers != level.layers) {
        if (report)
            TLog::print(LOG_ERROR, "Mismatching Layers");
        return SCENE_LOAD_MISMATCHING_LAYERS;
    }
    if (!modIdMatches(header.modId, level.modId)) {
        if (report)
            TLog::print(LOG_ERROR, "Mismatching ModId");
        return SCENE_LOAD_MISMATCHING_MOD;
    }
    return SCENE_LOAD_OK;
}

// The scene-level refs, kept here until every entity exists.
struct SceneRefs {
    Entity* vehicle = nullptr;
    Entity* worldBody = nullptr;
    Entity* flashlight = nullptr;
    Entity* explosionScript = nullptr;
    Entity* achievementsScript = nullptr;
};

bool readSceneState(Scene& scene, RecordReader& in, SceneRefs& refs, Environment::ModFileFinder& modFiles)
{
    BinReader& r = in.r;
    r.readEntityRef(refs.vehicle, int32_t(EntityKind::Vehicle));
    r.readVec3(scene.shadowVolumeSize);
    r.readTransform(scene.spawnTransform);
    r.readEntityRef(refs.worldBody, int32_t(EntityKind::Body));
    r.readEntityRef(refs.flashlight, int32_t(EntityKind::Light));
    r.readEntityRef(refs.explosionScript, int32_t(EntityKind::Script));
    r.readEntityRef(refs.achievementsScript, int32_t(EntityKind::Script));
    Scene::PostProcessing& pp = scene.postProcessing;
    r.readFloat(pp.brightness);
    r.readColor(pp.colourBalance);
    r.readFloat(pp.saturation);
    r.readFloat(pp.gamma);
    r.readFloat(pp.bloom);
    if (!in.ok() || in.left() < kScenePlayerRecordBytes)
        return in.fail("the file is cut short before the player record");
    // All zeros: the scene was saved without a player, and the one here stays as he is.
    const uint64_t playerStart = in.record.getReadPos();
    const uint64_t playerEnd = playerStart + kScenePlayerRecordBytes;
    const uint8_t* playerBytes = in.record.getData() + playerStart;
    bool savedPlayer = false;
    for (uint64_t i = 0; i < kScenePlayerRecordBytes && !savedPlayer; i++)
        savedPlayer = playerBytes[i] != 0;
    SceneHost* host = scene.host();
    if (host && savedPlayer) {
        if (!host->readPlayer(r))
            return in.fail("the player record is refused");
        // A host without a player reads nothing and passes over the record.
        if (in.record.getReadPos() == playerStart)
            in.record.setReadPos(playerEnd);
        if (in.record.getReadPos() != playerEnd)
            return in.fail("the player record has another size than this build reads");
    } else {
        in.record.setReadPos(playerEnd);
    }
    scene.environment().read(r, &modFiles);
    // Eight bytes a point at least: a count beyond what is left is forged.
    if (!scene.boundary.read(r, int64_t(in.left() / 8)))
        return in.fail("the boundary is damaged");
    // The fires name their shapes by handle; those resolve once every entity exists.
    if (!in.ok() || !scene.fire->load(r, in.left() / FireSystem::kRecordBytes))
        return in.fail("the fire record is damaged");
    return in.ok();
}

// depth: 0 for a root.
bool readEntityTree(Scene& scene, RecordReader& in, Entity* parent, int32_t depth, int32_t& highestHandle)
{
    if (depth >= kSceneBinaryMaxDepth) {
        TLog::printf(LOG_ERROR, "Scene file: entities nest in more than %d levels", kSceneBinaryMaxDepth);
        return in.fail(nullptr);
    }
    BinReader& r = in.r;
    uint8_t kind = 0;
    uint32_t handle = 0;
    r.readUInt8(kind);
    r.readUInt32(handle);
    if (!in.ok())
        return false;
    if (kind < 1 || kind >= kEntityKindCount) {
        TLog::printf(LOG_ERROR, "Scene file: entity kind %d is unknown", int(kind));
        return in.fail(nullptr);
    }
    // Handle 0 is never saved; one above the cap would size the entity table.
    if (handle == 0 || handle > uint32_t(Scene::kMaxPendingHandle)) {
        TLog::printf(LOG_ERROR, "Scene file: entity handle %u is out of range", handle);
        return in.fail(nullptr);
    }
    if (!scene.setPendingHandle(int32_t(handle)))
        return in.fail(nullptr);
    Entity* e = createEntity(kind, parent);
    if (!e)
        return in.fail(nullptr);
    if (e->handle != int32_t(handle))
        return in.fail("an entity did not take its saved handle");
    if (int32_t(handle) > highestHandle)
        highestHandle = int32_t(handle);

    uint8_t tags = 0;
    r.readUInt8(tags);
    for (int32_t i = 0; i < tags && in.ok(); i++) {
        TString name, value;
        r.readString(name);
        r.readString(value);
        if (!name.isEmpty())
            e->setTag(name, value);
    }
    TString description;
    r.readString(description);
    if (!description.isEmpty())
        scene.descriptions.insert(e, description);
    if (!in.ok())
        return false;
    if (!e->load(r)) {
        TLog::printf(LOG_ERROR, "Scene file: %s %u did not load", entityKindName(kind), handle);
        return in.fail(nullptr);
    }
    int32_t children = 0;
    r.readInt32(children);
    if (!in.countFits(children, kMinEntityRecord, "child"))
        return false;
    for (int32_t i = 0; i < children; i++)
        if (!readEntityTree(scene, in, e, depth + 1, highestHandle))
            return false;
    uint32_t marker = 0;
    r.readUInt32(marker);
    return in.ok();
}

// The lights' owners a file names (from 1.5.8): handles and owner names, in the file's order. A
// name longer than any mod id names none: it is kept as empty.
struct LightOwners {
    bool named = false;
    TArray<int32_t> handles;
    TArray<TString> owners;
};

bool readTail(Scene& scene, RecordReader& in, int32_t highestHandle, LightOwners& lightOwners)
{
    BinReader& r = in.r;
    uint32_t tableSize = 0;
    r.readUInt32(tableSize);
    if (!in.ok())
        return false;
    if (tableSize > uint32_t(Scene::kMaxPendingHandle) + 1 || int64_t(tableSize) <= int64_t(highestHandle)) {
        TLog::printf(LOG_ERROR, "Scene file: entity table of %u slots does not hold handle %d", tableSize,
                     highestHandle);
        return in.fail(nullptr);
    }
    // Entities made from now on take handles above every saved one.
    scene.growEntityTable(int32_t(tableSize));
    uint32_t broken = 0;
    r.readUInt32(broken);
    scene.brokenVoxels = int32_t(broken);
    int32_t projectiles = 0;
    r.readInt32(projectiles);
    if (!in.countFits(projectiles, kProjectileRecord, "projectile"))
        return false;
    scene.projectiles.resize(projectiles);
    for (Projectile& p : scene.projectiles) {
        r.readVec3(p.position);
        r.readVec3(p.velocity);
        r.readFloat(p.travelled);
        r.readFloat(p.range);
        r.readInt32(p.type);
        r.readFloat(p.strength);
    }
    r.readBool(scene.snowApplied);
    if (TVersion(1, 4, 0) < r.version) {
        uint32_t filters = 0;
        r.readUInt32(filters);
        if (!in.countFits(filters, 2, "mod filter"))
            return false;
        for (uint32_t i = 0; i < filters && in.ok(); i++) {
            TString path;
            bool enabled = false;
            r.readString(path);
            r.readBool(enabled);
            scene.modFilters.insert(path, enabled)->second = enabled;
        }
    }
    if (r.version < TVersion(1, 5, 5))
        return in.ok();
    uint32_t rests = 0;
    r.readUInt32(rests);
    if (!in.countFits(rests, 4 + 7 * 4, "rest record"))
        return false;
    for (uint32_t i = 0; i < rests && in.ok(); i++) {
        uint32_t handle = 0;
        TTransform place;
        r.readUInt32(handle);
        r.readTransform(place);
        Entity* e = handle <= uint32_t(Scene::kMaxPendingHandle) ? scene.getEntity(int32_t(handle)) : nullptr;
        if (!e || e->kind != EntityKind::Body) {
            TLog::printf(LOG_ERROR, "Scene file: a rest record names %u, which is no body", handle);
            return in.fail(nullptr);
        }
        scene.physics()->setRestPlace(*static_cast<Body*>(e), place);
    }
    TArray<int32_t> order;
    for (int kind = 1; kind < kEntityKindCount && in.ok(); kind++) {
        uint32_t n = 0;
        r.readUInt32(n);
        if (!in.countFits(n, 4, "kind list"))
            return false;
        order.resize(int32_t(n));
        for (int32_t& handle : order) {
            uint32_t h = 0;
            r.readUInt32(h);
            handle = h <= uint32_t(Scene::kMaxPendingHandle) ? int32_t(h) : 0;
        }
        scene.orderKindList(EntityKind(kind), order);
    }
    if (r.version < TVersion(1, 5, 6))
        return in.ok();
    float playTime = 0.0f;
    TVec3 gravity;
    r.readFloat(playTime);
    r.readInt32(scene.frameCount);
    r.readVec3(gravity);
    // No script sets a pull beyond this (SetGravity clamps to it); a clock runs forward.
    const float kMaxGravity = 1000.0f;
    const auto within = [kMaxGravity](float v) { return std::isfinite(v) && std::fabs(v) <= kMaxGravity; };
    if (!in.ok() || !std::isfinite(playTime) || playTime < 0.0f || !within(gravity.x) || !within(gravity.y) ||
        !within(gravity.z))
        return in.fail("the play time or the gravity is damaged");
    scene.playTime = playTime;
    scene.physics()->solver().gravity = gravity;
    r.readUInt32(scene.restoredRandomState);
    scene.hasRestoredRandomState = true;
    r.readBool(scene.breakRecord.active);
    r.readVec3(scene.breakRecord.centre);
    r.readFloat(scene.breakRecord.radius);
    if (!in.ok() || !scene.fire->loadStepState(r))
        return in.fail("the fires' step state is damaged");
    if (r.version < TVersion(1, 5, 7))
        return in.ok();
    uint32_t boxes = 0;
    r.readUInt32(boxes);
    if (!in.countFits(boxes, 4 + 6 * 4, "shape box"))
        return false;
    scene.restoredBoundsShapes.reserve(int32_t(boxes));
    scene.restoredBounds.reserve(int32_t(boxes));
    for (uint32_t i = 0; i < boxes && in.ok(); i++) {
        uint32_t handle = 0;
        TAabb box;
        r.readUInt32(handle);
        r.readVec3(box.min);
        r.readVec3(box.max);
        Entity* e = handle <= uint32_t(Scene::kMaxPendingHandle) ? scene.getEntity(int32_t(handle)) : nullptr;
        const Body* body = e && e->kind == EntityKind::Shape ? static_cast<Shape*>(e)->getBody() : nullptr;
        if (!body || !body->dynamic) {
            TLog::printf(LOG_ERROR, "Scene file: a shape box names %u, which is no shape of a moving body", handle);
            return in.fail(nullptr);
        }
        // A shape without voxels has the empty box (inside out on purpose); any other is finite
        // and not inside out.
        const bool finite = std::isfinite(box.min.x) && std::isfinite(box.min.y) && std::isfinite(box.min.z) &&
                            std::isfinite(box.max.x) && std::isfinite(box.max.y) && std::isfinite(box.max.z);
        if (!finite || !(box.isValid() || box == TAabb::empty()))
            return in.fail("a shape box is damaged");
        scene.restoredBoundsShapes.push(int32_t(handle));
        scene.restoredBounds.push(box);
    }
    if (r.version < TVersion(1, 5, 8))
        return in.ok();
    uint32_t owned = 0;
    r.readUInt32(owned);
    if (!in.countFits(owned, 4 + 1, "light owner"))
        return false;
    lightOwners.named = true;
    for (uint32_t i = 0; i < owned && in.ok(); i++) {
        uint32_t handle = 0;
        TString owner;
        r.readUInt32(handle);
        if (!in.readBoundedString(owner, kMaxLightOwnerBytes) && !in.ok())
            return false;
        Entity* e = handle <= uint32_t(Scene::kMaxPendingHandle) ? scene.getEntity(int32_t(handle)) : nullptr;
        if (!e || e->kind != EntityKind::Light) {
            TLog::printf(LOG_ERROR, "Scene file: a light owner names %u, which is no light", handle);
            return in.fail(nullptr);
        }
        lightOwners.handles.push(int32_t(handle));
        lightOwners.owners.push(owner);
    }
    return in.ok();
}

// Counts the loaded lights to their owners, each within its owner's bound. An older file names
// no owner: its lights are the level's while the level's bound holds, past it no one's. A newer
// one names the mods that held lights at the save; a name is believed only when it is a mod of
// the file's own mod tables that is on now, and only for a quicksave (a level's binary holds the
// level's lights, whatever it says): a mod's lights then go back to it, so that it cannot make
// its bound again after F9. Every other light (a name of no such mod, "level", an empty or
// overlong name, a light named twice, one past its mod's bound) is the level's while the level's
// bound holds, past it no one's, and one WARNING names the file. No account is made for a name
// that is not a mod in play. The flashlight is the game's own and counted to no one.
void countLoadedLights(Scene& scene, const LightOwners& lightOwners, const SceneBinaryHeader& header,
                       const SceneLevelRequest& level)
{
    TCostAccount* levelAccount = &TCostAccount::level();
    int32_t pastLevelBound = 0;
    auto countToLevel = [&](Light* light) {
        if (Light::admitFor(levelAccount))
            light->countedOwner = levelAccount;
        else
            pastLevelBound++;
    };
    if (!lightOwners.named) {
        for (Entity* e : scene.kindList(EntityKind::Light))
            if (e != scene.flashlight)
                countToLevel(static_cast<Light*>(e));
        return;
    }

    // The mods a light may be given back to: those of the file's tables that are in play now.
    THashMap<TString, bool> believed;
    SceneHost* host = scene.host();
    if (level.quicksave && host) {
        TArray<TString> active;
        host->listActiveMods(active);
        for (const TString& id : active)
            if ((header.activeMods.contains(id) || header.inheritedMods.contains(id)) && !host->isModSwitchedOff(id))
                believed.insert(id, true);
    }
    int32_t doubted = 0;
    THashMap<int32_t, TCostAccount*> named;
    for (int32_t i = 0; i < lightOwners.handles.count(); i++) {
        const int32_t handle = lightOwners.handles[i];
        const bool flashlight = scene.flashlight && scene.flashlight->handle == handle;
        if (named.contains(handle) || flashlight) {
            doubted += !flashlight;
            continue;
        }
        const TString& owner = lightOwners.owners[i];
        const bool mod = !owner.isEmpty() && believed.contains(owner);
        doubted += !mod;
        named.insert(handle, mod ? &TCostAccount::of(owner) : nullptr);
    }
    for (Entity* e : scene.kindList(EntityKind::Light)) {
        if (e == scene.flashlight)
            continue;
        Light* light = static_cast<Light*>(e);
        TCostAccount* const* owner = named.findValue(light->handle);
        if (owner && *owner) {
            if (Light::admitFor(*owner)) {
                light->countedOwner = *owner;
                continue;
            }
            doubted++;
        }
        countToLevel(light);
    }
    if (doubted == 0 && pastLevelBound == 0)
        return;
    TLog::printf(LOG_WARNING,
                 "Scene file %s: %d of the lights' owners it names are not believed (no mod of its own mod "
                 "table that is on now, a light named twice, or past its mod's bound of %d): those lights are the "
                 "level's, and %d past the level's bound count to no one",
                 level.file.isEmpty() ? "(a record)" : level.file.c_str(), doubted, Light::kMaxPerOwner,
                 pastLevelBound);
}

// The files of a mod's folder a record names for the sky and the ambience (the mod-relative
// form, Environment::pathForRecord, or this machine's "RAW:" path, which earlier builds kept):
// found in the folder of their mod again when the file is a quicksave's, the mod one of its own
// mod tables and on now, and the path stays inside the mod's folder (the rule of every "MOD" path).
// Otherwise the file is not to be had, told in one line: a line for a mod switched off or not on
// (its ambience stops when the player switches it off during play), a WARNING for anything else.
// A trial read finds the same and tells nothing: the read that follows tells it.
class RecordModFiles : public Environment::ModFileFinder {
public:
    RecordModFiles(Scene& scene, const SceneBinaryHeader& header, const SceneLevelRequest& level, bool quiet)
        : mHost(scene.host()), mHeader(header), mLevel(level), mQuiet(quiet)
    {
        if (mHost) {
            mHost->listSpawnMods(mIds, mFolders);
            mHost->listActiveMods(mActive);
        }
    }

    bool find(const char* what, const char* used, const TString& saved, TString& file, TString& modId) override
    {
        file = TString();
        modId = TString();
        TString id, inFolder;
        const bool named = Environment::splitModFile(saved, id, inFolder);
        const TString raw = saved.startsWith("RAW:") ? cleanPath(saved.mid(4)) : TString();
        if (!named && (raw.isEmpty() || !isAbsolutePath(raw)))
            return false;
        TString folder;
        for (int32_t i = 0; i < mIds.count() && i < mFolders.count(); i++) {
            const TString clean = cleanPath(mFolders[i]);
            if (clean.isEmpty())
                continue;
            if (named && mIds[i] == id) {
                folder = clean;
                break;
            }
            // Of an earlier build: the mod whose folder holds the file (the deepest one).
            if (!named && raw.startsWith(clean + "/") && clean.length() > folder.length()) {
                folder = clean;
                id = mIds[i];
            }
        }
        if (!named && !folder.isEmpty())
            inFolder = raw.mid(folder.length() + 1);

        const char* of = mLevel.file.isEmpty() ? "(a record)" : mLevel.file.c_str();
        TString why;
        if (folder.isEmpty()) {
            why = named ? "mod " + id + ", whose folder holds it, is not installed" : TString("it lies in no mod's folder");
        } else if (!mLevel.quicksave || !(mHeader.activeMods.contains(id) || mHeader.inheritedMods.contains(id))) {
            why = "mod " + id + " is none the saved game was taken with";
        } else if (!mActive.contains(id) || mHost->isModSwitchedOff(id)) {
            if (!mQuiet)
                TLog::printf(LOG_INFO, "%s %s of %s not %s: its mod %s is %s", what, saved.c_str(), of, used, id.c_str(),
                             mHost->isModSwitchedOff(id) ? "switched off" : "not on");
            return true;
        } else {
            file = resolvePathInsideFolder(folder, inFolder);
            if (!file.isEmpty()) {
                modId = id;
                return true;
            }
            why = "it lies outside the folder of mod " + id;
        }
        if (!mQuiet)
            TLog::printf(LOG_WARNING, "%s %s of %s is not %s: %s", what, saved.c_str(), of, used, why.c_str());
        return true;
    }

private:
    SceneHost* mHost;
    const SceneBinaryHeader& mHeader;
    const SceneLevelRequest& mLevel;
    bool mQuiet;
    TArray<TString> mIds, mFolders, mActive;
};

} // namespace

// ---- Writing --------------------------------------------------------------------------------------

SceneSaveRefusal sceneWriteBinary(Scene& scene, TOutputStream& out, const SceneLevelRequest& level)
{
    BinWriter w(out, &handleOf, &scene);
    w.writeBytes(kSceneBinaryMagic, sizeof kSceneBinaryMagic);
    w.writeBytes(kSceneBinaryVersion, sizeof kSceneBinaryVersion);
    w.writeString(level.id);
    w.writeString(level.path);
    w.writeString(level.layers);
    w.writeString(level.modId);

    // The mods in force now, each with its revision ("0" for one the mod manager does not know).
    // A mod the level only took prefabs from goes with the inherited ones: what the file holds
    // of it needs its files, and a load asks only the first table's mods to be switched on.
    w.writeUInt32(kSceneBinaryModMarker);
    scene.activeModTable.clear();
    THashMap<TString, TString> needed = scene.inheritedModTable;
    TArray<TString> active;
    if (SceneHost* host = scene.host())
        host->listActiveMods(active);
    for (const TString& id : active) {
        if (scene.activeModTable.contains(id))
            continue;
        TString known, revision;
        if (!scene.host()->findMod(id, known, revision))
            revision = "0";
        if (!scene.host()->isModOnlySpawnedFrom(id))
            scene.activeModTable.insert(id, revision);
        else if (!needed.contains(id))
            needed.insert(id, revision);
    }
    writeModTable(w, scene.activeModTable);
    writeModTable(w, needed);

    writeSceneState(scene, w);
    if (PaletteManager* palettes = getPaletteManager())
        palettes->write(w);
    else
        w.writeUInt32(0);

    TArray<TString> keys;
    if (Registry* registry = scene.registry())
        registry->listAllKeys(keys);
    int32_t kept = 0;
    for (const TString& key : keys)
        kept += !isKeptRegistryKey(key);
    w.writeInt32(kept);
    for (const TString& key : keys) {
        if (isKeptRegistryKey(key))
            continue;
        w.writeString(key);
        w.writeString(scene.registry()->getString(key));
    }

    const TArray<Entity*>& roots = scene.rootList();
    w.writeInt32(roots.count());
    int32_t deepest = 0;
    for (Entity* root : roots)
        writeEntityTree(scene, w, root, 0, deepest);

    w.writeUInt32(uint32_t(scene.entityTable().count()));
    w.writeUInt32(uint32_t(scene.brokenVoxels));
    w.writeInt32(scene.projectiles.count());
    for (const Projectile& p : scene.projectiles) {
        w.writeVec3(p.position);
        w.writeVec3(p.velocity);
        w.writeFloat(p.travelled);
        w.writeFloat(p.range);
        w.writeInt32(p.type);
        w.writeFloat(p.strength);
    }
    w.writeBool(scene.snowApplied);
    w.writeUInt32(uint32_t(scene.modFilters.count()));
    for (const auto& filter : scene.modFilters) {
        w.writeString(filter.first);
        w.writeBool(filter.second);
    }

    // Where the sleep test last saw each body move, and the kind lists' order, which orders the
    // step's walks: a restored level steps on as the saved one would have.
    const Physics& physics = *scene.physics();
    TArray<const Body*> resting;
    TArray<TTransform> places;
    for (Entity* e : scene.kindList(EntityKind::Body)) {
        TTransform place;
        if (physics.getRestPlace(*static_cast<const Body*>(e), place)) {
            resting.push(static_cast<const Body*>(e));
            places.push(place);
        }
    }
    w.writeUInt32(uint32_t(resting.count()));
    for (int32_t i = 0; i < resting.count(); i++) {
        w.writeUInt32(uint32_t(resting[i]->handle));
        w.writeTransform(places[i]);
    }
    for (int kind = 1; kind < kEntityKindCount; kind++) {
        const TArray<Entity*>& list = scene.kindList(EntityKind(kind));
        w.writeUInt32(uint32_t(list.count()));
        for (const Entity* e : list)
            w.writeUInt32(uint32_t(e->handle));
    }
    // What else the step reads that play changes: the clock the wind's gusts and the water
    // follow, the frame count the splashes pace by, the pull a script may have set, the random
    // sequence that smoke, dust and cracks draw from (this thread's: the one that steps; a
    // level loaded but not stepped since still owes the sequence it restored, which is the one
    // its first step will draw from), the hole the next frame update reports, and the fires' own
    // sequences and timers.
    w.writeFloat(scene.playTime);
    w.writeInt32(scene.frameCount);
    w.writeVec3(scene.physics()->solver().gravity);
    w.writeUInt32(scene.hasRestoredRandomState ? scene.restoredRandomState : randomState());
    w.writeBool(scene.breakRecord.active);
    w.writeVec3(scene.breakRecord.centre);
    w.writeFloat(scene.breakRecord.radius);
    scene.fire->saveStepState(w);
    // The boxes the broad phase holds for the shapes of dynamic bodies: the last step filed them
    // to cover where each body was and where it was headed, which its place alone does not give.
    TArray<const Shape*> moving;
    for (Entity* e : scene.kindList(EntityKind::Shape)) {
        const Body* body = static_cast<const Shape*>(e)->getBody();
        if (body && body->dynamic)
            moving.push(static_cast<const Shape*>(e));
    }
    w.writeUInt32(uint32_t(moving.count()));
    for (const Shape* shape : moving) {
        w.writeUInt32(uint32_t(shape->handle));
        w.writeVec3(shape->worldBounds.min);
        w.writeVec3(shape->worldBounds.max);
    }
    // Each light's owner, so that after a quickload every owner holds the lights it held: a mod's
    // lights counted to the level would let the mod spawn its bound again and leave the level
    // past its own. Most lights are the level's, which the record leaves unnamed, and the
    // flashlight is the game's own, which the reader counts to no one whatever the record says.
    const TCostAccount* levelAccount = &TCostAccount::level();
    TArray<const Light*> owned;
    for (Entity* e : scene.kindList(EntityKind::Light))
        if (e != scene.flashlight && static_cast<const Light*>(e)->countedOwner != levelAccount)
            owned.push(static_cast<const Light*>(e));
    w.writeUInt32(uint32_t(owned.count()));
    for (const Light* light : owned) {
        w.writeUInt32(uint32_t(light->handle));
        w.writeString(light->countedOwner ? light->countedOwner->owner() : TString());
    }

    // The reader's bounds, which a record that breaks them would meet only at the load.
    if (deepest > kSceneBinaryMaxDepth) {
        TLog::printf(LOG_ERROR, "Scene file: entities nest in %d levels, more than the %d a saved scene holds", deepest,
                     kSceneBinaryMaxDepth);
        return SceneSaveRefusal::TooDeep;
    }
    if (scene.entityTable().count() > Scene::kMaxPendingHandle + 1) {
        TLog::printf(LOG_ERROR,
                     "Scene file: the level has given out %d entity handles, more than the %d a saved scene holds "
                     "(a handle is never given out twice in a level)",
                     scene.entityTable().count() - 1, Scene::kMaxPendingHandle);
        return SceneSaveRefusal::TooManyHandles;
    }
    if (w.refused())
        return SceneSaveRefusal::ScriptState;
    return SceneSaveRefusal::None;
}

// ---- Reading --------------------------------------------------------------------------------------

namespace {

// The whole read; a trial one (BinReader::trial) fills the scene it is given and nothing else.
SceneLoadResult readRecord(Scene& scene, TMemoryStream& record, const SceneLevelRequest& level, bool trial)
{
    RecordReader in(record);
    in.r.trial = trial;
    SceneBinaryHeader header;
    SceneLoadResult result = readHeader(in.r, header, &scene, &in);
    if (result != SCENE_LOAD_OK)
        return result;
    result = matchLevel(header, level, true);
    if (result != SCENE_LOAD_OK)
        return result;
    if (!modsAvailable(scene, header, level.quicksave, true))
        return SCENE_LOAD_MODS_UNAVAILABLE;
    scene.activeModTable = header.activeMods;
    scene.inheritedModTable = header.inheritedMods;

    // Past the header the file is damaged, not another level's: every failure below is 3.
    SceneRefs refs;
    RecordModFiles modFiles(scene, header, level, trial);
    if (!readSceneState(scene, in, refs, modFiles))
        return SCENE_LOAD_UNRECOGNIZED;
    // Without a palette manager (tools) the palettes are read into one made for the purpose;
    // on the heap: a manager keeps hundreds of palettes inline, too much for a thread's stack.
    PaletteManager* palettes = getPaletteManager();
    std::unique_ptr<PaletteManager> scratch;
    if (!palettes) {
        scratch = std::make_unique<PaletteManager>(nullptr);
        palettes = scratch.get();
    }
    if (!palettes->read(in.r) || !in.ok())
        return in.fail("the palettes are damaged"), SCENE_LOAD_UNRECOGNIZED;

    int32_t keys = 0;
    in.r.readInt32(keys);
    if (!in.countFits(keys, 2, "registry key"))
        return SCENE_LOAD_UNRECOGNIZED;
    for (int32_t i = 0; i < keys && in.ok(); i++) {
        TString key, value;
        in.r.readString(key);
        in.r.readString(value);
        scene.restoredRegistryKeys.push(key);
        scene.restoredRegistryValues.push(value);
    }

    int32_t roots = 0;
    in.r.readInt32(roots);
    if (!in.countFits(roots, kMinEntityRecord, "root entity"))
        return SCENE_LOAD_UNRECOGNIZED;
    int32_t highestHandle = 0;
    for (int32_t i = 0; i < roots; i++)
        if (!readEntityTree(scene, in, nullptr, 0, highestHandle))
            return SCENE_LOAD_UNRECOGNIZED;
    LightOwners lightOwners;
    if (!readTail(scene, in, highestHandle, lightOwners))
        return SCENE_LOAD_UNRECOGNIZED;

    if (!in.r.resolveEntityRefs(&Scene::entityByHandle, &scene))
        return in.fail("a reference names an entity of the wrong kind"), SCENE_LOAD_UNRECOGNIZED;
    // Joints go back on their shapes' lists once the references name the shapes.
    for (Entity* joint : scene.kindList(EntityKind::Joint))
        static_cast<Joint*>(joint)->linkToShapes();
    for (Entity* vehicle : scene.kindList(EntityKind::Vehicle))
        static_cast<Vehicle*>(vehicle)->linkLoaded();
    scene.drivenVehicle = static_cast<Vehicle*>(refs.vehicle);
    scene.worldBody = refs.worldBody;
    if (scene.fire)
        scene.fire->resolveLoaded();
    scene.explosionScript = static_cast<Script*>(refs.explosionScript);
    scene.achievementsScript = static_cast<Script*>(refs.achievementsScript);
    scene.flashlight = static_cast<Light*>(refs.flashlight);
    // A trial read's scene is thrown away: its lights count to no one, so that the scene in play
    // keeps its own counts meanwhile.
    if (!trial)
        countLoadedLights(scene, lightOwners, header, level);
    // The player's flashlight is the game's own, counted to no owner's lights.
    if (scene.flashlight)
        scene.flashlight->uncount();
    if (!scene.worldBody)
        return in.fail("the file has no world body"), SCENE_LOAD_UNRECOGNIZED;
    return SCENE_LOAD_OK;
}

// The host of a trial read's scene: the mods and the player's record are checked against the
// game's host, which leaves its player as he is (the reader is a trial one); nothing else of
// the game hears of the scene.
class TrialHost final : public SceneHost {
public:
    explicit TrialHost(SceneHost* game) : game(game) {}
    bool readPlayer(BinReader& reader) override { return game ? game->readPlayer(reader) : true; }
    void listActiveMods(TArray<TString>& ids) override
    {
        if (game)
            game->listActiveMods(ids);
    }
    bool findMod(const TString& id, TString& knownId, TString& revision) override
    {
        return game && game->findMod(id, knownId, revision);
    }
    bool isModSwitchedOff(const TString& id) override { return game && game->isModSwitchedOff(id); }
    bool isModOnlySpawnedFrom(const TString& id) override { return game && game->isModOnlySpawnedFrom(id); }
    void listSpawnMods(TArray<TString>& ids, TArray<TString>& folders) override
    {
        if (game)
            game->listSpawnMods(ids, folders);
    }

private:
    SceneHost* game;
};

} // namespace

SceneLoadResult sceneReadBinary(Scene& scene, TMemoryStream& record, const SceneLevelRequest& level)
{
    return readRecord(scene, record, level, false);
}

SceneLoadResult sceneTrialReadBinary(Scene& scene, TMemoryStream& record, const SceneLevelRequest& level)
{
    // The record's entities go into a scene of their own, with palettes of their own: entities
    // register with the game's scene and grids with the game's palettes as they are made, so
    // both are swapped for the read, and the brush cache (which a scene's reset empties) is
    // held out of it. The scene in play, its palettes and the player stay as they are. No job
    // of the scene in play may run meanwhile: the path planners read its grids' palettes.
    scene.waitPathPlanning();
    TrialHost host(scene.host());
    Scene* const gameSceneBefore = gameScene();
    PaletteManager* const palettesBefore = getPaletteManager();
    BrushCache* const brushesBefore = getBrushCache();
    auto palettes = std::make_unique<PaletteManager>(nullptr);
    auto trial = std::make_unique<Scene>(nullptr);
    trial->setHost(&host);
    setGameScene(trial.get());
    setPaletteManager(palettes.get());
    setBrushCache(nullptr);
    trial->reset();
    record.setReadPos(0);
    const SceneLoadResult result = readRecord(*trial, record, level, true);
    // Its entities leave the scene they registered with, while it is still the game's.
    trial->reset();
    trial->setHost(nullptr);
    trial.reset();
    setGameScene(gameSceneBefore);
    setPaletteManager(palettesBefore);
    setBrushCache(brushesBefore);
    record.setReadPos(0);
    return result;
}

SceneLoadResult sceneInflateFile(const TString& path, TMemoryStream& record, TString* reason, bool* sealed)
{
    if (sealed)
        *sealed = false;
    TFileInputStream file;
    if (!file.open(path)) {
        if (reason)
            *reason = "it cannot be opened";
        return SCENE_LOAD_OPEN_FAILED;
    }
    const uint32_t size = file.getSize();
    TArray<uint8_t> packed;
    packed.resize(int32_t(size > uint32_t(INT32_MAX) ? 0 : size));
    const auto refuse = [&](const char* why) {
        // The line names the file and what is wrong with it: an "unrecognized" beside it would
        // say the same thing less well.
        TLog::printf(LOG_ERROR, "Scene file %s %s", path.c_str(), why);
        if (reason)
            *reason = TString("it ") + why;
        return SCENE_LOAD_UNRECOGNIZED;
    };
    if (size == 0 || size > uint32_t(INT32_MAX) || !file.read(packed.data(), size))
        return refuse("cannot be read whole");

    // One pass of zlib over the whole file into a record that grows with what comes out, up to
    // the cap. A file is whole when its zlib stream ends where the file does, its check value
    // matching what came out; a cut or changed one fails one of the two.
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return refuse("cannot be inflated");
    z.next_in = packed.data();
    z.avail_in = size;
    record.clear();
    // Records of voxel runs deflate at level 1 to a tenth or less of their size: room for 16
    // times the file is reserved at once (pages not written cost no memory), so that a record
    // rarely grows, and is copied, while it inflates. A small file starts small.
    uint64_t capacity = uint64_t(size) * 16 < (uint64_t(1) << 16) ? (uint64_t(1) << 16) : uint64_t(size) * 16;
    int result = Z_OK;
    while (result == Z_OK && z.avail_in > 0) {
        if (capacity > kSceneBinaryMaxRecord)
            capacity = kSceneBinaryMaxRecord;
        record.resize(capacity);
        const uint64_t have = z.total_out;
        if (have >= capacity) {
            inflateEnd(&z);
            return refuse("inflates past the largest scene record");
        }
        const uint64_t room = capacity - have < (uint64_t(1) << 30) ? capacity - have : (uint64_t(1) << 30);
        z.next_out = record.getData() + have;
        z.avail_out = uInt(room);
        result = inflate(&z, Z_SYNC_FLUSH);
        if (result == Z_BUF_ERROR && z.avail_out > 0)
            break;
        if (result == Z_BUF_ERROR)
            result = Z_OK;
        if (z.avail_out == 0)
            capacity *= 2;
    }
    const uint64_t produced = z.total_out;
    // Bits 0-5: bits left over in the last byte; 128: between two blocks.
    const int position = z.data_type;
    const uInt unread = z.avail_in;
    const bool badCheck = result == Z_DATA_ERROR && z.msg && strstr(z.msg, "incorrect data check");
    inflateEnd(&z);
    if (badCheck)
        return refuse("is damaged: what it holds does not match its check value");
    if ((result != Z_OK && result != Z_STREAM_END) || produced == 0)
        return refuse("is damaged: it is not a whole zlib stream");
    // A quicksave ends with the CRC-32 of the bytes before it; a level binary may end with its
    // stream.
    if (result == Z_STREAM_END && unread == kSceneFileTrailerBytes) {
        const uint32_t stored = uint32_t(packed[size - 4]) | uint32_t(packed[size - 3]) << 8 |
                                uint32_t(packed[size - 2]) << 16 | uint32_t(packed[size - 1]) << 24;
        if (stored != uint32_t(crc32(crc32(0, nullptr, 0), packed.data(), size - kSceneFileTrailerBytes)))
            return refuse("is damaged: its bytes do not match the check value at its end");
        if (sealed)
            *sealed = true;
    } else if (result == Z_STREAM_END && unread != 0) {
        return refuse("is damaged: bytes follow the end of its zlib stream");
    }
    if (result != Z_STREAM_END) {
        // Earlier builds ended the stream with a sync flush and no end block, so without a check
        // value. Such a file is read when it ends exactly on that flush: an empty stored block
        // (00 00 FF FF) closing the file, with no bits left over. A file cut anywhere else ends
        // inside a block and is refused; so is one that reads as this but lacks its ending.
        const bool atFlush = (position & 128) != 0 && (position & 63) == 0 && size >= 4 &&
                             packed[size - 4] == 0x00 && packed[size - 3] == 0x00 && packed[size - 2] == 0xFF &&
                             packed[size - 1] == 0xFF;
        if (!atFlush)
            return refuse("is cut short: its zlib stream stops inside a block");
    }
    record.resize(produced);
    record.setReadPos(0);
    return SCENE_LOAD_OK;
}

SceneLoadResult sceneReadBinaryHeader(const TString& path, SceneBinaryHeader& header)
{
    TFileInputStream file;
    if (!file.open(path))
        return SCENE_LOAD_OPEN_FAILED;
    const uint32_t size = file.getSize();
    TCompressedInputStream in(file, size > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(size));
    BinReader r(in);
    return readHeader(r, header, nullptr, nullptr);
}

namespace {

// The compressed bytes a check reads from the start of a file, and the most it inflates of them:
// a header and mod tables take a few hundred bytes (tens of thousands of mods would fit).
constexpr uint32_t kCheckedHeadBytes = 256u << 10;
constexpr uint32_t kCheckedHeadRecord = 1u << 20;

// sceneReadBinaryHeader for a check, which only asks: a file damaged there is SCENE_LOAD_UNRECOGNIZED
// without a line, for the load or the quickload of the file names its damage once, when the
// player asks for it. Only the file's first bytes are read and inflated.
SceneLoadResult readHeaderQuietly(const TString& path, SceneBinaryHeader& header, Scene& scene)
{
    TFileInputStream file;
    if (!file.open(path))
        return SCENE_LOAD_OPEN_FAILED;
    const uint32_t size = file.getSize();
    const uint32_t take = size < kCheckedHeadBytes ? size : kCheckedHeadBytes;
    TArray<uint8_t> packed;
    packed.resize(int32_t(take));
    if (take == 0 || !file.read(packed.data(), take))
        return SCENE_LOAD_UNRECOGNIZED;
    TMemoryStream head;
    head.resize(kCheckedHeadRecord);
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return SCENE_LOAD_UNRECOGNIZED;
    z.next_in = packed.data();
    z.avail_in = take;
    z.next_out = head.getData();
    z.avail_out = kCheckedHeadRecord;
    const int result = inflate(&z, Z_SYNC_FLUSH);
    const uint64_t produced = z.total_out;
    inflateEnd(&z);
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
        return SCENE_LOAD_UNRECOGNIZED;
    head.resize(produced);
    head.setReadPos(0);
    RecordReader in(head);
    return readHeader(in.r, header, &scene, nullptr, false);
}

} // namespace

SceneLoadResult sceneCheckBinary(Scene& scene, const TString& path, const SceneLevelRequest& level)
{
    SceneBinaryHeader header;
    SceneLoadResult result = readHeaderQuietly(path, header, scene);
    if (result != SCENE_LOAD_OK)
        return result;
    result = matchLevel(header, level, false);
    if (result != SCENE_LOAD_OK)
        return result;
    return modsAvailable(scene, header, level.quicksave, false) ? SCENE_LOAD_OK : SCENE_LOAD_MODS_UNAVAILABLE;
}

SceneLoadResult sceneCheckQuicksave(Scene& scene, const TString& path, const SceneLevelRequest& level,
                                    TMemoryStream& record, TString& reason)
{
    reason = TString();
    if (record.TInputStream::hasError() || record.TOutputStream::hasError())
        record = TMemoryStream();
    SceneLoadResult result = sceneInflateFile(path, record, &reason);
    if (result != SCENE_LOAD_OK)
        return result;
    SceneLevelRequest quicksave = level;
    quicksave.quicksave = true;
    SceneBinaryHeader header;
    {
        RecordReader in(record);
        result = readHeader(in.r, header, &scene, &in);
        if (result == SCENE_LOAD_OK)
            result = matchLevel(header, quicksave, true);
    }
    if (result == SCENE_LOAD_OK && !modsAvailable(scene, header, true, true))
        result = SCENE_LOAD_MODS_UNAVAILABLE;
    // The record is read whole, by the reader the load uses, before the scene in play is given
    // up for it: a file of an earlier build (whose stream ends on a sync flush with no check
    // value) may be damaged where it still inflates, and any file may hold what this reader
    // refuses, whole as its bytes are.
    bool readsWhole = true;
    if (result == SCENE_LOAD_OK) {
        result = sceneTrialReadBinary(scene, record, quicksave);
        readsWhole = result == SCENE_LOAD_OK;
    }
    switch (result) {
    case SCENE_LOAD_OK:
        break;
    case SCENE_LOAD_VERSION_MISMATCH:
        reason = header.version == kEarlyQuicksaveVersion
                     ? TString("it was written at version 1.5.4 by an early build of the game, in a layout this "
                               "build cannot read")
                     : TString::format("its version %d.%d.%d is not one this build reads", header.version.major,
                                       header.version.minor, header.version.patch);
        break;
    case SCENE_LOAD_MISMATCHING_MISSION:
    case SCENE_LOAD_MISMATCHING_FILE:
    case SCENE_LOAD_MISMATCHING_LAYERS:
    case SCENE_LOAD_MISMATCHING_MOD:
        reason = "it was saved in another level";
        break;
    case SCENE_LOAD_MODS_UNREADABLE:
        reason = "its list of mods is damaged";
        break;
    case SCENE_LOAD_MODS_UNAVAILABLE:
        reason = "a mod it was saved with is missing, switched off or changed";
        break;
    default:
        reason = readsWhole ? TString("it is not a scene file")
                            : TString("what it holds does not read whole (see the log)");
        break;
    }
    record.setReadPos(0);
    return result;
}

void sceneApplyRestoredRegistry(Scene& scene, Registry& registry)
{
    for (int32_t i = 0; i < scene.restoredRegistryKeys.count(); i++)
        registry.setString(scene.restoredRegistryKeys[i], scene.restoredRegistryValues[i]);
    scene.restoredRegistryKeys.clear();
    scene.restoredRegistryValues.clear();
}

// ---- Quicksave ------------------------------------------------------------------------------------

TString quicksaveFileName(const TString& slot)
{
    return slot == "quicksavecampaign" ? TString("quicksavecampaign.bin") : TString("quicksave.bin");
}

namespace {

// The stage times of the last quicksave, in nanoseconds: the main thread sets the record's, the
// write queue the others as it goes.
std::atomic<int64_t> gQuicksaveNanos[4];

int64_t nanosNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Adds the time since `start` to a stage; returns now.
int64_t addStage(int stage, int64_t start)
{
    const int64_t now = nanosNow();
    gQuicksaveNanos[stage].fetch_add(now - start, std::memory_order_relaxed);
    return now;
}

enum QuicksaveStage { kStageRecord, kStageDeflate, kStageWrite, kStageSync };

// One quicksave in flight: the record, taken on the main thread, and the file it goes to. The
// write queue's callables share it; the last one frees it.
struct QuicksaveWrite {
    Scene* scene = nullptr;
    uint32_t generation = 0;
    int32_t previousStatus = 0;
    TString path;
    TString tempPath;
    TMemoryStream record;
    uint64_t written = 0;
    TFileOutputStream file;
    z_stream deflater{};
    bool deflaterReady = false;
    bool failed = false;
    uLong fileCrc = crc32(0, nullptr, 0); // of the compressed bytes written so far

    QuicksaveWrite() { deflaterReady = deflateInit(&deflater, 1) == Z_OK; }
    ~QuicksaveWrite()
    {
        if (deflaterReady)
            deflateEnd(&deflater);
    }

    // Deflates the next bytes of the record into the open file. The last slice ends the zlib
    // stream, with the check value of the whole record: a reader refuses a file cut or changed
    // anywhere. The others leave what zlib holds back for the next slice.
    bool deflateInto(uint64_t bytes, bool last)
    {
        if (!deflaterReady)
            return false;
        static constexpr uint32_t kOut = 1u << 18;
        TArray<uint8_t> out;
        out.resize(int32_t(kOut));
        deflater.next_in = record.getData() + written;
        deflater.avail_in = uInt(bytes);
        const int flush = last ? Z_FINISH : Z_NO_FLUSH;
        int result = Z_OK;
        do {
            deflater.next_out = out.data();
            deflater.avail_out = kOut;
            int64_t start = nanosNow();
            result = deflate(&deflater, flush);
            start = addStage(kStageDeflate, start);
            if (result != Z_OK && result != Z_BUF_ERROR && result != Z_STREAM_END)
                return false;
            const uint32_t produced = kOut - deflater.avail_out;
            fileCrc = crc32(fileCrc, out.data(), produced);
            const bool wrote = produced == 0 || file.write(out.data(), produced);
            addStage(kStageWrite, start);
            if (!wrote)
                return false;
        } while (deflater.avail_out == 0 || (last && result != Z_STREAM_END));
        if (deflater.avail_in != 0 || (last && result != Z_STREAM_END))
            return false;
        if (!last)
            return true;
        // The CRC-32 of every byte before it closes the file: zlib's own check covers what the
        // stream holds, this one the stream's bits themselves, so that no change passes.
        const uint8_t trailer[4] = {uint8_t(fileCrc), uint8_t(fileCrc >> 8), uint8_t(fileCrc >> 16),
                                    uint8_t(fileCrc >> 24)};
        return file.write(trailer, sizeof trailer);
    }

    // The next slice: the temporary file made anew for the first, appended to for the others.
    // Once one slice failed the others do nothing.
    void writeSlice(uint64_t bytes, bool first, bool last)
    {
        if (failed)
            return;
        const int64_t start = nanosNow();
        if (!file.open(tempPath, !first)) {
            TLog::printf(LOG_ERROR, "Quicksave: %s cannot be opened", tempPath.c_str());
            failed = true;
            return;
        }
        addStage(kStageWrite, start);
        const bool wrote = deflateInto(bytes, last);
        const int64_t closing = nanosNow();
        const bool closed = file.close();
        addStage(kStageWrite, closing);
        written += bytes;
        if (!wrote || !closed) {
            TLog::printf(LOG_ERROR, "Quicksave: writing %s failed", tempPath.c_str());
            failed = true;
        }
    }

    // The complete file replaces the previous quicksave, on the disk before its name moves; a
    // failed one leaves it as it was.
    void finish()
    {
        const int64_t start = nanosNow();
        if (!failed && !moveFileDurably(tempPath, path)) {
            TLog::printf(LOG_ERROR, "Quicksave: %s cannot be moved over %s", tempPath.c_str(), path.c_str());
            failed = true;
        }
        const bool sameLevel = scene->levelGeneration.load() == generation;
        if (failed) {
            deletePath(tempPath, false);
            TLog::printf(LOG_ERROR, "Quicksave failed; the previous quicksave %s is kept", path.c_str());
            scene->quicksaveFailed = 1;
            if (sameLevel)
                scene->quicksaveStatus = previousStatus;
        } else {
            TLog::printf(LOG_INFO, "Quicksaved %s", path.c_str());
            if (sameLevel)
                scene->quicksaveStatus = SCENE_LOAD_OK;
        }
        addStage(kStageSync, start);
        scene->quicksaveInProgress = 0;
    }
};

} // namespace

SceneSaveRefusal sceneQuicksave(Scene& scene, const SceneLevelRequest& level, const TString& path,
                                const TString& tempPath)
{
    auto* save = new QuicksaveWrite();
    save->scene = &scene;
    save->generation = scene.levelGeneration.load();
    save->previousStatus = scene.quicksaveStatus.load();
    save->path = path;
    save->tempPath = tempPath;
    scene.quicksaveInProgress = 1;
    scene.quicksaveFailed = 0;
    scene.quicksaveStatus = 0;
    if (SceneHost* host = scene.host())
        host->prepareQuicksave();
    Script::commandAll(scene, "quicksave");
    for (std::atomic<int64_t>& stage : gQuicksaveNanos)
        stage.store(0, std::memory_order_relaxed);
    // Serialised now: what changes while the file is written does not reach it. The record is
    // made as large as the last one at once, rather than grown (and copied) step by step.
    const int64_t start = nanosNow();
    static std::atomic<uint64_t> lastRecordBytes{0};
    if (const uint64_t hint = lastRecordBytes.load(std::memory_order_relaxed); hint > 0) {
        save->record.resize(hint + hint / 8);
        save->record.setWritePos(0);
    }
    const SceneSaveRefusal refusal = sceneWriteBinary(scene, save->record, level);
    lastRecordBytes.store(save->record.getSize(), std::memory_order_relaxed);
    addStage(kStageRecord, start);
    if (refusal != SceneSaveRefusal::None) {
        TLog::printf(LOG_ERROR, "Quicksave refused: it could not be loaded again; the previous quicksave %s is kept",
                     path.c_str());
        scene.quicksaveStatus = save->previousStatus;
        scene.quicksaveFailed = 1;
        scene.quicksaveInProgress = 0;
        delete save;
        return refusal;
    }

    FileManager* files = FileManager::get();
    const uint64_t total = save->record.getSize();
    for (uint64_t at = 0; at < total; at += kQuicksaveSliceBytes) {
        const uint64_t bytes = total - at < kQuicksaveSliceBytes ? total - at : kQuicksaveSliceBytes;
        const bool first = at == 0;
        const bool last = at + bytes == total;
        if (files)
            files->enqueueWrite(
                FileManager::makeWriteJob([save, bytes, first, last] { save->writeSlice(bytes, first, last); }));
        else
            save->writeSlice(bytes, first, last);
    }
    auto finish = [save] {
        save->finish();
        delete save;
    };
    if (files)
        files->enqueueWrite(FileManager::makeWriteJob(finish));
    else
        finish();
    return SceneSaveRefusal::None;
}

QuicksaveTimes sceneLastQuicksaveTimes()
{
    QuicksaveTimes t;
    t.record = double(gQuicksaveNanos[kStageRecord].load()) * 1e-9;
    t.deflate = double(gQuicksaveNanos[kStageDeflate].load()) * 1e-9;
    t.write = double(gQuicksaveNanos[kStageWrite].load()) * 1e-9;
    t.sync = double(gQuicksaveNanos[kStageSync].load()) * 1e-9;
    return t;
}
