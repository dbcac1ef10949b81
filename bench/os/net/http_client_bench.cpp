// The HTTP client fetching a 10 MB body from a server of this program on 127.0.0.1, against
// curl fetching the same address in the same run (a separate process, its start included, as a
// program that shells out to it would pay). Both are timed by wall time, from the request to the
// last byte: curl's work is done in its own process, where this process's processor time never
// sees it. Beside it, each reports the processor time of the fetch itself (ours: the fetching
// thread; curl: the child process, from its resource usage) as "fetch_cpu_ms"; the server
// thread's share is the same for both and in neither. BM_HttpGetRatio alternates the two and
// reports ratio = ours / curl by wall time. Only warm requests are timed: each benchmark first
// makes one request of its own untimed, which also builds the loopback server on the program's
// first request (under load that cold request, when it was the only one timed, decided the
// figure). Without curl installed the peer benchmarks report an error.
#include "os/net/http_client.h"
#include "os/net/tcp_socket.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <thread>

extern char** environ;

namespace {

constexpr size_t kBodyBytes = 10 * 1024 * 1024;

// Serves the same 10 MB reply to every connection until the process ends.
class BodyServer {
public:
    BodyServer()
    {
        m_body.assign(kBodyBytes, 'b');
        m_head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodyBytes) + "\r\nContent-Type: application/zip\r\n\r\n";
        if (!m_listener.listen(0, 16))
            abort();
        std::thread([this] { run(); }).detach();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_listener.port()) + "/feed.zip"; }

private:
    void run()
    {
        for (;;) {
            TTcpSocket client;
            if (!m_listener.accept(client, 1000))
                continue;
            std::string head;
            char buffer[4096];
            const int64_t deadline = netNowMs() + 5000;
            while (head.find("\r\n\r\n") == std::string::npos) {
                const int64_t n = client.read(buffer, sizeof buffer, deadline);
                if (n <= 0)
                    break;
                head.append(buffer, size_t(n));
            }
            client.writeAll(m_head.data(), m_head.size(), deadline) && client.writeAll(m_body.data(), m_body.size(), deadline);
        }
    }

    TTcpSocket m_listener;
    std::string m_head;
    std::string m_body;
};

BodyServer& server()
{
    static BodyServer s;
    return s;
}

bool fetchOurs()
{
    THttpCountingSink sink;
    THttpResponse response;
    return response.get(server().url(), sink) && sink.bytes == kBodyBytes;
}

// `cpuSeconds`, when given, gets the processor time (user and system) curl took.
bool fetchCurl(double* cpuSeconds = nullptr)
{
    const std::string url = server().url();
    const char* argv[] = {"curl", "-s", "-f", "-o", "/dev/null", url.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return false;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return false;
    if (cpuSeconds) {
        auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
        *cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BM_HttpGet10MB_Ours(benchmark::State& state)
{
    double cpu = 0.0;
    fetchOurs(); // untimed: builds the server and warms the path
    for (auto _ : state) {
        const double start = threadCpuSeconds();
        if (!fetchOurs())
            state.SkipWithError("the request failed");
        cpu += threadCpuSeconds() - start;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBodyBytes));
    state.counters["fetch_cpu_ms"] = state.iterations() ? cpu * 1000.0 / double(state.iterations()) : 0.0;
}
BENCHMARK(BM_HttpGet10MB_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HttpGet10MB_Curl(benchmark::State& state)
{
    double cpu = 0.0;
    fetchCurl(); // untimed: builds the server and brings curl into the page cache
    for (auto _ : state) {
        double child = 0.0;
        if (!fetchCurl(&child))
            state.SkipWithError("curl failed or is not installed");
        cpu += child;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBodyBytes));
    state.counters["fetch_cpu_ms"] = state.iterations() ? cpu * 1000.0 / double(state.iterations()) : 0.0;
}
BENCHMARK(BM_HttpGet10MB_Curl)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HttpGetRatio(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    double ours = 0.0;
    double peer = 0.0;
    fetchOurs(); // untimed, as above
    fetchCurl();
    for (auto _ : state) {
        const auto a = Clock::now();
        const bool okOurs = fetchOurs();
        const auto b = Clock::now();
        const bool okPeer = fetchCurl();
        const auto c = Clock::now();
        if (!okOurs || !okPeer) {
            state.SkipWithError("a request failed");
            break;
        }
        ours += std::chrono::duration<double>(b - a).count();
        peer += std::chrono::duration<double>(c - b).count();
    }
    state.counters["ratio"] = peer > 0.0 ? ours / peer : 0.0;
    state.counters["goal"] = 1.2;
}
BENCHMARK(BM_HttpGetRatio)->Unit(benchmark::kMillisecond);

} // namespace
