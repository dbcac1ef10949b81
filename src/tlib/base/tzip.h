// Zip archives used as folders: "mods/pack.zip/levels/a.xml" names the entry levels/a.xml of
// the archive mods/pack.zip. ZipFile is one open archive, ZipFileInputStream one entry being
// read, and the archive registry keeps one handle per archive path so that every path into an
// archive reaches the same handle. Changes reach the archive's file only when its handle is
// closed (closeZipArchive, deletePath of the archive, or process exit).
// Any thread may use the registry and its archives: the registry has a lock, and each archive a
// lock of its own around every call into libzip, whose handle shares one file position among
// all the entries read from it. Reads of one archive from several threads take turns; a single
// reader pays one uncontended lock per call.
#pragma once

#include "tlib/base/tstream.h"
#include "tlib/base/tstring.h"

#include "tlib/base/tthread.h"

#include <cstdint>

struct zip;
struct zip_file;
struct zip_source;
class TMemoryStream;
class ZipFileInputStream;
template <typename T> class TArray;

// One archive opened through libzip. Owned by the archive registry, or by whoever opens it
// directly (the crash reporter packs its files this way).
class ZipFile {
public:
    static constexpr int32_t InvalidIndex = -1;

    ZipFile();
    ZipFile(const ZipFile&) = delete;
    ZipFile& operator=(const ZipFile&) = delete;
    // Closes the archive, writing its pending changes.
    virtual ~ZipFile();

    // Opens the archive, creating it on close when the file does not exist yet. An existing
    // archive whose entries overlap, or which would expand past its bound (its length times a
    // ratio, and a total), is refused with an ERROR before any entry is read.
    bool open(const TString& path);
    // Writes all pending changes and drops the handle. False (with a log line) when the
    // archive could not be written; its pending changes are then lost.
    bool close();
    bool isOpen() const { return mArchive != nullptr; }

    // Index of the entry, letter case ignored; InvalidIndex when absent.
    int64_t locate(const TString& name);
    // -1 without an open archive.
    int64_t getEntryCount();
    TString getEntryName(int64_t index);
    // Uncompressed size; -1 on error.
    int64_t getEntrySize(int64_t index);
    // Compressed size for a compressed entry, else its size; -1 on error.
    int64_t getStoredSize(int64_t index);
    bool isCompressed(int64_t index);
    bool isEncrypted(int64_t index);
    const TString& getPath() const { return mPath; }

    // Adds (or replaces, in any letter case) an entry from a file on disk, deflated.
    bool addFile(const TString& name, const TString& sourcePath);
    // Adds (or replaces) an entry from the stream's bytes, stored uncompressed.
    bool addBuffer(const TString& name, const TMemoryStream& content);

    // A new stream on the entry (owned by the caller), or null when no entry has that name
    // or the entry is not fit to read: its stated sizes do not fit the archive's length or what
    // deflate can produce from it. The archive must stay open while the stream lives (the
    // registry's archives do: closing one with streams open waits for the last of them).
    ZipFileInputStream* openEntry(const TString& name);
    ZipFileInputStream* openEntry(int64_t index);

    // Entry streams of this archive, readers and writers, not yet done with it.
    int32_t openStreamCount();
    // For an archive the registry lets go of (the object was made with new): closes and
    // deletes it now when no entry stream is open (returning the close's result), else when
    // the last of them is done (returning true).
    static bool closeAndDeleteWhenUnused(ZipFile* archive);

    // A writer of an entry counts as a user of the archive from its open to its close, so that
    // closing the archive meanwhile waits for it as it waits for readers. streamClosed may
    // close and delete the archive (see closeAndDeleteWhenUnused).
    void streamOpened();
    void streamClosed();

private:
    friend class ZipFileInputStream;

    // The same as their public forms, with mLock already held.
    bool closeLocked();
    int64_t locateLocked(const TString& name);
    ZipFileInputStream* openEntryLocked(int64_t index);
    bool addSource(const TString& name, zip_source* source, bool compress);
    bool plausibleEntry(int64_t index, const struct zip_stat& st);
    bool boundedExpansionLocked();

    TMutex mLock;                    // around every use of mArchive and of its entry files
    zip* mArchive = nullptr;
    TString mPath;
    uint64_t mFileLength = 0;        // of the archive's file when opened (0 for a new archive)
    int32_t mOpenStreams = 0;
    bool mCloseWithLastStream = false; // let go of by the registry while streams were open
};

// Reads one entry of an open ZipFile. Cannot skip, so skipBytes reads and discards.
class ZipFileInputStream : public TInputStream {
public:
    ~ZipFileInputStream() override;

    bool atEnd() override;
    bool read(void* buffer, uint64_t count) override;

    const TString& getName() const { return mName; }
    uint64_t getSize() const { return mSize; }
    uint64_t getPosition() const { return mPosition; }

private:
    friend class ZipFile;
    ZipFileInputStream() = default;

    TString mName;
    ZipFile* mArchive = nullptr;
    int64_t mIndex = 0;
    zip_file* mEntryFile = nullptr;
    uint64_t mSize = 0;
    uint64_t mPosition = 0;
};

// ---- The archive registry ----------------------------------------------------------------------
// The key of a path is the text before its first ".zip", plus ".zip" (letter case counts).
// The entry part of a path is the text after its last ".zip/", with "//" and ".." resolved.

// The registered archive of the path's key, opening and registering it when needed; null when
// it cannot be opened.
ZipFile* openZipArchive(const TString& path);
// The same, counted as a user until ZipFile::streamClosed: a writer's hold on the archive.
ZipFile* openZipArchiveForWriting(const TString& path);
// Removes the archive registered under exactly this key and closes it, writing it out. False
// when none is registered or when writing the archive failed. While entry streams (readers or
// writers) on it are still open the archive stays alive and is written when the last of them
// is done.
bool closeZipArchive(const TString& archivePath);
// True while entry streams on the registered archive of this key are open (it must not be
// deleted then).
bool isZipArchiveInUse(const TString& archivePath);
// Closes every registered archive; runs at process exit.
void closeAllZipArchives();
// False when the archive is not registered; true for the archive itself or an entry it holds.
bool zipPathExists(const TString& path);
// The entry's uncompressed size; -1 when the archive is not registered or the entry is absent.
int64_t zipEntrySize(const TString& path);
// openZipArchive, then ZipFile::openEntry of the entry part; owned by the caller.
ZipFileInputStream* openZipEntry(const TString& path);
// Empties the list and appends the registered archive's entry names that do not end in '/'.
bool listZipEntries(const TString& archivePath, TArray<TString>& names);

// The text after the last ".zip/" of the path, resolved; empty when there is none. Reads and
// writes both name entries this way.
TString zipEntryPart(const TString& path);
// False for entry names that an extractor would place outside its folder: absolute ones ("/x", "\\x", "C:x"), those with a ".." part and those with a backslash, which some
// systems take for a separator.
bool isSafeZipEntryName(const TString& name);
// Where an archive entry is extracted to below `folder`: folder + "/" + name, or empty (with an
// ERROR naming the entry and the archive) when the name is empty or not safe, or the joined path, as the
// file system resolves it (symbolic links on the way included), would not lie inside the folder.
// Every extraction of archive entries to the disk goes through it.
TString archiveExtractionPath(const TString& folder, const TString& entryName, const TString& archiveName);
