// The native functions that the script layer puts on the registration lists (core: the script
// clock and tweens, the registry reads and the pause flag; game: entity lookup, tags,
// descriptions, deletion, events, the script's own id). Their nodes sit in files of a static library that nothing else refers to, so the host
// calls linkScriptNatives when it registers: the call keeps every such file in the program.
#pragma once

#include <cstdint>

class ScriptCore;
class Entity;
class Body;
class Shape;
enum class EntityKind : uint16_t;
class TLuaStack;

void linkScriptNatives();

// One anchor per file of natives.
void linkCoreNatives();
void linkEntityNatives();
void linkLightNatives();
void linkScreenNatives();
void linkEventNatives();
void linkRegistryNatives();
void linkMathNatives();
void linkInputNatives();
void linkPlatformNatives();
void linkFlowNatives();
void linkJointNatives();
void linkBodyNatives();
void linkShapeNatives();
void linkShapeEditNatives();
void linkQueryNatives();
void linkPropertyNatives();
void linkSpawnNatives();
void linkPathNatives();
void linkPlayerNatives();
void linkCameraNatives();
void linkEnvironmentNatives();
void linkSavedShapeNatives();
void linkDebugNatives();
void linkVehicleNatives();
void linkSoundNatives();
void linkHapticNatives();
void linkParticleNatives();
void linkExplosionNatives();
void linkVolumeQueryNatives();
void linkFrameNatives();
void linkEffectNatives();
void linkRobotNatives();
void linkRadioNatives();

// Goes on with the prefabs the script asked to spawn once and that were not made at that ask
// (their models take more than its share of a frame to read), and with the XML text whose making
// its share cut short: called before each of its ticks and after it, within its share. What is
// made becomes the script's own, as the ask's handles would have. Prefab files go on before the
// tick; kept text after it, with what the tick left, so that a try the script builds anew in its
// tick is made first - but before it once it waited a few frames, so that a script asking anew in
// every frame still gets each text it asked for.
enum class SpawnsGoOn { BeforeTick, AfterTick };
void goOnWithSpawnsUnderWay(ScriptCore& host, SpawnsGoOn when);
// Go on with the sounds and loops, and the effect files, whose decode or read the script's call
// left under way: called after each of its ticks, each given half of what the script may spare
// for them (ScriptCore::spareForLoadsNs, sGoingOnUnasked), until done or failed.
void goOnWithSoundsUnderWay(ScriptCore& host);
void goOnWithHapticsUnderWay(ScriptCore& host);

struct ParticleSpawnParams;
// The calling script's particle record (made on first use): the particle setters edit it,
// SpawnParticle spawns with it, and the effect natives overwrite it with their own settings.
ParticleSpawnParams& scriptParticleRecord(ScriptCore& host);

// The scene entity of a valid handle (1 <= handle < the table's count, slot taken); null without
// a scene or for a bad handle.
Entity* scriptEntity(int32_t handle);

// The entity of a valid handle when it is of that kind; null for a bad handle or another kind.
// Natives that expect one kind go through these and answer their default for null: a handle
// of another kind is never cast to the class it does not have.
Entity* scriptEntityOfKind(int32_t handle, EntityKind kind);
Body* scriptBody(int32_t handle);
Shape* scriptShape(int32_t handle);

// The host's filter rejects exactly the bodies among the script's own entities (in list
// order), so its queries see past the machine the script drives.
void rejectOwnBodies(ScriptCore& host);

// Deletes an entity for a script (Delete): a body that belongs to a vehicle takes the whole
// vehicle; an entity whose subtree holds a script that is running now is deleted once the
// thread leaves its last script call. The dynamic bodies touching a deleted body or shape wake,
// and a dynamic body that lost a shape has its mass computed again.
void deleteEntityForScript(Entity* entity);

// ---- Script numbers as integers ---------------------------------------------------------------
// Scripts hand natives doubles, and NaN, infinities and 2^31 arrive as readily as 10. Every
// native that sizes, places, counts or indexes with a script number converts it here: NaN gives
// 0 (lo when 0 lies outside the range), anything else is truncated toward zero and clamped to
// [lo, hi]. Converting a float beyond int32_t directly is undefined, and so are the sums that
// follow; the clamped values keep both well defined.
int32_t scriptInt(double value, int32_t lo, int32_t hi);

// Pixel positions and sizes: ±2^24 is far beyond any target, and sums and differences of a
// handful of such values stay inside int32_t.
inline constexpr int32_t kScriptPixelLimit = 1 << 24;
inline int32_t scriptPixel(double value)
{
    return scriptInt(value, -kScriptPixelLimit, kScriptPixelLimit);
}

// Indices and counts into script text and lists: ±2^30 leaves room for the +1 and -1 of the
// conversions between the script's 1-based and the engine's 0-based positions.
inline constexpr int32_t kScriptIndexLimit = 1 << 30;

// Argument i read as an integer with the rule above; absent or not a number reads as 0 first.
int32_t scriptIntArg(const TLuaStack& args, int32_t i, int32_t lo, int32_t hi);
