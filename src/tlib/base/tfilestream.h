// File streams: the streams of tstream.h over named files. Each picks a back end from the path
// when it opens: a path with ".zip/" reads or writes an entry of a zip archive through the
// archive registry (tzip.h); any other path a plain file through the C runtime's buffered
// files. Callers never see the difference. A stream belongs to one thread at a time; the zip
// back ends share the registry, which is used from one thread at a time.
//
//   TFileOutputStream out("saves/options.xml.tmp", false);
//   out.writeBytes(doc.getData(), doc.getSize());
//   if (out.close()) moveFile("saves/options.xml.tmp", "saves/options.xml");
//
// Sizes and positions are 32-bit: files of 2 GiB and more are refused on open for reading.
#pragma once

#include "tlib/base/tstream.h"
#include "tlib/base/tstring.h"

#include <cstdint>
#include <cstdio>

template <typename T> class TArray;

// The back end of an input file stream: a plain file or a zip entry.
class TFileInputStreamImpl {
public:
    virtual bool open(const TString& path) = 0;
    virtual void close() = 0;
    virtual bool isOpen() = 0;
    virtual uint32_t getSize() = 0;
    virtual uint32_t getPosition() = 0;
    virtual bool atEnd() = 0;
    virtual bool read(void* buffer, uint64_t count) = 0;
    virtual bool skip(uint64_t count) = 0;
    // The path exactly as it was passed to open.
    virtual TString getPath() { return mPath; }
    virtual ~TFileInputStreamImpl() = default;

protected:
    TString mPath;
};

// The back end of an output file stream.
class TFileOutputStreamImpl {
public:
    virtual bool open(const TString& path, bool append) = 0;
    // open(path, false) onto a file made anew (see TFileOutputStream::openNew).
    virtual bool openNew(const TString& path) { return open(path, false); }
    // Drops the bytes written so far instead of handing them on; the back end is closed.
    virtual void discard() { close(); }
    // False when the bytes did not all reach their destination.
    virtual bool close() = 0;
    virtual bool isOpen() = 0;
    virtual TString getPath() = 0;
    virtual int64_t tell() = 0;
    virtual bool write(const void* source, uint64_t count) = 0;
    virtual void flush() = 0;
    virtual ~TFileOutputStreamImpl() = default;
};

class TFileInputStream : public TInputStream {
public:
    TFileInputStream() = default;
    explicit TFileInputStream(const char* path);
    explicit TFileInputStream(const TString& path);
    ~TFileInputStream() override;

    // Replaces any back end held before; false when the file or entry cannot be opened.
    bool open(const TString& path);
    void close();
    bool isOpen();
    uint32_t getSize();
    uint32_t getPosition();
    TString getPath();

    bool atEnd() override;
    bool read(void* buffer, uint64_t count) override;
    bool skip(uint64_t count) override;

protected:
    TFileInputStreamImpl* mImpl = nullptr;
};

class TFileOutputStream : public TOutputStream {
public:
    TFileOutputStream() = default;
    TFileOutputStream(const char* path, bool append);
    TFileOutputStream(const TString& path, bool append);
    // Flushes and closes; a failure is only logged (call close to learn of it).
    ~TFileOutputStream() override;

    // A path ending in ".zip" or containing ".zip/" writes a zip entry; the append flag plays
    // no part there. Replaces any back end held before.
    bool open(const TString& path, bool append);
    // Opens a plain file that is made anew: whatever sits at the path (a stale file, a symbolic
    // link) is removed first and the new file is created exclusively, never through a link. For
    // temporary files that are then moved over the real one. Zip entries open as with open.
    bool openNew(const TString& path);
    // openNew for a plain file whatever the path's name: one ending in ".zip" is the archive's
    // file itself (a copy of an archive), not an entry.
    bool openNewPlain(const TString& path);
    // Closes without handing on what was written: a zip entry is not added (a plain file keeps
    // what reached it; the caller removes it).
    void discard();
    // Hands on the buffered bytes and closes the back end. False (with a log line) when any
    // byte failed to reach the file or the archive, so that a half-written file is never
    // taken for a whole one.
    bool close();
    bool flush();
    bool isOpen();
    int64_t tell();
    TString getPath();

    bool writeRaw(const void* source, uint64_t count) override;

private:
    // Closes the back end held and puts a new one in its place: a zip entry's or a plain file's.
    void replaceImpl(bool zipEntry);

    TFileOutputStreamImpl* mImpl = nullptr;
    bool mFailed = false; // a write failed since open
};

// Copies the source's bytes into the destination (not appending); either may be a zip entry
// (a path containing ".zip/"); a destination ending in ".zip" is a plain file that becomes a
// byte-for-byte copy. No folders are created. The source is opened first, and the destination changes only when
// the whole copy succeeds: a plain file through path + ".tmp" and a move, a zip entry only at
// the end.
bool copyFile(const TString& source, const TString& destination);
// copyFile to folder + "/" + the source's file name.
bool copyFileToFolder(const TString& source, const TString& folder);
// Appends every file below root whose name matches the '*' pattern (letter case counts), as a
// path relative to root. Walks as listFilesRecursive does: symbolic links neither loop nor lead
// out of root.
void findFilesRecursive(const TString& root, TArray<TString>& out, const TString& pattern);

// The function the plain-file back ends open files with (fopen unless replaced). Tests put in
// their own to produce failures the file system will not produce on demand. Returns the old one.
using TFileOpenFunc = FILE* (*)(const char* path, const char* mode);
TFileOpenFunc setFileOpenFunc(TFileOpenFunc open);
