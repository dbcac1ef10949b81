// A small HTTP server of the tests on 127.0.0.1: each connection is served by the test's handler
// with the request head it read, on a thread of its own; it stops when it goes out of scope.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/net/tcp_socket.h"

class LocalHttpServer {
public:
    using Handler = std::function<void(TTcpSocket& client, const std::string& head)>;

    explicit LocalHttpServer(Handler handler) : m_handler(std::move(handler))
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
    void run()
    {
        while (!m_stop.load()) {
            TTcpSocket client;
            if (!m_listener.accept(client, 50))
                continue;
            std::string head;
            char c;
            const int64_t deadline = netNowMs() + 2000;
            while (head.size() < 65536 && head.find("\r\n\r\n") == std::string::npos &&
                   client.read(&c, 1, deadline) == 1)
                head += c;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_heads.push_back(head);
            }
            m_handler(client, head);
        }
    }

    TTcpSocket m_listener;
    Handler m_handler;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<std::string> m_heads;
};


// Writes the whole text to the client within two seconds.
inline void sendHttpText(TTcpSocket& client, const std::string& text)
{
    client.writeAll(text.data(), text.size(), netNowMs() + 2000);
}
