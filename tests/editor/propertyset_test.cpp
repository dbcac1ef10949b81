// Property schemas and sets: where an effective value comes from, the "_" rule of number tuples,
// writing rules, shared schemas and the numeric accessor.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "editor/editor.h"
#include "editor/entities/entitytypes.h"
#include "tlib/base/tmath.h"
#include "tlib/base/tquat.h"

using namespace EditorEntities;

namespace {

// Each test starts from no schemas and no templates, as a fresh process would.
class PropertySetTest : public testing::Test {
protected:
    void SetUp() override { freeSchemas(); }
    void TearDown() override { freeSchemas(); }
};

struct Resolution {
    const char* name;
    const char* own;        // nullptr: none
    const char* inherited;  // nullptr: none
    const char* templ;      // nullptr: the entity has no template; "-": template without the name
    const char* expected;
};

} // namespace

TEST_F(PropertySetTest, EffectiveValueAndUnderscoreRule)
{
    const Resolution cases[] = {
        {"pos", nullptr, nullptr, nullptr, "0 0 0"},          // default
        {"pos", nullptr, "4 5 6", "7 8 9", "4 5 6"},          // inherited before template
        {"pos", nullptr, nullptr, "7 8 9", "7 8 9"},          // template before default
        {"pos", nullptr, nullptr, "", ""},                     // an empty template value is returned empty
        {"pos", "1 _ 3", nullptr, nullptr, "1 0 3"},
        {"pos", "1 _ 3", "5 6 7", nullptr, "1 6 3"},
        {"pos", "_ _ 2", nullptr, nullptr, "0 0 2"},
        {"pos", "_ _ 2", "4 5 6", "7 8 9", "4 5 2"},
        {"pos", "_ _ 2", nullptr, "7 8", "7 8 2"},
        {"pos", "_ _ 2", nullptr, "", "0 0 2"},               // empty template value: the default fills
        {"pos", "_ _ 2", nullptr, "-", "0 0 2"},
        {"pos", "1 _", nullptr, nullptr, "1 0"},              // as many words as the own value
        {"pos", "  1\t _ \n3 ", nullptr, nullptr, "1 0 3"},   // blanks normalised
        {"pos", " \t", nullptr, nullptr, ""},                 // only whitespace resolves to ""
        {"color", "_ 1 1", nullptr, "0.5 0.5 0.5", "_ 1 1"}, // colours do not take part
        {"name", "_", "x", nullptr, "_"},
        {"name", nullptr, nullptr, "-", ""},
    };
    for (const Resolution& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " own=" + (c.own ? c.own : "-") + " inh=" + (c.inherited ? c.inherited : "-") +
                     " tpl=" + (c.templ ? c.templ : "none"));
        clearTemplates();
        std::unique_ptr<Entity> light(createEntityOfType(LightType));
        PropertySet& p = light->props;
        if (c.own)
            p.setValue(c.name, c.own);
        if (c.inherited)
            p.setInherited(c.name, c.inherited);
        if (c.templ) {
            setTemplateValue("t", "unrelated", "1");
            if (std::string(c.templ) != "-")
                setTemplateValue("t", c.name, c.templ);
            ASSERT_TRUE(p.setTemplate("t"));
        }
        EXPECT_STREQ(p.getValue(c.name).c_str(), c.expected);
    }
}

TEST_F(PropertySetTest, WritingKeepsOnlyDeclaredNonEmptyValues)
{
    std::unique_ptr<Entity> body(createEntityOfType(BodyType));
    PropertySet& p = body->props;
    p.setValue("pos", "1 2 3");
    p.setValue("dynamic", "true");
    p.setValue("mass", "5");          // BodyProperty "mass" is not declared by the body
    p.setValue("id_", "12");
    p.setInherited("nothing", "x");
    EXPECT_EQ(p.own.count(), 2);
    EXPECT_TRUE(p.inherited.isEmpty());
    EXPECT_STREQ(p.getValue("mass").c_str(), "");
    EXPECT_EQ(p.getKind("mass"), 0u);

    p.setValue("pos", "");
    EXPECT_STREQ(p.getOwnValue("pos").c_str(), "");
    EXPECT_STREQ(p.getValue("pos").c_str(), "0 0 0");
    EXPECT_EQ(p.own.count(), 1);
    p.setInherited("pos", "9 9 9");
    EXPECT_STREQ(p.getValue("pos").c_str(), "9 9 9");
    p.removeInherited("pos");
    EXPECT_STREQ(p.getValue("pos").c_str(), "0 0 0");

    // An undeclared name reads its template's value: the way a Vox reads "material".
    setTemplateValue("metal", "material", "metal");
    std::unique_ptr<Entity> vox(createEntityOfType(VoxType));
    EXPECT_FALSE(vox->props.setTemplate("nope"));
    EXPECT_TRUE(vox->props.setTemplate("metal"));
    EXPECT_STREQ(vox->props.getValue("material").c_str(), "metal");
    EXPECT_STREQ(vox->props.getInheritedValue("material").c_str(), "metal");

    PropertySet bare;
    EXPECT_EQ(bare.declCount(), 0);
    EXPECT_EQ(bare.getKind("pos"), 0u);
}

TEST_F(PropertySetTest, SchemasAreBuiltOnceAndShared)
{
    std::unique_ptr<Entity> first(createEntityOfType(VoxType));
    int schemas = 0;
    for (PropertySchema* s = schemaList(); s; s = s->next)
        schemas++;
    EXPECT_EQ(schemas, 3); // Entity, Shape, Vox
    std::unique_ptr<Entity> second(createEntityOfType(VoxType));
    int again = 0;
    for (PropertySchema* s = schemaList(); s; s = s->next)
        again++;
    EXPECT_EQ(again, schemas);
    EXPECT_EQ(first->props.schema, second->props.schema);
    EXPECT_EQ(first->props.declCount(), 17);

    // Freed schemas are built anew by the next construction.
    first.reset();
    second.reset();
    freeSchemas();
    EXPECT_EQ(schemaList(), nullptr);
    std::unique_ptr<Entity> third(createEntityOfType(VoxType));
    EXPECT_EQ(third->props.declCount(), 17);
    EXPECT_STREQ(third->props.getValue("scale").c_str(), "1");
}

TEST_F(PropertySetTest, NumbersInProperties)
{
    std::unique_ptr<Entity> light(createEntityOfType(LightType));
    PropertySet* p = &light->props;
    p->setValue("color", "1 0.5 0");
    EXPECT_FLOAT_EQ(PropertyRef(p, "color").getColor().a, 1.0f);
    p->setValue("color", "1 0.5 0 0.25");
    EXPECT_FLOAT_EQ(PropertyRef(p, "color").getColor().a, 0.25f);
    p->setValue("pos", "2");
    TVec3 pos = PropertyRef(p, "pos").getVec3();
    EXPECT_EQ(pos.x, 2.0f);
    EXPECT_EQ(pos.y, 0.0f); // missing words read 0
    PropertyRef(p, "pos").setVec3(TVec3{1.5f, 0.0f, -2.0f});
    EXPECT_STREQ(p->getOwnValue("pos").c_str(), "1.5 0.0 -2.0");

    // Rotations are stored to the nearest tenth of a degree.
    const float d = 3.1415927f / 180.0f;
    PropertyRef(p, "rot").setRotation(TQuat::fromEuler(TVec3{12.34f * d, 0.0f, 0.0f}));
    EXPECT_STREQ(p->getOwnValue("rot").c_str(), "12.3 0.0 0.0");
    PropertyRef(p, "rot").setRotation(TQuat::fromEuler(TVec3{12.36f * d, 0.0f, 0.0f}));
    EXPECT_STREQ(p->getOwnValue("rot").c_str(), "12.4 0.0 0.0");
}
