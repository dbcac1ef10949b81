// What was done to the files of one folder, as the kernel queued it: a file that was written and
// then removed again is seen however briefly it existed, so a test need not look at the right
// moment (which a busy machine moves); a file opened (by this process or another) is seen
// whatever opened it.
#pragma once

#include <cerrno>
#include <string>
#include <vector>
#include <sys/inotify.h>
#include <unistd.h>

class FolderEvents
{
public:
    // Starts watching `folder`, which must exist; ok() says whether the watch could be set.
    explicit FolderEvents(const std::string& folder)
    {
        mFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (mFd >= 0 && inotify_add_watch(mFd, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_OPEN) < 0) {
            close(mFd);
            mFd = -1;
        }
    }
    ~FolderEvents()
    {
        if (mFd >= 0)
            close(mFd);
    }
    FolderEvents(const FolderEvents&) = delete;
    FolderEvents& operator=(const FolderEvents&) = delete;

    bool ok() const { return mFd >= 0; }

    // Whether `name` was written (closed after writing, or renamed into place) since the watch began.
    bool wasWritten(const std::string& name) { return saw(mWritten, name); }
    // Whether `name` was removed since the watch began.
    bool wasRemoved(const std::string& name) { return saw(mRemoved, name); }
    // Whether `name` was opened (to read or to write) since the watch began.
    bool wasOpened(const std::string& name) { return saw(mOpened, name); }

private:
    bool saw(const std::vector<std::string>& names, const std::string& name)
    {
        drain();
        for (const std::string& n : names)
            if (n == name)
                return true;
        return false;
    }

    void drain()
    {
        if (mFd < 0)
            return;
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t got = read(mFd, buffer, sizeof(buffer));
            if (got <= 0)
                return;
            for (ssize_t at = 0; at < got;) {
                const inotify_event* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0) {
                    const std::string name = event->name;
                    if (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO))
                        mWritten.push_back(name);
                    if (event->mask & IN_DELETE)
                        mRemoved.push_back(name);
                    if (event->mask & IN_OPEN)
                        mOpened.push_back(name);
                }
                at += ssize_t(sizeof(inotify_event)) + event->len;
            }
        }
    }

    int mFd = -1;
    std::vector<std::string> mWritten;
    std::vector<std::string> mRemoved;
    std::vector<std::string> mOpened;
};
