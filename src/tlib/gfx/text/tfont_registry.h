// FontRegistry: the fonts that scripts ask for by file path and pixel size. It reads every font
// file once and keeps its bytes for its whole life (fonts are made again from memory after
// clearFonts), keeps one TFont per path and size, and gives each font the fallback fonts found
// beside its file ("<base>_<suffix>.ttf"). The game object owns the one registry; main thread.
//
//   TFont* font = registry.getFont("data/ui/font/DejaVuSans.ttf", 24); // never null
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tstring.h"

class TFont;

class FontRegistry {
public:
    FontRegistry() = default;
    ~FontRegistry();
    FontRegistry(const FontRegistry&) = delete;
    FontRegistry& operator=(const FontRegistry&) = delete;

    // The font of a file at a pixel size, made on first request. A file that cannot be read or
    // parsed logs "Error loading font: %s" and gives a font without data (which draws and
    // measures nothing); it is kept, so the file is not tried again.
    TFont* getFont(const TString& path, int32_t pixelSize);
    // Destroys every font; file bytes and fallback lists stay.
    void clearFonts();

    // The bytes kept for a file, or null (not requested yet, or unreadable).
    const TArray<uint8_t>* getFileBytes(const TString& path) const;
    int32_t getFontCount() const { return fonts.count(); }

private:
    THashMap<TString, TArray<TString>> fallbackFiles; // font file -> its fallback files
    THashMap<TString, TArray<uint8_t>*> fileData;     // font file -> bytes; null when unreadable
    THashMap<TString, TFont*> fonts;                  // path + pixel size -> font
};

// The UI fonts the game's own scripts use, copied into the data folder by the build.
extern const char* const kUiFontFiles[2];
// Logs an ERROR for each UI font file that is missing; true when all are there.
bool checkUiFontFiles();

// Loads the built-in Bitstream Vera Sans Mono under the name "veramono" (the debug text, the
// console, the editor). False, with an ERROR, when the build had no copy of it to embed.
bool loadVeraMono(TFont& font, int32_t pixelSize);
