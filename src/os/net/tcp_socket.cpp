// TCP connections over BSD sockets, kept non-blocking so that every wait goes through poll with
// the caller's deadline, and TLS through GnuTLS on the same descriptor.
#include "os/net/tcp_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gnutls/gnutls.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

// Opens, accepts and drives one non-blocking TCP connection, with an optional TLS session layered
// over the same descriptor. connect, accept, read, writeAll and the handshake share one pattern:
// try the call, and when it would block, sleep in waitFor until the descriptor is ready or the
// deadline passes, then try again. startTls needs a connected descriptor, and once it has set
// m_tls, read and writeAll go through GnuTLS instead of the plain calls. Failures pass through
// fail, which leaves the reason in m_error.
struct TTlsSession {
    gnutls_session_t session = nullptr;
};

namespace {

// Reads the current flags first because F_SETFL replaces the whole set. Without O_NONBLOCK a recv
// or send could sleep past the deadline, as only poll is given a time limit.
bool setNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Turns off Nagle's algorithm, so a small request goes out at once instead of waiting for earlier
// data to be acknowledged. The result is ignored because a refusal costs only latency.
void setNoDelay(int fd)
{
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Accepts null, and a holder whose gnutls_init failed and left no session. The descriptor and the
// shared credentials are not released here.
void freeTls(TTlsSession* tls)
{
    if (!tls)
        return;
    if (tls->session)
        gnutls_deinit(tls->session);
    delete tls;
}

// The system's trusted authorities, read once per process (reading them takes longer than a
// whole request should) and shared read-only by every session. Null when they cannot be read.
gnutls_certificate_credentials_t systemTrust()
{
    static std::once_flag once;
    static gnutls_certificate_credentials_t credentials = nullptr;
    // An early return still uses up the one call, so after a failed load every later call gets
    // null until the process ends. Threads arriving during the load wait for it.
    std::call_once(once, [] {
        gnutls_certificate_credentials_t made = nullptr;
        if (gnutls_certificate_allocate_credentials(&made) != GNUTLS_E_SUCCESS)
            return;
        if (gnutls_certificate_set_x509_system_trust(made) < 0) {
            gnutls_certificate_free_credentials(made);
            return;
        }
        credentials = made;
    });
    return credentials;
}

} // namespace

int64_t netNowMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened before multiplying, so the product is computed in 64 bits. For example, 12 s and
    // 345678901 ns give 12345; the fraction is cut off, not rounded.
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

TTcpSocket::~TTcpSocket()
{
    close();
}

// Returns false so that bool methods can record the reason and leave in one statement; read calls
// it and then returns -1 itself.
bool TTcpSocket::fail(const std::string& text)
{
    m_error = text;
    return false;
}

// Can be called repeatedly, since both members are reset. TLS goes first because its closing
// notice still has to travel over the open descriptor.
void TTcpSocket::close()
{
    if (m_tls) {
        // A polite close notification, never waited for: the peer may be gone.
        gnutls_bye(m_tls->session, GNUTLS_SHUT_WR);
        freeTls(m_tls);
        m_tls = nullptr;
    }
    if (m_fd >= 0) {
        shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_fd = -1;
    }
}

// Sleeps until m_fd is ready. True also covers an error or hang-up reported by poll; the caller's
// next socket call then finds out which it was.
bool TTcpSocket::waitFor(bool writable, int64_t deadlineMs)
{
    for (;;) {
        const int64_t left = deadlineMs - nowMs();
        if (left <= 0)
            return fail("timed out");
        // Caps one sleep so that a driven clock is read again soon, and keeps the value within
        // poll's int. With 300 ms left and a longest wait of 5, it polls 5 ms at a time; on the
        // monotonic clock it polls the full 300.
        const int64_t longest = m_clock ? m_clock->longestWaitMs() : 1000000;
        struct pollfd p = {m_fd, short(writable ? POLLOUT : POLLIN), 0};
        const int r = poll(&p, 1, int(left > longest ? longest : left));
        if (r > 0)
            return true;
        // A signal or an expired slice is no failure: the loop recomputes the time left, so
        // interruptions cannot stretch the deadline.
        if (r < 0 && errno != EINTR)
            return fail(std::string("poll failed: ") + strerror(errno));
    }
}

bool TTcpSocket::connect(const char* host, int32_t port, int32_t timeoutMs)
{
    close();
    m_error.clear();
    if (!host || !*host || port <= 0 || port > 65535)
        return fail("no host or port to connect to");
    // One deadline for all addresses, taken before the lookup. With 2000 ms, a lookup and first
    // address that use up 1500 leave 500 for the rest.
    const int64_t deadline = nowMs() + timeoutMs;
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    // Restricting the type to streams keeps the lookup from listing the same address again for
    // other socket types.
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int resolved = getaddrinfo(host, service.c_str(), &hints, &found);
    if (resolved != 0 || !found)
        return fail(std::string("cannot resolve ") + host + ": " + gai_strerror(resolved));
    // Tries the addresses in the resolver's order and stops at the first that connects, which is
    // when m_fd stays set.
    for (struct addrinfo* a = found; a && m_fd < 0; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        setNoDelay(fd);
        if (!setNonBlocking(fd)) {
            ::close(fd);
            continue;
        }
        // Stored before the outcome is known because waitFor polls m_fd; a failed attempt sets it
        // back to -1, which also lets the loop go on.
        m_fd = fd;
        const int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
        bool connected = r == 0;
        if (!connected && errno == EINPROGRESS && waitFor(true, deadline)) {
            // Writable means finished, not succeeded: the outcome is in SO_ERROR.
            int error = 0;
            socklen_t length = sizeof error;
            connected = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
            if (!connected)
                m_error = std::string("connection refused or unreachable: ") + strerror(error);
        } else if (!connected && m_error.empty()) {
            m_error = std::string("connect failed: ") + strerror(errno);
        }
        if (!connected) {
            ::close(fd);
            m_fd = -1;
        }
    }
    freeaddrinfo(found);
    if (m_fd < 0)
        return fail(m_error.empty() ? "cannot connect" : m_error);
    // Drops the reasons left by earlier addresses that failed before this one connected.
    m_error.clear();
    return true;
}

// Call after connect and before any payload is sent. On failure m_tls stays null and the TCP
// connection stays open, so the caller still has to close it.
bool TTcpSocket::startTls(const char* host, int64_t deadlineMs)
{
    if (m_fd < 0)
        return fail("not connected");
    gnutls_certificate_credentials_t trust = systemTrust();
    if (!trust)
        return fail("cannot read the system's trusted certificate authorities");
    TTlsSession* tls = new TTlsSession();
    // The chain stops at the first failure, so the later calls never see a session that
    // gnutls_init did not create.
    bool ok = gnutls_init(&tls->session, GNUTLS_CLIENT | GNUTLS_NONBLOCK) == GNUTLS_E_SUCCESS &&
              gnutls_server_name_set(tls->session, GNUTLS_NAME_DNS, host, strlen(host)) == GNUTLS_E_SUCCESS &&
              gnutls_set_default_priority(tls->session) == GNUTLS_E_SUCCESS &&
              gnutls_credentials_set(tls->session, GNUTLS_CRD_CERTIFICATE, trust) == GNUTLS_E_SUCCESS;
    if (!ok) {
        freeTls(tls);
        return fail("cannot set up TLS");
    }
    // The handshake fails unless the certificate chains to a trusted authority and names the host.
    gnutls_session_set_verify_cert(tls->session, host, 0);
    gnutls_transport_set_int(tls->session, m_fd);
    for (;;) {
        const int r = gnutls_handshake(tls->session);
        if (r == GNUTLS_E_SUCCESS)
            break;
        if (gnutls_error_is_fatal(r)) {
            freeTls(tls);
            return fail(std::string("TLS handshake failed: ") + gnutls_strerror(r));
        }
        // A handshake both sends and receives, so GnuTLS is asked which way it was blocked: 1
        // means it was writing. Polling the wrong direction could sleep until the deadline.
        if (!waitFor(gnutls_record_get_direction(tls->session) == 1, deadlineMs)) {
            freeTls(tls);
            return false;
        }
    }
    // Handed over only now, so close sends its TLS notice only on sessions whose handshake
    // finished.
    m_tls = tls;
    return true;
}

int64_t TTcpSocket::read(void* buffer, size_t count, int64_t deadlineMs)
{
    if (m_fd < 0) {
        fail("not connected");
        return -1;
    }
    // Reads before waiting: GnuTLS may already hold decrypted bytes that poll cannot see on the
    // descriptor. Data at hand is therefore returned even if the deadline has just passed.
    for (;;) {
        if (m_tls) {
            const ssize_t r = gnutls_record_recv(m_tls->session, buffer, count);
            if (r >= 0)
                return int64_t(r);
            // A peer that closes without notice ends the stream like a plain close.
            if (r == GNUTLS_E_PREMATURE_TERMINATION)
                return 0;
            if (r != GNUTLS_E_AGAIN && r != GNUTLS_E_INTERRUPTED) {
                fail(std::string("TLS read failed: ") + gnutls_strerror(int(r)));
                return -1;
            }
        } else {
            const ssize_t r = recv(m_fd, buffer, count, 0);
            if (r >= 0)
                return int64_t(r);
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                fail(std::string("read failed: ") + strerror(errno));
                return -1;
            }
        }
        if (!waitFor(false, deadlineMs))
            return -1;
    }
}

// A count of 0 succeeds without touching the network. On failure part of the data may already be
// sent, and the caller is not told how much.
bool TTcpSocket::writeAll(const void* bytes, size_t count, int64_t deadlineMs)
{
    if (m_fd < 0)
        return fail("not connected");
    const char* at = static_cast<const char*>(bytes);
    while (count > 0) {
        ssize_t r;
        if (m_tls) {
            r = gnutls_record_send(m_tls->session, at, count);
            if (r < 0 && r != GNUTLS_E_AGAIN && r != GNUTLS_E_INTERRUPTED)
                return fail(std::string("TLS write failed: ") + gnutls_strerror(int(r)));
        } else {
            // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a
            // SIGPIPE, which by default ends the process.
            r = send(m_fd, at, count, MSG_NOSIGNAL);
            if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return fail(std::string("write failed: ") + strerror(errno));
        }
        // A short write advances and tries again at once: 1000 bytes of which 600 were taken leave
        // 400. When nothing was taken, at and count stay unchanged, as GnuTLS requires when
        // repeating an interrupted send.
        if (r > 0) {
            at += r;
            count -= size_t(r);
        } else if (!waitFor(true, deadlineMs)) {
            return false;
        }
    }
    return true;
}

bool TTcpSocket::listen(int32_t port, int32_t backlog)
{
    close();
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(std::string("socket failed: ") + strerror(errno));
    const int one = 1;
    // Lets a restarted listener bind its port while old connections on it are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setNoDelay(fd);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::listen(fd, backlog) != 0 ||
        !setNonBlocking(fd)) {
        ::close(fd);
        return fail(std::string("cannot listen: ") + strerror(errno));
    }
    m_fd = fd;
    // getsockname has overwritten address with the bound one, so a request for port 0 yields the
    // port the system picked.
    m_port = ntohs(address.sin_port);
    return true;
}

bool TTcpSocket::accept(TTcpSocket& out, int32_t timeoutMs)
{
    if (m_fd < 0)
        return fail("not listening");
    const int64_t deadline = nowMs() + timeoutMs;
    for (;;) {
        // The flags are set in the accept itself, as the new descriptor does not inherit
        // O_NONBLOCK from the listener on Linux.
        const int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            // Only now is the old connection in out dropped; a time-out or error leaves it as it
            // was, with the reason in the listener's error().
            out.close();
            setNoDelay(fd);
            out.m_fd = fd;
            return true;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return fail(std::string("accept failed: ") + strerror(errno));
        if (!waitFor(false, deadline))
            return false;
    }
}
