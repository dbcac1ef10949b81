// The platform facade and its Steam stand-in.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/services/steam_interface.h"
#include "tlib/base/tfilemanager.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"

namespace {

class PlatformTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        Platform::release();
        CSteamInterface::setStandIn(CSteamInterface::StandIn());
    }
};

} // namespace

TEST_F(PlatformTest, GetMakesOneInstanceUntilReleased)
{
    Platform* first = Platform::get();
    EXPECT_EQ(Platform::get(), first);
    ASSERT_NE(first->getFileManager(), nullptr);
    EXPECT_EQ(FileManager::get(), first->getFileManager());
    Platform::release();
    EXPECT_FALSE(Platform::exists());
    // A later get makes a fresh facade rather than handing out the freed one.
    EXPECT_NE(Platform::get()->getFileManager(), nullptr);
}

TEST_F(PlatformTest, WithoutSteamTheGameRunsOnWithDefaults)
{
    Platform* platform = Platform::get();
    EXPECT_FALSE(platform->init(0, nullptr));
    EXPECT_FALSE(platform->isAvailable());
    EXPECT_FALSE(platform->isSteamActive());
    EXPECT_FALSE(platform->isRunningOnSteamDeck());
    EXPECT_TRUE(platform->getIntent().isEmpty());
    EXPECT_TRUE(platform->shouldPauseOnResume());
    platform->update(false);
    EXPECT_EQ(static_cast<CSteamInterface*>(platform)->updateCount(), 0);

    // The user folders are fixed whether or not Steam runs.
    const TString userFolder = getLocalAppDataFolder() + "/Skorvale";
    EXPECT_STREQ(ResourceManager::get().getSettingsFolder().c_str(), userFolder.c_str());
    EXPECT_STREQ(ResourceManager::get().getSaveFolder().c_str(), userFolder.c_str());
    EXPECT_TRUE(isFolder(userFolder));

    TString crash = platform->getFileManager()->getCrashFolder(false);
    EXPECT_STREQ(crash.c_str(), (getLocalAppDataFolder() + "/Skorvale/crash").c_str());
    EXPECT_GT(platform->getAvailablePhysicalMemory(), 0u);
    EXPECT_GT(platform->getProcessMemoryUsage(), 0u);
}

TEST_F(PlatformTest, RunningSteamMakesThePlatformAvailable)
{
    CSteamInterface::StandIn answers;
    answers.running = true;
    answers.steamDeck = true;
    CSteamInterface::setStandIn(answers);
    auto* platform = static_cast<CSteamInterface*>(Platform::get());
    EXPECT_TRUE(platform->init(0, nullptr));
    EXPECT_TRUE(platform->isAvailable());
    EXPECT_TRUE(platform->isSteamActive());
    EXPECT_TRUE(platform->isRunningOnSteamDeck());
    EXPECT_EQ(platform->ticketRequests(), 1);
    platform->update(true);
    EXPECT_EQ(platform->updateCount(), 1);
}
