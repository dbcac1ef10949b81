// An ordinary busy mod played beside small mods that do next to nothing, as a player who keeps a
// dozen mods switched on meets it: a HUD of a few dozen images and texts a frame, a tick that
// walks a few thousand records of ordinary Lua, an effects tick of a few hundred particles and a
// few dozen lights, a tick that looks at every body of the level with queries. Each workload is
// sized from a seeded generator like a real mod's frame, and played with no other mod, with two
// and with eleven small mods switched on beside it from the Mods page. It must finish every frame
// whole (its callback reaches its end, no WARNING cuts it short) however many small mods are on,
// for it runs whole alone and the small ones leave the frame almost all of it (on fixed twelfths
// of the frame, two of the four were cut short in every frame beside eleven); and the frame stays
// within what all mods together may take. The clocks are driven: the scripts' processor clock
// moves a fixed step at each reading (one every 16,000 counted instructions, at the pace of
// ordinary Lua), so the verdict is the same on any machine however busy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "../support/passes_for_share.h"
#include "../support/scratch_folder.h"
#include "../support/test_data.h"
#include "app/game.h"
#include "platform/mods/mod_manager.h"
#include "play_driven_clocks_support.h"
#include "script/scriptcore.h"
#include "script/ui/script_ui.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tstream.h"
#include "script/ui/ui_game_link.h"
#include "tlib/gfx/text/tfont.h"
#include "tlib/gfx/text/tfont_registry.h"
#include "tlib/gfx/timagecoder_png.h"
#include "tlib/script/tluascript.h"
#include "world/scene/scene.h"

namespace {

// The busy mod: the workload the test names in `workload`, with the sizes it sets, run in its
// callback each frame; `started` and `finished` count the callbacks that began and reached their
// end, so a call cut short shows as one that started and never finished.
const char* const kBusyMain = R"(
workload = "none"
started, finished = 0, 0
records = {}
for i = 1, 4000 do
	records[i] = {x = i % 97, y = i % 13, vx = (i % 7) - 3, vy = (i % 5) - 2, hp = 100}
end

-- Ordinary Lua: the records moved, bounced and summed, `passes` times a frame.
function walkRecords()
	local sum = 0
	for p = 1, passes do
		for i = 1, recordCount do
			local r = records[i]
			r.x = r.x + r.vx * 0.016
			r.y = r.y + r.vy * 0.016
			if r.x > 100 or r.x < -100 then r.vx = -r.vx end
			if r.y > 50 or r.y < -50 then r.vy = -r.vy end
			sum = sum + r.x * r.y
		end
	end
	total = sum
end

-- A HUD: rows of icons, each with its label.
function drawHud()
	UiPush()
	UiFont("DejaVuSans.ttf", 22)
	for i = 1, hudItems do
		UiPush()
		UiTranslate(40 + (i % 8) * 230, 60 + math.floor(i / 8) * 150)
		UiImage("MOD/icon.png")
		UiTranslate(0, iconSize + 8)
		UiText("Crate " .. (i % 10) .. ": " .. (i * 37 % 100) .. "%")
		UiPop()
	end
	UiPop()
end

-- Effects: sparks and smoke around the player's view, and small lights among them.
function emitEffects()
	local eye = GetCameraTransform().pos
	ParticleReset()
	ParticleColor(1, 0.7, 0.3)
	ParticleRadius(0.05, 0.1)
	for i = 1, particles do
		local a = i * 0.7
		SpawnParticle(Vec(eye[1] + math.cos(a) * 6, eye[2], eye[3] + math.sin(a) * 6), Vec(0, 2, 0), 0.5)
	end
	for i = 1, lights do
		local a = i * 1.3
		PointLight(Vec(eye[1] + math.cos(a) * 15, eye[2] + 1, eye[3] + math.sin(a) * 15), 1, 0.6, 0.2, 0.3)
	end
end

-- Bodies: every body of the level looked at, and some of them cast a ray down from.
function watchBodies()
	local seen = 0
	while seen < bodyVisits do
		for i = 1, #bodies do
			local t = GetBodyTransform(bodies[i])
			local v = GetBodyVelocity(bodies[i])
			if i % rayEvery == 0 then
				QueryRaycast(t.pos, Vec(0, -1, 0), 5)
			end
			seen = seen + 1
			if seen >= bodyVisits then break end
		end
	end
end

function run(at)
	local work = ({tick = {plain = walkRecords, effects = emitEffects, bodies = watchBodies},
	               draw = {hud = drawHud}})[at][workload]
	if work then
		started = started + 1
		work()
		finished = finished + 1
	end
end
function tick() run("tick") end
function draw() run("draw") end
)";

// A small mod: a key it waits for, and a count of its frames.
const char* const kIdleMain = R"(
frames = 0
function tick()
	frames = frames + 1
	if InputPressed("f8") then shown = not shown end
end
)";

// An opaque square icon.
std::string iconPng(int size)
{
    std::vector<uint8_t> rgba(size_t(size) * size * 4);
    for (size_t i = 0; i < rgba.size(); i++)
        rgba[i] = i % 4 == 3 ? 255 : uint8_t(i * 13);
    TMemoryStream out;
    TPngEncoder png(&out, size, size, true);
    EXPECT_TRUE(png.encode(rgba.data(), false));
    return std::string(reinterpret_cast<const char*>(out.getData()), size_t(out.getSize()));
}

// One workload with its sizes drawn from the seed, as Lua that sets them.
struct Workload {
    std::string name;
    std::string what;  // for the failure's trace
    std::string sizes;
};

std::vector<Workload> drawWorkloads(std::mt19937& rng, int iconSize)
{
    const auto in = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<Workload> out;
    {
        const int records = in(2000, 4000), passes = in(15, 40);
        out.push_back({"plain", std::to_string(passes) + " passes over " + std::to_string(records) + " records",
                       "recordCount = " + std::to_string(records) + " passes = " + std::to_string(passes)});
    }
    {
        const int items = in(18, 22);
        out.push_back({"hud", std::to_string(items) + " icons of " + std::to_string(iconSize) + " px and their labels",
                       "hudItems = " + std::to_string(items) + " iconSize = " + std::to_string(iconSize)});
    }
    {
        const int particles = in(180, 220), lights = in(25, 35);
        out.push_back({"effects", std::to_string(particles) + " particles and " + std::to_string(lights) + " lights",
                       "particles = " + std::to_string(particles) + " lights = " + std::to_string(lights)});
    }
    {
        const int visits = in(2000, 4000), rayEvery = in(2, 6);
        out.push_back({"bodies", std::to_string(visits) + " body visits, a ray every " + std::to_string(rayEvery),
                       "bodies = FindBodies('', true) bodyVisits = " + std::to_string(visits) +
                           " rayEvery = " + std::to_string(rayEvery)});
    }
    return out;
}

class PlayModBusyBesideIdleTest : public DrivenClocksPlayTest {
protected:
    // A reading of the scripts' clock every kClockStep instructions at 5 ns each: ordinary Lua's
    // pace on a busy machine (TLuaScript::kProcessorNsPerInstruction).
    static constexpr uint64_t kScriptReadingNs = uint64_t(TLuaScript::kClockStep) * 5;
    static uint64_t scriptClock()
    {
        thread_local uint64_t now = 0;
        return now += kScriptReadingNs;
    }

    // The test's own call into the mod's script, outside the frame's work.
    static bool setGlobals(ScriptCore& mod, const std::string& lua)
    {
        mod.mLua.pauseFrameBudget(true);
        const bool ran = mod.mLua.runString(lua.c_str());
        mod.mLua.pauseFrameBudget(false);
        return ran;
    }

    static std::string idleName(int i) { return (i < 10 ? "Idle 0" : "Idle ") + std::to_string(i); }
    static std::string idleId(int i) { return (i < 10 ? "local-idle-0" : "local-idle-") + std::to_string(i); }


    // The player starts the game again with the busy mod and `idle` small ones in his mods
    // folder, switches them all on from the Mods page and plays the demo level; the busy mod's
    // script (the caller checks HasFatalFailure).
    ScriptCore* playWith(int idle)
    {
        for (int i = 1; i <= idle; i++)
            writeMod(idleName(i).c_str(), idleName(i).c_str(), kIdleMain);
        quitAndStartAgain();
        if (HasFatalFailure())
            return nullptr;
        enterMenu();
        if (HasFatalFailure())
            return nullptr;
        openMenuPage(1);
        EXPECT_EQ(menuPage(), "mods");
        switchOnModNamed("Busy", "local-busy");
        for (int i = 1; i <= idle && !HasFatalFailure(); i++)
            switchOnModNamed(idleName(i), idleId(i));
        if (HasFatalFailure())
            return nullptr;
        key("esc");
        frame();
        driveClocks();
        TLuaScript::setProcessorClock(&scriptClock);
        playFromMenu();
        if (HasFatalFailure())
            return nullptr;
        return sceneScriptNamed(*game->getScene(), "busy/main.lua");
    }
};

TEST_F(PlayModBusyBesideIdleTest, AnOrdinaryBusyModFinishesEveryFrameHoweverManySmallModsAreOnBesideIt)
{
    const uint32_t seed = getenv("SKV_SEED") ? uint32_t(atoi(getenv("SKV_SEED"))) : 20261218u;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const int iconSize = std::uniform_int_distribution<int>(96, 160)(rng);
    const std::vector<Workload> workloads = drawWorkloads(rng, iconSize);
    writeMod("busy", "Busy", kBusyMain);
    ScratchFolder::writeFile((modFolder("busy") + "/icon.png").c_str(), iconPng(iconSize));
    const int kFrames = 20;
    TLuaGroupBudget* busy = TLuaGroupBudget::forGroup("local-busy");

    for (const int idle : {0, 2, 11}) {
        SCOPED_TRACE(std::to_string(idle) + " small mods beside it");
        LogCapture log(LOG_WARNING);
        ScriptCore* mod = playWith(idle);
        if (HasFatalFailure())
            return;
        ASSERT_NE(mod, nullptr);
        ASSERT_EQ(TLuaGroupBudget::groupsWithScripts(), 1 + idle);
        // A few frames for the level to settle.
        for (int i = 0; i < 5; i++)
            timedPass();
        for (const Workload& work : workloads) {
            SCOPED_TRACE(work.name + ": " + work.what);
            ASSERT_TRUE(setGlobals(*mod, work.sizes + " workload = '" + work.name + "'"));
            log.take();
            int64_t most = 0, mostNs = 0, mostOfAll = 0, mostOfAllNs = 0;
            double slowest = 0.0;
            const int startedBefore = mod->mLua.getGlobalInt("started");
            const int finishedBefore = mod->mLua.getGlobalInt("finished");
            for (int i = 0; i < kFrames; i++) {
                slowest = std::max(slowest, timedPass());
                most = std::max(most, busy->usedThisFrame());
                mostNs = std::max(mostNs, mod->mLua.processorUsedThisFrame());
                // All the mods' scripts together, within the one allowance of a frame.
                int64_t all = busy->usedThisFrame(), allNs = mod->mLua.processorUsedThisFrame();
                for (int k = 1; k <= idle; k++) {
                    all += TLuaGroupBudget::forGroup(idleId(k).c_str())->usedThisFrame();
                    if (ScriptCore* small = sceneScriptNamed(*game->getScene(), idleName(k) + "/main.lua"))
                        allNs += small->mLua.processorUsedThisFrame();
                }
                mostOfAll = std::max(mostOfAll, all);
                mostOfAllNs = std::max(mostOfAllNs, allNs);
            }
            const int started = mod->mLua.getGlobalInt("started") - startedBefore;
            const int finished = mod->mLua.getGlobalInt("finished") - finishedBefore;
            std::printf("[ measured ] %s (%s), %d small mods: %lld instructions, %.1f ms a frame at most (all "
                        "mods %lld, %.1f ms); share %lld; %d of %d calls whole\n",
                        work.name.c_str(), work.what.c_str(), idle, (long long)most, double(mostNs) / 1e6,
                        (long long)mostOfAll, double(mostOfAllNs) / 1e6, (long long)busy->frameShare(), finished,
                        started);
            EXPECT_LE(mostOfAll, TLuaGroupBudget::kDefaultAllGroupsLimit + (1 + idle) * TLuaScript::kInstructionStep);
            EXPECT_LE(mostOfAllNs, TLuaGroupBudget::allGroupsProcessorLimit() + (1 + idle) * int64_t(kScriptReadingNs));
            EXPECT_GE(started, kFrames - 1);
            EXPECT_EQ(finished, started) << "calls cut short";
            for (const std::string& line : log.linesAtLeast(LOG_WARNING))
                ADD_FAILURE() << line;
            EXPECT_LT(slowest, kSlowestPass);
            EXPECT_EQ(game->getState(), GAME_STATE_PLAY);
        }
        ASSERT_TRUE(setGlobals(*mod, "workload = 'none'"));
    }
}

// A busy mod whose work begins with its first tick, beside eleven small ones: the first frame of
// each level is whole as well, though the small mods' frames are not known yet then (each level
// start makes every mod's scripts anew), at the level's start and at a Restart.
TEST_F(PlayModBusyBesideIdleTest, AnOrdinaryBusyModFinishesTheFirstFrameOfEveryLevel)
{
    std::mt19937 rng(20261218u);
    const Workload plain = drawWorkloads(rng, 128).front();
    SCOPED_TRACE(plain.what);
    writeMod("busy", "Busy", (std::string(kBusyMain) + plain.sizes + " workload = 'plain'\n").c_str());
    LogCapture log(LOG_WARNING);
    ScriptCore* mod = playWith(11);
    if (HasFatalFailure())
        return;
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "after a Restart" : "the level's start");
        if (restart) {
            ASSERT_TRUE(game->getHudScreen()->mLua.runString("Restart()"));
            LogCapture loaded(LOG_INFO);
            for (int i = 0; i < 120 && !loaded.contains("Loaded in"); i++)
                frame();
            ASSERT_TRUE(runUntil(GAME_STATE_PLAY, 120));
            mod = sceneScriptNamed(*game->getScene(), "busy/main.lua");
        }
        ASSERT_NE(mod, nullptr);
        ASSERT_EQ(TLuaGroupBudget::groupsWithScripts(), 12);
        for (int i = 0; i < 3; i++)
            frame();
        const int started = mod->mLua.getGlobalInt("started");
        EXPECT_GE(started, 3);
        EXPECT_EQ(mod->mLua.getGlobalInt("finished"), started) << "calls cut short";
    }
    // The game's own lines of this machine (no sound device, a software renderer) are not the mod's.
    for (const std::string& line : log.linesAtLeast(LOG_WARNING))
        if (line.find("busy") != std::string::npos)
            ADD_FAILURE() << line;
}

// A busy HUD mod: a tick that walks its records `passes` times, and a draw that shows a line in
// the mod's own font and then goes on with its own Lua, as a HUD lays out what follows its text.
// `width` is what UiText gave for the line in the last draw.
const std::string kBusyTextMain = std::string(kBusyRecordsLua) + R"(
LINE = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-=%"
passes, showText, width = 0, false, 0
started, finished = 0, 0
makeRecords(1000)
function tick()
	walkRecords(passes)
end
function draw()
	if not showText then return end
	started = started + 1
	UiPush()
	UiTranslate(40, 60)
	UiFont("MOD/hud.ttf", 40)
	width = UiText(LINE)
	UiPop()
	local sum = 0
	for i = 1, 200 do sum = sum + records[i].x end
	finished = finished + 1
end
)";

// The thread's one processor clock, which the scripts and the glyphs' distance fields both read (a
// glyph's time is time the script's frame spent): a reading of the scripts' every kClockStep
// instructions at 10 ns each (the pace at which the frame's 100 ms of processor and its 10 M
// instructions are the same share), a reading of the glyph work one step of a distance field.
uint64_t& oneClockNow()
{
    thread_local uint64_t now = 0;
    return now;
}
uint64_t scriptsReading()
{
    return oneClockNow() += uint64_t(TLuaScript::kClockStep) * 10;
}
uint64_t glyphWorkReading()
{
    return oneClockNow() += 60'000;
}

// Beside eleven small mods, switched on from the Mods page, a busy mod whose tick takes 70% of its
// twelfth of the frame shows a line of forty new glyphs within a second of frames: its glyphs take
// a small part of its share (given only what it had left past half its share, which it never has,
// the line never showed). Every draw, which goes on after the text, reaches its end, and nothing
// is told in the log.
TEST_F(PlayModBusyBesideIdleTest, ABusyHudModsNewTextShowsWithinASecondBesideElevenOthers)
{
    writeMod("busy", "Busy", kBusyTextMain);
    ScratchFolder::writeFile((modFolder("busy") + "/hud.ttf").c_str(),
                             ScratchFolder::readFile(sourceFolder() + "/data/ui/font/DejaVuSans.ttf"));
    LogCapture log(LOG_WARNING);
    ScriptCore* mod = playWith(11);
    if (HasFatalFailure())
        return;
    ASSERT_NE(mod, nullptr);
    ASSERT_EQ(TLuaGroupBudget::groupsWithScripts(), 12);
    TLuaScript::setProcessorClock(&scriptsReading);
    TCostAccount::setProcessorClock(&glyphWorkReading);
    constexpr int64_t kFrameOfAllMods = 100'000'000;
    TLuaScript::setFrameProcessorLimit(kFrameOfAllMods);
    const int64_t share = TLuaGroupBudget::forGroup("local-busy")->processorLimit();
    ASSERT_EQ(share, kFrameOfAllMods / 12);

    // The passes of the records that take 70% of the share, by what frames of the tick alone use.
    const auto frameWith = [&](int passes) {
        EXPECT_TRUE(setGlobals(*mod, "passes = " + std::to_string(passes)));
        for (int i = 0; i < 2; i++)
            timedPass();
        return mod->mLua.processorUsedThisFrame();
    };
    const int passes = passesForProcessor(frameWith, share * 7 / 10);
    ASSERT_GT(passes, 0);
    const int64_t tickAlone = frameWith(passes);
    EXPECT_GE(tickAlone, share * 6 / 10);
    EXPECT_LE(tickAlone, share * 8 / 10);
    log.take();

    ASSERT_TRUE(setGlobals(*mod, "showText = true"));
    ScriptUi* ui = static_cast<ScriptUi*>(mod->ui());
    ASSERT_NE(ui, nullptr);
    // Every glyph of the line made and placed in the atlas of the mod's font at the size drawn.
    const auto lineShown = [&] {
        const ScriptUi::FontFile* file = ui->fontPaths.findValue("MOD/hud.ttf");
        FontRegistry* fonts = uiGameLink().fonts();
        if (!file || !fonts)
            return false;
        const int32_t pixels = int32_t(std::floor(40.0f * float(uiGameLink().outputHeight()) / 1080.0f + 0.5f));
        const TFont* font = fonts->getFont(file->file, pixels);
        if (!font->isLoaded() || font->getGlyphsInProgress() > 0)
            return false;
        for (const char* c = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-=%"; *c; c++) {
            const TGlyph* glyph = font->findGlyph(uint32_t(*c));
            if (!glyph || (glyph->width > 0 && !std::binary_search(font->placedCodePoints.begin(),
                                                                   font->placedCodePoints.end(), uint32_t(*c))))
                return false;
        }
        return true;
    };
    constexpr int kMostFrames = 60;
    int frames = 0;
    int64_t busiest = 0;
    float firstWidth = -1.0f;
    while (frames < kMostFrames && !lineShown()) {
        timedPass();
        frames++;
        busiest = std::max(busiest, mod->mLua.processorUsedThisFrame());
        if (firstWidth < 0.0f)
            firstWidth = mod->mLua.getGlobalFloat("width");
    }
    timedPass();
    const float width = mod->mLua.getGlobalFloat("width");
    std::printf("[ measured ] tick alone %lld%% of the share, the busiest frame %lld%%; the line whole in %d frames, "
                "its width %.0f (%.0f in the first)\n",
                (long long)(tickAlone * 100 / share), (long long)(busiest * 100 / share), frames, double(width),
                double(firstWidth));
    EXPECT_TRUE(lineShown()) << "not shown in " << frames << " frames";
    EXPECT_GT(frames, 1) << "the glyphs are new";
    // The width UiText gives grew with the glyphs to the whole line's.
    EXPECT_LT(firstWidth, width);
    EXPECT_GT(width, 40.0f * 20.0f);
    timedPass();
    EXPECT_EQ(mod->mLua.getGlobalFloat("width"), width);
    EXPECT_LE(busiest, share);
    const int started = mod->mLua.getGlobalInt("started");
    EXPECT_GE(started, frames);
    EXPECT_EQ(mod->mLua.getGlobalInt("finished"), started) << "draws cut short";
    for (const std::string& line : log.linesAtLeast(LOG_WARNING))
        ADD_FAILURE() << line;
    EXPECT_EQ(game->getState(), GAME_STATE_PLAY);
}

}  // namespace
