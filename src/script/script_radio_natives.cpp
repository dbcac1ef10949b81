// Game natives of the built-in radio link devices: a transmitter and a receiver work only while
// they see each other. RadiolinkCheckConnectionCPP probes the line between them with a small
// bundle of rays, so that neither a thin obstacle nor a small gap decides alone, and
// RadiolinkDrawLinesCPP draws the wavy beam, its wave running along with the script's clock.
// Both are internal only; wrong types, NaN and beams too long to draw are script errors.
#include <cmath>

#include "script/script_arg_checks.h"
#include "script/script_natives.h"
#include "script/script_world.h"
#include "script/scriptcore.h"
#include "tlib/script/tluastack.h"
#include "tlib/script/tscript_registration.h"
#include "world/entity/shape.h"
#include "world/scene/scene.h"
#include "world/scene/scene_host.h"

namespace {

constexpr float kPi = 3.14159265f;
// Four segments a metre: a beam longer than this would queue more lines than a frame draws.
constexpr float kMaxBeamLength = 1024.0f;

// RadiolinkCheckConnectionCPP (from, to, shape A, shape B) -> connected, direction, distance.
// The two devices' own shapes do not block; one clear ray of seven is enough.
void luaRadiolinkCheckConnection(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptCore& host = hostOf(owner);
    host.requireInternal("RadiolinkCheckConnectionCPP");
    const ScriptArgs a{host, args, "RadiolinkCheckConnectionCPP"};
    const TVec3 from = a.vector(0, TVec3());
    const TVec3 to = a.vector(1, TVec3());
    TVec3 direction = to - from;
    const float d = direction.length();
    bool connected = false;
    if (d > 0.0f) {
        direction /= d;
        for (int32_t i = 2; i <= 3; i++)
            if (Shape* shape = scriptShape(a.handle(i)))
                host.mFilter.rejectShape(shape);
        host.mFilter.mRequire = SHAPE_QUERY_PHYSICAL;
        host.mFilter.mRejectTransparent = 1;
        const TVec3 offsets[7] = {TVec3(-0.15f, 0, 0), TVec3(0.15f, 0, 0), TVec3(0, -0.15f, 0), TVec3(0, 0.15f, 0),
                                  TVec3(0, 0, -0.15f), TVec3(0, 0, 0.15f), TVec3(0, 0, 0)};
        const Scene* scene = gameScene();
        for (const TVec3& o : offsets)
            if (!scene || !scene->raycast(from + o, direction, d, host.mFilter, nullptr, nullptr, nullptr, nullptr,
                                          nullptr)) {
                connected = true;
                break;
            }
        host.mFilter = Filter();
    } else {
        direction = TVec3();
    }
    results.pushBool(connected);
    pushScriptVec(results, direction);
    results.pushFloat(d);
}

// RadiolinkDrawLinesCPP (amplitude, length, axis, start, end, scale, red, green, blue, alpha):
// a beam from start to end, straight at both ends and bulging most midway, in at least three
// segments (four a metre).
void luaRadiolinkDrawLines(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = hostOf(owner);
    host.requireInternal("RadiolinkDrawLinesCPP");
    const ScriptArgs a{host, args, "RadiolinkDrawLinesCPP"};
    const float amplitude = a.number(0, 0.0f);
    const float length = a.numberIn(1, 0.0f, -kMaxBeamLength, kMaxBeamLength);
    const TVec3 axis = a.vector(2, TVec3());
    const TVec3 p0 = a.vector(3, TVec3());
    const TVec3 p1 = a.vector(4, TVec3());
    const float scale = a.number(5, 0.0f);
    const TColor colour(a.number(6, 0.0f), a.number(7, 0.0f), a.number(8, 0.0f), a.number(9, 0.0f));
    Scene* scene = gameScene();
    SceneHost* draw = scene ? scene->host() : nullptr;
    if (!draw)
        return;
    const TVec3 s1 = normalize(axis.cross(kAxisY));
    const TVec3 s2 = normalize(axis.cross(s1));
    const int32_t fourPerMetre = int32_t(std::floor(4.0f * length));
    const int32_t n = fourPerMetre > 3 ? fourPerMetre : 3;
    const float c = -20.0f * host.mTime;
    TVec3 previous = p0;
    for (int32_t k = 2; k <= n; k++) {
        const float t = float(k) / float(n);
        const float phi = 5.0f * length * t + c;
        const float w = std::sin(kPi * t) * amplitude * scale;
        const TVec3 point = k == n ? p1 : p0 * (1.0f - t) + p1 * t + (s1 * std::sin(phi) + s2 * std::cos(phi)) * w;
        draw->drawLine(previous, point, colour);
        previous = point;
    }
}

SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaRadiolinkCheckConnection, "RadiolinkCheckConnectionCPP",
                "from (vector), to (vector), shape A (handle), shape B (handle) -> connected (boolean), direction "
                "(vector), distance (number)");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaRadiolinkDrawLines, "RadiolinkDrawLinesCPP",
                "amplitude (number), length (number), axis (vector), start (vector), end (vector), scale (number), "
                "red, green, blue, alpha (numbers) -> none");

}  // namespace

void linkRadioNatives() {}
