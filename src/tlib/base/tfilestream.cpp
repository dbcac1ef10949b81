#include "tlib/base/tfilestream.h"

#include "os/os_file.h"

#include "tlib/base/tarray.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tzip.h"

#include <cerrno>
#include <sys/stat.h>
#include <sys/types.h>

namespace {

// Files this large do not fit the streams' 32-bit sizes and positions.
constexpr int64_t MaxFileSize = 0x7FFFFFFF;
// A read that keeps meeting a sharing conflict gives up after this many reopens.
constexpr int MaxReopens = 8;

TFileOpenFunc gOpenFile = fopen;

// ---- Plain files -----------------------------------------------------------------------------

class TRealFileInputStreamImpl : public TFileInputStreamImpl {
public:
    ~TRealFileInputStreamImpl() override { close(); }

    bool open(const TString& path) override
    {
        close();
        mPath = copyPathString(path);
        if (!isFile(path))
            return false;
        mFile = gOpenFile(path.c_str(), "rb");
        mPosition = 0;
        if (mFile && fileLength() > MaxFileSize) {
            TLog::printf(LOG_ERROR, "File %s is 2 GiB or larger; not opened", path.c_str());
            fclose(mFile);
            mFile = nullptr;
        }
        return mFile != nullptr;
    }

    void close() override
    {
        if (mFile)
            fclose(mFile);
        mFile = nullptr;
        mPath = TString();
        mPosition = 0;
    }

    bool isOpen() override { return mFile != nullptr; }
    uint32_t getSize() override { return mFile ? static_cast<uint32_t>(fileLength()) : 0; }
    uint32_t getPosition() override { return static_cast<uint32_t>(mPosition); }
    bool atEnd() override { return mFile && feof(mFile); }

    bool read(void* buffer, uint64_t count) override
    {
        if (!mFile)
            return false;
        uint8_t* out = static_cast<uint8_t*>(buffer);
        uint64_t done = 0;
        int reopens = 0;
        while (done < count) {
            size_t n = fread(out + done, 1, count - done, mFile);
            if (n > 0) {
                done += n;
                continue;
            }
            // Another process holding the file can make a read fail with EACCES; reopening
            // and going on where the read stopped gets past it. A conflict that does not
            // clear gives up instead of spinning.
            if (errno != EACCES || !ferror(mFile))
                return false;
            if (++reopens > MaxReopens) {
                TLog::printf(LOG_ERROR, "Reading %s keeps failing with a sharing conflict", mPath.c_str());
                return false;
            }
            fclose(mFile);
            mFile = gOpenFile(mPath.c_str(), "rb");
            if (!mFile)
                return false;
            if (fseeko(mFile, static_cast<off_t>(mPosition + done), SEEK_SET) != 0)
                return false;
        }
        mPosition += count;
        return true;
    }

    bool skip(uint64_t count) override
    {
        if (!mFile || count > static_cast<uint64_t>(MaxFileSize))
            return false;
        if (fseeko(mFile, static_cast<off_t>(count), SEEK_CUR) != 0)
            return false;
        mPosition += count;
        return true;
    }

private:
    int64_t fileLength()
    {
        // The length as the file system has it now: one call, where seeking to the end and back
        // costs three and makes the C runtime refill its buffer.
        struct stat info;
        if (fstat(fileno(mFile), &info) == 0 && S_ISREG(info.st_mode))
            return static_cast<int64_t>(info.st_size);
        off_t here = ftello(mFile);
        if (here < 0 || fseeko(mFile, 0, SEEK_END) != 0)
            return 0;
        off_t end = ftello(mFile);
        fseeko(mFile, here, SEEK_SET);
        return end < 0 ? 0 : static_cast<int64_t>(end);
    }

    FILE* mFile = nullptr;
    uint64_t mPosition = 0;
};

class TRealFileOutputStreamImpl : public TFileOutputStreamImpl {
public:
    ~TRealFileOutputStreamImpl() override { close(); }

    bool open(const TString& path, bool append) override
    {
        close();
        mPath = copyPathString(path);
        mFile = gOpenFile(path.c_str(), append ? "ab" : "wb");
        return mFile != nullptr;
    }

    bool openNew(const TString& path) override
    {
        close();
        mPath = copyPathString(path);
        // A test's own open function still decides, so that it can fail such files on demand.
        mFile = gOpenFile != fopen ? gOpenFile(path.c_str(), "wb") : osCreateNewFile(path.c_str());
        return mFile != nullptr;
    }

    bool close() override
    {
        bool ok = true;
        if (mFile && fclose(mFile) != 0) {
            TLog::printf(LOG_ERROR, "Cannot finish writing %s", mPath.c_str());
            ok = false;
        }
        mFile = nullptr;
        mPath = TString();
        return ok;
    }

    bool isOpen() override { return mFile != nullptr; }
    TString getPath() override { return mPath; }
    int64_t tell() override { return mFile ? static_cast<int64_t>(ftello(mFile)) : 0; }

    bool write(const void* source, uint64_t count) override
    {
        if (!mFile)
            return false;
        const uint8_t* s = static_cast<const uint8_t*>(source);
        uint64_t done = 0;
        while (done < count) {
            size_t n = fwrite(s + done, 1, count - done, mFile);
            if (n == 0)
                return false;
            done += n;
        }
        return true;
    }

    void flush() override
    {
        if (mFile)
            fflush(mFile);
    }

private:
    FILE* mFile = nullptr;
    TString mPath;
};

// ---- Zip entries -----------------------------------------------------------------------------

class TZipFileInputStreamImpl : public TFileInputStreamImpl {
public:
    ~TZipFileInputStreamImpl() override { close(); }

    bool open(const TString& path) override
    {
        close();
        mPath = copyPathString(path);
        mEntry = openZipEntry(path);
        if (!mEntry)
            return false;
        int64_t size = zipEntrySize(path);
        if (size < 0)
            size = static_cast<int64_t>(mEntry->getSize() > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : mEntry->getSize());
        if (size > MaxFileSize) {
            TLog::printf(LOG_ERROR, "Zip entry %s is 2 GiB or larger; not opened", path.c_str());
            close();
            mPath = copyPathString(path);
            return false;
        }
        mSize = static_cast<uint32_t>(size);
        mPosition = 0;
        return true;
    }

    void close() override
    {
        delete mEntry;
        mEntry = nullptr;
    }

    bool isOpen() override { return mEntry != nullptr; }
    uint32_t getSize() override { return mSize; }
    uint32_t getPosition() override { return mPosition; }
    bool atEnd() override { return mEntry ? mEntry->atEnd() : true; }

    bool read(void* buffer, uint64_t count) override
    {
        if (!mEntry || !mEntry->readBytes(buffer, count))
            return false;
        mPosition += static_cast<uint32_t>(count);
        return true;
    }

    bool skip(uint64_t) override { return false; }

private:
    ZipFileInputStream* mEntry = nullptr;
    uint32_t mSize = 0;
    uint32_t mPosition = 0;
};

class TZipFileOutputStreamImpl : public TFileOutputStreamImpl {
public:
    // Bytes not handed over by close are dropped.
    ~TZipFileOutputStreamImpl() override { discard(); }

    // The writer holds the archive as a user from here to its close: closing or deleting the
    // archive meanwhile waits for it as for a reader, so the pointer stays good.
    bool open(const TString& path, bool) override
    {
        discard();
        mPath = copyPathString(path);
        mArchive = openZipArchiveForWriting(path);
        return mArchive != nullptr;
    }

    bool close() override
    {
        if (!mArchive)
            return true;
        // Named as reads name it ("p//q.txt" is "p/q.txt"), so that it can be read back; a name
        // that would leave the archive's folder is refused there.
        TString name = zipEntryPart(mPath);
        bool ok = mArchive->addBuffer(name, mContent);
        letGo();
        return ok;
    }

    void discard() override
    {
        letGo();
        mContent.clear();
    }

    bool isOpen() override { return mArchive != nullptr; }
    TString getPath() override { return mPath; }
    int64_t tell() override { return static_cast<int64_t>(mContent.getSize()); }
    bool write(const void* source, uint64_t count) override { return mContent.write(source, count); }
    void flush() override {}

private:
    // May close and delete an archive the registry let go of meanwhile, written with this entry.
    void letGo()
    {
        ZipFile* archive = mArchive;
        mArchive = nullptr;
        if (archive)
            archive->streamClosed();
    }

    ZipFile* mArchive = nullptr;
    TString mPath;
    TMemoryStream mContent;
};

} // namespace

TFileOpenFunc setFileOpenFunc(TFileOpenFunc open)
{
    TFileOpenFunc old = gOpenFile;
    gOpenFile = open ? open : fopen;
    return old;
}

// ---- TFileInputStream ------------------------------------------------------------------------

TFileInputStream::TFileInputStream(const char* path)
{
    open(TString(path));
}

TFileInputStream::TFileInputStream(const TString& path)
{
    open(path);
}

TFileInputStream::~TFileInputStream()
{
    delete mImpl;
}

bool TFileInputStream::open(const TString& path)
{
    mBytesRead = 0;
    delete mImpl;
    if (path.contains(".zip/"))
        mImpl = new TZipFileInputStreamImpl();
    else
        mImpl = new TRealFileInputStreamImpl();
    return mImpl->open(path);
}

void TFileInputStream::close()
{
    if (mImpl)
        mImpl->close();
}

bool TFileInputStream::isOpen()
{
    return mImpl && mImpl->isOpen();
}

uint32_t TFileInputStream::getSize()
{
    return mImpl ? mImpl->getSize() : 0;
}

uint32_t TFileInputStream::getPosition()
{
    return mImpl ? mImpl->getPosition() : 0;
}

TString TFileInputStream::getPath()
{
    return mImpl ? mImpl->getPath() : TString();
}

bool TFileInputStream::atEnd()
{
    return mImpl ? mImpl->atEnd() : true;
}

bool TFileInputStream::read(void* buffer, uint64_t count)
{
    return mImpl && mImpl->read(buffer, count);
}

bool TFileInputStream::skip(uint64_t count)
{
    return mImpl && mImpl->skip(count);
}

// ---- TFileOutputStream -----------------------------------------------------------------------

TFileOutputStream::TFileOutputStream(const char* path, bool append)
{
    open(TString(path), append);
}

TFileOutputStream::TFileOutputStream(const TString& path, bool append)
{
    open(path, append);
}

TFileOutputStream::~TFileOutputStream()
{
    close();
    delete mImpl;
    dropBuffer();
}

void TFileOutputStream::replaceImpl(bool zipEntry)
{
    mBytesWritten = 0;
    mFailed = false;
    if (mImpl) {
        close();
        delete mImpl;
    }
    if (zipEntry)
        mImpl = new TZipFileOutputStreamImpl();
    else
        mImpl = new TRealFileOutputStreamImpl();
}

bool TFileOutputStream::open(const TString& path, bool append)
{
    replaceImpl(path.endsWith(".zip") || path.contains(".zip/"));
    return mImpl->open(path, append);
}

bool TFileOutputStream::openNew(const TString& path)
{
    replaceImpl(path.endsWith(".zip") || path.contains(".zip/"));
    return mImpl->openNew(path);
}

bool TFileOutputStream::openNewPlain(const TString& path)
{
    replaceImpl(false);
    return mImpl->openNew(path);
}

void TFileOutputStream::discard()
{
    mBufferUsed = 0;
    if (mImpl)
        mImpl->discard();
}

bool TFileOutputStream::close()
{
    if (!mImpl || !mImpl->isOpen())
        return !mFailed;
    TString path = mImpl->getPath();
    bool ok = TOutputStream::flush() && !mFailed;
    ok = mImpl->close() && ok;
    if (!ok && !mFailed)
        TLog::printf(LOG_ERROR, "Writing %s failed", path.c_str());
    mFailed = !ok;
    return ok;
}

bool TFileOutputStream::flush()
{
    bool ok = TOutputStream::flush();
    if (mImpl)
        mImpl->flush();
    return ok;
}

bool TFileOutputStream::isOpen()
{
    return mImpl && mImpl->isOpen();
}

int64_t TFileOutputStream::tell()
{
    return mImpl ? mImpl->tell() : 0;
}

TString TFileOutputStream::getPath()
{
    return mImpl ? mImpl->getPath() : TString();
}

bool TFileOutputStream::writeRaw(const void* source, uint64_t count)
{
    if (!mImpl || !mImpl->write(source, count)) {
        if (mImpl && mImpl->isOpen() && !mFailed)
            TLog::printf(LOG_ERROR, "Writing %s failed", mImpl->getPath().c_str());
        mFailed = true;
        return false;
    }
    return true;
}

// ---- File operations -------------------------------------------------------------------------

bool copyFile(const TString& source, const TString& destination)
{
    // The source first: a missing one must not cost the destination its bytes.
    TFileInputStream in(source);
    if (!in.isOpen())
        return false;
    // Only an entry part names an entry: "pack.zip" itself is copied as the file it is.
    bool toZip = destination.contains(".zip/");
    TString target = toZip ? destination : destination + ".tmp";
    TFileOutputStream out;
    if (!(toZip ? out.open(target, false) : out.openNewPlain(target)))
        return false;
    if (!out.copyFrom(in, in.getSize())) {
        out.discard();
        if (!toZip)
            deletePath(target, false);
        return false;
    }
    if (!out.close()) {
        if (!toZip)
            deletePath(target, false);
        return false;
    }
    // An archive the registry holds open at the destination would write itself over the copy
    // when it closes: it goes first.
    if (!toZip && destination.endsWith(".zip"))
        closeZipArchive(destination);
    if (!toZip && !moveFile(target, destination)) {
        deletePath(target, false);
        return false;
    }
    return true;
}

bool copyFileToFolder(const TString& source, const TString& folder)
{
    return copyFile(source, folder + "/" + getPathFileName(source));
}

void findFilesRecursive(const TString& root, TArray<TString>& out, const TString& pattern)
{
    // The folder walk's own rule: each real folder once, none that a link leads out of, so that
    // links to ".", ".." or elsewhere can neither loop nor reach files outside the root.
    TArray<TString> files;
    listFilesRecursive(root, files);
    for (const TString& file : files)
        if (getPathFileName(file).matchesWildcard(pattern, true))
            out.push(file);
}
