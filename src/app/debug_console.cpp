#include "app/debug_console.h"

#include <imgui.h>

#include "tlib/gfx/imgui/imgui_backend.h"

namespace {

constexpr float kFontPixels = 18.0f;
// The smallest text that still reads: on a small window the text stops shrinking with it.
constexpr float kMinFontPixels = 13.0f;
// The lowest line ends above the HUD's message line (centred 80 units above the bottom).
constexpr float kLinesBottom = 950.0f;

// The text's height in pixels on the present screen.
float fontPixels()
{
    const float scaled = kFontPixels * getUiScale();
    return scaled > kMinFontPixels ? scaled : kMinFontPixels;
}

// A line's height on a 1920 x 1080 screen.
float lineHeight()
{
    const float scale = getUiScale();
    return scale > 0.0f ? fontPixels() / scale : kFontPixels;
}

// Text onto the UI's background at a position on a 1920 x 1080 screen.
void overlayText(float x, float y, const TString& text, float r, float g, float b, float a)
{
    const float scale = getUiScale();
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    list->AddText(ImGui::GetFont(), fontPixels(), ImVec2(x * scale, y * scale),
                  ImGui::GetColorU32(ImVec4(r, g, b, a)), text.c_str());
}

int32_t textLineCount(const TString& text)
{
    int32_t lines = 1;
    for (const char* c = text.c_str(); *c; c++)
        lines += *c == '\n';
    return lines;
}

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

Console::Console() : mListener(this)
{
    TLog::addListener(&mListener);
}

Console::~Console()
{
    TLog::removeListener(&mListener);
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
        const TString& line = mLines[(mNewest - i + kLineCount) % kLineCount];
        rows += textLineCount(line);
        if (rows > kLineCount)
            break;
        newestFirst.push(line);
    }
    for (int32_t i = newestFirst.count() - 1; i >= 0; i--)
        out.push(newestFirst[i]);
}

void Console::draw(bool startedFromEditor, bool recording)
{
    const float line = lineHeight();
    float y = 70.0f;
    for (ConsoleWatch& watch : mWatches) {
        TString text = watch.name + " = " + watch.value;
        if (text.length() > 10000)
            text = text.substring(0, 10000);
        overlayText(50.0f, y, text, 1.0f, 1.0f, 1.0f, watch.fresh ? 1.0f : 0.5f);
        watch.fresh = false;
        y += line;
    }

    const float t = mFadeTimer.elapsedSeconds() - kLineSeconds;
    const float alpha = 1.0f - (t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t));
    TArray<TString> lines;
    visibleLines(lines);
    if (alpha > 0.0f && lines.count() > 0) {
        // The newest line at the bottom, each older one above it.
        float bottom = kLinesBottom;
        for (int32_t i = lines.count() - 1; i >= 0; i--) {
            bottom -= line * float(textLineCount(lines[i]));
            overlayText(50.0f, bottom, lines[i], 1.0f, 1.0f, 1.0f, alpha);
        }
    }

    if (startedFromEditor && !recording) {
        overlayText(15.0f, 20.0f, "F4 - Back to editor", 1.0f, 1.0f, 1.0f, 1.0f);
        overlayText(15.0f, 20.0f + line, "F3 - Profiler", 1.0f, 1.0f, 1.0f, 1.0f);
    }
}

void Console::drawRecordingIndicator(int32_t frameCount, const TString& stopKey)
{
    if (frameCount % 50 < 25)
        overlayText(15.0f, 20.0f, "RECORDING", 1.0f, 0.1f, 0.1f, 1.0f);
    overlayText(110.0f, 20.0f, "Press " + stopKey + " to stop", 1.0f, 0.1f, 0.1f, 1.0f);
}
