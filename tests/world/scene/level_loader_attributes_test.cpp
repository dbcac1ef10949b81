// The attributes of level XML held to what each can mean: tags to what an entity may carry,
// descriptions, file names, a script's parameters and every other attribute to their lengths,
// an element to a number of attributes. One spawned body whose tags held two million pairs once
// took 4.4 s to load.
#include <string>
#include <vector>

#include "../../support/null_script_host.h"
#include "level_test_support.h"
#include "tlib/base/trandom.h"
#include "world/entity/location.h"
#include "world/entity/script.h"

namespace {

class RecordingParams : public NullScriptHost {
public:
    void setParam(const TString& name, const TString& value) override
    {
        params.push_back(std::string(name.c_str()) + "=" + value.c_str());
    }
    std::vector<std::string> params;
};

class LoaderAttributesTest : public LevelFixture {
protected:
    LoaderAttributesTest()
    {
        setScriptHostFactory([](Script&) -> ScriptEntityHost* { return new RecordingParams(); });
    }
    ~LoaderAttributesTest() override { setScriptHostFactory(nullptr); }
};

// The last entity of a kind the level made (the world body comes first); null for none.
Entity* lastOf(const Scene& scene, EntityKind kind)
{
    const TArray<Entity*>& list = scene.kindList(kind);
    return list.isEmpty() ? nullptr : list.last();
}

int32_t tagCount(const Entity* e)
{
    TArray<TString> names;
    e->listTags(names);
    return names.count();
}

TEST_F(LoaderAttributesTest, ABodyCarriesBoundedTags)
{
    std::string tags;
    for (int i = 0; i < 100000; i++)
        tags += "t" + std::to_string(i) + "=1 ";
    ASSERT_TRUE(parse("<scene><body tags='" + tags + "'/></scene>"));
    const Entity* body = lastOf(scene, EntityKind::Body);
    ASSERT_NE(body, nullptr);
    // Past the text its tags can mean, the attribute is left out whole.
    EXPECT_EQ(tagCount(body), 0);
    EXPECT_TRUE(log.contains("attribute tags of a body element holds"));

    // Within it, the first kMaxTags tags; names given again keep their place.
    tags.clear();
    for (int i = 0; i < 2 * LevelLoader::kMaxTags; i++)
        tags += "a=" + std::to_string(i) + " t" + std::to_string(i) + " ";
    scene.reset();
    log.take();
    ASSERT_TRUE(parse("<scene><body tags='" + tags + "'/></scene>"));
    body = lastOf(scene, EntityKind::Body);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(tagCount(body), LevelLoader::kMaxTags);
    TString value;
    body->getTagValue(value, "a");
    EXPECT_STREQ(value.c_str(), std::to_string(LevelLoader::kMaxTags - 1).c_str());
    EXPECT_EQ(log.count("holds more than 256 tags"), 1u);
}

// Lengths about each bound, drawn at random: an attribute up to its bound is read, one past it is
// left out with a WARNING naming the element and the attribute.
TEST_F(LoaderAttributesTest, EveryAttributeIsHeldToItsBound)
{
    struct Kind {
        const char* name;
        int32_t bound;
        // The element with the attribute at `length` bytes, and whether the scene shows it read.
        std::string (*element)(int32_t length);
        bool (*read)(const Scene& scene, LogCapture& log);
        const char* warning;
    };
    static const Kind kinds[] = {
        {"desc", LevelLoader::kMaxDescription,
         [](int32_t n) { return "<body desc='" + std::string(size_t(n), 'd') + "'/>"; },
         [](const Scene& scene, LogCapture&) { return scene.descriptions.findValue(lastOf(scene, EntityKind::Body)) != nullptr; },
         "attribute desc of a body element"},
        {"tag value", LevelLoader::kMaxTagValue,
         [](int32_t n) { return "<body tags='v=" + std::string(size_t(n), 'v') + "'/>"; },
         [](const Scene& scene, LogCapture&) { return tagCount(lastOf(scene, EntityKind::Body)) == 1; },
         "attribute tags of a body element names a tag longer"},
        {"tag name", LevelLoader::kMaxTagName,
         [](int32_t n) { return "<body tags='" + std::string(size_t(n), 'n') + "'/>"; },
         [](const Scene& scene, LogCapture&) { return tagCount(lastOf(scene, EntityKind::Body)) == 1; },
         "attribute tags of a body element names a tag longer"},
        {"numbers", LevelLoader::kMaxAttributeText,
         [](int32_t n) { return "<location pos='7 0 0" + std::string(size_t(n - 5), ' ') + "'/>"; },
         [](const Scene& scene, LogCapture&) {
             return static_cast<Location*>(lastOf(scene, EntityKind::Location))->transform.pos.x == 7.0f;
         },
         "attribute pos of a location element"},
        {"script parameter", LevelLoader::kMaxTagName + 1 + LevelLoader::kMaxTagValue,
         [](int32_t n) { return "<script param0='p=" + std::string(size_t(n - 2), 'p') + "'/>"; },
         [](const Scene& scene, LogCapture&) {
             auto* host = static_cast<RecordingParams*>(static_cast<Script*>(lastOf(scene, EntityKind::Script))->host());
             return host && host->params.size() == 1;
         },
         "attribute param0 of a script element"},
        {"file", LevelLoader::kMaxPathText,
         [](int32_t n) { return "<script file='" + std::string(size_t(n), 'f') + "'/>"; },
         [](const Scene& scene, LogCapture&) {
             return !static_cast<Script*>(lastOf(scene, EntityKind::Script))->scriptPath().isEmpty();
         },
         "attribute file of a script element"},
        {"attribute name", LevelLoader::kMaxAttributeName,
         [](int32_t n) { return "<location " + std::string(size_t(n), 'x') + "='1' pos='7 0 0'/>"; },
         [](const Scene&, LogCapture& log) { return !log.contains("has a name longer"); },
         "has a name longer than"},
        {"attributes", LevelLoader::kMaxAttributes,
         [](int32_t n) {
             std::string e = "<location";
             for (int32_t i = 1; i < n; i++)
                 e += " a" + std::to_string(i) + "='1'";
             return e + " pos='7 0 0'/>";
         },
         [](const Scene& scene, LogCapture&) {
             return static_cast<Location*>(lastOf(scene, EntityKind::Location))->transform.pos.x == 7.0f;
         },
         "attributes, more than"},
    };
    randomSeed(85);
    for (const Kind& k : kinds) {
        for (int round = 0; round < 6; round++) {
            // At the bound, one past it, and random lengths about it.
            const int32_t length = round == 0 ? k.bound : round == 1 ? k.bound + 1
                                                        : k.bound - 8 + randomInt(0, 17) + (round == 5 ? k.bound : 0);
            scene.reset();
            log.take();
            ASSERT_TRUE(parse("<scene>" + k.element(length) + "</scene>")) << k.name << " " << length;
            const bool within = length <= k.bound;
            EXPECT_EQ(k.read(scene, log), within) << k.name << " " << length;
            EXPECT_EQ(log.contains(k.warning), !within) << k.name << " " << length;
        }
    }
}

}  // namespace
