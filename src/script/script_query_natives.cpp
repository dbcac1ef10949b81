// Game natives that ask the world questions - rays, swept spheres, closest points and box
// overlaps - through the calling script's query filter, and the natives that fill that filter
// just before a query. Each filtered query puts the filter back to its defaults afterwards, so a
// filter applies to exactly one query.
#include "script/script_natives.h"
#include "script/script_world.h"
#include "script/scriptcore.h"
#include "tlib/script/tscript_registration.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"

namespace {

// Each of the four queries calls this last, after its results are pushed. They have no early
// return, so a call without a scene or with a useless distance still clears the filter instead of
// leaving it for the next query.
void resetFilter(ScriptCore& host)
{
    host.mFilter.reset();
}

// ---- Filter -------------------------------------------------------------------------------------

// QueryRequire (words): each of "static", "dynamic", "large", "small", "physical", "visible"
// (exact) becomes a required flag; other words are ignored.
void luaQueryRequire(void* owner, TLuaStack& args, TLuaStack&)
{
    static const struct {
        const char* word;
        uint32_t flag;
    } kWords[] = {{"static", SHAPE_QUERY_STATIC},     {"dynamic", SHAPE_QUERY_DYNAMIC},
                  {"large", SHAPE_QUERY_LARGE},       {"small", SHAPE_QUERY_SMALL},
                  {"physical", SHAPE_QUERY_PHYSICAL}, {"visible", SHAPE_QUERY_VISIBLE}};
    const TString text = args.getString(0);
    const char* s = text.c_str();
    const int32_t n = text.length();
    // The loop header has no increment, since each pass moves i past the blanks and then past one
    // word. With "static  large" the first pass takes 0 to 6, the second skips two blanks and
    // takes 8 to 13. Trailing blanks give one last empty word, which matches nothing.
    for (int32_t i = 0; i < n;) {
        while (i < n && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n'))
            i++;
        const int32_t start = i;
        while (i < n && !(s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n'))
            i++;
        const TString word = text.substring(start, i);
        // Flags are OR-ed in, so repeated words change nothing and several calls before one query
        // add up.
        for (const auto& w : kWords)
            if (word == w.word)
                hostOf(owner).mFilter.mRequire |= w.flag;
    }
}

void luaQueryRejectBody(void* owner, TLuaStack& args, TLuaStack&)
{
    // When no body comes back the filter stays as it was, and the next query runs without this
    // rejection.
    if (Body* body = scriptBodyArg(hostOf(owner), "QueryRejectBody", args, 0))
        hostOf(owner).mFilter.rejectBody(body);
}

void luaQueryRejectShape(void* owner, TLuaStack& args, TLuaStack&)
{
    if (Shape* shape = scriptShapeArg(hostOf(owner), "QueryRejectShape", args, 0))
        hostOf(owner).mFilter.rejectShape(shape);
}

// QueryRejectShapes (table of handles): the valid shapes among them.
void luaQueryRejectShapes(void* owner, TLuaStack& args, TLuaStack&)
{
    // Anything but a table counts as length 0 and leaves the filter alone.
    const int32_t n = args.isTable(0) ? args.getTableLength(0) : 0;
    if (n <= 0)
        return;
    // The table lives in the script's bounded heap, so one buffer of its length is bounded too.
    TArray<int32_t> handles;
    // The buffer must have its full size before getInts, which is handed only the raw pointer and
    // the count.
    handles.resize(n);
    args.getInts(0, handles.data(), n);
    // A handle with no entity, or with one of another kind, is skipped and the rest still count.
    // The kind test comes first, so the cast runs only on entities marked as shapes.
    for (int32_t handle : handles)
        if (Entity* e = scriptEntity(handle); e && e->kind == EntityKind::Shape)
            if (Shape* shape = dynamic_cast<Shape*>(e))
                hostOf(owner).mFilter.rejectShape(shape);
}

// QueryLayerFilter (mask): the game's own content only.
void luaQueryLayerFilter(void* owner, TLuaStack& args, TLuaStack&)
{
    // This stands before the write, so that a call it stops does not change the mask.
    hostOf(owner).requireInternal("QueryLayerFilter");
    // Only the low eight bits are kept: 0x1ff becomes 0xff, 256 becomes 0 and -1 becomes 0xff.
    hostOf(owner).mFilter.mLayers = uint8_t(uint32_t(args.getInt(0)) & 0xff);
}

// ---- Queries ------------------------------------------------------------------------------------

// QueryRaycast (origin, direction, max distance, radius = 0, reject transparent = false)
//   -> hit, distance, normal, shape.
void luaQueryRaycast(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptCore& host = hostOf(owner);
    const TVec3 origin = scriptVecArg(args, 0);
    const TVec3 direction = scriptVecArg(args, 1);
    const float maxDistance = args.getFloat(2);
    const float radius = args.getFloat(3);
    // Unlike the rest of the filter, this flag comes from the query's own argument and is
    // overwritten on every call.
    host.mFilter.mRejectTransparent = args.getBool(4) ? 1 : 0;
    float distance = maxDistance;
    TVec3 normal, point;
    Shape* shape = nullptr;
    bool hit = false;
    // The comparison is also false for NaN, so such a distance never reaches the scene and counts
    // as a miss.
    if (const Scene* scene = gameScene(); scene && maxDistance > 0.0f) {
        // Only a radius above zero sweeps a sphere; zero, a negative value or NaN falls back to
        // the thin ray. The direction is passed on as the script gave it, without normalising.
        hit = radius > 0.0f ? scene->sphereCast(radius, origin, direction, maxDistance, host.mFilter, &distance, &point,
                                                &normal, &shape, nullptr, nullptr)
                            : scene->raycast(origin, direction, maxDistance, host.mFilter, &distance, &normal, &shape,
                                             nullptr, nullptr);
    }
    // A miss has fixed results whatever the scene left in the outputs: with a maximum of 50 the
    // script gets false, 50, a zero normal and handle 0.
    if (!hit) {
        distance = maxDistance;
        normal = TVec3();
        shape = nullptr;
    }
    // The order of the pushes is the order in which the script receives the values, so it has to
    // agree with the signature text registered below.
    results.pushBool(hit);
    results.pushFloat(distance);
    pushScriptVec(results, normal);
    results.pushInt(shape ? shape->handle : 0);
    resetFilter(host);
}

// QueryClosestPoint (origin, max distance, reject transparent = false) -> hit, point, normal,
// shape.
void luaQueryClosestPoint(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptCore& host = hostOf(owner);
    const TVec3 origin = scriptVecArg(args, 0);
    const float maxDistance = args.getFloat(1);
    host.mFilter.mRejectTransparent = args.getBool(2) ? 1 : 0;
    TVec3 point, normal;
    Shape* shape = nullptr;
    bool hit = false;
    if (const Scene* scene = gameScene(); scene && maxDistance > 0.0f)
        hit = scene->queryClosestPoint(origin, maxDistance, host.mFilter, &point, &normal, &shape, nullptr, nullptr);
    // The zero point of a miss looks just like a real hit at the world's origin, so scripts have
    // to test the first result.
    if (!hit) {
        point = normal = TVec3();
        shape = nullptr;
    }
    results.pushBool(hit);
    pushScriptVec(results, point);
    pushScriptVec(results, normal);
    results.pushInt(shape ? shape->handle : 0);
    resetFilter(host);
}

template <typename T>
void pushEntities(TLuaStack& results, const TArray<T*>& list)
{
    // The table is made even for an empty list, so the script can always iterate over it. Lua
    // counts from 1, so list[0] lands at index 1.
    results.pushNewTable();
    for (int32_t i = 0; i < list.count(); i++)
        results.setIndexInt(i + 1, list[i]->handle);
}

// QueryAabbBodies (min, max) / QueryAabbShapes (min, max) -> table of handles.
void luaQueryAabbBodies(void* owner, TLuaStack& args, TLuaStack& results)
{
    TArray<Body*> bodies;
    // Without a scene the list stays empty. The corners are passed on as given, not sorted into
    // minimum and maximum here.
    if (const Scene* scene = gameScene())
        scene->queryAabbBodies(&bodies, scriptVecArg(args, 0), scriptVecArg(args, 1), hostOf(owner).mFilter);
    pushEntities(results, bodies);
    resetFilter(hostOf(owner));
}

void luaQueryAabbShapes(void* owner, TLuaStack& args, TLuaStack& results)
{
    TArray<Shape*> shapes;
    if (const Scene* scene = gameScene())
        scene->queryAabbShapes(&shapes, scriptVecArg(args, 0), scriptVecArg(args, 1), hostOf(owner).mFilter);
    pushEntities(results, shapes);
    resetFilter(hostOf(owner));
}

// The script reference splits each signature at " -> " into arguments and results, and shows "?"
// for the results if the arrow is missing. It takes the group from the source file's name, so
// these natives appear under "query".
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaQueryRequire, "QueryRequire", "flags (string) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaQueryRejectBody, "QueryRejectBody", "body (handle) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaQueryRejectShape, "QueryRejectShape", "shape (handle) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaQueryRejectShapes, "QueryRejectShapes", "shapes (table of handles) -> none");
// The internal form marks the native "no" in the reference's mods column; the function makes its
// own requireInternal check as well.
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaQueryLayerFilter, "QueryLayerFilter", "layer mask (integer) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaQueryRaycast, "QueryRaycast",
                "origin (vector), direction (vector), max distance (number), radius (number, 0), reject transparent "
                "(boolean, false) -> hit (boolean), distance (number), normal (vector), shape (handle)");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaQueryClosestPoint, "QueryClosestPoint",
                "origin (vector), max distance (number), reject transparent (boolean, false) -> hit (boolean), point "
                "(vector), normal (vector), shape (handle)");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaQueryAabbBodies, "QueryAabbBodies",
                "min (vector), max (vector) -> table of body handles");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaQueryAabbShapes, "QueryAabbShapes",
                "min (vector), max (vector) -> table of shape handles");

}  // namespace

// Everything else here is in an unnamed namespace, so a call to this empty function gives the
// linker a reason to pull the file out of a library, and its registrations with it.
void linkQueryNatives() {}
