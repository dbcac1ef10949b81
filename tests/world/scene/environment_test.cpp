// Environment settings: the "environment" element's properties as the loader stores them, the
// colours and sun that apply derives from the sky, and the binary record.
#include <cmath>
#include <functional>
#include <string>

#include "level_test_support.h"
#include "render/skybox.h"
#include "tlib/base/tbinary.h"
#include "tlib/base/txml.h"
#include "world/scene/environment.h"
#include "world/scene/skybox_cubemap.h"

namespace {


// Reads one environment element into a reset environment.
void readElement(Environment& env, const std::string& attributes)
{
    const std::string xml = "<environment " + attributes + "/>";
    TMemoryStream in;
    in.writeRaw(xml.data(), xml.size());
    in.setReadPos(0);
    TXmlReader reader;
    ASSERT_TRUE(reader.parse(in, int(xml.size())));
    env.reset();
    env.readXml(reader);
}

// A sky of one colour everywhere with a known sun; it counts its loads.
class FlatSky : public SkyboxCubemap {
public:
    static int loads;
    bool load(const TString& path) override
    {
        loads++;
        return path.contains("good");
    }
    TColor sampleColor(const TVec3&) const override { return TColor(0.5f, 0.25f, 0.125f, 1.0f); }
    TColor sunColor() const override { return TColor(2.0f, 1.0f, 0.5f, 1.0f); }
    TVec3 sunDirection() const override { return TVec3(0.0f, 0.0f, -1.0f); }
};
int FlatSky::loads = 0;

struct SkyFactory {
    explicit SkyFactory(SkyboxFactory f) { setSkyboxFactory(f); }
    ~SkyFactory() { setSkyboxFactory(nullptr); }
};

} // namespace

TEST(Environment, ElementPropertiesAsStored)
{
    Environment env;
    struct Case {
        const char* attributes;
        std::function<void(const Environment&)> check;
    };
    const Case cases[] = {
        {"skyboxrot=\"90\"", [](const Environment& e) { EXPECT_NEAR(e.skyboxRotation, kPi / 2, 1e-6f); }},
        {"fogParams=\"10 60 0.8 0.2\"",
         [](const Environment& e) {
             EXPECT_EQ(e.fogParams.x, 10.0f);
             EXPECT_EQ(e.fogParams.y, 50.0f);
             EXPECT_EQ(e.fogParams.z, 0.8f);
             EXPECT_EQ(e.fogParams.w, 0.2f);
         }},
        {"wetness=\"1\" puddleamount=\"0.5\"", [](const Environment& e) { EXPECT_EQ(e.puddleAmount, 0.0f); }},
        {"wetness=\"0.5\" puddleamount=\"0.5\"", [](const Environment& e) { EXPECT_EQ(e.puddleAmount, 0.5f); }},
        {"puddlesize=\"0.5\"", [](const Environment& e) { EXPECT_FLOAT_EQ(e.puddleFrequency, 0.02f); }},
        {"snowamount=\"0.4 0\"",
         [](const Environment& e) {
             EXPECT_EQ(e.snowAmount, 0.4f);
             EXPECT_EQ(e.snowSpeed, 0.4f);
         }},
        {"snowamount=\"0.4 2\"", [](const Environment& e) { EXPECT_EQ(e.snowSpeed, 2.0f); }},
        {"snowdir=\"0 0 0 0\"", [](const Environment& e) { EXPECT_TRUE(vecNear(e.snowDirection, TVec3(0, 0, 1), 0)); }},
        {"snowdir=\"0 -2 0 0.3\"",
         [](const Environment& e) {
             EXPECT_TRUE(vecNear(e.snowDirection, TVec3(0, -1, 0), 0));
             EXPECT_EQ(e.snowSpread, 0.3f);
         }},
        {"ambience=\"indoor/hum.ogg\"",
         [](const Environment& e) {
             EXPECT_STREQ(e.ambiencePath.c_str(), "indoor/hum.ogg");
             EXPECT_EQ(e.ambienceVolume, 1.0f);
         }},
        {"ambience=\"indoor/hum.ogg 0.25\"", [](const Environment& e) { EXPECT_EQ(e.ambienceVolume, 0.25f); }},
        {"ambience=\"\"", [](const Environment& e) { EXPECT_TRUE(e.ambiencePath.isEmpty()); }},
        {"ambientexponent=\"20\" waterhurt=\"-3\"",
         [](const Environment& e) {
             EXPECT_EQ(e.ambientExponent, 10.0f);
             EXPECT_EQ(e.waterHurt, 0.0f);
         }},
        {"skyboxrot=\"90\" sunDir=\"1 0 0\"",
         [](const Environment& e) {
             EXPECT_FALSE(e.autoSunDirection);
             EXPECT_TRUE(vecNear(e.sunDirection, TVec3(0, 0, 1), 1e-6f)) << "turned back about y";
         }},
        {"constant=\"0.1 0.2 0.3\" skyboxtint=\"1 0.5 0.25\"",
         [](const Environment& e) {
             EXPECT_EQ(e.ambientConstant.a, 0.0f) << "a missing fourth number reads as 0";
             EXPECT_EQ(e.skyboxTint.a, 1.0f) << "the tint takes three numbers only";
         }},
        {"skybox=\"dusk.dds\"", [](const Environment& e) { EXPECT_STREQ(e.skyboxPath.c_str(), "data/env/dusk.dds"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        readElement(env, c.attributes);
        c.check(env);
    }
}

// A puddlesize of 0 gave an infinite puddle frequency; numbers that are not finite never
// replace a member.
TEST(Environment, UnusableNumbersKeepTheMember)
{
    LogCapture log(LOG_WARNING);
    Environment env;
    readElement(env, "puddlesize=\"0\" rain=\"nan\" wind=\"1 inf 0\" fogParams=\"1 2 3\"");
    EXPECT_FLOAT_EQ(env.puddleFrequency, 0.02f);
    EXPECT_TRUE(std::isfinite(env.puddleFrequency));
    EXPECT_EQ(env.rain, 0.0f);
    EXPECT_TRUE(vecNear(env.wind, TVec3(0, 0, 0), 0));
    EXPECT_EQ(env.fogParams.y, 1.0f) << "a short list reads its missing numbers as 0";
    EXPECT_EQ(log.count("puddlesize"), 1u);
    EXPECT_EQ(log.count("not a finite number"), 2u);
}

TEST(Environment, ApplyDerivesTheSkyColours)
{
    SkyFactory factory([](TRendererContext*) -> SkyboxCubemap* { return new FlatSky(); });
    Environment env;
    readElement(env, "skybox=\"good.dds\" skyboxtint=\"1 0.5 1\" skyboxbrightness=\"2\" skyboxrot=\"90\" ambient=\"0.5\" "
                     "sunColorTint=\"1 1 0.5\" sunBrightness=\"3\" sunDir=\"auto\"");
    env.apply();
    EXPECT_EQ(env.skyColor.r, 2.0f);
    EXPECT_EQ(env.skyColor.g, 1.0f);
    // Five samples of (0.5, 0.25, 0.125), times ambient 0.5, averaged, times the sky colour.
    EXPECT_TRUE(vecNear(env.ambientSkyColor, TVec3(0.5f, 0.125f, 0.125f), 1e-6f));
    // The sun (2, 1, 0.5) times sky (2, 1, 2) times tint (1, 1, 0.5) is (4, 1, 0.5): scaled so its
    // largest part is the ambient's largest (0.5), then by the brightness 3.
    EXPECT_TRUE(vecNear(env.sunColor, TVec3(1.5f, 0.375f, 0.1875f), 1e-6f));
    // Auto: the sky's sun direction (0, 0, -1) turned back by the 90 degree rotation.
    EXPECT_TRUE(vecNear(env.sunDirection, TVec3(1, 0, 0), 1e-6f));

    // A sky that does not load falls back to the default sky.
    readElement(env, "skybox=\"misspelt.dds\"");
    env.apply();
    EXPECT_STREQ(env.skyboxPath.c_str(), Environment::kFallbackSkyboxPath);
}

TEST(Environment, RecordRoundTrips)
{
    Environment a, b;
    readElement(a, "skybox=\"x.dds\" skyboxtint=\"1 0.5 0.25\" skyboxrot=\"45\" sunDir=\"0 1 1\" sunBrightness=\"2\" "
                   "constant=\"0.1 0.2 0.3 0.4\" exposure=\"0.5 6\" fogColor=\"0.5 0.5 0.5 1\" fogParams=\"5 50 1 2\" "
                   "wetness=\"0.3\" puddlesize=\"0.25\" nightlight=\"false\" ambience=\"a.ogg 0.5\" snowdir=\"1 -1 0 0.1\" "
                   "snowamount=\"0.5 3\" snowonground=\"true\" wind=\"1 2 3\" waterhurt=\"2\" slippery=\"0.5\"");
    a.apply();
    TMemoryStream stream;
    BinWriter writer(stream);
    a.write(writer);
    stream.setReadPos(0);
    BinReader reader(stream);
    reader.version.set(1, 5, 4);
    b.read(reader);
    EXPECT_FALSE(reader.hasError());
    EXPECT_TRUE(stream.atEnd()) << "36 fields, nothing left over";
    EXPECT_STREQ(b.skyboxName.c_str(), "x.dds");
    EXPECT_EQ(b.skyboxRotation, a.skyboxRotation);
    EXPECT_TRUE(vecNear(b.sunDirection, a.sunDirection, 0));
    EXPECT_EQ(b.ambientConstant.a, 0.4f);
    EXPECT_EQ(b.fogParams.y, 45.0f);
    EXPECT_EQ(b.puddleFrequency, a.puddleFrequency);
    EXPECT_FALSE(b.nightLight);
    EXPECT_STREQ(b.ambiencePath.c_str(), "a.ogg");
    EXPECT_EQ(b.snowSpeed, 3.0f);
    EXPECT_TRUE(b.snowOnGround);
    EXPECT_TRUE(vecNear(b.wind, TVec3(1, 2, 3), 0));
    EXPECT_EQ(b.waterHurt, 2.0f);
    EXPECT_EQ(b.skyColor.g, a.skyColor.g) << "derived again by apply";
    EXPECT_TRUE(vecNear(b.ambientSkyColor, a.ambientSkyColor, 0));
}

// The level's sky with the real cube map: a misspelt name still shows the default sky.
TEST(Environment, DefaultSkyLoadsFromTheDataFolder)
{
    SkyFactory factory(createSkybox);
    Environment env;
    readElement(env, "skybox=\"no_such_sky.dds\"");
    LogCapture log(LOG_ERROR);
    env.apply();
    EXPECT_TRUE(log.contains("DDS error in data/env/no_such_sky.dds"));
    EXPECT_STREQ(env.skyboxPath.c_str(), "data/env/cloudy.dds");
    const TColor up = env.skybox()->sampleColor(TVec3(0, 1, 0)), down = env.skybox()->sampleColor(TVec3(0, -1, 0));
    EXPECT_GT(up.b, up.r) << "a blue zenith";
    EXPECT_LT(down.b, up.b) << "a darker ground";
    EXPECT_GT(env.skybox()->sunColor().r, 10.0f) << "one bright sun texel";
    EXPECT_GT(env.sunDirection.y, 0.3f) << "high in the sky";
}

// A level that names no sky has the default one, and its record read back shows it without an
// error: in a fresh environment, after a level that named a sky of its own, and from a record an
// earlier build wrote with an empty name.
TEST(Environment, ALevelWithoutASkyKeepsTheDefaultOneThroughItsRecord)
{
    SkyFactory factory(createSkybox);
    Environment fresh, afterAnother, earlier;
    readElement(fresh, "sunBrightness=\"2\"");
    readElement(afterAnother, "skybox=\"x.dds\"");
    readElement(afterAnother, "sunBrightness=\"2\"");
    readElement(earlier, "sunBrightness=\"2\"");
    earlier.skyboxName = TString();
    const struct {
        const char* what;
        Environment& env;
    } cases[] = {{"a fresh environment", fresh}, {"after another level", afterAnother}, {"an earlier record", earlier}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TMemoryStream stream;
        BinWriter writer(stream);
        c.env.write(writer);
        stream.setReadPos(0);
        BinReader reader(stream);
        reader.version.set(1, 5, 6);
        Environment back;
        back.reset();
        LogCapture log(LOG_ERROR);
        back.read(reader); // and applies what it read
        EXPECT_FALSE(reader.hasError());
        EXPECT_EQ(log.errorCount(), 0u) << (log.lines().empty() ? "" : log.lines()[0]);
        EXPECT_STREQ(back.skyboxName.c_str(), "cloudy.dds");
        EXPECT_STREQ(back.skyboxPath.c_str(), "data/env/cloudy.dds");
    }
}
