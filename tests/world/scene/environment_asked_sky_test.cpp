// A sky a script asks for waits for its payer while the sky shown stays, goes on when asked for
// again, and is dropped by a level's load, which loads its own sky at once as before.
#include <gtest/gtest.h>

#include "world/scene/environment.h"
#include "world/scene/skybox_cubemap.h"

namespace {

// A sky that counts its loads; every path loads.
class AskedCountingSky : public SkyboxCubemap {
public:
    static int loads;
    bool load(const TString&) override { return ++loads, true; }
    TColor sampleColor(const TVec3&) const override { return TColor(1.0f, 1.0f, 1.0f, 1.0f); }
    TColor sunColor() const override { return TColor(1.0f, 1.0f, 1.0f, 1.0f); }
    TVec3 sunDirection() const override { return TVec3(0.0f, 1.0f, 0.0f); }
};
int AskedCountingSky::loads = 0;

struct AskedSkyFactory {
    AskedSkyFactory() { setSkyboxFactory([](TRendererContext*) -> SkyboxCubemap* { return new AskedCountingSky(); }); }
    ~AskedSkyFactory() { setSkyboxFactory(nullptr); }
};

} // namespace

TEST(AskedSky, WaitsForItsPayerGoesOnWhenAskedAgainAndALevelsLoadDropsIt)
{
    AskedSkyFactory factory;
    Environment env;
    env.reset();
    env.apply();
    const TString shown = env.skyboxPath;
    const int loadsBefore = AskedCountingSky::loads;

    // A script whose share is spent in every frame: nothing is read, the sky shown stays.
    bool paying = false;
    const SkyPayer payer = [&paying](const SkySlice& slice) {
        if (paying)
            slice(INT64_MAX);
    };
    env.askSky("dusk.dds", "mods/m/dusk.dds", nullptr, payer);
    for (int frame = 0; frame < 3; frame++) {
        env.askSky("dusk.dds", "mods/m/dusk.dds", nullptr, payer);
        env.advanceAskedSky();
    }
    EXPECT_TRUE(env.skyAsked());
    EXPECT_EQ(env.skyboxPath, shown);
    EXPECT_EQ(env.skyboxPathAsked(), TString("mods/m/dusk.dds"));
    EXPECT_EQ(AskedCountingSky::loads, loadsBefore);

    // A level's load drops the ask and loads its own sky at once.
    env.reset();
    EXPECT_FALSE(env.skyAsked());
    env.apply();
    EXPECT_EQ(env.skyboxPath, shown);
    EXPECT_EQ(AskedCountingSky::loads, loadsBefore + 1);

    // Paid for, the ask becomes the sky at the next frame's update.
    paying = true;
    env.changed = false;
    env.askSky("dusk.dds", "mods/m/dusk.dds", nullptr, payer);
    env.advanceAskedSky();
    EXPECT_FALSE(env.skyAsked());
    EXPECT_EQ(env.skyboxPath, TString("mods/m/dusk.dds"));
    EXPECT_EQ(env.skyboxName, TString("dusk.dds"));
    EXPECT_TRUE(env.changed);
    EXPECT_EQ(AskedCountingSky::loads, loadsBefore + 2);
}
