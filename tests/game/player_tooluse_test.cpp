// Aim, tool use and the held tool in the gameplay level: what the crosshair picks and offers,
// the rifle through the wooden wall and plates, the sledge's blow in wood and masonry, a bomb on
// the crate, the thrown pipe bomb, the empty gun and the cooldown, and missing models.
#include "gameplay_rig.h"

#include <algorithm>

#include "../support/log_capture.h"
#include "../support/null_script_host.h"
#include "tlib/base/tresource.h"
#include "world/entity/joint.h"
#include "world/entity/script.h"

class PlayerToolUseTest : public GameplayRig {
protected:
    // Faces along -Z from the feet, level.
    void standAt(const TVec3& feet, float yaw = 0.0f)
    {
        place(feet);
        aim(yaw, 0.0f);
    }
    // Rendered frames of the tool view until the swing is over (or a second has passed).
    void swing()
    {
        for (int i = 0; i < 60 && player.mSledgeTimer > 0.0f; i++)
            player.drawToolView(1.0f / 60.0f);
    }
    int shapesOn(const Body* body) const
    {
        int n = 0;
        for (Entity* c = body->firstChild; c; c = c->nextSibling)
            n += c->kind == EntityKind::Shape ? 1 : 0;
        return n;
    }
};

TEST_F(PlayerToolUseTest, AimPicksWithinReachAndTellsWhatCanBeGrabbed)
{
    ASSERT_EQ(loaded, SCENE_LOAD_OK);
    Body* crate = bodyTagged("crate");
    Body* block = bodyTagged("block");
    ASSERT_TRUE(crate && block);
    ASSERT_NEAR(1.0f / crate->invMass, 50.0f, 0.5f);
    ASSERT_GT(1.0f / block->invMass, 10000.0f);

    struct Case {
        const char* what;
        TVec3 feet, target;
        Body* picked;
        bool grabbable;
    } cases[] = {
        {"crate", {15.25f, 0.0f, 0.0f}, {15.25f, 0.25f, -1.75f}, crate, true},
        {"20 t block", {20.5f, 0.0f, 0.5f}, {20.5f, 0.5f, -1.5f}, block, false},
        {"crate out of reach", {15.25f, 0.0f, 3.0f}, {15.25f, 0.25f, -1.75f}, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        place(c.feet);
        aimAt(c.target);
        player.interact();
        EXPECT_EQ(player.mPickShape ? player.mPickShape->getBody() : nullptr, c.picked);
        EXPECT_EQ(player.mPickGrabbable, c.grabbable);
        if (c.picked) {
            EXPECT_LE(player.mPickDistance, 3.0f);
            EXPECT_NEAR((player.mPickPoint - player.mCameraTransform.pos).length(), player.mPickDistance, 1e-4f);
        }
    }
}

TEST_F(PlayerToolUseTest, InteractTargetIsOfferedOnlyInSight)
{
    ASSERT_EQ(loaded, SCENE_LOAD_OK);
    Shape* button = shapeTagged("interact");
    ASSERT_NE(button, nullptr);

    // In front of the masonry wall the button behind it is not offered, nor is the wall picked as one.
    standAt(TVec3(-12.0f, 0.0f, 0.0f));
    player.interact();
    EXPECT_EQ(player.mPickShape, shapeTagged("masonrywall"));
    EXPECT_EQ(player.mInteractShape, nullptr);

    // From behind the wall, looking back at it, it is.
    standAt(TVec3(-12.0f, 0.0f, -4.5f), kPi);
    player.interact();
    EXPECT_EQ(player.mInteractShape, button);
    EXPECT_FALSE(player.mInteractOnBody);

    // "game.disableinteract" skips the search for one frame only.
    registry.setBool("game.disableinteract", true);
    player.interact();
    EXPECT_EQ(player.mInteractShape, nullptr);
    EXPECT_FALSE(registry.hasKey("game.disableinteract"));
    player.interact();
    EXPECT_EQ(player.mInteractShape, button);
}

// The rifle passes through the wooden wall and the plates behind it, making a hole in each,
// and stops after ten hits: the wall and nine plates.
TEST_F(PlayerToolUseTest, RifleShotPassesThroughAndStopsAfterTenHits)
{
    ASSERT_EQ(loaded, SCENE_LOAD_OK);
    Shape* wall = shapeTagged("woodwall");
    ASSERT_NE(wall, nullptr);
    int before[13];
    before[0] = voxels(wall);
    for (int i = 0; i < 12; i++)
        before[i + 1] = voxels(shapeTagged(("plate" + std::to_string(i)).c_str()));

    standAt(TVec3(-6.0f, 0.0f, 0.0f));
    hold("rifle", 3);
    player.fireTool();
    EXPECT_EQ(ammo("rifle"), 2);
    EXPECT_GT(player.mCooldown, 0.0f);
    EXPECT_EQ(player.mRecoil, 1.0f);
    EXPECT_NEAR(player.mPitch, 0.01f, 1e-6f);
    EXPECT_TRUE(player.mGlare.active);

    EXPECT_LT(voxels(wall), before[0]);
    for (int i = 0; i < 12; i++) {
        SCOPED_TRACE(i);
        const int now = voxels(shapeTagged(("plate" + std::to_string(i)).c_str()));
        if (i < 9)
            EXPECT_LT(now, before[i + 1]);
        else
            EXPECT_EQ(now, before[i + 1]);
    }

    // The cooldown blocks the next use, even the count of rounds.
    player.fireTool();
    EXPECT_EQ(ammo("rifle"), 2);
    const float cooldown = player.mToolSettings[TOOL_RIFLE].cooldown;
    ASSERT_GT(cooldown, 0.1f);
    player.drawToolView(cooldown - 0.05f);
    player.fireTool();
    EXPECT_EQ(ammo("rifle"), 2);
    player.drawToolView(0.05f);
    EXPECT_EQ(player.mCooldown, 0.0f);
    player.fireTool();
    EXPECT_EQ(ammo("rifle"), 1);
}

// The rifle cuts a rope its shot crosses before the first thing it hits (and 0.1 m beyond),
// and one in the open sky hundreds of metres away; a rope farther along the shot stays whole.
TEST_F(PlayerToolUseTest, TheRifleCutsARopeOnlyAlongTheFirstStretchOfItsShot)
{
    ASSERT_EQ(loaded, SCENE_LOAD_OK);
    // A one-voxel post that a rope end ties to, just beyond the end away from the rope's middle.
    const auto post = [&](const TVec3& end, const TVec3& outward) {
        rockBar(end + outward * 0.08f - TVec3(0.05f, 0.05f, 0.05f), 1, 1, 1);
    };
    // The rifle lane: the eye at (-6, 1.7, 0); looking along -Z the shot first hits the wooden
    // wall's face at z = -3.7.
    const struct {
        const char* what;
        float pitch;
        TVec3 a, b;  // the rope's ends, across the line of the shot
        bool cut;
    } kCases[] = {
        {"before the wall", 0.0f, {-6.5f, 1.7f, -2.0f}, {-5.5f, 1.7f, -2.0f}, true},
        {"just beyond where the shot first hits", 0.0f, {-6.5f, 1.7f, -3.75f}, {-5.5f, 1.7f, -3.75f}, true},
        {"behind the wall", 0.0f, {-6.5f, 1.7f, -5.0f}, {-5.5f, 1.7f, -5.0f}, false},
        {"in the sky, 600 m up", 1.5707f, {-6.0f, 600.0f, 0.5f}, {-6.0f, 600.0f, -0.5f}, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        standAt(TVec3(-6.0f, 0.0f, 0.0f));
        aim(0.0f, c.pitch);
        hold("rifle", 3);
        player.mCooldown = 0.0f;
        const TVec3 along = normalize(c.b - c.a);
        post(c.a, -along);
        post(c.b, along);
        Joint* rope = new Joint(nullptr);
        rope->createRope(c.a, c.b, 0.1f, TColor(1, 1, 1, 1), 0.0f, 1.0f, 1.0f, nullptr);
        ASSERT_TRUE(rope->shapeA && rope->shapeB);
        const int32_t ropes = scene.kindList(EntityKind::Joint).count();
        player.fireTool();
        EXPECT_EQ(scene.kindList(EntityKind::Joint).count() > ropes, c.cut) << "a cut rope is two ropes";
        for (Entity* e : TArray<Entity*>(scene.kindList(EntityKind::Joint)))
            delete e;
    }
}

namespace {

// A level script's host that counts the commands it hears and, on its first, deletes the
// entity it was told to (a script's Delete does so at once).
class ListeningHost : public NullScriptHost {
public:
    static int heard;
    static int32_t victim;
    void handleCommand(const TString&) override
    {
        heard++;
        if (Entity* e = victim ? gameScene()->getEntity(victim) : nullptr)
            delete e;
        victim = 0;
    }
};
int ListeningHost::heard = 0;
int32_t ListeningHost::victim = 0;

ScriptEntityHost* makeListeningHost(Script&)
{
    return new ListeningHost();
}

} // namespace

// The rifle tells every script of its first hit through the scene's walk of the scripts: a
// script that deletes a later one meanwhile leaves the rest to hear it, the deleted one not.
TEST_F(PlayerToolUseTest, ARifleHitsListenerMayDeleteAnotherScript)
{
    ASSERT_EQ(loaded, SCENE_LOAD_OK);
    setScriptHostFactory(makeListeningHost);
    Script* first = new Script(nullptr);
    Script* second = new Script(nullptr);
    Script* third = new Script(nullptr);
    setScriptHostFactory(nullptr);
    (void)first;
    (void)third;
    ListeningHost::heard = 0;
    ListeningHost::victim = second->handle;
    standAt(TVec3(-6.0f, 0.0f, 0.0f));
    hold("rifle", 3);
    player.fireTool();
    EXPECT_EQ(ListeningHost::victim, 0) << "the wall was hit";
    EXPECT_EQ(ListeningHost::heard, 2) << "the first and the third script";
}

// The sledge's blow at the swing's 0.47 cuts a hole of radius 1 in wood and none in masonry.
TEST_F(PlayerToolUseTest, SledgeCutsWoodButNotMasonry)
{
    ASSERT_EQ(loaded, SCENE_LOAD_OK);
    hold("sledge", 0);
    struct Case {
        const char* tag;
        TVec3 feet;
        bool cut;
    } cases[] = {{"woodwall", {-6.0f, 0.0f, -2.0f}, true}, {"masonrywall", {-12.0f, 0.0f, 0.0f}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        Shape* wall = shapeTagged(c.tag);
        const int before = voxels(wall);
        standAt(c.feet);
        player.drawToolView(1.0f);  // builds the sledge and lets any cooldown run out
        player.fireTool();
        EXPECT_EQ(player.mSledgeTimer, 0.01f) << "the swing starts, sledges need no ammunition";
        EXPECT_FALSE(player.mSledgeHit);
        swing();
        EXPECT_TRUE(player.mSledgeHit);
        if (c.cut) {
            // A disc of the 0.3 m wall within about a metre of the blow goes.
            EXPECT_GT(before - voxels(wall), 300) << "a hole of radius 0.4 would take about 150";
        } else {
            EXPECT_EQ(voxels(wall), before);
        }
    }
}

// A bomb fixed on the crate becomes a shape of the crate's body, tagged, and the body grows
// heavier; with nothing picked "error" plays and no round is used.
TEST_F(PlayerToolUseTest, BombIsFixedOntoThePickedBody)
{
    ASSERT_EQ(loaded, SCENE_LOAD_OK);
    Body* crate = bodyTagged("crate");
    const float mass = 1.0f / crate->invMass;
    place(TVec3(15.25f, 0.0f, 0.0f));
    aimAt(TVec3(15.25f, 0.25f, -1.75f));
    player.interact();
    ASSERT_EQ(player.mPickShape ? player.mPickShape->getBody() : nullptr, crate);
    hold("bomb", 2);
    player.fireTool();
    EXPECT_EQ(ammo("bomb"), 1);
    ASSERT_EQ(shapesOn(crate), 2);
    Shape* bomb = static_cast<Shape*>(crate->firstChild->nextSibling);
    TString value;
    bomb->getTagValue(value, "bomb");
    EXPECT_EQ(value, "3.0");
    EXPECT_TRUE(bomb->hasTag("unbreakable"));
    EXPECT_TRUE(bomb->hasTag("bombstrength"));
    EXPECT_EQ(bomb->source, SHAPE_SOURCE_ENGINE);
    EXPECT_GT(1.0f / crate->invMass, mass);
    EXPECT_EQ(player.mToolLower, 1.0f);

    player.drawToolView(1.0f);
    aimAt(TVec3(15.25f, 5.0f, -1.75f));  // the sky
    player.interact();
    player.fireTool();
    EXPECT_TRUE(played(sound.error));
    EXPECT_EQ(ammo("bomb"), 1);
}

// The pipe bomb is a new dynamic body that flies ahead and comes to rest on the ground.
TEST_F(PlayerToolUseTest, PipeBombFliesAndLands)
{
    ASSERT_EQ(loaded, SCENE_LOAD_OK);
    standAt(TVec3(0.0f, 0.0f, -28.0f), kPi);  // a long way of ground ahead, along +Z
    steps(5);
    const int bodies = scene.kindList(EntityKind::Body).count();
    hold("pipebomb", 1);
    player.fireTool();
    EXPECT_EQ(ammo("pipebomb"), 0);
    ASSERT_EQ(scene.kindList(EntityKind::Body).count(), bodies + 1);
    Body* bomb = static_cast<Body*>(scene.kindList(EntityKind::Body)[bodies]);
    EXPECT_TRUE(bomb->dynamic);
    EXPECT_TRUE(static_cast<Shape*>(bomb->firstChild)->hasTag("bomb"));
    EXPECT_NEAR(bomb->velocity.y, 4.0f, 1e-4f);
    const TVec3 start = bomb->transform.pos;
    // Up, over and down onto the ground, then along it (it may roll and tumble: its spin is
    // random), at rest within four seconds.
    float highest = start.y, lowest = start.y;
    for (int i = 0; i < 240; i++) {
        step();
        highest = std::max(highest, bomb->transform.pos.y);
        lowest = std::min(lowest, bomb->transform.pos.y);
    }
    EXPECT_GT(highest, start.y + 0.3f) << "thrown upward";
    EXPECT_GT(bomb->transform.pos.z, start.z + 10.0f) << "thrown ahead";
    EXPECT_LT(bomb->transform.pos.y, 0.5f) << "landed";
    EXPECT_GT(lowest, -0.05f) << "never through the ground";
}

// An empty firearm clicks and sets no cooldown; other empty tools do nothing at all.
TEST_F(PlayerToolUseTest, EmptyToolsAndTheGun)
{
    ASSERT_EQ(loaded, SCENE_LOAD_OK);
    standAt(TVec3(0.0f, 0.0f, 0.0f));
    hold("gun", 0);
    player.fireTool();
    EXPECT_TRUE(played(sound.dryFire));
    EXPECT_EQ(player.mCooldown, 0.0f);
    EXPECT_TRUE(scene.projectiles.isEmpty());

    step();
    hold("bomb", 0);
    player.fireTool();
    EXPECT_FALSE(played(sound.dryFire));
    EXPECT_EQ(player.mCooldown, 0.0f);

    hold("gun", 2);
    player.fireTool();
    EXPECT_EQ(ammo("gun"), 1);
    ASSERT_EQ(scene.projectiles.count(), 1);
    EXPECT_GT(player.mCooldown, 0.0f);
    EXPECT_FALSE(scene.timedLights.isEmpty()) << "the muzzle flash";
}

// A model that does not load: no throw and no placement, "error", the round kept, and no shape
// without voxels left behind.
class MissingModels : public TDataPathResolver {
public:
    TString resolveDataPath(const TString& path) override
    {
        return path.startsWith("data/vox/") ? TString("data/vox/no-such-model.vox") : path;
    }
};

TEST_F(PlayerToolUseTest, MissingModelsSkipTheThrowAndThePlacement)
{
    ASSERT_EQ(loaded, SCENE_LOAD_OK);
    place(TVec3(15.25f, 0.0f, 0.0f));
    aimAt(TVec3(15.25f, 0.25f, -1.75f));
    player.interact();
    ASSERT_NE(player.mPickShape, nullptr);

    MissingModels missing;
    ResourceManager::get().setDataPathResolver(&missing);
    LogCapture log(LOG_ERROR);
    const int shapes = scene.kindList(EntityKind::Shape).count();
    for (const char* tool : {"pipebomb", "bomb", "explosive"}) {
        SCOPED_TRACE(tool);
        player.mCooldown = 0.0f;
        hold(tool, 1);
        steps(30);  // the error bank plays at most every so often
        player.fireTool();
        EXPECT_TRUE(played(sound.error));
        EXPECT_EQ(ammo(tool), 1);
        EXPECT_EQ(scene.kindList(EntityKind::Shape).count(), shapes);
    }
    ResourceManager::get().setDataPathResolver(nullptr);
    EXPECT_TRUE(log.contains("could not be loaded"));
}
