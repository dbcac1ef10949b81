// The particle natives: the setters clamp into their ranges and keep the script's record,
// SpawnParticle sends the record to the system its settings choose, the preset kinds clamp their
// size and lifetime, and wrong types, NaN and huge numbers are script errors.
#include <gtest/gtest.h>

#include "script_world_test_support.h"
#include "world/particles/particlesystem.h"

namespace {

class ParticleNativesTest : public ScriptWorldFixture {
protected:
    ParticleNativesTest() { scene.particles->setup(TAabb(TVec3(-50, -50, -50), TVec3(50, 50, 50))); }
    int32_t count(int32_t key) const { return scene.particles->getSystem(key)->count(); }
    const ParticleSpawnParams& record() const { return *host.mParticleRecord; }
};

TEST_F(ParticleNativesTest, SettersClampIntoTheRecordAndSpawnsPickTheirSystem)
{
    run("ParticleRadius(0.1, 20) ParticleAlpha(1, 0, 'wobbly', 2, -1) ParticleColor(2, -1, 0.5) "
        "ParticleOrientation('fixed flat')");
    EXPECT_EQ(record().radius.interpolation, PARTICLE_LINEAR);
    EXPECT_FLOAT_EQ(record().radius.start, 0.1f);
    EXPECT_FLOAT_EQ(record().radius.end, 10.0f);
    EXPECT_EQ(record().alpha.interpolation, PARTICLE_LINEAR);
    EXPECT_FLOAT_EQ(record().alpha.fadeIn, 1.0f);
    EXPECT_FLOAT_EQ(record().alpha.fadeOut, 0.0f);
    EXPECT_FLOAT_EQ(record().color.start.r, 1.0f);
    EXPECT_FLOAT_EQ(record().color.start.g, 0.0f);
    EXPECT_FLOAT_EQ(record().color.start.b, 0.5f);
    EXPECT_EQ(record().orientation, 1);
    EXPECT_EQ(record().flat, 1);
    run("ParticleOrientation('normalup')");
    EXPECT_EQ(record().orientation, 1);
    EXPECT_EQ(record().flat, 0);
    EXPECT_EQ(record().normalUp, 1);

    // Collide 1 by default: the colliding system; collide 0: the plain one; "smoke": the smoke
    // system, the radius held to 1.
    run("SpawnParticle(Vec(0, 1, 0), Vec(0, 0, 0), 1)");
    EXPECT_EQ(count(1), 1);
    run("ParticleCollide(0) SpawnParticle(Vec(0, 1, 0), Vec(0, 0, 0), 1)");
    EXPECT_EQ(count(2), 1);
    run("ParticleReset() ParticleType('smoke') ParticleRadius(3) SpawnParticle(Vec(0, 1, 0), Vec(0, 0, 0), 1)");
    ASSERT_EQ(count(0), 1);
    EXPECT_FLOAT_EQ(scene.particles->getSystem(0)->settings()[0].radius.start, 1.0f);
    EXPECT_EQ(host.mParticleRecord->normalUp, 0);

    // Presets: size and lifetime clamped; an unknown kind spawns nothing.
    run("SpawnParticle('fire', Vec(0, 1, 0), Vec(0, 0, 0), 9, 20) SpawnParticle('glitter', Vec(0, 1, 0), Vec(), 1, 1)");
    ASSERT_EQ(count(2), 2);
    EXPECT_FLOAT_EQ(scene.particles->getSystem(2)->settings()[1].radius.end, 5.0f);
    EXPECT_FLOAT_EQ(scene.particles->getSystem(2)->particles()[1].lifetime, 10.0f);
}

// A tile out of the atlas lands on its nearest end; flags keep their low 16 bits.
TEST_F(ParticleNativesTest, TileClampsAndFlagsKeepTheirLowBits)
{
    const struct {
        const char* call;
        int32_t tile;
        uint16_t flags;
    } cases[] = {
        {"ParticleTile(7) ParticleFlags(5)", 7, 5},
        {"ParticleTile(20) ParticleFlags(65536 + 5)", 15, 5},
        {"ParticleTile(-3) ParticleFlags(-1)", 0, 0xFFFF},
        {"ParticleTile(2^40) ParticleFlags(2^20 + 2^15)", 15, 0x8000},
    };
    for (const auto& c : cases) {
        run(c.call);
        EXPECT_EQ(record().tile, c.tile) << c.call;
        EXPECT_EQ(record().flags, c.flags) << c.call;
    }
}

TEST_F(ParticleNativesTest, WrongTypesNaNAndHugeNumbersAreScriptErrors)
{
    const char* calls[] = {
        "ParticleRadius('big')",      "ParticleAlpha(0/0)",         "ParticleGravity(1, 1/0)",
        "ParticleDrag(1, 2, 3)",      "ParticleColor(1, 'g', 1)",   "ParticleTile(0/0)",
        "ParticleFlags('all')",       "ParticleType(3)",            "ParticleOrientation({})",
        "SpawnParticle(Vec(0/0, 0, 0), Vec(), 1)", "SpawnParticle(Vec(), Vec(), 1/0)",
        "SpawnParticle('fire', 5)",   "SpawnParticle('fire', Vec(), Vec(), 0/0, 1)",
    };
    for (const char* call : calls) {
        const std::string native = std::string(call).substr(0, std::string(call).find('('));
        EXPECT_FALSE(host.mLua.runSource("bad.lua", call)) << call;
        EXPECT_NE(std::string(host.mLua.getLastError().c_str()).find(native), std::string::npos)
            << call << ": " << host.mLua.getLastError().c_str();
    }
    EXPECT_EQ(count(0) + count(1) + count(2), 0);
}

}  // namespace
