// The rules every path of the editor's file dialogs passes: a path typed or picked there stays
// inside the dialog's root folder, names are plain file names, and a new mod's "info.txt" holds
// only what the user typed, one key per line.
#include "editor/panels/editor_panels.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tthread.h"

namespace {

constexpr int64_t kMaxName = 255;
constexpr int64_t kMaxRelative = 1023;

} // namespace

bool isSafeDialogPath(const TString& relative)
{
    if (relative.length() > kMaxRelative || isAbsolutePath(relative))
        return false;
    for (const char* p = relative.c_str(); *p; p++)
        if (uint8_t(*p) < 0x20 || *p == '\\' || *p == 0x7f)
            return false;
    // ".." inside a name ("a..b.xml") is a name; as a whole piece it climbs out of the root.
    for (const TString& piece : relative.split("/"))
        if (piece.length() > kMaxName || piece == "..")
            return false;
    return true;
}

namespace {

TString oneLine(const char* text)
{
    TString s(text);
    s = s.replaceAll("\r", " ").replaceAll("\n", " ");
    s.trim();
    return s;
}

} // namespace

bool confineDialogPath(const TString& root, const TString& relative, TString& out)
{
    out = TString();
    if (root.isEmpty() || !isSafeDialogPath(relative)) {
        TLog::printf(LOG_WARNING, "Editor: refused the path \"%.64s\" in a file dialog", relative.c_str());
        return false;
    }
    if (relative.isEmpty()) {
        out = root;
        return true;
    }
    // Also as the file system resolves it: no symbolic link leads out of the root.
    out = resolvePathInsideFolder(root, relative);
    if (out.isEmpty()) {
        TLog::printf(LOG_WARNING, "Editor: refused the path \"%.64s\" in a file dialog", relative.c_str());
        return false;
    }
    return true;
}

bool isSafeDialogFileName(const TString& name)
{
    if (name.isEmpty() || name == "." || name.contains("/") || !isSafeDialogPath(name))
        return false;
    return true;
}

bool writeLocalMod(const TString& modsFolder, TString& folder, bool global, const TString& name,
                   const TString& author, const TString& description, const TString& tags)
{
    folder = TString();
    TString target;
    if (!isSafeDialogFileName(name) || !confineDialogPath(modsFolder, name, target)) {
        TLog::printf(LOG_ERROR, "Editor: a mod cannot be named \"%.64s\"", name.c_str());
        return false;
    }
    // An existing mod keeps its files: the dialog never writes over another mod's "info.txt".
    if (fileExists(target)) {
        TLog::printf(LOG_ERROR, "Editor: the mod folder %s exists already", target.c_str());
        return false;
    }
    createFolder(target);
    TString info;
    info += TString("name = ") + oneLine(name.c_str()) + "\n";
    info += TString("author = ") + oneLine(author.c_str()) + "\n";
    info += TString("description = ") + oneLine(description.c_str()) + "\n";
    info += TString("tags = ") + oneLine(tags.c_str()) + "\n";
    TFileOutputStream out;
    if (!out.open(target + "/info.txt", false) || !out.writeRaw(info.c_str(), uint64_t(info.length())) ||
        !out.close()) {
        TLog::printf(LOG_ERROR, "Editor: could not write %s/info.txt", target.c_str());
        return false;
    }
    (void)global; // a global mod is a mod without a main level; the content mod gets its "main.xml" next
    folder = target;
    return true;
}

bool SystemEditorPanelServices::createMod(TString& folder, bool global, const TString& name, const TString& author,
                                          const TString& description, const TString& tags)
{
    return writeLocalMod(mModsFolder, folder, global, name, author, description, tags);
}

bool SystemEditorPanelServices::openFile(const TString& path)
{
    return ::openFile(path);
}

bool SystemEditorPanelServices::openFolder(const TString& path)
{
    return ::openFolder(path);
}
