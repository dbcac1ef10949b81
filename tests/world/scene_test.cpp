/*
 * Checks how a scene hands out handles, keeps its lists in step as entities are created, cloned
 * and deleted, and returns to an empty level on reset; the last test covers the matching of stored
 * level paths and mod ids. Entities register with the current game scene when constructed, so a
 * bare make is enough to fill the lists. Expected handles are written as plain numbers, which
 * works because the fixture resets the scene first and numbering then starts at 1.
 */
#include "world/scene/scene.h"

#include <gtest/gtest.h>

#include "scene_test_support.h"
#include "world/entity/location.h"

namespace {

using SceneTest = SceneFixture;

// The returned pointer may be dropped: an entity that a test does not delete goes with the next
// reset or with the scene itself.
Entity* make(EntityKind kind, Entity* parent = nullptr)
{
    return new PlainEntity(kind, parent);
}

// Records, while it is destroyed, whether its parent was still registered at that moment.
class WitnessEntity : public Entity {
public:
    WitnessEntity(Entity* parent, bool* parentRegistered) : Entity(EntityKind::Shape, parent), m_out(parentRegistered) {}
    // Reads the parent through its pointer, so the parent must still be alive here as well as
    // registered. That holds only while a subtree is torn down from the leaves up.
    ~WitnessEntity() override { *m_out = gameScene()->getEntity(parent->handle) == parent; }

private:
    bool* m_out;
};

} // namespace

TEST_F(SceneTest, HandlesStartAtOneAndAreNeverReused)
{
    EXPECT_EQ(scene.getEntity(0), nullptr);
    Entity* a = make(EntityKind::Body);
    Entity* b = make(EntityKind::Body);
    EXPECT_EQ(a->handle, 1);
    EXPECT_EQ(b->handle, 2);

    delete a;
    Entity* c = make(EntityKind::Body);
    // Handle 1 is free by now, yet numbering goes on, because a kept handle 1 must not start to
    // name a different entity.
    EXPECT_EQ(c->handle, 3);
    EXPECT_EQ(scene.getEntity(1), nullptr);
    for (int h : {-1, 0, 4, 1 << 30})
        EXPECT_EQ(scene.getEntity(h), nullptr) << h;

    // After a reset a kept handle may name a new entity.
    scene.reset();
    EXPECT_EQ(scene.entityTable().count(), 1);
    EXPECT_EQ(make(EntityKind::Light)->handle, 1);
}

// Uses TEST and not the fixture, whose reset would already have prepared the table. Here the first
// registration has to keep slot 0 free by itself.
TEST(SceneLifetimeTest, EntityBeforeFirstResetNeverGetsHandleZero)
{
    Scene scene(nullptr);
    setGameScene(&scene);
    Entity* e = make(EntityKind::Body);
    EXPECT_EQ(e->handle, 1);
    EXPECT_EQ(scene.getEntity(1), e);
    EXPECT_EQ(scene.entityTable().capacity(), Scene::kEntityTableReserve);
    // The destructor deletes the entity and lets go of the game-scene pointer.
}

TEST_F(SceneTest, DeletingARootUnregistersTheSubtreeChildrenFirst)
{
    Entity* other = make(EntityKind::Body);
    Entity* root = make(EntityKind::Body);
    Entity* child = make(EntityKind::Shape, root);
    bool parentRegistered = false;
    new WitnessEntity(child, &parentRegistered);
    int rootHandle = root->handle;

    EXPECT_EQ(handles(scene.rootList()), (std::vector<int>{other->handle, root->handle}));
    delete root;

    EXPECT_TRUE(parentRegistered);
    EXPECT_EQ(handles(scene.rootList()), (std::vector<int>{other->handle}));
    EXPECT_EQ(scene.kindList(EntityKind::Shape).count(), 0);
    EXPECT_EQ(scene.getEntity(rootHandle), nullptr);
    // Slot 0 plus handles 1 to 4: deletion empties slots but does not shrink the table.
    EXPECT_EQ(scene.entityTable().count(), 5);

    // Removing a child leaves the root list as it was.
    Entity* shape = make(EntityKind::Shape, other);
    delete shape;
    EXPECT_EQ(handles(scene.rootList()), (std::vector<int>{other->handle}));
}

TEST_F(SceneTest, KindListsAreSwapRemoved)
{
    Entity* first = make(EntityKind::Water);
    Entity* second = make(EntityKind::Water);
    Entity* third = make(EntityKind::Water);
    make(EntityKind::Trigger);

    delete first;

    // The list was first, second, third; the last entry moves into the gap at the front. Order
    // therefore changes on removal, which matters to code that deletes while walking a list.
    EXPECT_EQ(handles(scene.kindList(EntityKind::Water)), (std::vector<int>{third->handle, second->handle}));
    EXPECT_EQ(scene.kindList(EntityKind::Trigger).count(), 1);
    // Kinds without a list of their own, here None and the value 40, yield an empty list, so
    // callers need no check first.
    EXPECT_EQ(scene.kindList(EntityKind::None).count(), 0);
    EXPECT_EQ(scene.kindList(EntityKind(40)).count(), 0);
}

// A pending handle is a one-shot request: the next entity constructed takes it and the value falls
// back to 0, so it must be set right before the entity it is meant for.
TEST_F(SceneTest, PendingHandleIsTakenByExactlyOneEntity)
{
    LogCapture errors(LOG_ERROR);
    ASSERT_TRUE(scene.setPendingHandle(40));
    Entity* restored = make(EntityKind::Body);
    Entity* next = make(EntityKind::Body);
    EXPECT_EQ(restored->handle, 40);
    EXPECT_EQ(scene.getEntity(40), restored);
    EXPECT_EQ(scene.pendingHandle(), 0);
    EXPECT_EQ(next->handle, 41);  // new handles go above every restored one

    EXPECT_FALSE(scene.setPendingHandle(40));                           // taken
    EXPECT_FALSE(scene.setPendingHandle(-2));
    EXPECT_FALSE(scene.setPendingHandle(Scene::kMaxPendingHandle + 1));
    EXPECT_EQ(errors.lines().size(), 3u);
    // A refused request must leave nothing pending, or the next entity would pick it up.
    EXPECT_EQ(scene.pendingHandle(), 0);

    // A lower free slot can be restored into; withdrawing with 0 leaves normal numbering.
    ASSERT_TRUE(scene.setPendingHandle(7));
    ASSERT_TRUE(scene.setPendingHandle(0));
    // Handles 40 and 41 have been given out, so numbering resumes at 42 and slot 7 stays empty.
    EXPECT_EQ(make(EntityKind::Body)->handle, 42);

    // A reset forgets a handle that no entity took.
    ASSERT_TRUE(scene.setPendingHandle(9));
    scene.reset();
    EXPECT_EQ(make(EntityKind::Body)->handle, 1);
}

TEST_F(SceneTest, FrameEndQueues)
{
    Entity* body = make(EntityKind::Body);
    Entity* world = make(EntityKind::Body);
    Entity* shape = make(EntityKind::Shape, body);
    Entity* other = make(EntityKind::Shape, body);
    scene.worldBody = world;

    scene.queueEmptyBody(body);
    scene.queueEmptyBody(body);
    scene.queueEmptyBody(world);
    EXPECT_EQ(handles(scene.emptyBodyQueue()), (std::vector<int>{body->handle}));

    scene.deleteAtFrameEnd(shape);
    scene.deleteAtFrameEnd(shape);
    scene.deleteAtFrameEnd(other);
    EXPECT_EQ(scene.deleteQueue().count(), 2);

    // Deleted by other means: it leaves the queue, so it is not deleted a second time.
    delete other;
    EXPECT_EQ(handles(scene.deleteQueue()), (std::vector<int>{shape->handle}));

    int bodyHandle = body->handle, shapeHandle = shape->handle;
    scene.deleteQueuedEntities();
    EXPECT_EQ(scene.getEntity(shapeHandle), nullptr);
    // Both shapes are gone by now, and the empty body follows in the same call.
    EXPECT_EQ(scene.getEntity(bodyHandle), nullptr);
    EXPECT_EQ(scene.deleteQueue().count(), 0);
    EXPECT_EQ(scene.emptyBodyQueue().count(), 0);
    EXPECT_EQ(scene.getEntity(world->handle), world);
}

// The three requests overlap: light lies below body, and body sits in both queues. Deleting body
// has to take both out of the queues, otherwise a later step would free one of them again.
TEST_F(SceneTest, QueuedEntitiesInsideAQueuedSubtreeAreDeletedOnce)
{
    Entity* body = make(EntityKind::Body);
    Entity* shape = make(EntityKind::Shape, body);
    Entity* light = make(EntityKind::Light, shape);
    scene.deleteAtFrameEnd(light);
    scene.deleteAtFrameEnd(body);   // deleted first (last to first), taking light with it
    scene.queueEmptyBody(body);

    scene.deleteQueuedEntities();
    EXPECT_EQ(scene.kindList(EntityKind::Light).count(), 0);
    EXPECT_EQ(scene.rootList().count(), 0);

    // Deleting the world body does not leave the scene pointing at it.
    Entity* world = make(EntityKind::Body);
    scene.worldBody = world;
    delete world;
    EXPECT_EQ(scene.worldBody, nullptr);
}

TEST_F(SceneTest, RemovalForgetsDescriptionAndTags)
{
    Entity* a = make(EntityKind::Body);
    Entity* b = make(EntityKind::Shape);
    scene.descriptions.set(a, TString("crate"));
    a->setTag("target");
    b->setTag("target");

    delete a;

    // Descriptions are keyed by entity pointer, so a leftover entry could attach itself to a later
    // entity at the same address.
    EXPECT_EQ(scene.descriptions.count(), 0);
    TArray<Entity*> found;
    scene.findTaggedEntities("target", found);
    EXPECT_EQ(handles(found), (std::vector<int>{b->handle}));
    found.clear();
    scene.findTaggedEntitiesOfKind("target", EntityKind::Body, found);
    EXPECT_EQ(found.count(), 0);
    scene.findTaggedEntitiesOfKind("target", EntityKind::Shape, found);
    EXPECT_EQ(found.count(), 1);
}

TEST_F(SceneTest, CloneCopiesTheRecordNotTagsOrChildren)
{
    Location* parent = new Location(nullptr);
    Location* source = new Location(parent);
    new Location(source);
    source->transform.pos = TVec3(1.0f, 2.0f, 3.0f);
    source->setTag("exit");
    scene.descriptions.set(source, TString("back door"));

    auto* clone = static_cast<Location*>(scene.cloneEntity(source));
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone->handle, source->handle);
    EXPECT_EQ(scene.getEntity(clone->handle), clone);
    EXPECT_EQ(clone->parent, parent);
    // The clone is linked directly behind its source among the parent's children, not just given
    // the same parent pointer.
    EXPECT_EQ(source->nextSibling, clone);
    EXPECT_EQ(clone->transform.pos, TVec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(clone->firstChild, nullptr);
    EXPECT_FALSE(clone->hasTag("exit"));
    EXPECT_EQ(scene.descriptions.findValue(clone), nullptr);

    // An entity whose kind the factory cannot make is not cloned.
    LogCapture errors(LOG_ERROR);
    EXPECT_EQ(scene.cloneEntity(make(EntityKind::Light)), nullptr);
    // The one Light is the source itself; a failed clone leaves no half-made entity registered.
    EXPECT_EQ(scene.kindList(EntityKind::Light).count(), 1);
    EXPECT_EQ(errors.lines().size(), 1u);
}

TEST_F(SceneTest, ResetRestoresTheEmptyLevelState)
{
    make(EntityKind::Body)->setTag("x");
    scene.addTimedLight(TVec3(1, 2, 3), 0.5f, TColor(1, 0.5f, 0, 1), 10.0f, 1.0f);
    ASSERT_EQ(scene.timedLights.count(), 1);
    EXPECT_EQ(scene.timedLights[0].size, 0.2f);
    EXPECT_EQ(scene.timedLights[0].age, 0.0f);
    scene.spawnTransform.pos = TVec3(5, 5, 5);
    scene.postProcessing.gamma = 2.2f;
    scene.postProcessing.colourBalance = TColor(0.5f, 0.5f, 0.5f, 1);
    scene.brokenVoxels = 12;
    scene.frameCount = 30;
    scene.modFilters.set(TString("mods/a"), true);

    scene.reset();

    // The defaults are not all zero: spawn height is 99, gamma 1 and the colour balance white, so
    // zeroing the fields would not be a reset.
    EXPECT_EQ(scene.spawnTransform.pos, TVec3(0, 99, 0));
    EXPECT_EQ(scene.spawnTransform.rot, TQuat());
    EXPECT_EQ(scene.postProcessing.gamma, 1.0f);
    EXPECT_EQ(scene.postProcessing.colourBalance, TColor(1, 1, 1, 1));
    EXPECT_EQ(scene.timedLights.count(), 0);
    EXPECT_EQ(scene.brokenVoxels, 0);
    EXPECT_EQ(scene.frameCount, 0);
    EXPECT_EQ(scene.modFilters.count(), 0);
    // Reset drops the name itself, whereas deleting the carriers alone would leave its id
    // registered.
    EXPECT_EQ(scene.tagIndex().findTagId("x"), -1);
    EXPECT_EQ(scene.rootList().count(), 0);
    for (int k = 1; k < kEntityKindCount; k++)
        EXPECT_EQ(scene.kindList(EntityKind(k)).count(), 0);
}

// Argument order matters: a stored mods/ path also matches the same path under dlcs/, and a stored
// builtin- id matches the same rest after dlc-, but neither works the other way round.
TEST(SceneIdentityTest, LevelPathAndModIdMatching)
{
    struct Case {
        const char* stored;
        const char* current;
        bool path;
        bool mod;
    };
    // For example, mods/pack/main.xml and dlcs/pack/main.xml both leave pack/main.xml and match,
    // while dlcs/other/main.xml leaves a different rest. Prefixes are case-sensitive, so Mods/pack
    // fails; an empty rest equals an empty rest, so mods/ matches dlcs/.
    const Case cases[] = {
        {"mods/pack/main.xml", "mods/pack/main.xml", true, true},
        {"mods/pack/main.xml", "dlcs/pack/main.xml", true, false},
        {"dlcs/pack/main.xml", "mods/pack/main.xml", false, false},
        {"mods/pack/main.xml", "dlcs/other/main.xml", false, false},
        {"Mods/pack", "dlcs/pack", false, false},
        {"builtin-pack", "dlc-pack", false, true},
        {"dlc-pack", "builtin-pack", false, false},
        {"builtin-pack", "dlc-other", false, false},
        {"builtin-", "dlc-", false, true},
        {"mods/", "dlcs/", true, false},
        {"", "", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(levelPathMatches(c.stored, c.current), c.path) << c.stored << " | " << c.current;
        EXPECT_EQ(modIdMatches(c.stored, c.current), c.mod) << c.stored << " | " << c.current;
    }
}
