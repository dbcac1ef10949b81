// What the platform tests share: a fixture that sets both fakes up, starts the facade and the
// PROS client, steps a hand-driven clock, and puts everything back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/os_shell.h"
#include "platform/platform.h"
#include "platform/platform_clock.h"
#include "platform/pros/pros_client.h"
#include "platform/pros/prosdk_fake.h"
#include "platform/services/steam_interface.h"
#include "platform/steam/steam_fake.h"
#include "platform/steam/steam_input.h"
#include "platform/steam/steam_input_fake.h"
#include "tlib/base/tfilemanager.h"

// A clock that moves only when the test says so.
struct TestClock {
    static double& now()
    {
        static double seconds = 1000.0;
        return seconds;
    }
    static double read() { return now(); }
    static void advance(double seconds) { now() += seconds; }
};

// The addresses the shell was asked to open; nothing is ever started.
struct ShellRecorder {
    static std::vector<std::string>& opened()
    {
        static std::vector<std::string> targets;
        return targets;
    }
    static bool run(const char* const* argv)
    {
        if (argv[0] && argv[1])
            opened().push_back(argv[1]);
        return true;
    }
};

class PlatformFixture : public ::testing::Test {
protected:
    static constexpr const char* kCredential = "c2tvcnZhbGUtdGVzdC1jcmVkZW50aWFsLW5ldmVyLWluLWEtYnVpbGQ=";

    void SetUp() override
    {
        setPlatformClock(TestClock::read);
        ShellRecorder::opened().clear();
        m_oldRunner = osShellSetRunner(ShellRecorder::run);
        m_oldSettings = ProsClient::settings();
    }

    void TearDown() override
    {
        ProsClient::shutdown();
        if (Platform::exists()) {
            Platform::get()->getFileManager()->drainWriteQueue();
            Platform::release();
        }
        ProsClient::setSettings(m_oldSettings);
        steamFakeSetUp(SteamFakeConfig());
        prosFakeSetUp(ProsFakeConfig());
        osShellSetRunner(m_oldRunner);
        setPlatformClock(nullptr);
        steamInputFakeSetUp(SteamInputFakeConfig());
        CSteamInput::resetProcessStart();
    }

    // Steam running with every interface, PROS accepting the test credential.
    static SteamFakeConfig runningSteam()
    {
        SteamFakeConfig steam;
        steam.running = true;
        return steam;
    }
    static ProsFakeConfig signingPros()
    {
        ProsFakeConfig pros;
        pros.credential = kCredential;
        return pros;
    }

    // Sets both fakes up, starts the client and the facade as the entry function does.
    CSteamInterface* start(const SteamFakeConfig& steam, const ProsFakeConfig& pros, bool withCredential = true)
    {
        steamFakeSetUp(steam);
        prosFakeSetUp(pros);
        ProsClient::Settings settings = ProsClient::settings();
        settings.credential = withCredential ? kCredential : "";
        ProsClient::setSettings(settings);
        ProsClient::init();
        auto* platform = static_cast<CSteamInterface*>(Platform::get());
        platform->init(0, nullptr);
        return platform;
    }

    // One game frame's pumps, the clock moved on by seconds first.
    void frame(double seconds = 0.0)
    {
        TestClock::advance(seconds);
        if (Platform::exists())
            Platform::get()->update(false);
        ProsClient::frameUpdate();
    }

    // Frames until the PROS user is connected (at most a few); true when connected.
    bool connect()
    {
        for (int i = 0; i < 5 && !ProsClient::isConnected(); i++)
            frame();
        return ProsClient::isConnected();
    }

    void drainWrites()
    {
        if (FileManager* files = FileManager::get())
            files->drainWriteQueue();
    }

private:
    OsShellRunner m_oldRunner = nullptr;
    ProsClient::Settings m_oldSettings;
};
