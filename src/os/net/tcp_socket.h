// TTcpSocket: one TCP connection over BSD sockets, as a client (connect, optionally TLS on top)
// or as the accepted side of a listening socket. Every wait is bounded by a deadline, so a peer
// that stops talking costs at most the caller's time-out. Owned by its user; one thread at a
// time. Nothing here is shared between sockets except GnuTLS's process-wide set-up.
//
//   TTcpSocket socket;
//   if (socket.connect("127.0.0.1", 8080, 2000) && socket.writeAll(request, size, deadline)) ...
//   int64_t n = socket.read(buffer, sizeof buffer, deadline);   // > 0 bytes, 0 closed, -1 error
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct TTlsSession;

// Milliseconds of a monotonic clock, for the deadlines below.
int64_t netNowMs();

// The clock a socket's deadlines are read on. The game always uses the monotonic one (null where
// a clock is asked for); a test drives its own, so that whether a request runs out of time
// depends on when the test moves the clock and not on how busy the machine is.
class TNetClock {
public:
    virtual ~TNetClock() = default;
    virtual int64_t nowMs() const = 0;
    // The longest a socket waits in one go before it reads the clock again: a driven clock moves
    // while nothing happens on the socket, so a wait must look again soon.
    virtual int32_t longestWaitMs() const = 0;
};

class TTcpSocket {
public:
    TTcpSocket() = default;
    ~TTcpSocket();
    TTcpSocket(const TTcpSocket&) = delete;
    TTcpSocket& operator=(const TTcpSocket&) = delete;

    // Resolves the host (IPv4 or IPv6) and connects to the first address that answers within
    // the time-out. False with error() set otherwise.
    bool connect(const char* host, int32_t port, int32_t timeoutMs);
    // Runs a TLS handshake over the connection, checking the peer's certificate against the
    // system's trusted authorities and the host name. Later reads and writes go through it.
    bool startTls(const char* host, int64_t deadlineMs);
    // Up to count bytes: the number read, 0 when the peer closed, -1 on error or when the
    // deadline passed first.
    int64_t read(void* buffer, size_t count, int64_t deadlineMs);
    bool writeAll(const void* bytes, size_t count, int64_t deadlineMs);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    // The clock of every deadline and time-out from now on; null is the monotonic one.
    void setClock(const TNetClock* clock) { m_clock = clock; }
    int64_t nowMs() const { return m_clock ? m_clock->nowMs() : netNowMs(); }

    // The listening side: bound to the loopback address only (tests and local tools), port 0
    // takes a free port; port() tells which.
    bool listen(int32_t port, int32_t backlog);
    bool accept(TTcpSocket& out, int32_t timeoutMs);
    int32_t port() const { return m_port; }

    // Why the last operation failed, in a sentence.
    const std::string& error() const { return m_error; }

private:
    bool waitFor(bool writable, int64_t deadlineMs);
    bool fail(const std::string& text);

    int m_fd = -1;
    int32_t m_port = 0;
    TTlsSession* m_tls = nullptr;
    const TNetClock* m_clock = nullptr;
    std::string m_error;
};
