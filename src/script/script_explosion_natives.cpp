// Game natives that destroy and change the world as the game's weapons and tools do:
// explosions, holes of chosen radii, projectiles and shotgun volleys, fires (start, count,
// find, remove) and heat for the blowtorch's burning. Numbers are checked (wrong types and NaN
// are script errors) and then clamped as each function allows.
#include <cfloat>
#include <cmath>

#include "game/player.h"
#include "script/script_arg_checks.h"
#include "script/script_natives.h"
#include "script/script_world_host.h"
#include "script/scriptcore.h"
#include "tlib/script/tluastack.h"
#include "tlib/script/tscript_registration.h"
#include "world/destruction/destruction.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/fire/firesystem.h"
#include "world/scene/scene.h"

namespace {

// Projectile kinds of the scene.
constexpr int32_t kGunProjectile = 0;
constexpr int32_t kRocketProjectile = 2;
constexpr int32_t kBulletProjectile = 5;

// The body's rotation applied to the fire's local position plus the body's position.
TVec3 fireWorldPosition(const Fire& fire)
{
    const Body* body = fire.shape ? fire.shape->getBody() : nullptr;
    return body ? body->transform.transformPoint(fire.localPosition) : fire.localPosition;
}

bool insideBox(const TVec3& p, const TVec3& lo, const TVec3& hi)
{
    return p.x >= lo.x && p.y >= lo.y && p.z >= lo.z && p.x <= hi.x && p.y <= hi.y && p.z <= hi.z;
}

// Explosion (position, size): size clamped to [0.5, 4].
void luaExplosion(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    const ScriptArgs a{host, args, "Explosion"};
    const TVec3 at = a.vector(0, TVec3());
    const float size = clampf(a.number(1, 0.0f), 0.5f, 4.0f);
    if (Scene* scene = gameScene())
        scene->explosion(at, size);
}

// MakeHole (position, soft, medium, hard, silent = false) -> voxels removed.
void luaMakeHole(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    const ScriptArgs a{host, args, "MakeHole"};
    const TVec3 at = a.vector(0, TVec3());
    const float soft = std::fmin(a.number(1, 0.0f), 5.0f);
    const float medium = std::fmin(soft, a.number(2, 0.0f));
    const float hard = std::fmin(medium, a.number(3, 0.0f));
    const bool silent = a.boolean(4, false);
    Scene* scene = gameScene();
    if (!(soft > 0.0f) || !scene || !scene->destruction()) {
        results.pushInt(0);
        return;
    }
    const int32_t before = scene->brokenVoxels;
    scene->destruction()->makeHole(nullptr, at, soft, std::fmax(medium, 0.0f), std::fmax(hard, 0.0f), !silent,
                                   nullptr);
    results.pushInt(scene->brokenVoxels - before);
}

// Shoot (position, direction, type = "bullet", strength = 1, range = 100).
void luaShoot(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    const ScriptArgs a{host, args, "Shoot"};
    const TVec3 at = a.vector(0, TVec3());
    const TVec3 direction = a.vector(1, TVec3(0.0f, 0.0f, -1.0f));
    TString type = "bullet";
    if (args.isString(2)) {
        const TString text = args.getString(2);
        if (text == "rocket" || text == "bullet" || text == "shotgun" || text == "gun")
            type = text;
    } else if (a.given(2) && a.count(2, 0, INT32_MIN + 1, INT32_MAX - 127) == 1) {
        type = "rocket";
    }
    const float strength = clampf(a.number(3, 1.0f), 0.0f, 100.0f);
    const float range = clampf(a.number(4, 100.0f), 0.0f, 10000.0f);
    Scene* scene = gameScene();
    if (!scene)
        return;
    if (type == "shotgun")
        scene->shootShotgun(at, direction, range, strength);
    else
        scene->addProjectile(at, direction,
                             type == "rocket" ? kRocketProjectile : type == "gun" ? kGunProjectile : kBulletProjectile,
                             range, strength);
}

// SpawnFire (position): a fire where something that burns is within reach.
void luaSpawnFire(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    const TVec3 at = ScriptArgs{host, args, "SpawnFire"}.vector(0, TVec3());
    Scene* scene = gameScene();
    if (scene && scene->fire)
        scene->fire->spawnFire(at);
}

// GetFireCount () -> fires burning.
void luaGetFireCount(void*, TLuaStack&, TLuaStack& results)
{
    Scene* scene = gameScene();
    results.pushInt(scene && scene->fire ? scene->fire->count() : 0);
}

// QueryAabbFireCount (min, max) -> fires inside the box, bounds included.
void luaQueryAabbFireCount(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    const ScriptArgs a{host, args, "QueryAabbFireCount"};
    const TVec3 lo = a.vector(0, TVec3()), hi = a.vector(1, TVec3());
    int32_t n = 0;
    Scene* scene = gameScene();
    if (scene && scene->fire)
        for (const Fire& f : scene->fire->fires())
            n += insideBox(fireWorldPosition(f), lo, hi) ? 1 : 0;
    results.pushInt(n);
}

// QueryClosestFire (position, max distance) -> found, position of the nearest fire.
void luaQueryClosestFire(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    const ScriptArgs a{host, args, "QueryClosestFire"};
    const TVec3 at = a.vector(0, TVec3());
    float best = std::fmax(a.number(1, 0.0f), 0.0f);
    bool found = false;
    TVec3 nearest;
    Scene* scene = gameScene();
    if (scene && scene->fire)
        for (const Fire& f : scene->fire->fires()) {
            const TVec3 p = fireWorldPosition(f);
            const float d = (p - at).length();
            if (d < best) {
                best = d;
                nearest = p;
                found = true;
            }
        }
    results.pushBool(found);
    results.pushFloats(&nearest.x, 3);
}

// RemoveAabbFires (min, max) -> how many fires inside the box went out.
void luaRemoveAabbFires(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    const ScriptArgs a{host, args, "RemoveAabbFires"};
    const TVec3 lo = a.vector(0, TVec3()), hi = a.vector(1, TVec3());
    int32_t removed = 0;
    Scene* scene = gameScene();
    if (scene && scene->fire) {
        TArray<Fire>& fires = scene->fire->fires();
        for (int32_t i = 0; i < fires.count();) {
            if (insideBox(fireWorldPosition(fires[i]), lo, hi)) {
                fires.removeAtSwap(i);
                removed++;
            } else {
                i++;
            }
        }
    }
    results.pushInt(removed);
}

// AddHeat (shape, position, amount): heat for the blowtorch's burning around the point.
void luaAddHeat(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    const ScriptArgs a{host, args, "AddHeat"};
    Shape* shape = scriptShape(int32_t(a.numberIn(0, 0.0f, -2147483648.0f, 2147483520.0f)));
    const TVec3 at = a.vector(1, TVec3());
    const float amount = clampf(a.number(2, 0.0f), -1000.0f, 1000.0f);
    Player* player = scriptPlayer();
    if (shape && shape->grid && player)
        player->addHeat(shape, at, amount);
}

SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaExplosion, "Explosion", "position (vector), size (number) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaMakeHole, "MakeHole",
                "position (vector), soft radius, medium radius, hard radius (numbers, 0 when absent), silent "
                "(boolean, false) -> integer");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaShoot, "Shoot",
                "position (vector), direction (vector), type, strength (number, 1), range (number, 100) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSpawnFire, "SpawnFire", "position (vector) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetFireCount, "GetFireCount", "none -> integer");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaQueryAabbFireCount, "QueryAabbFireCount", "min (vector), max (vector) -> integer");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaQueryClosestFire, "QueryClosestFire",
                "position (vector), max distance (number) -> boolean, vector");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaRemoveAabbFires, "RemoveAabbFires", "min (vector), max (vector) -> integer");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaAddHeat, "AddHeat", "shape handle, position (vector), amount (number) -> none");

}  // namespace

void linkExplosionNatives() {}
