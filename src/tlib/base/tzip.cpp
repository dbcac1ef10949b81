#include "tlib/base/tzip.h"

#include "tlib/base/tarray.h"
#include "tlib/base/tdatacipher.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"

#include <zip.h>

#include <cstdlib>
#include <cstring>

namespace {

// Deflate cannot expand data by more than about 1,032 to 1; an entry that claims more than
// that from its compressed bytes is corrupt or hostile, and callers size buffers by it.
constexpr uint64_t MaxDeflateRatio = 1032;
constexpr uint64_t SizeSlack = 4096;

bool statEntry(zip* archive, int64_t index, zip_stat_t& st)
{
    if (!archive || index < 0)
        return false;
    zip_stat_init(&st);
    return zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &st) == 0;
}

// Whether the entry's uncompressed size fits what its compressed bytes can hold.
bool plausibleSize(const zip_stat_t& st)
{
    if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_SIZE) || !(st.valid & ZIP_STAT_COMP_METHOD))
        return true;
    if (st.comp_method == ZIP_CM_STORE)
        return st.size <= st.comp_size;
    if (st.comp_method == ZIP_CM_DEFLATE)
        return st.comp_size <= (UINT64_MAX - SizeSlack) / MaxDeflateRatio &&
               st.size <= st.comp_size * MaxDeflateRatio + SizeSlack;
    return true;
}

// What a whole archive may expand to: a small archive's entries may be packed as tightly as
// deflate allows, a larger one's no more than MaxArchiveRatio to one on average, and none
// past MaxArchiveExpansion in all, whatever a reader or an extraction then does with them.
constexpr uint64_t FreeArchiveExpansion = 64ull << 20;
constexpr uint64_t MaxArchiveRatio = 256;
constexpr uint64_t MaxArchiveExpansion = 4ull << 30;

} // namespace

bool isSafeZipEntryName(const TString& name)
{
    const char* s = name.c_str();
    if (s[0] == '/' || strchr(s, '\\'))
        return false;
    // A drive letter in the first part ("C:x", "C:/x") is absolute for some extractors.
    for (const char* p = s; *p && *p != '/' && *p != '\\'; p++)
        if (*p == ':')
            return false;
    // A ".." part climbs out of the folder; both slashes separate parts somewhere.
    for (const char* p = s; *p;) {
        const char* end = p;
        while (*end && *end != '/' && *end != '\\')
            end++;
        if (end - p == 2 && p[0] == '.' && p[1] == '.')
            return false;
        p = *end ? end + 1 : end;
    }
    return true;
}

TString archiveExtractionPath(const TString& folder, const TString& entryName, const TString& archiveName)
{
    const TString path = folder + "/" + entryName;
    if (entryName.isEmpty() || !isSafeZipEntryName(entryName)) {
        TLog::printf(LOG_ERROR, "Entry \"%s\" of %s is not extracted: its name leads out of %s", entryName.c_str(),
                     archiveName.c_str(), folder.c_str());
        return TString();
    }
    if (!isRealPathInside(path, folder)) {
        TLog::printf(LOG_ERROR, "Entry \"%s\" of %s is not extracted: %s lies outside %s", entryName.c_str(),
                     archiveName.c_str(), getRealPath(path).c_str(), folder.c_str());
        return TString();
    }
    return path;
}

// ---- ZipFile ---------------------------------------------------------------------------------

ZipFile::ZipFile() = default;

ZipFile::~ZipFile()
{
    close();
}

bool ZipFile::open(const TString& path)
{
    TScopedLock lock(mLock);
    closeLocked();
    mPath = path;
    mFileLength = isFile(path) ? getFileSize(path) : 0;
    int error = 0;
    mArchive = zip_open(path.c_str(), ZIP_CREATE, &error);
    if (!mArchive) {
        zip_error_t details;
        zip_error_init_with_code(&details, error);
        TLog::printf(LOG_WARNING, "Cannot open zip archive %s: %s", path.c_str(), zip_error_strerror(&details));
        zip_error_fini(&details);
        return false;
    }
    if (mFileLength > 0 && !boundedExpansionLocked()) {
        zip_discard(mArchive);
        mArchive = nullptr;
        return false;
    }
    return true;
}

bool ZipFile::boundedExpansionLocked()
{
    // Entries that do not overlap cannot store more bytes than the file has: many entries
    // sharing one stored stream (each read expands it again) store more in sum.
    uint64_t stored = 0, expanded = 0;
    const zip_int64_t count = zip_get_num_entries(mArchive, ZIP_FL_UNCHANGED);
    for (zip_int64_t i = 0; i < count; i++) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(mArchive, zip_uint64_t(i), ZIP_FL_UNCHANGED, &st) != 0)
            continue;
        // An entry whose sizes cannot be true is refused when it is opened (plausibleEntry);
        // the others can be read, and they are what the bound is for.
        if (!plausibleSize(st) || ((st.valid & ZIP_STAT_COMP_SIZE) && st.comp_size > mFileLength))
            continue;
        if (st.valid & ZIP_STAT_COMP_SIZE)
            stored += st.comp_size;
        if (st.valid & ZIP_STAT_SIZE)
            expanded += st.size < MaxArchiveExpansion ? st.size : MaxArchiveExpansion;
        if (stored > mFileLength) {
            TLog::printf(LOG_ERROR, "Zip archive %s refused: its entries overlap (they store more than the file's "
                         "%llu bytes)", mPath.c_str(), (unsigned long long)mFileLength);
            return false;
        }
        if (expanded > MaxArchiveExpansion || expanded > FreeArchiveExpansion + mFileLength * MaxArchiveRatio) {
            TLog::printf(LOG_ERROR, "Zip archive %s refused: its %llu bytes expand to more than %llu", mPath.c_str(),
                         (unsigned long long)mFileLength, (unsigned long long)expanded);
            return false;
        }
    }
    return true;
}

bool ZipFile::close()
{
    TScopedLock lock(mLock);
    return closeLocked();
}

bool ZipFile::closeLocked()
{
    if (!mArchive)
        return true;
    zip* archive = mArchive;
    mArchive = nullptr;
    if (zip_close(archive) == 0)
        return true;
    // The archive could not be written; its pending changes are lost with the handle.
    TLog::printf(LOG_ERROR, "Cannot write zip archive %s: %s", mPath.c_str(), zip_strerror(archive));
    zip_discard(archive);
    return false;
}

int64_t ZipFile::locate(const TString& name)
{
    TScopedLock lock(mLock);
    return locateLocked(name);
}

int64_t ZipFile::locateLocked(const TString& name)
{
    if (!mArchive)
        return InvalidIndex;
    zip_int64_t index = zip_name_locate(mArchive, name.c_str(), ZIP_FL_NOCASE);
    return index < 0 ? InvalidIndex : index;
}

int64_t ZipFile::getEntryCount()
{
    TScopedLock lock(mLock);
    return mArchive ? zip_get_num_entries(mArchive, 0) : -1;
}

TString ZipFile::getEntryName(int64_t index)
{
    TScopedLock lock(mLock);
    if (!mArchive || index < 0)
        return TString();
    return TString(zip_get_name(mArchive, static_cast<zip_uint64_t>(index), 0));
}

int64_t ZipFile::getEntrySize(int64_t index)
{
    TScopedLock lock(mLock);
    zip_stat_t st;
    if (!statEntry(mArchive, index, st) || !(st.valid & ZIP_STAT_SIZE))
        return -1;
    return static_cast<int64_t>(st.size);
}

int64_t ZipFile::getStoredSize(int64_t index)
{
    TScopedLock lock(mLock);
    zip_stat_t st;
    if (!statEntry(mArchive, index, st))
        return -1;
    return static_cast<int64_t>(st.comp_method != ZIP_CM_STORE ? st.comp_size : st.size);
}

bool ZipFile::isCompressed(int64_t index)
{
    TScopedLock lock(mLock);
    zip_stat_t st;
    return statEntry(mArchive, index, st) && st.comp_method != ZIP_CM_STORE;
}

bool ZipFile::isEncrypted(int64_t index)
{
    TScopedLock lock(mLock);
    zip_stat_t st;
    return statEntry(mArchive, index, st) && st.encryption_method != ZIP_EM_NONE;
}

bool ZipFile::addSource(const TString& name, zip_source* source, bool compress)
{
    if (!isSafeZipEntryName(name)) {
        zip_source_free(source);
        TLog::printf(LOG_ERROR, "Refused entry name \"%s\" for zip archive %s: it would reach outside the archive's folder",
                     name.c_str(), mPath.c_str());
        return false;
    }
    int64_t existing = locateLocked(name);
    if (existing != InvalidIndex && zip_delete(mArchive, static_cast<zip_uint64_t>(existing)) != 0) {
        zip_source_free(source);
        TLog::printf(LOG_ERROR, "Cannot replace %s in zip archive %s: %s", name.c_str(), mPath.c_str(), zip_strerror(mArchive));
        return false;
    }
    zip_int64_t index = zip_file_add(mArchive, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        TLog::printf(LOG_ERROR, "Cannot add %s to zip archive %s: %s", name.c_str(), mPath.c_str(), zip_strerror(mArchive));
        return false;
    }
    int method = compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
    return zip_set_file_compression(mArchive, static_cast<zip_uint64_t>(index), method, 0) == 0;
}

bool ZipFile::addFile(const TString& name, const TString& sourcePath)
{
    TScopedLock lock(mLock);
    if (!mArchive)
        return false;
    // libzip would only notice a missing source when the archive is written, and then the
    // whole archive would fail; refuse it here instead.
    if (!isFile(sourcePath)) {
        TLog::printf(LOG_ERROR, "Cannot add %s to zip archive %s: no such file", sourcePath.c_str(), mPath.c_str());
        return false;
    }
    zip_source* source = zip_source_file(mArchive, sourcePath.c_str(), 0, -1);
    if (!source) {
        TLog::printf(LOG_ERROR, "Cannot read %s for zip archive %s: %s", sourcePath.c_str(), mPath.c_str(), zip_strerror(mArchive));
        return false;
    }
    return addSource(name, source, true);
}

bool ZipFile::addBuffer(const TString& name, const TMemoryStream& content)
{
    TScopedLock lock(mLock);
    if (!mArchive)
        return false;
    // libzip frees the copy with free() once the archive is written, so it comes from malloc.
    // An empty entry needs no block at all (libzip would not free one of length 0).
    uint64_t size = content.getSize();
    void* copy = nullptr;
    if (size > 0) {
        copy = malloc(size);
        if (!copy)
            return false;
        memcpy(copy, content.getData(), size);
    }
    zip_source* source = zip_source_buffer(mArchive, copy, size, copy ? 1 : 0);
    if (!source) {
        free(copy);
        return false;
    }
    return addSource(name, source, false);
}

ZipFileInputStream* ZipFile::openEntry(const TString& name)
{
    TScopedLock lock(mLock);
    int64_t index = locateLocked(name);
    if (index == InvalidIndex)
        return nullptr;
    return openEntryLocked(index);
}

ZipFileInputStream* ZipFile::openEntry(int64_t index)
{
    TScopedLock lock(mLock);
    return openEntryLocked(index);
}

ZipFileInputStream* ZipFile::openEntryLocked(int64_t index)
{
    if (!mArchive || index < 0)
        return nullptr;
    zip_stat_t st;
    bool haveStat = statEntry(mArchive, index, st);
    if (haveStat && !plausibleEntry(index, st))
        return nullptr;

    // libzip cannot read these, and its failed open of them leaks; refuse them here.
    if (haveStat && (st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0)) {
        TLog::printf(LOG_ERROR, "Zip entry %s of %s uses compression method %d, which cannot be read",
                     (st.valid & ZIP_STAT_NAME) ? st.name : "?", mPath.c_str(), int(st.comp_method));
        return nullptr;
    }
    if (haveStat && (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE &&
        !zip_encryption_method_supported(st.encryption_method, 0)) {
        TLog::printf(LOG_ERROR, "Zip entry %s of %s uses encryption method %d, which cannot be read",
                     (st.valid & ZIP_STAT_NAME) ? st.name : "?", mPath.c_str(), int(st.encryption_method));
        return nullptr;
    }

    ZipFileInputStream* stream = new ZipFileInputStream();
    stream->mName = haveStat && (st.valid & ZIP_STAT_NAME) ? TString(st.name) : TString();
    stream->mArchive = this;
    mOpenStreams++;
    stream->mIndex = index;
    if (haveStat && (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
        zip_set_default_password(mArchive, TDataCipherSettings::get().getZipPassword());
    stream->mEntryFile = zip_fopen_index(mArchive, static_cast<zip_uint64_t>(index), 0);
    if (!stream->mEntryFile)
        TLog::printf(LOG_WARNING, "Cannot open zip entry %s of %s: %s", stream->mName.c_str(), mPath.c_str(), zip_strerror(mArchive));
    stream->mSize = haveStat && (st.valid & ZIP_STAT_SIZE) ? st.size : UINT64_MAX;
    TLog::printf(LOG_INFO, "zip open complete. size: %llu", (unsigned long long)stream->mSize);
    return stream;
}

bool ZipFile::plausibleEntry(int64_t index, const zip_stat_t& st)
{
    const char* name = (st.valid & ZIP_STAT_NAME) ? st.name : "?";
    if (!plausibleSize(st)) {
        TLog::printf(LOG_ERROR, "Zip entry %s of %s claims %llu bytes from %llu stored bytes; refused", name, mPath.c_str(),
                     (unsigned long long)st.size, (unsigned long long)st.comp_size);
        return false;
    }
    // An entry that comes from the archive's file cannot have more stored bytes than the file
    // has: otherwise its (checked) ratio to the stated size proves nothing.
    zip_stat_t original;
    zip_stat_init(&original);
    if (zip_stat_index(mArchive, static_cast<zip_uint64_t>(index), ZIP_FL_UNCHANGED, &original) == 0 &&
        (original.valid & ZIP_STAT_COMP_SIZE) && original.comp_size > mFileLength) {
        TLog::printf(LOG_ERROR, "Zip entry %s of %s claims %llu stored bytes in a file of %llu; refused", name, mPath.c_str(),
                     (unsigned long long)original.comp_size, (unsigned long long)mFileLength);
        return false;
    }
    return true;
}

int32_t ZipFile::openStreamCount()
{
    TScopedLock lock(mLock);
    return mOpenStreams;
}

void ZipFile::streamOpened()
{
    TScopedLock lock(mLock);
    mOpenStreams++;
}

void ZipFile::streamClosed()
{
    bool last;
    {
        TScopedLock lock(mLock);
        last = --mOpenStreams == 0 && mCloseWithLastStream;
    }
    // Nobody else can reach the archive now: the registry let go of it and this was its last
    // stream.
    if (last) {
        close();
        delete this;
    }
}

bool ZipFile::closeAndDeleteWhenUnused(ZipFile* archive)
{
    {
        TScopedLock lock(archive->mLock);
        if (archive->mOpenStreams > 0) {
            archive->mCloseWithLastStream = true;
            return true;
        }
    }
    bool written = archive->close();
    delete archive;
    return written;
}

// ---- ZipFileInputStream ----------------------------------------------------------------------

ZipFileInputStream::~ZipFileInputStream()
{
    if (mEntryFile) {
        TScopedLock lock(mArchive->mLock);
        zip_fclose(mEntryFile);
    }
    if (mArchive)
        mArchive->streamClosed();
}

bool ZipFileInputStream::atEnd()
{
    return mPosition >= mSize;
}

bool ZipFileInputStream::read(void* buffer, uint64_t count)
{
    if (mPosition > mSize || count > mSize - mPosition)
        return false;
    if (count == 0)
        return true;
    if (!mEntryFile)
        return false;
    // The entry files of one archive read through one shared file position.
    TScopedLock lock(mArchive->mLock);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint64_t delivered = 0;
    while (delivered < count) {
        zip_int64_t n = zip_fread(mEntryFile, out + delivered, count - delivered);
        if (n < 0) {
            TLog::printf(LOG_ERROR, "Cannot read zip entry %s: %s", mName.c_str(), zip_file_strerror(mEntryFile));
            break;
        }
        if (n == 0)
            break;
        delivered += static_cast<uint64_t>(n);
    }
    mPosition += delivered;
    if (delivered != count)
        return false;
    // libzip checks an entry's checksum only when it is read to its end; asking for one more
    // byte after the last lets it, so corrupt content fails the read that completes it.
    if (mPosition == mSize) {
        uint8_t extra;
        zip_int64_t n = zip_fread(mEntryFile, &extra, 1);
        if (n != 0) {
            TLog::printf(LOG_ERROR, "Zip entry %s is corrupt: %s", mName.c_str(),
                         n < 0 ? zip_file_strerror(mEntryFile) : "longer than its stated size");
            return false;
        }
    }
    return true;
}

// ---- The archive registry --------------------------------------------------------------------

namespace {

// One handle per archive key; closing the process closes (and so writes) every archive.
struct ZipArchiveRegistry {
    THashMap<TString, ZipFile*> archives;
    // Around the map and every use of an archive found in it, so that no archive is closed
    // and deleted while another thread is using it through the registry.
    TMutex lock;

    ~ZipArchiveRegistry() { closeAll(); }

    bool closeAll()
    {
        TScopedLock held(lock);
        TArray<TString> keys;
        archives.keys(keys);
        bool ok = true;
        for (int32_t i = 0; i < keys.size(); ++i) {
            ZipFile** archive = archives.findValue(keys[i]);
            ZipFile* file = archive ? *archive : nullptr;
            archives.remove(keys[i]);
            if (file)
                ok = ZipFile::closeAndDeleteWhenUnused(file) && ok;
        }
        return ok;
    }
};

ZipArchiveRegistry& registry()
{
    static ZipArchiveRegistry instance;
    return instance;
}

// The text before the first occurrence of marker, plus ".zip"; empty without one.
TString keyBefore(const TString& path, const char* marker)
{
    int at = path.find(marker);
    if (at < 0)
        return TString();
    return path.substring(0, at) + ".zip";
}

ZipFile* registered(const TString& key)
{
    if (key.isEmpty())
        return nullptr;
    ZipFile** archive = registry().archives.findValue(key);
    return archive ? *archive : nullptr;
}

} // namespace

TString zipEntryPart(const TString& path)
{
    int at = path.findLast(".zip/");
    if (at < 0)
        return TString();
    return resolvePathDots(path.mid(at + 5).replaceAll("//", "/"));
}

namespace {

ZipFile* openZipArchiveLocked(const TString& path)
{
    TString key = keyBefore(path, ".zip");
    if (key.isEmpty())
        return nullptr;
    if (ZipFile* archive = registered(key))
        return archive;
    ZipFile* archive = new ZipFile();
    if (!archive->open(key)) {
        delete archive;
        return nullptr;
    }
    registry().archives.set(key, archive);
    return archive;
}

} // namespace

ZipFile* openZipArchive(const TString& path)
{
    TScopedLock held(registry().lock);
    return openZipArchiveLocked(path);
}

ZipFile* openZipArchiveForWriting(const TString& path)
{
    TScopedLock held(registry().lock);
    ZipFile* archive = openZipArchiveLocked(path);
    if (archive)
        archive->streamOpened();
    return archive;
}

bool closeZipArchive(const TString& archivePath)
{
    TScopedLock held(registry().lock);
    ZipFile* archive = registered(archivePath);
    if (!archive)
        return false;
    registry().archives.remove(archivePath);
    if (archive->openStreamCount() > 0)
        TLog::printf(LOG_INFO, "Zip archive %s is written when its last open entry stream closes", archivePath.c_str());
    return ZipFile::closeAndDeleteWhenUnused(archive);
}

bool isZipArchiveInUse(const TString& archivePath)
{
    TScopedLock held(registry().lock);
    ZipFile* archive = registered(archivePath);
    return archive && archive->openStreamCount() > 0;
}

void closeAllZipArchives()
{
    registry().closeAll();
}

bool zipPathExists(const TString& path)
{
    TScopedLock held(registry().lock);
    ZipFile* archive = registered(keyBefore(path, ".zip"));
    if (!archive)
        return false;
    TString entry = zipEntryPart(path);
    return entry.isEmpty() || archive->locate(entry) != ZipFile::InvalidIndex;
}

int64_t zipEntrySize(const TString& path)
{
    TScopedLock held(registry().lock);
    ZipFile* archive = registered(keyBefore(path, ".zip/"));
    if (!archive)
        return -1;
    int64_t index = archive->locate(zipEntryPart(path));
    return index == ZipFile::InvalidIndex ? -1 : archive->getEntrySize(index);
}

ZipFileInputStream* openZipEntry(const TString& path)
{
    TScopedLock held(registry().lock);
    ZipFile* archive = openZipArchiveLocked(path);
    return archive ? archive->openEntry(zipEntryPart(path)) : nullptr;
}

bool listZipEntries(const TString& archivePath, TArray<TString>& names)
{
    TScopedLock held(registry().lock);
    ZipFile* archive = registered(keyBefore(archivePath, ".zip"));
    if (!archive)
        return false;
    names.clear();
    int64_t count = archive->getEntryCount();
    for (int64_t i = 0; i < count; ++i) {
        TString name = archive->getEntryName(i);
        if (!name.isEmpty() && !name.endsWith("/"))
            names.push(name);
    }
    return true;
}
