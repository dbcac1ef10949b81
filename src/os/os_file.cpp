/*
 * Wraps POSIX file and folder calls so that failure comes back as a plain value: false, 0, -1,
 * null, a default stamp or OS_FILE_MISSING. The free functions work from a path, while OsFolder
 * holds one open folder descriptor and looks names up relative to it. Both routes share the same
 * helpers for building a stamp, reading the head of a file and listing entries. Functions that
 * return text build it in a local array or take it from the system, then pass it through copyOut,
 * which hands over the whole text or nothing.
 */
#include "os/os_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
size_t copyOut(const char* text, size_t length, char* buffer, size_t size);
} // namespace

// Follows links, so a link counts as its target and a dangling one as missing. A path that cannot
// be examined, for instance for lack of permission, is reported as missing too.
OsFileKind osFileKind(const char* path)
{
    struct stat st;
    if (!path || stat(path, &st) != 0)
        return OS_FILE_MISSING;
    if (S_ISDIR(st.st_mode))
        return OS_FILE_FOLDER;
    if (S_ISREG(st.st_mode))
        return OS_FILE_REGULAR;
    return OS_FILE_DEVICE;
}

// A link is classed as a regular file whatever it points to, even a folder or nothing.
OsFileKind osFileKindNoFollow(const char* path)
{
    struct stat st;
    if (!path || lstat(path, &st) != 0)
        return OS_FILE_MISSING;
    if (S_ISDIR(st.st_mode))
        return OS_FILE_FOLDER;
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))
        return OS_FILE_REGULAR;
    return OS_FILE_DEVICE;
}

// Whole seconds; 0 stands for failure.
int64_t osFileModifiedTime(const char* path)
{
    struct stat st;
    if (!path || stat(path, &st) != 0)
        return 0;
    return static_cast<int64_t>(st.st_mtime);
}

namespace {

// `link` is passed in because `st` may already describe the target, which no longer shows that a
// link led there.
OsFileStamp stampOf(const struct stat& st, bool link)
{
    OsFileStamp stamp;
    stamp.link = link;
    // Seconds and nanoseconds become one number: 5 s and 20 ns give 5000000020.
    stamp.modifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.size = int64_t(st.st_size);
    stamp.inode = uint64_t(st.st_ino);
    stamp.regular = S_ISREG(st.st_mode);
    return stamp;
}

// Reads up to size bytes of an open file and closes it: the number read, or -1.
int64_t readHeadAndClose(int fd, void* buffer, size_t size)
{
    // Callers pass the result of open straight in, so a failed open ends here.
    if (fd < 0)
        return -1;
    size_t done = 0;
    // One read may deliver less than asked, so the loop goes on until the buffer is full or the
    // file ends. A 10-byte file read with size 64 returns 10.
    while (done < size) {
        const ssize_t r = read(fd, static_cast<char*>(buffer) + done, size - done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            close(fd);
            return -1;
        }
        if (r == 0)
            break;
        done += size_t(r);
    }
    close(fd);
    return int64_t(done);
}

} // namespace

OsFileStamp osFileStamp(const char* path)
{
    struct stat st;
    if (!path || lstat(path, &st) != 0)
        return OsFileStamp();
    if (!S_ISLNK(st.st_mode))
        return stampOf(st, false);
    OsFileStamp stamp;
    stamp.link = true;
    // This overwrites `st` with the target's data. For a dangling link the stamp returned has only
    // `link` set, which tells it apart from a missing path.
    if (stat(path, &st) != 0)
        return stamp;
    return stampOf(st, true);
}

int64_t osReadFileHead(const char* path, void* buffer, size_t size)
{
    return path ? readHeadAndClose(open(path, O_RDONLY | O_CLOEXEC), buffer, size) : -1;
}

// The file is opened, not just examined, so one the process may not read gives -1.
int64_t osFileSize(const char* path)
{
    if (!path)
        return -1;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // A folder opens read-only here (and reports its own block size); as a file it has none.
    struct stat st;
    int64_t size = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
    close(fd);
    return size;
}

namespace {

// Takes ownership of `dir`. The name handed to the visitor lives in the directory stream and may
// be overwritten by the next readdir, so a visitor must copy what it keeps.
bool visitAndClose(DIR* dir, OsFolderVisitor visit, void* context)
{
    while (struct dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        visit(context, name);
    }
    closedir(dir);
    return true;
}

} // namespace

bool osListFolder(const char* path, OsFolderVisitor visit, void* context)
{
    DIR* dir = path ? opendir(path) : nullptr;
    if (!dir)
        return false;
    return visitAndClose(dir, visit, context);
}

// Releases any folder held before, so a failed open leaves the object closed. O_NOFOLLOW refuses a
// link only as the last part of the path; links earlier in it are still followed.
bool OsFolder::open(const char* path)
{
    close();
    m_fd = path ? ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    return m_fd >= 0;
}

void OsFolder::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Makes a second close harmless, since the number may by then belong to another open file.
    m_fd = -1;
}

OsFileStamp OsFolder::stamp() const
{
    struct stat st;
    // Opened without following a link: the folder itself, as lstat of its path sees it.
    if (m_fd < 0 || fstat(m_fd, &st) != 0)
        return OsFileStamp();
    return stampOf(st, false);
}

// Looks the name up from the held descriptor, so the answer still concerns the same folder after
// that folder has been renamed.
OsFileStamp OsFolder::fileStamp(const char* name) const
{
    struct stat st;
    if (m_fd < 0 || !name || fstatat(m_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return OsFileStamp();
    if (!S_ISLNK(st.st_mode))
        return stampOf(st, false);
    OsFileStamp stamp;
    stamp.link = true;
    if (fstatat(m_fd, name, &st, 0) != 0)
        return stamp;
    return stampOf(st, true);
}

int64_t OsFolder::readHead(const char* name, void* buffer, size_t size) const
{
    if (m_fd < 0 || !name)
        return -1;
    return readHeadAndClose(openat(m_fd, name, O_RDONLY | O_CLOEXEC), buffer, size);
}

// Uses up the descriptor: closedir closes it, and stamp, fileStamp and readHead then fail until
// open is called again. Call it last. If fdopendir fails, the descriptor stays with this object.
bool OsFolder::list(OsFolderVisitor visit, void* context)
{
    if (m_fd < 0)
        return false;
    DIR* dir = fdopendir(m_fd);
    if (!dir)
        return false;
    m_fd = -1;  // the listing owns it now
    return visitAndClose(dir, visit, context);
}

// Creates one level only and fails if the name exists. The umask reduces the mode.
bool osCreateFolder(const char* path)
{
    return path && mkdir(path, 0777) == 0;
}

bool osRemoveFolder(const char* path)
{
    return path && rmdir(path) == 0;
}

bool osRemoveFile(const char* path)
{
    return path && unlink(path) == 0;
}

// An existing target file is replaced in one step, so other processes see the old or the new one.
// Both paths must be on the same file system.
bool osReplaceFile(const char* from, const char* to)
{
    return from && to && rename(from, to) == 0;
}

FILE* osCreateNewFile(const char* path)
{
    if (!path)
        return nullptr;
    // A stale file from an interrupted write, or a link someone left at the name: unlink removes
    // the name itself, never what a link points to.
    struct stat st;
    if (lstat(path, &st) == 0 && !S_ISDIR(st.st_mode))
        unlink(path);
    // O_EXCL makes this fail if the name is taken again after the unlink, or if a folder was there
    // and was left alone.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    FILE* file = fdopen(fd, "wb");
    // Once fdopen succeeds, fclose on the stream closes the descriptor, so it is closed here only
    // on failure.
    if (!file)
        close(fd);
    return file;
}

// Syncing the folder makes its entries durable, such as a file just created or renamed; syncing
// the file alone need not do that.
bool osSyncFolder(const char* path)
{
    if (!path)
        return false;
    // An empty path means the current folder.
    int fd = open(*path ? path : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

size_t osXdgUserFolder(const char* kind, char* buffer, size_t size)
{
    if (!kind || !buffer || size == 0)
        return 0;
    char home[4096];
    size_t homeLength = osHomeFolder(home, sizeof(home));
    char file[4096];
    const char* config = getenv("XDG_CONFIG_HOME");
    int n;
    if (config && *config == '/')
        n = snprintf(file, sizeof(file), "%s/user-dirs.dirs", config);
    else if (homeLength > 0)
        n = snprintf(file, sizeof(file), "%s/.config/user-dirs.dirs", home);
    else
        return 0;
    if (n <= 0 || size_t(n) >= sizeof(file))
        return 0;
    FILE* in = fopen(file, "r");
    if (!in)
        return 0;
    char key[128];
    // The key includes the opening quote, so skipping it lands on the first character of the
    // value.
    snprintf(key, sizeof(key), "XDG_%s_DIR=\"", kind);
    size_t keyLength = strlen(key);
    char line[4096];
    size_t result = 0;
    // Lines read  XDG_DOCUMENTS_DIR="$HOME/Documents"  or an absolute path in the quotes, with
    // '\' escaping the next character; '#' starts a comment. The last matching line counts.
    while (fgets(line, sizeof(line), in)) {
        const char* p = line;
        while (*p == ' ' || *p == '\t')
            p++;
        if (strncmp(p, key, keyLength) != 0)
            continue;
        p += keyLength;
        char value[4096];
        size_t length = 0;
        // The check after $HOME keeps a longer variable name such as $HOMEX from matching; that
        // line is then dropped as not absolute.
        if (strncmp(p, "$HOME", 5) == 0 && (p[5] == '/' || p[5] == '"')) {
            if (homeLength == 0 || homeLength >= sizeof(value))
                continue;
            memcpy(value, home, homeLength);
            // With home "/home/u" and "$HOME/Music", copying resumes at length 7 and ends with
            // "/home/u/Music", 13 characters.
            length = homeLength;
            p += 5;
        } else if (*p != '/') {
            continue; // neither below the home folder nor absolute: not a valid entry
        }
        bool closed = false;
        // Stops one byte short to leave room for the terminator. A value that is too long or lacks
        // its closing quote leaves `closed` false, and the line is skipped instead of giving a cut
        // path.
        for (; *p && length + 1 < sizeof(value); p++) {
            if (*p == '"') {
                closed = true;
                break;
            }
            if (*p == '\\' && p[1])
                p++;
            value[length++] = *p;
        }
        if (!closed)
            continue;
        value[length] = 0;
        result = copyOut(value, length, buffer, size);
    }
    fclose(in);
    return result;
}

// fsync covers data the kernel already has, so a FILE stream must be flushed first.
bool osSyncFile(const char* path)
{
    if (!path)
        return false;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

// Free space is f_bavail, what an unprivileged process may use, which can be less than all unused
// blocks. On failure the outputs stay untouched.
bool osDiskSpace(const char* path, uint64_t* totalBytes, uint64_t* freeBytes)
{
    struct statvfs st;
    if (!path || !totalBytes || !freeBytes || statvfs(path, &st) != 0)
        return false;
    *totalBytes = static_cast<uint64_t>(st.f_blocks) * static_cast<uint64_t>(st.f_frsize);
    *freeBytes = static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
    return true;
}

namespace {

// All or nothing: 5 characters need a size of at least 6, otherwise the result is 0 and the buffer
// is unchanged.
size_t copyOut(const char* text, size_t length, char* buffer, size_t size)
{
    if (!text || length == 0 || length + 1 > size)
        return 0;
    memcpy(buffer, text, length);
    buffer[length] = 0;
    return length;
}

} // namespace

size_t osExecutablePath(char* buffer, size_t size)
{
    char link[4096];
    ssize_t n = readlink("/proc/self/exe", link, sizeof(link));
    // readlink adds no terminator and cuts silently, so a completely filled array is treated as a
    // cut path.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof(link))
        return 0;
    return copyOut(link, static_cast<size_t>(n), buffer, size);
}

size_t osMaxPathLength()
{
    // PATH_MAX counts the terminating zero, the result does not.
    return PATH_MAX - 1;
}

size_t osRealPath(const char* path, char* buffer, size_t size)
{
    char real[PATH_MAX];
    // realpath resolves links and needs the path to exist; its output array must hold PATH_MAX
    // bytes.
    if (!path || !*path || !realpath(path, real))
        return 0;
    return copyOut(real, strlen(real), buffer, size);
}

size_t osCurrentFolder(char* buffer, size_t size)
{
    char folder[4096];
    if (!getcwd(folder, sizeof(folder)))
        return 0;
    return copyOut(folder, strlen(folder), buffer, size);
}

// A non-empty HOME wins, and if it does not fit the buffer the result is 0 with no fallback. The
// user database is asked only when HOME is unset or empty.
size_t osHomeFolder(char* buffer, size_t size)
{
    const char* home = getenv("HOME");
    if (home && *home)
        return copyOut(home, strlen(home), buffer, size);
    struct passwd entry;
    struct passwd* found = nullptr;
    char scratch[4096];
    // A user without an entry gives return code 0 with `found` null, hence the separate test. The
    // strings found point into `scratch`, so they are copied out before returning.
    if (getpwuid_r(getuid(), &entry, scratch, sizeof(scratch), &found) != 0 || !found || !found->pw_dir)
        return 0;
    return copyOut(found->pw_dir, strlen(found->pw_dir), buffer, size);
}
