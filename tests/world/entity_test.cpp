/*
 * Checks how entities are linked into trees, filed in the scene under handles, saved and loaded,
 * tagged, and made by kind number. Most tests build small trees of Location or PlainEntity
 * objects, change a link, tag or record, and then compare lists of handles, since handles show
 * both order and identity. Two helpers write a tree to a stream and read it back, so loading can
 * be tested without a whole scene file. The scene registers entities as they are constructed,
 * including those on the stack, so table sizes, kind lists and tag searches see them too.
 */
#include "world/entity/entity.h"

#include <gtest/gtest.h>

#include <cstring>

#include "scene_test_support.h"
#include "tlib/base/tbinary.h"
#include "tlib/base/tstream.h"
#include "world/entity/location.h"

namespace {

using EntityTest = SceneFixture;

// The position follows from x alone, so a test can tell entities apart after a load: x = 3 gives
// (3, 6, -3).
Location* newLocation(Entity* parent, float x = 0.0f)
{
    auto* loc = static_cast<Location*>(createEntity(int(EntityKind::Location), parent));
    loc->transform.pos = TVec3(x, 2.0f * x, -x);
    return loc;
}

// The scene's per-entity tree record in small: kind byte, handle, the entity's own record,
// child count, children.
void writeTree(BinWriter& out, Entity* e)
{
    // The order of these writes is the format: readTree needs the kind and handle before it can
    // make the entity that loads the rest.
    out.writeInt8(int8_t(e->kind));
    out.writeUInt32(uint32_t(e->handle));
    e->save(out);
    TArray<Entity*> children;
    // Direct children are enough here, because the recursion below writes each child's own
    // subtree.
    e->getChildren(children, false);
    out.writeUInt32(uint32_t(children.count()));
    for (Entity* child : children)
        writeTree(out, child);
}

// Rebuilds what writeTree wrote, parent before children. A failure at any depth returns null
// through all the callers, and entities made up to then are not deleted here.
Entity* readTree(BinReader& in, Scene& scene, Entity* parent)
{
    int8_t kind = 0;
    uint32_t handle = 0;
    in.readInt8(kind);
    in.readUInt32(handle);
    // The handle has to be set before createEntity, as the new entity takes the pending one when
    // it is made. The cast turns 0xFFFFFFFF into -1, which is refused like a handle that is too
    // large.
    if (!scene.setPendingHandle(int32_t(handle)))
        return nullptr;
    Entity* e = createEntity(kind, parent);
    if (!e || !e->load(in))
        return nullptr;
    uint32_t count = 0;
    in.readUInt32(count);
    // Children are made in the order they were saved, and a new child is appended, so the sibling
    // order survives without being stored.
    for (uint32_t i = 0; i < count; i++)
        if (!readTree(in, scene, e))
            return nullptr;
    return e;
}

} // namespace

TEST_F(EntityTest, NewChildrenAppendAndMovedChildGoesFirst)
{
    Location* p = newLocation(nullptr);
    Location* a = newLocation(p);
    Location* b = newLocation(p);
    Location* c = newLocation(p);
    Location* q = newLocation(nullptr);
    Location* d = newLocation(q);

    // Unlike a newly made child, which goes to the end, a moved one is put in front: a, b, c
    // becomes d, a, b, c.
    d->setParent(p);

    TArray<Entity*> children;
    p->getChildren(children, false);
    EXPECT_EQ(handles(children), (std::vector<int>{d->handle, a->handle, b->handle, c->handle}));
    EXPECT_EQ(d->parent, p);
    EXPECT_EQ(q->firstChild, nullptr);
    // A move between parents leaves the registry alone.
    EXPECT_EQ(handles(scene.rootList()), (std::vector<int>{p->handle, q->handle}));
    EXPECT_EQ(scene.getEntity(d->handle), d);
}

// Children keep their order when the list's end moves: the last one deleted, one moved away,
// one moved in, the only one gone. A new child always lands last.
TEST_F(EntityTest, NewChildrenLandLastWhateverLeftTheListBefore)
{
    Location* p = newLocation(nullptr);
    Location* q = newLocation(nullptr);
    Location* a = newLocation(p);
    Location* b = newLocation(p);
    Location* c = newLocation(p);
    const auto order = [&](Entity* parent) {
        TArray<Entity*> children;
        parent->getChildren(children, false);
        return handles(children);
    };
    // With c gone the list ends at b, so d must be linked behind b and not behind the deleted
    // node.
    delete c;  // the last
    Location* d = newLocation(p);
    EXPECT_EQ(order(p), (std::vector<int>{a->handle, b->handle, d->handle}));
    d->setParent(q);  // the last, moved away
    Location* e = newLocation(p);
    EXPECT_EQ(order(p), (std::vector<int>{a->handle, b->handle, e->handle}));
    // q held d alone, so a goes in front and d is still the end; f then lands behind d, giving a,
    // d, f.
    a->setParent(q);  // moved in before the only child
    Location* f = newLocation(q);
    EXPECT_EQ(order(q), (std::vector<int>{a->handle, d->handle, f->handle}));
    delete b;
    delete e;
    // p had b and e left after a moved away, so these deletes empty it, and g must become its
    // first child. In q the front goes while the end stays f, so h follows f.
    delete a;  // p empty again, q loses its first
    Location* g = newLocation(p);
    Location* h = newLocation(q);
    EXPECT_EQ(order(p), (std::vector<int>{g->handle}));
    EXPECT_EQ(order(q), (std::vector<int>{d->handle, f->handle, h->handle}));
}

TEST_F(EntityTest, RefusedMovesChangeNothing)
{
    LogCapture errors(LOG_ERROR);
    Location* root = newLocation(nullptr);
    Location* child = newLocation(root);
    Location* grandchild = newLocation(child);
    Location* other = newLocation(nullptr);

    other->setParent(root);          // a root never becomes a child
    child->setParent(nullptr);       // nor a child a root
    child->setParent(grandchild);    // a cycle would cut the subtree loose
    // An entity as its own parent is the shortest cycle.
    child->setParent(child);

    EXPECT_EQ(other->parent, nullptr);
    EXPECT_EQ(child->parent, root);
    EXPECT_EQ(root->firstChild, child);
    EXPECT_EQ(child->nextSibling, nullptr);
    EXPECT_EQ(grandchild->firstChild, nullptr);
    // One error for each of the four refused moves, so none is dropped silently.
    EXPECT_EQ(errors.lines().size(), 4u);
}

TEST_F(EntityTest, IntrusiveListOperations)
{
    // The list functions work on a bare head pointer and the nextSibling links, so parentless
    // entities on the stack and a local head are enough.
    PlainEntity a(EntityKind::Body, nullptr), b(EntityKind::Body, nullptr), c(EntityKind::Body, nullptr);
    Entity* head = nullptr;
    intrusiveListPushBack(head, &a);
    intrusiveListPushBack(head, &b);
    intrusiveListPushFront(head, &c);
    EXPECT_EQ(head, &c);
    EXPECT_EQ(c.nextSibling, &a);
    EXPECT_EQ(a.nextSibling, &b);
    EXPECT_EQ(b.nextSibling, nullptr);

    // Removing from the middle must join c to b and also clear a's own link, or a would still
    // point into the list.
    intrusiveListRemove(head, &a);
    EXPECT_EQ(c.nextSibling, &b);
    EXPECT_EQ(a.nextSibling, nullptr);
    // A node that is not in the list still has its link cleared.
    a.nextSibling = &c;
    intrusiveListRemove(head, &a);
    EXPECT_EQ(a.nextSibling, nullptr);
    EXPECT_EQ(head, &c);
}

TEST_F(EntityTest, SaveAndLoadKeepsChildOrderHandlesAndRecords)
{
    Location* p = newLocation(nullptr, 1.0f);
    // Because of the gap, a load that numbered entities afresh instead of restoring their handles
    // would not match.
    delete newLocation(nullptr);  // leaves a gap in the handles
    Location* a = newLocation(p, 2.0f);
    Location* b = newLocation(p, 3.0f);
    Location* moved = newLocation(a, 4.0f);
    // The entity made last becomes p's first child, so the saved order differs from the order of
    // creation.
    moved->setParent(p);
    b->flags = EntityFlag::noNav | EntityFlag::voxScriptMade;
    b->transform.rot = TQuat(0.0f, 0.6f, 0.0f, 0.8f);
    // Parent first, then its children in list order. The numbers are copied now because the
    // entities themselves do not outlast the reset below.
    const std::vector<int> savedHandles = {p->handle, moved->handle, a->handle, b->handle};

    TMemoryStream stream;
    BinWriter writer(stream);
    writeTree(writer, p);
    scene.reset();

    stream.setReadPos(0);
    BinReader reader(stream);
    Entity* loaded = readTree(reader, scene, nullptr);
    ASSERT_NE(loaded, nullptr);
    EXPECT_FALSE(reader.hasError());

    TArray<Entity*> all;
    // getChildren leaves out the entity it is called on and adds to the array it is given, so the
    // root is pushed first to line up with savedHandles.
    all.push(loaded);
    loaded->getChildren(all, true);
    EXPECT_EQ(handles(all), savedHandles);
    for (int h : savedHandles) {
        EXPECT_EQ(scene.getEntity(h)->handle, h);
    }
    // Index 3 is b, after p, moved and a.
    auto* b2 = static_cast<Location*>(all[3]);
    EXPECT_EQ(b2->flags, EntityFlag::noNav | EntityFlag::voxScriptMade);
    EXPECT_EQ(b2->transform.rot, TQuat(0.0f, 0.6f, 0.0f, 0.8f));
    EXPECT_EQ(b2->transform.pos, TVec3(3.0f, 6.0f, -3.0f));
    // Entities made after a load take handles above every restored one.
    EXPECT_GT(newLocation(nullptr)->handle, savedHandles.back());
}

TEST_F(EntityTest, HostileRecordsFailCleanly)
{
    struct Case {
        const char* what;
        int8_t kind;
        uint32_t handle;
        int recordBytes;  // bytes of the Location record present (30 = whole)
        const char* logPart;
    };
    // Kind numbers run from 1 to 11, so 12 is the first one past the end. The negative handle is
    // -1 once read as signed.
    const Case cases[] = {
        {"kind outside the table", 12, 5, 30, "unknown entity kind 12"},
        {"negative kind", -3, 5, 30, "unknown entity kind -3"},
        {"handle beyond any table", int8_t(EntityKind::Location), 0x7FFFFFFF, 30, "out of range"},
        {"negative handle", int8_t(EntityKind::Location), 0xFFFFFFFF, 30, "out of range"},
        {"record cut short", int8_t(EntityKind::Location), 5, 13, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture errors(LOG_ERROR);
        scene.reset();
        TMemoryStream stream;
        BinWriter writer(stream);
        writer.writeInt8(c.kind);
        writer.writeUInt32(c.handle);
        Location source(nullptr);
        TMemoryStream record;
        BinWriter recordWriter(record);
        source.save(recordWriter);
        ASSERT_EQ(record.getSize(), 30u);
        // In the short case 13 record bytes and the 4 bytes of the child count follow the handle,
        // so the load finds 17 bytes where it needs 30.
        writer.writeBytes(record.getData(), uint64_t(c.recordBytes));
        writer.writeUInt32(0);
        // Counted once source already has its entry. The limit of 6 used below comes from handle
        // 5, which needs entries 0 to 5.
        int32_t tableBefore = scene.entityTable().count();

        stream.setReadPos(0);
        BinReader reader(stream);
        EXPECT_EQ(readTree(reader, scene, nullptr), nullptr);
        if (*c.logPart) {
            EXPECT_TRUE(errors.contains(c.logPart));
        }
        // Nothing was sized by the record, and no handle is left waiting for the next entity.
        EXPECT_LE(scene.entityTable().count(), std::max(tableBefore, 6));
        // In the two cases with a bad kind, handle 5 was already pending when createEntity
        // refused, so the refusal has to clear it; otherwise the next entity made would take it.
        EXPECT_EQ(scene.pendingHandle(), 0);
    }
}

TEST_F(EntityTest, DeletingAnEntityDeletesItsSubtree)
{
    Location* keep = newLocation(nullptr);
    Location* p = newLocation(keep);
    Location* a = newLocation(p);
    Location* aa = newLocation(a);
    Location* b = newLocation(p);
    // Handles are noted before the delete, since the pointers dangle afterwards.
    const std::vector<int> gone = {p->handle, a->handle, aa->handle, b->handle};

    delete p;

    for (int h : gone) {
        EXPECT_EQ(scene.getEntity(h), nullptr) << h;
    }
    // The delete must also unlink p from its parent, which outlives it.
    EXPECT_EQ(keep->firstChild, nullptr);
    EXPECT_EQ(handles(scene.kindList(EntityKind::Location)), (std::vector<int>{keep->handle}));
}

TEST_F(EntityTest, ChildrenOfKindReachBelowOtherKinds)
{
    PlainEntity* body = new PlainEntity(EntityKind::Body, nullptr);
    PlainEntity* s1 = new PlainEntity(EntityKind::Shape, body);
    PlainEntity* light = new PlainEntity(EntityKind::Light, s1);
    PlainEntity* s2 = new PlainEntity(EntityKind::Shape, light);  // below a non-shape
    PlainEntity* s3 = new PlainEntity(EntityKind::Shape, body);

    TArray<Entity*> flat, deep, all;
    body->getChildrenOfKind(flat, EntityKind::Shape, false);
    body->getChildrenOfKind(deep, EntityKind::Shape, true);
    body->getChildren(all, true);
    EXPECT_EQ(handles(flat), (std::vector<int>{s1->handle, s3->handle}));
    // The deep search passes through the light to reach s2 and lists depth first, so s2 comes
    // before its uncle s3.
    EXPECT_EQ(handles(deep), (std::vector<int>{s1->handle, s2->handle, s3->handle}));
    EXPECT_EQ(handles(all), (std::vector<int>{s1->handle, light->handle, s2->handle, s3->handle}));
    EXPECT_EQ(s2->findAncestorOfKind(EntityKind::Body), body);
    EXPECT_EQ(s2->findAncestorOfKind(EntityKind::Water), nullptr);
}

TEST_F(EntityTest, FindAncestorByTagAndKind)
{
    // body (B) > tagged (T, a shape) > shape > leaf
    PlainEntity* body = new PlainEntity(EntityKind::Body, nullptr);
    PlainEntity* tagged = new PlainEntity(EntityKind::Shape, body);
    PlainEntity* shape = new PlainEntity(EntityKind::Shape, tagged);
    PlainEntity* leaf = new PlainEntity(EntityKind::Light, shape);
    tagged->setTag("T");
    body->setTag("outer");

    struct Case {
        const char* tag;
        EntityKind kind;
        Entity* expected;
    };
    // The way up from leaf is shape, tagged, body, and the first entity that matches either the
    // tag or the kind wins. With "outer" and Shape the search stops at shape, two steps before the
    // body that carries the tag.
    const Case cases[] = {
        {"", EntityKind::None, shape},           // the parent itself
        {"", EntityKind::Body, body},
        {"", EntityKind::Water, nullptr},
        {"T", EntityKind::None, tagged},
        {"outer", EntityKind::None, body},
        {"missing", EntityKind::None, nullptr},
        {"T", EntityKind::Body, tagged},         // tag met before the kind on the way up
        {"outer", EntityKind::Shape, shape},     // kind met first
        {"missing", EntityKind::Body, body},
    };
    for (const Case& c : cases)
        EXPECT_EQ(leaf->findAncestor(c.tag, c.kind), c.expected) << c.tag << " " << int(c.kind);
    // The search starts at the parent, so a root finds nothing, not even itself.
    EXPECT_EQ(body->findAncestor("", EntityKind::None), nullptr);
}

TEST_F(EntityTest, SpecialTagsDriveTheirFlagBits)
{
    struct Case {
        const char* tag;
        uint16_t bit;
    };
    // Names must match exactly: a capital letter or a trailing space makes an ordinary tag, which
    // sets hasTags and no special bit.
    const Case cases[] = {
        {"unbreakable", EntityFlag::unbreakable}, {"breakall", EntityFlag::breakAll},
        {"autobreak", EntityFlag::autoBreak},     {"inherittags", EntityFlag::inheritTags},
        {"nocull", EntityFlag::noCull},           {"nonav", EntityFlag::noNav},
        {"invisible", EntityFlag::invisible},     {"Unbreakable", 0},
        {"unbreakable ", 0},                      {"door", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        Location e(nullptr);
        e.setTag(c.tag, "v");
        EXPECT_EQ(e.flags, uint16_t(EntityFlag::hasTags | c.bit));
        EXPECT_TRUE(e.hasTag(c.tag));
        e.removeTag(c.tag);
        // Removing the last tag clears the special bit and hasTags together.
        EXPECT_EQ(e.flags, 0);
        EXPECT_FALSE(e.hasTag(c.tag));
    }
}

TEST_F(EntityTest, TagOperations)
{
    Location e(nullptr);
    // Without tags nothing is asked of the index and removing does nothing.
    e.removeTag("unbreakable");
    e.flags = EntityFlag::unbreakable;  // set directly, as a load may do
    e.removeTag("unbreakable");
    // The bit stays because the entity has no tags: the flag is cleared when its tag is removed,
    // not merely because the name was asked for.
    EXPECT_EQ(e.flags, EntityFlag::unbreakable);
    e.flags = 0;

    e.setTag("unbreakable");
    e.setTag("name", "door");
    // Setting a tag again replaces its value and adds no second entry, so two names are listed
    // below.
    e.setTag("name", "gate");
    TString value;
    e.getTagValue(value, "name");
    EXPECT_STREQ(value.c_str(), "gate");
    e.getTagValue(value, "unknown");
    EXPECT_STREQ(value.c_str(), "");

    TArray<TString> names;
    e.listTags(names);
    ASSERT_EQ(names.count(), 2);
    EXPECT_STREQ(names[0].c_str(), "name");  // newest first
    EXPECT_STREQ(names[1].c_str(), "unbreakable");

    // Removing the special tag keeps hasTags while another tag is left.
    e.removeTag("unbreakable");
    EXPECT_EQ(e.flags, EntityFlag::hasTags);
    e.removeTag("name");
    EXPECT_EQ(e.flags, 0);
    names.clear();
    e.listTags(names);
    EXPECT_EQ(names.count(), 0);
}

TEST_F(EntityTest, CopyTagsKeepsOwnTagsAndTakesSourceValues)
{
    Location source(nullptr), target(nullptr), plain(nullptr);
    source.setTag("nocull");
    source.setTag("color", "red");
    target.setTag("color", "blue");
    target.setTag("own", "1");

    // The result is a union in which the source wins: color turns from blue to red, own stays, and
    // nocull brings its flag bit along.
    target.copyTagsFrom(&source);
    target.copyTagsFrom(&plain);  // a source without tags changes nothing

    TString value;
    target.getTagValue(value, "color");
    EXPECT_STREQ(value.c_str(), "red");
    EXPECT_TRUE(target.hasTag("own"));
    EXPECT_TRUE(target.hasTag("nocull"));
    EXPECT_EQ(target.flags, EntityFlag::hasTags | EntityFlag::noCull);
    TArray<Entity*> found;
    scene.findTaggedEntities("color", found);
    // Source and target are each found once, although target had color set twice.
    EXPECT_EQ(found.count(), 2);
}

TEST(EntityKindTest, NamesBothWays)
{
    // Indexed by kind number; 0 and 12, on either side of the real kinds, both read as Unknown.
    const char* names[] = {"Unknown", "Body", "Shape", "Light", "Location", "Water", "Joint",
                           "Vehicle", "Wheel", "Screen", "Trigger", "Script", "Unknown"};
    for (int kind = 0; kind <= 12; kind++)
        EXPECT_STREQ(entityKindName(kind), names[kind]);
    EXPECT_STREQ(entityKindName(-1), "Unknown");
    // Cut to 16 bits, 65537 would be 1 and read as Body, so the range must be checked on the full
    // number.
    EXPECT_STREQ(entityKindName(65536 + 1), "Unknown");

    EXPECT_EQ(entityKindFromName("body"), EntityKind::Body);
    EXPECT_EQ(entityKindFromName("BODY"), EntityKind::Body);
    EXPECT_EQ(entityKindFromName("sCrIpT"), EntityKind::Script);
    EXPECT_EQ(entityKindFromName("bodies"), EntityKind::None);
    // The name given to numbers outside the range does not itself name a kind.
    EXPECT_EQ(entityKindFromName("Unknown"), EntityKind::None);
    EXPECT_EQ(entityKindFromName(""), EntityKind::None);
}

TEST_F(EntityTest, FactoryRefusesKindsItCannotMake)
{
    LogCapture errors(LOG_ERROR);
    Location* parent = newLocation(nullptr);
    Location* child = newLocation(parent);
    int32_t tableBefore = scene.entityTable().count();

    // 65540 would wrap to Location in a 16-bit kind.
    for (int kind : {0, 12, -1, 65540})
        EXPECT_EQ(createEntity(kind, parent), nullptr) << kind;

    // A refused kind must leave the parent's list and the entity table as they were.
    EXPECT_EQ(parent->firstChild, child);
    EXPECT_EQ(child->nextSibling, nullptr);
    EXPECT_EQ(scene.entityTable().count(), tableBefore);
    EXPECT_EQ(errors.lines().size(), 4u);

    Entity* made = createEntity(int(EntityKind::Location), parent);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->kind, EntityKind::Location);
    EXPECT_EQ(static_cast<Location*>(made)->transform.rot, TQuat());
    // The new entity sits directly behind child, so the refused attempts left nothing linked
    // between them.
    EXPECT_EQ(child->nextSibling, made);
}
