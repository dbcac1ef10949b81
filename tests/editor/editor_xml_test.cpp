// Scene and prefab XML: version conversions, prefab instances, round trips in normal, clean and
// export form, and what unreadable or hostile documents give.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "editor/editor.h"
#include "editor/entities/entitytypes.h"
#include "editor_test_support.h"
#include "../support/log_capture.h"
#include "../support/scratch_folder.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tversion.h"

using namespace EditorEntities;

namespace {

// Saves the editor's current document into memory and returns the XML as text. The round-trip test
// takes this as normal form and compares it with clean form, which comes from saveLevel.
std::string saveText(Editor& editor)
{
    TMemoryStream out;
    editor.saveState(out, nullptr);
    return streamText(out);
}

// Builds the unit quaternion for a turn about one axis: w gets the cosine of half the angle, and
// the chosen component its sine. For axis 0 and 90 degrees, half is about 0.785 radians, so x and
// w both come out near 0.707. Axis 0 is x, 1 is y, and any other number means z.
TQuat axisRotation(int axis, float degrees)
{
    float half = degrees * 3.1415927f / 180.0f * 0.5f;
    TQuat q(0, 0, 0, std::cos(half));
    (axis == 0 ? q.x : axis == 1 ? q.y : q.z) = std::sin(half);
    return q;
}

// A relative path, so the tests have to run from the folder that holds "tests".
const char* const kShowcase = "tests/data/editor/showcase";

} // namespace

TEST(SceneXml, VersionTexts)
{
    // The single numbers 1 to 3 map to 0.1.0 up to 0.3.0, and a text with two dots is taken as it
    // stands. The other texts here, one dot, empty and the unlisted number 4, give 0.0.0, which
    // makes such a file count as older than the numbered ones.
    const struct {
        const char* text;
        int major, minor, patch;
    } cases[] = {{"1", 0, 1, 0}, {"2", 0, 2, 0}, {"3", 0, 3, 0}, {"1.5.4", 1, 5, 4}, {"1.2", 0, 0, 0}, {"", 0, 0, 0},
                 {"4", 0, 0, 0}};
    for (const auto& c : cases) {
        TVersion v = normalizeSceneVersion(c.text);
        EXPECT_EQ(v, TVersion(c.major, c.minor, c.patch)) << c.text;
    }
}

// A file of version "2": its "script" elements are voxel scripts, nothing else changes.
TEST(SceneXml, VersionTwoFileReadsScriptsAsVoxelScripts)
{
    Editor editor;
    LevelFolder level(kShowcase);
    TFileInputStream file("tests/data/editor/version2.xml");
    ASSERT_TRUE(file.isOpen());
    Entity* root = editor.loadSceneXml(file, file.getSize());
    ASSERT_EQ(root->children.count(), 2);
    // The converted element keeps its place among the siblings, so index 0 is still the script and
    // index 1 the rope.
    Entity* script = root->children[0];
    EXPECT_EQ(script->typeId, VoxScriptType);
    // The rotation text must come through untouched: the angle conversion seen in the next test
    // does not apply to a version "2" file.
    EXPECT_STREQ(script->props.getOwnValue("rot").c_str(), "10 20 30");
    // Script parameters live in paramValues, apart from the declared properties. findValue returns
    // a pointer that is null for an unknown name, hence the assert before it is read.
    const TString* size = static_cast<VoxScript*>(script)->paramValues.findValue("size");
    ASSERT_NE(size, nullptr);
    EXPECT_STREQ(size->c_str(), "32");
    EXPECT_EQ(root->children[1]->children.count(), 0); // the rope conversion is for files below 0.2.0
    editor.deleteEntity(root);
}

// A prefab whose top element is "scene" without a version is as old as files get: all three
// conversions apply to it.
TEST(SceneXml, UnversionedScenePrefabGetsEveryConversion)
{
    Editor editor;
    LevelFolder level(kShowcase);
    // "LEVEL/" stands for the folder that LevelFolder has set, so legacy.xml is read from the
    // showcase folder. The conversions checked below happen inside that prefab, under its
    // instance.
    Entity* root = loadText(editor, "<scene><instance file=\"LEVEL/legacy.xml\"/></scene>");
    Entity* instance = root->children[0];
    ASSERT_EQ(instance->children.count(), 2);
    Entity* script = instance->children[0];
    Entity* rope = instance->children[1];
    EXPECT_EQ(script->typeId, VoxScriptType);

    // The old angles 90 0 30 meant qZ(30) qY(0) qX(90).
    TQuat expected = axisRotation(2, 30) * (axisRotation(1, 0) * axisRotation(0, 90));
    // The property holds degrees while fromEuler takes radians, so the vector is scaled before it
    // is turned into a quaternion.
    TVec3 r = PropertyRef(&script->props, "rot").getVec3() * (3.1415927f / 180.0f);
    TQuat stored = TQuat::fromEuler(r);
    // Rotations are compared instead of angle texts, because different Euler triples can describe
    // the same orientation. A quaternion and its negation are the same rotation too, so the dot
    // product may be 1 or -1, and fabs accepts both.
    EXPECT_NEAR(std::fabs(stored.dot(expected)), 1.0f, 1e-5f) << script->props.getOwnValue("rot").c_str();

    // The conversion gives the rope two location children. The first sits at the rope's own
    // origin, so the second one's position reads as the offset from it.
    ASSERT_EQ(rope->typeId, RopeType);
    ASSERT_EQ(rope->children.count(), 2);
    EXPECT_EQ(rope->children[0]->typeId, LocationType);
    EXPECT_EQ(rope->children[0]->transformFromProperties().pos, (TVec3{0, 0, 0}));
    EXPECT_EQ(rope->children[1]->transformFromProperties().pos, (TVec3{0, -2, 1}));
    editor.deleteEntity(root);
}

// Loads one scene with a self-including, a placed, a missing and a broken prefab, then opens the
// placed prefab directly. The difference to keep in mind is the top group: under an instance it
// disappears, while as a document it stays as the root.
TEST(SceneXml, PrefabInstances)
{
    Editor editor; // before the level folder: a new editor's empty scene clears the folders
    ScratchFolder scratch;
    LevelFolder level(scratch.path());
    // The body comes first in the group, so the instance that leads back to the same file is child
    // 1 of whatever loads it.
    ScratchFolder::writeFile(scratch / "self.xml",
                             "<prefab><group><body name=\"b\"/><instance file=\"LEVEL/self.xml\"/></group></prefab>");
    ScratchFolder::writeFile(scratch / "placed.xml",
                             "<prefab version=\"1.5.4\"><group pos=\"5 0 0\" rot=\"0 90 0\" tags=\"top\">"
                             "<body pos=\"1 0 0\"/></group></prefab>");
    // Neither element is closed, so the file is found but does not parse, which is a different
    // failure from the missing file.
    ScratchFolder::writeFile(scratch / "broken.xml", "<prefab><group>");
    // The capture has to be in place before the load, since the messages checked below are written
    // while the document is read.
    LogCapture log(LOG_WARNING);

    Entity* root = loadText(editor, "<scene>"
                                    "<instance file=\"LEVEL/self.xml\"/>"
                                    "<instance file=\"LEVEL/placed.xml\" pos=\"0 0 3\"/>"
                                    "<instance file=\"LEVEL/missing.xml\"/>"
                                    "<instance file=\"LEVEL/broken.xml\"/>"
                                    "</scene>");
    // Instances that fail stay in the tree as flagged nodes, so all four elements are counted and
    // the indexes below match the document's order.
    ASSERT_EQ(root->children.count(), 4);
    // Self-inclusion: the outer instance loads, the inner one is flagged and empty.
    Entity* outer = root->children[0];
    EXPECT_FALSE(outer->error);
    ASSERT_EQ(outer->children.count(), 2);
    EXPECT_TRUE(outer->children[1]->error);
    EXPECT_TRUE(outer->children[1]->children.isEmpty());
    // Exactly one message, because the inner instance is left empty and the file is not entered a
    // third time.
    EXPECT_EQ(log.count("Recursion detected in prefab: " + scratch.path() + "/self.xml"), 1u);

    // The prefab's top group is dropped with its transform: the instance alone places the content.
    Entity* placed = root->children[1];
    // The body hangs directly under the instance, with no group in between.
    ASSERT_EQ(placed->children.count(), 1);
    // The body keeps its own offset: the group's "5 0 0" is not added to it, so the text is not "6
    // 0 0". The group's "top" tag is not passed down either.
    EXPECT_STREQ(placed->children[0]->props.getOwnValue("pos").c_str(), "1 0 0");
    EXPECT_STREQ(placed->children[0]->props.getValue("tags").c_str(), "");

    EXPECT_TRUE(root->children[2]->error);
    EXPECT_TRUE(log.contains("Could not find prefab: " + scratch.path() + "/missing.xml"));
    EXPECT_TRUE(root->children[3]->error);
    EXPECT_TRUE(log.contains("XML error in prefab: "));
    // The recursive, missing and broken prefabs must each leave the stack balanced, not just the
    // one that loads cleanly.
    EXPECT_TRUE(editor.prefabStack().isEmpty());
    editor.deleteEntity(root);

    // Opened as a document of its own, a prefab's top group is put at the origin.
    ScratchFolder::writeFile(scratch / "level.xml", "");
    // The same file is now passed in as the document's text. The group's position and rotation are
    // overwritten with zeros, which shows in the "0.0" form of the numbers, while its tags
    // survive.
    Entity* top = loadText(editor, ScratchFolder::readFile(scratch / "placed.xml"));
    EXPECT_EQ(top->typeId, GroupType);
    EXPECT_STREQ(top->props.getOwnValue("pos").c_str(), "0.0 0.0 0.0");
    EXPECT_STREQ(top->props.getOwnValue("rot").c_str(), "0.0 0.0 0.0");
    EXPECT_STREQ(top->props.getOwnValue("tags").c_str(), "top");
    editor.deleteEntity(top);
}

TEST(SceneXml, ScriptParametersSplitAtTheFirstEquals)
{
    Editor editor;
    // Attributes whose names begin with "param" are looked at, whatever follows, so "paramx"
    // counts like "param0". "param2" has no equals sign and adds nothing, and "other" lacks the
    // prefix although its value has the right shape. That leaves a, b and c.
    Entity* root = loadText(editor, "<scene><script file=\"a.lua\" param0=\"a=1\" param1=\"b=x=y\" param2=\"none\" "
                                    "paramx=\"c=3\" other=\"d=4\"/></scene>");
    Script* script = static_cast<Script*>(root->children[0]);
    EXPECT_EQ(script->paramValues.count(), 3);
    EXPECT_STREQ(script->paramValues.findValue("a")->c_str(), "1");
    // Only the first "=" separates the name from the value, so "b=x=y" gives b the value "x=y" and
    // values may contain the sign themselves.
    EXPECT_STREQ(script->paramValues.findValue("b")->c_str(), "x=y");
    EXPECT_STREQ(script->paramValues.findValue("c")->c_str(), "3");
    editor.deleteEntity(root);
}

// Normal mode keeps what the editor needs to come back to the same document; clean mode keeps
// only what a user's file should hold.
TEST(SceneXml, RoundTripsInNormalAndCleanForm)
{
    ScratchFolder scratch;
    // Mixes editor state (ids, open and hidden flags, layers, overrides) with content (polygon,
    // both kinds of script parameters), because the two saved forms treat these differently.
    const std::string level = "<scene version=\"1.5.4\" shadowVolume=\"10 10 10\">"
                              "<group id_=\"77\" open_=\"true\" name=\"g\" layer=\"night\">"
                              "<body id_=\"78\" hidden_=\"true\" dynamic=\"true\"><vox file=\"a.vox\"/></body>"
                              "</group>"
                              "<boundary><vertex pos=\"1.5 -2\"/><vertex pos=\"3 4.25\"/><vertex pos=\"0 7\"/></boundary>"
                              "<voxscript file=\"g.lua\"><parameters n=\"3\"/></voxscript>"
                              "<script file=\"s.lua\" param0=\"k=v\"/>"
                              "<layers><layer name=\"night\" visible=\"true\"/><layer name=\"day\" visible=\"false\"/></layers>"
                              "<overrides><filter type=\"enable\" mod_path=\"mods/a\"/><filter type=\"disable\" mod_path=\"mods/b\"/></overrides>"
                              "</scene>";
    Editor editor;
    TMemoryStream in;
    in.write(level.data(), level.size());
    // The length goes along with the stream as a count of bytes, which is why the string's size is
    // cast here and again for the second restore.
    ASSERT_TRUE(editor.restoreState(in, int32_t(level.size())));
    // Taken before the second restore, which replaces the document this text is the reference for.
    const std::string normal = saveText(editor);

    XmlElement first, second;
    ASSERT_TRUE(parseXml(normal, first));
    TMemoryStream again;
    again.write(normal.data(), normal.size());
    ASSERT_TRUE(editor.restoreState(again, int32_t(normal.size())));
    ASSERT_TRUE(parseXml(saveText(editor), second));
    // Comparing the whole text works only because ids are restored from "id_"; freshly drawn ones
    // would make the two saves differ.
    EXPECT_EQ(saveText(editor), normal) << "a normal-form document reads back to the same document";

    // The root's content elements are written in document order, so children 0 to 3 are the group,
    // boundary, voxel script and script. Layers and overrides are looked up by name instead.
    const XmlElement& group = first.children[0];
    EXPECT_EQ(group.value("id_"), "77");
    EXPECT_EQ(group.value("open_"), "true");
    EXPECT_EQ(group.children[0].value("hidden_"), "true");
    EXPECT_EQ(group.children[0].value("dynamic"), "true");
    // "desc" is declared for bodies but not set on this one, so normal form leaves it out. Export
    // form writes such properties as well, see the joint test below.
    EXPECT_EQ(group.children[0].attribute("desc"), nullptr) << "normal form writes only own values";
    EXPECT_EQ(first.value("version"), "1.5.4");
    const XmlElement& boundary = first.children[1];
    ASSERT_EQ(boundary.children.size(), 3u);
    // Vertices are written from parsed numbers, not from the original text: "-2" returns as "-2.0"
    // and "3" as "3.0", while "4.25" keeps its digits.
    EXPECT_EQ(boundary.children[0].value("pos"), "1.5 -2.0");
    EXPECT_EQ(boundary.children[1].value("pos"), "3.0 4.25");
    // The two script kinds store their parameters differently: a voxel script in a nested
    // "parameters" element, a script in numbered "param" attributes of the form "name=value".
    EXPECT_EQ(first.children[2].children[0].name, "parameters");
    EXPECT_EQ(first.children[2].children[0].value("n"), "3");
    EXPECT_EQ(first.children[3].value("param0"), "k=v");
    auto layers = first.childrenNamed("layers");
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0]->children.size(), 2u);
    auto overrides = first.childrenNamed("overrides");
    ASSERT_EQ(overrides.size(), 1u);
    EXPECT_EQ(overrides[0]->children.size(), 2u);
    EXPECT_EQ(editor.overrides().count(), 2);
    // The filter's type becomes a flag stored under the mod path, with "disable" giving false. The
    // entry stays in the table, so a disabled mod differs from one that is not listed.
    EXPECT_FALSE(*editor.overrides().findValue("mods/b"));

    // Clean: no ids, flags, layers or overrides; read back, the ids are new.
    ScratchFolder::writeFile(scratch / "clean.xml", "");
    // The second argument selects the clean form.
    ASSERT_TRUE(editor.saveLevel((scratch / "clean.xml").c_str(), true));
    std::string clean = ScratchFolder::readFile(scratch / "clean.xml");
    // Searching the raw text catches a leftover at any depth, including the hidden flag of the
    // nested body.
    EXPECT_EQ(clean.find("id_"), std::string::npos);
    EXPECT_EQ(clean.find("open_"), std::string::npos);
    EXPECT_EQ(clean.find("hidden_"), std::string::npos);
    EXPECT_EQ(clean.find("<layers"), std::string::npos);
    EXPECT_EQ(clean.find("<overrides"), std::string::npos);
    // Script parameters are content, so the clean form has to keep them.
    EXPECT_NE(clean.find("param0=\"k=v\""), std::string::npos);
    ASSERT_TRUE(editor.openLevel((scratch / "clean.xml").c_str()));
    // Without an "id_" in the file, the group gets a newly drawn id in place of 77.
    EXPECT_NE(editor.root()->children[0]->persistentId, 77);
    // Opening the clean file also has to drop the layers and overrides still held from the
    // document before it.
    EXPECT_TRUE(editor.layers().isEmpty());
    EXPECT_TRUE(editor.overrides().isEmpty());
    editor.setFilePath(TString());
}

TEST(SceneXml, ExportWritesEveryDeclaredPropertyEmptyOnesToo)
{
    Editor editor;
    // The joint has no attributes in the source, so what appears in the output comes from the
    // schema and its defaults.
    XmlElement out = processToTree(editor, "<scene><joint/></scene>");
    ASSERT_EQ(out.children.size(), 3u); // the joint, layers, overrides
    const XmlElement& joint = out.children[0];
    // The base gives name, template, tags, pos and rot; the joint's own eight run from type to
    // autodisable. With the id that makes 14, so a property added to either schema changes this
    // number.
    EXPECT_EQ(joint.attributes.size(), 1u + 5 + 8); // id_, base, own
    EXPECT_EQ(joint.attributes[0].first, "id_");
    EXPECT_EQ(joint.value("limits"), "");
    EXPECT_EQ(joint.value("name"), "");
    EXPECT_EQ(joint.value("rotspring"), "0.5");
    // "autodisable" is the joint's last declaration and also the last attribute, as export follows
    // the schema's order.
    EXPECT_EQ(joint.attributes.back().first, "autodisable");
}

// Unreadable, truncated or odd input: an empty scene or the readable part, never more.
TEST(SceneXml, BadInput)
{
    // Elements that cannot be created here are dropped with their whole content and without an
    // ERROR: the vox inside "unknown" does not move up to the scene. Loose text between elements
    // is ignored as well. An unsuitable top element, by contrast, costs the entire document and is
    // logged.
    const struct {
        const char* text;
        const char* expectedChildren; // element names of the root's children, in order
        const char* logged;           // part of an ERROR line, or "" for none
    } cases[] = {
        {"", "", "Entity loading error"},
        {"<scene><body>", "", "XML error: "},
        {"\x01\xff garbage", "", "XML error: "},
        {"<prefab/>", "", "Entity loading error"},
        {"<nothing/>", "", "Entity loading error"},
        {"<entity><body/></entity>", "", "Entity loading error"},
        {"<scene><shape/><entity><body/></entity><unknown><vox/></unknown><body/></scene>", "body", ""},
        {"<scene>text<body/>more</scene>", "body", ""},
        {"<scene><boundary><vertex/><vertex pos=\"3\"/></boundary></scene>", "boundary", ""},
    };
    LogCapture log(LOG_ERROR); // one capture: starting the log is slow
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Empties the capture before each case, so messages from an earlier document cannot
        // satisfy or spoil this one's check.
        log.take();
        Editor editor;
        Entity* root = loadText(editor, c.text);
        // Callers get a root even for input that could not be read, so failure shows as an empty
        // scene and a log line, not as null.
        ASSERT_NE(root, nullptr);
        std::string names;
        for (Entity* child : root->children)
            names += (names.empty() ? "" : " ") + std::string(entityTypeName(child->typeId));
        EXPECT_EQ(names, c.expectedChildren);
        // A row with an empty text asks for silence: no ERROR line may appear at all.
        if (*c.logged)
            EXPECT_TRUE(log.contains(c.logged));
        else
            EXPECT_TRUE(log.lines().empty());
        if (root->typeId == BoundaryType || (!root->children.isEmpty() && root->children[0]->typeId == BoundaryType)) {
            TArray<TVec2>& polygon = *root->children[0]->getPolygon();
            // A new boundary starts with four seeded points. The count of two shows that vertices
            // read from a file replace that seed instead of being appended to it.
            ASSERT_EQ(polygon.count(), 2);
            // A vertex without "pos" reads as 0 0, and for "3" the missing second number becomes
            // 0.
            EXPECT_EQ(polygon[0].x, 0.0f);
            EXPECT_EQ(polygon[1].x, 3.0f);
            EXPECT_EQ(polygon[1].y, 0.0f);
        }
        // The root returned may be the editor's own document, which must not be deleted from under
        // it. Only a separate tree is released here.
        if (root != editor.root())
            editor.deleteEntity(root);
    }

    // A malformed "id_" keeps the random id; a version without two dots is 0.0.0 (so even the
    // rope conversion applies).
    Editor editor;
    Entity* root = loadText(editor, "<scene version=\"1.5\"><body id_=\"12x\"/><body id_=\"-\"/><body id_=\"99999999999\"/>"
                                    "<body id_=\"-42\"/><rope pos1=\"1 2 3\"/></scene>");
    ASSERT_EQ(root->children.count(), 5);
    EXPECT_NE(root->children[0]->persistentId, 0);
    EXPECT_NE(root->children[1]->persistentId, 0);
    EXPECT_NE(root->children[2]->persistentId, -1215752193);
    // Ids drawn by the program are not negative, but a well-formed negative number in a file is
    // still kept as written.
    EXPECT_EQ(root->children[3]->persistentId, -42);
    // The rope's two children come from the conversion for old files, which shows that "1.5" was
    // not taken as a recent version.
    EXPECT_EQ(root->children[4]->children.count(), 2);
    editor.deleteEntity(root);
}

// Elements nested deeper than the bound, counted through prefab content too, are left out
// with one ERROR; so is the expansion of prefabs that instance prefabs four times over.
TEST(SceneXml, NestingAndExpansionAreBounded)
{
    Editor editor;
    LogCapture log(LOG_ERROR);
    {
        // 200 groups inside the scene make 201 levels, well past the bound.
        std::string deep = "<scene>";
        for (int i = 0; i < 200; i++)
            deep += "<group>";
        for (int i = 0; i < 200; i++)
            deep += "</group>";
        deep += "</scene>";
        Entity* root = loadText(editor, deep);
        // Counts the root as level 1 and follows the first child down to the leaf, which is the
        // way of counting that kMaxTreeDepth has to agree with.
        int depth = 1;
        for (Entity* e = root; !e->children.isEmpty(); e = e->children[0])
            depth++;
        EXPECT_EQ(depth, Editor::kMaxTreeDepth);
        // Many levels are cut off, yet the message must appear once and not once for each of them.
        EXPECT_EQ(log.count("Level nesting deeper than 128"), 1u);
        editor.deleteEntity(root);
    }
    {
        ScratchFolder scratch;
        LevelFolder level(scratch.path());
        // Each file p0 to p10 instances the next one four times, and p11 holds four bodies.
        // Expanding p0 fully would give 4^12, or 16,777,216, bodies from twelve tiny files. None
        // includes itself and the tree would be only 14 levels deep, so neither the recursion
        // check nor the depth bound would stop it.
        for (int i = 0; i < 12; i++) {
            std::string body = "<prefab><group>";
            for (int k = 0; k < 4; k++)
                body += i < 11 ? "<instance file=\"LEVEL/p" + std::to_string(i + 1) + ".xml\"/>" : "<body/>";
            ScratchFolder::writeFile(scratch / ("p" + std::to_string(i) + ".xml"), body + "</group></prefab>");
        }
        log.take();
        Entity* root = loadText(editor, "<scene><body/><instance file=\"LEVEL/p0.xml\"/><body/></scene>");
        // The body before the instance and the instance itself remain, while the body after it is
        // missing.
        ASSERT_EQ(root->children.count(), 2) << "past the bound, the rest of the document is left out too";
        EXPECT_TRUE(root->children[1]->error);
        // The part expanded before the bound was reached is thrown away, so the instance does not
        // keep a random slice of its content.
        EXPECT_TRUE(root->children[1]->children.isEmpty());
        EXPECT_EQ(log.count("Level holds more than 200000 entities"), 1u);
        editor.deleteEntity(root);

        // The same document again stays within bounds on its own load: the count is per load.
        Entity* small = loadText(editor, "<scene><instance file=\"LEVEL/p9.xml\"/></scene>");
        TArray<Entity*> all;
        small->collectAll(all);
        // The instance of p9, 4 of p10, 16 of p11 and 64 bodies make 85. The scene itself is not
        // in the list, as collectAll starts below the entity it is called on.
        EXPECT_EQ(all.count(), 1 + 4 + 4 * 4 + 16 * 4);
        editor.deleteEntity(small);
    }
}
