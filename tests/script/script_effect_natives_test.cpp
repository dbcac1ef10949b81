// The effect natives of the built-in effect scripts, judged by the particles they leave in the
// scene's systems and the velocities they give bodies: fire, smoke and trail states age and
// emit, debris and sparks burst, a smoke stream follows the camera distance and hands back its
// carry, the tornado pulls, lifts and spins, and the funnel and wind dust spawn their counts.
// Wrong types, NaN, huge counts and states of the wrong type are script errors, and a mod's
// script may not call them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "script_world_test_support.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/particles/particlesystem.h"

namespace {

class EffectNativesTest : public ScriptWorldFixture {
protected:
    EffectNativesTest() { scene.particles->setup(TAabb(TVec3(-100, -100, -100), TVec3(100, 100, 100))); }
    ParticleSystem& system(int32_t key) { return *scene.particles->getSystem(key); }
    int32_t count(int32_t key) { return system(key).count(); }
    int32_t total() { return count(0) + count(1) + count(2); }
};

TEST_F(EffectNativesTest, FireAndSmokeStatesAgeAndEmitUntilTheirLifeEnds)
{
    run("fire = TSharedUserdata.create('fire') fire.size = 1 fire.life = 2 "
        "fireUpdateCPP(fire, Vec(0, 1, 0), 0.5)");
    EXPECT_EQ(count(1), 16);  // flames collide
    EXPECT_EQ(run("out = tostring(fire.age)"), "0.5");
    run("fireUpdateCPP(fire, Vec(0, 1, 0), 1.6)");  // age 2.1: burnt out
    EXPECT_EQ(count(1), 16);
    EXPECT_FLOAT_EQ(system(1).settings()[0].radius.start, 0.75f);  // size × k at k = 0.75

    run("smoke = TSharedUserdata.create('smoke') smoke.size = 1 smoke.life = 10 smoke.amount = 10 "
        "smokeUpdateCPP(smoke, Vec(0, 1, 0), 0.01)");
    EXPECT_EQ(count(0), 9);  // int(0.999 × 10)
    EXPECT_EQ(host.mParticleType, TString("smoke"));
    run("smokeUpdateCPP(smoke, Vec(0, 1, 0), 9.1)");  // k below 0.1: none
    EXPECT_EQ(count(0), 9);

    // What the effect set stays the script's record: SpawnParticle now makes smoke.
    run("SpawnParticle(Vec(0, 1, 0), Vec(0, 0, 0), 1)");
    EXPECT_EQ(count(0), 10);
}

TEST_F(EffectNativesTest, ATrailMovesItsHeadAndSpacesItsSmokeByItsRadius)
{
    run("trail = TSharedUserdata.create('trail') trail.vel = Vec(10, 0, 0) trail.damp = 1 trail.size = 0.5 "
        "trail.life = 1 done = {}");
    for (int i = 0; i < 8; i++)
        run("done[#done + 1] = tostring(trailUpdateCPP(trail, 0.1))");
    // Age 0.8: still going; the head moved 10 × dt a call.
    EXPECT_EQ(run("out = table.concat(done, ',')"), "false,false,false,false,false,false,false,false");
    EXPECT_EQ(run("out = string.format('%.2f', trail.pos[1])"), "8.00");
    const int32_t laid = count(0);
    ASSERT_GT(laid, 4);
    // Spacing 0.8 r / |v| in time: neighbouring puffs about 0.8 r apart (r shrinks with k).
    const auto& particles = system(0).particles();
    for (int32_t i = 1; i < laid; i++) {
        const float gap = particles[i].position.x - particles[i - 1].position.x;
        EXPECT_LE(gap, 1.0f + 1e-4f) << i;  // at most one head move a call
        EXPECT_GE(gap, 0.0f) << i;
    }
    // 8 m travelled with puffs 0.8 r apart, r from 0.5 down to 0.15.
    EXPECT_GE(laid, int32_t(8.0f / (0.8f * 0.5f)));
    EXPECT_LE(laid, int32_t(8.0f / (0.8f * 0.15f)) + 1);
    // Finished once the age passes 0.9 of the life.
    EXPECT_EQ(run("out = tostring(trailUpdateCPP(trail, 0.05)) .. tostring(trailUpdateCPP(trail, 0.1))"), "falsetrue");

    // A trail that stands still lays one puff and then none; a life of 0 ends at once.
    run("still = TSharedUserdata.create('trail') still.life = 10 still.size = 1 still.damp = 1");
    const int32_t before = count(0);
    EXPECT_EQ(run("out = tostring(trailUpdateCPP(still, 0.1)) .. tostring(trailUpdateCPP(still, 0.1)) "
                  ".. tostring(trailUpdateCPP(TSharedUserdata.create('trail'), 0.1))"),
              "falsefalsetrue");
    EXPECT_EQ(count(0), before + 1);
}

TEST_F(EffectNativesTest, DebrisAndSparksBurstFromThePoint)
{
    run("ParticleRadius(3) explosionDebrisCPP(Vec(0, 2, 0), 0, 5)");
    EXPECT_EQ(total(), 0);
    EXPECT_FLOAT_EQ(host.mParticleRecord->radius.start, 0.5f);  // reset
    EXPECT_EQ(host.mParticleRecord->tile, 6);
    run("explosionDebrisCPP(Vec(0, 2, 0), 30, 5)");
    EXPECT_EQ(count(1), 30);

    run("explosionSparksCPP(Vec(0, 2, 0), 20, 10) explosionSparksCPP(Vec(0, 2, 0), -4, 10)");
    ASSERT_EQ(count(1), 50);
    float rise = 0.0f;
    for (int32_t i = 30; i < 50; i++)
        rise += system(1).particles()[i].velocity.y;
    EXPECT_NEAR(rise / 20.0f, 10.0f, 4.0f);
    EXPECT_FLOAT_EQ(system(1).settings()[49].emissive.start, 5.0f);
}

TEST_F(EffectNativesTest, ASmokeStreamCarriesItsFractionAndFadesWithCameraDistance)
{
    // The emitter sits at the camera (the origin without a game).
    Shape* shape = addShape(makeBody(false), makeGrid(2, 2, 2));
    const std::string s = h(shape);
    EXPECT_EQ(run("out = FxEmitSmokeCPP('', " + s + ", Vec(0, 0, 0), Vec(0, 1, 0), 0, 1, '', 0)"), "1");
    EXPECT_EQ(total(), 0);
    EXPECT_EQ(run("out = FxEmitSmokeCPP('', " + s + ", Vec(0, 0, 0), Vec(0, 1, 0), 0, 1, '', 1)"), "1");
    EXPECT_EQ(count(0), 1);
    EXPECT_TRUE(vecNear(system(0).particles()[0].position, TVec3(), 0.41f * std::sqrt(2.0f)));
    EXPECT_FLOAT_EQ(system(0).settings()[0].color.start.r, 0.8f);

    // 30 m away: nothing added; brown starts brown; subtle is fainter.
    EXPECT_EQ(run("out = FxEmitSmokeCPP('', " + s + ", Vec(30, 0, 0), Vec(0, 1, 0), 0, 1, '', 0.5)"), "0.5");
    run("FxEmitSmokeCPP('', " + s + ", Vec(0, 0, 0), Vec(0, 1, 0), 0, 1, 'brown', 1)");
    EXPECT_FLOAT_EQ(system(0).settings()[1].color.start.r, 0.35f);
    run("FxEmitSmokeCPP('', " + s + ", Vec(0, 0, 0), Vec(0, 1, 0), 0, 1, 'subtle', 1)");
    EXPECT_FLOAT_EQ(system(0).settings()[2].alpha.start, 0.2f);
    EXPECT_EQ(run("out = tostring(select('#', FxEmitSmokeCPP('', 99999, Vec(), Vec(), 0, 1, '', 0)))"), "0");
}

TEST_F(EffectNativesTest, TheTornadoPullsLiftsAndSpinsOnlyWhatItMay)
{
    const auto dynamicBox = [&](const TVec3& at) {
        Body* body = makeBody(true, TTransform(at, TQuat()));
        addShape(body, makeGrid(2, 2, 2, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); }));
        body->updateMass();
        body->setInactive();
        return body;
    };
    // The funnel stands on the centre of mass of the first box; the others sit 3 m aside, above
    // the top, and 2 m aside already rising fast.
    Body* onAxis = dynamicBox(TVec3(-0.1f, -0.1f, -0.1f));
    Body* aside = dynamicBox(TVec3(2.9f, -0.1f, -0.1f));
    Body* top = dynamicBox(TVec3(-0.1f, 10.4f, -0.1f));
    Body* rising = dynamicBox(TVec3(-0.1f, -0.1f, 1.9f));
    rising->velocity = TVec3(0, 9, 0);
    const auto centreOf = [](const Body* b) { return b->transform.transformPoint(b->localCenterOfMass); };
    const TVec3 C = centreOf(onAxis);
    char centre[128];
    std::snprintf(centre, sizeof centre, "Vec(%.9g, %.9g, %.9g)", double(C.x), double(C.y), double(C.z));
    run(std::string("TornadoBodiesSuctionCPP(") + centre + ", 1, 0, 10, 5, 2, Vec(-20, -20, -20), Vec(20, 20, 20))");

    // On the axis (d = 0): only the lift and the spin.
    const float m = 1.0f / onAxis->invMass;
    const float F = 3000.0f / (m + 1000.0f);
    EXPECT_TRUE(vecNear(onAxis->velocity, TVec3(0.0f, 0.5f * F, 0.0f), 1e-5f));
    EXPECT_NEAR(onAxis->angularVelocity.y, -0.05f * 2.0f * F, 1e-5f);

    // 3 m out of 5 along +x, at the base: pulled back along -x, pushed a fifth of it along +z.
    const TVec3 off = centreOf(aside) - C;
    const float f = (1.0f - off.x / 5.0f) * (1.0f - off.y / 10.0f);
    const float Fa = 3000.0f * f * f / (m + 1000.0f);
    EXPECT_TRUE(vecNear(aside->velocity, TVec3(-Fa, 0.5f * Fa, 0.2f * Fa), 1e-4f));
    // Above the top: woken, not pushed.
    EXPECT_TRUE(top->isAwake());
    EXPECT_EQ(top->velocity, TVec3());
    // Already above 8 m/s upwards: no more lift; the pull towards the axis (-z) still comes.
    EXPECT_FLOAT_EQ(rising->velocity.y, 9.0f);
    EXPECT_LT(rising->velocity.z, 0.0f);
}

TEST_F(EffectNativesTest, TheFunnelAndTheWindDustSpawnTheirCounts)
{
    run("TornadoSpawnParticlesCPP(0, 20, 1, 5, 4, Vec(0, 0, 0), 0.5, 0)");
    EXPECT_EQ(count(2), 68);
    run("TornadoSpawnParticlesCPP(0, 20, 1, 5, 4, Vec(0, 0, 0), 0.5, 0, true)");
    EXPECT_EQ(count(2), 68 + 72);
    // The funnel stays within its widest radius (plus sway) and its height.
    for (int32_t i = 0; i < 64; i++) {
        const TVec3 p = system(2).particles()[i].position;
        EXPECT_LE(std::sqrt(p.x * p.x + p.z * p.z), 1.3f * 5.0f + 3.0f * std::sqrt(2.0f)) << i;
        EXPECT_GE(p.y, 0.0f);
        EXPECT_LE(p.y, 20.0f);
    }

    system(2).clear();
    run("WinddustSpawnParticlesCPP(10, 0, 0, Vec(0.5, 0.4, 0.3), Vec(1, 1, 1))");
    ASSERT_EQ(count(2), 10);
    for (const Particle& p : system(2).particles()) {
        const float distance = std::sqrt(p.position.x * p.position.x + p.position.z * p.position.z);
        EXPECT_GE(distance, 8.0f - 1e-3f);
        EXPECT_LE(distance, 12.0f + 1e-3f);
        EXPECT_LE(p.position.y, 1.0f);  // nothing below: ground 0, at least 1 m, minus 0..2
        EXPECT_EQ(p.velocity, TVec3());
    }
    run("WinddustSpawnParticlesCPP(0, 3, 4, Vec(0.5, 0.4, 0.3), Vec(1, 1, 1))");
    EXPECT_EQ(count(1), 7);
}

TEST_F(EffectNativesTest, WrongTypesNaNHugeCountsAndForeignStatesAreScriptErrors)
{
    const char* calls[] = {
        "fireUpdateCPP(TSharedUserdata.create('smoke'), Vec(), 1)",
        "fireUpdateCPP(TSharedUserdata.create('fire'), Vec(0/0, 0, 0), 1)",
        "smokeUpdateCPP(TSharedUserdata.create('smoke'), Vec(), 'later')",
        "smokeUpdateCPP({}, Vec(), 1)",
        "trailUpdateCPP(TSharedUserdata.create('trail'), 1/0)",
        "explosionDebrisCPP(Vec(), 2^40, 1)",
        "explosionDebrisCPP(Vec(), 5, 0/0)",
        "explosionSparksCPP('here', 5, 1)",
        "FxEmitSmokeCPP('', 1, Vec(), Vec(), 0, 1, '', 1e30)",
        "FxEmitSmokeCPP(7, 1, Vec(), Vec(), 0, 1, '', 0)",
        "TornadoBodiesSuctionCPP(Vec(), 0/0, 0, 10, 5, 1, Vec(), Vec())",
        "TornadoSpawnParticlesCPP(0, 20, 1, 5, 4, Vec(), 0.5, 0, 'yes')",
        "WinddustSpawnParticlesCPP(1e9, 0, 0, Vec(), Vec())",
        "WinddustSpawnParticlesCPP(1, 0, 0, Vec(1, 0/0, 1), Vec())",
    };
    for (const char* call : calls) {
        const std::string native = std::string(call).substr(0, std::string(call).find('('));
        EXPECT_FALSE(host.mLua.runSource("bad.lua", call)) << call;
        EXPECT_NE(std::string(host.mLua.getLastError().c_str()).find(native), std::string::npos)
            << call << ": " << host.mLua.getLastError().c_str();
    }
    // A state whose numbers run wild emits within bounds and never loops without end.
    run("t = TSharedUserdata.create('trail') t.vel = Vec(1e30, 0, 0) t.damp = 1 t.size = -5 t.life = 1e6 "
        "trailUpdateCPP(t, 0.5)");
    EXPECT_LE(count(0), 256);
    system(0).clear();
    run("s = TSharedUserdata.create('smoke') s.amount = 1e30 s.life = 1 s.size = 1 "
        "smokeUpdateCPP(s, Vec(), 0)");
    EXPECT_LE(count(0), ParticleSystem::kCapacity);
}

// A host whose script lies in a local mod.
class ModScript {
public:
    explicit ModScript(const std::string& path)
    {
        ScriptHostHooks hooks;
        hooks.findModByPath = [](const TString&, ScriptMod& mod) {
            mod.id = "local-effects";
            mod.sourceKind = 3;
            return true;
        };
        setScriptHostHooks(hooks);
        ScratchFolder::writeFile(path, "");
        EXPECT_TRUE(host.load(path.c_str()));
        setScriptHostHooks(ScriptHostHooks());
    }
    ~ModScript() { host.unload(); }
    ScriptCore host;
};

TEST_F(EffectNativesTest, SnowGrowsALevelShapeButNotForAMod)
{
    // A 0.4 m cube of wood with its corner at the origin; snow is asked for just past its +x face.
    Shape* shape = addShape(makeBody(false), makeGrid(4, 4, 4, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); }));
    const std::string call = "out = tostring(AddSnow(" + h(shape) + ", Vec(0.45, 0.2, 0.2), 1))";

    ModScript mod(folder / "mod.lua");
    ASSERT_TRUE(mod.host.mLua.runString(call.c_str()));
    EXPECT_EQ(shape->grid->sizeX, 4);

    EXPECT_EQ(run(call), "false");
    // Radius 0.3 m = 3 voxels around voxel (4, 2, 2): the grid spans x 0..7 and y, z -1..5.
    const VoxelObject& g = *shape->grid;
    ASSERT_EQ(g.sizeX, 8);
    EXPECT_EQ(g.sizeY, 7);
    EXPECT_EQ(g.sizeZ, 7);
    EXPECT_TRUE(vecNear(shape->localTransform.pos, TVec3(0.0f, -0.1f, -0.1f), 1e-5f));  // the wood stays put
    const auto at = [&](int32_t x, int32_t y, int32_t z) { return int(g.voxels[g.indexOf(x, y, z)]); };
    EXPECT_EQ(at(0, 1, 1), TestIndex::Wood);
    EXPECT_EQ(at(3, 3, 3), TestIndex::Wood);  // filled voxels keep their material
    EXPECT_EQ(at(4, 3, 3), 254);
    EXPECT_EQ(at(6, 3, 3), 254);
    EXPECT_EQ(at(7, 3, 3), 0);  // exactly 3 voxels away: outside
    EXPECT_EQ(at(4, 1, 3), 254);
    EXPECT_EQ(at(4, 0, 3), 0);
    EXPECT_EQ(at(4, 0, 0), 0);

    // Far from the shape: nothing.
    EXPECT_EQ(run("out = tostring(AddSnow(" + h(shape) + ", Vec(5, 0, 0), 0.2))"), "false");
    EXPECT_EQ(g.sizeX, 8);
}

TEST_F(EffectNativesTest, AModScriptMayNotCallThem)
{
    ModScript mod(folder / "mod.lua");
    ScriptCore& modHost = mod.host;
    const char* natives[] = {"fireUpdateCPP",           "smokeUpdateCPP",           "trailUpdateCPP",
                             "explosionDebrisCPP",      "explosionSparksCPP",       "FxEmitSmokeCPP",
                             "TornadoBodiesSuctionCPP", "TornadoSpawnParticlesCPP", "WinddustSpawnParticlesCPP"};
    for (const std::string native : natives) {
        EXPECT_FALSE(modHost.mLua.runString((native + "()").c_str())) << native;
        EXPECT_NE(std::string(modHost.mLua.getLastError().c_str()).find(native + " function is only for internal usage"),
                  std::string::npos)
            << modHost.mLua.getLastError().c_str();
    }
}

}  // namespace
