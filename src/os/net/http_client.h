// A small HTTP/1.1 client: one GET or POST per connection over TTcpSocket, "http" or "https"
// (TLS with the system's trusted authorities), the status line and a few headers parsed, the
// body handed to a sink. Everything it reads comes from a server it does not control, so each
// bound is explicit: the whole request has one deadline, headers and body have size limits,
// redirects are counted, and malformed replies (forged lengths, endless headers, broken chunks)
// end in a false result with `error` saying why. Runs on its caller's thread; keeps nothing
// between requests.
//
//   THttpStringSink body;
//   THttpResponse response;
//   if (response.get("https://example.org/feed.txt", body)) use(body.text);
//   else log(response.statusCode, response.error);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TNetClock;

// Where the body goes. False stops the transfer (the request then fails).
class THttpBodySink {
public:
    virtual ~THttpBodySink() = default;
    virtual bool write(const void* bytes, size_t count) = 0;
};

// A body kept in memory.
class THttpStringSink : public THttpBodySink {
public:
    bool write(const void* bytes, size_t count) override
    {
        text.append(static_cast<const char*>(bytes), count);
        return true;
    }
    std::string text;
};

// A body only counted, never kept (probes, benchmarks).
class THttpCountingSink : public THttpBodySink {
public:
    bool write(const void*, size_t count) override
    {
        bytes += count;
        return true;
    }
    size_t bytes = 0;
};

// Where a reply is read from: a connection, or bytes in memory (tests, fuzzing).
class THttpByteSource {
public:
    virtual ~THttpByteSource() = default;
    // Up to count bytes: the number read, 0 at the end, -1 on error or time-out.
    virtual int64_t read(void* buffer, size_t count) = 0;
};

struct THttpLimits {
    int32_t timeoutMs = 10000;         // the whole request: connect, send, headers and body
    int32_t connectTimeoutMs = 2000;   // within that, the connection
    int32_t maxHeaderBytes = 32 * 1024;
    int64_t maxBodyBytes = 64ll * 1024 * 1024;
    int32_t maxRedirects = 3;
    // The clock the time-outs above are counted on: null, the monotonic one (the game's); a test
    // drives one of its own.
    const TNetClock* clock = nullptr;
};

// The parts of a URL the client uses. Only "http://" and "https://" URLs split.
struct THttpUrl {
    bool secure = false;
    std::string host;
    int32_t port = 0;
    std::string path;  // from the first "/" after the host, which a URL must have
};
bool parseHttpUrl(const std::string& url, THttpUrl& out);

struct THttpResponse {
    int32_t statusCode = 0;      // 0 until a status line was read
    std::string statusText;      // "Malformed URL" when the URL cannot be split
    int64_t contentLength = 0;   // 0 when the reply has no Content-Length
    std::string contentType;     // the media type, without parameters
    std::string location;        // a redirect's target
    std::string error;           // why a request failed, in a sentence; empty on success

    // True only for a final status 200 with the whole body delivered. Redirects (301, 302, 303,
    // 307, 308) are followed up to the limit, never from https to http.
    bool get(const std::string& url, THttpBodySink& body, const THttpLimits& limits = THttpLimits());
    bool post(const std::string& url, const void* bytes, size_t count, THttpBodySink& body,
              const THttpLimits& limits = THttpLimits());
    // Reads one reply: status line, headers, and for status 200 the body (Content-Length,
    // chunked, or up to the end of the stream). False for any other status or a malformed reply.
    bool readResponse(THttpByteSource& in, THttpBodySink& body, const THttpLimits& limits = THttpLimits());

private:
    bool request(const char* method, const std::string& url, const void* bytes, size_t count, THttpBodySink& body,
                 const THttpLimits& limits);
};
