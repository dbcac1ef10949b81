// The level pre-processing pass: layers asked for by the level, defaults and templates in the
// output, prefab expansion, the showcase level against its expected output, and what the pass
// leaves behind (an empty tree, the same schemas, the caller's folders).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

#include "editor/editor.h"
#include "editor/entities/entitytypes.h"
#include "editor_test_support.h"
#include "../support/log_capture.h"
#include "../support/scratch_folder.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tthread.h"

using namespace EditorEntities;

namespace {

// Element names below the root, depth first, joined with blanks (with "/" for going down).
std::string shape(const XmlElement& e)
{
    std::string out;
    for (const XmlElement& c : e.children) {
        out += (out.empty() ? "" : " ") + c.name;
        std::string inner = shape(c);
        if (!inner.empty())
            out += "[" + inner + "]";
    }
    return out;
}

// Equal texts, or the same words with numbers equal to a thousandth (converted angles).
bool sameValue(const std::string& a, const std::string& b)
{
    if (a == b)
        return true;
    std::istringstream wa(a), wb(b);
    std::string x, y;
    while (wa >> x) {
        if (!(wb >> y))
            return false;
        char* endX = nullptr;
        char* endY = nullptr;
        double nx = strtod(x.c_str(), &endX), ny = strtod(y.c_str(), &endY);
        if (x != y && (*endX || *endY || std::fabs(nx - ny) > 1e-3))
            return false;
    }
    return !(wb >> y);
}

// Every element and attribute equal, except that "id_" values need only be integers.
void expectSameDocument(const XmlElement& actual, const XmlElement& expected, const std::string& where)
{
    ASSERT_EQ(actual.name, expected.name) << where;
    std::string here = where + "/" + expected.name;
    ASSERT_EQ(actual.attributes.size(), expected.attributes.size()) << here;
    for (size_t i = 0; i < expected.attributes.size(); i++) {
        EXPECT_EQ(actual.attributes[i].first, expected.attributes[i].first) << here;
        if (expected.attributes[i].first == "id_")
            EXPECT_TRUE(TString(actual.attributes[i].second.c_str()).isInteger()) << here;
        else
            EXPECT_TRUE(sameValue(actual.attributes[i].second, expected.attributes[i].second))
                << here << " " << expected.attributes[i].first << ": " << actual.attributes[i].second;
    }
    ASSERT_EQ(actual.children.size(), expected.children.size()) << here;
    for (size_t i = 0; i < expected.children.size(); i++)
        expectSameDocument(actual.children[i], expected.children[i], here + "[" + std::to_string(i) + "]");
}

// Layers, voxel script parameters and script "param" attributes come in the order of the maps
// that hold them: sorted here, so that only their content is compared.
void inMapOrder(XmlElement& e)
{
    auto byName = [](const XmlElement& a, const XmlElement& b) { return a.value("name") < b.value("name"); };
    if (e.name == "layers")
        std::sort(e.children.begin(), e.children.end(), byName);
    if (e.name == "parameters")
        std::sort(e.attributes.begin(), e.attributes.end());
    if (e.name == "script") {
        std::vector<std::string> params;
        for (auto& a : e.attributes)
            if (a.first.rfind("param", 0) == 0)
                params.push_back(a.second);
        std::sort(params.begin(), params.end());
        size_t next = 0;
        for (auto& a : e.attributes)
            if (a.first.rfind("param", 0) == 0)
                a.second = params[next++];
    }
    for (XmlElement& c : e.children)
        inMapOrder(c);
}

int schemaCount()
{
    int n = 0;
    for (PropertySchema* s = schemaList(); s; s = s->next)
        n++;
    return n;
}

} // namespace

TEST(Preprocess, LayersDefaultsAndPrefabs)
{
    const char* nightLevel = "<scene>"
                             "<group name=\"lamps\" layer=\"night\"><light/></group>"
                             "<group name=\"sun\" layer=\"-night\"><light/></group>"
                             "<layers><layer name=\"night\" visible=\"true\"/></layers>"
                             "</scene>";
    const struct {
        const char* level;
        const char* layers;
        const char* expectedShape;
        const char* expectedLayers; // "name=visible" in the "layers" element, any order
    } cases[] = {
        {nightLevel, "night", "group[light] layers[layer] overrides", "night=true"},
        // With no layers asked for, the stored visibility does not count.
        {nightLevel, "", "group[light] layers[layer] overrides", "night=false"},
        {nightLevel, " \tnight\nrain ", "group[light] layers[layer layer] overrides", "night=true rain=true"},
        {"<scene><instance file=\"LEVEL/none.xml\"/></scene>", "", "instance layers overrides", ""},
        {"<body/>", "", "", ""},
    };
    Editor editor;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.level) + " with '" + c.layers + "'");
        XmlElement out = processToTree(editor, c.level, c.layers);
        EXPECT_EQ(shape(out), c.expectedShape);
        if (!out.children.empty() && out.children[0].name == "group") {
            bool askedNight = std::string(c.layers).find("night") != std::string::npos;
            EXPECT_EQ(out.children[0].value("name"), askedNight ? "lamps" : "sun");
        }
        auto layers = out.childrenNamed("layers");
        if (!layers.empty()) {
            std::string expected = c.expectedLayers;
            for (const XmlElement& layer : layers[0]->children)
                EXPECT_NE(expected.find(layer.value("name") + "=" + layer.value("visible")), std::string::npos)
                    << layer.value("name");
        }
    }

    // An entity without attributes comes out with every declared property at its default.
    XmlElement out = processToTree(editor, "<scene><light/><environment/></scene>");
    const XmlElement& light = out.children[0];
    EXPECT_EQ(light.attributes.size(), 1u + 5 + 13);
    EXPECT_EQ(light.value("type"), "sphere");
    EXPECT_EQ(light.value("enabled"), "true");
    EXPECT_EQ(light.value("sound"), "");
    EXPECT_EQ(light.attribute("open_"), nullptr);
    EXPECT_EQ(out.value("shadowVolume"), "100 25 100");
    EXPECT_EQ(out.value("version"), "1.5.4");
    EXPECT_EQ(out.children[1].value("skybox"), "cloudy.dds");
    EXPECT_EQ(out.children[1].attributes.size(), 1u + 5 + 31);
}

// The showcase level holds templates, "_" tuples, a prefab that instances another, layered
// groups, overrides, scripts with parameters and polygons; its output is compared with the
// expected export, element by element. Its templates are the game's own (data/templates.xml):
// a change there shows here.
TEST(Preprocess, ShowcaseMatchesItsExpectedOutput)
{
    Editor editor;
    LevelFolder level("tests/data/editor/showcase");
    TFileInputStream file("tests/data/editor/showcase.xml");
    ASSERT_TRUE(file.isOpen());
    TMemoryStream out;
    LogCapture log(LOG_WARNING);
    ASSERT_TRUE(editor.processLevel(file, file.getSize(), "night", out, false));
    EXPECT_TRUE(log.lines().empty()) << log.lines()[0];

    XmlElement actual, expected;
    ASSERT_TRUE(parseXml(streamText(out), actual)) << streamText(out);
    ASSERT_TRUE(parseXml(ScratchFolder::readFile("tests/data/editor/showcase_expected.xml"), expected));
    inMapOrder(actual);
    inMapOrder(expected);
    expectSameDocument(actual, expected, "");
}

// keepCaches false reads "templates.xml" again for every pass; true reuses what was read.
TEST(Preprocess, TemplatesAreReadForEveryLevelLoad)
{
    ScratchFolder scratch;
    TemplatesFile redirect(scratch / "templates.xml");
    const char* level = "<scene><light template=\"lamp\"/></scene>";
    Editor editor;
    ScratchFolder::writeFile(scratch / "templates.xml", "<t><template name=\"lamp\"><properties scale=\"2\"/></template></t>");
    EXPECT_EQ(processToTree(editor, level).children[0].value("scale"), "2");
    ScratchFolder::writeFile(scratch / "templates.xml", "<t><template name=\"lamp\"><properties scale=\"7\"/></template></t>");
    XmlElement spawned;
    ASSERT_TRUE(parseXml(processText(editor, "<light template=\"lamp\"/>", "", true), spawned));
    EXPECT_EQ(spawned.name, "light");
    EXPECT_EQ(spawned.value("scale"), "2") << "spawning reuses the parsed templates";
    EXPECT_EQ(processToTree(editor, level).children[0].value("scale"), "7");
}

TEST(Preprocess, PassLeavesNothingBehind)
{
    Editor editor;
    LevelFolder level("tests/data/editor/showcase");
    processText(editor, "<scene><vox/><instance file=\"LEVEL/tower.xml\"/></scene>");
    const int schemas = schemaCount();
    const PropertySchema* head = schemaList();
    bool parsed = false;
    std::string first = processText(editor, "<scene><vox/><instance file=\"LEVEL/tower.xml\"/></scene>", "", false, &parsed);
    EXPECT_TRUE(parsed);
    EXPECT_EQ(editor.root(), nullptr);
    EXPECT_TRUE(editor.layers().isEmpty());
    EXPECT_TRUE(editor.prefabStack().isEmpty());
    EXPECT_EQ(schemaCount(), schemas);
    EXPECT_EQ(schemaList(), head);
    EXPECT_STREQ(ResourceManager::get().getLevelFolder().c_str(), "tests/data/editor/showcase");
}

// A document that does not parse gives an empty scene with the asked-for layers, and leaves the
// editor's file, the level and mod folders and its undo state as they were: spawning a broken
// text during play must not cut the running level off its folders.
TEST(Preprocess, UnreadableInputGivesAnEmptyScene)
{
    Editor editor;
    const int32_t serial = editor.currentSerial();
    ResourceManager::get().setModFolder("mods/running");
    LevelFolder level("levels/running");
    LogCapture log(LOG_ERROR);
    for (bool keepCaches : {false, true}) {
        log.take();
        bool parsed = true;
        XmlElement out;
        ASSERT_TRUE(parseXml(processText(editor, "<scene><body>", "night", keepCaches, &parsed), out));
        EXPECT_FALSE(parsed);
        EXPECT_TRUE(log.contains("XML error: "));
        EXPECT_EQ(out.name, "scene");
        EXPECT_EQ(shape(out), "layers[layer] overrides");
        EXPECT_STREQ(ResourceManager::get().getLevelFolder().c_str(), "levels/running");
        EXPECT_STREQ(ResourceManager::get().getModFolder().c_str(), "mods/running");
        EXPECT_EQ(editor.currentSerial(), serial);
    }
    ResourceManager::get().setModFolder(TString());

    // A prefab whose top group is hidden by the layers writes nothing.
    bool parsed = false;
    EXPECT_EQ(processText(editor, "<prefab><group layer=\"night\"><body/></group></prefab>", "", true, &parsed), "");
    EXPECT_TRUE(parsed);
}

// The schema and template lists have no lock: a second pass while one runs is refused loudly.
TEST(Preprocess, OverlappingPassIsRefused)
{
    Editor editor;
    PreprocessClaim running;
    ASSERT_TRUE(running.held());
    LogCapture log(LOG_ERROR);
    bool parsed = true;
    EXPECT_EQ(processText(editor, "<scene><body/></scene>", "", false, &parsed), "");
    EXPECT_FALSE(parsed);
    EXPECT_TRUE(log.contains("Level pre-processing started while another pass runs"));
    PreprocessClaim second;
    EXPECT_FALSE(second.held());
}

// A level load on the loading thread, then a spawn on the main thread, as the game runs them.
TEST(Preprocess, LoadOnAThreadThenSpawnOnMain)
{
    class LoadThread : public TThread {
    public:
        LoadThread(Editor& e) : TThread("SceneLoadingThread"), editor(e) {}
        void run() override
        {
            LevelFolder level("tests/data/editor/showcase");
            TFileInputStream file("tests/data/editor/showcase.xml");
            parsed = editor.processLevel(file, file.getSize(), "night", out, false);
        }
        Editor& editor;
        TMemoryStream out;
        bool parsed = false;
    };
    Editor editor;
    LoadThread load(editor);
    load.start();
    load.join();
    EXPECT_TRUE(load.parsed);
    EXPECT_GT(load.out.getSize(), 1000u);
    LevelFolder level("tests/data/editor/showcase");
    XmlElement spawned;
    ASSERT_TRUE(parseXml(processText(editor, "<prefab><group><instance file=\"LEVEL/crate.xml\"/></group></prefab>", "", true),
                         spawned));
    EXPECT_EQ(shape(spawned), "instance[body[voxbox]]");
}
