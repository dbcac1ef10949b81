#include "app/debug_console.h"

#include <algorithm>

#include "render/renderer.h"
#include "tlib/base/tcamera.h"
#include "tlib/base/tmat.h"
#include "tlib/gfx/text/tfont.h"
#include "tlib/gfx/text/tfont_registry.h"
#include "tlib/gfx/text/tlocalization.h"
#include "tlib/gfx/text/ttext_pipelines.h"
#include "tlib/gfx/text/ttext_renderer.h"
#include "tlib/gfx/trenderer_context.h"

namespace {

int32_t textLineCount(const TString& text)
{
    int32_t lines = 1;
    for (const char* c = text.c_str(); *c; c++)
        lines += *c == '\n';
    return lines;
}

// Characters, not bytes: a translation may hold letters of two bytes.
int32_t characterCount(const TString& text)
{
    int32_t count = 0;
    for (const char* c = text.c_str(); *c; c++)
        count += (static_cast<unsigned char>(*c) & 0xC0) != 0x80;
    return count;
}

// The text broken into lines of at most `columns` characters (0: as it is): after the last space
// that fits when there is one in the line's second half, else where the line is full.
TString wrapToColumns(const TString& text, int32_t columns)
{
    if (columns <= 0)
        return text;
    TString out;
    const char* c = text.c_str();
    while (*c) {
        // One text line: up to its newline or `columns` characters, whichever comes first.
        const char* start = c;
        const char* lastSpace = nullptr;
        int32_t count = 0;
        while (*c && *c != '\n' && count < columns) {
            if (*c == ' ' && count > columns / 2)
                lastSpace = c;
            c++;
            while ((static_cast<unsigned char>(*c) & 0xC0) == 0x80)  // the rest of a character
                c++;
            count++;
        }
        if (*c && *c != '\n' && lastSpace)
            c = lastSpace + 1;  // the space stays at the end of the line
        out += TString(start, int32_t(c - start));
        if (*c == '\n') {
            out += "\n";
            c++;
        } else if (*c) {
            out += "\n";
        }
    }
    return out;
}

const TColor kWhite(1.0f, 1.0f, 1.0f, 1.0f);
const TColor kRecordingRed(1.0f, 0.1f, 0.1f, 1.0f);

}  // namespace

Console::LogListener::LogListener(Console* owner) : console(owner)
{
    // The log hands over only script entries and console output...
    includeMask = LOG_TAG_SCRIPT | LOG_TAG_CONSOLE;
    excludeMask = 0;
    minLevel = LOG_DEBUG;
}

void Console::LogListener::write(const TLogEntry& entry)
{
    // ...and of the scripts only those of mods running from local folders.
    if ((entry.tags & (LOG_TAG_CONSOLE | LOG_TAG_LOCALMOD)) != 0)
        console->addLine(entry.text);
}

Console::Console(Renderer* renderer) : mRenderer(renderer), mListener(this)
{
    if (mRenderer && mRenderer->context()) {
        TRendererContext& context = *mRenderer->context();
        mFont = new TFont();
        // Without the font (a build without its copy) the console draws nothing; the loader
        // has said why.
        if (loadVeraMono(*mFont, kFontPixels)) {
            mFont->addLatin1Glyphs();
            mFont->buildAtlas(context);
        }
        mTextTarget = new TTextContextTarget(context);
        mText = new TTextRenderer(context);
        mText->setDrawTarget(mTextTarget);
        mText->font = mFont;
        mText->autoFlush = false;
    }
    TLog::addListener(&mListener);
}

Console::~Console()
{
    TLog::removeListener(&mListener);
    delete mText;
    delete mTextTarget;
    delete mFont;
}

float Console::lineHeight() const
{
    if (!mFont || !mFont->isLoaded())
        return float(kFontPixels);
    int32_t ascent = 0, descent = 0, gap = 0;
    mFont->getMetrics(ascent, descent, gap);
    return float(ascent - descent + gap);
}

void Console::measureOutput()
{
    mScreenScale = 1.0f;
    mTextStretch = 1.0f;
    if (!mRenderer || !mRenderer->context())
        return;
    TRendererContext& context = *mRenderer->context();
    const int width = context.getOutputWidth(), height = context.getOutputHeight();
    if (width <= 0 || height <= 0)
        return;
    // Positions are of a 1920 x 1080 screen, scaled as the immediate-mode UI scales its windows.
    mScreenScale = std::min(float(height) / 1080.0f, float(width) / 1920.0f);
    const float textScale = std::max(mScreenScale, kMinFontPixels / float(kFontPixels));
    mTextStretch = textScale / mScreenScale;
    // Every character of the font is as wide as its digits. The lines keep the margin on the
    // right that they have on the left.
    const TGlyph* digit = mFont && mFont->isLoaded() ? mFont->findGlyph('0') : nullptr;
    if (digit && digit->advance > 0) {
        const float across = float(width) / mScreenScale - 2.0f * kLinesLeft;
        const int32_t columns = int32_t(across / (float(digit->advance) * mTextStretch));
        TScopedLock lock(mLinesLock);
        mColumns = std::max(columns, 8);
    }
}

void Console::queueText(float x, float y, const TString& text, const TColor& colour)
{
    if (!mText)
        return;
    // The texts are drawn scaled by the text's scale, so their places are given in its units.
    mText->offset = TVec2(x, y) * (1.0f / mTextStretch);
    mText->glyphColor = colour;
    TVec2 end;
    mText->drawText(end, text.c_str(), 10000);
}

bool Console::flushTexts()
{
    if (!mText || !mFont || !mFont->isLoaded() || !mFont->getTexture())
        return false;
    TRendererContext& context = *mRenderer->context();
    const int width = context.getOutputWidth(), height = context.getOutputHeight();
    if (width <= 0 || height <= 0)
        return false;
    const float scale = mScreenScale * mTextStretch;
    TCamera screen;
    screen.setOrthographic(width, height, -1.0f, 1.0f);
    mTextTarget->setViewProjection(screen.viewProjection());
    TMat4 transform;
    transform.at(0, 0) = scale;
    transform.at(1, 1) = scale;
    // The renderer may have remade its pipelines since the last frame.
    mText->setShaders(mRenderer->textGlyphPipeline(), mRenderer->textRectPipeline());
    mText->flush(transform);
    mText->clear();
    return true;
}

void Console::setWatch(const TString& name, const TString& value)
{
    for (ConsoleWatch& watch : mWatches)
        if (watch.name == name) {
            watch.value = value;
            watch.fresh = true;
            return;
        }
    if (mWatches.count() >= kMaxWatches)
        mWatches.removeAt(0);
    ConsoleWatch watch;
    watch.name = name;
    watch.value = value;
    watch.fresh = true;
    mWatches.push(watch);
}

void Console::addLine(const TString& text)
{
    TScopedLock lock(mLinesLock);
    mNewest = (mNewest + 1) % kLineCount;
    mLines[mNewest] = text;
    mLineCount = mLineCount < kLineCount ? mLineCount + 1 : kLineCount;
    mFadeTimer.reset();
}

void Console::clear()
{
    mWatches.clear();
    TScopedLock lock(mLinesLock);
    for (TString& line : mLines)
        line = TString();
    mNewest = -1;
    mLineCount = 0;
}

void Console::visibleLines(TArray<TString>& out)
{
    out.clear();
    TScopedLock lock(mLinesLock);
    if (mNewest < 0)
        return;
    // From the newest backwards while the text lines fit in the 20 rows.
    int32_t rows = 0;
    TArray<TString> newestFirst;
    for (int32_t i = 0; i < mLineCount; i++) {
        const TString line = wrapToColumns(mLines[(mNewest - i + kLineCount) % kLineCount], mColumns);
        rows += textLineCount(line);
        if (rows > kLineCount)
            break;
        newestFirst.push(line);
    }
    for (int32_t i = newestFirst.count() - 1; i >= 0; i--)
        out.push(newestFirst[i]);
}

bool Console::draw(bool startedFromEditor, bool recording)
{
    if (mText)
        mText->clear();
    measureOutput();
    const float step = lineHeight() * mTextStretch;
    float y = 70.0f;
    for (ConsoleWatch& watch : mWatches) {
        TString text = watch.name + " = " + watch.value;
        if (text.length() > 10000)
            text = text.substring(0, 10000);
        queueText(50.0f, y, text, TColor(1.0f, 1.0f, 1.0f, watch.fresh ? 1.0f : 0.5f));
        watch.fresh = false;
        y += step;
    }

    const float t = mFadeTimer.elapsedSeconds() - kLineSeconds;
    const float alpha = 1.0f - (t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t));
    TArray<TString> lines;
    visibleLines(lines);
    if (alpha > 0.0f && lines.count() > 0) {
        // The newest line at the bottom, each older one above it.
        float bottom = kLinesBottom;
        for (int32_t i = lines.count() - 1; i >= 0; i--) {
            bottom -= step * float(textLineCount(lines[i]));
            queueText(kLinesLeft, bottom, lines[i], TColor(1.0f, 1.0f, 1.0f, alpha));
        }
    }

    if (startedFromEditor && !recording) {
        queueText(15.0f, 20.0f, text("ui_console_back_to_editor"), kWhite);
        queueText(15.0f, 20.0f + step, text("ui_console_profiler"), kWhite);
    }
    return flushTexts();
}

TString Console::text(const char* key)
{
    const Localization* localization = getLocalization();
    const TString translated = localization ? localization->translate(TString("loc@") + key) : TString();
    if (!translated.isEmpty())
        return translated;
    // Without the game's tables (a tool) or the key, the key itself shows what is missing.
    if (!mMissingTextsLogged) {
        TLog::printf(LOG_WARNING, "Console: no text for \"%s\" in the language tables; the key is shown", key);
        mMissingTextsLogged = true;
    }
    return key;
}

bool Console::drawRecordingIndicator(int32_t frameCount, const TString& stopKey)
{
    if (mText)
        mText->clear();
    measureOutput();
    const TString recording = text("ui_console_recording");
    if (frameCount % 50 < 25)
        queueText(15.0f, 20.0f, recording, kRecordingRed);
    // One character's width past the label, in every language and however large the text is
    // drawn (the font's characters are all as wide as its digits).
    const TGlyph* digit = mFont && mFont->isLoaded() ? mFont->findGlyph('0') : nullptr;
    const float advance = digit ? float(digit->advance) : 0.6f * float(kFontPixels);
    const float after = 15.0f + float(characterCount(recording) + 1) * advance * mTextStretch;
    // The key's name goes in as it is (a comma in a text reference would split it).
    TString stop = text("ui_console_stop_recording");
    const int place = stop.find("{string}");
    if (place >= 0)
        stop = stop.replaceRange(place, place + 8, stopKey);
    queueText(after, 20.0f, stop, kRecordingRed);
    return flushTexts();
}
