#include "tlib/gfx/text/tfont_registry.h"

#include "tlib/base/tcompressed.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/gfx/text/tfont.h"

// The embedded monospace font, written by the build (text.cmake); empty when the build found none.
extern const unsigned char kVeraMonoData[];
extern const unsigned long kVeraMonoSize;

const char* const kUiFontFiles[2] = {"data/ui/font/DejaVuSans.ttf", "data/ui/font/DejaVuSans-Bold.ttf"};

namespace {

// The whole file (or its enciphered twin); null when neither opens or the read fails.
TArray<uint8_t>* readWholeFile(const TString& path)
{
    TFileInputStream plain;
    EncryptedFileInputStream enciphered;
    TFileInputStream* in = nullptr;
    if (fileExists(path) && plain.open(path))
        in = &plain;
    else if (fileExists(path + ".skv") && enciphered.open(path + ".skv"))
        in = &enciphered;
    if (!in)
        return nullptr;
    auto* bytes = new TArray<uint8_t>();
    bytes->resize(int32_t(in->getSize()));
    if (!bytes->isEmpty() && !in->read(bytes->data(), uint64_t(bytes->count()))) {
        delete bytes;
        return nullptr;
    }
    return bytes;
}

} // namespace

FontRegistry::~FontRegistry()
{
    clearFonts();
    for (auto& entry : fileData)
        delete entry.second;
}

TFont* FontRegistry::getFont(const TString& path, int32_t pixelSize)
{
    TString key = path;
    key += pixelSize;
    if (TFont** known = fonts.findValue(key))
        return *known;

    TFont* font = new TFont();
    if (!fileData.contains(path)) {
        TArray<uint8_t>* bytes = readWholeFile(path);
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
    if (!bytes || !font->load(path, bytes->data(), uint64_t(bytes->count()), pixelSize)) {
        TLog::printf(LOG_ERROR, "Error loading font: %s", path.c_str());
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
