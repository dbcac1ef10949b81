// A mod's large font, played as a player meets it: a CJK TrueType file of tens of megabytes that
// the mod's draw asks for with UiFont and UiText while one, three or twelve mods share the frame.
// Reading it takes longer than a mod's share of a frame (8 ms when twelve share it): the read goes
// on over the next frames and the text shows within a few of them, the mod's draw never cut. The
// clocks are driven: each reading moves a fixed step, and the thread's clock moves by the bytes it
// has read from files as well, so a read costs by its size on any machine.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../support/scratch_folder.h"
#include "app/game.h"
#include "game_test_support.h"
#include "play_driven_clocks_support.h"
#include "script/scriptcore.h"
#include "tlib/base/tcost_account.h"
#include "tlib/script/tluascript.h"

namespace {

const char* const kLargeFontMain = R"(
started, ended, width = 0, 0, 0
function draw()
	if not fontFile then return end
	started = started + 1
	UiTranslate(100, 100)
	UiFont(fontFile, 26)
	width = UiText("Hello")
	-- the rest of a HUD's draw: tens of thousands of instructions of its own
	local sum = 0
	for i = 1, 10000 do sum = sum + i % 7 end
	ended = ended + 1
end
)";

// The bytes the calling thread has read from files so far (its "rchar"), 0 where the system does
// not tell.
uint64_t threadBytesRead()
{
    const int fd = open("/proc/thread-self/io", O_RDONLY);
    if (fd < 0)
        return 0;
    char text[512];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return 0;
    text[n] = '\0';
    const char* rchar = strstr(text, "rchar:");
    return rchar ? strtoull(rchar + 6, nullptr, 10) : 0;
}

// A nanosecond a byte: a disk's cache read at 1 GB/s; a reading is the driven clocks' step.
constexpr uint64_t kNsPerByteRead = 1;
constexpr uint64_t kNsPerReading = 60'000;

// The scripts' and the loads' clock: the driven step of a reading, and the bytes read since the
// last one.
uint64_t readingClock()
{
    thread_local uint64_t now = 0;
    thread_local uint64_t bytesSeen = threadBytesRead();
    const uint64_t bytes = threadBytesRead();
    now += kNsPerReading + (bytes - bytesSeen) * kNsPerByteRead;
    bytesSeen = bytes;
    return now;
}

// A real TrueType font of `size` bytes: the game's DejaVu Sans with a table no reader uses,
// placed last in the directory, filling it up as the glyph data of a CJK font would.
std::string paddedFont(size_t size)
{
    const std::string font = ScratchFolder::readFile("data/ui/font/DejaVuSans.ttf");
    EXPECT_GT(font.size(), 12u) << "data/ui/font/DejaVuSans.ttf missing: the build copies it";
    if (font.size() <= 12)
        return font;
    const auto u16 = [&](size_t at) { return uint32_t(uint8_t(font[at])) << 8 | uint8_t(font[at + 1]); };
    const auto u32 = [&](size_t at) { return u16(at) << 16 | u16(at + 2); };
    const auto put16 = [](std::string& out, uint32_t v) {
        out.push_back(char(v >> 8));
        out.push_back(char(v));
    };
    const auto put32 = [&](std::string& out, uint32_t v) {
        put16(out, v >> 16);
        put16(out, v & 0xFFFF);
    };
    const uint32_t tables = u16(4);
    const size_t directoryEnd = 12 + 16 * size_t(tables);
    std::string out = font.substr(0, 4);
    put16(out, tables + 1);
    out += font.substr(6, 6);  // the search fields: no reader of ours uses them
    for (uint32_t i = 0; i < tables; i++) {
        const size_t at = 12 + 16 * size_t(i);
        out += font.substr(at, 8);
        put32(out, u32(at + 8) + 16);
        out += font.substr(at + 12, 4);
    }
    const size_t padAt = (font.size() + 16 + 3) & ~size_t(3);
    const size_t padLength = size > padAt ? size - padAt : 0;
    out += "zpad";
    put32(out, 0);
    put32(out, uint32_t(padAt));
    put32(out, uint32_t(padLength));
    out += font.substr(directoryEnd);
    out.resize(padAt, '\0');
    for (size_t i = 0; i < padLength; i++)
        out.push_back(char(uint8_t(i * 2654435761u >> 11)));
    return out;
}

class PlayModLargeFontTest : public DrivenClocksPlayTest {};

TEST_F(PlayModLargeFontTest, ALargeFontShowsWithinAFewFramesWithoutCuttingTheDrawHoweverManyModsShareTheFrame)
{
    ASSERT_NE(threadBytesRead(), 0u) << "the system tells no thread's bytes read";
    writeMod("bigfont", "Big font", kLargeFontMain);
    const TString folder = modFolder("bigfont");
    // 24 MB: CJK TrueType fonts with tens of thousands of glyphs have 4 to 24.
    constexpr size_t kFontBytes = size_t(24) << 20;
    const std::string font = paddedFont(kFontBytes);
    ASSERT_EQ(font.size(), kFontBytes);
    const int modsSharing[] = {1, 3, 12};
    for (int mods : modsSharing)
        ScratchFolder::writeFile((folder + TString::format("/big-%d.ttf", mods)).c_str(), font);
    LogCapture log(LOG_WARNING);
    startAgainAndPlayOnlyMod("local-bigfont", &log);
    if (HasFatalFailure())
        return;
    ScriptCore* mod = sceneScriptNamed(*game->getScene(), "bigfont/main.lua");
    ASSERT_NE(mod, nullptr);
    const TCostAccount& account = TCostAccount::of("local-bigfont");

    driveClocks();
    TLuaScript::setProcessorClock(&readingClock);
    TCostAccount::setProcessorClock(&readingClock);
    constexpr int64_t kFrameOfAllMods = 100'000'000;
    // A twelfth of the frame reads some 3 MB of the file a frame: 24 MB in under a dozen.
    constexpr int kMostFrames = 40;
    for (int mods : modsSharing) {
        const std::string name = "MOD/big-" + std::to_string(mods) + ".ttf";
        SCOPED_TRACE(name);
        const int64_t heldBefore = account.held();
        TLuaScript::setFrameProcessorLimit(kFrameOfAllMods / mods);
        mod->mLua.pauseFrameBudget(true);
        ASSERT_TRUE(mod->mLua.runString(("fontFile = '" + name + "' width = 0").c_str()));
        mod->mLua.pauseFrameBudget(false);
        const int startedBefore = mod->mLua.getGlobalInt("started"), endedBefore = mod->mLua.getGlobalInt("ended");
        int frames = 0;
        while (frames < kMostFrames && mod->mLua.getGlobalInt("width") <= 0) {
            timedPass();
            frames++;
        }
        std::printf("[ measured ] %d mods: the text shown in %d frames\n", mods, frames);
        EXPECT_GT(mod->mLua.getGlobalInt("width"), 0) << "not shown in " << frames << " frames";
        EXPECT_EQ(mod->mLua.getGlobalInt("ended") - endedBefore, mod->mLua.getGlobalInt("started") - startedBefore)
            << "draws cut short";
        EXPECT_GE(account.held() - heldBefore, int64_t(kFontBytes)) << "the file's bytes are held for the mod";
        ASSERT_EQ(game->getState(), GAME_STATE_PLAY);
    }
    EXPECT_FALSE(log.contains("ran past")) << log.text();
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

}  // namespace
