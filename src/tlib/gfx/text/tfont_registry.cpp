#include "tlib/gfx/text/tfont_registry.h"

#include <algorithm>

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

TArray<uint8_t>* FontRegistry::readFontFile(const TString& path)
{
    TFileInputStream plain;
    EncryptedFileInputStream enciphered;
    TFileInputStream* in = nullptr;
    TString file = path;
    if (fileExists(path) && plain.open(path)) {
        in = &plain;
    } else if (fileExists(path + ".skv") && enciphered.open(path + ".skv")) {
        in = &enciphered;
        file = path + ".skv";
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
    auto* bytes = new TArray<uint8_t>();
    bytes->resize(int32_t(held));
    if (!bytes->isEmpty() && !in->read(bytes->data(), uint64_t(bytes->count()))) {
        delete bytes;
        if (account)
            account->release(held);
        return nullptr;
    }
    if (account)
        fileAccounts.set(path, account);
    return bytes;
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

FontRegistry::~FontRegistry()
{
    clearFonts();
    for (auto& entry : fileData)
        dropFileBytes(entry.first);
}

TFont* FontRegistry::getFont(const TString& path, int32_t pixelSize)
{
    TString key = path;
    key += pixelSize;
    if (TFont** known = fonts.findValue(key))
        return *known;

    TFont* font = new TFont();
    // Its atlas is held for the account that asked for it, as its file's bytes are.
    font->atlasAccount = TCostAccount::current();
    if (!fileData.contains(path)) {
        TArray<uint8_t>* bytes = readFontFile(path);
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
        // A copy: the nested requests add to the map that holds the list.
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
    // A mod's bytes go back to its account; the file is read (and charged) again when asked.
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
