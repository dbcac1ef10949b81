// A small HTTP server of the tests on 127.0.0.1: each connection is served by the test's handler
// with the request head it read, on a thread of its own; it stops when it goes out of scope.
// Its connections wait for their client on the clock the test gives (a driven one: the wait ends
// when the client writes or the test moves the clock past it), else on the monotonic clock up to
// a guard that only a hung client reaches; either way the server's end ends every wait at once.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/net/tcp_socket.h"

class LocalHttpServer {
public:
    using Handler = std::function<void(TTcpSocket& client, const std::string& head)>;

    // How long a connection waits for its client: a guard against a client that hangs.
    static constexpr int64_t kHangGuardMs = 60000;

    explicit LocalHttpServer(Handler handler, const TNetClock* clock = nullptr)
        : m_handler(std::move(handler)), m_clock(clock, m_stop)
    {
        EXPECT_TRUE(m_listener.listen(0, 8)) << m_listener.error();
        m_thread = std::thread([this] { run(); });
    }
    ~LocalHttpServer()
    {
        m_stop = true;
        m_thread.join();
    }
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_listener.port()) + path;
    }
    int32_t port() const { return m_listener.port(); }
    std::vector<std::string> heads()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_heads;
    }
    bool stopping() const { return m_stop.load(); }

private:
    static bool isHeadByte(char c)
    {
        const unsigned char u = static_cast<unsigned char>(c);
        return (u >= 0x20 && u < 0x7f) || c == '\r' || c == '\n' || c == '\t';
    }

    void run()
    {
        while (!m_stop.load()) {
            TTcpSocket client;
            if (!m_listener.accept(client, 50))
                continue;
            client.setClock(&m_clock);
            std::string head;
            char c;
            const int64_t deadline = client.nowMs() + kHangGuardMs;
            // A byte no request head holds (a TLS greeting's first) ends the head at once: such a
            // client waits for the server, and the handler answers it.
            while (head.size() < 65536 && head.find("\r\n\r\n") == std::string::npos &&
                   client.read(&c, 1, deadline) == 1) {
                head += c;
                if (!isHeadByte(c))
                    break;
            }
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_heads.push_back(head);
            }
            m_handler(client, head);
        }
    }

    // The test's clock, or the monotonic one, until the server stops: then a time past every
    // deadline, so that a connection still waiting for its client gives up.
    class ConnectionClock : public TNetClock {
    public:
        ConnectionClock(const TNetClock* clock, const std::atomic<bool>& stop) : m_clock(clock), m_stop(stop) {}
        int64_t nowMs() const override
        {
            if (m_stop.load())
                return INT64_MAX / 2;
            return m_clock ? m_clock->nowMs() : netNowMs();
        }
        int32_t longestWaitMs() const override { return m_clock ? m_clock->longestWaitMs() : 50; }

    private:
        const TNetClock* m_clock;
        const std::atomic<bool>& m_stop;
    };

    TTcpSocket m_listener;
    Handler m_handler;
    std::atomic<bool> m_stop{false};
    ConnectionClock m_clock;
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<std::string> m_heads;
};


// Writes the whole text to the client, on the connection's clock (a server's connection: until the
// client has taken it, the guard passes or the server ends).
inline void sendHttpText(TTcpSocket& client, const std::string& text)
{
    client.writeAll(text.data(), text.size(), client.nowMs() + LocalHttpServer::kHangGuardMs);
}
