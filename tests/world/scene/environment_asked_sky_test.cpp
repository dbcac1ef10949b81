// A sky a script asks for waits for its payer while the sky shown stays, goes on when asked for
// again, and is dropped by a level's load, which loads its own sky at once as before. On the
// game's skybox it is read and uploaded in small steps, and the sky it replaces is not charged
// twice meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../support/dds_cube.h"
#include "../../support/driven_share.h"
#include "../../support/log_capture.h"
#include "../../support/recording_renderer.h"
#include "../../support/scratch_folder.h"
#include "../../support/test_data.h"
#include "render/skybox.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tresource.h"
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

namespace {

// The bytes this process has read from files so far, as the kernel counts them: what a step of
// a sky's read took from its file, seen from outside the reader.
int64_t bytesReadFromFiles()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}

// Skies a script asks for, read on the skybox of the game's renderer (recording, without a
// device) on a driven clock, from files of the level's folder (a scratch one): charged to the
// asker, whose work reads them.
class AskedSkyOnTheRenderer : public testing::Test {
protected:
    static void SetUpTestSuite() { setSkyboxFactory(&createSkybox); }
    static void TearDownTestSuite() { setSkyboxFactory(nullptr); }
    void SetUp() override { ResourceManager::get().setLevelFolder(TString(folder.path().c_str())); }
    void TearDown() override
    {
        TCostAccount::setOwnerLimit(0);
        ResourceManager::get().setLevelFolder(TString());
        TCostAccount::of(kAsker).forgetRefusedWork();
    }

    TString file(const std::string& name, const std::string& bytes)
    {
        ScratchFolder::writeFile(folder / name, bytes);
        return TString((folder / name).c_str());
    }

    static constexpr const char* kAsker = "asked-sky-test";
    DrivenShare share{kTwelveModShareNs};  // handed back after TearDown
    ScratchFolder folder;
    RecordingRenderer renderer;

    static constexpr int64_t kTwelveModShareNs = 8'000'000;
};

} // namespace

// No step of a sky's work is large: each slice given to it is one step when the slices are the
// least there can be, and each takes at most 64 KB of the file and uploads at most 64 KB (a read
// of a quarter megabyte into fresh memory was a step of up to 5 ms on a busy machine, and the
// texture was filled whole at once). The shipped night sky, and the largest sky an owner's
// account admits (a sparse file of zeros; without a texture, so that its 200 MB are not held).
TEST_F(AskedSkyOnTheRenderer, EveryStepOfTheReadAndTheUploadIsSmall)
{
    constexpr int64_t kStepBytes = 64 << 10;
    constexpr int64_t kFileBuffer = 4 << 10;  // what the file stream reads ahead of a step
    ASSERT_GE(bytesReadFromFiles(), 0) << "the kernel's count of bytes read is there";
    const std::string night = sourceFolder() + "/data/env/night.dds";
    // Faces of 1448 and no mips: 268 MB to hold, just within the 256 MiB an owner may hold.
    const TString largest = file("largest.dds", ddsBytes(1, 1, [](int, int, int, int) -> DdsTexel { return {0, 0, 0, 0}; }));
    {
        std::string header = ScratchFolder::readFile(largest.c_str()).substr(0, 128);
        const uint32_t side = 1448;
        memcpy(&header[12], &side, 4);
        memcpy(&header[16], &side, 4);
        ScratchFolder::writeFile(largest.c_str(), header);
        std::filesystem::resize_file(largest.c_str(), 128 + uint64_t(side) * side * 6 * 16);
    }
    const struct {
        TString path;
        bool onTheRenderer;
        int minSteps;
    } cases[] = {
        {TString(night.c_str()), true, 8 << 20 >> 16},
        {largest, false, 200 << 20 >> 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.c_str());
        renderer.updatedBytes.clear();
        Skybox sky(c.onTheRenderer ? &renderer : nullptr);
        LogCapture log(LOG_WARNING);
        // Each slice is paid for by the asker: a step of the upload as well, on the sky's thread.
        int64_t leastPaid = INT64_MAX;
        const SkyPayer leastSlices = [&leastPaid](const SkySlice& slice) { leastPaid = std::min(leastPaid, slice(1)); };
        AskedSky asked(sky, "sky.dds", c.path, &TCostAccount::of(kAsker), leastSlices);
        int steps = 0;
        int64_t largestRead = 0;
        AskedSky::State state = AskedSky::State::Reading;
        while (state == AskedSky::State::Reading && steps < 100'000) {
            const int64_t before = bytesReadFromFiles();
            state = asked.advance();
            largestRead = std::max(largestRead, bytesReadFromFiles() - before);
            steps++;
        }
        ASSERT_EQ(state, AskedSky::State::Read) << log.text();
        EXPECT_GE(steps, c.minSteps);
        EXPECT_GE(leastPaid, DrivenShare::kClockStepNs);
        EXPECT_LE(largestRead, kStepBytes + kFileBuffer);
        const size_t uploadedInSteps = renderer.updatedBytes.size();
        EXPECT_TRUE(sky.install(asked.take()));
        const std::vector<int64_t>& uploads = renderer.updatedBytes;
        EXPECT_EQ(uploads.size(), uploadedInSteps) << "the install itself uploads nothing";
        EXPECT_EQ(uploads.empty(), !c.onTheRenderer);
        EXPECT_LE(uploads.empty() ? 0 : *std::max_element(uploads.begin(), uploads.end()), kStepBytes);
        EXPECT_TRUE(log.lines().empty()) << log.text();
    }
}

// A level or a mod changing its one large sky for another: the sky shown goes when the new one
// is installed, so its bytes are not asked for twice while the new one is read. A sky larger than
// the owner may hold by itself is still refused with one WARNING and not read again.
TEST_F(AskedSkyOnTheRenderer, ASkyShownIsNotChargedTwiceWhileTheOneReplacingItIsRead)
{
    const auto grey = [](int, int, int, int) -> DdsTexel { return {0.5f, 0.5f, 0.5f, 1}; };
    const TString first = file("first.dds", ddsBytes(16, 1, grey));
    const TString second = file("second.dds", ddsBytes(16, 1, grey));
    const TString tooLarge = file("too-large.dds", ddsBytes(32, 1, grey));
    const int64_t skyBytes = 16 * 16 * 6 * 16 * 4 / 3;  // its texels and the mips a texture may have
    TCostAccount& owner = TCostAccount::of(kAsker);  // the asker's work reads the file
    const int64_t before = owner.held();
    TCostAccount::setOwnerLimit(before + skyBytes * 3 / 2);  // one such sky, not two
    LogCapture log(LOG_WARNING);
    {
        Environment env(&renderer);
        for (const TString& sky : {first, second}) {
            env.askSky("sky.dds", sky, &owner, nullptr);
            env.advanceAskedSky();
            EXPECT_EQ(env.skyboxPath, sky) << log.text();
            EXPECT_EQ(owner.held() - before, skyBytes);
        }
        EXPECT_TRUE(log.lines().empty()) << log.text();

        const size_t made = renderer.created.size();
        for (int tick = 0; tick < 3; tick++) {
            env.askSky("sky.dds", tooLarge, &owner, nullptr);
            env.advanceAskedSky();
        }
        EXPECT_EQ(env.skyboxPath, TString(Environment::kFallbackSkyboxPath));
        EXPECT_FALSE(env.skyAsked());
        ASSERT_EQ(log.linesAtLeast(LOG_WARNING).size(), 1u) << log.text();
        EXPECT_TRUE(log.contains("too-large.dds refused")) << log.text();
        EXPECT_EQ(renderer.created.size(), made) << "nothing made for the refused sky";
        EXPECT_EQ(owner.held() - before, skyBytes) << "the sky shown is still held";
    }
    renderer.finishFrame();
    EXPECT_EQ(owner.held(), before);
}
