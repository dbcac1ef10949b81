// The PROS stand-in talking to its service over real HTTP: a service of the test on 127.0.0.1
// checks the credential and takes the sign-in, telemetry, the publishing, the account link, crash
// reports and the subscribed mods' downloads; replies that are not what a call needs fail it with
// an ERROR; a download that stalls is given up and the next one comes.
#include "platform_fixture.h"

#include "../support/driven_net_clock.h"
#include "../support/log_capture.h"
#include "../support/pros_service_server.h"
#include "../support/scratch_folder.h"

#include "os/os_time.h"
#include "platform/workshop/pros_workshop.h"
#include "tlib/base/tfilemanager.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"
#include "tlib/gfx/timagecoder_png.h"

namespace {

int gQrPictures = 0;

// Stands in for the renderer: a texture that is only a decoded PNG's proof.
TTexture* decodeServicePng(TMemoryStream& bytes, const TString&)
{
    bytes.setReadPos(0);
    TPngDecoder png(&bytes, bytes.getSize(), false);
    if (png.width() <= 0)
        return nullptr;
    static uint64_t texture;
    return reinterpret_cast<TTexture*>(&texture);
}

void storeServiceImage(const TString&, TTexture*& texture)
{
    gQrPictures++;
    texture = nullptr;
}

class ProsServiceHttpTest : public PlatformFixture {
protected:
    // One log for the whole suite. A capture that finds no log running starts one and ends it
    // again, and a log's start clears its 17 MB of entries: with a capture for every case that
    // was three quarters of these tests' processor time, so that copies run at a low priority
    // beside busy processors took many minutes over work that had no bearing on the verdict.
    static void SetUpTestSuite()
    {
        s_ownsLog = !TLog::isRunning();
        if (s_ownsLog)
            TLog::init();
    }
    static void TearDownTestSuite()
    {
        if (s_ownsLog)
            TLog::shutdown();
    }
    static inline bool s_ownsLog = false;

    void SetUp() override
    {
        PlatformFixture::SetUp();
        ASSERT_TRUE(TJobManager::create(2));
        ResourceManager::get().initUserFolders();
        gQrPictures = 0;
    }
    void TearDown() override
    {
        // A transfer the test left hanging is not waited for at the real clock's pace, nor for
        // ever on the calls' clock.
        clock.advance(int64_t(1) << 40);
        setPlatformClock([] {
            TestClock::advance(1.0);
            return TestClock::now();
        });
        ProsClient::setTextureDecoder(nullptr);
        ProsClient::setImageStore(nullptr);
        PlatformFixture::TearDown();
        TJobManager::destroy();
        deletePath(modsFolder(), true);
    }

    static TString modsFolder() { return ResourceManager::get().getSettingsPath("mods"); }

    // The clock of the service calls' time-outs, of the stand-in's pacing and of the test
    // service's waits: it moves only when the test moves it, so a call runs out of time because
    // the test said so and never because the machine was busy.
    DrivenNetClock clock;

    // Started with the service at `service`, which takes only the credential `accepted`.
    void startWithService(ProsServiceServer& service, int32_t callTimeoutMs = 10000,
                          const char* accepted = kCredential)
    {
        ProsFakeConfig pros = signingPros();
        pros.serviceUrl = service.url().c_str();
        pros.callTimeoutMs = callTimeoutMs;
        pros.netClock = &clock;
        service.acceptCredential(accepted);
        start(runningSteam(), pros);
    }
    // Signed in at the service.
    void signIn(ProsServiceServer& service, int32_t callTimeoutMs = 10000)
    {
        startWithService(service, callTimeoutMs);
        ASSERT_TRUE(pumpUntil([] { return ProsClient::isModsConnected(); }));
    }

    // Frames, with real time passing for the network, until `done` or 24,000 frames (two minutes
    // at least) are over: a guard that only a hang reaches.
    template <typename Done>
    bool pumpUntil(Done done, double stepSeconds = 0.0)
    {
        for (int i = 0; i < 24000 && !done(); i++) {
            frame(stepSeconds);
            drainWrites();
            osSleepMs(5);
        }
        return done();
    }
    // Frames until a request of `path` has reached the service; then the calls' clock passes
    // their time-out, which ends a call that hangs there.
    bool pumpUntilAskedThenTimeOut(ProsServiceServer& service, const std::string& path, int32_t timeoutMs)
    {
        const bool asked = pumpUntil([&] {
            for (const ProsServiceServer::Received& r : service.received())
                if (r.path == path)
                    return true;
            return false;
        });
        clock.advance(timeoutMs);
        return asked;
    }
};

// A whole 200 reply carrying the text as its body.
std::string serviceJsonReply(const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

struct ServiceModAnswer {
    int calls = 0;
    bool ok = false;
    TString name;
};

void onServiceModAnswer(bool ok, const ProsModDetails& details, void* user)
{
    ServiceModAnswer* a = static_cast<ServiceModAnswer*>(user);
    a->calls++;
    a->ok = ok;
    a->name = details.name;
}

} // namespace

TEST_F(ProsServiceHttpTest, PublishingSendsTheImageModArchiveAndVersionToTheService)
{
    ProsServiceServer service(&clock);
    signIn(service);
    ScratchFolder scratch;
    const TString folder((scratch / "My Mod").c_str());
    createFolder(folder + "/vox");
    for (const char* file : {"main.lua", "info.txt", "vox/a.vox", "preview.jpg"})
        ScratchFolder::writeFile((scratch / "My Mod/") + file, std::string("bytes of ") + file);
    WorkshopInterface* workshop = Platform::get()->getWorkshop(1);
    WorkshopPublishRequest request;
    request.contentFolder = folder;
    request.title = "My Mod";
    request.description = "It adds things.";
    request.previewImage = folder + "/preview.jpg";
    auto publish = [&](const char* itemId) {
        workshop->beginPublish(itemId);
        workshop->publish(request);
        pumpUntil([&] {
            const int32_t state = workshop->getPublishStatus().state;
            return state == PUBLISH_DONE || state == PUBLISH_FAILED;
        });
        const WorkshopPublishStatus status = workshop->getPublishStatus();
        workshop->endPublish();
        return status;
    };

    const WorkshopPublishStatus created = publish("");
    ASSERT_EQ(created.state, PUBLISH_DONE) << created.message.c_str();
    EXPECT_STREQ(created.itemId.c_str(), "pm-1");
    EXPECT_EQ(ScratchFolder::readFile((scratch / "My Mod/pid.txt").c_str()), "pm-1");
    EXPECT_EQ(service.bodiesOf("/mods/images"), std::vector<std::string>{"bytes of preview.jpg"});
    const std::vector<std::string> mods = service.bodiesOf("/mods");
    ASSERT_EQ(mods.size(), 1u);
    EXPECT_NE(mods[0].find("\"name\":\"My Mod\""), std::string::npos) << mods[0];
    EXPECT_NE(mods[0].find("\"text\":\"It adds things.\""), std::string::npos) << mods[0];
    EXPECT_NE(mods[0].find("\"image\":\"https://pros.example/img/1.jpg\""), std::string::npos) << mods[0];
    // The archive that went over the wire is the one packed beside the folder.
    const std::vector<std::string> archives = service.bodiesOf("/containers");
    ASSERT_EQ(archives.size(), 1u);
    EXPECT_EQ(archives[0], ScratchFolder::readFile((folder + ".zip").c_str()));
    const std::vector<std::string> versions = service.bodiesOf("/mods/pm-1/versions");
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_NE(versions[0].find("\"containerId\":\"container-1\""), std::string::npos) << versions[0];
    EXPECT_NE(versions[0].find("\"version\":\"1\""), std::string::npos) << versions[0];

    // Once more for the published mod: its details come from the service, and only the next
    // version goes back.
    const WorkshopPublishStatus again = publish("pm-1");
    ASSERT_EQ(again.state, PUBLISH_DONE) << again.message.c_str();
    EXPECT_EQ(service.gets("/mods/pm-1"), 1);
    EXPECT_EQ(service.bodiesOf("/mods/images").size(), 1u);
    EXPECT_EQ(service.bodiesOf("/mods").size(), 1u);
    const std::vector<std::string> next = service.bodiesOf("/mods/pm-1/versions");
    ASSERT_EQ(next.size(), 2u);
    EXPECT_NE(next[1].find("\"version\":\"2\""), std::string::npos) << next[1];
}

// Steam's ticket signs the user in at the service, which names him; events go there as well.
TEST_F(ProsServiceHttpTest, SignInAndTelemetryGoToTheService)
{
    ProsServiceServer service(&clock);
    signIn(service);
    // The credential is checked first; the ticket follows once the service accepted it.
    const std::vector<ProsServiceServer::Received> asked = service.received();
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(asked[0].path, "/authorization");
    EXPECT_NE(asked[0].body.find(std::string("\"credential\":\"") + kCredential + "\""), std::string::npos);
    EXPECT_EQ(asked[1].path, "/user/steam");
    const std::vector<std::string> tickets = service.bodiesOf("/user/steam");
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_EQ(tickets[0].size(), size_t(prosFakeLog().lastTicketLength));
    EXPECT_STREQ(ProsClient::getVisualAlias().c_str(), "Tester");

    EXPECT_EQ(prosdk_telemetry_user_event(ProsClient::userHandle(), "TestEvent", 2, "{\"a\":1}"), 0);
    EXPECT_NE(prosdk_telemetry_user_event(ProsClient::userHandle(), "TestEvent", 2, "[1]"), 0);
    ASSERT_TRUE(pumpUntil([&] { return !service.bodiesOf("/telemetry").empty(); }));
    frame();
    const std::vector<std::string> events = service.bodiesOf("/telemetry");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("\"name\":\"TestEvent\""), std::string::npos) << events[0];
    EXPECT_NE(events[0].find("\"payload\":{\"a\":1}"), std::string::npos) << events[0];
}

// A sign-in the service answers with something else leaves the user signed out, with an ERROR.
TEST_F(ProsServiceHttpTest, ASignInReplyThatIsNotTheServicesLeavesTheUserSignedOut)
{
    ProsServiceServer service(&clock);
    service.replaceReply("/user/steam", serviceJsonReply("{\"state\":\"connected\"}"));
    ProsFakeConfig pros = signingPros();
    pros.serviceUrl = service.url().c_str();
    pros.netClock = &clock;
    LogCapture log(LOG_ERROR);
    start(runningSteam(), pros);
    EXPECT_TRUE(pumpUntil([&] { return log.contains("PROS service call sign-in failed: \"state\" is not a whole number"); }));
    for (int i = 0; i < 5; i++)
        frame();
    EXPECT_FALSE(ProsClient::isConnected());
    EXPECT_FALSE(service.bodiesOf("/user/steam").empty());
}

TEST_F(ProsServiceHttpTest, TheAccountLinkComesFromTheService)
{
    ProsServiceServer service(&clock);
    ProsClient::setTextureDecoder(decodeServicePng);
    ProsClient::setImageStore(storeServiceImage);
    signIn(service);
    EXPECT_FALSE(ProsClient::isAccountLinked());

    ASSERT_TRUE(ProsClient::requestQrCode("PROS QR CODE"));
    ASSERT_TRUE(pumpUntil([] { return ProsClient::hasActiveQrCode(); }));
    EXPECT_EQ(gQrPictures, 1);
    EXPECT_STREQ(ProsClient::qrLink().c_str(), ProsServiceServer::qrLink().c_str());

    // The link is made on the service's site; the client hears of it on a later question, asked
    // once a second of the calls' clock has passed since the last.
    service.setAccountStatus(2);
    clock.advance(kProsAccountStatusIntervalMs);
    EXPECT_TRUE(pumpUntil([] { return ProsClient::isAccountLinked(); }));

    // A menu asks every frame; the service is asked once a second: at most once in 30 frames of
    // 16 ms (one may fall due as they start), and again once the clock has gone a second on.
    const int asked = service.gets("/account/status");
    for (int i = 0; i < 30; i++) {
        EXPECT_TRUE(ProsClient::isAccountLinked());
        clock.advance(16);
        frame();
        osSleepMs(1);
    }
    const int inFrames = service.gets("/account/status");
    EXPECT_LE(inFrames - asked, 1);
    clock.advance(kProsAccountStatusIntervalMs);
    EXPECT_TRUE(pumpUntil([&] {
        EXPECT_TRUE(ProsClient::isAccountLinked());  // the menu's question of the frame
        return service.gets("/account/status") > inFrames;
    }));
}

// Subscribed mods come from the service's list and their archives from its addresses. The
// first archive's transfer stalls (the head of its reply, then nothing): after the stall time
// the next archive downloads, and the stalled one is fetched again once it answers.
TEST_F(ProsServiceHttpTest, SubscribedModsDownloadAndAStalledTransferDoesNotStopTheOthers)
{
    ProsServiceServer service(&clock);
    ProsServiceServer stalling(&clock);
    ProsServiceServer::Mod a{"a", "1", "first archive"};
    ProsServiceServer::Mod b{"b", "1", "second archive"};
    service.addMod(b);
    stalling.addMod(a);
    stalling.hang("/files/a-1");
    // The catalogue lists both; a's archive lies on the stalling server.
    const std::string aJson = "{\"id\":\"a\",\"name\":\"a\",\"versionId\":\"1\",\"downloadUrl\":\"" + stalling.url() +
                              "/files/a-1\",\"downloadSize\":13,\"likes\":1,\"subscribed\":true}";
    const std::string bJson = "{\"id\":\"b\",\"name\":\"b\",\"versionId\":\"1\",\"downloadUrl\":\"" + service.url() +
                              "/files/b-1\",\"downloadSize\":14,\"likes\":2,\"subscribed\":true}";
    const std::string list = "{\"total\":2,\"nextPage\":0,\"mods\":[" + aJson + "," + bJson + "]}";
    service.replaceReply("/mods", serviceJsonReply(list));
    signIn(service);
    ASSERT_TRUE(pumpUntil([] { return ProsClient::isSubscribedListReady(); }));
    WorkshopInterface* workshop = Platform::get()->getWorkshop(1);
    const TString archiveA = modsFolder() + "/a-----1.zip";
    const TString archiveB = modsFolder() + "/b-----1.zip";

    // The first update starts a's transfer (fewest likes first); it stalls.
    frame(ProsWorkshop::kUpdateSeconds);
    ASSERT_TRUE(pumpUntil([&] { return !stalling.received().empty(); }));
    const int32_t quietSteps = int32_t(ProsWorkshop::kDownloadStallSeconds / ProsWorkshop::kUpdateSeconds) - 1;
    for (int32_t i = 0; i < quietSteps; i++)
        frame(ProsWorkshop::kUpdateSeconds);
    EXPECT_FALSE(fileExists(archiveB));
    EXPECT_EQ(service.gets("/files/b-1"), 0);

    // An update past the stall time (counted from a's last bytes) gives up on it and starts b;
    // b's own transfer then runs in frames that take no time, so it never counts as stalled
    // itself however long the machine takes over it.
    LogCapture warnings(LOG_WARNING);
    EXPECT_TRUE(pumpUntil([&] { return warnings.contains("Gave up the download of"); }, ProsWorkshop::kUpdateSeconds));
    EXPECT_TRUE(pumpUntil([&] { return fileExists(archiveB); }));
    EXPECT_EQ(ScratchFolder::readFile(archiveB.c_str()), "second archive");
    EXPECT_FALSE(fileExists(archiveA));
    EXPECT_FALSE(workshop->isSynchronised(0));
}

// Replies a call cannot use: each fails the call once, with an ERROR, and nothing else: the next
// call is answered.
TEST_F(ProsServiceHttpTest, RepliesThatAreNotTheServicesFailTheCallWithAnError)
{
    const std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
    const struct Case {
        const char* name;
        std::string raw;  // empty: the reply hangs after its head
    } cases[] = {
        {"not JSON", serviceJsonReply("<html>hi</html>")},
        {"not an object", serviceJsonReply("[1,2,3]")},
        {"id of the wrong type", serviceJsonReply("{\"id\":5,\"name\":\"m1\"}")},
        {"name missing", serviceJsonReply("{\"id\":\"m1\"}")},
        {"tags not texts", serviceJsonReply("{\"id\":\"m1\",\"name\":\"x\",\"tags\":[1,2]}")},
        {"size not a number", serviceJsonReply("{\"id\":\"m1\",\"name\":\"x\",\"downloadSize\":\"big\"}")},
        {"truncated", head + "Content-Length: 400\r\n\r\n{\"id\":\"m1\",\"name\":"},
        {"forged length", head + "Content-Length: 99999999999999999999\r\n\r\n{}"},
        {"server error", "HTTP/1.1 500 Oops\r\nContent-Length: 2\r\n\r\n{}"},
        {"slow", ""},
    };
    // The calls' clock is moved only once the hanging call has reached the service: every other
    // call has all the time it needs, however busy the machine.
    const int32_t kTimeoutMs = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProsServiceServer service(&clock);
        if (c.raw.empty())
            service.hang("/mods/m1");
        else
            service.replaceReply("/mods/m1", c.raw);
        signIn(service, kTimeoutMs);
        LogCapture log(LOG_ERROR);
        ServiceModAnswer answer;
        ProsClient::getMod("m1", &answer, onServiceModAnswer);
        if (c.raw.empty()) {
            EXPECT_TRUE(pumpUntil([&] {
                for (const ProsServiceServer::Received& r : service.received())
                    if (r.path == "/mods/m1")
                        return true;
                return false;
            }));
            EXPECT_EQ(answer.calls, 0);
            clock.advance(kTimeoutMs);
        }
        EXPECT_TRUE(pumpUntil([&] { return answer.calls > 0; }));
        for (int i = 0; i < 5; i++)
            frame();
        EXPECT_EQ(answer.calls, 1);
        EXPECT_FALSE(answer.ok);
        EXPECT_TRUE(log.contains("PROS service call mod details failed")) << (log.lines().empty() ? "" : log.lines()[0]);
        // The next call, made once the clock has passed the last one's time-out, is answered.
        service.addMod({"m2", "1", "zip"});
        ServiceModAnswer next;
        ProsClient::getMod("m2", &next, onServiceModAnswer);
        EXPECT_TRUE(pumpUntil([&] { return next.calls > 0; }));
        EXPECT_TRUE(next.ok);
        clock.advance(kTimeoutMs);  // a call still running ends at its time-out, not at the shutdown's
        ProsClient::shutdown();
        Platform::release();
    }
    // The same call with a good reply works.
    ProsServiceServer service(&clock);
    service.addMod({"m1", "4", "zip"});
    signIn(service);
    ServiceModAnswer answer;
    ProsClient::getMod("m1", &answer, onServiceModAnswer);
    EXPECT_TRUE(pumpUntil([&] { return answer.calls > 0; }));
    EXPECT_TRUE(answer.ok);
    EXPECT_STREQ(answer.name.c_str(), "m1");
}

// The service names the new mod; an id that could change a path is not taken.
TEST_F(ProsServiceHttpTest, ANewModIdThatIsNoPlainIdFailsThePublishing)
{
    ProsServiceServer service(&clock);
    service.replaceReply("/mods", serviceJsonReply("{\"id\":\"../../evil\"}"));
    signIn(service);
    ScratchFolder scratch;
    const TString folder((scratch / "Mod").c_str());
    createFolder(folder);
    ScratchFolder::writeFile((scratch / "Mod/preview.jpg"), "jpg");
    WorkshopInterface* workshop = Platform::get()->getWorkshop(1);
    WorkshopPublishRequest request;
    request.contentFolder = folder;
    request.title = "Mod";
    request.previewImage = folder + "/preview.jpg";
    LogCapture log(LOG_ERROR);
    workshop->beginPublish("");
    workshop->publish(request);
    EXPECT_TRUE(pumpUntil([&] { return workshop->getPublishStatus().state == PUBLISH_FAILED; }));
    EXPECT_TRUE(log.contains("not a plain id"));
    EXPECT_FALSE(fileExists(folder + "/pid.txt"));
    EXPECT_TRUE(service.bodiesOf("/containers").empty());
    workshop->endPublish();
}

// The address a user gives on the command line: only http(s) with a host is taken.
TEST_F(ProsServiceHttpTest, OnlyAWebAddressBecomesTheServiceAddress)
{
    const struct {
        const char* given;
        const char* taken;  // null: refused, the address stays as it was
    } cases[] = {
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"https://pros.example/api/", "https://pros.example/api"},
        {"file:///etc/passwd", nullptr},
        {"127.0.0.1:8080", nullptr},
        {"http://", nullptr},
        {"http://user@host/", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        prosFakeSetUp(ProsFakeConfig());
        LogCapture log(LOG_ERROR);
        EXPECT_EQ(prosFakeUseService(c.given), c.taken != nullptr);
        EXPECT_STREQ(prosFakeConfig().serviceUrl.c_str(), c.taken ? c.taken : "");
        EXPECT_EQ(log.errorCount(), c.taken ? 0u : 1u);
    }
}

// A credential the service does not take, or a reply that is not the service's, signs nobody in:
// an ERROR, no ticket sent, and the client holds no user.
TEST_F(ProsServiceHttpTest, ACredentialTheServiceDoesNotAcceptSignsNobodyIn)
{
    const struct Case {
        const char* name;
        const char* accepted;  // the credential the service takes; null: the reply below
        std::string raw;       // empty with no credential: the reply hangs
        const char* error;
    } cases[] = {
        {"another credential", "c29tZW9uZSBlbHNl", "", "the service refused the application credential"},
        {"not JSON", nullptr, serviceJsonReply("yes"), "the reply is not JSON"},
        {"no answer in it", nullptr, serviceJsonReply("{}"), "the reply has no \"accepted\""},
        {"answer not a flag", nullptr, serviceJsonReply("{\"accepted\":\"yes\"}"), "\"accepted\" is not true or false"},
        {"unauthorised", nullptr, "HTTP/1.1 401 No\r\nContent-Length: 0\r\n\r\n", "credential check failed"},
        {"slow", nullptr, "", "credential check failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProsServiceServer service(&clock);
        if (!c.accepted && c.raw.empty())
            service.hang("/authorization");
        else if (!c.accepted)
            service.replaceReply("/authorization", c.raw);
        LogCapture log(LOG_ERROR);
        startWithService(service, 300, c.accepted ? c.accepted : kCredential);
        EXPECT_NE(ProsClient::userHandle(), 0);
        if (!c.accepted && c.raw.empty()) {
            EXPECT_TRUE(pumpUntilAskedThenTimeOut(service, "/authorization", 300));
        }
        EXPECT_TRUE(pumpUntil([] { return ProsClient::userHandle() == 0; }));
        for (int i = 0; i < 5; i++)
            frame();
        EXPECT_FALSE(ProsClient::isConnected());
        EXPECT_TRUE(service.bodiesOf("/user/steam").empty());
        EXPECT_TRUE(log.contains("PROS service call credential check failed"));
        EXPECT_TRUE(log.contains(c.error)) << (log.lines().empty() ? "" : log.lines()[0]);
        ProsClient::shutdown();
        Platform::release();
    }
}

// The newest crash report goes to the service: its fields, then its archive under the name the
// service gave; the report is deleted only once both arrived. A reply the upload cannot use fails
// it with an ERROR within the call's time-out while the game goes on, and the report stays for
// the next run.
TEST_F(ProsServiceHttpTest, TheCrashReportGoesToTheServiceAndABadReplyKeepsIt)
{
    const TString folder = Platform::get()->getFileManager()->getCrashFolder(false) + "/2024-05-02-10-00-00_Steam_1";
    auto writeReport = [&] {
        createFolder(folder);
        ScratchFolder::writeFile((folder + "/crashData.zip").c_str(), "the zip of the crash");
        ScratchFolder::writeFile((folder + "/callstack.txt").c_str(), "abc");
    };
    const struct Case {
        const char* name;
        const char* path;  // whose reply is replaced; null: the service answers well
        std::string raw;   // empty: the reply hangs
    } cases[] = {
        {"no id", "/crashes", serviceJsonReply("{}")},
        {"id not plain", "/crashes", serviceJsonReply("{\"id\":\"../../x\"}")},
        {"server error", "/crashes", "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n"},
        {"slow", "/crashes", ""},
        {"archive refused", "/crashes/crash-1/archive", "HTTP/1.1 413 Too big\r\nContent-Length: 0\r\n\r\n"},
        {"good", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeReport();
        ProsServiceServer service(&clock);
        if (c.path && c.raw.empty())
            service.hang(c.path);
        else if (c.path)
            service.replaceReply(c.path, c.raw);
        LogCapture log(LOG_ERROR);
        signIn(service, 300);
        if (c.path && c.raw.empty()) {
            EXPECT_TRUE(pumpUntilAskedThenTimeOut(service, c.path, 300));
        }
        const bool good = c.path == nullptr;
        EXPECT_TRUE(pumpUntil([&] {
            return good ? !isFolder(folder) : log.contains("Crash report upload procedure failed");
        }));
        EXPECT_FALSE(ProsClient::isCrashReportPending());
        const std::vector<std::string> reports = service.bodiesOf("/crashes");
        ASSERT_EQ(reports.size(), 1u);
        for (const char* part : {"\"token\":\"crash-token\"", "\"titleId\":", "\"reporterName\":\"Skorvale\"",
                                 "\"properties\":\"x64_Steam\"", "\"hash\":\""})
            EXPECT_NE(reports[0].find(part), std::string::npos) << part << " in " << reports[0];
        if (good) {
            EXPECT_EQ(service.bodiesOf("/crashes/crash-1/archive"), std::vector<std::string>{"the zip of the crash"});
            EXPECT_EQ(log.errorCount(), 0u);
        } else {
            EXPECT_TRUE(isFolder(folder));
        }
        ProsClient::shutdown();
        Platform::release();
    }
}
