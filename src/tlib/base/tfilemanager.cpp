#include "tlib/base/tfilemanager.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "os/os_file.h"
#include "os/os_stop.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tstream.h"

namespace {

std::atomic<FileManager*> sFileManager{nullptr};

// Every file manager alive, oldest first: when the one serving the process goes while another
// lives (a test's own beside the platform's), the oldest left takes over, so that get() never
// answers null while a file manager exists.
std::mutex& liveLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<FileManager*>& liveFileManagers()
{
    static std::vector<FileManager*> live;
    return live;
}

} // namespace

// ---- Lifetime ----------------------------------------------------------------------------

FileManager::FileManager()
{
    std::lock_guard<std::mutex> lock(liveLock());
    liveFileManagers().push_back(this);
    FileManager* none = nullptr;
    sFileManager.compare_exchange_strong(none, this);
}

FileManager::~FileManager()
{
    // The implementation has drained already; this catches implementations that do not.
    drainWriteQueue();
    {
        std::lock_guard<std::mutex> lock(liveLock());
        std::vector<FileManager*>& live = liveFileManagers();
        live.erase(std::find(live.begin(), live.end(), this));
        FileManager* self = this;
        sFileManager.compare_exchange_strong(self, live.empty() ? nullptr : live.front());
    }
    // Nothing can be queued any more, but free whatever a misuse left behind.
    while (Node* node = m_head) {
        m_head = node->next;
        delete node->callable;
        delete node;
    }
}

FileManager* FileManager::get()
{
    return sFileManager.load();
}

// ---- The write queue ---------------------------------------------------------------------

void FileManager::enqueueWrite(IWriteJobCallable* callable)
{
    if (!callable)
        return;
    Node* node = new Node{callable, nullptr};
    TJobManager::JobRef start;
    {
        TScopedLock lock(m_lock);
        if (m_tail)
            m_tail->next = node;
        else
            m_head = node;
        m_tail = node;
        if (m_count++ == 0) {
            WriteJob* job = new WriteJob(this);
            job->addRef(); // ours, dropped by the job when it finds the queue empty
            m_writeJob = job;
            start = TJobManager::JobRef(job);
        }
    }
    // Submitted outside the lock: without a job manager the job runs right here. The local
    // reference keeps it alive across that run, in which it drops the queue's reference.
    if (start)
        TJobManager::submit(start.get());
}

bool FileManager::isWriteQueueEmpty()
{
    TScopedLock lock(m_lock);
    return m_count == 0;
}

void FileManager::drainWriteQueue()
{
    for (;;) {
        TJobManager::JobRef job;
        {
            TScopedLock lock(m_lock);
            if (m_count == 0)
                return;
            job = TJobManager::JobRef(m_writeJob);
        }
        // A job that ends has seen the queue empty; a write queued after that started another
        // job, which the next round waits for.
        if (job)
            TJobManager::wait(job.get());
    }
}

bool FileManager::runNextWrite(WriteJob* job, bool finishedOne)
{
    IWriteJobCallable* done = nullptr;
    IWriteJobCallable* next = nullptr;
    bool dropReference = false;
    {
        TScopedLock lock(m_lock);
        if (finishedOne) {
            // The callable leaves the queue only now, so the count stayed above 0 while it
            // ran and nobody started a second job meanwhile.
            Node* head = m_head;
            m_head = head->next;
            if (!m_head)
                m_tail = nullptr;
            m_count--;
            done = head->callable;
            delete head;
        }
        if (m_count == 0) {
            if (m_writeJob == job) {
                m_writeJob = nullptr;
                dropReference = true;
            }
        } else {
            next = m_head->callable;
        }
    }
    delete done;
    if (dropReference)
        job->release(); // never the last one: whoever runs the job holds another
    if (!next)
        return false;
    beginWrite(next->flag());
    next->run();
    endWrite(next->flag());
    return true;
}

void FileManager::WriteJob::run()
{
    bool finishedOne = false;
    while (m_owner->runNextWrite(this, finishedOne))
        finishedOne = true;
}

// ---- The desktop implementation ----------------------------------------------------------

namespace {

void queryDiskSpace(const TString& folder, uint64_t& total, uint64_t& free)
{
    uint64_t t = 0, f = 0;
    if (osDiskSpace(folder.c_str(), &t, &f)) {
        total = t;
        free = f;
    }
}

} // namespace

FileManagerWinPc::~FileManagerWinPc()
{
    // Before this part of the object goes: the write job calls its hooks.
    drainWriteQueue();
}

TString FileManagerWinPc::getAppDataFolder(bool)
{
    return getLocalAppDataFolder();
}

TString FileManagerWinPc::getSaveFolder(bool)
{
    return getLocalAppDataFolder();
}

void FileManagerWinPc::getSettingsDiskSpace(bool flag, uint64_t& total, uint64_t& free)
{
    queryDiskSpace(getSettingsFolder(flag), total, free);
}

TString FileManagerWinPc::getDocumentsFolder(bool)
{
    return ::getDocumentsFolder();
}

void FileManagerWinPc::getDocumentsDiskSpace(bool flag, uint64_t& total, uint64_t& free)
{
    queryDiskSpace(getDocumentsFolder(flag), total, free);
}

TString FileManagerWinPc::getCrashFolder(bool)
{
    return normalizePath(getLocalAppDataFolder()) + "/" + "Skorvale" + "/crash";
}

// ---- Whole-file replacement --------------------------------------------------------------

namespace {

// The reason of a failed write: into `error` when the caller reports it itself, else the log.
void reportWriteFailure(TString* error, const TString& text)
{
    if (error)
        *error = text;
    else
        TLog::printf(LOG_ERROR, "%s", text.c_str());
}

} // namespace

namespace {

// Holds the watchdog's end of the process while the temporary file exists: it is renamed or
// removed before the process ends.
struct StopExitHold {
    StopExitHold() { osHoldStopExit(); }
    ~StopExitHold() { osReleaseStopExit(); }
    StopExitHold(const StopExitHold&) = delete;
    StopExitHold& operator=(const StopExitHold&) = delete;
};

}  // namespace

bool writeFileAtomicReporting(const TString& path, const void* data, uint64_t size, const TString& tempPath,
                              TString* error)
{
    const StopExitHold hold;
    TString temp = tempPath.isEmpty() ? path + ".tmp" : tempPath;
    // Made anew and never through a link: a link left at the temporary name must not carry the
    // save to wherever it points.
    TFileOutputStream out;
    if (!out.openNew(temp)) {
        reportWriteFailure(error, TString::format("File write: cannot create %s; %s is left as it was", temp.c_str(),
                                                  path.c_str()));
        return false;
    }
    bool written = size == 0 || out.writeBytes(data, size);
    written = out.close() && written;
    // The bytes must be on the disk before the name moves, or a power loss could replace a
    // good file with an empty one.
    written = written && osSyncFile(temp.c_str());
    if (!written) {
        reportWriteFailure(error, TString::format("File write: writing %s failed; %s is left as it was", temp.c_str(),
                                                  path.c_str()));
        deletePath(temp, false);
        return false;
    }
    if (!moveFile(temp, path)) {
        reportWriteFailure(error, TString::format("File write: cannot move %s over %s; %s is left as it was",
                                                  temp.c_str(), path.c_str(), path.c_str()));
        deletePath(temp, false);
        return false;
    }
    // The move itself is a change of the folder: without this it could be lost with the power.
    if (!path.contains(".zip/"))
        osSyncFolder(getPathFolder(path).c_str());
    return true;
}

bool writeFileAtomic(const TString& path, const void* data, uint64_t size, const TString& tempPath)
{
    return writeFileAtomicReporting(path, data, size, tempPath, nullptr);
}

bool writeFileAtomic(const TString& path, const TMemoryStream& bytes, const TString& tempPath)
{
    return writeFileAtomic(path, bytes.getData(), bytes.getSize(), tempPath);
}
