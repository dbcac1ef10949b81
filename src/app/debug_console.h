// Console: the developer text overlay of a run, drawn straight onto the finished frame with its
// own font ("veramono", 18 pixels, the Latin-1 glyphs) through a text renderer with the scene
// renderer's glyph and rectangle shaders: the values scripts watch, the last log lines of mod
// scripts running from local folders and of console commands, the editor's hints while a level
// runs from the editor, and the screen-recording indicator. Owned by the game, cleared at every
// state switch. Main thread, except its log listener, which runs on the flushing thread under
// the log's mutex (the lines it fills are guarded by their own lock).
//
//   console.setWatch("speed", "12.5");      // shown until the next state switch
//   console.draw(fromEditor, recording);    // onto the bound target, after the game view
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tvec.h"
#include "tlib/base/tthread.h"

class Renderer;
class TFont;
class TRendererContext;
class TTextContextTarget;
class TTextRenderer;

// The log tag of console output: the console shows every entry that carries it.
constexpr uint32_t LOG_TAG_CONSOLE = 0x200;

struct ConsoleWatch {
    TString name;
    TString value;
    bool fresh = false;  // set since the last draw
};

class Console {
public:
    static constexpr int32_t kMaxWatches = 20;
    static constexpr int32_t kLineCount = 20;
    static constexpr float kLineSeconds = 20.0f;  // lines stay, then fade out during one second

    static constexpr int32_t kFontPixels = 18;
    // The smallest text that still reads: on a small window the text stops shrinking with it.
    static constexpr float kMinFontPixels = 13.0f;
    // The lowest line ends above the HUD's message line (whose text reaches up to 985 of 1080).
    static constexpr float kLinesBottom = 950.0f;
    // Where the watches and lines start from the left, in 1920 x 1080 units.
    static constexpr float kLinesLeft = 50.0f;

    // Adds its listener to the log. With a renderer it builds its font and text renderer on
    // the renderer's context; without one (tools and tests of the lines alone) it draws nothing.
    explicit Console(Renderer* renderer = nullptr);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // A watch of that name takes the value (and stays in its place); a new one is appended,
    // dropping the oldest when 20 are held.
    void setWatch(const TString& name, const TString& value);
    // Into the next slot of the line ring; the fade starts again.
    void addLine(const TString& text);
    // Empties the watches and the lines.
    void clear();
    // Watches, lines and hints onto the bound target, in units of a 1920 x 1080 screen scaled
    // to the context's output. False when the console cannot draw (no renderer, or no font).
    bool draw(bool startedFromEditor, bool recording);
    // "RECORDING" (blinking by the frame count) and how to stop it; false as draw.
    bool drawRecordingIndicator(int32_t frameCount, const TString& stopKey);
    // The height of one text line in 1920 x 1080 units.
    float lineHeight() const;

    const TArray<ConsoleWatch>& watches() const { return mWatches; }
    // The lines the overlay shows now, newest last (fewer when some take several text lines),
    // each broken into text lines that fit the output's width as the last draw measured it
    // (a mod's WARNING naming a file and its reason runs past the right edge of a small window).
    void visibleLines(TArray<TString>& out);
    // The characters a text line holds across the output, as the last draw measured it (0: not
    // measured, no line is broken).
    int32_t columns() const { return mColumns; }
    // Seconds since the last line came.
    float secondsSinceLine() const { return mFadeTimer.elapsedSeconds(); }

private:
    class LogListener : public TLogListener {
    public:
        explicit LogListener(Console* console);
        void write(const TLogEntry& entry) override;
        Console* console;
    };

    // A text of the game's language tables by its key; the key itself (and a WARNING, once)
    // where there is none.
    TString text(const char* key);
    // Queues one text for the next flush.
    void queueText(float x, float y, const TString& text, const TColor& colour);
    // Draws what was queued onto the bound target; false when nothing could be drawn.
    bool flushTexts();
    // Takes the output's size for this frame's texts: the screen's scale from 1920 x 1080, and
    // how much larger than that the text is drawn so that it stays readable.
    void measureOutput();

    Renderer* mRenderer = nullptr;
    TFont* mFont = nullptr;
    TTextContextTarget* mTextTarget = nullptr;
    TTextRenderer* mText = nullptr;
    float mScreenScale = 1.0f;  // output pixels per 1920 x 1080 unit
    float mTextStretch = 1.0f;  // the text's scale over the screen's (1, or more on a small window)
    int32_t mColumns = 0;       // characters of a text line from the lines' left edge to the output's right
    TInlineArray<ConsoleWatch, 32> mWatches;
    TString mLines[kLineCount];
    int32_t mNewest = -1;
    int32_t mLineCount = 0;  // slots filled since the last clear, at most kLineCount
    mutable TMutex mLinesLock;
    LogListener mListener;
    TTimer mFadeTimer;
    bool mMissingTextsLogged = false;
};
