#include "tlib/base/tpath.h"

#include "os/os_file.h"
#include "tlib/base/tarray.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tzip.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

// ---- Path text -------------------------------------------------------------------------------

namespace {

bool endsWithSlash(const TString& path)
{
    int64_t n = path.length();
    if (n == 0)
        return false;
    char last = path.c_str()[n - 1];
    return last == '/' || last == '\\';
}

} // namespace

TString normalizePath(const TString& path)
{
    const char* text = path.c_str();
    const int64_t length = path.length();
    // A network path keeps its two leading backslashes; the rest is normalised.
    const int64_t start = (length >= 2 && text[0] == '\\' && text[1] == '\\') ? 2 : 0;
    // Written straight into the result's buffer: appending a character at a time measures the
    // string on each append, which made long paths cost the square of their length.
    TString result;
    result.reserveLength(static_cast<int32_t>(length));
    char* out = result.buffer();
    int64_t n = 0;
    for (; n < start; ++n)
        out[n] = text[n];
    char previous = 0;
    for (int64_t i = start; i < length; ++i) {
        char c = text[i] == '\\' ? '/' : text[i];
        // Collapsing runs of slashes as they come is what repeated "//" -> "/" arrives at.
        if (c == '/' && previous == '/')
            continue;
        out[n++] = c;
        previous = c;
    }
    if (n > start && out[n - 1] == '/')
        --n;
    out[n] = 0;
    return result;
}

namespace {

// One piece of a path: [start, start + count) of its text.
struct PathPiece {
    int64_t start;
    int64_t count;
};

bool isDots(const char* text, const PathPiece& piece, int64_t dots)
{
    if (piece.count != dots)
        return false;
    for (int64_t i = 0; i < dots; ++i)
        if (text[piece.start + i] != '.')
            return false;
    return true;
}

// The kept pieces of `text` joined by '/', after `prefix`; linear in the length.
TString joinPieces(const char* text, const TArray<PathPiece>& pieces, const char* prefix)
{
    int64_t total = static_cast<int64_t>(strlen(prefix));
    for (int32_t i = 0; i < pieces.count(); ++i)
        total += pieces[i].count + 1;
    TString result;
    result.reserveLength(static_cast<int32_t>(total));
    char* out = result.buffer();
    int64_t n = 0;
    for (const char* p = prefix; *p; ++p)
        out[n++] = *p;
    for (int32_t i = 0; i < pieces.count(); ++i) {
        if (i > 0)
            out[n++] = '/';
        memcpy(out + n, text + pieces[i].start, static_cast<size_t>(pieces[i].count));
        n += pieces[i].count;
    }
    out[n] = 0;
    return result;
}

// Walks the pieces of a normal-form path; `keep` decides each piece against those kept so far.
template <typename Keep>
TArray<PathPiece> collectPieces(const TString& normal, Keep keep)
{
    const char* text = normal.c_str();
    const int64_t length = normal.length();
    TArray<PathPiece> kept;
    for (int64_t i = 0; i <= length;) {
        int64_t end = i;
        while (end < length && text[end] != '/')
            ++end;
        keep(kept, PathPiece{i, end - i});
        i = end + 1;
    }
    return kept;
}

} // namespace

TString resolvePathDots(const TString& path)
{
    const TString normal = normalizePath(path);
    const char* text = normal.c_str();
    TArray<PathPiece> kept = collectPieces(normal, [text](TArray<PathPiece>& kept, const PathPiece& piece) {
        if (isDots(text, piece, 2) && kept.count() > 0 && !isDots(text, kept.last(), 2))
            kept.pop();
        else
            kept.push(piece);
    });
    return joinPieces(text, kept, "");
}

TString cleanPath(const TString& path)
{
    const TString normal = normalizePath(path);
    const char* text = normal.c_str();
    const bool absolute = text[0] == '/';
    TArray<PathPiece> kept = collectPieces(normal, [text, absolute](TArray<PathPiece>& kept, const PathPiece& piece) {
        if (piece.count == 0 || isDots(text, piece, 1))
            return;
        if (isDots(text, piece, 2)) {
            if (!kept.isEmpty() && !isDots(text, kept.last(), 2))
                kept.pop();
            else if (!absolute)
                kept.push(piece); // above the root of an absolute path ".." stays at the root
            return;
        }
        kept.push(piece);
    });
    return joinPieces(text, kept, absolute ? "/" : "");
}

int64_t getMaxPathLength()
{
    return static_cast<int64_t>(osMaxPathLength());
}

bool isPathTooLong(const TString& path)
{
    return path.length() > getMaxPathLength();
}

TString getRealPath(const TString& path)
{
    if (path.isEmpty() || isPathTooLong(path))
        return TString();
    TString current = normalizePath(path);
    if (!current.startsWith("/")) {
        const TString here = getCurrentFolder();
        if (here.isEmpty())
            return TString();
        current = here + "/" + current;
    }
    char buffer[8192];
    // Two rounds at most: a ".." in the part that does not exist is applied to the real path of
    // the part before it, and the result is looked up once more.
    for (int round = 0; round < 4; ++round) {
        if (current.length() > getMaxPathLength())
            return TString();
        TString probe = current;
        TString rest;
        size_t length = osRealPath(probe.c_str(), buffer, sizeof(buffer));
        while (length == 0) {
            const int slash = probe.findLast("/");
            if (slash < 0)
                return TString();
            const TString piece = probe.mid(slash + 1);
            rest = rest.isEmpty() ? piece : piece + "/" + rest;
            probe = slash == 0 ? TString("/") : probe.substring(0, slash);
            length = osRealPath(probe.c_str(), buffer, sizeof(buffer));
        }
        TString real(buffer, static_cast<int32_t>(length));
        if (rest.isEmpty())
            return real;
        const bool climbs = rest == ".." || rest.startsWith("../") || rest.contains("/../") || rest.endsWith("/..");
        current = cleanPath(real + "/" + rest);
        if (!climbs)
            return current;
    }
    return TString();
}

bool isRealPathInside(const TString& path, const TString& folder)
{
    const TString real = getRealPath(path);
    const TString root = getRealPath(folder);
    if (real.isEmpty() || root.isEmpty())
        return false;
    if (root == "/")
        return true;
    return real == root || (real.startsWith(root) && real.c_str()[root.length()] == '/');
}

TString getPathFolder(const TString& path)
{
    TString normal = normalizePath(path);
    if (endsWithSlash(path))
        return normal;
    int slash = normal.findLast("/");
    if (slash < 0)
        return TString();
    return normal.substring(0, slash);
}

TString getPathFileName(const TString& path)
{
    if (endsWithSlash(path))
        return TString();
    TString normal = normalizePath(path);
    int slash = normal.findLast("/");
    return slash < 0 ? normal : normal.mid(slash + 1);
}

TString getPathExtension(const TString& path)
{
    TString name = getPathFileName(path);
    int dot = name.findLast(".");
    return dot < 0 ? name : name.mid(dot);
}

TString getPathBaseName(const TString& path)
{
    TString name = getPathFileName(path);
    int dot = name.findLast(".");
    return dot < 0 ? name : name.substring(0, dot);
}

bool isAbsolutePath(const TString& path)
{
    return path.c_str()[0] == '/' || path.contains(":\\") || path.contains(":/");
}

TString copyPathString(const TString& path)
{
    return path;
}

// ---- File system -----------------------------------------------------------------------------

bool fileExists(const TString& path)
{
    if (path.contains(".zip") && zipPathExists(path))
        return true;
    return osFileKind(path.c_str()) != OS_FILE_MISSING;
}

bool isFolder(const TString& path)
{
    return osFileKind(path.c_str()) == OS_FILE_FOLDER;
}

bool isFile(const TString& path)
{
    return osFileKind(path.c_str()) == OS_FILE_REGULAR;
}

uint32_t getFileSize(const TString& path)
{
    int64_t size = osFileSize(path.c_str());
    if (size < 0)
        return 0;
    return size > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
}

int64_t getFileModifiedTime(const TString& path)
{
    return osFileModifiedTime(path.c_str());
}

namespace {

struct ListContext {
    TString folder; // with its trailing '/'
    TArray<TString>* names;
    bool includeFolders;
};

void collectName(void* context, const char* name)
{
    ListContext& list = *static_cast<ListContext*>(context);
    if (!list.includeFolders) {
        TString full = list.folder + name;
        if (osFileKind(full.c_str()) != OS_FILE_REGULAR)
            return;
    }
    list.names->push(TString(name));
}

// Walks stop at this depth whatever the links do.
constexpr int MaxFolderDepth = 64;

struct FolderWalk {
    TString root;              // with its trailing '/'
    TString realRoot;          // the real path of the root
    THashMap<TString, bool> visited; // real paths of the folders walked so far
    TArray<TString>* out;
};

// A link may name a folder already walked (a loop, or two links to one place) or one outside
// the root: neither is walked again.
bool enterFolder(FolderWalk& walk, const TString& relative)
{
    const TString real = getRealPath(walk.root + relative);
    if (real.isEmpty() || walk.visited.contains(real))
        return false;
    if (!(real == walk.realRoot || real.startsWith(walk.realRoot == "/" ? walk.realRoot : walk.realRoot + "/")))
        return false;
    walk.visited.set(real, true);
    return true;
}

void walkFolder(FolderWalk& walk, const TString& relative, int depth)
{
    if (depth > MaxFolderDepth || !enterFolder(walk, relative))
        return;
    TArray<TString> names;
    if (!listFolder(walk.root + relative, names, true))
        return;
    for (int32_t i = 0; i < names.size(); ++i) {
        TString entry = relative + names[i];
        if (isFolder(walk.root + entry))
            walkFolder(walk, entry + "/", depth + 1);
        else
            walk.out->push(entry);
    }
}

} // namespace

bool listFolder(const TString& path, TArray<TString>& names, bool includeFolders)
{
    ListContext list{normalizePath(path) + "/", &names, includeFolders};
    if (!isFolder(list.folder))
        return false;
    return osListFolder(list.folder.c_str(), collectName, &list);
}

void listFilesRecursive(const TString& path, TArray<TString>& names)
{
    if (path.endsWith(".zip")) {
        listZipEntries(path, names);
        return;
    }
    FolderWalk walk;
    walk.root = path;
    if (!walk.root.endsWith("/"))
        walk.root += '/';
    walk.realRoot = getRealPath(path);
    walk.out = &names;
    walkFolder(walk, TString(), 0);
}

bool createFolder(const TString& path)
{
    if (path.contains(".zip"))
        return openZipArchive(path) != nullptr;
    TString parent = getPathFolder(path);
    if (!parent.isEmpty() && osFileKind(parent.c_str()) == OS_FILE_MISSING)
        createFolder(parent);
    return osCreateFolder(path.c_str());
}

bool deletePath(const TString& path, bool recursive)
{
    // A symbolic link is removed as a link: recursion never follows it out of the tree.
    OsFileKind kind = osFileKindNoFollow(path.c_str());
    if (kind == OS_FILE_FOLDER) {
        TArray<TString> names;
        if (!listFolder(path, names, true))
            return false;
        if (names.size() > 0 && !recursive)
            return false;
        for (int32_t i = 0; i < names.size(); ++i) {
            if (!deletePath(path + "/" + names[i], true))
                return false;
        }
        return osRemoveFolder(path.c_str());
    }
    if (kind == OS_FILE_MISSING || kind == OS_FILE_DEVICE)
        return false;
    if (path.endsWith(".zip")) {
        // Its entry streams read the file still: deleting it now would lose what they read.
        if (isZipArchiveInUse(path)) {
            TLog::printf(LOG_ERROR, "Cannot delete %s: entries of it are still being read or written", path.c_str());
            return false;
        }
        closeZipArchive(path);
    }
    return osRemoveFile(path.c_str());
}

bool moveFile(const TString& from, const TString& to)
{
    return osReplaceFile(from.c_str(), to.c_str());
}

namespace {
std::atomic<TFileSyncFunc> gSyncFile{osSyncFile};
}

TFileSyncFunc setFileSyncFunc(TFileSyncFunc sync)
{
    return gSyncFile.exchange(sync ? sync : osSyncFile);
}

bool moveFileDurably(const TString& from, const TString& to)
{
    if (!gSyncFile.load()(from.c_str()) || !moveFile(from, to))
        return false;
    osSyncFolder(getPathFolder(to).c_str());
    return true;
}

// ---- Special folders -------------------------------------------------------------------------

namespace {

TString homeFolder()
{
    char buffer[4096];
    return osHomeFolder(buffer, sizeof(buffer)) > 0 ? TString(buffer) : TString();
}

TString folderFromEnvironment(const char* variable, const char* belowHome)
{
    const char* value = getenv(variable);
    if (value && *value)
        return normalizePath(value);
    TString home = homeFolder();
    if (home.isEmpty())
        return TString();
    return normalizePath(home + belowHome);
}

} // namespace

TString getLocalAppDataFolder()
{
    return folderFromEnvironment("XDG_DATA_HOME", "/.local/share");
}

TString getDocumentsFolder()
{
    // The environment first (it overrides, and tests point it at a scratch folder), then the
    // user's own choice in user-dirs.dirs (a localised desktop's "Dokumente", "Documents"...),
    // and only then the usual name below the home folder.
    const char* value = getenv("XDG_DOCUMENTS_DIR");
    if (value && *value)
        return normalizePath(value);
    char buffer[4096];
    if (osXdgUserFolder("DOCUMENTS", buffer, sizeof(buffer)) > 0)
        return normalizePath(buffer);
    return folderFromEnvironment("XDG_DOCUMENTS_DIR", "/Documents");
}

TString getExecutablePath()
{
    char buffer[4096];
    return osExecutablePath(buffer, sizeof(buffer)) > 0 ? normalizePath(buffer) : TString();
}

TString getCurrentFolder()
{
    char buffer[4096];
    return osCurrentFolder(buffer, sizeof(buffer)) > 0 ? normalizePath(buffer) : TString();
}
