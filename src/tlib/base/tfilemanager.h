// FileManager: the file service of the platform. It names the user folders (save, settings,
// documents, crash), reports the disk space under them, brackets every user-file write with
// hooks, and owns the serial write queue through which user files reach the disk off the main
// thread. One instance per process, made and destroyed by the platform facade; the constructor
// makes it the process's file manager (FileManager::get). Any thread may queue writes.
//
//   TMemoryStream* bytes = ...;                       // prepared on the writer's own thread
//   fm->enqueueWrite(FileManager::makeWriteJob([=] { writeFileAtomic(path, *bytes); delete bytes; }));
//   ...
//   fm->drainWriteQueue();                            // returns once every queued write has run
#pragma once

#include <cstdint>
#include <utility>

#include "tlib/base/tjobs.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tthread.h"

class TMemoryStream;

class FileManager {
public:
    // One queued write. Owned by the queue from enqueueWrite on; deleted after it has run.
    class IWriteJobCallable {
    public:
        virtual ~IWriteJobCallable() = default;
        // Performs the write. Runs on a job worker; reports nothing back.
        virtual void run() = 0;
        // Handed to beginWrite and endWrite around run.
        virtual bool flag() = 0;
    };

    // A queued write made of one function object holding everything it writes.
    template <typename F>
    class WriteJobCallable : public IWriteJobCallable {
    public:
        explicit WriteJobCallable(F func, bool writeFlag = false) : m_flag(writeFlag), m_func(std::move(func)) {}
        void run() override { m_func(); }
        bool flag() override { return m_flag; }

    private:
        bool m_flag;
        F m_func;
    };

    template <typename F>
    static IWriteJobCallable* makeWriteJob(F func)
    {
        return new WriteJobCallable<F>(std::move(func));
    }

    // The job that runs the queue, one callable after another, until it finds the queue empty.
    class WriteJob : public TJobManager::Job {
    public:
        explicit WriteJob(FileManager* owner) : Job("file write job"), m_owner(owner) {}
        void run() override;

    private:
        FileManager* m_owner;
    };

    FileManager();
    // Waits for every queued write first, so that a save queued just before shutdown still
    // reaches the disk. Implementations drain in their own destructor as well, before their
    // part of the object is gone.
    virtual ~FileManager();
    FileManager(const FileManager&) = delete;
    FileManager& operator=(const FileManager&) = delete;

    // The process's file manager: the oldest one constructed and not yet destroyed; null when
    // there is none.
    static FileManager* get();

    // ---- Folders and disk space (the flag plays no part on this platform) ----------------
    virtual TString getAppDataFolder(bool flag) = 0;
    virtual TString getSaveFolder(bool flag) = 0;
    virtual TString getSettingsFolder(bool flag) { return getSaveFolder(flag); }
    // total and free (available to this user) in bytes; both keep their values on failure.
    virtual void getSettingsDiskSpace(bool flag, uint64_t& total, uint64_t& free) = 0;
    virtual TString getDocumentsFolder(bool flag) = 0;
    virtual void getDocumentsDiskSpace(bool flag, uint64_t& total, uint64_t& free) = 0;

    // ---- Write hooks and process suspension ----------------------------------------------
    // Around every queued callable, and around the synchronous writers' own writes.
    virtual bool beginWrite(bool flag) { (void)flag; return true; }
    virtual bool endWrite(bool flag) { (void)flag; return true; }
    virtual void suspend() {}
    virtual void resume() {}
    virtual void getStorageInfo(uint64_t& first, uint64_t& second) { first = 0; second = 0; }
    virtual TString getCrashFolder(bool flag) { (void)flag; return TString(); }

    // ---- The write queue -----------------------------------------------------------------
    // Takes ownership of the callable and queues it; starts a write job when the queue was
    // empty. Any thread. A null callable is ignored.
    void enqueueWrite(IWriteJobCallable* callable);
    // True when no callable is queued or running.
    bool isWriteQueueEmpty();
    // Returns once the queue is empty: every write queued before the call has run. Any thread
    // except from inside a queued callable (which would wait for itself).
    void drainWriteQueue();

private:
    struct Node {
        IWriteJobCallable* callable;
        Node* next;
    };

    // One pass of the write job's loop; false when the queue is empty and the job ends.
    bool runNextWrite(WriteJob* job, bool finishedOne);

    Node* m_head = nullptr;
    Node* m_tail = nullptr;
    uint32_t m_count = 0;              // queued callables, including the one being run
    TMutex m_lock;                     // guards the queue, the count and m_writeJob
    TJobManager::Job* m_writeJob = nullptr; // the running write job; holds a reference
};

// The desktop implementation: folders below the XDG data and documents folders, disk space
// from the file system. Made by the platform facade.
class FileManagerWinPc : public FileManager {
public:
    FileManagerWinPc() = default;
    ~FileManagerWinPc() override;

    TString getAppDataFolder(bool flag) override;
    TString getSaveFolder(bool flag) override;
    void getSettingsDiskSpace(bool flag, uint64_t& total, uint64_t& free) override;
    TString getDocumentsFolder(bool flag) override;
    void getDocumentsDiskSpace(bool flag, uint64_t& total, uint64_t& free) override;
    // The local application-data folder, "/Skorvale" and "/crash".
    TString getCrashFolder(bool flag) override;
};

// Writes size bytes to tempPath (path + ".tmp" when empty) and moves that file over path in one
// step, so that the path always holds a whole old or a whole new file. When the temporary file
// does not open or a byte fails to reach it (a full disk), the path is left as it was, the
// temporary file is removed, and an ERROR is logged. Callers use the file manager's hooks and
// queue themselves; this only writes.
bool writeFileAtomic(const TString& path, const void* data, uint64_t size, const TString& tempPath = TString());
bool writeFileAtomic(const TString& path, const TMemoryStream& bytes, const TString& tempPath = TString());
// The same, with the reason of a failure written to `error` (when not null) instead of the log,
// for callers that report a run of failures once.
bool writeFileAtomicReporting(const TString& path, const void* data, uint64_t size, const TString& tempPath,
                              TString* error);
