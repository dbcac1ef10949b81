// The recovery copies of unsaved work: what the editor writes for a run that ends before the
// user can be asked (from wherever the document is held at that moment), how the next start
// tells of the copies kept, how a copy opens as its level, and how a copy goes away again (its
// changes saved, or put away by the user).
#include <string>

#include "editor/editor.h"
#include "editor/editor_host.h"
#include "editor/savefile.h"
#include "tlib/base/tfilemanager.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tstream.h"
#include "tlib/base/txml.h"

namespace {

// The notice names this many copies; the Open dialog lists them all.
constexpr int32_t kCopiesNamedInNotice = 3;

// A file's bytes appended to the stream; false when it cannot be read or is empty.
bool readWholeFile(const TString& path, TMemoryStream& out)
{
    TFileInputStream in;
    if (path.isEmpty() || !in.open(path))
        return false;
    const uint64_t size = in.getSize();
    if (size == 0)
        return false;
    std::string bytes(size_t(size), '\0');
    return in.read(&bytes[0], size) && out.writeRaw(bytes.data(), size);
}

// "<folder>/<name>", or with "-2", "-3", ... before the extension while that is taken; "" when
// every one of them is.
TString freeNameIn(const TString& folder, const TString& name, int32_t tries)
{
    const TString stem = name.endsWith(".xml", true) ? name.substring(0, name.length() - 4) : name;
    for (int32_t n = 1; n <= tries; n++) {
        const TString candidate = n == 1 ? folder + "/" + name : TString::format("%s/%s-%d.xml", folder.c_str(), stem.c_str(), int(n));
        if (!fileExists(candidate))
            return candidate;
    }
    return TString();
}

}  // namespace

bool Editor::heldDocument(TMemoryStream& out, TString& heldIn)
{
    if (isTestPlaying()) {
        // F5 wrote the whole document to the test-play file and F4 reads it back from there;
        // meanwhile the editor's tree holds whatever the level passes of the play left (nothing).
        heldIn = mHost->testPlayFile();
        return readWholeFile(heldIn, out);
    }
    heldIn = "the editor";
    if (!mRoot)
        return false;
    // Everything the editor holds (ids, hidden flags, layers), as its own snapshots keep it.
    TXmlWriter xml;
    writeDocument(xml, false, false);
    return xml.save(out) && out.getSize() > 0;
}

KeptDocument::Document Editor::documentAsHeld()
{
    KeptDocument::Document document;
    document.state = documentState();
    document.levelPath = mFilePath.c_str();
    if (!ResourceManager::get().getDocumentsFolder().isEmpty())
        document.recoveredFolder = ResourceManager::get().getDocumentsPath("recovered").c_str();
    TMemoryStream bytes;
    TString heldIn;
    // One that cannot be read is taken as such (no bytes): writing it says what is lost.
    if (heldDocument(bytes, heldIn))
        document.bytes.assign(reinterpret_cast<const char*>(bytes.getData()), size_t(bytes.getSize()));
    document.heldIn = heldIn.c_str();
    return document;
}

bool Editor::saveRecoveryCopy(bool unsaved, TString& report)
{
    if (!unsaved || !isModified())
        return true;
    if (mKeptDocument.wasWritten(documentState()))
        return true;  // a stop's watchdog wrote this very state while the main thread was held
    return writeRecoveryCopy(documentAsHeld(), report);
}

void Editor::keepRecoveryCopyCurrent(bool unsaved)
{
    if (!unsaved || !isModified()) {
        mKeptDocument.forget();
        return;
    }
    if (!mKeptDocument.holds(documentState()))
        mKeptDocument.keep(documentAsHeld());
}

bool Editor::saveKeptRecoveryCopy(TString& report)
{
    KeptDocument::Document document;
    if (!mKeptDocument.take(document) || mKeptDocument.wasWritten(document.state))
        return true;
    return writeRecoveryCopy(document, report);
}

bool Editor::writeRecoveryCopy(const KeptDocument::Document& document, TString& report)
{
    const TString levelPath(document.levelPath.c_str());
    const TString level = levelPath.isEmpty() ? TString("new-level") : getPathBaseName(levelPath);
    const TString unsaved = levelPath.isEmpty() ? TString("a new level") : levelPath;
    // A document without a single element is no level: written, it would open as an empty scene.
    if (document.bytes.find('<') == std::string::npos) {
        TLog::printf(LOG_WARNING, "Editor: the unsaved changes to %s are lost: nothing was written, since the document "
                     "could not be read from %s", unsaved.c_str(), document.heldIn.c_str());
        report = TString::format("the document could not be read from %s", document.heldIn.c_str());
        return false;
    }
    // The copy this run wrote already takes the newer state; otherwise a name of its own, never
    // over a copy kept by an earlier run: the user may not have looked at it yet.
    TString copy(mKeptDocument.writtenCopy().c_str());
    const TString folder(document.recoveredFolder.c_str());
    if (copy.isEmpty() && !folder.isEmpty()) {
        createFolder(folder);
        copy = freeNameIn(folder, level + ".recovered.xml", kMaxRecoveryCopies);
    }
    TString error;
    if (copy.isEmpty() ||
        !writeFileAtomicReporting(copy, document.bytes.data(), uint64_t(document.bytes.size()), TString(), &error)) {
        TLog::printf(LOG_WARNING, "Editor: the unsaved changes to %s are lost: no recovery copy could be written%s%s%s%s",
                     unsaved.c_str(), copy.isEmpty() ? "" : " to ", copy.c_str(), error.isEmpty() ? "" : ": ",
                     error.c_str());
        report = copy.isEmpty() ? TString("no recovery copy could be named") : copy + " (" + error + ")";
        return false;
    }
    mKeptDocument.noteWritten(document.state, copy.c_str());
    // Beside it, the level it was made from: opened, the copy finds that level's files.
    if (!levelPath.isEmpty()) {
        const std::string line = document.levelPath + "\n";
        TString noteError;
        if (!writeFileAtomicReporting(copy + kRecoverySourceSuffix, line.data(), uint64_t(line.size()), TString(),
                                      &noteError))
            TLog::printf(LOG_WARNING, "Editor: the recovery copy %s could not note its level %s (%s): open it as that level",
                         copy.c_str(), levelPath.c_str(), noteError.c_str());
    }
    TLog::printf(LOG_WARNING, "Editor: the run ended with unsaved changes to %s; they are kept in %s (%llu bytes)",
                 unsaved.c_str(), copy.c_str(), (unsigned long long)document.bytes.size());
    report = copy;
    return true;
}

TString Editor::recoveredLevelOf(const TString& path)
{
    TFileInputStream in;
    if (path.isEmpty() || !in.open(path + kRecoverySourceSuffix))
        return TString();
    const uint64_t size = in.getSize();
    if (size == 0 || size > 4096)
        return TString();
    std::string text(size_t(size), '\0');
    if (!in.read(&text[0], size))
        return TString();
    TString level(text.c_str());
    level.trim();
    // The path as the editor held it: the game's own levels go by a path below the data folder.
    return level.contains("\n") || level.contains("\r") ? TString() : level;
}

TString Editor::recoveredLevelShown(const TString& copy)
{
    TString level = recoveredLevelOf(copy);
    // A mod's level by its folder below the documents ("mods/alpha/main.xml"): every playable
    // mod's level is "main.xml", so its folder is what tells the copies apart.
    const TString documents = ResourceManager::get().getDocumentsFolder() + "/";
    if (documents.length() > 1 && level.startsWith(documents))
        level = level.mid(documents.length());
    return level;
}

TString Editor::recoveryLabel(const TString& copy)
{
    const TString level = recoveredLevelShown(copy);
    return getPathFileName(copy) + (level.isEmpty() ? TString() : " (" + level + ")");
}

TArray<TString> Editor::recoveryCopies()
{
    TArray<TString> copies;
    if (ResourceManager::get().getDocumentsFolder().isEmpty())
        return copies;
    const TString folder = ResourceManager::get().getDocumentsPath("recovered");
    TArray<TString> names;
    listFolder(folder, names, false);
    for (const TString& name : names)
        if (name.endsWith(".xml", true) && name.contains(".recovered") && !isFolder(folder + "/" + name))
            copies.push(folder + "/" + name);
    return copies;
}

TString Editor::recoveryNotice()
{
    if (mRecoveryTold)
        return TString();
    mRecoveryTold = true;
    const TArray<TString> copies = recoveryCopies();
    if (copies.isEmpty())
        return TString();
    TString names;
    TString named;
    for (int32_t i = 0; i < copies.count(); i++) {
        names += (i > 0 ? ", " : "") + copies[i];
        const TString level = recoveredLevelShown(copies[i]);
        if (i < kCopiesNamedInNotice)
            named += (i > 0 ? ", " : "") + copies[i] + (level.isEmpty() ? TString() : " (of " + level + ")");
    }
    TLog::printf(LOG_WARNING,
                 "Editor: an earlier run ended with unsaved changes, kept in %s; File > Open lists them under "
                 "\"recovered\", where a copy no longer needed is put away",
                 names.c_str());
    TString notice = copies.count() == 1 ? TString("An earlier run ended with unsaved changes. They are kept in ")
                                         : TString("Earlier runs ended with unsaved changes. They are kept in ");
    notice += named;
    if (copies.count() > kCopiesNamedInNotice)
        notice += TString::format(" and %d more", int(copies.count() - kCopiesNamedInNotice));
    notice += ". Pick one under \"recovered\" below to open it with its level's files; \"Put away\" moves a copy "
              "you no longer need into recovered/put-away.";
    return notice;
}

bool Editor::putAwayRecoveryCopy(const TString& copy)
{
    const TString folder = ResourceManager::get().getDocumentsPath("recovered/put-away");
    createFolder(folder);
    const TString target = freeNameIn(folder, getPathFileName(copy), kMaxRecoveryCopies);
    if (target.isEmpty() || !moveFile(copy, target)) {
        TLog::printf(LOG_WARNING, "Editor: the recovery copy %s could not be put away in %s", copy.c_str(), folder.c_str());
        return false;
    }
    // Its note goes along, so that the copy still opens as its level from there.
    if (fileExists(copy + kRecoverySourceSuffix))
        moveFile(copy + kRecoverySourceSuffix, target + kRecoverySourceSuffix);
    TLog::printf(LOG_INFO, "Editor: the recovery copy %s was put away as %s", copy.c_str(), target.c_str());
    return true;
}

void Editor::forgetSavedRecoveryCopy(const TString& savedTo)
{
    if (mOpenedRecoveryCopy.isEmpty())
        return;
    // Its changes are in the level now: the copy would only bring the Open dialog up at every
    // start.
    const TString copy = mOpenedRecoveryCopy;
    mOpenedRecoveryCopy = TString();
    if (!fileExists(copy))
        return;
    if (!deletePath(copy, false)) {
        TLog::printf(LOG_WARNING, "Editor: the recovery copy %s could not be removed after its changes were saved in %s",
                     copy.c_str(), savedTo.c_str());
        return;
    }
    deletePath(copy + kRecoverySourceSuffix, false);
    TLog::printf(LOG_INFO, "Editor: the recovery copy %s was removed: its changes are saved in %s", copy.c_str(),
                 savedTo.c_str());
}
