// The PROS crash upload: which report is chosen, what the upload carries, and that a run makes
// one attempt at most.
#include "platform_fixture.h"

#include <cstdio>
#include <string>

#include "../support/log_capture.h"
#include "../support/scratch_folder.h"

#include "platform/platform.h"
#include "platform/pros/pros_client.h"
#include "tlib/base/tfilemanager.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tpath.h"

namespace {

// Writes report folders to disk and checks what ProsCrashSender makes of them, first by running a
// sender directly and then through the pumped client. The crash folder's path comes from the
// platform, so the platform has to exist whenever a path is built. All tests share that one
// folder, which the fixture therefore empties before and after each of them. Running a sender
// directly leaves the chosen folder, the hash and the prepared upload in its members, while the
// client's uploads are read from the fake's log.
TString crashRoot()
{
    return Platform::get()->getFileManager()->getCrashFolder(false);
}

void writeFile(const TString& path, const std::string& bytes)
{
    // Plain stdio: the engine's streams treat a path ending in ".zip" as an archive.
    createFolder(getPathFolder(path));
    ScratchFolder::writeFile(path.c_str(), bytes);
}

// The marker text keeps a missing field apart from one that is present but empty, and shows up in
// the failure message.
TString field(const ProsCrashSender& sender, const char* name)
{
    for (const ProsCrashField& f : sender.fields) {
        if (TString(f.name) == name)
            return TString(f.value);
    }
    return TString("<absent>");
}

class ProsCrashTest : public PlatformFixture {
protected:
    // The base comes first because crashRoot needs the platform it sets up. TearDown runs in the
    // opposite order for the same reason.
    void SetUp() override
    {
        PlatformFixture::SetUp();
        deletePath(crashRoot(), true);
    }
    void TearDown() override
    {
        deletePath(crashRoot(), true);
        PlatformFixture::TearDown();
    }
};

} // namespace

// The report of 05-03 is the newest but has no archive, so the one of 05-02 is chosen over that of
// 05-01.
TEST_F(ProsCrashTest, NewestReportWithAnArchiveIsChosen)
{
    TString root = crashRoot();
    writeFile(root + "/2024-05-01-10-00-00_Steam_1/crashData.zip", "old");
    writeFile(root + "/2024-05-02-10-00-00_Steam_1/crashData.zip", "newer");
    // The length 11 covers "abc", the zero byte and the seven letters of "ignored". Without it the
    // string would end at the zero byte and the hash rule would go untested.
    writeFile(root + "/2024-05-02-10-00-00_Steam_1/callstack.txt", std::string("abc\0ignored", 11));
    writeFile(root + "/2024-05-03-10-00-00_Steam_1/callstack.txt", "no archive here");

    ProsCrashSender sender("SKV01", "");
    sender.run();
    ASSERT_TRUE(sender.success);
    EXPECT_STREQ(sender.crashFolder.c_str(), (root + "/2024-05-02-10-00-00_Steam_1").c_str());
    EXPECT_EQ(sender.upload.size, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sender.upload.data), 5), "newer");
    // The hash stops at the first zero byte.
    EXPECT_STREQ(sender.hashText.c_str(), TString::format("%u", uint32_t(TString("abc").hash())).c_str());
    const char* names[] = {"titleId", "reporterName", "reporterVersion", "properties"};
    ASSERT_EQ(sender.upload.fieldCount, 4u);
    for (int i = 0; i < 4; i++)
        EXPECT_STREQ(sender.upload.fields[i].name, names[i]);
    EXPECT_STREQ(field(sender, "properties").c_str(), "x64_Steam");
}

// The limit itself is still allowed: 20971520 bytes are sent, while 20971521 are replaced by a
// fifth field holding that size. An empty archive counts as a missing dump, and its field holds
// the path of the archive.
TEST_F(ProsCrashTest, ArchiveSizeDecidesBetweenBytesAndAnErrorField)
{
    struct Case {
        uint64_t size;
        const char* errorField;   // null: the bytes are sent
        const char* errorValue;
    } cases[] = {
        {ProsCrashSender::kMaxArchiveBytes, nullptr, nullptr},
        {ProsCrashSender::kMaxArchiveBytes + 1, "error_data_too_large", "20971521"},
        {0, "error_missing_dump", nullptr},
    };
    for (const Case& c : cases) {
        deletePath(crashRoot(), true);
        TString folder = crashRoot() + "/2024-05-01-10-00-00_Steam_1";
        writeFile(folder + "/crashData.zip", std::string(c.size, 'z'));
        ProsCrashSender sender("SKV01", "");
        sender.run();
        ASSERT_TRUE(sender.success) << c.size;
        // These reports have no callstack.txt, so there is nothing to hash, and the upload is
        // prepared all the same.
        EXPECT_TRUE(sender.hashText.isEmpty());
        if (!c.errorField) {
            EXPECT_EQ(sender.upload.size, c.size);
            EXPECT_EQ(sender.upload.fieldCount, 4u);
        } else {
            EXPECT_EQ(sender.upload.size, 0u);
            EXPECT_EQ(sender.upload.fieldCount, 5u);
            TString expected = c.errorValue ? TString(c.errorValue) : folder + "/crashData.zip";
            EXPECT_STREQ(field(sender, c.errorField).c_str(), expected.c_str()) << c.size;
        }
    }
}

// A call stack alone does not make a report: without an archive no folder is chosen.
TEST_F(ProsCrashTest, NoReportMeansNoUpload)
{
    writeFile(crashRoot() + "/2024-05-01-10-00-00_Steam_1/callstack.txt", "x");
    ProsCrashSender sender("SKV01", "");
    sender.run();
    EXPECT_FALSE(sender.success);
    EXPECT_TRUE(sender.crashFolder.isEmpty());
}

// Three runs of the client share one report on disk. Each of the first two is ended by hand, the
// client before the platform, so that the next start is a new run with its attempt unspent.
TEST_F(ProsCrashTest, OneAttemptPerRunAndOnlyWhenConnected)
{
    TString folder = crashRoot() + "/2024-05-01-10-00-00_Steam_1";
    writeFile(folder + "/crashData.zip", "zip");

    // Never connected: nothing happens, however often the client is pumped.
    ProsFakeConfig pros = signingPros();
    pros.acceptSteamLogin = false;
    start(runningSteam(), pros);
    for (int i = 0; i < 3; i++)
        frame();
    EXPECT_EQ(prosFakeLog().crashUploads, 0);
    EXPECT_TRUE(ProsClient::isCrashReportPending());
    ProsClient::shutdown();
    Platform::release();

    // A failed upload keeps the folder and is not tried again in this run.
    pros.acceptSteamLogin = true;
    pros.crashUploadError = 5;
    {
        LogCapture log(LOG_ERROR);
        start(runningSteam(), pros);
        ASSERT_TRUE(connect());
        // The extra pumps give the upload time to finish and would also expose a second attempt.
        for (int i = 0; i < 4; i++)
            frame();
        EXPECT_EQ(prosFakeLog().crashUploads, 1);
        EXPECT_FALSE(ProsClient::isCrashReportPending());
        EXPECT_TRUE(isFolder(folder));
        EXPECT_TRUE(log.contains("Crash report upload procedure failed: 5"));
        // Losing and regaining the connection does not renew the attempt; it belongs to the run,
        // not to the connection.
        prosFakeSetUserState(0);
        frame();
        prosFakeSetUserState(2);
        for (int i = 0; i < 3; i++)
            frame();
        EXPECT_EQ(prosFakeLog().crashUploads, 1);
        ProsClient::shutdown();
        Platform::release();
    }

    // The next run succeeds and the report is deleted.
    pros.crashUploadError = 0;
    start(runningSteam(), pros);
    ASSERT_TRUE(connect());
    for (int i = 0; i < 4; i++)
        frame();
    EXPECT_EQ(prosFakeLog().crashUploads, 1);
    // The three bytes of "zip", sent with the four regular fields and no error field.
    EXPECT_EQ(prosFakeLog().lastCrashSize, 3u);
    ASSERT_EQ(prosFakeLog().lastCrashFields.count(), 4);
    EXPECT_STREQ(prosFakeLog().lastCrashFields[0].c_str(), "titleId=SKV01");
    EXPECT_FALSE(fileExists(folder));
    EXPECT_EQ(prosFakeLiveResults(), 0);
}
