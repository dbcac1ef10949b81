// Pictures a mod's level asks for while it loads, played as a player meets them: he plays the
// mod's level from the Mods page. Its many scripts' main chunks do ordinary busy work that spends
// the processor time a load's scripts may use together (5 s), then the last one asks for a
// picture with LoadSprite, keeps the handle, asks again in its ticks and draws it in front of
// the camera.
// - Asked for when little of that time is left, a picture of 2048 x 2048 pixels is decoded in
//   the slice the load has left it and is not done when the load ends; it goes on in the next
//   ticks and shows within a few frames, nothing told or remembered of it.
// - Once the time is spent, the level's scripts after it are taken out with one WARNING, and the
//   game's own scripts (explosions, effects, the spawn menu) start as in every level, rather than
//   each being started into the spent time and stopped at its first steps, three lines apiece.
// - A picture too costly by itself (a progressive JPEG of thousands of scans) is stopped once,
//   with one WARNING, and asked for again in every tick it costs no new decode.
// The clocks are driven: the scripts' clock moves 1 ms every 16,000 instructions of a load's
// script calls (about 60 ns an instruction, a busy core's pace) and stands still in every other
// call, and a load's processor clock moves 60 us at every reading; one clock for both, so that
// what a load spends counts its scripts' work (ten times as fast under the sanitizers, whose
// allowances are ten times as wide).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../support/progressive_jpeg.h"
#include "../support/scratch_folder.h"
#include "app/game.h"
#include "play_driven_clocks_support.h"
#include "render/renderer.h"
#include "script/scriptcore.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tstream.h"
#include "tlib/gfx/tgpu_resource.h"
#include "tlib/gfx/timage.h"
#include "tlib/gfx/timagecoder_png.h"
#include "tlib/gfx/tresource_image.h"
#include "tlib/script/tluascript.h"
#include "world/entity/entity.h"
#include "world/scene/scene.h"

namespace {

constexpr const char* kLoadPicturesModId = "local-loadpictures";
// How much faster the clocks go than in a release build (whose load's scripts have 5 s).
constexpr int64_t kPace = TLuaScript::kLoadProcessorNs / 5'000'000'000;

thread_local uint64_t tLoadPicturesNow = 0;

uint64_t loadScriptsClock()
{
    const TLuaScript* script = TLuaScript::current();
    return tLoadPicturesNow += script && script->frameBudgetPaused() ? kPace * 1'000'000 : 0;
}

uint64_t loadWorkClock()
{
    return tLoadPicturesNow += kPace * 60'000;
}

// About 29 ms of a load's script time each (29 readings of the scripts' clock).
const char* const kBusyScript = R"(
local counts = {}
for i = 1, 100000 do
	local k = i % 100 + 1
	counts[k] = (counts[k] or 0) + i * i % 7
end
)";

const char* const kPictureScript = R"(
sprite = LoadSprite(picture)
ticks = 0
function tick()
	ticks = ticks + 1
	sprite = LoadSprite(picture)
	local eye = GetCameraTransform()
	DrawSprite(sprite, Transform(TransformToParentPoint(eye, Vec(0, 0, -1)), eye.rot), 4, 4)
end
)";

// A red picture with a little noise in every channel, without alpha, as a photo is written.
std::string redPicturePng(int32_t side)
{
    std::string rgb(size_t(side) * side * 3, '\0');
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = char(200 + (i * 7 + i / 4093) % 56);
        rgb[i + 1] = char(i * 13 % 24);
        rgb[i + 2] = char(i * 5 % 24);
    }
    TMemoryStream out;
    TPngEncoder encoder;
    encoder.setAlpha(false);
    EXPECT_TRUE(encoder.begin(&out, side, side) && encoder.encode(reinterpret_cast<const uint8_t*>(rgb.data()), false));
    return std::string(reinterpret_cast<const char*>(out.getData()), size_t(out.getSize()));
}

class PlayLoadPicturesTest : public DrivenClocksPlayTest {
protected:
    void TearDown() override
    {
        TCostAccount::setWorkAllowance(0, 0);
        DrivenClocksPlayTest::TearDown();
    }
    // The mod's level: `busy` scripts, then the one that asks for MOD/<picture>, which the test
    // writes as `bytes`.
    void writeLevelMod(int busy, const std::string& picture, const std::string& bytes)
    {
        const TString folder = modFolder("loadpictures");
        createFolder(folder);
        ScratchFolder::writeFile((folder + "/info.txt").c_str(), "name = Load pictures\nauthor = Tests\n");
        std::string xml = "<scene version=\"1.5.4\">";
        for (int i = 0; i < busy; i++)
            xml += "<script file=\"MOD/busy.lua\"/>";
        xml += "<script file=\"MOD/picture.lua\"/></scene>\n";
        ScratchFolder::writeFile((folder + "/main.xml").c_str(), xml);
        ScratchFolder::writeFile((folder + "/busy.lua").c_str(), kBusyScript);
        ScratchFolder::writeFile((folder + "/picture.lua").c_str(),
                                 "picture = 'MOD/" + picture + "'\n" + kPictureScript);
        ScratchFolder::writeFile((folder + "/" + picture.c_str()).c_str(), bytes);
    }
    // As the player: the game started again (so the mod is listed), the Mods page, the mod's
    // Play button in its row, until the level plays (the caller checks HasFatalFailure). With
    // `workUnits`, a file's allowance of work units is that many, and a load's four times that.
    void playLevelMod(int64_t workUnits = 0)
    {
        quitAndStartAgain();
        if (HasFatalFailure())
            return;
        enterMenu();
        if (HasFatalFailure())
            return;
        openMenuPage(1);
        ASSERT_EQ(menuPage(), "mods");
        // The sanitizers' builds give a load's scripts ten times the time: the clocks go ten
        // times as fast there, and a load's work allowance is ten times as wide, as the scripts'
        // is, so that each script, picture and allowance keeps its share.
        if (kPace > 1 || workUnits > 0)
            TCostAccount::setWorkAllowance(workUnits, kPace > 1 ? kPace * TCostAccount::kDefaultWorkNs : 0);
        TLuaScript::setProcessorClock(&loadScriptsClock);
        TCostAccount::setProcessorClock(&loadWorkClock);
        log = std::make_unique<LogCapture>(LOG_WARNING);
        click(px(global("MODS_SWITCH_X")), px(global("MODS_ROWS_Y")));
        ASSERT_TRUE(runUntil(GAME_STATE_PLAY, 200));
        ASSERT_STREQ(game->currentLevel().modId.c_str(), kLoadPicturesModId);
    }
    // What the game told from the click on.
    std::unique_ptr<LogCapture> log;
    ScriptCore* pictureScript() { return sceneScriptNamed(*game->getScene(), "loadpictures/picture.lua"); }
    // The width of the picture behind the script's handle; 0 while it has none.
    int pictureWidth(ScriptCore& script)
    {
        const TTexture* texture = static_cast<const TTexture*>(
            script.resourceObject(script.mLua.getGlobalInt("sprite"), ScriptResource::Sprite));
        return texture ? int(texture->desc.width) : 0;
    }
    // Whether the middle of the frame shows red, as the picture held before the camera does.
    bool middleIsRed()
    {
        const std::vector<uint8_t> shown = readMainTarget("load-picture");
        const uint8_t* p = &shown[(size_t(kHeight / 2) * kWidth + kWidth / 2) * 3];
        return p[0] > 20 && p[0] > 3 * p[1] && p[0] > 3 * p[2];
    }
};

TEST_F(PlayLoadPicturesTest, APictureAskedForWhenTheLoadsScriptTimeIsNearlySpentShowsWithinAFewFrames)
{
    // 85 busy scripts leave the last a few tens of milliseconds of the 5 s: a slice of half of
    // that is less than the picture's decode.
    writeLevelMod(85, "picture.png", redPicturePng(2048));
    playLevelMod();
    if (HasFatalFailure())
        return;
    ScriptCore* script = pictureScript();
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(pictureWidth(*script), 0) << "decoded within the load";
    EXPECT_EQ(game->getRenderer()->pendingSpriteCount(), 1) << "its decode goes on";
    EXPECT_FALSE(middleIsRed());

    int frames = 0;
    while (frames < 10 && pictureWidth(*script) == 0) {
        timedPass();
        frames++;
    }
    EXPECT_EQ(pictureWidth(*script), 2048) << "not shown in " << frames << " frames";
    timedPass();
    EXPECT_TRUE(middleIsRed()) << "drawn before the camera";
    EXPECT_GE(script->mLua.getGlobalInt("ticks"), 2);
    EXPECT_EQ(game->getRenderer()->pendingSpriteCount(), 0);
    // Nothing of it told, nothing refused, no script stopped.
    EXPECT_TRUE(log->lines().empty()) << log->text();
}

TEST_F(PlayLoadPicturesTest, ScriptsPastTheLoadsScriptTimeAreTakenOutWithOneWarningAndTheGamesOwnStart)
{
    // The 87th busy script passes the 5 s; eight busy scripts and the picture's would start after it.
    writeLevelMod(95, "picture.png", redPicturePng(256));
    playLevelMod();
    if (HasFatalFailure())
        return;
    for (int i = 0; i < 5; i++)
        timedPass();
    const TString level = modFolder("loadpictures") + "/main.xml";
    const std::string stop = TString::format("The last 9 of 96 scripts of %s stopped: the scripts of its load used "
                                             "the %.2f s of processor time they may use together",
                                             level.c_str(), double(TLuaScript::kLoadProcessorNs) / 1e9)
                                 .c_str();
    EXPECT_EQ(log->count(stop), 1u)
        << log->text();
    EXPECT_EQ(pictureScript(), nullptr) << "taken out of the level";
    // The one that passed the time is stopped as a script is at its limit, and no other.
    EXPECT_EQ(log->count("did not return within its limits"), 1u) << log->text();
    EXPECT_EQ(log->count("busy.lua did not return within its limits"), 1u) << log->text();
    EXPECT_EQ(log->lines().size(), 4u) << log->text();
    // The game's own scripts started, and run.
    for (const char* name : Script::kBuiltinScripts) {
        SCOPED_TRACE(name);
        ScriptCore* own = sceneScriptNamed(*game->getScene(), std::string("script/") + name);
        ASSERT_NE(own, nullptr);
        EXPECT_TRUE(own->isLoaded());
    }
    EXPECT_EQ(game->getState(), GAME_STATE_PLAY);
}

TEST_F(PlayLoadPicturesTest, APictureTooCostlyByItselfIsStoppedOnceAndCostsNoDecodeWhenAskedAgain)
{
    // 1024 x 1024 pixels in 4,000 refinement scans, each a pass over the image: its decode
    // passes a load's whole allowance by itself, over the load and the ticks that ask again.
    const std::vector<uint8_t> scans = progressiveJpeg(1024, 4000);
    writeLevelMod(20, "scans.jpg", std::string(scans.begin(), scans.end()));
    playLevelMod();
    if (HasFatalFailure())
        return;
    ScriptCore* script = pictureScript();
    ASSERT_NE(script, nullptr);
    const char* const stop = "scans.jpg stopped: its work passed the allowance of local-loadpictures";
    int frames = 0;
    while (frames < 100 && !log->contains(stop)) {
        timedPass();
        frames++;
    }
    ASSERT_EQ(log->count(stop), 1u) << "after " << frames << " frames\n" << log->text();
    const int32_t ticks = script->mLua.getGlobalInt("ticks");
    const int64_t reads = TCostAccount::processorClockReads();
    for (int i = 0; i < 10; i++)
        timedPass();
    EXPECT_EQ(script->mLua.getGlobalInt("ticks"), ticks + 10) << "asked again in every tick";
    EXPECT_EQ(TCostAccount::processorClockReads(), reads) << "decoded again";
    EXPECT_NE(pictureWidth(*script), 1024) << "its handle draws the grey checker";
    EXPECT_EQ(log->count("scans.jpg"), 1u) << log->text();
    // The mod remembers it: a load of it now is refused before any of it is decoded.
    std::string line;
    for (const std::string& each : log->lines())
        if (each.find(stop) != std::string::npos)
            line = each;
    TChargeTo charge(TCostAccount::of(kLoadPicturesModId));
    TWorkOn on(line.substr(0, line.find(" stopped:")).c_str());
    EXPECT_TRUE(on.refused()) << line;
}

// A mod's level of six voxel scripts, each drawing a box once a picture of the mod's has loaded
// and else asking for another: the level's load has room for four of the pictures and part of a
// fifth. The four voxel scripts before make their boxes; the fifth's picture is refused with one
// WARNING naming it and saying the load's allowance is spent, and so is the picture the script
// then asks for, since a voxel script runs once and nothing asks again; the level plays with what
// was made.
TEST_F(PlayLoadPicturesTest, AVoxelScriptsPictureTheLevelsLoadHasNoRoomForIsRefusedAsSuch)
{
    const TString folder = modFolder("loadpictures");
    createFolder(folder);
    ScratchFolder::writeFile((folder + "/info.txt").c_str(), "name = Load pictures\nauthor = Tests\n");
    std::string xml = "<scene version=\"1.5.4\">";
    for (int i = 0; i < 6; i++)
        xml += "<voxscript pos=\"" + std::to_string(i * 2) + " 0 0\" file=\"MOD/picture.lua\"/>";
    ScratchFolder::writeFile((folder + "/main.xml").c_str(), xml + "</scene>\n");
    ScratchFolder::writeFile((folder + "/picture.lua").c_str(), "function init()\n"
                                                                 "  LoadImage('MOD/picture.png')\n"
                                                                 "  if GetImageSize() > 0 then\n"
                                                                 "    Material(CreateMaterial('wood', 0.6, 0.4, 0.2))\n"
                                                                 "    Vox(0, 0, 0) Box(0, 0, 0, 1, 1, 1)\n"
                                                                 "  else\n"
                                                                 "    LoadImage('MOD/late.png')\n"
                                                                 "  end\n"
                                                                 "end\n");
    const std::string png = redPicturePng(512);
    for (const char* name : {"/picture.png", "/late.png"})
        ScratchFolder::writeFile((folder + name).c_str(), png);
    // What decoding the picture spends: a load's four allowances hold four of them and a tenth more.
    int64_t cost = 0;
    {
        TChargeTo charge(&TCostAccount::level());
        TImage image;
        ASSERT_TRUE(loadImageGlobal(folder + "/picture.png", image, false, ResourceOrigin::User));
        cost = TCostAccount::workSpent();
    }
    ASSERT_GT(cost, 10'000);
    playLevelMod(cost + cost / 10);
    if (HasFatalFailure())
        return;
    for (int i = 0; i < 5; i++)
        timedPass();
    EXPECT_EQ(game->getState(), GAME_STATE_PLAY);
    int32_t boxes = 0;
    for (Entity* e : game->getScene()->kindList(EntityKind::Shape))
        boxes += (e->flags & EntityFlag::voxScriptMade) != 0;
    EXPECT_EQ(boxes, 4) << "the pictures before it load whole";
    EXPECT_EQ(log->count("loadpictures/picture.png refused: the allowance of the load of level is spent"), 1u)
        << log->text();
    EXPECT_EQ(log->count("LoadImage refused: MOD/late.png: the allowance of the level's load is spent"), 1u)
        << log->text();
    EXPECT_EQ(log->count("runs once, in the level's load: it is not loaded"), 2u) << log->text();
    EXPECT_EQ(log->count("asked again"), 0u) << log->text();
    EXPECT_EQ(log->count("picture.png stopped"), 0u) << "the picture is not too costly" << log->text();
}

}  // namespace
