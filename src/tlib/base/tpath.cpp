#include "tlib/base/tpath.h"

#include "os/os_file.h"
#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tzip.h"

#include <cstdlib>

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
    int64_t length = path.length();
    // A network path keeps its two leading backslashes; the rest is normalised.
    int64_t start = (length >= 2 && text[0] == '\\' && text[1] == '\\') ? 2 : 0;
    TString result;
    result.reserveLength(static_cast<int32_t>(length));
    // Written straight into the buffer: appending a character at a time measures the whole
    // text on every append, which turns a long path into minutes of work.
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
        n--;
    out[n] = 0;
    return result;
}

TString resolvePathDots(const TString& path)
{
    TString normal = normalizePath(path);
    TArray<TString> pieces = normal.split("/");
    TArray<TString> kept;
    for (int32_t i = 0; i < pieces.size(); ++i) {
        const TString& piece = pieces[i];
        if (piece == ".." && kept.size() > 0 && kept[kept.size() - 1] != "..") {
            kept.pop();
            continue;
        }
        kept.push(piece);
    }
    TString result;
    for (int32_t i = 0; i < kept.size(); ++i) {
        if (i > 0)
            result += '/';
        result += kept[i];
    }
    return result;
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

// Walks stop at this depth, so that a symbolic link loop cannot recurse for ever.
constexpr int MaxFolderDepth = 64;

void walkFolder(const TString& root, const TString& relative, TArray<TString>& out, int depth)
{
    if (depth > MaxFolderDepth)
        return;
    TArray<TString> names;
    if (!listFolder(root + relative, names, true))
        return;
    for (int32_t i = 0; i < names.size(); ++i) {
        TString entry = relative + names[i];
        if (isFolder(root + entry))
            walkFolder(root, entry + "/", out, depth + 1);
        else
            out.push(entry);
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
    TString root = path;
    if (!root.endsWith("/"))
        root += '/';
    walkFolder(root, TString(), names, 0);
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
            TLog::printf(LOG_ERROR, "Cannot delete %s: entries of it are still being read", path.c_str());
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
