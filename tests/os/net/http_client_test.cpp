// The HTTP client against a small server of the test on 127.0.0.1, and its reply reader against
// hostile replies: each must end in a false result with a reason, within the time-out and with
// bounded memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/net/http_client.h"
#include "os/net/tcp_socket.h"
#include "../../support/driven_net_clock.h"
#include "../../support/local_http_server.h"

namespace {

// Bytes in memory, handed out a few at a time like a slow network would.
class MemorySource : public THttpByteSource {
public:
    explicit MemorySource(std::string bytes, size_t piece = 7) : m_bytes(std::move(bytes)), m_piece(piece) {}
    int64_t read(void* buffer, size_t count) override
    {
        size_t n = std::min(std::min(count, m_piece), m_bytes.size() - m_at);
        memcpy(buffer, m_bytes.data() + m_at, n);
        m_at += n;
        return int64_t(n);
    }

private:
    std::string m_bytes;
    size_t m_piece;
    size_t m_at = 0;
};

// A prefix, then the same text for ever: a server that never stops sending.
class EndlessSource : public THttpByteSource {
public:
    EndlessSource(std::string prefix, std::string repeated) : m_prefix(std::move(prefix)), m_repeated(std::move(repeated))
    {
    }
    int64_t read(void* buffer, size_t count) override
    {
        const std::string& from = m_inPrefix ? m_prefix : m_repeated;
        size_t n = std::min(count, from.size() - m_at);
        memcpy(buffer, from.data() + m_at, n);
        m_at += n;
        if (m_at == from.size()) {
            m_at = 0;
            m_inPrefix = false;
        }
        served += int64_t(n);
        return int64_t(n);
    }
    int64_t served = 0;

private:
    std::string m_prefix;
    std::string m_repeated;
    bool m_inPrefix = true;
    size_t m_at = 0;
};

} // namespace

TEST(HttpUrlTest, OnlyHttpAndHttpsUrlsWithAPathSplit)
{
    struct Case {
        const char* url;
        bool ok;
        bool secure;
        const char* host;
        int32_t port;
        const char* path;
    } cases[] = {
        {"http://example.org:8080/a?b=1", true, false, "example.org", 8080, "/a?b=1"},
        {"HTTPS://example.org/feed.txt", true, true, "example.org", 443, "/feed.txt"},
        {"http://127.0.0.1/", true, false, "127.0.0.1", 80, "/"},
        {"http://[::1]:9000/x", true, false, "::1", 9000, "/x"},
        {"http://example.org", false},            // no path
        {"ftp://example.org/a", false},           // another scheme
        {"file:///etc/passwd", false},
        {"example.org/a", false},
        {"http://user:pw@example.org/a", false},  // credentials in the URL
        {"http://example.org:99999/a", false},
        {"http://example.org:/a", false},
        {"http://example.org:-1/a", false},
        {"http://example.org/a b", false},        // a blank would split the request line
        {"http://example.org/a\r\nX: y", false},
        {"http:///a", false},
    };
    for (const Case& c : cases) {
        THttpUrl url;
        ASSERT_EQ(parseHttpUrl(c.url, url), c.ok) << c.url;
        if (!c.ok)
            continue;
        EXPECT_EQ(url.secure, c.secure) << c.url;
        EXPECT_EQ(url.host, c.host) << c.url;
        EXPECT_EQ(url.port, c.port) << c.url;
        EXPECT_EQ(url.path, c.path) << c.url;
    }
    THttpResponse response;
    THttpStringSink body;
    EXPECT_FALSE(response.get("ftp://example.org/a", body));
    EXPECT_EQ(response.statusCode, 0);
    EXPECT_EQ(response.statusText, "Malformed URL");
}

TEST(HttpReplyTest, WellFormedRepliesDeliverTheirBodies)
{
    struct Case {
        const char* name;
        std::string reply;
        bool ok;
        int32_t status;
        const char* body;
    } cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nhelloEXTRA",
         true, 200, "hello"},
        {"chunked in any case", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n5;ext=1\r\nhello\r\nA\r\n, world!!!\r\n0\r\nX-Trailer: 1\r\n\r\n",
         true, 200, "hello, world!!!"},
        {"to the end", "HTTP/1.0 200 OK\r\n\r\nuntil close", true, 200, "until close"},
        {"interim first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true, 200, "ok"},
        {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!", false, 404, ""},
        {"empty", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true, 200, ""},
        {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nhi", true, 200, "hi"},
    };
    for (const Case& c : cases) {
        for (size_t piece : {size_t(1), size_t(3), size_t(1 << 20)}) {
            MemorySource source(c.reply, piece);
            THttpStringSink body;
            THttpResponse response;
            EXPECT_EQ(response.readResponse(source, body), c.ok) << c.name << " " << response.error;
            EXPECT_EQ(response.statusCode, c.status) << c.name;
            EXPECT_EQ(body.text, c.body) << c.name;
        }
    }
    MemorySource source("HTTP/1.1 404 Not Found\r\n\r\n");
    THttpStringSink body;
    THttpResponse response;
    response.readResponse(source, body);
    EXPECT_EQ(response.statusText, "Not Found");
    MemorySource typed("HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: 0\r\n\r\n");
    response.readResponse(typed, body);
    EXPECT_EQ(response.contentType, "application/zip");
}

TEST(HttpReplyTest, MalformedRepliesFailWithAReason)
{
    THttpLimits limits;
    limits.maxHeaderBytes = 1024;
    limits.maxBodyBytes = 100;
    struct Case {
        const char* name;
        std::string reply;
    } cases[] = {
        {"no status line", ""},
        {"garbage status", "HELLO THERE\r\n\r\n"},
        {"status without code", "HTTP/1.1 abc OK\r\n\r\n"},
        {"length longer than the body", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nshort"},
        {"length over the limit", "HTTP/1.1 200 OK\r\nContent-Length: 999999999999\r\n\r\n"},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n"},
        {"two different lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc"},
        {"body to the end over the limit", "HTTP/1.1 200 OK\r\n\r\n" + std::string(101, 'x')},
        {"headers end early", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n"},
        {"header without name", "HTTP/1.1 200 OK\r\n: x\r\n\r\n"},
        {"unknown coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nabc"},
        {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n"},
        {"chunk size with a sign", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\nab\r\n0\r\n\r\n"},
        {"chunk size overflow", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n"},
        {"chunk over the limit", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n65\r\n" + std::string(101, 'x') + "\r\n0\r\n\r\n"},
        {"chunk without line end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabcd\r\n0\r\n\r\n"},
        {"chunks cut off", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel"},
        {"no last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n"},
        {"status line too long", "HTTP/1.1 200 " + std::string(2000, 'x') + "\r\n\r\n"},
    };
    for (const Case& c : cases) {
        MemorySource source(c.reply);
        THttpStringSink body;
        THttpResponse response;
        EXPECT_FALSE(response.readResponse(source, body, limits)) << c.name;
        EXPECT_FALSE(response.error.empty()) << c.name;
        EXPECT_LE(body.text.size(), 100u) << c.name;
    }
}

// A server that sends headers or chunk trailers for ever is cut off at the header limit, long
// before memory runs short.
TEST(HttpReplyTest, EndlessHeadersStopAtTheLimit)
{
    THttpLimits limits;
    limits.maxHeaderBytes = 4096;
    struct Case {
        const char* name;
        EndlessSource source;
    } cases[] = {
        {"header lines", EndlessSource("HTTP/1.1 200 OK\r\n", "X-More: yes\r\n")},
        {"one long header", EndlessSource("HTTP/1.1 200 OK\r\nX-Long: ", "aaaaaaaa")},
        {"trailer lines", EndlessSource("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n", "X-T: 1\r\n")},
        {"interim replies", EndlessSource("", "HTTP/1.1 100 Continue\r\n\r\n")},
    };
    for (Case& c : cases) {
        THttpStringSink body;
        THttpResponse response;
        EXPECT_FALSE(response.readResponse(c.source, body, limits)) << c.name;
        EXPECT_FALSE(response.error.empty()) << c.name;
        EXPECT_LT(c.source.served, 1 << 20) << c.name;
    }
}

TEST(HttpClientTest, GetAsksForThePathAndReadsTheBody)
{
    LocalHttpServer server([](TTcpSocket& client, const std::string& head) {
        if (head.rfind("POST", 0) == 0) {
            char bytes[4] = {};
            client.read(bytes, 4, client.nowMs() + LocalHttpServer::kHangGuardMs);
            sendHttpText(client, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n" + std::string(bytes, 4));
            return;
        }
        sendHttpText(client, "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nContent-Type: text/plain\r\n\r\nhello world");
    });
    THttpStringSink body;
    THttpResponse response;
    ASSERT_TRUE(response.get(server.url("/a?b=1"), body)) << response.error;
    EXPECT_EQ(body.text, "hello world");
    EXPECT_EQ(response.contentLength, 11);
    EXPECT_EQ(response.contentType, "text/plain");
    const std::vector<std::string> heads = server.heads();
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].rfind("GET /a?b=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n", 0), 0u) << heads[0];

    THttpStringSink echoed;
    ASSERT_TRUE(response.post(server.url("/up"), "ping", 4, echoed)) << response.error;
    EXPECT_EQ(echoed.text, "ping");
    EXPECT_NE(server.heads()[1].find("Content-Length: 4\r\n"), std::string::npos);
}

TEST(HttpClientTest, RedirectsAreFollowedWithinTheirLimit)
{
    LocalHttpServer server([](TTcpSocket& client, const std::string& head) {
        if (head.rfind("GET /old ", 0) == 0)
            sendHttpText(client, "HTTP/1.1 302 Found\r\nLocation: /new\r\nContent-Length: 0\r\n\r\n");
        else if (head.rfind("GET /loop ", 0) == 0)
            sendHttpText(client, "HTTP/1.1 301 Moved\r\nLocation: /loop\r\n\r\n");
        else if (head.rfind("GET /file ", 0) == 0)
            sendHttpText(client, "HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\n\r\n");
        else
            sendHttpText(client, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nnew");
    });
    THttpStringSink body;
    THttpResponse response;
    ASSERT_TRUE(response.get(server.url("/old"), body)) << response.error;
    EXPECT_EQ(body.text, "new");

    THttpLimits limits;
    limits.maxRedirects = 2;
    EXPECT_FALSE(response.get(server.url("/loop"), body, limits));
    EXPECT_EQ(response.error, "too many redirects");
    EXPECT_FALSE(response.get(server.url("/file"), body));
    EXPECT_EQ(response.statusCode, 302);
}

// The server's end of a connection counts its waits instead of timing them: each look at this
// clock moves it on a millisecond, so a wait of n milliseconds is n looks (a poll of 2 ms at the
// most each), on a quiet machine or a busy one.
class LooksClock : public TNetClock {
public:
    int64_t nowMs() const override { return ++m_looks; }
    int32_t longestWaitMs() const override { return 2; }

private:
    mutable std::atomic<int64_t> m_looks{0};
};

// A server that goes quiet (after the connection, in the headers, or in the body) costs at most
// the request's time-out, counted on a clock the server moves: one step after each byte, once
// the client has looked at the clock since the last step, so the client sees every moment.
TEST(HttpClientTest, SilentAndSlowServersTimeOut)
{
    DrivenNetClock clock;
    const int64_t kStepMs = 50;
    const int64_t kServerEndMs = 30000;
    LocalHttpServer server([&](TTcpSocket& client, const std::string& head) {
        const bool slowBody = head.rfind("GET /slow ", 0) == 0;
        sendHttpText(client, slowBody ? "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" : "HTTP/1.1 200 OK\r\n");
        LooksClock looks;
        client.setClock(&looks);
        // A byte a step, until the client gives up or half a minute of the clock has passed; then
        // the server closes, which would end the request with another error than its time-out.
        const int64_t end = clock.peekMs() + kServerEndMs;
        while (clock.peekMs() < end) {
            const uint64_t seen = clock.readings();
            clock.advance(kStepMs);
            // The server looks for the client's close while it waits, a look or two at a time (a
            // read that finds nothing only comes round again). A byte never fills the socket, so
            // the write's bound of looks only keeps a broken run from hanging.
            char c;
            while (clock.readings() == seen)
                if (client.read(&c, 1, looks.nowMs() + 2) == 0)
                    return;  // the client closed
            if (!client.writeAll(slowBody ? "x" : " ", 1, looks.nowMs() + 100000))
                return;
        }
    });
    THttpLimits limits;
    limits.timeoutMs = 300;
    limits.clock = &clock;
    for (const char* path : {"/slow", "/headers"}) {
        THttpStringSink body;
        THttpResponse response;
        const int64_t start = clock.peekMs();
        EXPECT_FALSE(response.get(server.url(path), body, limits)) << path;
        EXPECT_EQ(response.error, "timed out") << path;
        // Its own time-out ended it: at the first step that reached it, long before the server's end.
        EXPECT_GE(clock.peekMs() - start, limits.timeoutMs) << path;
        EXPECT_LE(clock.peekMs() - start, limits.timeoutMs + kStepMs) << path;
    }

    // A port where nothing listens refuses at once; TLS with a server that speaks plain HTTP
    // fails its handshake on the server's first bytes, not at its time-out.
    TTcpSocket probe;
    ASSERT_TRUE(probe.listen(0, 1));
    const int32_t closedPort = probe.port();
    probe.close();
    THttpStringSink body;
    THttpResponse response;
    EXPECT_FALSE(response.get("http://127.0.0.1:" + std::to_string(closedPort) + "/", body, limits));
    EXPECT_FALSE(response.error.empty());
    EXPECT_NE(response.error, "timed out");
    EXPECT_FALSE(response.get("https://127.0.0.1:" + std::to_string(server.port()) + "/", body, limits));
    EXPECT_FALSE(response.error.empty());
    EXPECT_NE(response.error, "timed out");
}
