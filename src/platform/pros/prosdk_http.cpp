// The stand-in's HTTP requests: one thread each, their results handed over under one lock and
// delivered by the main thread in prosdk_update.
#include "platform/pros/prosdk_http.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "os/net/http_client.h"
#include "os/os_time.h"
#include "tlib/base/tthread.h"

namespace {

// A streamed download waits while this much is still undelivered, so a main thread that pumps
// slowly never makes the queue grow with the network's speed.
const size_t kMaxQueuedBytes = 4u * 1024 * 1024;
// How long prosdk_term waits for the threads of cancelled requests.
const int32_t kCancelWaitMs = 2000;

struct Event {
    enum Kind { Header, Chunk } kind;
    std::string data;
};

// Guards every job's shared fields; lives for the whole process so that an abandoned thread
// finishing after static destruction still finds it.
std::mutex& jobLock()
{
    static std::mutex* lock = new std::mutex();
    return *lock;
}

class HttpJob : public TThread, public THttpBodySink {
public:
    HttpJob(ProsHttpRequest request, ProsHttpHandlers handlers)
        : TThread("ProsHttp"), handlers(std::move(handlers)), m_request(std::move(request))
    {
    }

    void run() override
    {
        THttpLimits limits;
        limits.timeoutMs = m_request.timeoutMs;
        limits.maxBodyBytes = m_request.maxBodyBytes;
        limits.clock = m_request.clock;
        THttpResponse response;
        m_response = &response;
        const bool ok = m_request.body.empty() && std::string(m_request.method) == "GET"
                            ? response.get(m_request.url, *this, limits)
                            : response.post(m_request.url, m_request.body.data(), m_request.body.size(), *this, limits);
        bool abandoned;
        {
            std::lock_guard<std::mutex> guard(jobLock());
            m_outcome.ok = ok;
            m_outcome.status = response.statusCode;
            m_outcome.error = ok ? std::string() : (response.error.empty() ? response.statusText : response.error);
            if (m_outcome.error.empty() && !ok)
                m_outcome.error = "status " + std::to_string(response.statusCode);
            if (!m_request.streamed)
                m_outcome.body.swap(m_body);
            m_finished = true;
            abandoned = m_abandoned;
        }
        // Nobody will collect an abandoned job: its thread cleans up after itself.
        if (abandoned)
            delete this;
    }

    // The body arrives on the job's thread.
    bool write(const void* bytes, size_t count) override
    {
        if (m_cancelled.load())
            return false;
        if (!m_request.streamed) {
            m_body.append(static_cast<const char*>(bytes), count);
            return true;
        }
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(jobLock());
                if (m_queuedBytes < kMaxQueuedBytes) {
                    if (!m_headerQueued) {
                        m_events.push_back({Event::Header, headerText(*m_response)});
                        m_headerQueued = true;
                    }
                    m_events.push_back({Event::Chunk, std::string(static_cast<const char*>(bytes), count)});
                    m_queuedBytes += count;
                    return true;
                }
            }
            if (m_cancelled.load())
                return false;
            osSleepMs(1);
        }
    }

    // Main thread: what arrived goes to the handlers; true when the job is over.
    bool deliver()
    {
        std::vector<Event> events;
        bool finished;
        bool headerQueued;
        {
            std::lock_guard<std::mutex> guard(jobLock());
            events.swap(m_events);
            m_queuedBytes = 0;
            finished = m_finished;
            headerQueued = m_headerQueued;
        }
        for (const Event& e : events) {
            if (e.kind == Event::Header && handlers.onHeader)
                handlers.onHeader(e.data);
            else if (e.kind == Event::Chunk && handlers.onChunk)
                handlers.onChunk(e.data);
        }
        if (!finished)
            return false;
        // A streamed reply that brought no body still has its header line for the client.
        if (m_request.streamed && !headerQueued && handlers.onHeader)
            handlers.onHeader("HTTP/1.1 " + std::to_string(m_outcome.status) + "\r\n\r\n");
        if (handlers.onDone)
            handlers.onDone(m_outcome);
        return true;
    }

    void cancel() { m_cancelled = true; }
    bool finished()
    {
        std::lock_guard<std::mutex> guard(jobLock());
        return m_finished;
    }
    // Main thread: gives the job to its thread; true when the thread had already ended (the job
    // is then still the caller's to delete).
    bool abandon()
    {
        std::lock_guard<std::mutex> guard(jobLock());
        if (m_finished)
            return true;
        m_abandoned = true;
        close();
        return false;
    }

    ProsHttpHandlers handlers;

private:
    static std::string headerText(const THttpResponse& r)
    {
        std::string text = "HTTP/1.1 " + std::to_string(r.statusCode) + "\r\n";
        if (r.contentLength > 0)
            text += "Content-Length: " + std::to_string(r.contentLength) + "\r\n";
        return text + "\r\n";
    }

    const ProsHttpRequest m_request;
    THttpResponse* m_response = nullptr;  // the job thread's, while it runs
    std::string m_body;                   // job thread only
    std::atomic<bool> m_cancelled{false};
    // Under jobLock:
    std::vector<Event> m_events;
    size_t m_queuedBytes = 0;
    bool m_headerQueued = false;
    bool m_finished = false;
    bool m_abandoned = false;
    ProsHttpOutcome m_outcome;
};

std::vector<HttpJob*>& jobs()
{
    static std::vector<HttpJob*> list;
    return list;
}

void release(HttpJob* job)
{
    job->join();
    delete job;
}

} // namespace

bool prosHttpStart(ProsHttpRequest request, ProsHttpHandlers handlers)
{
    HttpJob* job = new HttpJob(std::move(request), std::move(handlers));
    job->start();
    if (!job->isStarted()) {
        delete job;
        return false;
    }
    jobs().push_back(job);
    return true;
}

void prosHttpDeliver()
{
    // A handler may start new requests: walk a copy and keep what it adds.
    std::vector<HttpJob*> current;
    current.swap(jobs());
    std::vector<HttpJob*> kept;
    for (HttpJob* job : current) {
        if (job->deliver())
            release(job);
        else
            kept.push_back(job);
    }
    kept.insert(kept.end(), jobs().begin(), jobs().end());
    jobs().swap(kept);
}

namespace {

void endAll(bool callBack)
{
    std::vector<HttpJob*> current;
    current.swap(jobs());
    for (HttpJob* job : current) {
        job->cancel();
        if (callBack && job->handlers.onCancel)
            job->handlers.onCancel();
    }
    for (int32_t waited = 0; waited < kCancelWaitMs; waited += 10) {
        bool all = true;
        for (HttpJob* job : current)
            all = all && job->finished();
        if (all)
            break;
        osSleepMs(10);
    }
    for (HttpJob* job : current)
        if (job->abandon())
            release(job);
}

} // namespace

void prosHttpCancelAll()
{
    endAll(true);
}

void prosHttpForgetAll()
{
    endAll(false);
}

int32_t prosHttpRunning()
{
    return int32_t(jobs().size());
}
