// FontRegistry: the fonts that scripts ask for by file path and pixel size. It reads every font
// file once and keeps its bytes (the game's own for its whole life, so that fonts are made again
// from memory after clearFonts), keeps one TFont per path and size, and gives each font the
// fallback fonts found beside its file ("<base>_<suffix>.ttf"). A file larger than any real font
// is refused by its size before it is read; the bytes of a file read while an account is charged
// (TChargeTo: a mod's font) are held for that account until clearFonts. The game object owns the
// one registry; main thread.
//
//   TFont* font = registry.getFont("data/ui/font/DejaVuSans.ttf", 24); // never null
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tlog_repeats.h"
#include "tlib/base/tstring.h"

class TCostAccount;
class TFont;

class FontRegistry {
public:
    FontRegistry() = default;
    ~FontRegistry();
    FontRegistry(const FontRegistry&) = delete;
    FontRegistry& operator=(const FontRegistry&) = delete;

    // The font of a file at a pixel size, made on first request. A file that cannot be read or
    // parsed logs "Error loading font: %s" (once for the file, then counts; a mod's font that
    // does not parse is instead one WARNING naming it and why) and gives a font without data
    // (which draws and measures nothing); it is kept, so the file is not tried again, and the
    // bytes of a file that did not parse are let go at once. A font made while an account is
    // charged holds its atlas for that account (TFont::atlasAccount).
    TFont* getFont(const TString& path, int32_t pixelSize);
    // Destroys every font; the bytes of charged files go back to their accounts (read again when
    // asked), the game's own and the fallback lists stay.
    void clearFonts();

    // The largest font file read. Real fonts stay far below: DejaVu Sans is 0.75 MB, TrueType
    // CJK fonts with tens of thousands of glyphs 4 to 24 MB.
    static constexpr int64_t kMaxFontFileBytes = int64_t(32) << 20;

    // The bytes kept for a file, or null (not requested yet, or unreadable).
    const TArray<uint8_t>* getFileBytes(const TString& path) const;
    int32_t getFontCount() const { return fonts.count(); }

private:
    // Reads a font file after checking its size and charging its bytes to the running account;
    // null (after one WARNING) when it is missing, too large, refused by the account or unread.
    TArray<uint8_t>* readFontFile(const TString& path);
    // Lets the bytes of a file go, giving them back to the account that held them.
    void dropFileBytes(const TString& path);

    THashMap<TString, TArray<TString>> fallbackFiles; // font file -> its fallback files
    THashMap<TString, TArray<uint8_t>*> fileData;     // font file -> bytes; null when unreadable
    THashMap<TString, TFont*> fonts;                  // path + pixel size -> font
    THashMap<TString, TCostAccount*> fileAccounts;    // font file -> the account holding its bytes
    TLogRepeats fileRefusals;                         // one line per refused file, then counts
};

// The UI fonts the game's own scripts use, copied into the data folder by the build.
extern const char* const kUiFontFiles[2];
// Logs an ERROR for each UI font file that is missing; true when all are there.
bool checkUiFontFiles();

// Loads the built-in Bitstream Vera Sans Mono under the name "veramono" (the debug text, the
// console, the editor). False, with an ERROR, when the build had no copy of it to embed.
bool loadVeraMono(TFont& font, int32_t pixelSize);
