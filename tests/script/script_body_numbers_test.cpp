// Every number a script gives a body, a shape, a joint or the world passes one checked reader
// (script_body_numbers.h): refused when not finite, cut to the world's bounds, one WARNING
// naming the native and then only a count. Two tests hold the natives to it through a level
// script on a small scene: a table of the natives that take such numbers, each with the numbers
// scripts make by accident, and a sweep over every native the game registers, which finds any
// native that lets a bad number change the world without a word.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "../support/log_capture.h"
#include "../support/scratch_folder.h"
#include "../world/entity/entity_world.h"
#include "script/script_body_numbers.h"
#include "script/script_natives.h"
#include "script/scriptcore.h"
#include "tlib/script/tscript_registration.h"
#include "world/entity/joint.h"
#include "world/entity/script.h"
#include "world/physics/solver.h"
#include "world/vox/brushcache.h"
#include "world/vox/voxcache.h"

namespace {

// Everything of the world a number can reach, in a fixed order, compared bit for bit (a NaN
// equals itself).
struct WorldNumbers {
    std::vector<float> numbers;
    int32_t entities = 0;
    bool operator==(const WorldNumbers& o) const
    {
        return entities == o.entities && numbers.size() == o.numbers.size() &&
               std::memcmp(numbers.data(), o.numbers.data(), numbers.size() * sizeof(float)) == 0;
    }
};

class BodyNumbersTest : public EntityWorld {
protected:
    BodyNumbersTest()
    {
        installScriptEntityFactory();
        createVoxCache();
        setBrushCache(&brushes);
        build();
    }
    ~BodyNumbersTest() override
    {
        scene.reset();
        setBrushCache(nullptr);
        brushes.clear();
        destroyVoxCache();
        setScriptHostFactory(nullptr);
    }

    Body* block(bool dynamic, const TVec3& corner)
    {
        Body* b = makeBody(dynamic, TTransform(corner, TQuat()));
        addShape(b, makeGrid(2, 2, 2, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); }));
        b->updateMass();
        return b;
    }
    static Shape* shapeOf(Body* b) { return static_cast<Shape*>(b->firstChild); }

    // A floor, a loose box with a neighbour, and a door on a hinge at a wall; the level script.
    void build()
    {
        scene.reset();
        scene.worldBody = makeBody(false);
        block(false, TVec3(-2, 4.8f, -2));
        box = block(true, TVec3(0, 5, 0));
        block(true, TVec3(0.2f, 5, 0));
        Body* wall = block(false, TVec3(3, 0, 0));
        Body* door = block(true, TVec3(3.2f, 0, 0));
        hinge = new Joint(nullptr);
        hinge->attach(shapeOf(wall), shapeOf(door), TVec3(3.2f, 0.1f, 0.1f), TVec3(0, 0.1f, 0.1f));
        hinge->type = Joint::TYPE_HINGE;
        hinge->axisA = hinge->axisB = TVec3(0, 1, 0);
        hinge->limitMin = -0.5f;
        hinge->limitMax = 0.5f;
        const std::string path = folder / "level.lua";
        ScratchFolder::writeFile(path, "");
        script = new Script(nullptr);
        script->setRawPath(TString(path.c_str()));
        EXPECT_TRUE(script->loadScript());
        host = scriptCoreOf(*script);
        start = numbers();
        lastHandle = script->handle;
    }

    // Runs the code in the level script; false when it raised an error.
    bool run(const std::string& code) { return host->mLua.runString(code.c_str()); }

    WorldNumbers numbers()
    {
        WorldNumbers w;
        auto push = [&w](std::initializer_list<float> values) { w.numbers.insert(w.numbers.end(), values); };
        for (EntityKind kind : {EntityKind::Body, EntityKind::Shape, EntityKind::Joint})
            w.entities += scene.kindList(kind).count();
        for (const Entity* e : scene.kindList(EntityKind::Body)) {
            const Body* b = static_cast<const Body*>(e);
            const TTransform& t = b->transform;
            push({t.pos.x, t.pos.y, t.pos.z, t.rot.x, t.rot.y, t.rot.z, t.rot.w, b->velocity.x, b->velocity.y,
                  b->velocity.z, b->angularVelocity.x, b->angularVelocity.y, b->angularVelocity.z, b->invMass,
                  b->dynamic ? 1.0f : 0.0f, b->friction, b->restitution});
        }
        for (const Entity* e : scene.kindList(EntityKind::Shape)) {
            const Shape* s = static_cast<const Shape*>(e);
            const TTransform& t = s->localTransform;
            push({s->density, s->strength, t.pos.x, t.pos.y, t.pos.z, t.rot.x, t.rot.y, t.rot.z, t.rot.w});
        }
        for (const Entity* e : scene.kindList(EntityKind::Joint)) {
            const Joint* j = static_cast<const Joint*>(e);
            push({j->motorTarget, j->motorVelocity, j->motorStrength, j->limitMin, j->limitMax, j->rotStrength,
                  j->rotSpring});
        }
        const TVec3 g = physics().solver().gravity;
        push({g.x, g.y, g.z, float(script ? script->constraintRows.count() : 0)});
        if (script)
            for (const ScriptConstraintRow& r : script->constraintRows)
                push({r.target, r.minImpulse, r.maxImpulse, r.axis.x, r.axis.y, r.axis.z});
        return w;
    }

    // Puts back what numbers() read: what a call made is deleted; when something of the scene
    // is gone, it is built again.
    void restore()
    {
        for (EntityKind kind : {EntityKind::Body, EntityKind::Joint}) {
            const TArray<Entity*> made = scene.kindList(kind);
            for (Entity* e : made)
                if (e->handle > lastHandle)
                    deleteEntityForScript(e);
        }
        if (numbers().entities != start.entities || !script || scene.kindList(EntityKind::Script).count() != 1) {
            build();
            return;
        }
        size_t i = 0;
        const std::vector<float>& n = start.numbers;
        for (Entity* e : scene.kindList(EntityKind::Body)) {
            Body* b = static_cast<Body*>(e);
            b->setTransform(TTransform(TVec3(n[i], n[i + 1], n[i + 2]), TQuat(n[i + 3], n[i + 4], n[i + 5], n[i + 6])));
            b->velocity = TVec3(n[i + 7], n[i + 8], n[i + 9]);
            b->angularVelocity = TVec3(n[i + 10], n[i + 11], n[i + 12]);
            b->dynamic = n[i + 14] != 0.0f;
            b->friction = n[i + 15];
            b->restitution = n[i + 16];
            i += 17;
        }
        for (Entity* e : scene.kindList(EntityKind::Shape)) {
            Shape* s = static_cast<Shape*>(e);
            s->density = n[i];
            s->strength = n[i + 1];
            s->localTransform = TTransform(TVec3(n[i + 2], n[i + 3], n[i + 4]), TQuat(n[i + 5], n[i + 6], n[i + 7], n[i + 8]));
            s->updateWorldBounds(false, true);
            i += 9;
        }
        for (Entity* e : scene.kindList(EntityKind::Body))
            static_cast<Body*>(e)->updateMass();
        for (Entity* e : scene.kindList(EntityKind::Joint)) {
            Joint* j = static_cast<Joint*>(e);
            j->motorTarget = n[i];
            j->motorVelocity = n[i + 1];
            j->motorStrength = n[i + 2];
            j->limitMin = n[i + 3];
            j->limitMax = n[i + 4];
            j->rotStrength = n[i + 5];
            j->rotSpring = n[i + 6];
            i += 7;
        }
        physics().solver().gravity = TVec3(n[i], n[i + 1], n[i + 2]);
        script->constraintRows.clear();
        if (!(numbers() == start))
            build();
    }

    // After one step every body is finite, inside the world and no faster than its limits; the
    // world's gravity and every shape's density are usable numbers.
    void expectAWorldBodiesCanHold(const std::string& what)
    {
        physics().step(1.0f / 60.0f);
        for (const Entity* e : scene.kindList(EntityKind::Body)) {
            const Body* b = static_cast<const Body*>(e);
            const TVec3& p = b->transform.pos;
            const TQuat& q = b->transform.rot;
            ASSERT_TRUE(std::isfinite(p.x + p.y + p.z + q.x + q.y + q.z + q.w)) << what;
            ASSERT_TRUE(std::isfinite(b->invMass) && std::isfinite(b->invInertia.x + b->invInertia.y + b->invInertia.z))
                << what;
            // A body placed at the bound may end a rounding past it.
            EXPECT_LE(fmaxf(fabsf(p.x), fmaxf(fabsf(p.y), fabsf(p.z))), Physics::kMaxBodyCoordinate + 0.01f) << what;
            // The step's own bound on speed lets through a few per cent, from contacts and rows
            // solved after it.
            EXPECT_LE(b->velocity.length(), Physics::kMaxBodySpeed * 1.05f) << what;
            EXPECT_LE(b->angularVelocity.length(), Physics::kMaxBodySpin * 2.0f) << what;
            EXPECT_TRUE(b->invMass == 0.0f || b->invMass < 1.0e3f) << what << ": a body of " << 1.0f / b->invMass
                                                                    << " kg";
        }
        for (const Entity* e : scene.kindList(EntityKind::Shape)) {
            const float d = static_cast<const Shape*>(e)->density;
            EXPECT_TRUE(d == 0.0f || (d >= Shape::kMinDensity && d <= Shape::kMaxDensity)) << what << ": density " << d;
        }
        for (const Entity* e : scene.kindList(EntityKind::Joint)) {
            const Joint* j = static_cast<const Joint*>(e);
            EXPECT_TRUE(j->motorTarget == FLT_MAX || fabsf(j->motorTarget) <= Physics::kMaxBodyCoordinate) << what;
            EXPECT_FALSE(std::isnan(j->motorVelocity + j->motorStrength + j->limitMin + j->limitMax)) << what;
        }
        const TVec3 g = physics().solver().gravity;
        EXPECT_LE(fmaxf(fabsf(g.x), fmaxf(fabsf(g.y), fabsf(g.z))), kScriptMaxGravity) << what;
    }

    BrushCache brushes;
    ScratchFolder folder;
    Body* box = nullptr;
    Joint* hinge = nullptr;
    Script* script = nullptr;
    ScriptCore* host = nullptr;
    WorldNumbers start;
    int32_t lastHandle = 0;
};

// What `X` stands for in a case: numbers no float can hold (0/0 and math.huge come from ordinary
// arithmetic; 1e300 is past any float), and finite numbers past the world's bounds.
const char* const kNotFinite[] = {"0/0", "math.huge", "-math.huge", "1e300"};
const char* const kPastBounds[] = {"1e30", "2e4", "-2e4"};

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

const char* kCrate = "<body><voxbox size='2 2 2' material='wood'/></body>";

// Each native that gives a body, shape, joint or the world a number, with X each of the numbers
// above (a rotation, a bound on a push, a lower density: only where the case says), called
// twice: after one step every body is finite and within the world's bounds, and each native
// logged exactly one WARNING, the rest counted in one line when the script goes.
TEST_F(BodyNumbersTest, EachNativeRefusesOrCutsANumberNoBodyCanHoldWithOneWarning)
{
    // A rope from the wall's top to the door's, kept by restore.
    Joint* rope = new Joint(nullptr);
    rope->createRope(TVec3(3.1f, 0.2f, 0.1f), TVec3(3.3f, 0.2f, 0.1f), 0.1f, TColor(1, 1, 1), 0.5f, 1.0f, 0.0f, nullptr);
    ASSERT_TRUE(rope->shapeA && rope->shapeB);
    start = numbers();
    lastHandle = rope->handle;
    const std::string b = std::to_string(box->handle), s = std::to_string(shapeOf(box)->handle),
                      j = std::to_string(hinge->handle);
    const struct {
        const char* native;
        std::string call;
        bool pastBounds; // besides the numbers that are not finite, those past the bounds
    } cases[] = {
        {"Spawn", std::string("Spawn(\"") + kCrate + "\", {pos = {X, 6, 0}})", true},
        {"Spawn", std::string("Spawn(\"") + kCrate + "\", {pos = {0, 6, 0}, rot = {X, 0, 0, 1}})", false},
        {"SetBodyTransform", "SetBodyTransform(" + b + ", {pos = {X, 5, 0}})", true},
        {"SetBodyTransform", "SetBodyTransform(" + b + ", {pos = {0, 5, 0}, rot = {0, X, 0, 1}})", false},
        {"SetBodyVelocity", "SetBodyVelocity(" + b + ", {X, 0, 0})", true},
        {"SetBodyAngularVelocity", "SetBodyAngularVelocity(" + b + ", {0, X, 0})", true},
        {"ApplyBodyImpulse", "ApplyBodyImpulse(" + b + ", Vec(0.1, 5.1, 0.1), Vec(X, 0, 0))", true},
        {"ApplyBodyImpulse", "ApplyBodyImpulse(" + b + ", Vec(X, 5.1, 0.1), Vec(1, 0, 0))", true},
        {"SetShapeDensity", "SetShapeDensity(" + s + ", X)", true},
        {"SetShapeDensity", "SetShapeDensity(" + s + ", -1)", false},
        {"SetShapeDensity", "SetShapeDensity(" + s + ", 1e-30)", false},
        {"SetShapeLocalTransform", "SetShapeLocalTransform(" + s + ", {pos = {X, 0, 0}})", true},
        {"SetGravity", "SetGravity({X, -10, 0})", true},
        {"SetJointMotor", "SetJointMotor(" + j + ", X)", true},
        {"SetJointMotorTarget", "SetJointMotorTarget(" + j + ", X)", true},
        {"SetJointMotorTarget", "SetJointMotorTarget(" + j + ", 10, 0/0)", false},
        {"ConstrainPosition", "ConstrainPosition(" + b + ", 0, Vec(0.1, 5.1, 0.1), Vec(X, 1, 0))", true},
        {"ConstrainOrientation", "ConstrainOrientation(" + b + ", 0, Quat(), {X, 0, 0, 1})", false},
        {"ConstrainVelocity", "ConstrainVelocity(" + b + ", 0, Vec(0.1, 5.1, 0.1), Vec(1, 0, 0), X)", true},
        {"ConstrainAngularVelocity", "ConstrainAngularVelocity(" + b + ", 0, Vec(0, 1, 0), X)", true},
        {"SetProperty", "SetProperty(" + s + ", 'density', X)", true},
        {"SetProperty", "SetProperty(" + b + ", 'friction', X)", false},
        {"SetProperty", "SetProperty(" + b + ", 'friction', -1)", false},
        {"SetProperty", "SetProperty(" + b + ", 'restitution', X)", false},
        {"SetProperty", "SetProperty(" + b + ", 'transform', {pos = {X, 5, 0}})", true},
        {"SetProperty", "SetProperty(" + j + ", 'rotspring', X)", true},
        {"SetProperty", "SetProperty(" + std::to_string(rope->handle) + ", 'slack', X)", true},
        {"SetProperty", "SetProperty(" + std::to_string(rope->handle) + ", 'maxstretch', X)", true},
    };
    LogCapture log(LOG_WARNING);
    std::set<std::string> natives;
    for (const auto& c : cases) {
        natives.insert(c.native);
        std::vector<std::string> values(std::begin(kNotFinite), std::end(kNotFinite));
        if (c.pastBounds)
            values.insert(values.end(), std::begin(kPastBounds), std::end(kPastBounds));
        if (c.call.find('X') == std::string::npos)
            values = {""};
        for (const std::string& x : values) {
            restore();
            const std::string call = replaced(c.call, "X", x);
            const int64_t counted = scriptNumbersRefused();
            EXPECT_TRUE(run(call)) << call << ": " << host->mLua.getLastError().c_str();
            EXPECT_TRUE(run(call)) << call;
            EXPECT_GE(scriptNumbersRefused() - counted, 2) << call << ": each refusal or cut is counted";
            expectAWorldBodiesCanHold(call);
            if (HasFatalFailure())
                return;
        }
    }
    for (const std::string& native : natives)
        EXPECT_EQ(log.count(native + ": a number no body can hold"), 1u) << native << "\n" << log.text();
    EXPECT_FALSE(log.contains("put back")) << "no body was left for the step to put back";
    // The count: when the script goes, one line says how many there were.
    host->unload();
    EXPECT_EQ(log.count("numbers no body can hold were refused or cut in all"), 1u) << log.text();
}

// Natives that read their numbers another way, each with its reason. A native not named here
// that lets a number it was given change a body, a shape, a joint or the world without a
// WARNING (or a script error) fails the sweep below.
const struct {
    const char* native;
    const char* why;
} kOtherReaders[] = {
    {"Explosion", "ScriptArgs: a script error for a number that is not finite; the size is held to 0.5 ... 4"},
    {"Shoot", "ScriptArgs: a script error for a number that is not finite; strength and range are held"},
    {"MakeHole", "ScriptArgs: a script error for a number that is not finite; the radii are held to 5 m"},
    // Voxel coordinates: whole numbers held to what a grid may be (scriptInt); they change which
    // voxels a shape has, never a place, a speed or a push.
    {"DrawShapeLine", "voxel coordinates (scriptInt)"},
    {"DrawShapeBox", "voxel coordinates (scriptInt)"},
    {"ResizeShape", "voxel coordinates (scriptInt)"},
};

// The natives the sweep does not call: they reach past the world (files, the game's menus).
const char* const kNotCalled[] = {"SaveShape"};

bool named(const char* native)
{
    for (const auto& o : kOtherReaders)
        if (std::strcmp(o.native, native) == 0)
            return true;
    for (const char* n : kNotCalled)
        if (std::strcmp(n, native) == 0)
            return true;
    return false;
}

// Every native of the game's list, called with a number, a vector or a transform that no body
// can hold: alone, and after a handle (a body, a shape, a joint) in each argument up to the
// fifth, the others nil. The native used the number without a word (the checked reader's count,
// a WARNING naming it, or a script error) when the world it leaves is different from what the
// same call with a usable number leaves, and, for a huge number, the same as what twice that
// number leaves (it was cut in silence). Where the world changed, one step shows every body
// finite and within the world.
TEST_F(BodyNumbersTest, EveryRegisteredNativeTakesItsNumbersThroughTheCheckedReader)
{
    const struct {
        const char* bad;
        const char* usable;
    } forms[] = {
        {"0/0", "0.5"},
        {"1e30", "0.5"},
        // A direction or rotation of the same direction as the huge one reads the same.
        {"{0/0, 0/0, 0/0}", "{0.5, 0.5, -0.5}"},
        {"{1e30, 1e30, -1e30}", "{0.5, 0.5, -0.5}"},
        {"{pos = {0/0, 0/0, 0/0}, rot = {0/0, 0, 0, 1}}", "{pos = {0.5, 5, 0.5}, rot = {0, 0, 0, 1}}"},
        {"{pos = {1e30, 1e30, 1e30}, rot = {0, 0, 0, 1}}", "{pos = {0.5, 5, 0.5}, rot = {0, 0, 0, 1}}"},
    };
    std::vector<std::string> silent;
    int32_t calledNatives = 0;
    LogCapture log(LOG_WARNING);
    for (const ScriptFunctionRegistration* r = scriptFunctionList(SCRIPT_LIST_GAME); r; r = r->next) {
        if (named(r->name))
            continue;
        calledNatives++;
        restore();
        const std::string native = r->name;
        // The argument lists, "X" where the number goes.
        std::vector<std::string> argumentLists = {"X"};
        for (const std::string& handle : {std::to_string(box->handle), std::to_string(shapeOf(box)->handle),
                                          std::to_string(hinge->handle)}) {
            std::string args = handle;
            for (int32_t slot = 1; slot < 5; slot++) {
                argumentLists.push_back(args + ", X");
                args += ", nil";
            }
        }
        // The world after the call with X as given; whether the native said a word.
        auto worldAfter = [&](const std::string& args, const std::string& x, bool& said) {
            restore();
            const int64_t counted = scriptNumbersRefused();
            const size_t lines = log.lines().size();
            run("ok = pcall(" + native + ", " + replaced(args, "X", x) + ")");
            said = !host->mLua.getGlobalBool("ok") || scriptNumbersRefused() > counted;
            for (size_t i = lines; i < log.lines().size(); i++)
                said = said || log.lines()[i].find(native) != std::string::npos;
            return numbers();
        };
        bool reported = false;
        for (const std::string& args : argumentLists) {
            for (const auto& f : forms) {
                bool said = false, unused = false;
                const WorldNumbers usable = worldAfter(args, f.usable, unused);
                const std::string huge = f.bad;
                const bool isHuge = huge.find("1e30") != std::string::npos;
                const WorldNumbers twice = isHuge ? worldAfter(args, replaced(huge, "1e30", "2e30"), unused) : usable;
                const WorldNumbers bad = worldAfter(args, huge, said);
                const bool used = !(bad == usable) && (!isHuge || bad == twice);
                const std::string call = native + "(" + replaced(args, "X", huge) + ")";
                if (!said && used && !reported) {
                    silent.push_back(call);
                    reported = true;
                }
                // What changed nothing needs no step to show it.
                if (!(bad == start))
                    expectAWorldBodiesCanHold(call);
                if (HasFatalFailure())
                    return;
            }
        }
    }
    EXPECT_GT(calledNatives, 200);
    std::string list;
    for (const std::string& s : silent)
        list += "\n  " + s;
    EXPECT_TRUE(silent.empty()) << "natives that let a bad number change the world without a word:" << list;
}

} // namespace
