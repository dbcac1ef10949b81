// Templates, group overrides and layers, and how they combine in a document.
#include <gtest/gtest.h>

#include <string>

#include "editor/editor.h"
#include "editor/entities/entitytypes.h"
#include "editor_test_support.h"
#include "../support/scratch_folder.h"

using namespace EditorEntities;

TEST(GroupOverrides, NearestGroupThenLowestSlotWins)
{
    // The body's own value beats the groups. After that the nearest group decides, and within one
    // group the lowest slot number, not the order of the attributes: the fourth row writes prop2
    // first and still gets prop1. Blanks and tabs around both parts and the quotes around a value
    // are removed. A "_" leaves that number to another source, so "_ 7 _" with "1 _ 3" gives "1 7
    // 3".
    const struct {
        const char* document;
        const char* property;
        const char* expected; // of the first body found depth first
    } cases[] = {
        {"<group prop0=\"dynamic=true\"><group prop1=\"dynamic=false\"><body/></group></group>", "dynamic", "false"},
        {"<group prop0=\"dynamic=true\"><group prop1=\"dynamic=false\"><body dynamic=\"true\"/></group></group>",
         "dynamic", "true"},
        {"<group prop0=\"dynamic=true\"><group prop1=\"mass=3\"><body/></group></group>", "dynamic", "true"},
        {"<group prop2=\"desc=second\" prop1=\"desc=first\"><body/></group>", "desc", "first"},
        {"<group prop0=\" desc =  \t&quot;quoted value&quot; \"><body/></group>", "desc", "quoted value"},
        {"<group prop0=\"desc\" prop1=\"desc=kept\"><body/></group>", "desc", "kept"},        // no "=": ignored
        {"<group prop0=\"desc=\" prop1=\"desc=lower\"><body/></group>", "desc", ""},           // empty value decides
        {"<group prop0=\"pos=_ 7 _\"><body pos=\"1 _ 3\"/></group>", "pos", "1 7 3"},
        {"<group template=\"slots\"><body/></group>", "desc", "from template slot"},
        {"<group prop0=\"prop1=desc=from above\"><group><body/></group></group>", "desc", "from above"},
        {"<group prop0=\"desc=group\"><instance/><body template=\"t\"/></group>", "desc", "group"}, // over templates
    };
    Editor editor;
    // Gives a group one of its override slots by way of a template, so the row shows that slots
    // are read with templates applied. Both templates are set before the first document that names
    // them is loaded.
    setTemplateValue("slots", "prop3", "desc=from template slot");
    setTemplateValue("t", "desc", "template");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        Entity* root = loadText(editor, std::string("<scene>") + c.document + "</scene>");
        TArray<Entity*> bodies;
        root->collectByType(BodyType, bodies, true);
        // Must hold before the first element is read.
        ASSERT_FALSE(bodies.isEmpty());
        // getValue returns the value in effect, with overrides, templates and defaults applied,
        // where getOwnValue returns just what the entity itself holds.
        EXPECT_STREQ(bodies[0]->props.getValue(c.property).c_str(), c.expected);
        editor.deleteEntity(root);
    }
}

// Moving an entity under another group re-applies the overrides outside bulk loading.
TEST(GroupOverrides, AddingAChildAppliesOverrides)
{
    Editor editor;
    // The two groups set opposite values, so the result tells which group's override is in force.
    Entity* root = loadText(editor, "<scene><group prop0=\"dynamic=true\"/><group prop0=\"dynamic=false\"><body/></group></scene>");
    Entity* body = root->children[1]->children[0];
    EXPECT_STREQ(body->props.getValue("dynamic").c_str(), "false");
    // The body is taken out of its old group first, so that it is not listed by two parents when
    // the new one adopts it.
    root->children[1]->removeChild(body);
    root->children[0]->addChild(body);
    EXPECT_STREQ(body->props.getValue("dynamic").c_str(), "true");
    editor.deleteEntity(root);
}

TEST(Layers, FilterTable)
{
    // The words of a layer text are tried from left to right: a visible plain name shows the
    // group, and a visible name behind "-" hides it. If none decides, "a -b" is hidden because it
    // asks for a layer, while "-b" is shown because it just excludes one.
    const struct {
        const char* layer;
        const char* visible; // blank-separated visible layers
        bool useLayers;
        bool shown;
    } cases[] = {
        {"", "a", true, true},
        {"a -b", "a b", true, true},  // a decides first
        {"a -b", "b", true, false},
        {"a -b", "", true, false},
        {"-b", "b", true, false},
        {"-b", "", true, true},
        {"-b", "c", true, true},
        {"a b", "b", true, true},
        {"a", "A", true, false},      // names are case-sensitive
        {"a", "", false, true},       // layers switched off: everything is shown
        {"-a", "a", false, true},
    };
    Editor editor;
    // Both entities stay outside the document's tree, so the test deletes them itself. One group
    // serves all rows, with its "layer" text replaced each time.
    Entity* group = editor.createEntity("group");
    Entity* body = editor.createEntity("body");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.layer) + " / " + c.visible);
        // Starts each row from the same state, with a and b known but hidden. A name such as "A"
        // or "c" is then added as a further layer, which is how the row with "A" can leave "a"
        // hidden.
        editor.layers().clear();
        editor.layers().set("a", false);
        editor.layers().set("b", false);
        for (const TString& name : TString(c.visible).splitWords(' '))
            editor.layers().set(name, true);
        editor.setUseLayers(c.useLayers);
        group->props.setValue("layer", c.layer);
        EXPECT_EQ(editor.passesLayerFilter(group), c.shown);
        body->props.setValue("name", c.layer);
        EXPECT_TRUE(editor.passesLayerFilter(body)) << "only groups are filtered";
    }
    // Removes what the last row left behind, as its visible "a" would turn up among the names.
    editor.layers().clear();
    editor.layers().set("night", true);
    editor.layers().set("rain", false);
    editor.layers().set("fog", true);
    TString names = editor.visibleLayerNames();
    // Hidden layers are left out and the names are joined with a blank. Either order passes, so
    // callers should not rely on one.
    EXPECT_TRUE(names == "night fog" || names == "fog night") << names.c_str();
    delete group;
    delete body;
}

TEST(Templates, ReadFromTheTemplatesFile)
{
    ScratchFolder scratch;
    ScratchFolder::writeFile(scratch / "templates.xml",
                             "<templates>"
                             "<template name=\"lamp\"><properties color=\"1 0 0\" scale=\"2\"/><note/>"
                             "<properties scale=\"5\" extra=\"\"/></template>"
                             "<comment text=\"not a template\"/>"
                             "<template name=\"empty\"><properties/></template>"
                             "<template name=\"lamp\"><properties type=\"cone\"/></template>"
                             "<template name=\"second\"><properties a=\"b\"/></template>"
                             "</templates>");
    // Has to come before loadTemplates, which then reads the scratch file.
    TemplatesFile redirect(scratch / "templates.xml");
    Editor editor;
    editor.loadTemplates(true);
    Template* lamp = findTemplate("lamp");
    ASSERT_NE(lamp, nullptr);
    // Both "lamp" elements and both "properties" of the first are merged into one template: color,
    // scale, extra and type. The empty "extra" counts as a value, and "note" is ignored.
    ASSERT_EQ(lamp->values.count(), 4);
    // The replaced value keeps its original place, so scale is still at index 1.
    EXPECT_STREQ(lamp->values[1].second.c_str(), "5"); // a repeated name replaces the earlier value
    EXPECT_STREQ(lamp->values[3].first.c_str(), "type");
    // A template element without a single value creates nothing.
    EXPECT_EQ(findTemplate("empty"), nullptr);
    ASSERT_NE(findTemplate("second"), nullptr);
    EXPECT_EQ(templateList(), findTemplate("second")); // newest first

    // A missing or malformed file leaves no templates, silently.
    ScratchFolder::writeFile(scratch / "templates.xml", "<templates><template>");
    // The earlier templates must be gone as well, so a reload that fails does not leave the old
    // list in use.
    editor.loadTemplates(true);
    EXPECT_EQ(templateList(), nullptr);
}

TEST(Layers, PositionsInVoxelUnits)
{
    // Shown positions are ten times the stored ones, so 1.25 becomes 12.5. Only "pos" and group
    // slots that set pos are converted, with blanks around the name and value dropped. Other texts
    // come back unchanged, down to "90 0 0" not becoming "90.0 0.0 0.0", and "_" stays as it is.
    const struct {
        const char* property;
        const char* stored;
        const char* shown;
    } cases[] = {
        {"pos", "1.25 0 _", "12.5 0.0 _"},
        {"pos", "0.01 -0.33 2", "0.1 -3.3 20.0"},
        {"prop0", "pos=1 2 3", "pos=10.0 20.0 30.0"},
        {"prop2", " pos = 0.5 _ 1 ", "pos=5.0 _ 10.0"},
        {"prop1", "dynamic=true", "dynamic=true"},
        {"rot", "90 0 0", "90 0 0"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(Editor::storedToVoxelUnits(c.property, c.stored).c_str(), c.shown) << c.stored;
    // The way back divides by ten, so -1 becomes -0.1, and treats "_" and the pos slots alike.
    EXPECT_STREQ(Editor::voxelUnitsToStored("pos", "3 4 5").c_str(), "0.3 0.4 0.5");
    EXPECT_STREQ(Editor::voxelUnitsToStored("pos", "12.5 _ -1").c_str(), "1.25 _ -0.1");
    EXPECT_STREQ(Editor::voxelUnitsToStored("prop3", "pos=1 2 3").c_str(), "pos=0.1 0.2 0.3");
}
