#include "app/debug_console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/debug_commands.h"
#include "app/debug_windows.h"
#include "../support/log_capture.h"
#include "game_test_support.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tregistry.h"
#include "tlib/gfx/text/tfont.h"
#include "tlib/gfx/text/tfont_registry.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/timagecoder_png.h"

TEST(DebugConsoleTest, WatchesKeepTheirPlaceAndTheOldestGoesAtTwentyOne)
{
    Console console;
    for (int i = 0; i < 20; i++)
        console.setWatch(TString::format("w%d", i), "0");
    console.setWatch("w5", "updated");
    ASSERT_EQ(console.watches().count(), 20);
    EXPECT_EQ(console.watches()[5].value, "updated");
    console.setWatch("w20", "new");
    ASSERT_EQ(console.watches().count(), 20);
    EXPECT_EQ(console.watches()[0].name, "w1");
    EXPECT_EQ(console.watches()[19].name, "w20");
    EXPECT_TRUE(console.watches()[19].fresh);
}

TEST(DebugConsoleTest, LinesFillTwentyRowsNewestAtTheBottom)
{
    Console console;
    for (int i = 0; i < 19; i++)
        console.addLine(TString::format("line %d", i));
    const TTimer sinceLastLine;  // started before the last line, on the same clock
    console.addLine("three\nrow\nline");
    TArray<TString> lines;
    console.visibleLines(lines);
    // The three-row line leaves room for 17 of the 19 before it.
    ASSERT_EQ(lines.count(), 18);
    EXPECT_EQ(lines[0], "line 2");
    EXPECT_EQ(lines[17], "three\nrow\nline");
    // The last line started the fade again: the console's time since it is no longer than
    // ours, however slow the machine.
    EXPECT_LE(console.secondsSinceLine(), sinceLastLine.elapsedSeconds());
    console.clear();
    console.visibleLines(lines);
    EXPECT_EQ(lines.count(), 0);
}

TEST(DebugConsoleTest, OnlyLocalModScriptsAndConsoleOutputReachTheOverlay)
{
    LogCapture log;
    Console console;
    {
        TLogFlagScope script(LOG_TAG_SCRIPT);
        TLog::print(LOG_INFO, "a built-in script's line");
        TLogFlagScope local(LOG_TAG_LOCALMOD);
        TLog::print(LOG_INFO, "a local mod's line");
    }
    {
        TLogFlagScope tag(LOG_TAG_CONSOLE);
        TLog::print(LOG_INFO, "console output");
    }
    TLog::print(LOG_INFO, "an engine line");
    TLog::flushAll();
    TArray<TString> lines;
    console.visibleLines(lines);
    ASSERT_EQ(lines.count(), 2);
    EXPECT_EQ(lines[0], "a local mod's line");
    EXPECT_EQ(lines[1], "console output");
}

TEST(DebugCommandsTest, CommandsActOnTheRegistryConsoleAndWindows)
{
    LogCapture log;
    Registry registry;
    Console console;
    DebugWindows windows;
    DebugCommands commands;
    int toggles = 0;
    DebugCommands::Targets targets;
    targets.registry = &registry;
    targets.console = &console;
    targets.windows = &windows;
    targets.toggleProfiler = [](void* count) { ++*static_cast<int*>(count); };
    targets.context = &toggles;
    commands.setTargets(targets);

    EXPECT_TRUE(commands.run("set dev.speed 2.5 fast"));
    EXPECT_EQ(registry.getString("dev.speed"), "2.5 fast");
    EXPECT_TRUE(commands.run("get dev.speed"));
    EXPECT_TRUE(log.contains("dev.speed = 2.5 fast"));
    EXPECT_TRUE(commands.run("clear dev.speed"));
    EXPECT_FALSE(registry.hasKey("dev.speed"));
    EXPECT_TRUE(commands.run("watch hp 100"));
    ASSERT_EQ(console.watches().count(), 1);
    EXPECT_EQ(console.watches()[0].value, "100");
    EXPECT_TRUE(commands.run("LOG"));
    EXPECT_TRUE(windows.logShown);
    EXPECT_TRUE(commands.run("profiler"));
    EXPECT_EQ(toggles, 1);

    const struct {
        const char* line;
    } kRefused[] = {{"fly"}, {"set"}, {"get"}, {""}};
    for (const auto& c : kRefused)
        EXPECT_FALSE(commands.run(c.line)) << c.line;
    EXPECT_EQ(log.count("Unknown console command: "), 3u);
}

// ---- Drawn ------------------------------------------------------------------------------------

namespace {

// The console's texts on a Width x Height target of the software OpenGL driver (at 1920 x 1080
// its units are pixels): each text in its own font, in white at the alpha it is given.
template <int Width, int Height>
class ConsoleDrawAt : public HeadlessGameTestAt<Width, Height> {
protected:
    using Base = HeadlessGameTestAt<Width, Height>;
    using Base::game;
    using Base::gl;
    static constexpr int kWidth = Width;
    static constexpr int kHeight = Height;

    // The target cleared to black, the console drawn over it; rows from the top, RGB.
    std::vector<uint8_t> drawn(Console& console, bool startedFromEditor)
    {
        gl->setFbo(target, -1, nullptr);
        const TColor black(0.0f, 0.0f, 0.0f, 1.0f);
        gl->clear(true, false, false, &black);
        EXPECT_TRUE(console.draw(startedFromEditor, false));
        const TString name = TString(startedFromEditor ? "console-editor-" : "console-") + TString::format("%d", kHeight);
        return this->readTarget(target, name.c_str());
    }
    // The brightest channel within a box, and outside every box given.
    struct Box {
        int x0, y0, x1, y1;
        bool holds(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
    };
    static int brightestIn(const std::vector<uint8_t>& rgb, const Box& box)
    {
        int most = 0;
        for (int y = std::max(0, box.y0); y < std::min(kHeight, box.y1); y++)
            for (int x = std::max(0, box.x0); x < std::min(kWidth, box.x1); x++)
                for (int c = 0; c < 3; c++)
                    most = std::max(most, int(rgb[(size_t(y) * kWidth + x) * 3 + c]));
        return most;
    }
    static int brightestOutside(const std::vector<uint8_t>& rgb, const std::vector<Box>& boxes)
    {
        int most = 0;
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++) {
                bool inside = false;
                for (const Box& b : boxes)
                    inside = inside || b.holds(x, y);
                if (!inside)
                    for (int c = 0; c < 3; c++)
                        most = std::max(most, int(rgb[(size_t(y) * kWidth + x) * 3 + c]));
            }
        return most;
    }
    void SetUp() override
    {
        Base::SetUp();
        if (this->IsSkipped() || this->HasFatalFailure())
            return;
        TFboDesc desc;
        desc.width = kWidth;
        desc.height = kHeight;
        desc.colourFormats[0] = TF_RGBA8_UNORM;
        desc.colourCount = 1;
        target = gl->createFbo(&desc, "ConsoleDrawTest");
        ASSERT_NE(target, nullptr);
    }
    void TearDown() override
    {
        if (target)
            releaseFbo(target);
        Base::TearDown();
    }
    TFbo* target = nullptr;
};
using ConsoleDrawTest = ConsoleDrawAt<1920, 1080>;
using ConsoleDrawSmallTest = ConsoleDrawAt<640, 360>;

}  // namespace

TEST_F(ConsoleDrawTest, WatchesLinesAndHintsAreDrawnWhereTheyBelongInTheConsoleFont)
{
    Console console(game->getRenderer());
    // The console's own font: "veramono" at 18 pixels, every character as wide as the next.
    TFont font;
    ASSERT_TRUE(loadVeraMono(font, Console::kFontPixels));
    font.addLatin1Glyphs();
    const int advance = font.findGlyph('0')->advance;
    int32_t ascent = 0, descent = 0, gap = 0;
    font.getMetrics(ascent, descent, gap);
    const int line = ascent - descent + gap;
    EXPECT_FLOAT_EQ(console.lineHeight(), float(line));
    ASSERT_GT(advance, 5);
    // A text's box: its pen position on the baseline, as many advances as characters, from
    // the ascent above to the descent below (two pixels of the glyphs' soft edge around).
    const auto box = [&](int x, int y, const char* text) {
        return Box{x - 2, y - ascent - 2, x + int(strlen(text)) * advance + 2, y - descent + 2};
    };

    console.setWatch("speed", "12.5");
    console.setWatch("gear", "3");
    console.addLine("first line");
    console.addLine("newest line");
    const Box speed = box(50, 70, "speed = 12.5"), gear = box(50, 70 + line, "gear = 3");
    const int bottom = int(Console::kLinesBottom);
    const Box first = box(50, bottom - 2 * line, "first line"), newest = box(50, bottom - line, "newest line");
    std::vector<uint8_t> rgb = drawn(console, false);
    for (const Box& b : {speed, gear, first, newest})
        EXPECT_GE(brightestIn(rgb, b), 220) << "white text at " << b.x0 << ", " << b.y0;
    EXPECT_LE(brightestOutside(rgb, {speed, gear, first, newest}), 8) << "nothing else";

    // Drawn once, the watches are no longer fresh: half their brightness; the lines stay.
    const Box back = box(15, 20, "F4 - Back to editor"), profiler = box(15, 20 + line, "F3 - Profiler");
    rgb = drawn(console, true);
    for (const Box& b : {speed, gear}) {
        EXPECT_GE(brightestIn(rgb, b), 100);
        EXPECT_LE(brightestIn(rgb, b), 140);
    }
    EXPECT_GE(brightestIn(rgb, newest), 220);
    // Started from the editor, the two hints.
    EXPECT_GE(brightestIn(rgb, back), 220);
    EXPECT_GE(brightestIn(rgb, profiler), 220);
    EXPECT_LE(brightestOutside(rgb, {speed, gear, first, newest, back, profiler}), 8);
}

// On a 640 x 360 window the console's text stops shrinking at a size that still reads, and its
// lines end above the HUD's message line (whose text reaches up to 985 of 1080).
TEST_F(ConsoleDrawSmallTest, LinesReadOnASmallWindowAndEndAboveTheHudsMessage)
{
    Console console(game->getRenderer());
    console.addLine("HgHgHg");
    const std::vector<uint8_t> rgb = drawn(console, false);
    int top = kHeight, lowest = -1;
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++)
            if (rgb[(size_t(y) * kWidth + x) * 3] > 128) {
                top = std::min(top, y);
                lowest = std::max(lowest, y);
            }
    ASSERT_GE(lowest, top) << "the line was drawn";
    // "Hg" reaches from the capital's top to the descender's foot: most of the text's height.
    EXPECT_GE(lowest - top + 1, 10) << "a line " << lowest - top + 1 << " pixels high";
    EXPECT_LE(lowest, int(985.0f * float(kHeight) / 1080.0f)) << "the line ends at row " << lowest;
}

// A hostile mod's WARNING, naming its file and the reason, is wider than a 640 x 360 window: it
// breaks into text lines that all end inside the window with the margin they start with, and
// every character is drawn.
TEST_F(ConsoleDrawSmallTest, ALineWiderThanTheWindowBreaksIntoLinesThatFitIt)
{
    Console console(game->getRenderer());
    const int characters = 150;
    console.addLine(TString(std::string(size_t(characters), 'H').c_str()));
    const std::vector<uint8_t> rgb = drawn(console, false);
    // A character's advance on this window: the font's, at the smallest size that still reads.
    TFont font;
    ASSERT_TRUE(loadVeraMono(font, Console::kFontPixels));
    font.addLatin1Glyphs();
    const float scale = std::max(float(kHeight) / 1080.0f, Console::kMinFontPixels / float(Console::kFontPixels));
    const float advance = float(font.findGlyph('0')->advance) * scale;
    // The rows of ink, each with its leftmost and rightmost lit column.
    struct Row {
        int x0, x1;
    };
    std::vector<Row> rows;
    bool inRow = false;
    for (int y = 0; y < kHeight; y++) {
        int x0 = kWidth, x1 = -1;
        for (int x = 0; x < kWidth; x++)
            if (rgb[(size_t(y) * kWidth + x) * 3] > 128) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
            }
        if (x1 < 0) {
            inRow = false;
            continue;
        }
        if (!inRow)
            rows.push_back({x0, x1});
        rows.back().x0 = std::min(rows.back().x0, x0);
        rows.back().x1 = std::max(rows.back().x1, x1);
        inRow = true;
    }
    ASSERT_GE(rows.size(), 2u) << "the line is broken";
    const int margin = int(50.0f * float(kHeight) / 1080.0f);
    int drawnCharacters = 0;
    for (const Row& row : rows) {
        EXPECT_GE(row.x0, margin - 2);
        EXPECT_LE(row.x1, kWidth - margin + 2) << "a row ends at the window's right edge";
        drawnCharacters += int(std::lround(float(row.x1 - row.x0 + 1) / advance));
    }
    EXPECT_NEAR(drawnCharacters, characters, int(rows.size())) << "every character is drawn";
}
