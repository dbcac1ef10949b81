// The player's state and lifecycle, its tool settings and registry keys, health and respawn,
// and its record in the binary save.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../support/log_capture.h"
#include "../support/scratch_folder.h"
#include "player_rig.h"
#include "tlib/base/tbinary.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tstream.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/vox/voxcache.h"
#include "world/vox/voxfile.h"

namespace {

// A body that says when it is deleted.
struct ProbeBody : Body {
    // The flag belongs to the test and must outlive the body, because the destructor writes
    // through the pointer. A test that reuses a flag sets it back to false first, or an earlier
    // deletion would still show.
    explicit ProbeBody(bool* deletedFlag) : Body(nullptr), deleted(deletedFlag) {}
    // A delete through a plain Body pointer, as the player does it, still lands here because the
    // destructor is virtual; that is how a test learns whether the player freed the body.
    ~ProbeBody() override { *deleted = true; }
    bool* deleted;
};

// Gives a distinct non-null address to store and compare, with no Shape behind it: reading through
// the pointer would be undefined. The index must stay within 0 to 3.
Shape* shapeMark(int n)
{
    // Static, so the addresses stay valid and the same from call to call.
    static char marks[4];
    return reinterpret_cast<Shape*>(&marks[n]);
}

}  // namespace

// The first half pins values set in code. The second half depends on the shipped settings file, so
// editing that file can fail this test without a change to the player.
TEST(PlayerTest, ANewPlayerHasTheDefaultsAndTheSettingsFile)
{
    Player p;
    EXPECT_EQ(p.mHealth, 1.0f);
    EXPECT_EQ(p.mSpeed, 6.0f);
    EXPECT_EQ(p.mWalkingSpeed, 7.0f);
    EXPECT_EQ(p.mJumpSpeed, 5.0f);
    EXPECT_EQ(p.mZoom, 1.0f);
    EXPECT_EQ(p.mEyeHeight, 1.7f);
    EXPECT_TRUE(p.mRegeneration);
    EXPECT_EQ(p.mToolSelectTime, 1.3f);
    EXPECT_FALSE(p.mFlyMode);
    EXPECT_TRUE(p.mToolUsable);
    EXPECT_EQ(p.mTimeSinceJump, 1.0f);
    EXPECT_EQ(p.mDipStep, -3);

    // "data/tools_settings.xml": every built-in tool has a model and a group; the rifle zooms.
    for (int id = 1; id < kToolCount; id++) {
        SCOPED_TRACE(getToolId(id).c_str());
        EXPECT_EQ(p.mToolSettings[id].path, "vox/tool/" + getToolId(id) + ".vox");
        EXPECT_GE(p.mToolSettings[id].group, 1);
        EXPECT_LE(p.mToolSettings[id].group, 6);
    }
    EXPECT_GT(p.mToolSettings[TOOL_RIFLE].targetZoom, 1.0f);
    // Tool 0 stands for no tool in hand; its target of 1 is the unzoomed view that the rifle's
    // larger target is measured against.
    EXPECT_EQ(p.mToolSettings[TOOL_NONE].targetZoom, 1.0f);
    EXPECT_GT(p.mToolSettings[TOOL_GUN].cooldown, 0.0f);
}

TEST(PlayerTest, ToolAndChargeModelsLoadFromTheDataFolder)
{
    createVoxCache();
    for (int id = 1; id < kToolCount; id++) {
        SCOPED_TRACE(getToolId(id).c_str());
        VoxFile file;
        // An ASSERT rather than an EXPECT, since the lines below index model 0 of this file and
        // would have nothing to read after a failed load.
        ASSERT_TRUE(file.load(resolveResourcePath("vox/tool/" + getToolId(id) + ".vox"), 0.5f));
        ASSERT_EQ(file.getModelCount(), 1);
        EXPECT_GT(file.getModel(0, nullptr)->voxels.count(), 3);
    }
    for (const char* charge : {"pipebomb", "bomb", "booster", "turbo", "explosive"}) {
        VoxFile file;
        EXPECT_TRUE(file.load(resolveResourcePath(TString("vox/") + charge + ".vox"), 1.0f)) << charge;
    }
    destroyVoxCache();
}

// Puts the player into a used state first (a script tool, a zoom, low health, regeneration off),
// so that each value found afterwards must come from the reset and not from a fresh player.
TEST(PlayerTest, ThePerLevelResetPublishesToolsAndRespawns)
{
    PlayerRig r;
    Player& p = r.player;
    createVoxCache();
    r.enableTools({TOOL_GUN, TOOL_BOMB});
    p.registerTool(ScriptTool{"torch", "Torch", "", 2});
    p.mZoom = 3.0f;
    p.mHealth = 0.2f;
    // Differs from both the current health of 0.2 and the default of 1.0, so the 0.6 checked below
    // can have come from the spawn health alone.
    p.mSpawnHealth = 0.6f;
    p.mRegeneration = false;
    r.gameInput.profile.mouseZoomFactor = 0.1f;
    p.resetTools();

    EXPECT_TRUE(p.mScriptTools.isEmpty());
    // Ids 1 to 17 are the built-in tools, one model each; tool 0 has none. The torch was
    // registered with an empty model path and adds nothing to the count.
    EXPECT_EQ(getVoxCache()->count(), 17) << "every built-in tool's model is preloaded";
    destroyVoxCache();
    for (int id = 1; id < kToolCount; id++) {
        const TString key = "game.tool." + getToolId(id);
        EXPECT_EQ(r.registry.getString(key + ".name"), getToolDisplayKey(id));
        EXPECT_EQ(r.registry.getInt(key + ".index"), id);
        EXPECT_EQ(r.registry.getInt(key + ".group"), p.mToolSettings[id].group);
        const bool noAmmo = id == TOOL_SLEDGE || id == TOOL_SPRAYCAN || id == TOOL_EXTINGUISHER || id == TOOL_LEAFBLOWER;
        // Compares presence with the expectation, so it fails both when one of the four tools
        // lacks the key and when another tool has gained it.
        EXPECT_EQ(r.registry.hasKey(key + ".ammo.display"), noAmmo) << key.c_str();
    }
    EXPECT_TRUE(p.mRegeneration);
    EXPECT_EQ(p.mHealth, 0.6f) << "respawned with the spawn health";
    EXPECT_EQ(r.tool(), "gun") << "the first enabled tool";
    EXPECT_EQ(r.gameInput.profile.mouseZoomFactor, p.mToolSettings[TOOL_NONE].zoomMouseSensitivity);

    // The zoom lands on tool 0's target on the next frame.
    r.frame();
    EXPECT_EQ(p.mZoom, p.unzoomed());
}

// Ownership is the rule under test: the hand body and the tool body are the player's to delete,
// while the grabbed and the ground body belong to the scene. The test plays the scene's part and
// deletes those itself.
TEST(PlayerTest, RemovalHooksClearReferencesAndDeleteOnlyWhatThePlayerOwns)
{
    bool handDeleted = false, grabDeleted = false, groundDeleted = false, toolDeleted = false;
    Player p;
    auto* hand = new ProbeBody(&handDeleted);
    auto* grabbed = new ProbeBody(&grabDeleted);
    auto* ground = new ProbeBody(&groundDeleted);

    // The scene removes the held body: the hand goes with it.
    p.mHandBody = hand;
    p.mGrabBody = grabbed;
    p.mGrabShape = shapeMark(0);
    // Called while the body still exists, as the scene would before deleting it. The hand holds
    // nothing once its partner goes, so the player deletes it and clears all three grab pointers.
    p.onBodyRemoved(grabbed);
    EXPECT_TRUE(handDeleted);
    EXPECT_EQ(p.mHandBody, nullptr);
    EXPECT_EQ(p.mGrabBody, nullptr);
    EXPECT_EQ(p.mGrabShape, nullptr);
    delete grabbed;

    // The scene removes the hand itself: forgotten, not deleted a second time.
    handDeleted = false;
    hand = new ProbeBody(&handDeleted);
    grabbed = new ProbeBody(&grabDeleted);
    p.mHandBody = hand;
    p.mGrabBody = grabbed;
    p.mGrabShape = shapeMark(1);
    // Here the body being removed is the hand itself. Its remover will delete it, so the player
    // may only forget it; a delete in the hook would make the one below a second delete of the
    // same memory.
    p.onBodyRemoved(hand);
    EXPECT_FALSE(handDeleted);
    EXPECT_EQ(p.mHandBody, nullptr);
    EXPECT_EQ(p.mGrabBody, nullptr);
    EXPECT_EQ(p.mGrabShape, nullptr);
    delete hand;

    p.mGroundBody = ground;
    // The grab pointers are already null at this point, so the ground body is the one reference
    // that a careless match could clear.
    p.onBodyRemoved(grabbed);
    EXPECT_EQ(p.mGroundBody, ground) << "an unrelated body changes nothing";
    p.onBodyRemoved(ground);
    EXPECT_EQ(p.mGroundBody, nullptr);
    EXPECT_FALSE(groundDeleted);

    // A reset of the scene drops every reference without deleting.
    handDeleted = false;
    hand = new ProbeBody(&handDeleted);
    p.mHandBody = hand;
    p.mGrabBody = grabbed;
    p.mGroundBody = ground;
    // One mark serves four pointers because they are just compared with null afterwards;
    // clearReferences must not look into the shapes, which may be gone by the time a scene is
    // reset.
    p.mPickShape = p.mInteractShape = p.mPlankStartShape = p.mWireEndShape = shapeMark(2);
    p.mPlankActive = p.mWireActive = p.mHoldCarry = p.mPickGrabbable = true;
    p.mGrounded = p.mOnWalkable = 1.0f;
    p.clearReferences();
    EXPECT_FALSE(handDeleted);
    EXPECT_EQ(p.mHandBody, nullptr);
    EXPECT_EQ(p.mGrabBody, nullptr);
    EXPECT_EQ(p.mGroundBody, nullptr);
    EXPECT_EQ(p.mPickShape, nullptr);
    EXPECT_EQ(p.mPlankStartShape, nullptr);
    EXPECT_EQ(p.mWireEndShape, nullptr);
    EXPECT_FALSE(p.mPlankActive || p.mWireActive || p.mHoldCarry || p.mPickGrabbable);
    EXPECT_EQ(p.mGrounded + p.mOnWalkable, 0.0f);

    // Releasing the grab deletes the hand; dropping the tool model deletes the tool body.
    p.mHandBody = hand;
    p.mGrabBody = grabbed;
    p.releaseGrab();
    EXPECT_TRUE(handDeleted);
    EXPECT_EQ(p.mGrabBody, nullptr);
    p.mToolBody = new ProbeBody(&toolDeleted);
    p.mBuiltToolId = "gun";
    p.dropToolModel();
    EXPECT_TRUE(toolDeleted);
    EXPECT_EQ(p.mToolBody, nullptr);
    // The id must be cleared together with the body; otherwise the player would believe that the
    // gun's model is still built.
    EXPECT_EQ(p.mBuiltToolId, "");
    // These two deletes would free memory twice if any step above had deleted a body that the
    // player does not own.
    delete grabbed;
    delete ground;
}

// Heat is stored per voxel in the shape's own grid coordinates, so a world point has to go back
// through the shape's transform. The turned and shifted body makes a missing or reversed transform
// show as wrong voxel numbers.
TEST(PlayerTest, HeatSpreadsOverTheVoxelAndItsNeighbours)
{
    Player p;
    bool deleted = false;
    ProbeBody* body = new ProbeBody(&deleted);
    body->transform = TTransform(TVec3(10, 0, 0), TQuat::fromAxisAngle(kAxisY, kPi / 2));
    Shape* shape = new Shape(body);
    shape->grid = createVoxelObject();
    shape->grid->setSize(4, 4, 4);

    // The body is turned a quarter: local x runs along world -z. Voxel (2, 1, 3) of 0.1 m.
    const TVec3 point = shape->getWorldTransform().transformPoint(TVec3(0.25f, 0.15f, 0.35f));
    p.addHeat(shape, point, 2.0f);
    // A cube of 3 x 3 x 3 voxels around the hit one.
    ASSERT_EQ(p.mHeat.count(), 27);
    float total = 0.0f;
    for (const HeatPoint& h : p.mHeat) {
        const int dx = h.x - 2, dy = h.y - 1, dz = h.z - 3;
        // Heat falls by half per voxel of distance. For an amount of 2 the centre gets 2, a face
        // neighbour 1, an edge neighbour at 1.414 about 0.59 and a corner at 1.732 about 0.27.
        EXPECT_NEAR(h.heat, (1.0f - 0.5f * std::sqrt(float(dx * dx + dy * dy + dz * dz))) * 2.0f, 1e-5f);
        total += h.heat;
    }
    // With dx, dy and dz running from -1 to 1, the index is (dz + 1) * 9 + (dy + 1) * 3 + (dx +
    // 1), which is 9 + 3 + 1 = 13 for the centre.
    EXPECT_EQ(p.mHeat[13].x, 2) << "dz outermost, dx innermost: the centre is the 14th point";
    EXPECT_EQ(p.mHeat[13].heat, 2.0f);

    p.addHeat(shape, point, 1.0f);
    EXPECT_EQ(p.mHeat.count(), 27) << "the same voxel heats the same points";
    // Repeated heat adds up in the existing point: 2 from the first call and 1 from this one.
    EXPECT_EQ(p.mHeat[13].heat, 3.0f);

    // Outside the grid the centre is clamped in; its neighbours may lie outside.
    p.mHeat.clear();
    // Local x = -5 m and z = 9 m are voxels -50 and 90, which clamp to 0 and 3 in a grid of 4. The
    // first point then has x = -1 and the last z = 4, both outside the grid, so a reader of the
    // list has to check bounds.
    p.addHeat(shape, shape->getWorldTransform().transformPoint(TVec3(-5.0f, 0.15f, 9.0f)), 1.0f);
    ASSERT_EQ(p.mHeat.count(), 27);
    EXPECT_EQ(p.mHeat[13].x, 0);
    EXPECT_EQ(p.mHeat[13].z, 3);
    EXPECT_EQ(p.mHeat[0].x, -1);
    EXPECT_EQ(p.mHeat[26].z, 4);

    // A shape without voxels takes no heat.
    p.mHeat.clear();
    // This shape exists but was given no grid; the null shape two lines down is the other input
    // that must be ignored.
    Shape* empty = new Shape(body);
    p.addHeat(empty, point, 1.0f);
    p.addHeat(nullptr, point, 1.0f);
    EXPECT_TRUE(p.mHeat.isEmpty());
    delete body;
    EXPECT_TRUE(deleted);
}

TEST(PlayerTest, ToolBasisPointsZAgainstTheDirection)
{
    TMat3 m;
    // The direction has length 2 and the hint leans along Z, so neither can be used as it is. Z
    // becomes (0, 0, 1), and the hint without its Z part, (0.2, 1, 0), is scaled to unit length
    // for Y.
    toolBasis(m, TVec3(0.0f, 0.0f, -2.0f), TVec3(0.2f, 1.0f, 0.7f));
    const TVec3 x = m.column(0), y = m.column(1), z = m.column(2);
    EXPECT_NEAR(z.z, 1.0f, 1e-6f);
    EXPECT_NEAR(y.z, 0.0f, 1e-6f) << "the up hint loses its Z part";
    EXPECT_NEAR(y.length(), 1.0f, 1e-6f);
    EXPECT_NEAR(x.dot(y), 0.0f, 1e-6f);
    // X must equal Y cross Z, which makes the basis right-handed; the dot product above would also
    // accept a mirrored one.
    EXPECT_NEAR((y.cross(z) - x).length(), 0.0f, 1e-6f);
    toolBasis(m, TVec3(), kAxisY);
    EXPECT_EQ(m.column(2), kAxisZ) << "a zero direction gives Z = (0, 0, 1)";
}

// ---- Tool settings and registry -------------------------------------------------------------

TEST(ToolSettingsTest, FileEntriesFillTheirRecordsFieldByField)
{
    ScratchFolder folder;
    const std::string path = folder / "tools.xml";
    ScratchFolder::writeFile(path, R"(<?xml version="1.0"?>
<anything>
    <tool name="rifle"><target_zoom value="3.5"/><group value="3"/><path value="a.vox"/></tool>
    <entry name="rifle"><group value="4"/><hold_as_repeat value="true"/><pos value="1	2
 3"/><cooldown/></entry>
    <tool name="gun"><hold_as_repeat value="TRUE"/><rot value="0 0.5"/><unknown value="9"/></tool>
    <tool name="whatever"><time_to_zoom value="0.7"/></tool>
    <tool><target_zoom value="1.5"/></tool>
</anything>)");
    ToolSettings s[kToolCount];
    // Set beforehand, so that the file's "TRUE" has to switch it off. Had the value merely been
    // ignored, the flag would still be true.
    s[TOOL_GUN].holdAsRepeat = true;
    loadToolSettingsFile(path.c_str(), s);
    EXPECT_EQ(s[TOOL_RIFLE].targetZoom, 3.5f);
    EXPECT_EQ(s[TOOL_RIFLE].group, 4) << "a later entry overwrites field by field";
    EXPECT_EQ(s[TOOL_RIFLE].path, "a.vox");
    EXPECT_TRUE(s[TOOL_RIFLE].holdAsRepeat);
    EXPECT_EQ(s[TOOL_RIFLE].pos, TVec3(1, 2, 3)) << "blanks, tabs and line breaks separate numbers";
    EXPECT_EQ(s[TOOL_RIFLE].cooldown, 0.0f) << "a missing value keeps the default";
    EXPECT_FALSE(s[TOOL_GUN].holdAsRepeat) << "only \"true\" is true";
    // The text gives two of four numbers. The other two become 0, and the result is stored as
    // read, without being scaled to a unit quaternion.
    EXPECT_EQ(s[TOOL_GUN].rot, TQuat(0, 0.5f, 0, 0)) << "missing numbers read 0";
    EXPECT_EQ(s[TOOL_NONE].timeToZoom, 0.7f) << "an unknown name writes into record 0";
    EXPECT_EQ(s[TOOL_NONE].targetZoom, 1.5f) << "so does an entry without a name";
    // The sledge has no entry and keeps its own default of 0.2, although record 0 was changed to
    // 0.7.
    EXPECT_EQ(s[TOOL_SLEDGE].timeToZoom, 0.2f);

    ToolSettings untouched[kToolCount];
    LogCapture log(LOG_WARNING);
    loadToolSettingsFile((folder / "missing.xml").c_str(), untouched);
    // The unclosed elements make this malformed XML. The gun's record must stay at its defaults,
    // and the log check below covers this file as well as the missing one.
    ScratchFolder::writeFile(folder / "bad.xml", "<tools><tool name=\"gun\">");
    loadToolSettingsFile((folder / "bad.xml").c_str(), untouched);
    EXPECT_EQ(untouched[TOOL_GUN].targetZoom, 1.0f);
    EXPECT_TRUE(log.lines().empty()) << "a missing file keeps the defaults without a message";
}

// A script tool's index is 18 plus its place in the list. Replacing one takes the old entry out
// and appends the new one, so the tools behind the old place move down by one and their index keys
// must be written again.
TEST(ToolRegistryTest, ScriptToolsReplaceIgnoringCaseAndMoveToTheEnd)
{
    PlayerRig r;
    Player& p = r.player;
    p.registerTool(ScriptTool{"alpha", "Alpha", "", 2});
    p.registerTool(ScriptTool{"beta", "Beta", "", 3});
    p.registerTool(ScriptTool{"gamma", "Gamma", "", 6});
    EXPECT_EQ(r.registry.getInt("game.tool.alpha.index"), 18);
    EXPECT_EQ(r.registry.getInt("game.tool.beta.index"), 19);
    EXPECT_EQ(r.registry.getInt("game.tool.gamma.index"), 20);

    p.registerTool(ScriptTool{"ALPHA", "Alpha 2", "", 5});
    ASSERT_EQ(p.mScriptTools.count(), 3);
    EXPECT_EQ(r.registry.getInt("game.tool.beta.index"), 18);
    EXPECT_EQ(r.registry.getInt("game.tool.gamma.index"), 19);
    EXPECT_EQ(r.registry.getInt("game.tool.alpha.index"), 20) << "keys are matched in lower case";
    EXPECT_EQ(r.registry.getString("game.tool.alpha.name"), "Alpha 2");
    EXPECT_EQ(r.registry.getInt("game.tool.alpha.group"), 5);

    // The tool keeps the id as it was registered, capitals included, while its registry keys are
    // in lower case. Lookup by id therefore needs the exact spelling, and 0 means that no such
    // tool was found.
    EXPECT_EQ(p.getToolGroup("ALPHA"), 5);
    EXPECT_EQ(p.getToolGroup("alpha"), 0) << "exact match only";
    EXPECT_EQ(p.getToolGroup("rifle"), p.mToolSettings[TOOL_RIFLE].group);
    EXPECT_EQ(findToolIndex("rifle"), TOOL_RIFLE);
    EXPECT_EQ(findToolIndex("Rifle"), 0);
    EXPECT_EQ(findToolIndex("none"), 0);
    r.registry.setString("game.player.tool", "beta");
    EXPECT_EQ(p.getCurrentTool(), 0) << "script tools are not built-in ids";
}

// A mod that registered ever new tools (two thousand a tick) stopped the game: every tool is
// walked each frame and each registration wrote the keys of all. Each owner registers at most
// kMaxToolsPerOwner, all of them kMaxScriptTools, with one line per owner; a replacement writes
// the keys of the tools from its old place on.
TEST(ToolRegistryTest, ScriptToolsAreBoundedPerOwnerAndInAll)
{
    PlayerRig r;
    Player& p = r.player;
    LogCapture log(LOG_WARNING);
    const auto tool = [](const std::string& id, const char* owner) {
        return ScriptTool{TString(id.c_str()), "Tool", "", 6, TString(owner)};
    };
    int refused = 0;
    // With a bound of 64 per owner this makes 192 attempts: a0 to a63 are taken and the other 128
    // refused, yet the log gets a single line for the owner.
    for (int i = 0; i < 3 * Player::kMaxToolsPerOwner; i++)
        refused += p.registerTool(tool("a" + std::to_string(i), "local-a")) < 0 ? 1 : 0;
    EXPECT_EQ(p.mScriptTools.count(), Player::kMaxToolsPerOwner);
    EXPECT_EQ(refused, 2 * Player::kMaxToolsPerOwner);
    EXPECT_EQ(log.count("RegisterTool refused: mod local-a"), 1u);
    EXPECT_FALSE(r.registry.hasKey("game.tool.a64.index"));
    // Its own tools it may still replace; the last writes its own keys, the first all of them.
    EXPECT_EQ(p.registerTool(tool("a63", "local-a")), 1);
    EXPECT_EQ(p.registerTool(tool("A0", "local-a")), Player::kMaxToolsPerOwner);
    EXPECT_EQ(r.registry.getInt("game.tool.a1.index"), kFirstScriptToolIndex);

    // Other owners have their own room, all together the bound of all.
    for (int owner = 0; owner < 8; owner++)
        for (int i = 0; i < Player::kMaxToolsPerOwner; i++)
            p.registerTool(tool("t" + std::to_string(owner) + "_" + std::to_string(i),
                                ("local-" + std::to_string(owner)).c_str()));
    EXPECT_EQ(p.mScriptTools.count(), Player::kMaxScriptTools);
    EXPECT_EQ(r.registry.getInt("game.tool.t2_63.index"), kFirstScriptToolIndex + Player::kMaxScriptTools - 1);
    EXPECT_EQ(p.registerTool(tool("level", "")), -1);
    // One line for local-a, five for the owners 3 to 7 and one for the level's own tool, whose
    // owner is the empty string.
    EXPECT_EQ(log.count("RegisterTool refused"), 7u);  // local-a, local-3 ... local-7 and the level's

    // A new level starts the count again.
    p.resetTools();
    // The result 1 shows that the list is empty again and that local-a, refused for this very id
    // before, may register once more.
    EXPECT_EQ(p.registerTool(tool("a64", "local-a")), 1);
}

// A script tool's model is read and made into its held view's grids by its script under the
// script's account (RegisterTool): the registry reads no file of it outside any account, and the
// held-tool view shows it only once a set of grids is ready, building the held tool again then.
TEST(ToolRegistryTest, AScriptToolsModelIsShownOnlyOnceItsScriptHasBuiltItsView)
{
    PlayerRig r;
    Player& p = r.player;
    createVoxCache();
    const TString file = resolveResourcePath("vox/tool/plank.vox");
    p.registerTool(ScriptTool{"probe", "Probe", file, 6, "local-a"});
    EXPECT_FALSE(getVoxCache()->holds(file, Player::kToolModelScale)) << "read outside the mod's account";
    EXPECT_EQ(p.toolModelFile("probe"), "");
    EXPECT_TRUE(p.toolViewWanted(file));
    // Pretends that the tool was already built without its model, so that the clearing of this id
    // by toolViewBuilt can be seen.
    p.mBuiltToolId = "probe";
    // The new grids are handed over to the player; the test keeps no pointer to them and does not
    // delete them.
    p.toolViewBuilt(file, new Player::ToolViewGrids());  // as its script's build leaves it
    EXPECT_EQ(p.toolModelFile("probe"), file);
    EXPECT_FALSE(p.toolViewWanted(file));
    EXPECT_EQ(p.mBuiltToolId, "") << "the held tool is built again with its model";
    destroyVoxCache();
}

TEST(ToolRegistryTest, AmmunitionAndColours)
{
    PlayerRig r;
    Player& p = r.player;
    // Each use takes one round and stops at 0. A count that is already negative reads as 0
    // afterwards and does not fall further.
    struct Case {
        const char* tool;
        int ammo;
        int after;
    } cases[] = {{"gun", 5, 4}, {"gun", 1, 0}, {"gun", 0, 0}, {"bomb", -3, 0}};
    for (const Case& c : cases) {
        r.registry.setString("game.player.tool", c.tool);
        r.registry.setInt(TString("game.tool.") + c.tool + ".ammo", c.ammo);
        p.useAmmo();
        EXPECT_EQ(p.getToolAmmo(), c.after) << c.tool << " " << c.ammo;
    }
    // A script tool's ammunition is "none"'s.
    r.registry.setString("game.player.tool", "mytool");
    r.registry.setInt("game.tool.none.ammo", 7);
    r.registry.setInt("game.tool.none.ammo.max", 9);
    EXPECT_EQ(p.getToolAmmo(), 7);
    EXPECT_EQ(p.getToolAmmoMax(), 9);

    // The key is not set yet, so this is the built-in default for that name. A name without a
    // default, such as the fourth colour below, gives opaque white, whose components add up to 4.
    const TColor firstEnd = p.getBlowtorchColor("game.tool.blowtorch.color.first.end");
    EXPECT_EQ(firstEnd.r, 0.4f);
    EXPECT_EQ(firstEnd.a, 0.0f);
    r.registry.setColor("game.tool.blowtorch.color.first.end", TColor(0.1f, 0.2f, 0.3f, 0.4f));
    EXPECT_NEAR(p.getBlowtorchColor("game.tool.blowtorch.color.first.end").g, 0.2f, 1e-5f);
    const TColor white = p.getBlowtorchColor("game.tool.blowtorch.color.fourth");
    EXPECT_EQ(white.r + white.g + white.b + white.a, 4.0f);
    EXPECT_EQ(getWireColor(r.registry).g, 0.8f);
    r.registry.setColor("game.tool.wire.color", TColor(1, 0, 0, 1));
    EXPECT_EQ(getWireColor(r.registry).g, 0.0f);
}

// ---- Health --------------------------------------------------------------------------------------

TEST(PlayerHealthTest, DamageAndHealingFollowTheCampaignFactor)
{
    PlayerRig r;
    Player& p = r.player;
    struct Case {
        bool campaign;
        float option;
        float damageTaken;  // of 0.2
        float regenerated;  // in one second
    } cases[] = {
        {false, 100.0f, 0.2f, 0.1f},
        {true, 0.0f, 0.2f, 0.1f},
        {true, 100.0f, 0.1f, 0.05f},
        {true, -95.0f, 1.0f, 0.5f},  // factor 0.1: ten times the damage kills, healing fills up
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.campaign << " " << c.option);
        r.registry.setBool("level.campaign", c.campaign);
        r.registry.setFloat("options.game.campaign.health", c.option);
        p.mHealth = 1.0f;
        p.applyDamage(0.2f);
        EXPECT_NEAR(1.0f - p.mHealth, c.damageTaken, 1e-5f);
        p.mHealth = 0.5f;
        // Sixty small steps make up the one second, so a rate applied per call instead of per time
        // would show.
        for (int i = 0; i < 60; i++)
            p.update(1.0f / 60.0f);
        EXPECT_NEAR(p.mHealth - 0.5f, c.regenerated, 1e-4f);
    }
    r.registry.setBool("level.campaign", false);
    p.mGodMode = true;
    p.mHealth = 1.0f;
    p.applyDamage(0.5f);
    EXPECT_EQ(p.mHealth, 1.0f) << "no damage in god mode";
}

TEST(PlayerHealthTest, RegenerationPausesUnderWaterAndNeverRevives)
{
    PlayerRig r;
    Player& p = r.player;
    const float dt = 1.0f / 60.0f;
    p.mHealth = 0.5f;
    p.mTimeSinceSubmerged = 0.5f;
    p.update(dt);
    EXPECT_EQ(p.mHealth, 0.5f) << "not within a second of surfacing";
    p.mRegeneration = false;
    // Well past the second of waiting, so the switch alone can be what holds the health back here.
    p.mTimeSinceSubmerged = 3.0f;
    p.update(dt);
    EXPECT_EQ(p.mHealth, 0.5f);
    p.mRegeneration = true;
    p.mHealth = 0.0f;
    p.update(dt);
    EXPECT_EQ(p.mHealth, 0.0f) << "the dead stay dead";
    // A one-second step would heal 0.1 and reach 1.0999; the health must stop at exactly 1.
    p.mHealth = 0.9999f;
    p.update(1.0f);
    EXPECT_EQ(p.mHealth, 1.0f);

    // Drowning after ten seconds under water, every frame.
    p.mSubmergedTime = 10.5f;
    r.frame(nullptr, 0.5f);
    EXPECT_NEAR(p.mHealth, 0.9f, 1e-5f);
    p.mGodMode = true;
    r.frame(nullptr, 0.5f);
    EXPECT_NEAR(p.mHealth, 0.9f, 1e-5f);
}

// Starts just above 0.75 and loses 0.005 per step down to 0.2. On the way it also passes 0.5, for
// which the expected count of two leaves no note.
TEST(PlayerHealthTest, ColdWaterHurtsAndNotifiesAtEachQuarterCrossed)
{
    PlayerRig r;
    Player& p = r.player;
    r.player.game.waterHurt = 1.0f;
    p.mWaterDepth = 0.8f;
    p.mGodMode = true;  // cold water takes no notice
    p.mHealth = 0.76f;
    const float dt = 0.1f;  // 0.005 per step
    int notes = 0;
    float before = p.mHealth;
    while (p.mHealth > 0.2f) {
        // The key is emptied before each step, because a note left standing from an earlier step
        // would be counted again.
        r.registry.clearKey("hud.notification");
        p.update(dt);
        EXPECT_LT(p.mHealth, before) << "no regeneration while the cold water hurts";
        before = p.mHealth;
        if (r.registry.getString("hud.notification") == "loc@NOTE_HURT_COLD_WATER")
            notes++;
    }
    EXPECT_EQ(notes, 2) << "once below 0.75, once below 0.25";
    // The water's harm stays switched on and only the depth changes, so the rise in health is due
    // to the depth alone.
    p.mWaterDepth = 0.4f;
    const float shallow = p.mHealth;
    p.update(dt);
    EXPECT_GT(p.mHealth, shallow) << "shallow water does not hurt";
}

// The ground under the spawn point comes from the level (player_move_test.cpp); over an empty
// scene the feet go half a metre above the spawn point.
TEST(PlayerHealthTest, RespawnResetsTheViewAndPicksTheFirstEnabledTool)
{
    PlayerRig r;
    Player& p = r.player;
    const TQuat turned = TQuat::fromAxisAngle(kAxisY, 0.7f);
    r.scene.spawnTransform = TTransform(TVec3(4.0f, 10.0f, -2.0f), turned);
    r.enableTools({TOOL_SHOTGUN, TOOL_RIFLE});
    p.mVelocity = TVec3(1, 2, 3);
    p.mPitch = 1.0f;
    p.mHeadUnderWater = true;

    p.respawn();
    EXPECT_EQ(p.mTransform.pos, TVec3(4.0f, 10.5f, -2.0f));
    EXPECT_EQ(p.mTransform.rot, turned);
    // The eye stands above the raised feet, not above the spawn point: 10 + 0.5 + 1.7 = 12.2.
    EXPECT_EQ(p.mCameraTransform.pos, TVec3(4.0f, 10.5f + p.mEyeHeight, -2.0f));
    EXPECT_NEAR(p.mYaw, 0.7f, 1e-5f);
    EXPECT_EQ(p.mPitch, 0.0f);
    EXPECT_EQ(p.mVelocity, TVec3());
    EXPECT_FALSE(p.mHeadUnderWater);
    EXPECT_EQ(r.tool(), "shotgun") << "the first enabled tool in id order";

    // The spawn tool and health are one-shot; the spawn tool needs no ".enabled".
    p.mSpawnTool = "steroid";
    p.mSpawnHealth = 0.3f;
    p.respawn();
    EXPECT_EQ(r.tool(), "steroid");
    EXPECT_EQ(p.mHealth, 0.3f);
    // Nothing is set before this second respawn. The steroid and the 0.3 must have been used up by
    // the one before, so the tool and the full health fall back to the normal choice.
    p.respawn();
    EXPECT_EQ(r.tool(), "shotgun");
    EXPECT_EQ(p.mHealth, 1.0f);

    r.enableTools({});
    p.respawn();
    EXPECT_EQ(r.tool(), "none");
}

// ---- Saved record ----------------------------------------------------------------------------

namespace {

TMemoryStream saveRecord(const Player& p)
{
    TMemoryStream stream;
    BinWriter writer(stream);
    p.save(writer);
    return stream;
}

bool loadRecord(Player& p, TMemoryStream& stream)
{
    // Writing and loading share the stream, so reading is set to the start here and a caller need
    // not care where the position was left.
    stream.setReadPos(0);
    BinReader reader(stream);
    return p.load(reader);
}

}  // namespace

TEST(PlayerRecordTest, TheRecordRoundTripsThroughTheSaveLayer)
{
    Player a;
    a.mTransform = TTransform(TVec3(1.5f, -2.0f, 30.25f), TQuat::fromAxisAngle(kAxisY, 1.1f));
    a.mPitch = -0.3f;
    // More than a full turn: the yaw is stored as it stands and not wrapped into one circle.
    a.mYaw = 12.5f;
    a.mVelocity = TVec3(0.5f, -9.0f, 2.0f);
    a.mHealth = 0.42f;
    a.mFallDamageCooldown = 0.25f;
    a.mSubmergedTime = 7.5f;
    a.mSteroidTime = 3.0f;
    a.mSteroid = 0.8f;
    TMemoryStream stream = saveRecord(a);
    // Seventeen floats: position 3, rotation 4, pitch and yaw 2, velocity 3, and one each for
    // health, fall damage cooldown, submerged time, steroid time and steroid. A field added to the
    // record changes this size and the layout of saves.
    EXPECT_EQ(stream.getSize(), 17u * 4u);

    Player b;
    ASSERT_TRUE(loadRecord(b, stream));
    EXPECT_EQ(b.mTransform.pos, a.mTransform.pos);
    EXPECT_EQ(b.mTransform.rot, a.mTransform.rot);
    EXPECT_EQ(b.mPitch, a.mPitch);
    EXPECT_EQ(b.mYaw, a.mYaw);
    EXPECT_EQ(b.mVelocity, a.mVelocity);
    EXPECT_EQ(b.mHealth, a.mHealth);
    EXPECT_EQ(b.mFallDamageCooldown, a.mFallDamageCooldown);
    EXPECT_EQ(b.mSubmergedTime, a.mSubmergedTime) << "drowning continues where it stopped";
    EXPECT_EQ(b.mSteroidTime, a.mSteroidTime);
    EXPECT_EQ(b.mSteroid, a.mSteroid);
}

// Two kinds of bad value are told apart: a number that is not finite refuses the whole record,
// while a finite health out of range is clamped to 0 or 1 and the record loads.
TEST(PlayerRecordTest, BadRecordsAreRefusedOrClamped)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        // A plain function pointer, which lambdas without captures convert to; that is why NaN and
        // infinity are passed in as arguments. The health column counts for records that load.
        void (*spoil)(Player&, float, float);
        bool loads;
        float health;
    } cases[] = {
        {"NaN position", [](Player& p, float n, float) { p.mTransform.pos.y = n; }, false, 0.0f},
        {"infinite velocity", [](Player& p, float, float i) { p.mVelocity.x = -i; }, false, 0.0f},
        {"NaN rotation", [](Player& p, float n, float) { p.mTransform.rot.w = n; }, false, 0.0f},
        {"infinite health", [](Player& p, float, float i) { p.mHealth = i; }, false, 0.0f},
        {"NaN steroid", [](Player& p, float n, float) { p.mSteroid = n; }, false, 0.0f},
        {"health above 1", [](Player& p, float, float) { p.mHealth = 1.7f; }, true, 1.0f},
        {"negative health", [](Player& p, float, float) { p.mHealth = -0.2f; }, true, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Player saved;
        saved.mTransform.pos = TVec3(1, 2, 3);
        c.spoil(saved, nan, inf);
        TMemoryStream stream = saveRecord(saved);
        Player loaded;
        // Differs from the saved position and health, so a load that had copied some fields before
        // meeting the bad one would be noticed.
        loaded.mTransform.pos = TVec3(7, 7, 7);
        loaded.mHealth = 0.5f;
        // A new capture for each case, so a message logged for an earlier record cannot satisfy
        // the check.
        LogCapture log(LOG_ERROR);
        EXPECT_EQ(loadRecord(loaded, stream), c.loads);
        if (c.loads) {
            EXPECT_EQ(loaded.mHealth, c.health);
        } else {
            EXPECT_EQ(loaded.mTransform.pos, TVec3(7, 7, 7)) << "a refused record changes nothing";
            EXPECT_EQ(loaded.mHealth, 0.5f);
            EXPECT_TRUE(log.contains("not finite"));
        }
    }

    // A record cut short.
    Player saved;
    TMemoryStream full = saveRecord(saved);
    TMemoryStream shortStream;
    // Forty of the 68 bytes, ten whole floats: the cut falls between two values, so the loader has
    // to notice the missing ones rather than a torn number.
    shortStream.write(full.getData(), 40);
    Player loaded;
    LogCapture log(LOG_ERROR);
    EXPECT_FALSE(loadRecord(loaded, shortStream));
    EXPECT_TRUE(log.contains("short"));
}
