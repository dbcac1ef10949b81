// What the game adds to crash reports, and a run whose graphics back end cannot be made: it ends
// in order, with the failure reported, instead of in a crash report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/crash/crash_handler.h"
#include "app/crash/crash_report.h"
#include "app/game.h"
#include "app/options_support.h"
#include "audio/soundmanager.h"
#include "audio/taudio.h"
#include "game_test_support.h"
#include "os/video/os_message_box.h"
#include "platform/platform.h"
#include "render/shadowvolume.h"
#include "tlib/base/tarray.h"
#include "tlib/base/tjson.h"
#include "tlib/base/tpath.h"
#include "world/scene/scene.h"

namespace {

class CapsRenderer : public ApiRenderer {
public:
    CapsRenderer(int32_t vendor, uint32_t maxTexture3D) : ApiRenderer(kApiOpenGL)
    {
        mCaps.vendor = vendor;
        mCaps.bindlessSupported = true;
        mCaps.maxTextureSize3D = maxTexture3D;
    }
};

const TJson::Element* member(const TJson::Element& object, const char* key)
{
    const TJson::Object* o = object.asObject();
    const TJson::Member* m = o ? o->find(key) : nullptr;
    return m ? &m->second : nullptr;
}

std::string text(const TJson::Element* element)
{
    const TString* s = element ? element->asString() : nullptr;
    return s ? std::string(s->c_str()) : std::string("<none>");
}

TRendererContext* noBackend(int32_t, void*)
{
    return nullptr;
}

int gBoxes = 0;
int countBox(const char*, const char*, os::MessageBoxKind, bool)
{
    gBoxes++;
    return 1;
}

}  // namespace

TEST(GameCrashInfoTest, GpuAndMemoryMembersFollowTheGameAndEndWithTheRun)
{
    LogCapture log;
    TestDevice device;
    {
        Game game(&device, TRendererSettings(), new CapsRenderer(GPU_VENDOR_NVIDIA, 1024));
        TJson::Element root;
        runCrashCallbacks(root);
        const TJson::Element* gpu = member(root, "GPU");
        ASSERT_NE(gpu, nullptr);
        EXPECT_EQ(text(member(*gpu, "Vendor")), "Nvidia");
        ASSERT_NE(member(*gpu, "Bindless support"), nullptr);
        EXPECT_TRUE(member(*gpu, "Bindless support")->asBool());
        const TJson::Element* memory = member(root, "memory");
        ASSERT_NE(memory, nullptr);
        ASSERT_NE(member(*memory, "process_private_mb"), nullptr);
        EXPECT_GT(member(*memory, "available_physical_mb")->asInt(), 0);

        // The same members reach the report's text.
        const TString yaml = makeErrorYamlText();
        EXPECT_TRUE(yaml.contains("Nvidia")) << yaml.c_str();
        EXPECT_TRUE(yaml.contains("process_private_mb")) << yaml.c_str();
    }
    // A report written after the game went away has no GPU to speak of.
    TJson::Element after;
    runCrashCallbacks(after);
    EXPECT_EQ(member(after, "GPU"), nullptr);

    // The end of the run empties the list, so a later run starts without the game's callbacks.
    uninstallCrashHandler();
    EXPECT_EQ(getCrashCallbackCount(), 0);
}

// The "memory" member of a report made while a level plays: the mixer's loaded and streamed
// sound bytes and the shadow volume's extents and upload sizes, each a byte size as the report
// writes them. The mixer's lock is free again afterwards.
TEST(GameCrashInfoTest, TheMemoryMemberCarriesTheSoundsAndTheShadowVolume)
{
    GameFixture f(TRendererContext::kApiOpenGL);
    ASSERT_TRUE(f.playEmptyLevel("memory"));
    for (int i = 0; i < 5; i++)
        f.frame(1.0 / 60.0);
    TAudio* mixer = f.game->getSoundManager()->mixer;
    ASSERT_NE(mixer, nullptr);
    // The test holds the mixer's lock itself, so the mixer's own threads are shut out and the
    // figures stand still: a report made on another thread (as the crash thread makes it) finds
    // the lock taken and leaves the audio member out instead of waiting; one made on this thread
    // takes the (recursive) lock again and reads the figures.
    mixer->lock.lock();
    TJson::Element busy;
    std::thread([&] { runCrashCallbacks(busy); }).join();
    TJson::Element root;
    runCrashCallbacks(root);
    const uint64_t loaded = uint64_t(mixer->loadedSampleBytes());
    const uint64_t streaming = uint64_t(mixer->streamingSampleBytes());
    mixer->lock.unlock();
    const TJson::Element* busyMemory = member(busy, "memory");
    ASSERT_NE(busyMemory, nullptr);
    EXPECT_EQ(member(*busyMemory, "audio"), nullptr) << "the report does not wait for the mixer";
    const TJson::Element* memory = member(root, "memory");
    ASSERT_NE(memory, nullptr);
    EXPECT_GT(loaded, 0u) << "the game's own sounds are loaded at start";
    const TJson::Element* audio = member(*memory, "audio");
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(text(member(*audio, "Loaded")), TString::fromByteSize(loaded).c_str());
    EXPECT_EQ(text(member(*audio, "Streaming")), TString::fromByteSize(streaming).c_str());
    EXPECT_EQ(text(member(*audio, "Total")), TString::fromByteSize(loaded + streaming).c_str());
    // The report let go of what it took: this thread holds the lock no more, so another thread
    // gets it (waiting out the mixer's threads; a report that kept the lock would stall here).
    bool taken = false;
    std::thread([&] {
        mixer->lock.lock();
        taken = true;
        mixer->lock.unlock();
    }).join();
    EXPECT_TRUE(taken);

    const auto* volume = dynamic_cast<const ShadowVolume*>(f.game->getScene()->shadowVolume);
    ASSERT_NE(volume, nullptr);
    const TJson::Element* shadow = member(*memory, "shadow_volume");
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(text(member(*shadow, "XYZ")), "100.0x25.0x100.0");
    EXPECT_EQ(text(member(*shadow, "Max Size")), TString::fromByteSize(volume->getMaxUploadSize()).c_str());
    EXPECT_EQ(text(member(*shadow, "Avg Size")), TString::fromByteSize(volume->getAverageUploadSize()).c_str());
    EXPECT_EQ(text(member(*shadow, "Min Size")), TString::fromByteSize(volume->getMinUploadSize()).c_str());
    EXPECT_GT(volume->getMaxUploadSize(), 0u) << "the level's first fill was uploaded";
}

TEST(GameStartFailureTest, NoBackendEndsTheRunInOrderWithoutACrashReport)
{
    // The child runs from a fresh process with the crash handler armed: a fatal error on the
    // way would write a report and exit with 1.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            LogCapture log;
            Platform::get();
            installCrashHandler(false);
            setRendererFactory(noBackend, nullptr);
            os::setMessageBoxHandler(countBox);
            quitRequested = false;
            TestDevice device;
            int failures = 0;
            {
                Game game(&device, TRendererSettings());
                failures += game.getRendererContext() != nullptr;
                failures += !quitRequested;
                failures += gBoxes != 1;
                // Half built: no scene, no screens, and no GPU member in a report.
                failures += game.getScene() != nullptr || game.getMenuScreen() != nullptr;
                TJson::Element root;
                runCrashCallbacks(root);
                failures += member(root, "GPU") != nullptr;
            }
            failures += gGame != nullptr;
            failures += !log.contains(kNoGraphicsBackendMessage);
            uninstallCrashHandler();
            setRendererFactory(nullptr, nullptr);
            TArray<TString> reports;
            listFolder(getCrashRoot(), reports, true);
            failures += reports.count() != 0;
            std::_Exit(failures == 0 ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
}
