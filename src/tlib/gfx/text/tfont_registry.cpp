#include "tlib/gfx/text/tfont_registry.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "os/os_file.h"
#include "tlib/base/tcompressed.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/gfx/text/tfont.h"

// The embedded monospace font, written by the build (text.cmake); empty when the build found none.
extern const unsigned char kVeraMonoData[];
extern const unsigned long kVeraMonoSize;

const char* const kUiFontFiles[2] = {"data/ui/font/DejaVuSans.ttf", "data/ui/font/DejaVuSans-Bold.ttf"};

// A font file being read: its stream (plain or the enciphered twin), the bytes read so far into
// a block of the whole size, and the account they are charged to (null: the game's own).
struct FontRegistry::FileRead {
    std::unique_ptr<TFileInputStream> in;
    TArray<uint8_t>* bytes = nullptr;
    int64_t size = 0;
    TCostAccount* account = nullptr;
    bool done() const { return bytes->count() >= size; }
};

FontRegistry::FileRead* FontRegistry::openFontFile(const TString& path)
{
    std::unique_ptr<TFileInputStream> in;
    TString file = path;
    if (fileExists(path)) {
        auto plain = std::make_unique<TFileInputStream>();
        if (plain->open(path))
            in = std::move(plain);
    }
    if (!in && fileExists(path + ".skv")) {
        auto enciphered = std::make_unique<EncryptedFileInputStream>();
        if (enciphered->open(path + ".skv")) {
            in = std::move(enciphered);
            file = path + ".skv";
        }
    }
    if (!in)
        return nullptr;
    // The size on disk and the size the stream will give (an enciphered twin's differ), before a
    // byte is read: a mod's file of a gigabyte of zeros was once read whole to fail its parse.
    const int64_t onDisk = osFileSize(file.c_str());
    const int64_t size = onDisk < 0 || onDisk > kMaxFontFileBytes ? onDisk : std::max(onDisk, int64_t(in->getSize()));
    if (size < 0 || size > kMaxFontFileBytes) {
        fileRefusals.print(LOG_WARNING,
                           TString::format("Font %s refused: the file has %lld bytes, more than the %lld a font file may have",
                                           path.c_str(), (long long)size, (long long)kMaxFontFileBytes),
                           "file:" + path);
        return nullptr;
    }
    // What the bytes hold, for the account that asked (dropFileBytes gives it back).
    const int64_t held = int64_t(in->getSize());
    TCostAccount* account = TCostAccount::current();
    TString refusal;
    if (account && !account->admit(held, path, TString::format("a font file of %lld bytes", (long long)held), &refusal)) {
        // Told with the file's other refusals: the load's failure after it is counted, not told.
        fileRefusals.print(LOG_WARNING, "Font " + refusal, "file:" + path);
        return nullptr;
    }
    auto* read = new FileRead();
    read->in = std::move(in);
    read->size = held;
    read->account = account;
    read->bytes = new TArray<uint8_t>();
    read->bytes->reserve(int32_t(held));
    return read;
}

bool FontRegistry::readPiece(FileRead& read, bool whole)
{
    TArray<uint8_t>& bytes = *read.bytes;
    const int32_t at = bytes.count();
    const int64_t count = whole ? read.size - at : std::min(kReadPieceBytes, read.size - at);
    if (count <= 0)
        return true;
    bytes.resize(at + int32_t(count));
    return read.in->read(bytes.data() + at, uint64_t(count));
}

void FontRegistry::endRead(const TString& path, FileRead* read, bool complete)
{
    TArray<uint8_t>* bytes = nullptr;
    if (read && complete) {
        bytes = read->bytes;
        read->bytes = nullptr;
        if (read->account)
            fileAccounts.set(path, read->account);
    } else if (read) {
        delete read->bytes;
        if (read->account)
            read->account->release(read->size);
    }
    delete read;
    TArray<TString> fallbacks;
    if (bytes) {
        const TString folder = getPathFolder(path);
        TArray<TString> found;
        findFilesRecursive(folder.isEmpty() ? TString(".") : folder, found, getPathBaseName(path) + "_*.ttf");
        for (const TString& relative : found)
            fallbacks.push(folder.isEmpty() ? relative : folder + "/" + relative);
    }
    fallbackFiles.set(path, fallbacks);
    fileData.set(path, bytes);
}

// The steps of one ask's reads (opening a file with its first piece, which is a small file's
// whole read; a further piece; the step that ends a read finds the file's fallbacks), each
// checked against the slice by a reading of the clock - except the first of the ask, which is
// taken whatever the clock says (the caller gave the slice for it), so that a small file asked
// for costs no reading. The time is taken as work on the file asked for (TWorkOn) from the first
// read of more than a piece, or the second step, on.
class FontRegistry::Pace {
public:
    Pace(const TString& path, int64_t sliceNs) : mPath(path), mSliceNs(sliceNs) {}
    // Whether a further step fits in the slice.
    bool mayStep()
    {
        if (mSliceNs <= 0)
            return false;
        if (!mStepTaken) {
            mStepTaken = true;
            return true;
        }
        if (!mOn) {
            time();
            return true;  // the first step's time was not taken: this one's is
        }
        return TCostAccount::workNsSpent() - mStartNs < mSliceNs;
    }
    // Takes the time from here on (a read of several pieces is about to go on).
    void time()
    {
        if (mOn)
            return;
        // Outside a timed work this reads no clock; the TWorkOn's start is the first reading.
        mStartNs = TCostAccount::workNsSpent();
        mOn.emplace(mPath);
    }

private:
    TString mPath;
    int64_t mSliceNs;
    bool mStepTaken = false;
    std::optional<TWorkOn> mOn;
    int64_t mStartNs = 0;
};

bool FontRegistry::readFiles(const TString& path, Pace* pace)
{
    TCostAccount* account = TCostAccount::current();
    // Pieces of a read going on while the slice lasts; the read ends when its bytes are all in
    // (or its stream failed).
    const auto readOn = [&](const TString& file, FileRead* read) {
        if (read->size - read->bytes->count() > kReadPieceBytes)
            pace->time();
        bool ok = true;
        do
            ok = readPiece(*read, false);
        while (ok && !read->done() && pace->mayStep());
        if (ok && !read->done())
            return false;
        reads.remove(file);
        endRead(file, read, ok);
        return true;
    };
    if (!fileData.contains(path)) {
        FileRead* const* going = reads.findValue(path);
        FileRead* read = going ? *going : nullptr;
        if (read && !pace) {
            // Asked for at once (the game's own) while a mod's read of it goes on: done now.
            reads.remove(path);
            endRead(path, read, readPiece(*read, true));
        } else if (read) {
            if (!pace->mayStep() || !readOn(path, read))
                return false;
        } else if (!pace) {
            read = openFontFile(path);
            endRead(path, read, read && readPiece(*read, true));
        } else {
            if (!pace->mayStep())
                return false;
            // A further file of an account whose reads are many waits; the step goes to one of
            // those, so that they end while the account asks for anything.
            FileRead* other = nullptr;
            TString otherPath;
            int32_t going = 0;
            for (auto& entry : reads) {
                if (entry.second->account == account) {
                    going++;
                    other = entry.second;
                    otherPath = entry.first;
                }
            }
            if (going >= kMaxReadsPerAccount) {
                readOn(otherPath, other);
                return false;
            }
            // Opening it and its first piece are one step (a small file's whole read).
            read = openFontFile(path);
            if (!read) {
                endRead(path, nullptr, false);
            } else {
                reads.set(path, read);
                if (!readOn(path, read))
                    return false;
            }
        }
    }
    // A copy: the reads of the fallbacks add to the map that holds the list.
    const TArray<TString> fallbacks = *fallbackFiles.findValue(path);
    for (const TString& file : fallbacks)
        if (file != path && !readFiles(file, pace))
            return false;
    return true;
}

bool FontRegistry::needsReading(const TString& path) const
{
    if (!fileData.contains(path))
        return true;
    if (const TArray<TString>* fallbacks = fallbackFiles.findValue(path))
        for (const TString& file : *fallbacks)
            if (file != path && needsReading(file))
                return true;
    return false;
}

void FontRegistry::dropFileBytes(const TString& path)
{
    TArray<uint8_t>** bytes = fileData.findValue(path);
    if (!bytes || !*bytes)
        return;
    if (TCostAccount** account = fileAccounts.findValue(path)) {
        (*account)->release((*bytes)->count());
        fileAccounts.remove(path);
    }
    delete *bytes;
    *bytes = nullptr;
}

void FontRegistry::dropReads()
{
    for (auto& entry : reads) {
        FileRead* read = entry.second;
        if (read->account)
            read->account->release(read->size);
        delete read->bytes;
        delete read;
    }
    reads.clear();
}

FontRegistry::~FontRegistry()
{
    clearFonts();
    for (auto& entry : fileData)
        dropFileBytes(entry.first);
}

TFont* FontRegistry::getFont(const TString& path, int32_t pixelSize, int64_t readSliceNs)
{
    TString key = path;
    key += pixelSize;
    if (TFont** known = fonts.findValue(key))
        return *known;

    // The bytes of the file and of its fallbacks first: a mod's paced by the slice, timed as work
    // on the file (TWorkOn) by the clock its block reads.
    bool in = false;
    if (readSliceNs != 0 && TCostAccount::current()) {
        Pace pace(path, readSliceNs);
        in = readFiles(path, &pace);
    } else {
        in = readFiles(path, nullptr);
    }
    TFont* font = nullptr;
    if (TFont** waiting = waitingFonts.findValue(key)) {
        font = *waiting;
        if (in)
            waitingFonts.remove(key);
    } else {
        font = new TFont();
        // Its atlas is held for the account that asked for it, as its file's bytes are.
        font->atlasAccount = TCostAccount::current();
        if (!in)
            waitingFonts.set(key, font);
    }
    if (!in)
        return font;  // without data until the reads are done; nothing to tell of a wait

    const TArray<uint8_t>* bytes = *fileData.findValue(path);
    // A mod's font (read for the account its work is charged to) that does not parse is one
    // WARNING naming it and why; the game's own keeps its two ERRORs.
    const bool charged = TCostAccount::current() != nullptr;
    TString unparsed;
    const bool loaded = bytes && font->load(path, bytes->data(), uint64_t(bytes->count()), pixelSize,
                                            charged ? &unparsed : nullptr);
    if (!loaded) {
        // One line for the file (a refusal of its size already told why), then counts.
        if (charged && bytes)
            fileRefusals.print(LOG_WARNING, "Font " + path + " refused: it is no font the game reads (" + unparsed + ")",
                               "file:" + path);
        else
            fileRefusals.print(LOG_ERROR, "Error loading font: " + path, "file:" + path);
        // Bytes that do not parse at one size parse at none: not kept for the next.
        if (bytes && pixelSize >= 1)
            dropFileBytes(path);
    } else {
        // A copy: the nested requests add to the map that holds the list. Their bytes are in.
        const TArray<TString> fallbacks = *fallbackFiles.findValue(path);
        for (const TString& file : fallbacks) {
            if (file == path)
                continue;
            const TString suffix = getPathBaseName(file).afterLastChar("_");
            font->fallbacks.set(suffix, getFont(file, pixelSize));
        }
    }
    fonts.set(key, font);
    return font;
}

void FontRegistry::clearFonts()
{
    for (auto& entry : fonts)
        delete entry.second;
    fonts.clear();
    for (auto& entry : waitingFonts)
        delete entry.second;
    waitingFonts.clear();
    // A mod's bytes go back to its account, those of reads going on too; the file is read (and
    // charged) again when asked.
    dropReads();
    TArray<TString> charged;
    for (auto& entry : fileAccounts)
        charged.push(entry.first);
    for (const TString& path : charged) {
        dropFileBytes(path);
        fileData.remove(path);
        fallbackFiles.remove(path);
    }
}

const TArray<uint8_t>* FontRegistry::getFileBytes(const TString& path) const
{
    TArray<uint8_t>* const* bytes = fileData.findValue(path);
    return bytes ? *bytes : nullptr;
}

bool checkUiFontFiles()
{
    bool all = true;
    for (const char* file : kUiFontFiles) {
        if (!fileExists(file)) {
            TLog::printf(LOG_ERROR, "Missing font file %s (from the package fonts-dejavu-core: run scripts/setup and build again)",
                         file);
            all = false;
        }
    }
    return all;
}

bool loadVeraMono(TFont& font, int32_t pixelSize)
{
    if (kVeraMonoSize == 0) {
        TLog::printf(LOG_ERROR, "The built-in font veramono is missing (from the package ttf-bitstream-vera: run "
                                "scripts/setup and build again)");
        font.name = "veramono";
        return false;
    }
    return font.load("veramono", kVeraMonoData, kVeraMonoSize, pixelSize);
}
