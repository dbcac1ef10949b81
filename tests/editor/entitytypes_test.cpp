// The entity types: every schema's declarations in order with defaults and kinds, help texts
// where they are special, the type-name table, seeded polygons, persistent ids and the tree
// operations.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "editor/editor.h"
#include "editor/entities/entitytypes.h"

using namespace EditorEntities;

namespace {

// Frees the schemas before and after each test, so that a test builds them anew and does not
// depend on which one ran earlier. Entities point to their schema through props; a test's local
// entities are destroyed when its body ends, which is before TearDown runs.
class EntityTypesTest : public testing::Test {
protected:
    void SetUp() override { freeSchemas(); }
    void TearDown() override { freeSchemas(); }
};

// The five properties that start every expected row, written as "name|default|kind;". They take
// indexes 0 to 4, which the index-based help checks below rely on.
const char* const kBase = "name||0;template||0;tags||0;pos|0 0 0|32;rot|0 0 0|32;";
// The seven properties that shape types declare between the base and their own. They take indexes
// 5 to 11, so a shape's own properties start at 12.
const char* const kShape = "desc||0;texture||0;blendtexture||0;density|1.0|0;strength|1.0|0;collide|true|4;prop|false|4;";

// One expected schema. The schema's name is separate from the type's name in documents: the schema
// is called "Vox", the element "vox".
struct SchemaRow {
    int type;
    const char* schemaName;
    std::string declarations; // "name|default|kind;" in declaration order, the base's first
};

// Joins the shared prefixes with each type's own declarations. Since the result is compared as one
// string, a property that is added, moved or given another default has to be changed here at the
// same position. Spawn points and locations declare nothing beyond the base.
std::vector<SchemaRow> schemaRows()
{
    std::string base = kBase, shape = std::string(kBase) + kShape;
    return {
        {SceneType, "Scene", base + "shadowVolume|100 25 100|32;"},
        {EnvironmentType, "Environment",
         base + "skybox|cloudy.dds|0;skyboxtint|1 1 1|8;skyboxbrightness|1.0|0;skyboxrot|0.0|0;"
                "constant|0.003 0.003 0.003|32;ambient|1.0|0;ambientexponent|1.3|0;fogColor|1 1 1|8;"
                "fogParams|40 100 0.9 4|64;sunBrightness|0|0;sunColorTint|1 1 1|8;sunDir|auto|0;sunSpread|0|0;"
                "sunLength|32|0;sunFogScale|1.0|0;sunGlare|1.0|0;exposure|0 10|16;brightness|1|0;wetness|0|0;"
                "puddleamount|0|0;puddlesize|0.5|0;rain|0|0;nightlight|true|4;ambience|outdoor/field.ogg|0;"
                "fogscale|1.0|0;slippery|0.0|0;waterhurt|0.0|0;snowdir|0 -1 0 0.2|64;snowamount|0|0;"
                "snowonground|false|4;wind|0 0 0|32;"},
        {PostProcessingType, "PostProcessing",
         base + "saturation|1|0;colorbalance|1 1 1|8;brightness|1|0;gamma|1|0;bloom|1|0;"},
        {GroupType, "Group", base + "layer||0;prop0||0;prop1||0;prop2||0;prop3||0;"},
        {CommentType, "Comment", base + "text||128;"},
        {CompoundType, "Compound", shape + "tilesize||0;"},
        {InstanceType, "Instance", base + "file||0;"},
        {BodyType, "Body", base + "dynamic||4;desc||0;"},
        {VoxType, "Vox", shape + "file||0;object||0;scale|1|0;color|1 1 1|8;pbr|0 0 0 0|64;"},
        {LightType, "Light",
         base + "type|sphere|0;color|1 1 1|8;scale|1|0;angle|90|0;penumbra|10|0;size|0.1|0;reach|0.0|0;"
                "unshadowed|0.0|0;fogscale|1|0;fogiter|1|0;sound||0;glare|0|0;enabled|true|4;"},
        {SpawnPointType, "SpawnPoint", base},
        {LocationType, "Location", base},
        {VoxScriptType, "VoxScript", shape + "file||0;"},
        {JointType, "Joint",
         base + "type|ball|0;size|0.1|0;rotstrength|0.0|0;rotspring|0.5|0;collide|false|4;limits||16;"
                "sound|false|4;autodisable|false|4;"},
        {WaterType, "Water",
         base + "type|box|0;size|1000 1000|16;depth|10|0;wave|0.5|0;ripple|0.5|0;motion|0.5|0;foam|0.5|0;"
                "color|0.01 0.01 0.01|8;visibility|3.0|0;"},
        {VoxBoxType, "VoxBox",
         shape + "size|50 30 20|32;brush||0;object||0;offset|0 0 0|32;material|none|0;color|1 1 1|8;pbr|0 0 0 0|64;"},
        {VoxprismType, "Voxprism",
         shape + "brush||0;object||0;offset|0 0 0|32;axis|z|0;extrude|1|0;material|none|0;color|1 1 1|8;"
                 "pbr|0 0 0 0|64;"},
        {RopeType, "Rope", base + "size|0.2|0;color|0 0 0|8;slack|0.0|0;strength|1.0|0;maxstretch|0.0|0;"},
        {BoundaryType, "Boundary", base + "padleft|5|0;padright|5|0;padtop|5|0;padbottom|5|0;maxheight|0|0;"},
        {VehicleType, "Vehicle",
         base + "driven|false|4;sound|medium|0;spring|1.0|0;damping|1.0|0;topspeed|70.0|0;acceleration|1.0|0;"
                "strength|1.0|0;antispin|0.0|0;antiroll|0.0|0;difflock|0.0|0;steerassist|0.0|0;friction|1.3|0;"},
        {WheelType, "Wheel", base + "drive|0.0|0;steer|0.0|0;travel|-0.1 0.1|16;"},
        {ScreenType, "Screen",
         base + "size|0.9 0.5|16;bulge|0.08|0;resolution|640 480|16;script||0;enabled|false|4;interactive|false|4;"
                "emissive|1|0;fxraster|0|0;fxca|0|0;fxnoise|0|0;fxglitch|0|0;"},
        {TriggerType, "Trigger", base + "type|sphere|0;size|10|0;sound||0;soundramp|2.0|0;"},
        {ScriptType, "Script", base + "file||0;"},
    };
}

// Renders a schema in the same form as SchemaRow::declarations, for example "collide|true|4;". A
// single string comparison then covers names, order, defaults, kinds and the number of properties.
std::string describe(const PropertySet& p)
{
    std::string out;
    // Walks by index to keep declaration order, then asks for default and kind by name, so the
    // lookup by name is exercised along the way.
    for (int32_t i = 0; i < p.declCount(); i++) {
        TString name = p.declName(i);
        out += std::string(name.c_str()) + "|" + p.getDefault(name.c_str()).c_str() + "|" +
               std::to_string(p.getKind(name.c_str())) + ";";
    }
    return out;
}

} // namespace

TEST_F(EntityTypesTest, EverySchemaInDeclarationOrder)
{
    std::vector<SchemaRow> rows = schemaRows();
    // Guards the table itself: a row lost in editing would otherwise just mean one type less is
    // tested. The creation test below arrives at the same 24.
    ASSERT_EQ(rows.size(), 24u);
    for (const SchemaRow& row : rows) {
        SCOPED_TRACE(row.schemaName);
        // A new entity of each type starts without own values, and creating it is also what makes
        // its schema available after SetUp has freed them.
        std::unique_ptr<Entity> e(createEntityOfType(row.type));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->typeId, row.type);
        EXPECT_STREQ(e->props.schema->typeName.c_str(), row.schemaName);
        EXPECT_EQ(describe(e->props), row.declarations);
        // Every default is also what an entity without own values reads.
        for (int32_t i = 0; i < e->props.declCount(); i++) {
            TString name = e->props.declName(i);
            // Holds as long as nothing outranks the default: the entity has no own value, no
            // template and no parent group.
            EXPECT_EQ(e->props.getValue(name.c_str()), e->props.getDefault(name.c_str()));
        }
    }
}

TEST_F(EntityTypesTest, HelpTexts)
{
    // Empty exactly where the tables leave them empty; a few in full.
    const std::set<std::string> empty = {"Group.prop1", "Group.prop2", "Group.prop3", "Script.file",
                                         "VoxScript.file", "Trigger.size", "Vehicle.driven"};
    for (const SchemaRow& row : schemaRows()) {
        std::unique_ptr<Entity> e(createEntityOfType(row.type));
        for (int32_t i = 0; i < e->props.declCount(); i++) {
            std::string key = std::string(row.schemaName) + "." + e->props.declName(i).c_str();
            // Checks both directions: a listed property that has a help text fails, and so does an
            // unlisted one without.
            EXPECT_EQ(e->props.declHelp(i).isEmpty(), empty.count(key) == 1) << key;
        }
    }
    std::unique_ptr<Entity> group(createEntityOfType(GroupType));
    // Index 6 is "prop0": five base properties, then "layer" at 5. The full texts are compared
    // letter for letter, spelling included.
    EXPECT_STREQ(group->props.declHelp(6).c_str(),
                 "Override parameter in group. Example dynamic=true will set any parameter named dynamic of every "
                 "entity in this group to true");
    std::unique_ptr<Entity> vox(createEntityOfType(VoxType));
    // Index 16 is "pbr": the twelve base and shape properties, then file, object, scale and color
    // at 12 to 15.
    EXPECT_STREQ(vox->props.declHelp(16).c_str(),
                 "Additinal PBR properties - reflectivity, shinyness, metalness and emissive. Emissive is in range "
                 "0-32, the others in range 0-1");
    // Index 11 is "prop", the last of the seven shape properties.
    EXPECT_STREQ(vox->props.declHelp(11).c_str(),
                 "Make this shape a separate, dynamic body. This is just just a convenience, not having to create a "
                 "separate body for every dynamic prop in the level.");
    std::unique_ptr<Entity> light(createEntityOfType(LightType));
    // Index 17 is "enabled", the thirteenth of the light's own properties, which start at 5.
    EXPECT_STREQ(light->props.declHelp(17).c_str(), "Enables a light");
}

TEST_F(EntityTypesTest, TypeNamesAndCreation)
{
    // Looking up a name is stricter than looking up an id: "count" has an entry in the name table
    // but is no valid type name, and "Vox" fails because case matters. A name that is not accepted
    // gives 0.
    EXPECT_EQ(entityTypeFromName("count"), 0);
    EXPECT_EQ(entityTypeFromName("Vox"), 0);
    EXPECT_EQ(entityTypeFromName("vox"), VoxType);
    EXPECT_EQ(entityTypeFromName("invalid"), 0);
    EXPECT_STREQ(entityTypeName(27), "count");
    EXPECT_STREQ(entityTypeName(10), "shape");
    // An id past the end of the table gives an empty text.
    EXPECT_STREQ(entityTypeName(28), "");

    Editor editor;
    int made = 0;
    // The bound is inclusive, so the id equal to EntityTypeCount is tried too. Ids whose name has
    // no entity behind it yield null and are skipped.
    for (int id = 0; id <= EntityTypeCount; id++) {
        Entity* e = editor.createEntity(entityTypeName(id));
        if (e) {
            made++;
            // Closes the circle from id to name to entity and back to the same id, so a name in
            // the wrong place of the table is noticed.
            EXPECT_EQ(e->typeId, id);
            // Five types count as shapes, the same five whose expected declarations begin with the
            // shared shape properties.
            EXPECT_EQ(e->isShape(), id == CompoundType || id == VoxType || id == VoxBoxType || id == VoxprismType ||
                                        id == VoxScriptType);
            // The created entity was not added to a tree, so it belongs to the caller.
            delete e;
        }
    }
    EXPECT_EQ(made, 24);
    // "shape" has a name and an id, but only the concrete shape types can be created.
    EXPECT_EQ(editor.createEntity("shape"), nullptr);
    EXPECT_EQ(editor.createEntity("entity"), nullptr);
}

TEST_F(EntityTypesTest, SeededPolygons)
{
    std::unique_ptr<Entity> boundary(createEntityOfType(BoundaryType));
    std::unique_ptr<Entity> prism(createEntityOfType(VoxprismType));
    std::unique_ptr<Entity> trigger(createEntityOfType(TriggerType));
    std::unique_ptr<Entity> water(createEntityOfType(WaterType));
    ASSERT_EQ(boundary->getPolygon()->count(), 4);
    // Points 0 and 2 are opposite corners of the seeded outline, so testing one coordinate of each
    // fixes its lower x and upper y at -100 and 100.
    EXPECT_EQ((*boundary->getPolygon())[0].x, -100.0f);
    EXPECT_EQ((*boundary->getPolygon())[2].y, 100.0f);
    ASSERT_EQ(prism->getPolygon()->count(), 4);
    EXPECT_EQ((*prism->getPolygon())[1].x, 1.0f);
    EXPECT_EQ((*prism->getPolygon())[1].y, -1.0f);
    // Triggers and water have a polygon only while their type is "polygon".
    EXPECT_EQ(trigger->getPolygon(), nullptr);
    // Setting the property is enough, because the current type decides whether the polygon is
    // handed out. Unlike the boundary and the prism, these two start without points.
    trigger->props.setValue("type", "polygon");
    ASSERT_NE(trigger->getPolygon(), nullptr);
    EXPECT_TRUE(trigger->getPolygon()->isEmpty());
    water->props.setValue("type", "polygon");
    EXPECT_TRUE(water->getPolygon()->isEmpty());
}

// One 15-bit draw gives only 32,768 ids, so 20,000 entities would share hundreds of them.
TEST_F(EntityTypesTest, PersistentIdsSpanTheWholeRange)
{
    std::set<int32_t> ids;
    int32_t highest = 0;
    for (int i = 0; i < 20000; i++) {
        std::unique_ptr<Entity> e(createEntityOfType(LocationType));
        EXPECT_GE(e->persistentId, 0);
        // The upper limit is one below the largest 32-bit signed value, and 0 is allowed.
        EXPECT_LE(e->persistentId, 2147483646);
        ids.insert(e->persistentId);
        highest = std::max(highest, e->persistentId);
    }
    EXPECT_EQ(ids.size(), 20000u);
    // Shows that the top of the range is reached. An id built from only 30 random bits would end
    // at 1,073,741,823 and fail here, while among 20,000 even draws over the full range one above
    // two billion is practically certain.
    EXPECT_GT(highest, 2000000000);
}

TEST_F(EntityTypesTest, TreeOperations)
{
    // The unique_ptrs own these nodes while the parent's child list merely points to them, so the
    // list has to be emptied before the parent is destroyed.
    std::unique_ptr<Entity> parent(createEntityOfType(GroupType));
    std::unique_ptr<Entity> a(createEntityOfType(BodyType)), b(createEntityOfType(BodyType)),
        c(createEntityOfType(BodyType)), stranger(createEntityOfType(BodyType));
    parent->addChild(a.get());
    // The second argument names the sibling after which the new child goes. With the stranger case
    // below, the order becomes c, a, b.
    parent->addChild(b.get(), a.get());
    parent->addChild(c.get(), stranger.get()); // not a child: goes first
    ASSERT_EQ(parent->children.count(), 3);
    EXPECT_EQ(parent->children[0], c.get());
    EXPECT_EQ(parent->children[1], a.get());
    EXPECT_EQ(parent->children[2], b.get());
    EXPECT_EQ(c->parent, parent.get());

    // Index 3 is the end of the list, which now reads c, a, b, a. The single removeChild after it
    // has to take out both entries of a, leaving c and b.
    parent->insertChild(a.get(), 3); // a twice
    parent->removeChild(a.get());
    ASSERT_EQ(parent->children.count(), 2);
    EXPECT_EQ(parent->children[0], c.get());
    EXPECT_EQ(parent->children[1], b.get());
    // Removal also clears the link upwards, so the child does not keep pointing at a group it has
    // left.
    EXPECT_EQ(a->parent, nullptr);

    // World transforms compose up the chain; the root's is its local one.
    parent->setLocalPosition(TVec3{0, 0, 5});
    // Neither node is rotated, so b's world position is the plain sum: (1, 0, 0) and (0, 0, 5)
    // give (1, 0, 5).
    b->setLocalPosition(TVec3{1, 0, 0});
    TTransform w = b->getWorldTransform();
    EXPECT_FLOAT_EQ(w.pos.x, 1.0f);
    EXPECT_FLOAT_EQ(w.pos.z, 5.0f);
    // The setter stores the position as the entity's own "pos" text, which is what gets saved,
    // with the numbers written as "5.0" and not "5".
    EXPECT_STREQ(parent->props.getOwnValue("pos").c_str(), "0.0 0.0 5.0");
    EXPECT_FLOAT_EQ(parent->getWorldTransform().pos.z, 5.0f);
    EXPECT_EQ(b->findAncestorOfType(GroupType), parent.get());
    // The search begins at the parent, so a group does not find itself.
    EXPECT_EQ(parent->findAncestorOfType(GroupType), nullptr);
    parent->children.clear(); // the unique_ptrs own the nodes here
}
