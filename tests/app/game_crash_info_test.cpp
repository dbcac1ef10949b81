// What the game adds to crash reports, and a run whose graphics back end cannot be made: it ends
// in order, with the failure reported, instead of in a crash report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/crash/crash_handler.h"
#include "app/crash/crash_report.h"
#include "app/game.h"
#include "app/options_support.h"
#include "game_test_support.h"
#include "os/video/os_message_box.h"
#include "platform/platform.h"
#include "tlib/base/tarray.h"
#include "tlib/base/tjson.h"
#include "tlib/base/tpath.h"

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
