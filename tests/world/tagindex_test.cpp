/*
 * Checks the tag index from both of its sides: the carriers it lists for a tag name, and the tags
 * it lists for an entity. Setting or removing a tag has to update the two together, so the tests
 * change one thing and then read it back through the helpers carriers and tagsOf. Names get ids
 * counting up from 0 in order of first use, and an id stays with its name until the index is
 * cleared.
 */
#include "world/scene/tagindex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scene_test_support.h"

namespace {

// The index on its own: entities made without a game scene register nowhere.
class TagIndexTest : public testing::Test {
protected:
    TagIndexTest()
        : a(EntityKind::Body, nullptr), b(EntityKind::Shape, nullptr), c(EntityKind::Shape, nullptr)
    {
    }
    // Detaches the tags while the index and the entities both still exist. Entities that a test
    // left untagged go through the same call, so it has to accept an empty tag list.
    ~TagIndexTest() override
    {
        for (Entity* e : {&a, &b, &c})
            index.removeAllTags(e);
    }

    // Keeps the order of the index, which the swap-removal test depends on.
    std::vector<Entity*> carriers(const char* name)
    {
        TArray<Entity*> out;
        index.findEntities(name, out);
        return std::vector<Entity*>(out.begin(), out.end());
    }
    // When values is given, it is filled in step with the returned names, entry for entry. It is
    // appended to and not cleared, so pass an empty one.
    std::vector<std::string> tagsOf(const Entity* e, std::vector<std::string>* values = nullptr)
    {
        TArray<TString> names, vals;
        index.listEntityTags(e, names, values ? &vals : nullptr);
        std::vector<std::string> out;
        for (const TString& n : names)
            out.push_back(n.c_str());
        if (values)
            for (const TString& v : vals)
                values->push_back(v.c_str());
        return out;
    }

    TagIndex index;
    PlainEntity a, b, c;
};

} // namespace

TEST_F(TagIndexTest, SettingTwiceKeepsOneEntryWithTheNewValue)
{
    index.setTag(&a, "color", "red");
    index.setTag(&a, "color", "blue");
    // A second entry could appear on either side, hence the check of the carriers here and of the
    // entity's own list below.
    EXPECT_EQ(carriers("color"), (std::vector<Entity*>{&a}));
    std::vector<std::string> values;
    EXPECT_EQ(tagsOf(&a, &values), (std::vector<std::string>{"color"}));
    EXPECT_EQ(values, (std::vector<std::string>{"blue"}));
    TString value;
    index.getTagValue(value, &a, "color");
    EXPECT_STREQ(value.c_str(), "blue");
}

TEST_F(TagIndexTest, ListsNewestFirstAndNamesAreCaseSensitive)
{
    index.setTag(&a, "a", "1");
    index.setTag(&a, "b", "");
    index.setTag(&a, "c", "3");
    index.setTag(&a, "A", "upper");
    std::vector<std::string> values;
    // Listing runs against the order of setting, while the ids below follow it: a is 0 and A, set
    // last, is 3.
    EXPECT_EQ(tagsOf(&a, &values), (std::vector<std::string>{"A", "c", "b", "a"}));
    EXPECT_EQ(values, (std::vector<std::string>{"upper", "3", "", "1"}));
    EXPECT_EQ(index.findTagId("a"), 0);
    EXPECT_EQ(index.findTagId("A"), 3);
    EXPECT_EQ(index.findTagId("B"), -1);
    // The value of b is empty, so presence must not be judged by the value.
    EXPECT_TRUE(index.entityHasTag(&a, "b"));
    EXPECT_FALSE(index.entityHasTag(&a, "B"));
    EXPECT_FALSE(index.entityHasTag(&b, "b"));
}

TEST_F(TagIndexTest, RemovingAbsentTagsChangesNothing)
{
    index.setTag(&a, "door", "x");
    index.setTag(&b, "window", "");
    index.removeTag(&a, "window");   // registered, but not on a
    index.removeTag(&a, "never");    // never registered
    // Asking to remove an unknown name must not register it and use up an id.
    EXPECT_EQ(index.findTagId("never"), -1);
    EXPECT_EQ(tagsOf(&a), (std::vector<std::string>{"door"}));
    EXPECT_EQ(carriers("window"), (std::vector<Entity*>{&b}));
}

TEST_F(TagIndexTest, IdOutlivesItsLastCarrier)
{
    index.setTag(&a, "first", "");
    index.setTag(&a, "target", "");
    index.setTag(&b, "target", "");
    index.removeTag(&a, "target");
    index.removeTag(&b, "target");
    // The id was given as 1 after "first" took 0, and losing both carriers does not change it.
    EXPECT_EQ(index.findTagId("target"), 1);
    EXPECT_TRUE(carriers("target").empty());
    EXPECT_FALSE(index.entityHasTags(&b));
    EXPECT_TRUE(index.entityHasTags(&a));
    // The next new name still takes the next id.
    index.setTag(&c, "later", "");
    EXPECT_EQ(index.findTagId("later"), 2);
}

TEST_F(TagIndexTest, RemovalSwapsTheLastCarrierIntoTheGap)
{
    for (Entity* e : {&a, &b, &c})
        index.setTag(e, "t", "");
    index.setTag(&b, "u", "");
    index.removeAllTags(&a);
    // The carriers were a, b, c; removing a moves the last one, c, into its place.
    EXPECT_EQ(carriers("t"), (std::vector<Entity*>{&c, &b}));
    EXPECT_EQ(a.tagList, nullptr);

    TArray<Entity*> shapes, bodies;
    index.findEntitiesOfType("t", EntityKind::Shape, shapes);
    index.findEntitiesOfType("t", EntityKind::Body, bodies);
    index.findEntitiesOfType("nothing", EntityKind::Shape, bodies);
    EXPECT_EQ(shapes.count(), 2);
    EXPECT_EQ(bodies.count(), 0);
}

TEST_F(TagIndexTest, ManyNamesAndCarriersSurviveGrowth)
{
    // Enough names to regrow the record array and rehash the name map several times, and
    // enough carriers of one tag to move its entity list out of its inline places.
    std::vector<PlainEntity*> many;
    for (int i = 0; i < 20; i++)
        many.push_back(new PlainEntity(EntityKind::Location, nullptr));
    for (int i = 0; i < 300; i++) {
        TString name = TString::format("tag%d", i);
        index.setTag(many[i % 20], name, name);
        // True for 15 values of i, so "shared" is set 15 times on each entity and must still list
        // 20 carriers.
        if (i % 20 == 0)
            for (PlainEntity* e : many)
                index.setTag(e, "shared", "");
    }
    for (int i = 0; i < 300; i++) {
        TString name = TString::format("tag%d", i);
        // tag0 is set before "shared" and gets id 0; each later name is shifted by one, so tag1
        // has id 2 and tag299 has id 300.
        ASSERT_EQ(index.findTagId(name), i < 1 ? 0 : i + 1) << i;  // "shared" took id 1
        TString value;
        index.getTagValue(value, many[i % 20], name);
        EXPECT_EQ(value, name);
    }
    EXPECT_EQ(carriers("shared").size(), 20u);
    for (PlainEntity* e : many) {
        // Tags come off before the delete, as the index would otherwise keep pointers to freed
        // entities.
        index.removeAllTags(e);
        delete e;
    }
    EXPECT_TRUE(carriers("shared").empty());
    EXPECT_TRUE(carriers("tag299").empty());
}

TEST_F(TagIndexTest, ClearForgetsEveryName)
{
    index.setTag(&a, "x", "");
    index.removeAllTags(&a);
    index.clear();
    EXPECT_EQ(index.findTagId("x"), -1);
    EXPECT_EQ(index.tagCount(), 0);
    index.setTag(&b, "y", "");
    // Numbering starts again at 0, so an id kept from before clear may now mean another name.
    EXPECT_EQ(index.findTagId("y"), 0);
}
