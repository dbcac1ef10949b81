// The PROS client over the fake SDK: sign-in, the Steam login retry, request contexts, HTTP
// downloads and the bounded shutdown.
#include "platform_fixture.h"

#include <string>

#include "../support/log_capture.h"
#include "../support/recording_renderer.h"

#include "tlib/gfx/trenderer_context.h"

namespace {

// Each test of the client describes the service in a ProsFakeConfig, calls start, and then calls
// frame to pump the client, which is when answers reach their callbacks. A Download or Result on
// the test's stack travels as the user pointer and records how the request ended. The fake's
// config can be changed while the client runs, and its log shows what the client really sent. Time
// moves only as far as a test says, so the retry interval and the shutdown deadline are checked
// without waiting.
class ProsClientTest : public PlatformFixture {};

// Passed as the raw user pointer, so it has to outlive the request. Completions are counted rather
// than flagged, so a second one shows up as 2 instead of passing unnoticed.
struct Download {
    int doneCalls = 0;
    bool ok = false;
    std::string bytes;
};

// Appends because a body may arrive in several pieces. The explicit size keeps zero bytes in the
// data from cutting it short.
void collectData(const uint8_t* data, uint64_t size, void* user)
{
    static_cast<Download*>(user)->bytes.append(reinterpret_cast<const char*>(data), size);
}

void collectDone(bool ok, void* user)
{
    Download* d = static_cast<Download*>(user);
    d->doneCalls++;
    d->ok = ok;
}

// The small chunk size makes a body such as "0123456789" longer than one chunk, so the receiver
// has to join the pieces. Leaving the header out is not the same as giving one without a length:
// "abc" succeeds in the tests that omit it, but fails with a bare "HTTP/1.1 200 OK".
ProsFakeUrl reply(const char* url, int32_t status, const std::string& body, const char* header = "")
{
    ProsFakeUrl entry;
    entry.url = url;
    entry.status = status;
    entry.body = TString(body.c_str());
    entry.header = header;
    entry.chunkSize = 3;
    return entry;
}

} // namespace

TEST_F(ProsClientTest, SignsInThroughSteamAndKeepsTheIdentityTexts)
{
    // Capturing starts before the client does, so the lines written during sign-in are searched as
    // well.
    LogCapture log;
    start(runningSteam(), signingPros());
    EXPECT_EQ(prosFakeLog().lastTitleId, "SKV01");
    EXPECT_NE(ProsClient::userHandle(), 0);
    EXPECT_FALSE(ProsClient::isConnected());
    // A user handle exists right after the start, but the connection is only reported after some
    // pumps.
    for (int i = 0; i < 3; i++)
        frame();
    EXPECT_TRUE(ProsClient::isConnected());
    EXPECT_TRUE(ProsClient::isModsConnected());
    EXPECT_STREQ(ProsClient::getVisualAlias().c_str(), "Player");

    // A lost connection keeps the alias.
    prosFakeSetUserState(0);
    frame();
    EXPECT_FALSE(ProsClient::isConnected());
    EXPECT_STREQ(ProsClient::getVisualAlias().c_str(), "Player");

    // Neither the credential nor the ticket bytes ever reach the log.
    ProsClient::shutdown();
    Platform::release();
    // Read only after the client and the platform have ended, so that lines written on the way
    // down are included.
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find(kCredential), std::string::npos) << line;
        EXPECT_EQ(line.find(steamFakeConfig().ticket.c_str()), std::string::npos) << line;
    }
}

TEST_F(ProsClientTest, WithoutCredentialOrSdkTheClientStaysSignedOut)
{
    struct Case {
        const char* what;
        bool credential;
        int32_t initResult;
        // What the fake service takes as valid. The value "another" differs from the one the
        // client signs in with, so the refusal comes from the service and not from a missing
        // credential.
        const char* acceptedCredential;
    } cases[] = {
        {"the default build has no credential", false, 0, kCredential},
        {"the SDK refuses to start", true, 7, kCredential},
        {"the service refuses the credential", true, 0, "another"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProsFakeConfig pros;
        pros.initResult = c.initResult;
        pros.credential = c.acceptedCredential;
        start(runningSteam(), pros, c.credential);
        EXPECT_TRUE(ProsClient::exists());
        EXPECT_EQ(ProsClient::userHandle(), 0);
        for (int i = 0; i < 3; i++)
            frame();
        EXPECT_FALSE(ProsClient::isConnected());
        EXPECT_EQ(prosFakeLog().steamLogins, 0);
        EXPECT_FALSE(ProsClient::refreshSubscribedMods());
        // The pumps keep running.
        EXPECT_EQ(prosFakeLog().updates, 3);
        // Renewing the fixture by hand gives the next case a fresh log; otherwise the count of 3
        // updates would keep growing. The last SetUp also leaves a fixture for the framework's own
        // TearDown to end.
        TearDown();
        SetUp();
    }
}

TEST_F(ProsClientTest, UserWhoNeverConnectsGetsATicketRequestEvery30Seconds)
{
    ProsFakeConfig pros = signingPros();
    pros.acceptSteamLogin = false;
    start(runningSteam(), pros);
    EXPECT_EQ(steamFakeLog().ticketRequests, 1);  // the one of the platform start-up
    // 29.5 seconds bring nothing and the next 0.5 completes the interval, so exactly 30 seconds
    // already counts as elapsed.
    frame(29.5);
    EXPECT_EQ(steamFakeLog().ticketRequests, 1);
    frame(0.5);
    EXPECT_EQ(steamFakeLog().ticketRequests, 2);
    // The interval starts again at the last request: 29 steps of one second stay below it, and the
    // thirtieth triggers the third ticket.
    for (int i = 0; i < 29; i++)
        frame(1.0);
    EXPECT_EQ(steamFakeLog().ticketRequests, 2);
    frame(1.0);
    EXPECT_EQ(steamFakeLog().ticketRequests, 3);
    // Each new ticket is handed to the login again, once its response came in the next pump.
    frame();
    EXPECT_EQ(prosFakeLog().steamLogins, 3);
}

// The rows show that the number of bytes received must equal the announced length. Ten announced
// and nine received fails. Without the header the length is 0, which fits an empty body but not
// "abc". The header name is matched with its case, so "content-length: 2" announces nothing and
// its two bytes are too many.
TEST_F(ProsClientTest, FramedDownloadSucceedsOnlyWithStatus200AndTheAnnouncedLength)
{
    struct Case {
        const char* url;
        int32_t status;
        std::string body;
        const char* header;
        bool ok;
    } cases[] = {
        {"https://cdn/ten", 200, "0123456789", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", true},
        {"https://cdn/nine", 200, "012345678", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", false},
        {"https://cdn/partial", 206, "0123456789", "Content-Length: 10", false},
        {"https://cdn/none", 200, "", "HTTP/1.1 200 OK\r\n\r\n", true},
        {"https://cdn/unannounced", 200, "abc", "HTTP/1.1 200 OK\r\n\r\n", false},
        {"https://cdn/negative", 200, "", "Content-Length: -1", false},
        {"https://cdn/overflow", 200, "", "Content-Length: 99999999999999999999", false},
        {"https://cdn/lower-case", 200, "ab", "content-length: 2", false},
    };
    ProsFakeConfig pros = signingPros();
    for (const Case& c : cases)
        pros.urls.push(reply(c.url, c.status, c.body, c.header));
    start(SteamFakeConfig(), pros);
    for (const Case& c : cases) {
        Download d;
        ProsClient::httpGetFramed(c.url, &d, collectData, collectDone);
        EXPECT_EQ(d.doneCalls, 0) << c.url;  // the answer comes only from the pump
        frame();
        EXPECT_EQ(d.doneCalls, 1) << c.url;
        EXPECT_EQ(d.ok, c.ok) << c.url;
        // The bytes are handed over in the failing cases too, so a receiver must not use them
        // before the done callback has reported success.
        EXPECT_EQ(d.bytes, c.body) << c.url;
    }
}

// The name is found in the middle of a line as well, as the "X Content-Length" row shows.
// INT64_MAX still fits, and one more is invalid with length 0.
TEST_F(ProsClientTest, ContentLengthHeaderRules)
{
    struct Case {
        const char* header;
        int64_t length;
        bool valid;
    } cases[] = {
        {"Content-Length: 10", 10, true},
        {"Content-Length:\t42\r\nContent-Length: 7\r\n", 7, true},  // the last one counts
        {"Content-Length:", 0, true},                                // no word after it
        {"X Content-Length: 9223372036854775807", INT64_MAX, true},
        {"Content-Length: 9223372036854775808", 0, false},
        {"Content-Length: 12abc", 0, false},
        {"Content-Length: -5\r\nContent-Length: 5", 5, false},      // once invalid, always
        {"", 0, true},
    };
    for (const Case& c : cases) {
        // Both members matter: an overflow leaves length 0, which would match an empty body if
        // valid were not checked. After "-5" a later "5" still sets the length, but valid stays
        // false.
        const ProsContentLength parsed = parseContentLength(c.header);
        EXPECT_EQ(parsed.length, c.length) << c.header;
        EXPECT_EQ(parsed.valid, c.valid) << c.header;
    }
}

TEST_F(ProsClientTest, RefusedRequestFailsAtOnceAndAcceptedOneCompletesOnce)
{
    ProsFakeConfig pros = signingPros();
    pros.urls.push(reply("https://cdn/a", 200, "abc"));
    pros.refusals.set("prosdk_http_request_get_framed", 3);
    start(SteamFakeConfig(), pros);
    Download refused;
    ProsClient::httpGetFramed("https://cdn/a", &refused, collectData, collectDone);
    // The refusal is reported from inside httpGetFramed, so a caller must be ready for its
    // callback before that call returns. The pump that follows must not report it again.
    EXPECT_EQ(refused.doneCalls, 1);
    EXPECT_FALSE(refused.ok);
    frame();
    EXPECT_EQ(refused.doneCalls, 1);

    prosFakeConfig().refusals.clear();
    Download accepted;
    ProsClient::httpGetFramed("https://cdn/a", &accepted, collectData, collectDone);
    // More pumps than the answer needs, so that a repeated completion would be counted.
    for (int i = 0; i < 4; i++)
        frame();
    EXPECT_EQ(accepted.doneCalls, 1);
    EXPECT_TRUE(accepted.ok);
}

TEST_F(ProsClientTest, WebImagesBecomeTexturesOrFail)
{
    // The decoder lambda captures nothing, so it reaches the renderer through a static. The
    // pointer is set anew in each run of the test because its initialiser runs only once.
    static RecordingRenderer* renderer = nullptr;
    RecordingRenderer recording;
    renderer = &recording;
    ProsClient::setTextureDecoder([](TMemoryStream& bytes, const TString& name) -> TTexture* {
        if (bytes.getSize() < 4)
            return nullptr;  // no image
        TTextureDesc desc;
        desc.width = 1;
        desc.height = 1;
        return renderer->createTexture(&desc, nullptr, name.c_str());
    });
    ProsFakeConfig pros = signingPros();
    pros.urls.push(reply("https://img/ok.png", 200, "PNG-bytes"));
    pros.urls.push(reply("https://img/empty.png", 200, ""));
    pros.urls.push(reply("https://img/short.png", 200, "xy"));
    pros.urls.push(reply("https://img/gone.png", 404, "PNG-bytes"));
    start(SteamFakeConfig(), pros);

    // The member taken is an input: it tells the callback whether to take the texture or leave it
    // to the client.
    struct Result {
        int calls = 0;
        bool ok = false;
        bool taken = false;
    };
    auto done = [](bool ok, TTexture*& texture, const TString& url, void* user) {
        Result* r = static_cast<Result*>(user);
        r->calls++;
        r->ok = ok;
        (void)url;
        if (r->taken && texture) {
            // Taking the texture means clearing the slot. If the pointer stayed there, the client
            // would release a texture that is already queued for deletion.
            deleteTextureDeferred(texture);
            texture = nullptr;
        }
    };
    struct Case {
        const char* url;
        bool ok;
        bool taken;
    } cases[] = {
        {"https://img/ok.png", true, true},
        {"https://img/ok.png", true, false},  // left in the slot: released by the client
        {"https://img/empty.png", false, false},
        {"https://img/short.png", false, false},
        {"https://img/gone.png", false, false},
    };
    for (const Case& c : cases) {
        Result r;
        r.taken = c.taken;
        ProsClient::httpGet(c.url, &r, done);
        frame();
        EXPECT_EQ(r.calls, 1) << c.url;
        EXPECT_EQ(r.ok, c.ok) << c.url;
    }
    // Deletion is deferred, so some frames have to finish before the live textures are counted.
    recording.finishFrame();
    recording.finishFrame();
    recording.finishFrame();
    EXPECT_EQ(recording.liveTextures, 0);
    // The decoder uses the local renderer, so it must be unset before that object goes out of
    // scope.
    ProsClient::setTextureDecoder(nullptr);
}

TEST_F(ProsClientTest, RequestThatNeverEndsStopsShutdownAtTheDeadline)
{
    ProsFakeConfig pros = signingPros();
    ProsFakeUrl endless = reply("https://cdn/endless", 200, "x");
    endless.endless = true;
    pros.urls.push(endless);
    start(SteamFakeConfig(), pros);
    // Every reading of the clock moves it on by a second, so the deadline comes after a few
    // rounds of pumping without a real wait.
    setPlatformClock([] {
        TestClock::advance(1.0);
        return TestClock::now();
    });
    Download d;
    ProsClient::httpGetFramed("https://cdn/endless", &d, collectData, collectDone);
    LogCapture log(LOG_WARNING);
    ProsClient::shutdown();
    EXPECT_FALSE(ProsClient::exists());
    EXPECT_TRUE(log.contains("PROS requests still running"));
    // An upper bound, since the exact number of rounds depends on how often shutdown reads the
    // clock.
    EXPECT_LE(prosFakeLog().updates, 6);
    // Ending the SDK cancelled the request: its context was freed through the failure.
    EXPECT_EQ(d.doneCalls, 1);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(prosFakeLog().cancelledRequests, 1);
}

TEST_F(ProsClientTest, ShutdownPumpsUntilTheRequestsAreDone)
{
    ProsFakeConfig pros = signingPros();
    // The answer needs several pumps, and the test never calls frame, so the pumps that complete
    // it come from shutdown itself.
    pros.latency = 3;
    pros.urls.push(reply("https://cdn/a", 200, "abc"));
    start(SteamFakeConfig(), pros);
    Download d;
    ProsClient::httpGetFramed("https://cdn/a", &d, collectData, collectDone);
    LogCapture log(LOG_WARNING);
    ProsClient::shutdown();
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(prosFakeLog().cancelledRequests, 0);
    EXPECT_FALSE(log.contains("PROS requests still running"));
}
