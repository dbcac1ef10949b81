// File-system calls over POSIX: kinds of paths, listing, folder creation and removal, the
// atomic replace of a file, sizes and times, and the process's own folders. Plain C-style
// layer with no engine types; the path and file-stream code of the engine sits on it.
// Every function may be called from any thread; none keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum OsFileKind {
    OS_FILE_MISSING = 0, // nothing there, or it cannot be examined
    OS_FILE_REGULAR = 1,
    OS_FILE_FOLDER = 2,
    OS_FILE_DEVICE = 3, // character or block device, pipe or socket
};

// What the path names, following symbolic links.
OsFileKind osFileKind(const char* path);
// What the path itself is; a symbolic link counts as a regular file (removing it removes the link).
OsFileKind osFileKindNoFollow(const char* path);
// Modification time in seconds since 1970; 0 when the path cannot be examined.
int64_t osFileModifiedTime(const char* path);
// What a path looked like when last examined: a write, a replacement or a touch changes one of
// these. Compared, never interpreted; a path that cannot be examined gives all zeros.
struct OsFileStamp {
    int64_t modifiedNs = 0;  // modification time in nanoseconds since 1970
    int64_t size = 0;
    uint64_t inode = 0;
    bool link = false;       // the path itself is a symbolic link (the rest describes its target)
    bool regular = false;    // a regular file (not a folder, device or pipe)
    bool operator==(const OsFileStamp& o) const
    {
        return modifiedNs == o.modifiedNs && size == o.size && inode == o.inode && link == o.link &&
               regular == o.regular;
    }
    bool operator!=(const OsFileStamp& o) const { return !(*this == o); }
};
OsFileStamp osFileStamp(const char* path);
// Reads up to size bytes from the start of a regular file: the number read, or -1 when it cannot
// be opened or read.
int64_t osReadFileHead(const char* path, void* buffer, size_t size);
// Opens the file read-only and takes its length; -1 when it cannot be opened or is a folder.
int64_t osFileSize(const char* path);

// Calls visit(context, name) for every entry of the folder except "." and "..", in the order
// the file system gives them. False when the folder cannot be opened.
typedef void (*OsFolderVisitor)(void* context, const char* name);
bool osListFolder(const char* path, OsFolderVisitor visit, void* context);

// A folder held open while the files directly in it are examined: each lookup goes from the open
// folder, not along the whole path again (a scan of hundreds of folders walks each path once).
// Only a real folder opens: a symbolic link to one does not (its callers take the path calls).
//
//   OsFolder folder;
//   if (folder.open(path)) { stamp = folder.stamp(); n = folder.readHead("info.txt", buf, size); folder.list(visit, ctx); }
class OsFolder {
public:
    OsFolder() = default;
    ~OsFolder() { close(); }
    OsFolder(const OsFolder&) = delete;
    OsFolder& operator=(const OsFolder&) = delete;

    bool open(const char* path);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    // The folder's own stamp, as osFileStamp of its path gives it.
    OsFileStamp stamp() const;
    // As osFileStamp and osReadFileHead of the folder's path + "/" + name.
    OsFileStamp fileStamp(const char* name) const;
    int64_t readHead(const char* name, void* buffer, size_t size) const;
    // The folder's entries (not "." and ".."), as osListFolder; the folder is closed afterwards.
    bool list(OsFolderVisitor visit, void* context);

private:
    int m_fd = -1;
};

// Creates one folder (not its parents); false when it exists or cannot be made.
bool osCreateFolder(const char* path);
// Removes an empty folder.
bool osRemoveFolder(const char* path);
// Removes a file (not a folder).
bool osRemoveFile(const char* path);
// Moves a file over another, replacing an existing target atomically (rename(2)).
bool osReplaceFile(const char* from, const char* to);
// Creates a file anew for writing ("wb"): a file or symbolic link already at the path is removed
// first, and the create refuses to follow a link or to reuse a name that appears meanwhile
// (O_CREAT | O_EXCL | O_NOFOLLOW), so the bytes can only land in a fresh file at that very path.
// Null when it cannot be created (a folder of that name, no permission, a name that came back).
FILE* osCreateNewFile(const char* path);
// Forces a folder's entries to the disk, so that a file just renamed into it keeps its new name
// after a power loss. False on failure.
bool osSyncFolder(const char* path);
// The user's folder of one kind from the XDG user-dirs file ($XDG_CONFIG_HOME/user-dirs.dirs,
// else ~/.config/user-dirs.dirs): `kind` is the part between "XDG_" and "_DIR" ("DOCUMENTS").
// "$HOME/" at the start of the value stands for the home folder. Copied into buffer with a
// terminating 0; returns the length, or 0 when the file, the line or the home folder is missing.
size_t osXdgUserFolder(const char* kind, char* buffer, size_t size);
// Forces a written file's bytes to the disk (fsync), so that a later rename over an older
// file cannot leave an empty file behind after a power loss. False on failure.
bool osSyncFile(const char* path);
// Size of the file system that holds the path and the bytes available to this user on it
// (statvfs). False on failure, and neither output is touched then.
bool osDiskSpace(const char* path, uint64_t* totalBytes, uint64_t* freeBytes);

// The longest path the file system takes, in bytes without the terminating 0 (PATH_MAX - 1).
size_t osMaxPathLength();
// The absolute path with every symbolic link, "." and ".." resolved by the file system
// (realpath(3)), copied into buffer with a terminating 0. Returns the length, or 0 when the path
// does not exist, cannot be examined or the text does not fit.
size_t osRealPath(const char* path, char* buffer, size_t size);

// The process's executable path, the current folder and the user's home folder, copied into
// buffer with a terminating 0. Each returns the length, or 0 when the text is unavailable or
// does not fit.
size_t osExecutablePath(char* buffer, size_t size);
size_t osCurrentFolder(char* buffer, size_t size);
size_t osHomeFolder(char* buffer, size_t size);
