// Rain and snow of the fixed step: as many particles as the amounts ask, spawned around the
// camera the host reports; a column or path under a roof stays dry, rain on open ground splashes
// where it lands, and nothing falls while the map is open.
#include <gtest/gtest.h>

#include <cmath>

#include "../entity/entity_world.h"
#include "world/particles/particlesystem.h"
#include "world/scene/environment.h"
#include "world/scene/scene_host.h"

namespace {

class WeatherView : public SceneHost {
public:
    bool weatherView(TTransform& view, bool& open) override
    {
        view = camera;
        open = mapOpen;
        return true;
    }
    TTransform camera{TVec3(0.0f, 2.0f, 0.0f), TQuat()};
    bool mapOpen = false;
};

class WeatherTest : public EntityWorld {
protected:
    WeatherTest()
    {
        scene.particles->setup(TAabb(TVec3(-100.0f, -50.0f, -100.0f), TVec3(100.0f, 100.0f, 100.0f)));
        scene.setHost(&host);
    }
    ~WeatherTest() override { scene.setHost(nullptr); }

    // A static slab of 60 x 60 m, one voxel thick, whose top is at height y.
    void slab(float y)
    {
        Body* body = makeBody(false, TTransform(TVec3(-30.0f, y - 0.1f, -30.0f), TQuat()));
        addShape(body, makeGrid(600, 1, 600, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Masonry); }));
    }
    ParticleSystem& weather() { return *scene.particles->getSystem(2); }
    int tiles(int32_t tile)
    {
        int n = 0;
        for (const Particle& p : weather().particles())
            n += p.tile == tile;
        return n;
    }

    WeatherView host;
};

TEST_F(WeatherTest, RainFallsWhereTheSkyIsOpenAndSplashesOnTheGround)
{
    scene.environment().rain = 1.0f;
    struct Case {
        const char* what;
        float ground;  // height of a slab below, or NaN for none
        float roof;    // height of a slab above, or NaN for none
        bool mapOpen;
        int drops, splashes, sheets;
    } cases[] = {
        {"open sky, nothing below", NAN, NAN, false, 8, 0, 2},
        {"open sky over the ground", 0.0f, NAN, false, 8, 16, 2},
        {"under a roof", 0.0f, 8.0f, false, 0, 0, 0},
        {"the map open", 0.0f, NAN, true, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scene.reset();
        scene.setHost(&host);
        scene.particles->setup(TAabb(TVec3(-100.0f, -50.0f, -100.0f), TVec3(100.0f, 100.0f, 100.0f)));
        if (!std::isnan(c.ground))
            slab(c.ground);
        if (!std::isnan(c.roof))
            slab(c.roof);
        host.mapOpen = c.mapOpen;
        scene.spawnRainParticles();
        EXPECT_EQ(tiles(12), c.drops);
        EXPECT_EQ(tiles(14) + tiles(15), c.splashes);
        EXPECT_EQ(tiles(13), c.sheets);
        for (const Particle& p : weather().particles()) {
            if (p.tile == 12) {
                EXPECT_FLOAT_EQ(p.velocity.y, -10.0f);
                // Six metres above the ground it lands on, else three above its column.
                EXPECT_NEAR(p.position.y, std::isnan(c.ground) ? 5.0f : 6.1f, 1e-3f);
            }
            if (p.tile == 14 || p.tile == 15) {
                EXPECT_NEAR(p.position.y, 0.1f, 1e-3f) << "on the ground";
            }
        }
    }
}

TEST_F(WeatherTest, SnowFallsToTheFirstSurfaceOnItsPath)
{
    Environment& env = scene.environment();
    env.snowDirection = TVec3(0.0f, -1.0f, 0.0f);
    env.snowSpread = 0.0f;
    env.snowSpeed = 1.0f;
    const struct {
        float amount;
        int flakes, large;
    } amounts[] = {{0.5f, 12, 0}, {1.0f, 24, 2}, {0.0f, 0, 0}};
    for (const auto& a : amounts) {
        SCOPED_TRACE(a.amount);
        weather().clear();
        env.snowAmount = a.amount;
        scene.spawnSnowParticles();
        EXPECT_EQ(tiles(8), a.flakes);
        EXPECT_EQ(tiles(1), a.large);
    }

    // Over a field no flake's second of life takes it below the ground, and those whose path
    // meets the ground end on it; under a roof nothing falls.
    slab(-1.0f);
    weather().clear();
    env.snowAmount = 1.0f;
    scene.spawnSnowParticles();
    ASSERT_GT(weather().count(), 0);
    int landing = 0;
    for (const Particle& p : weather().particles()) {
        EXPECT_LT(p.velocity.y, 0.0f);
        const float end = p.position.y + p.velocity.y * 1.0f;
        EXPECT_GE(end, -1.01f);
        landing += std::fabs(end + 1.0f) < 0.01f;
    }
    EXPECT_GT(landing, 0);
    slab(20.0f);
    weather().clear();
    scene.spawnSnowParticles();
    EXPECT_EQ(weather().count(), 0) << "sheltered";
}

} // namespace
