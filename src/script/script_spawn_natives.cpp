// Spawn: level content created in the running level from a script - XML text the script built,
// or a prefab file named by a content path - placed at a transform. What it creates becomes the
// calling script's own, so its later non-global finds see it.
#include <algorithm>
#include <cstring>

#include "platform/mods/mod_info.h"
#include "platform/mods/mod_manager.h"
#include "script/script_natives.h"
#include "script/script_spawn_account.h"
#include "script/script_world.h"
#include "script/scriptcore.h"
#include "script/ui/ui_game_link.h"
#include "tlib/base/tcompressed.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tresource.h"
#include "tlib/script/tscript_registration.h"
#include "world/scene/scene.h"
#include "world/scene/scene_spawn_preparation.h"

namespace {

// Content larger than this (a prefab file, or the XML text a script built) is refused before it
// is read: prefabs are far smaller, and the whole text is parsed within the one call.
constexpr uint32_t kMaxPrefabBytes = 8u << 20;

// The bytes of the file (or of its ".skv" twin); false when neither opens, reads or fits.
bool readPrefab(const TString& path, TArray<char>& bytes)
{
    auto readAll = [&bytes, &path](TInputStream& in, uint32_t size) {
        if (size > kMaxPrefabBytes) {
            TLog::printf(LOG_ERROR, "Spawn: %s is larger than %u bytes", path.c_str(), kMaxPrefabBytes);
            return false;
        }
        bytes.resize(int32_t(size));
        return size == 0 || in.readBytes(bytes.data(), size);
    };
    TFileInputStream in;
    if (in.open(path))
        return readAll(in, in.getSize());
    EncryptedFileInputStream twin;
    if (twin.open(path + ".skv"))
        return readAll(twin, twin.getSize());
    return false;
}

// Restores the resource manager's mod folder on every way out of the native.
class ModFolderScope {
public:
    explicit ModFolderScope(const ScriptCore& host) : mSaved(ResourceManager::get().getModFolder())
    {
        if (host.hasMod())
            ResourceManager::get().setModFolder(host.mod().folder);
    }
    ~ModFolderScope() { ResourceManager::get().setModFolder(mSaved); }
    ModFolderScope(const ModFolderScope&) = delete;
    ModFolderScope& operator=(const ModFolderScope&) = delete;

private:
    TString mSaved;
};

// A spawned script's init runs inside the Spawn that made it, and may spawn in turn: each such
// nesting holds a whole spawn on the C stack. Past kMaxSpawnNesting levels a spawn is refused.
// All the spawns nested in one outermost call share that call's room, so that inits that each
// spawn two scripts cannot grow a tree of them within one call: what the chain made so far is
// read from the scene's count of entities made, which also counts what the calls still open
// have made.
constexpr int32_t kMaxSpawnNesting = 16;

struct SpawnChain {
    int32_t depth = 0;
    SceneSpawnRoom room;  // what the outermost call's script could make
    uint64_t entitiesAtStart = 0;  // the scene's counts of entities and scripts made then
    uint64_t scriptsAtStart = 0;
    ScriptCore* root = nullptr;  // the script of the outermost call
};
SpawnChain gSpawnChain;  // main thread only, as every script call

// A tree of spawning scripts refuses in every one of its many new scripts: the line goes out in
// the name of the script whose call began the chain, once for it (its call is still running, so
// it is alive).
void warnChainRefused(ScriptCore& host, const TString& text)
{
    (gSpawnChain.root ? *gSpawnChain.root : host).warnOnce(text);
}

class SpawnNesting {
public:
    SpawnNesting() { gSpawnChain.depth++; }
    ~SpawnNesting()
    {
        if (--gSpawnChain.depth == 0)
            gSpawnChain.root = nullptr;
    }
    SpawnNesting(const SpawnNesting&) = delete;
    SpawnNesting& operator=(const SpawnNesting&) = delete;
};

void narrow(int32_t& room, int64_t most)
{
    if (most < room)
        room = most > 0 ? int32_t(most) : 0;
}

// Whether the bytes can be XML at all (after spaces, a byte-order mark: a "<"). Anything else is
// refused by the script's own counted WARNING, not parsed to an ERROR at every call.
bool looksLikeXml(const char* bytes, int64_t count)
{
    int64_t i = 0;
    if (count >= 3 && uint8_t(bytes[0]) == 0xEF && uint8_t(bytes[1]) == 0xBB && uint8_t(bytes[2]) == 0xBF)
        i = 3;
    while (i < count && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n'))
        i++;
    return i < count && bytes[i] == '<';
}

// The room a frame in which nothing was made yet gives the account: its cap of a frame, or what
// it may still own when that is less.
int32_t roomOfAFrame(const ScriptSpawnAccount& account, const ScriptSpawnAccount::Caps& caps)
{
    return std::min(caps.perFrame, caps.alive - account.alive());
}

// What the script's spawner and the level may still make now (no WARNING).
SceneSpawnRoom roomNow(ScriptCore& host, const Scene& scene)
{
    const uint64_t frame = TLuaScript::frameNumber();
    SceneSpawnRoom room = spawnAccountOf(host).room(ScriptSpawnAccount::kSpawnerCaps, scene, frame);
    const SceneSpawnRoom levelRoom = levelSpawnAccount().room(ScriptSpawnAccount::kLevelCaps, scene, frame);
    narrow(room.entities, levelRoom.entities);
    narrow(room.scripts, levelRoom.scripts);
    return room;
}

// Whether a later frame gives the script more room than `room`: what its spawner, the level or
// its chain of nested calls made in this frame narrowed it. A kept prefab that this frame has no
// room for waits for such a frame; one that a frame with nothing made yet cannot hold either
// never fits, and is refused.
bool laterFrameHasMoreRoom(ScriptCore& host, const SceneSpawnRoom& room)
{
    return std::min(roomOfAFrame(spawnAccountOf(host), ScriptSpawnAccount::kSpawnerCaps),
                    roomOfAFrame(levelSpawnAccount(), ScriptSpawnAccount::kLevelCaps)) > room.entities;
}

// The refusal of content larger than what the script may still make, naming the prefab (`file`,
// empty for XML text).
void warnTooMany(ScriptCore& host, const TString& file)
{
    ScriptSpawnAccount& account = spawnAccountOf(host);
    const TString prefab = file.isEmpty() ? TString() : "; the prefab " + file + " is not made";
    account.warnOnce(host, TString::format("Spawn refused: the content makes more entities than the script may still "
                                           "make (%s: %d in a frame, %d alive, %d scripts among them)%s",
                                           account.name().c_str(), ScriptCore::kMaxSpawnPerFrame,
                                           ScriptCore::kMaxOwnEntities, ScriptCore::kMaxOwnScripts, prefab.c_str()));
}

// What the script's spawner, the level and the chain of nested calls may still make, in `room`;
// false (with the refusal's one WARNING) when it may make nothing. The outermost call of a chain
// sets the chain's room.
bool admitSpawn(ScriptCore& host, Scene& scene, SceneSpawnRoom& room)
{
    if (gSpawnChain.depth >= kMaxSpawnNesting) {
        warnChainRefused(host, TString::format("Spawn refused: spawns nested deeper than %d (a spawned script's init "
                                               "spawns in turn)",
                                               kMaxSpawnNesting));
        return false;
    }
    const uint64_t frame = TLuaScript::frameNumber();
    ScriptSpawnAccount& account = spawnAccountOf(host);
    ScriptSpawnAccount& level = levelSpawnAccount();
    room = account.room(ScriptSpawnAccount::kSpawnerCaps, scene, frame);
    const SceneSpawnRoom levelRoom = level.room(ScriptSpawnAccount::kLevelCaps, scene, frame);
    if (room.entities <= 0) {
        account.warnOnce(host, account.refusal(ScriptSpawnAccount::kSpawnerCaps));
        return false;
    }
    if (levelRoom.entities <= 0) {
        level.warnOnce(host, level.refusal(ScriptSpawnAccount::kLevelCaps));
        return false;
    }
    narrow(room.entities, levelRoom.entities);
    narrow(room.scripts, levelRoom.scripts);
    if (gSpawnChain.depth == 0) {
        gSpawnChain.room = room;
        gSpawnChain.entitiesAtStart = scene.entitiesMade();
        gSpawnChain.scriptsAtStart = scene.entitiesMade(EntityKind::Script);
        gSpawnChain.root = &host;
        return true;
    }
    narrow(room.entities,
           int64_t(gSpawnChain.room.entities) - int64_t(scene.entitiesMade() - gSpawnChain.entitiesAtStart));
    narrow(room.scripts, int64_t(gSpawnChain.room.scripts) -
                             int64_t(scene.entitiesMade(EntityKind::Script) - gSpawnChain.scriptsAtStart));
    if (room.entities <= 0) {
        warnChainRefused(host, "Spawn refused: the spawns nested in one call have made what its script may make");
        return false;
    }
    return true;
}

// What a spawn made becomes the script's own, in creation order: charged to its spawner and the
// level, and added to the list its finds look in.
void keepMade(ScriptCore& host, Scene& scene, Scene::SpawnResult made, const TArray<Entity*>& created,
              const TString& file)
{
    const uint64_t frame = TLuaScript::frameNumber();
    ScriptSpawnAccount& account = spawnAccountOf(host);
    if (made == Scene::SpawnResult::TooMany)
        warnTooMany(host, file);
    account.charge(created);
    levelSpawnAccount().charge(created);
    // The script's own list (its finds) keeps the handles of entities deleted since; once it is
    // as long as what a spawner may own, it is cleared of them at most once a frame.
    if (host.mEntities.count() >= ScriptCore::kMaxOwnEntities && host.mEntitiesPrunedFrame != frame) {
        host.mEntitiesPrunedFrame = frame;
        int32_t kept = 0;
        for (int32_t handle : host.mEntities)
            if (scene.getEntity(handle))
                host.mEntities[kept++] = handle;
        host.mEntities.resize(kept);
    }
    for (Entity* e : created)
        host.addEntity(e->handle);
}

// A prefab whose models and pictures take more than a share of the frame to read is read over
// several frames (SpawnPreparation), nothing of it in the world until it is made whole. A script
// keeps every such spawn it asked for, in the order asked, until it is made; the first
// kSpawnsUnderWay of them go on (each may keep a thread waiting), the others wait their turn,
// their asks kept on the mod's account, and start as a place frees. A further prefab is first
// tried from its start within the call, so that a small one is made at once; it waits only when
// its share runs out under it. One that nothing went on with in this many frames (its script no
// longer runs its tick nor asks for it) is dropped.
constexpr int32_t kSpawnsUnderWay = 2;
constexpr uint64_t kSpawnGivenUpFrames = 30;

void endSpawnUnderWay(ScriptCore& host, SpawnPreparation* spawn)
{
    for (int32_t i = 0; i < host.mSpawnsUnderWay.count(); i++)
        if (host.mSpawnsUnderWay[i] == spawn) {
            host.mSpawnsUnderWay.removeAt(i);
            delete spawn;
            return;
        }
}

// Whether the spawn has a place among those that go on, rather than waiting its turn.
bool hasPlace(const ScriptCore& host, const SpawnPreparation* spawn)
{
    const int32_t place = host.mSpawnsUnderWay.indexOf(spawn);
    return place >= 0 && place < kSpawnsUnderWay;
}

// The ask's order among the script's asks of `file` in this callback (and frame and fixed step):
// 0 for the first. A script that asks for one copy in every frame asks for the same one each
// time, whether it asks in its tick, its update or both (a frame runs no update step, or
// several, as the screen goes); one that asks twice in one callback wants two.
int32_t askOrder(ScriptCore& host, const TString& file)
{
    const uint64_t frame = TLuaScript::frameNumber();
    if (host.mSpawnAsksFrame != frame || host.mSpawnAsksStep != host.updateSteps() ||
        host.mSpawnAsksCallback != host.callbacksBegun()) {
        host.mSpawnAsks.clear();
        host.mSpawnAsksFrame = frame;
        host.mSpawnAsksStep = host.updateSteps();
        host.mSpawnAsksCallback = host.callbacksBegun();
    }
    int32_t* asked = host.mSpawnAsks.findValue(file);
    if (!asked) {
        host.mSpawnAsks.set(file, 1);
        return 0;
    }
    return (*asked)++;
}

struct AskedSpawn {
    SpawnPreparation* spawn = nullptr;  // null: refused, its WARNING given
    bool isNew = false;
};

// The spawn the ask of `file` is for (the order-th of the script's spawns of that file), or a
// new one. Every spawn kept makes something, so a script keeps no more of them than `room` lets
// it make; past that an ask is refused, one WARNING and then a count.
AskedSpawn spawnAsked(ScriptCore& host, const TString& file, int32_t order, const SceneSpawnRoom& room)
{
    const uint64_t frame = TLuaScript::frameNumber();
    AskedSpawn asked;
    int32_t seen = 0;
    for (int32_t i = 0; i < host.mSpawnsUnderWay.count();) {
        SpawnPreparation* spawn = host.mSpawnsUnderWay[i];
        if (spawn->file() == file && seen++ == order) {
            asked.spawn = spawn;
        } else if (frame - spawn->workedFrame() >= kSpawnGivenUpFrames) {
            endSpawnUnderWay(host, spawn);
            continue;
        }
        i++;
    }
    if (!asked.spawn) {
        if (host.mSpawnsUnderWay.count() >= room.entities) {
            const TString text = TString::format("Spawn refused: %s asked for while %d prefabs wait to be made, as "
                                                 "many as the script may still make",
                                                 file.c_str(), host.mSpawnsUnderWay.count());
            if (TCostAccount* account = host.chargedAccount()) {
                TLogFlagScope script(LOG_TAG_SCRIPT);
                account->warnRefused(host.path() + ": " + text);
            } else {
                host.warnOnce(text);
            }
            return asked;
        }
        asked.spawn = new SpawnPreparation(host.chargedAccount(), file);
        asked.isNew = true;
        host.mSpawnsUnderWay.push(asked.spawn);
    }
    asked.spawn->markAsked(frame, host.updateSteps());
    return asked;
}

// Whether a kept prefab that made nothing for want of room waits for a later frame with more.
bool waitsForRoom(ScriptCore& host, Scene::SpawnResult made, const SceneSpawnRoom& room)
{
    return made == Scene::SpawnResult::TooMany && laterFrameHasMoreRoom(host, room);
}

// What the script's asks of the XML text learned of its making, kept for its later asks (a
// script that spawns the same text in every frame until it gets it). A text not asked for in
// kSpawnGivenUpFrames frames is forgotten; past kTextMakingsKept texts the one asked for longest
// ago gives its place.
constexpr int32_t kTextMakingsKept = 4;

// FNV-1a over the text's length and at most kTextBytesHashed of its bytes, evenly spread: a text
// of megabytes costs the lookup no more than a small one. It names a kept text (keptTextName).
uint64_t textHash(const char* bytes, int64_t byteCount)
{
    constexpr int64_t kTextBytesHashed = 4096;
    uint64_t hash = 14695981039346656037ull ^ uint64_t(byteCount);
    const int64_t stride = byteCount > kTextBytesHashed ? byteCount / kTextBytesHashed : 1;
    for (int64_t i = 0; i < byteCount; i += stride)
        hash = (hash ^ uint8_t(bytes[i])) * 1099511628211ull;
    return (hash ^ uint8_t(bytes[byteCount - 1])) * 1099511628211ull;
}

// The key of what a text's making learned: texts told apart only by their numbers (a counter,
// the time or a place in an attribute) are built alike and cost alike to make, so they share it.
// A script that builds its text anew at each try learns at its first try, cut short, that the
// making is more than a share, and its next try is made past the share rather than cut short in
// turn (a text it spawns once is kept and made in its later frames either way). A run of digits,
// points and signs counts as one byte; at most kMakingBytesKeyed bytes from the start are read,
// and the length's power of two tells texts of far other sizes apart. Texts that share a key yet
// cost otherwise cost the later one a wait or a making past the share at worst, as a hash's
// collision does.
uint64_t makingKey(const char* bytes, int64_t byteCount)
{
    constexpr int64_t kMakingBytesKeyed = 64 << 10;
    uint64_t hash = 14695981039346656037ull;
    for (uint64_t n = uint64_t(byteCount); n > 0; n >>= 1)
        hash = (hash ^ 1u) * 1099511628211ull;
    bool inNumber = false;
    for (int64_t i = 0; i < std::min(byteCount, kMakingBytesKeyed); i++) {
        const char c = bytes[i];
        const bool number = (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+';
        if (number && inNumber)
            continue;
        inNumber = number;
        hash = (hash ^ uint8_t(number ? '0' : c)) * 1099511628211ull;
    }
    return hash;
}

SpawnMaking& textMaking(ScriptCore& host, const char* bytes, int64_t byteCount)
{
    const uint64_t hash = makingKey(bytes, byteCount);
    const uint64_t frame = TLuaScript::frameNumber();
    TArray<ScriptCore::TextMaking>& kept = host.mTextMakings;
    int32_t oldest = -1;
    for (int32_t i = 0; i < kept.count(); i++) {
        if (kept[i].hash == hash && frame - kept[i].askedFrame < kSpawnGivenUpFrames) {
            kept[i].askedFrame = frame;
            return kept[i].making;
        }
        if (oldest < 0 || kept[i].askedFrame < kept[oldest].askedFrame)
            oldest = i;
    }
    ScriptCore::TextMaking fresh;
    fresh.hash = hash;
    fresh.askedFrame = frame;
    if (kept.count() < kTextMakingsKept) {
        kept.push(fresh);
        return kept[kept.count() - 1].making;
    }
    kept[oldest] = fresh;
    return kept[oldest].making;
}

// Spawns the content (of the prefab `file`, or XML text when `file` is empty) where and as `ask`
// wants it (the ask's own content is not read: XML text is not copied into it). A prefab file
// with a `spawn` under way goes on with its reading and building where the last attempt left it;
// made, refused or unreadable, its spawn ends, but for one this frame has no room for, which waits
// for a frame with room. XML text is made within the call, as it always was: its
// voxel scripts' pictures decoded in slices would leave a script that spawns text once (its
// init, an event) with content that is never made, and a hostile picture inside it would never
// reach the allowance that stops it.
Scene::SpawnResult spawnContent(ScriptCore& host, Scene& scene, const char* bytes, int64_t byteCount,
                                const TString& file, const SpawnPreparation::Ask& ask, TArray<Entity*>& created,
                                const SceneSpawnRoom& room, SpawnPreparation* spawn, SpawnMaking* making)
{
    if (spawn) {
        spawn->beginAttempt(ScriptCore::loadSliceNs());
        if (!making)
            making = &spawn->making();
    }
    if (making)
        making->setWholeShareNs(host.eventScript().processorLimit());
    const Scene::SpawnResult made =
        scene.spawn(bytes, byteCount, ask.at, ask.keepStatic, ask.joinExisting, created, room, file, spawn, making);
    if (!spawn)
        return made;
    // The slices ran on threads of their own while the script waited: its share pays for them.
    TLuaScript::chargeProcessorToCurrent(spawn->spentNs());
    if (waitsForRoom(host, made, room))
        return Scene::SpawnResult::UnderWay;
    if (made != Scene::SpawnResult::UnderWay && made != Scene::SpawnResult::CutShort)
        endSpawnUnderWay(host, spawn);
    return made;
}

// The name XML text is told by in the log, and the name of its kept spawn with its hash: a text
// kept is found again by its own name, and one stopped for its cost refuses no other text.
const char* const kTextWork = "the XML text given to Spawn";

TString keptTextName(const char* bytes, int64_t byteCount)
{
    return TString::format("%s (%lld bytes, #%016llx)", kTextWork, (long long)byteCount,
                           (unsigned long long)textHash(bytes, byteCount));
}

// Spawns XML text within the call, as it always was. Text whose making the frame's share cuts
// short is not lost: it is kept as a prefab asked for is (its bytes on the mod's account), so a
// script that spawns it once (its tick on an event, when other mods spent the frame before it)
// gets it in its later ticks, and one that asks for it again until it gets handles makes it at
// such an ask, one copy. The order-th ask of the text in this callback is the order-th kept.
Scene::SpawnResult spawnText(ScriptCore& host, Scene& scene, const TString& content, SpawnPreparation::Ask& ask,
                             TArray<Entity*>& created, const SceneSpawnRoom& room)
{
    const char* bytes = content.c_str();
    const int64_t byteCount = content.length();
    const TString name = keptTextName(bytes, byteCount);
    const int32_t order = askOrder(host, name);
    SpawnPreparation* kept = nullptr;
    int32_t seen = 0;
    for (SpawnPreparation* spawn : host.mSpawnsUnderWay)
        if (spawn->ask().text && spawn->file() == name && seen++ == order) {
            kept = spawn;
            break;
        }
    const uint64_t frame = TLuaScript::frameNumber();
    if (kept)
        kept->markAsked(frame, host.updateSteps());
    Scene::SpawnResult made;
    {
        TWorkOn on(kTextWork, TWorkOn::Source::Text);
        on.goesOnLater();
        made = spawnContent(host, scene, bytes, byteCount, TString(), ask, created, room, nullptr,
                            &textMaking(host, bytes, byteCount));
    }
    if (made != Scene::SpawnResult::CutShort && made != Scene::SpawnResult::UnderWay) {
        if (kept)
            endSpawnUnderWay(host, kept);
        return made;
    }
    // Kept already, or as many spawns wait as the script may still make: nothing more is kept.
    if (kept || host.mSpawnsUnderWay.count() >= room.entities)
        return made;
    SpawnPreparation* spawn = new SpawnPreparation(host.chargedAccount(), name);
    ask.content.resize(int32_t(byteCount));
    memcpy(ask.content.data(), bytes, size_t(byteCount));
    ask.modFolder = ResourceManager::get().getModFolder();
    ask.text = true;
    if (!spawn->keepAsk(std::move(ask))) {
        // The account cannot hold its bytes (its one WARNING said so).
        delete spawn;
        return made;
    }
    spawn->markAsked(frame, host.updateSteps());
    spawn->markWentOn(frame);
    host.mSpawnsUnderWay.push(spawn);
    return made;
}

// Whether the script may still ask for the spawn: it asked in this frame or the last (a tick or
// draw asking in every frame until it gets the handles), or no fixed step of its update has run
// since its ask (an update asking at every step: a frame of a fast screen or of slow motion has
// none). Such a spawn is left to the ask, which returns its handles; any other was asked for once
// and goes on in the script's tick, so that it is never made twice.
bool stillAsked(const ScriptCore& host, const SpawnPreparation& spawn)
{
    return TLuaScript::frameNumber() - spawn.askedFrame() <= 1 || host.updateSteps() == spawn.askedStep();
}

// XML text kept when its making was cut short goes on after the script's tick, with what the
// tick left: a script that asks in every frame until it gets the handles, building its text anew
// at each try (a counter or the time in an attribute), has its newest try made with its share,
// where a text kept from an earlier try, made ahead of the tick, took the share that try needed
// in every frame and the script never got its handles. A kept text that had no go in this many
// frames goes on before the tick again, as a prefab file does, so that one a script asking anew
// in every frame leaves behind is still made within a bound of frames. Only one go a frame.
constexpr uint64_t kTextWaitsBehindTheTickFrames = 4;

bool goesOnNow(const SpawnPreparation& spawn, SpawnsGoOn when, uint64_t frame)
{
    if (!spawn.ask().text)
        return when == SpawnsGoOn::BeforeTick;
    const uint64_t since = frame - std::max(spawn.askedFrame(), spawn.wentOnFrame());
    if (when == SpawnsGoOn::AfterTick)
        return since > 0;
    return since >= kTextWaitsBehindTheTickFrames;
}

// Content to spawn is parsed, run through the pre-processing pass and read by the loader within
// the call, each in time that grows with its bytes: a byte costs the call as an instruction
// (the text of a million empty elements took longer than ten million instructions of code).
constexpr int64_t kInstructionsPerContentByte = 1;

// Spawn (content, transform, static = false, join existing = false) -> handles of everything
// created, in creation order; nothing for a placement that is not finite.
void luaSpawn(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    results.pushNewTable();
    Scene* scene = gameScene();
    const TString content = args.getString(0);
    // Where it goes is a place given to every body it makes: one that is not finite spawns
    // nothing, one past the world's bounds is cut to them.
    SpawnPreparation::Ask ask;
    if (!scene || content.isEmpty() || !scriptBodyPlacementArg(host, "Spawn", args, 1, ask.at))
        return;
    SceneSpawnRoom room;
    if (!admitSpawn(host, *scene, room))
        return;
    SpawnNesting nesting;
    Scene::SpawnResult made = Scene::SpawnResult::Made;
    ask.keepStatic = args.getBool(2);
    ask.joinExisting = args.getBool(3);
    TArray<Entity*> created;
    TString file;  // the prefab's, when the content names one
    {
        ModFolderScope modFolder(host);
        // What it spawns runs with its rights, never with those of the mod whose files it names,
        // and spawns in turn on its account.
        ScriptRightsScope rights(host);
        // What its loads hold (a voxel script's images among them) is charged to its mod.
        TChargeTo charge(host.chargedAccount(), 0, ScriptCore::loadProcessorAllowance());
        if (content.toLower().endsWith(".xml")) {
            const int colon = content.find(":");
            // "RAW:" is a resource prefix, not a mod id.
            if (colon <= 0 || content.startsWith("RAW:")) {
                file = host.resolveFile(content, "prefab");
            } else {
                // "<mod id>:<path>" names a file of that mod (the spawn menu lists other mods'
                // prefabs so): its folder is the mod folder while the content loads, and the
                // level now needs that mod. A mod the game does not know leaves the path in the
                // mod folder in force.
                const TString id = content.substring(0, colon);
                ModManager* mods = uiGameLink().modManager();
                if (const ModInfo* mod = mods ? mods->findMod(id) : nullptr) {
                    ResourceManager::get().setModFolder(mod->folder);
                    uiGameLink().useModInLevel(mod->id);
                } else {
                    host.warnOnce("Spawn: no mod " + id + "; " + content + " is looked up in the current mod");
                }
                file = resolveResourcePath("MOD/" + content.mid(colon + 1), "prefab");
            }
            if (file.isEmpty() || !readPrefab(file, ask.content)) {
                host.warnOnce("Spawn: " + content + " cannot be read");
            } else if (!looksLikeXml(ask.content.data(), ask.content.count())) {
                host.warnOnce("Spawn refused: " + content + " is not XML");
            } else {
                // The prefab names the work: a WARNING of its cost or of a cut-short spawn says
                // which file, and a prefab stopped for its cost is not read again.
                TWorkOn on(file);
                TLuaScript::chargeWork(args.L, int64_t(ask.content.count()) * kInstructionsPerContentByte);
                if (!on.refused()) {
                    ask.modFolder = ResourceManager::get().getModFolder();
                    const AskedSpawn asked = spawnAsked(host, file, askOrder(host, file), room);
                    SpawnPreparation* spawn = asked.spawn;
                    if (!spawn) {
                        // Refused: as many prefabs wait as the script may make.
                    } else if (!spawn->keepAsk(std::move(ask))) {
                        // An ask its mod cannot hold is done from its start, and not kept.
                        endSpawnUnderWay(host, spawn);
                        made = spawnContent(host, *scene, ask.content.data(), ask.content.count(), file, ask,
                                            created, room, nullptr, nullptr);
                    } else {
                        // Kept until it is made: what the frame's share cuts short goes on in the
                        // script's later frames, and its line says so.
                        on.goesOnLater();
                        const SpawnPreparation::Ask& kept = spawn->ask();
                        if (hasPlace(host, spawn)) {
                            made = spawnContent(host, *scene, kept.content.data(), kept.content.count(), file,
                                                kept, created, room, spawn, nullptr);
                        } else if (asked.isNew) {
                            // Tried at once, as a small prefab is made; one its share or the
                            // frame's room cannot make waits its turn.
                            made = spawnContent(host, *scene, kept.content.data(), kept.content.count(), file,
                                                kept, created, room, nullptr, &spawn->making());
                            if (waitsForRoom(host, made, room))
                                made = Scene::SpawnResult::UnderWay;
                            else if (made != Scene::SpawnResult::CutShort)
                                endSpawnUnderWay(host, spawn);
                        }
                    }
                }
            }
        } else if (content.length() > int64_t(kMaxPrefabBytes)) {
            host.warnOnce(TString::format("Spawn refused: XML text of %lld bytes, more than %u",
                                          (long long)content.length(), kMaxPrefabBytes));
        } else if (!looksLikeXml(content.c_str(), content.length())) {
            // A path the script meant as a file, or text that is no XML.
            const TString shown = content.length() > 64 ? content.substring(0, 64) + "..." : content;
            host.warnOnce("Spawn refused: \"" + shown + "\" is neither XML text nor a path ending in .xml");
        } else {
            TLuaScript::chargeWork(args.L, content.length() * kInstructionsPerContentByte);
            made = spawnText(host, *scene, content, ask, created, room);
        }
    }
    keepMade(host, *scene, made, created, file);
    for (int32_t i = 0; i < created.count(); i++)
        results.setIndexInt(i + 1, created[i]->handle);
}

SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSpawn, "Spawn",
                "content (string), transform, static flag (boolean, false), join-existing flag (boolean, false) -> "
                "table of the handles of every entity created, in creation order; an empty table when nothing was "
                "created");

}  // namespace

void linkSpawnNatives() {}

void goOnWithSpawnsUnderWay(ScriptCore& host, SpawnsGoOn when)
{
    Scene* scene = gameScene();
    if (!scene || host.mSpawnsUnderWay.isEmpty())
        return;
    const uint64_t frame = TLuaScript::frameNumber();
    // Its tick runs: none of them is given up, those waiting their turn among them.
    if (when == SpawnsGoOn::BeforeTick)
        for (SpawnPreparation* spawn : host.mSpawnsUnderWay)
            spawn->markWorked(frame);
    // A spawn ends as it is made (and a new script's init may spawn for its own script): the
    // list is walked by what it held when the tick began, and the one behind a spawn made takes
    // its place.
    const TArray<SpawnPreparation*> underWay = host.mSpawnsUnderWay;
    for (SpawnPreparation* spawn : underWay) {
        const TString file = spawn->file();  // the spawn ends as it is made
        // A script whose share of the frame is spent goes on in a later frame.
        if (TLuaScript::processorLeftForCurrent() <= 0)
            return;
        if (!hasPlace(host, spawn) || stillAsked(host, *spawn) || !goesOnNow(*spawn, when, frame))
            continue;
        // A frame without room for it (its spawner or the level made what they may in one) is
        // waited out; without room in any frame, it is refused.
        if (const SceneSpawnRoom now = roomNow(host, *scene); now.entities <= 0) {
            if (!laterFrameHasMoreRoom(host, now)) {
                warnTooMany(host, file);
                endSpawnUnderWay(host, spawn);
            }
            continue;
        }
        // Checked and made as its ask would have been, in the script's name and with its rights.
        SceneSpawnRoom room;
        if (!admitSpawn(host, *scene, room)) {
            endSpawnUnderWay(host, spawn);
            continue;
        }
        SpawnNesting nesting;
        TArray<Entity*> created;
        Scene::SpawnResult made = Scene::SpawnResult::Made;
        {
            ModFolderScope modFolder(host);
            ResourceManager::get().setModFolder(spawn->ask().modFolder);
            ScriptRightsScope rights(host);
            TChargeTo charge(host.chargedAccount(), 0, ScriptCore::loadProcessorAllowance());
            // Kept XML text is told as text and has no file for the walk to name.
            const bool text = spawn->ask().text;
            TWorkOn on(text ? TString(kTextWork) : spawn->file(), text ? TWorkOn::Source::Text : TWorkOn::Source::File);
            if (on.refused()) {
                endSpawnUnderWay(host, spawn);
                continue;
            }
            on.goesOnLater();
            spawn->markWentOn(frame);
            const SpawnPreparation::Ask& ask = spawn->ask();
            made = spawnContent(host, *scene, ask.content.data(), ask.content.count(), text ? TString() : spawn->file(),
                                ask, created, room, spawn, nullptr);
        }
        keepMade(host, *scene, made, created, file);
    }
}
