// FontRegistry: the fonts that scripts ask for by file path and pixel size. It reads every font
// file once and keeps its bytes (the game's own for its whole life, so that fonts are made again
// from memory after clearFonts), keeps one TFont per path and size, and gives each font the
// fallback fonts found beside its file ("<base>_<suffix>.ttf"). A file larger than any real font
// is refused by its size before it is read; the bytes of a file read while an account is charged
// (TChargeTo: a mod's font) are held for that account until clearFonts. A mod's file may be read
// in pieces over frames: an ordinary CJK font of 16 to 32 MB takes longer to read than a mod's
// share of a frame (8 ms when twelve share it). The game object owns the one registry; main thread.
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
    //
    // While an account is charged, `readSliceNs` paces the first read of the file and of its
    // fallbacks: above 0 they are read in pieces of kReadPieceBytes for about that much of the
    // processor time TCostAccount's clock reads (a reading after each piece; none for the one
    // piece of a small file), below 0 nothing is read now; 0 reads them at once, as the game's own files always are. Until all their bytes are
    // in, the answer is a font without data, the same one at every ask (nothing is logged for
    // the wait); once they are, that font is made and kept. The size is checked and charged
    // before the first piece, so a refusal is told at once.
    TFont* getFont(const TString& path, int32_t pixelSize, int64_t readSliceNs = 0);
    // Whether a font of the file asks for reading: the bytes of the file or of one of its
    // fallbacks are not all in yet (for a caller that asks for a slice only when one is needed).
    bool needsReading(const TString& path) const;
    // Destroys every font; the bytes of charged files go back to their accounts (read again when
    // asked), as do those of reads going on, the game's own and the fallback lists stay.
    void clearFonts();

    // The largest font file read. Real fonts stay far below: DejaVu Sans is 0.75 MB, TrueType
    // CJK fonts with tens of thousands of glyphs 4 to 24 MB.
    static constexpr int64_t kMaxFontFileBytes = int64_t(32) << 20;
    // A piece of a read paced by a slice: well under a millisecond from a disk's cache, a small
    // part of the 8 ms a mod has of a frame when twelve share it.
    static constexpr int64_t kReadPieceBytes = int64_t(256) << 10;
    // The most reads one account has going on at once (each holds its file open between frames);
    // a further file waits, and the slice it was asked with goes to one of them.
    static constexpr int32_t kMaxReadsPerAccount = 4;

    // The bytes kept for a file, or null (not requested yet, being read, or unreadable).
    const TArray<uint8_t>* getFileBytes(const TString& path) const;
    int32_t getFontCount() const { return fonts.count(); }
    // Reads going on (their bytes are charged to their accounts already).
    int32_t getReadCount() const { return reads.count(); }

private:
    struct FileRead;
    // Opens a font file, checks its size and charges its bytes to the running account; null
    // (after one WARNING) when it is missing, too large or refused by the account.
    FileRead* openFontFile(const TString& path);
    // Reads the next piece (`whole`: all that is left); false when the stream failed.
    static bool readPiece(FileRead& read, bool whole);
    // Ends a read: its bytes are kept for the file (null when they are not all in), its
    // fallbacks found once, and the charge goes with the bytes (given back when null).
    void endRead(const TString& path, FileRead* read, bool complete);
    // The steps of one ask's reads within its slice.
    class Pace;
    // The first read of a file and of its fallbacks, at once (no pace) or within the pace's
    // slice; true when all their bytes are in (or they were refused).
    bool readFiles(const TString& path, Pace* pace);
    // Lets the bytes of a file go, giving them back to the account that held them.
    void dropFileBytes(const TString& path);
    // Ends every read going on, giving its bytes back.
    void dropReads();

    THashMap<TString, TArray<TString>> fallbackFiles; // font file -> its fallback files
    THashMap<TString, TArray<uint8_t>*> fileData;     // font file -> bytes; null when unreadable
    THashMap<TString, TFont*> fonts;                  // path + pixel size -> font
    THashMap<TString, TCostAccount*> fileAccounts;    // font file -> the account holding its bytes
    THashMap<TString, FileRead*> reads;               // font file -> its read going on
    THashMap<TString, TFont*> waitingFonts;           // path + pixel size -> the font its reads wait for
    TLogRepeats fileRefusals;                         // one line per refused file, then counts
};

// The UI fonts the game's own scripts use, copied into the data folder by the build.
extern const char* const kUiFontFiles[2];
// Logs an ERROR for each UI font file that is missing; true when all are there.
bool checkUiFontFiles();

// Loads the built-in Bitstream Vera Sans Mono under the name "veramono" (the debug text, the
// console, the editor). False, with an ERROR, when the build had no copy of it to embed.
bool loadVeraMono(TFont& font, int32_t pixelSize);
