// What a mod's font may cost through UiFont and UiText: the file is admitted by its size before
// it is read and held for the mod; a glyph of more points than any real font has is refused
// before its distance field is made; an honest but costly glyph is made a step at a time within
// what the script has left of its frame and shows in a later frame. Each refusal is one WARNING
// naming the font. The processor clock is driven: every reading of the glyph work's clock
// stands for one step, so the verdicts are counted in steps, the same on any machine (or, where
// what a step passes a small grant by is tested, the clock moves by the tests the distance
// fields computed).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "../../support/passes_for_share.h"
#include "../../support/stopped_clock.h"
#include "../../support/test_data.h"
#include "../../support/truetype_writer.h"
#include "tlib/base/tcost_account.h"
#include "tlib/gfx/text/tfont.h"
#include "tlib/gfx/text/ttruetype.h"
#include "tlib/script/tluascript.h"
#include "ui_test_support.h"

namespace {

const char* const kMod = "local-font-bounds";

TString& fontModFolder()
{
    static TString folder;
    return folder;
}

// The scripts' clock and the glyph work's: a reading of the latter is a step of this many ns.
uint64_t gClockNs = 0;
constexpr uint64_t kStepNs = 500'000;
uint64_t scriptClock()
{
    return gClockNs;
}
uint64_t glyphWorkClock()
{
    return gClockNs += kStepNs;
}

// The hostile forms, each a few kilobytes of bytes or a sparse file.
std::string starFont(int points, int components)
{
    TrueTypeWriter font;
    const uint16_t star = font.addStar(points);
    if (components > 0)
        font.map('A', font.addComposite(star, components));
    font.map('B', star);
    return font.bytes();
}

// A thousand glyphs of 2,000 points each (U+4E00 onwards), each placing the same outline.
std::string thousandGlyphFont()
{
    TrueTypeWriter font;
    const uint16_t star = font.addStar(2000);
    for (uint32_t i = 0; i < 1000; i++)
        font.map(0x4E00 + i, font.addComposite(star, 1));
    return font.bytes();
}

std::string thousandGlyphText()
{
    std::string text;
    for (uint32_t c = 0x4E00; c < 0x4E00 + 1000; c++) {
        text.push_back(char(0xE0 | (c >> 12)));
        text.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        text.push_back(char(0x80 | (c & 0x3F)));
    }
    return text;
}

class UiFontBoundsTest : public ::testing::Test {
protected:
    UiFontBoundsTest() : owned(std::make_unique<ConstantsRenderer>()), ui(owned.get())
    {
        // Every script of the test is one of the mod kMod, whose folder is the scratch folder.
        fontModFolder() = TString(ui.folder.path().c_str());
        ScriptHostHooks hooks = scriptHostHooks();
        hooks.findModByPath = [](const TString&, ScriptMod& mod) {
            mod.id = kMod;
            mod.folder = fontModFolder();
            mod.sourceKind = 3;
            return true;
        };
        setScriptHostHooks(hooks);
        // Small glyphs: the real work stays short while the driven clock decides.
        ui.link.height = 216;
        TLuaScript::setProcessorClock(&scriptClock);
        TCostAccount::setProcessorClock(&glyphWorkClock);
    }
    ~UiFontBoundsTest() override
    {
        TCostAccount::setProcessorClock(nullptr);
        TLuaScript::setProcessorClock(nullptr);
        TLuaScript::setFrameProcessorLimit(-1);
        TCostAccount::setWorkAllowance(0, 0);
        TCostAccount::setOwnerLimit(0);
    }

    // The host of a mod script that draws `text` in the font file `name` every frame.
    Hud* fontScript(const std::string& name, const std::string& text)
    {
        return ui.load("TEXT = [[" + text + "]]\n"
                       "function draw() UiFont('" + name + "', 10) UiText(TEXT) end");
    }
    // One frame of the host; returns the processor time the driven clock saw pass in it.
    uint64_t frame(Hud& host)
    {
        TLuaScript::beginFrame();
        const uint64_t before = gClockNs;
        ui.draw(host);
        return gClockNs - before;
    }

    std::unique_ptr<ConstantsRenderer> owned;
    UiHosts ui;
    LogCapture log{LOG_WARNING};
};

// A sparse file of `size` bytes beginning with `head`.
void writeSparse(const std::string& path, const std::string& head, int64_t size)
{
    ScratchFolder::writeFile(path, head);
    ASSERT_EQ(truncate(path.c_str(), off_t(size)), 0) << path;
}

// Every hostile form through UiFont and UiText: drawn or refused, each frame within the
// script's share, one WARNING naming the font, the file's bytes held for the mod.
TEST_F(UiFontBoundsTest, HostileFontsAreDrawnOrRefusedWithinTheScriptsShare)
{
    struct Case {
        const char* name;
        std::string bytes;
        int64_t sparseSize;  // 0: the bytes as they are
        std::string text;
        const char* warning; // null: every glyph drawn
        int glyphs;          // of the text
        int drawnGlyphs;
    };
    const std::string ordinary = starFont(100, 0);
    const Case cases[] = {
        {"star.ttf", starFont(60000, 0), 0, "B", "glyph 1 not drawn: its outline has more than 4000 points", 1, 0},
        {"components.ttf", starFont(60000, 255), 0, "A", "glyph 2 not drawn: its outline has more than 4000 points", 1, 0},
        {"thousand.ttf", thousandGlyphFont(), 0, thousandGlyphText(), nullptr, 1000, 1000},
        {"gigabyte.ttf", std::string(), int64_t(1) << 30, "B", "refused: the file has 1073741824 bytes", 1, 0},
        {"oversized.ttf", ordinary, FontRegistry::kMaxFontFileBytes + 1, "B", "refused: the file has 33554433 bytes", 1,
         0},
        {"damaged.ttf", "no font at all, only words", 0, "B", "refused: it is no font the game reads", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = ui.folder / c.name;
        if (c.sparseSize > 0)
            writeSparse(path, c.bytes, c.sparseSize);
        else
            ScratchFolder::writeFile(path, c.bytes);
        Hud* host = fontScript(c.name, c.text);
        ASSERT_NE(host, nullptr);
        const TCostAccount& account = TCostAccount::of(kMod);
        const int64_t heldBefore = account.held();
        const TLuaGroupBudget* group = host->mLua.groupBudget();
        ASSERT_NE(group, nullptr);
        const uint64_t share = uint64_t(group->processorLimit());

        // Frames until every glyph is drawn (or refused): each within the share, and a glyph
        // cut short by it goes on in the next frame.
        int frames = 0;
        for (; frames < 200; frames++) {
            // The share, the step that passes it, and the readings that open the work.
            EXPECT_LE(frame(*host), share + 4 * kStepNs) << "frame " << frames;
            const TFont* font = ui.ui(*host).current.font;
            if (!font || !font->isLoaded() || font->codePoints.count() == c.glyphs)
                break;
        }
        EXPECT_LT(frames, 200);
        for (int i = 0; i < 3; i++)
            frame(*host);
        const TFont* font = ui.ui(*host).current.font;
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->getRenderCount(), c.drawnGlyphs);
        if (c.warning) {
            EXPECT_EQ(log.count(c.warning), 1u) << log.text();
            EXPECT_EQ(log.count(c.name), 1u) << "one line names the font: " << log.text();
            EXPECT_LE(account.held(), heldBefore + int64_t(c.bytes.size()));
        } else {
            EXPECT_EQ(log.count(c.name), 0u) << log.text();
            // The file's bytes and the glyph atlas (its image and its texture) are held for the
            // mod while its fonts live.
            const int64_t atlas = 2 * int64_t(font->atlasSide) * font->atlasSide;
            EXPECT_EQ(account.held(), heldBefore + int64_t(c.bytes.size()) + atlas);
            EXPECT_GT(frames, 1) << "the thousand glyphs take several frames' shares";
        }
        if (c.sparseSize > 0) {
            EXPECT_EQ(account.held(), heldBefore) << "a refused file is not read or held";
        }
        ui.fonts.clearFonts();
        ScriptUi::forgetAllFonts();
        EXPECT_EQ(account.held(), heldBefore) << "given back with the fonts";
        log.take();
    }
}

// A glyph whose own cost passes the work allowance is refused once, remembered, with one WARNING
// naming the font: by the cost its box and outline declare before any of it is made, or by the
// processor time it took over several frames. Text asking for it again costs nothing.
TEST_F(UiFontBoundsTest, AGlyphCostlierThanTheAllowanceIsRefusedOnceAndRemembered)
{
    struct Case {
        const char* name;
        const char* file;
        int64_t units;      // the work allowance
        int64_t ns;
        const char* warning;
        void (*reload)();   // what ends the refusal: the mod switched on again, a level's load
    };
    const Case cases[] = {
        {"by its declared cost", "declared.ttf", 1000, 0, "not drawn: its distance field at 2 pixels takes",
         [] { TCostAccount::of(kMod).forgetRefusedWork(); }},
        {"by the time it took", "timed.ttf", 0, 3 * int64_t(kStepNs), "not drawn: its distance field at 2 pixels took more than",
         [] { TCostAccount::forgetAllRefusedWork(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCostAccount::setWorkAllowance(c.units, c.ns);
        ScratchFolder::writeFile(ui.folder / c.file, starFont(2000, 0));
        Hud* host = fontScript(c.file, "B");
        ASSERT_NE(host, nullptr);
        for (int i = 0; i < 20; i++)
            frame(*host);
        const TFont* font = ui.ui(*host).current.font;
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->getRenderCount(), 0);
        EXPECT_EQ(font->getGlyphsInProgress(), 0);
        EXPECT_EQ(log.count(c.warning), 1u) << log.text();
        EXPECT_EQ(log.count(c.file), 1u) << log.text();
        // Remembered for the font: made again (as after a level change), it spends no step on
        // the glyph, only the readings that open and close the work of measuring and drawing.
        ui.fonts.clearFonts();
        ScriptUi::forgetAllFonts();
        const uint64_t before = gClockNs;
        frame(*host);
        EXPECT_LE(gClockNs - before, 4 * kStepNs);
        EXPECT_EQ(ui.ui(*host).current.font->getRenderCount(), 0);
        // Until its owner is reloaded, as the owner's other refused work: then it is tried
        // again, and drawn where the allowance now lets it.
        TCostAccount::setWorkAllowance(0, 0);
        c.reload();
        for (int i = 0; i < 50 && ui.ui(*host).current.font->getRenderCount() == 0; i++)
            frame(*host);
        EXPECT_EQ(ui.ui(*host).current.font->getRenderCount(), 1);
        ui.fonts.clearFonts();
        ScriptUi::forgetAllFonts();
        log.take();
    }
}

// The glyph atlas a mod's text fills is held for the mod: where the mod's account has no room
// for a larger one, the atlas stops growing with one WARNING naming the font, and the glyphs
// that do not fit are left out; given back with the fonts.
TEST_F(UiFontBoundsTest, AModsGlyphAtlasIsHeldForTheModAndStopsAtItsAccount)
{
    const std::string bytes = thousandGlyphFont();
    ScratchFolder::writeFile(ui.folder / "atlas.ttf", bytes);
    const TCostAccount& account = TCostAccount::of(kMod);
    const int64_t heldBefore = account.held();
    const int64_t firstAtlas = 2 * int64_t(TFont::kInitialAtlasSide) * TFont::kInitialAtlasSide;
    TCostAccount::setOwnerLimit(heldBefore + int64_t(bytes.size()) + firstAtlas + 1000);
    Hud* host = fontScript("atlas.ttf", thousandGlyphText());
    ASSERT_NE(host, nullptr);
    for (int i = 0; i < 200; i++) {
        frame(*host);
        EXPECT_LE(account.held(), account.limit()) << "frame " << i;
    }
    const TFont* font = ui.ui(*host).current.font;
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->codePoints.count(), 1000) << "every glyph made";
    EXPECT_EQ(font->atlasSide, TFont::kInitialAtlasSide) << "the first atlas holds some of them";
    EXPECT_EQ(account.held(), heldBefore + int64_t(bytes.size()) + firstAtlas);
    // Told once, then counted as later glyphs ask for the larger atlas again.
    const std::string refusal = "Font " + (ui.folder / "atlas.ttf") + " refused: it declares a glyph atlas of 512 x 512";
    EXPECT_GE(log.count(refusal), 1u) << log.text();
    EXPECT_EQ(log.count(refusal), 1u + log.count(refusal + " pixels (0.4 MB to hold); local-font-bounds holds"
                                                            " 0.2 MB of at most 0.2 MB (the same"))
        << log.text();
    EXPECT_EQ(log.count("is full"), 0u) << log.text();
    ui.fonts.clearFonts();
    ScriptUi::forgetAllFonts();
    EXPECT_EQ(account.held(), heldBefore) << "given back with the fonts";
}

// Text of 26 new glyphs, each the same honest star of 400 points placed for a letter: each
// glyph takes a few steps of its distance field, the text many frames' glyph work.
std::string lettersFont()
{
    TrueTypeWriter font;
    const uint16_t star = font.addStar(400);
    for (char c = 'A'; c <= 'Z'; c++)
        font.map(uint32_t(c), font.addComposite(star, 1));
    return font.bytes();
}

const char* const kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Every letter's glyph made (a text may ask for more, which the font lacks).
bool lettersMade(const TFont& font)
{
    for (const char* c = kLetters; *c; c++)
        if (!font.findGlyph(uint32_t(*c)))
            return false;
    return font.getGlyphsInProgress() == 0;
}

// Every native that lays text out makes the glyphs it lacks from one allowance a frame: what the
// frame's first text is given (half the share, as the scripts' clock stands still here), passed
// by one step of a distance field at most, however many times the native measures and draws
// (a button measures its label, cuts it and draws it; a text field draws its text twice and
// measures its prefixes; UiMeasureText measures each of its texts). Each draw reaches its end
// without a WARNING, and the text is whole within a bound of frames.
TEST_F(UiFontBoundsTest, EveryTextNativeMakesItsGlyphsFromTheFramesOneAllowance)
{
    ScratchFolder::writeFile(ui.folder / "letters.ttf", lettersFont());
    TLuaScript::setProcessorClock(&stoppedClock);
    constexpr int64_t kShare = 40 * int64_t(kStepNs);
    TLuaScript::setFrameProcessorLimit(kShare);
    const struct {
        const char* native;
        const char* lua;
    } kCases[] = {
        {"UiText", "UiText(TEXT)"},
        {"UiText wrapped", "UiWordWrap(40) UiText(TEXT)"},
        {"UiTextButton", "UiTextButton(TEXT)"},
        {"UiTextButton cut to its width", "UiButtonTextHandling(2) UiTextButton(TEXT, 60, 20)"},
        {"UiGetTextSize", "UiGetTextSize(TEXT)"},
        {"UiMeasureText", "UiMeasureText(0, TEXT, string.lower(TEXT), TEXT .. TEXT)"},
        {"UiTextInput", "UiTextInput(TEXT, 400, 40, true)"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.native);
        Hud* host = ui.load(std::string("TEXT = '") + kLetters + "'\nstarted, finished = 0, 0\n"
                            "function draw() started = started + 1 UiFont('letters.ttf', 50) " + c.lua +
                            " finished = finished + 1 end");
        ASSERT_NE(host, nullptr);
        int frames = 0;
        const TFont* font = nullptr;
        for (; frames < 200; frames++) {
            // The frame's allowance, the step that passes it, and the readings that open the
            // blocks of its texts.
            EXPECT_LE(frame(*host), uint64_t(kShare / 2) + 4 * kStepNs) << "frame " << frames;
            font = ui.ui(*host).current.font;
            if (font && lettersMade(*font))
                break;
        }
        ASSERT_NE(font, nullptr);
        EXPECT_TRUE(lettersMade(*font));
        EXPECT_GT(frames, 2) << "the glyphs take several frames' allowances";
        EXPECT_LT(frames, 200);
        EXPECT_EQ(host->mLua.getGlobalInt("finished"), host->mLua.getGlobalInt("started"));
        EXPECT_TRUE(log.lines().empty()) << log.text();
        ui.fonts.clearFonts();
        ScriptUi::forgetAllFonts();
    }
}

// The clock of a busy mod: the scripts' readings and the glyph work's each move it one reading,
// so the script's share is spent by its own Lua (a reading every 16,000 instructions, as
// ordinary Lua runs) and by the glyphs its text makes.
constexpr uint64_t kBusyReadingNs = 60'000;
uint64_t busyClock()
{
    return gClockNs += kBusyReadingNs;
}

// A mod whose own Lua takes about 70% of its share each frame, beside eleven others (its share
// a twelfth of a 100 ms frame): its glyphs take their small part of the share, so its text shows
// within a bound of frames, and its draw, which goes on after the text, reaches its end in every
// frame without a WARNING. Given only what is left past half the share, which such a mod never
// has, its text would never show.
TEST_F(UiFontBoundsTest, ABusyModsTextShowsWithinABoundOfFrames)
{
    ScratchFolder::writeFile(ui.folder / "letters.ttf", lettersFont());
    TLuaScript::setProcessorClock(&busyClock);
    TCostAccount::setProcessorClock(&busyClock);
    constexpr int64_t kShare = 100'000'000 / 12;
    TLuaScript::setFrameProcessorLimit(kShare);
    Hud* host = ui.load(std::string(kBusyRecordsLua) + "TEXT = '" + kLetters + R"('
makeRecords(1000)
started, finished = 0, 0
function tick()
	walkRecords(passes)
end
function draw()
	started = started + 1
	UiFont('letters.ttf', 100)
	UiText(TEXT)
	local sum = 0
	for i = 1, 200 do sum = sum + records[i].x end
	finished = finished + 1
end
)");
    ASSERT_NE(host, nullptr);
    // Passes of the records that take about 70% of the share, measured on the script's clock.
    const auto tickAlone = [&](int passes) {
        host->mLua.pauseFrameBudget(true);
        EXPECT_TRUE(host->mLua.runString(("passes = " + std::to_string(passes)).c_str()));
        host->mLua.pauseFrameBudget(false);
        TLuaScript::beginFrame();
        host->tick(1.0f / 60.0f, ui.input);
        return host->mLua.processorUsedThisFrame();
    };
    const int passes = passesForProcessor(tickAlone, kShare * 2 / 3);
    ASSERT_GT(passes, 0);
    const int64_t ownLua = tickAlone(passes);
    EXPECT_GE(ownLua, kShare * 6 / 10) << "the mod's own Lua takes most of its share";
    EXPECT_LE(ownLua, kShare * 8 / 10);

    int frames = 0;
    const TFont* font = nullptr;
    int64_t busiest = 0;
    for (; frames < 400; frames++) {
        TLuaScript::beginFrame();
        ui.draw(*host);  // its tick, then its draw
        busiest = std::max(busiest, host->mLua.processorUsedThisFrame());
        font = ui.ui(*host).current.font;
        if (font && lettersMade(*font))
            break;
    }
    std::printf("[ measured ] own Lua %lld%% of the share, the busiest frame %lld%%, text whole in %d frames\n",
                (long long)(ownLua * 100 / kShare), (long long)(busiest * 100 / kShare), frames);
    EXPECT_LE(busiest, kShare);
    ASSERT_NE(font, nullptr);
    EXPECT_TRUE(lettersMade(*font)) << "not shown in " << frames << " frames";
    EXPECT_LE(frames, 60) << "a second of frames";
    EXPECT_EQ(host->mLua.getGlobalInt("finished"), host->mLua.getGlobalInt("started")) << "draws cut short";
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

// A machine's processor clock as the work moves it, which the scripts and the glyph work both
// read: the script's instructions of the frame at 5 ns each, and the tests its distance fields
// computed at 27 ns each (the slowest measured on a busy machine), so that a step of a distance
// field costs by its tests.
const TLuaGroupBudget* gWorkGroup = nullptr;
uint64_t gWorkFrameBase = 0;
int64_t gWorkTestsBase = 0;
constexpr uint64_t kNsPerTest = 27;
uint64_t workClock()
{
    const uint64_t now = gWorkFrameBase + uint64_t(gWorkGroup->usedThisFrame()) * 5 +
                         uint64_t(TGlyphSdf::testsComputed() - gWorkTestsBase) * kNsPerTest;
    gClockNs = std::max(gClockNs, now);
    return gClockNs;
}
void beginWorkFrame()
{
    gWorkFrameBase = gClockNs;
    gWorkTestsBase = TGlyphSdf::testsComputed();
    TLuaScript::beginFrame();
}

// A script whose own Lua takes 95% of its share (a 2.7 ms share: twelve mods in 32 ms) and whose
// draw then shows a line of new glyphs and goes on: its glyphs are given a small part of what is
// left, and a step of a distance field, which costs by its tests, passes that by a part of it
// only. The draw reaches its end without a WARNING in every frame, and the line shows within a
// bound of frames. A step of a fixed count of tests (a whole glyph of the font at this size) took
// the glyphs' grant several times over and cut the draw.
TEST_F(UiFontBoundsTest, AScriptAt95PercentOfItsShareMakesItsGlyphsWithoutPassingIt)
{
    ScratchFolder::writeFile(ui.folder / "hud.ttf", ScratchFolder::readFile(sourceFolder() + "/data/ui/font/DejaVuSans.ttf"));
    constexpr int64_t kShare = 2'700'000;
    TLuaScript::setFrameProcessorLimit(kShare);
    Hud* host = ui.load(std::string(kBusyRecordsLua) + R"(
LINE = "Wave 3/9"
makeRecords(200)
passes, showText, started, finished = 0, false, 0, 0
function draw()
	started = started + 1
	walkRecords(passes)
	if showText then
		UiFont('hud.ttf', 40)
		UiText(LINE)
	end
	local sum = 0
	for i = 1, 100 do sum = sum + records[i].x end
	finished = finished + 1
end
)");
    ASSERT_NE(host, nullptr);
    gWorkGroup = host->mLua.groupBudget();
    ASSERT_NE(gWorkGroup, nullptr);
    TLuaScript::setProcessorClock(&workClock);
    TCostAccount::setProcessorClock(&workClock);
    const auto frameWith = [&](int passes) {
        host->mLua.pauseFrameBudget(true);
        EXPECT_TRUE(host->mLua.runString(("passes = " + std::to_string(passes)).c_str()));
        host->mLua.pauseFrameBudget(false);
        beginWorkFrame();
        ui.draw(*host);
        return host->mLua.processorUsedThisFrame();
    };
    const int passes = passesForProcessor(frameWith, kShare * 95 / 100, 100);
    ASSERT_GT(passes, 0);
    const int64_t ownLua = frameWith(passes);
    EXPECT_GE(ownLua, kShare * 93 / 100);
    EXPECT_LE(ownLua, kShare * 96 / 100);
    ASSERT_TRUE(log.lines().empty()) << log.text();

    host->mLua.pauseFrameBudget(true);
    ASSERT_TRUE(host->mLua.runString("showText = true"));
    host->mLua.pauseFrameBudget(false);
    const int startedBefore = host->mLua.getGlobalInt("started");
    const int finishedBefore = host->mLua.getGlobalInt("finished");
    const auto lineShown = [&] {
        const TFont* font = ui.ui(*host).current.font;
        if (!font || font->getGlyphsInProgress() > 0)
            return false;
        for (const char* c = "Wave 3/9"; *c; c++)
            if (!font->findGlyph(uint32_t(*c)))
                return false;
        return true;
    };
    int frames = 0;
    int64_t busiest = 0;
    for (; frames < 200 && !lineShown(); frames++) {
        beginWorkFrame();
        ui.draw(*host);
        busiest = std::max(busiest, host->mLua.processorUsedThisFrame());
    }
    std::printf("[ measured ] own Lua %lld%% of the share, the busiest frame %lld%%, the line whole in %d frames\n",
                (long long)(ownLua * 100 / kShare), (long long)(busiest * 100 / kShare), frames);
    EXPECT_TRUE(lineShown()) << "not shown in " << frames << " frames";
    EXPECT_GT(frames, 2) << "the glyphs take several frames' grants";
    EXPECT_LE(frames, 100);
    EXPECT_LE(busiest, kShare);
    EXPECT_EQ(host->mLua.getGlobalInt("finished") - finishedBefore, host->mLua.getGlobalInt("started") - startedBefore)
        << "draws cut short";
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

}  // namespace
