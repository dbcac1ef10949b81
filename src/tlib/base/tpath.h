// Paths and folders: the normal form of a path and its pieces, tests of existence and kind,
// listing, folder creation, deletion and moving, sizes and times, and the special folders.
// Paths are TString values with forward slashes. A path through a zip archive ("pack.zip/a/b")
// is handed to the archive registry (tzip.h) by the tests, the listing, folder creation and
// deletion. Free functions without state; callable from any thread, except that the zip
// paths share the registry, which belongs to one thread at a time.
// File names are looked up as the file system stores them: on this platform, case-sensitively.
#pragma once

#include <cstdint>

class TString;
template <typename T> class TArray;

// ---- Path text (pure functions; searches are case-sensitive) ----------------------------------

// '/' between parts, no "//", no trailing '/'. A leading pair of backslashes (a network path)
// stays; every other backslash becomes '/'. Like every path text function here, linear in the
// length of the path.
TString normalizePath(const TString& path);
// Removes each ".." together with the piece before it (unless there is none or it is itself
// ".."); "." pieces stay.
TString resolvePathDots(const TString& path);
// The normal form with "." and empty pieces dropped and each ".." taking away the piece before
// it. A ".." with nothing before it stays in a relative path, so a path that climbs out still
// shows it; at the root of an absolute path it goes, as the file system does.
TString cleanPath(const TString& path);
// The normal form up to its last '/'; empty without one. A path ending in a slash gives its
// whole normal form.
TString getPathFolder(const TString& path);
// The text after the last '/' of the normal form; empty for a path ending in a slash.
TString getPathFileName(const TString& path);
// From the last '.' of the file name, dot included; a name without a dot comes back whole.
TString getPathExtension(const TString& path);
// The file name up to its last '.'; a name without a dot comes back whole.
TString getPathBaseName(const TString& path);
// A drive path (":\" or ":/" anywhere) or, on this platform, a path that starts with '/'.
bool isAbsolutePath(const TString& path);
// An unchanged copy; the file streams store their paths through it.
TString copyPathString(const TString& path);

// The longest path the file system takes, in bytes. Resolvers refuse longer paths at once
// rather than carrying them through every step only to fail at the open.
int64_t getMaxPathLength();
bool isPathTooLong(const TString& path);

// ---- File system -------------------------------------------------------------------------------

// The absolute path the file system finally opens: every symbolic link, "." and ".." resolved.
// What does not exist yet (a file still to be made, an entry inside a zip archive) is appended
// to the real path of its deepest existing folder. Empty for an empty or too long path.
TString getRealPath(const TString& path);
// True when the real path of `path` is the real path of `folder` or lies below it, so that
// neither ".." nor a symbolic link leads out of the folder. False when either is empty.
bool isRealPathInside(const TString& path, const TString& folder);
// True when a registered archive holds the path, or when the file system finds it.
bool fileExists(const TString& path);
bool isFolder(const TString& path);
// Exists and is neither a folder nor a device.
bool isFile(const TString& path);
// 0 when the file cannot be opened; files of 4 GiB and more report 0xFFFFFFFF.
uint32_t getFileSize(const TString& path);
// Seconds since 1970; 0 on failure.
int64_t getFileModifiedTime(const TString& path);
// Appends the names (not paths) of the folder's entries, without "." and "..". Without
// includeFolders only the entries that are neither folders nor devices. Never sorts.
bool listFolder(const TString& path, TArray<TString>& names, bool includeFolders);
// Appends every file below the folder as a path relative to it. Each real folder is visited once
// and a linked folder whose real path lies outside the listed folder is not entered, so that
// symbolic links can neither loop nor lead the walk across the disk. A path ending in ".zip"
// lists the registered archive instead (the list is emptied first).
void listFilesRecursive(const TString& path, TArray<TString>& names);
// Creates the folder and its missing parents; false when the folder itself already existed or
// could not be made. A path containing ".zip" opens and registers the archive instead.
bool createFolder(const TString& path);
// Deletes a file, or a folder (with its contents when recursive). A ".zip" file is closed in
// the archive registry first, which writes its pending changes.
bool deletePath(const TString& path, bool recursive);
// Moves a file over another, replacing the target atomically.
bool moveFile(const TString& from, const TString& to);
// moveFile for a file just written: its bytes are forced to the disk before the move and the
// folder's new entry after it, so that a power loss leaves the old file or the new one, never
// an empty one. False when the bytes cannot be forced or the move fails.
bool moveFileDurably(const TString& from, const TString& to);
// The function that forces a file's bytes to the disk (the OS layer's unless replaced). Tests
// put in their own to see the order of syncs and moves, or to make a sync fail. Returns the old
// one.
using TFileSyncFunc = bool (*)(const char* path);
TFileSyncFunc setFileSyncFunc(TFileSyncFunc sync);

// ---- Special folders (normal form; empty on failure) -------------------------------------------

// $XDG_DATA_HOME, or ~/.local/share when it is not set. The per-user folder is this plus
// "/Skorvale"; the caller appends it.
TString getLocalAppDataFolder();
// $XDG_DOCUMENTS_DIR, else the documents folder of the user's user-dirs.dirs, else ~/Documents;
// the caller appends "/Skorvale".
TString getDocumentsFolder();
TString getExecutablePath();
TString getCurrentFolder();
