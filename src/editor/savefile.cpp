/*
 * Writes a document's bytes to disk and brings along the files that a level needs when it is saved
 * elsewhere. The two copy functions each build a list of relative paths, one by listing a folder
 * and one by searching text for quoted values, and pass each accepted path to copyWhereAbsent.
 * They set `copied` to 0 on entry, so the count is per call. A failed copy makes the result false
 * but does not stop the remaining files.
 */
#include "editor/savefile.h"

#include <cstring>

#include "tlib/base/tarray.h"
#include "tlib/base/tfilemanager.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tstream.h"
#include "tlib/base/tstring.h"

bool saveFileReplacing(const TString& path, const TMemoryStream& bytes)
{
    if (path.isEmpty())
        return false;
    // The callers name the file in their own ERROR.
    TString reason;
    if (!path.contains(".zip/"))
        return writeFileAtomicReporting(path, bytes.getData(), bytes.getSize(), TString(), &reason);
    TFileOutputStream out;
    if (!out.open(path, false))
        return false;
    // The result is kept rather than returned at once, so that the stream is closed after a failed
    // write too; close() stands first in the && for the same reason.
    bool ok = out.writeRaw(bytes.getData(), bytes.getSize());
    return out.close() && ok;
}

TString levelFolderOf(const TString& levelPath)
{
    // As the resource manager's level folder is set from a level's path.
    return levelPath.replaceAll(".xml", "");
}

namespace {

bool sameBytes(const TString& a, const TString& b)
{
    // Sizes are compared before any byte is read, so the loop can count down one length for both
    // files. Two empty files skip the loop and are the same.
    TFileInputStream first, second;
    if (!first.open(a) || !second.open(b) || first.getSize() != second.getSize())
        return false;
    char x[16384], y[16384];
    for (uint64_t left = first.getSize(); left > 0;) {
        // The last block is what is left: 40000 bytes are compared as 16384, 16384 and 7232.
        const uint64_t n = left < sizeof x ? left : sizeof x;
        if (!first.read(x, n) || !second.read(y, n) || memcmp(x, y, size_t(n)) != 0)
            return false;
        left -= n;
    }
    return true;
}

// Copies a file where none stands yet; a file already there is kept (with a WARNING when it
// differs). False only when the copy failed.
bool copyWhereAbsent(const TString& source, const TString& target, int32_t& copied)
{
    if (fileExists(target)) {
        if (!sameBytes(source, target))
            TLog::printf(LOG_WARNING, "Editor: %s is kept as it is; %s was not copied over it", target.c_str(),
                         source.c_str());
        return true;
    }
    createFolder(getPathFolder(target));
    if (!copyFile(source, target)) {
        TLog::printf(LOG_ERROR, "Editor: could not copy %s to %s", source.c_str(), target.c_str());
        return false;
    }
    copied++;
    return true;
}

} // namespace

bool copyLevelFolder(const TString& fromFolder, const TString& toFolder, int32_t& copied)
{
    copied = 0;
    if (fromFolder.isEmpty() || toFolder.isEmpty() || !isFolder(fromFolder))
        return true;
    const TString from = normalizePath(fromFolder), to = normalizePath(toFolder);
    if (from == to)
        return true;
    // A new folder inside the old one is not copied into itself.
    const TString nested = to.startsWith(from + "/") ? to.mid(from.length() + 1) + "/" : TString();
    // The list is complete before the first copy, so files that the loop creates are not walked.
    TArray<TString> files;
    listFilesRecursive(from, files);
    bool ok = true;
    for (const TString& file : files) {
        // With a target of "a/b/new" inside "a/b", nested is "new/". The slash added to the file
        // keeps the match to whole folder names: "new/x.vox" is skipped, "newer/x.vox" is copied.
        if (!nested.isEmpty() && (file + "/").startsWith(nested))
            continue;
        const TString source = from + "/" + file, target = to + "/" + file;
        if (!isRealPathInside(source, from)) {
            TLog::printf(LOG_WARNING, "Editor: %s leads out of the level's folder and is not copied", source.c_str());
            continue;
        }
        ok = copyWhereAbsent(source, target, copied) && ok;
    }
    return ok;
}

namespace {

// The "MOD/..." values quoted in the text: after a quote, up to the same quote.
void collectModPaths(const char* text, uint64_t size, TArray<TString>& paths)
{
    // The bound keeps the four compared bytes and the first byte of the path inside the text,
    // which need not end in a zero.
    for (uint64_t i = 0; i + 5 < size; i++) {
        const char quote = text[i];
        if ((quote != '"' && quote != '\'') || memcmp(text + i + 1, "MOD/", 4) != 0)
            continue;
        uint64_t end = i + 5;
        while (end < size && text[end] != quote && text[end] != '\n' && text[end] != '<')
            end++;
        // Without its closing quote on the same line the value is dropped, and the search goes on
        // just after the opening quote.
        if (end >= size || text[end] != quote)
            continue;
        const TString path(text + i + 5, int32_t(end - i - 5));
        if (!path.isEmpty() && !paths.contains(path))
            paths.push(path);
        // Continues behind the closing quote, which would otherwise be taken for the opening one
        // of another value.
        i = end;
    }
}

bool readText(const TString& path, TArray<char>& bytes)
{
    TFileInputStream in;
    // The limit is 64 MiB, which also keeps the size within the int32_t that resize takes.
    if (!in.open(path) || in.getSize() > (64u << 20))
        return false;
    bytes.resize(int32_t(in.getSize()));
    return bytes.isEmpty() || in.read(bytes.data(), uint64_t(bytes.count()));
}

} // namespace

bool copyModFiles(const TMemoryStream& document, const TString& fromModFolder, const TString& toModFolder,
                  int32_t& copied)
{
    copied = 0;
    if (fromModFolder.isEmpty())
        return true;
    const TString from = normalizePath(fromModFolder);
    const TString to = toModFolder.isEmpty() ? TString() : normalizePath(toModFolder);
    if (from == to)
        return true;
    TArray<TString> paths;
    collectModPaths(reinterpret_cast<const char*>(document.getData()), document.getSize(), paths);
    bool ok = true;
    // Copied prefabs and scripts add the paths they name; the list grows while it is walked.
    for (int32_t i = 0; i < paths.count(); i++) {
        // A copy, not a reference: collectModPaths below can push to the list and move its
        // elements.
        const TString rest = paths[i];
        const TString source = from + "/" + rest;
        if (rest.find("..") >= 0 || !isRealPathInside(source, from)) {
            TLog::printf(LOG_WARNING, "Editor: MOD/%s leads out of the folder of mod %s and is not copied", rest.c_str(),
                         from.c_str());
            continue;
        }
        if (!fileExists(source)) {
            if (!isFolder(source))
                TLog::printf(LOG_WARNING, "Editor: MOD/%s names no file of %s", rest.c_str(), from.c_str());
            continue;
        }
        if (to.isEmpty()) {
            TLog::printf(LOG_WARNING, "Editor: MOD/%s names a file of %s, and the level is saved outside any mod: it "
                                      "will not be found", rest.c_str(), from.c_str());
            continue;
        }
        const TString target = to + "/" + rest;
        // The source is searched even when the target already exists and is kept. Files that name
        // each other end the walk, because a path already listed is not added again.
        if (rest.endsWith(".xml") || rest.endsWith(".lua")) {
            TArray<char> text;
            if (readText(source, text))
                collectModPaths(text.data(), uint64_t(text.count()), paths);
        }
        ok = copyWhereAbsent(source, target, copied) && ok;
    }
    return ok;
}
