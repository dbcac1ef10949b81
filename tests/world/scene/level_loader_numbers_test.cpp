// The numbers a level (or spawned content) gives its bodies, shapes and joints: places,
// densities, strengths, offsets, joint limits and settings. Every attribute of the elements that
// make them, listed from the property-name tables, is given numbers no body can hold; after one
// step every body is finite and within the world, and an attribute that changed what the level
// made said so in a WARNING naming it.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "level_test_support.h"
#include "world/entity/joint.h"
#include "world/physics/physics.h"
#include "world/propertynames/propertynames.h"

namespace {

class LevelNumbersTest : public LevelFixture {
protected:
    // Loads the level and attaches its joints; the numbers of what it made.
    std::vector<float> load(const std::string& xml)
    {
        scene.reset();
        LevelLoader loader;
        EXPECT_TRUE(parse(xml, loader)) << xml;
        loader.finish(nullptr);
        std::vector<float> n;
        for (const Entity* e : scene.kindList(EntityKind::Body)) {
            const Body* b = static_cast<const Body*>(e);
            const TTransform& t = b->transform;
            n.insert(n.end(), {t.pos.x, t.pos.y, t.pos.z, t.rot.x, t.rot.y, t.rot.z, t.rot.w, b->invMass});
        }
        for (const Entity* e : scene.kindList(EntityKind::Shape)) {
            const Shape* s = static_cast<const Shape*>(e);
            const TTransform& t = s->localTransform;
            n.insert(n.end(), {s->density, s->strength, t.pos.x, t.pos.y, t.pos.z, t.rot.x, t.rot.y, t.rot.z, t.rot.w});
        }
        for (const Entity* e : scene.kindList(EntityKind::Joint)) {
            const Joint* j = static_cast<const Joint*>(e);
            n.insert(n.end(), {j->limitMin, j->limitMax, j->rotStrength, j->rotSpring, j->size});
        }
        return n;
    }

    void expectAWorldBodiesCanHold(const std::string& what)
    {
        scene.physics()->step(1.0f / 60.0f);
        for (const Entity* e : scene.kindList(EntityKind::Body)) {
            const Body* b = static_cast<const Body*>(e);
            const TVec3& p = b->transform.pos;
            const TQuat& q = b->transform.rot;
            ASSERT_TRUE(std::isfinite(p.x + p.y + p.z + q.x + q.y + q.z + q.w)) << what;
            ASSERT_TRUE(std::isfinite(b->invMass + b->invInertia.x + b->invInertia.y + b->invInertia.z)) << what;
            EXPECT_LE(fmaxf(fabsf(p.x), fmaxf(fabsf(p.y), fabsf(p.z))), Physics::kMaxBodyCoordinate + 0.01f) << what;
            EXPECT_LE(b->velocity.length(), Physics::kMaxBodySpeed * 1.05f) << what;
            EXPECT_TRUE(b->invMass == 0.0f || b->invMass < 1.0e3f) << what << ": a body of " << 1.0f / b->invMass
                                                                    << " kg";
        }
        for (const Entity* e : scene.kindList(EntityKind::Shape)) {
            const float d = static_cast<const Shape*>(e)->density;
            EXPECT_TRUE(d == 0.0f || (d >= Shape::kMinDensity && d <= Shape::kMaxDensity)) << what << ": density " << d;
        }
    }
};

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

const char* const kCrate = "<voxbox size='2 2 2' material='wood'/>";

// Each element with ATTR where the attribute goes, and the names of the attributes it reads.
struct Element {
    std::string xml;
    std::vector<std::string> attributes;
};

template <typename Enum>
std::vector<std::string> names(TString (*toString)(Enum))
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < int32_t(Enum::Count); i++)
        out.push_back(toString(Enum(i)).c_str());
    return out;
}

std::vector<Element> elements()
{
    const std::string crate = kCrate;
    const std::string loose = "<body pos='0 5 0' dynamic='true'>" + crate + "</body>";
    const std::string door = "<body pos='0.2 5 0' dynamic='true'>" + crate + "</body>";
    std::vector<std::string> bodyAttributes = names(entityPropertyToString);
    for (const std::string& n : names(bodyPropertyToString))
        bodyAttributes.push_back(n);
    std::vector<std::string> shapeAttributes = names(shapePropertyToString);
    for (const std::string& n : names(voxBoxPropertyToString))
        shapeAttributes.push_back(n);
    for (const std::string& n : names(entityPropertyToString))
        shapeAttributes.push_back(n);
    std::vector<std::string> jointAttributes = names(jointPropertyToString);
    for (const std::string& n : names(entityPropertyToString))
        jointAttributes.push_back(n);
    return {
        {"<scene><body ATTR dynamic='true'>" + crate + "</body></scene>", bodyAttributes},
        {"<scene><body pos='0 5 0' dynamic='true'><voxbox size='2 2 2' material='wood' ATTR/></body></scene>",
         shapeAttributes},
        {"<scene>" + loose + door + "<joint pos='0.2 5.1 0.1' type='hinge' ATTR/></scene>", jointAttributes},
        {"<scene>" + loose + door + "<joint pos='0.2 5.1 0.1' type='prismatic' ATTR/></scene>", jointAttributes},
        {"<scene><body pos='0 5 0' dynamic='false'>" + crate + "</body>" + door +
             "<rope ATTR><location pos='0.1 5.1 0.1'/><location pos='0.3 3 0.1'/></rope></scene>",
         jointAttributes},
    };
}

// Numbers no float holds (as a level writes them), finite ones past the world's bounds and a
// negative density, each as four numbers (an attribute reads as many as it takes).
const char* const kNumbers[] = {"nan", "inf", "-inf", "1e300", "1e30", "2e4", "-2e4", "-1"};

TEST_F(LevelNumbersTest, EveryNumberOfABodyShapeOrJointIsHeldToTheWorld)
{
    std::vector<std::string> silent;
    for (const Element& element : elements()) {
        const std::vector<float> plain = load(replaced(element.xml, "ATTR", ""));
        for (const std::string& attribute : element.attributes) {
            for (const char* number : kNumbers) {
                const std::string n = number;
                const std::string value = n + " " + n + " " + n + " " + n;
                log.take();
                const std::string xml = replaced(element.xml, "ATTR", attribute + "='" + value + "'");
                const std::vector<float> bad = load(xml);
                bool said = false;
                for (const std::string& line : log.linesAtLeast(LOG_WARNING))
                    said = said || line.find(attribute) != std::string::npos;
                expectAWorldBodiesCanHold(xml);
                if (HasFatalFailure())
                    return;
                // A huge number used as given reads differently from twice it; one cut in
                // silence reads the same.
                const bool huge = n == "1e30" || n == "2e4" || n == "-2e4";
                const std::string twice = n == "1e30" ? "2e30" : n == "2e4" ? "4e4" : "-4e4";
                const bool cut = huge && load(replaced(element.xml, "ATTR",
                                                       attribute + "='" + twice + " " + twice + " " + twice + " " +
                                                           twice + "'")) == bad;
                // -1 is a usable place, turn or limit: only a density may not be negative.
                const bool usable = n == "-1" && attribute != "density";
                if (!said && !usable && bad != plain && (!huge || cut))
                    silent.push_back(attribute + "='" + value + "' in " + element.xml);
            }
        }
    }
    std::string list;
    for (const std::string& s : silent)
        list += "\n  " + s;
    EXPECT_TRUE(silent.empty()) << "attributes that took a number no body can hold without a word:" << list;
}

// A level's body placed 1e30 m away (or 20 km) stands at the world's bound, with one WARNING
// naming the attribute; spawned content placed near the bound cannot add up past it.
TEST_F(LevelNumbersTest, APlacePastTheWorldIsCutToItsBound)
{
    load("<scene><body pos='1e30 1 0' dynamic='true'>" + std::string(kCrate) + "</body>"
         "<body pos='2e4 1 0' dynamic='true'>" + kCrate + "</body></scene>");
    ASSERT_EQ(scene.kindList(EntityKind::Body).count(), 3);
    for (int32_t i = 1; i < 3; i++)
        EXPECT_EQ(static_cast<Body*>(scene.kindList(EntityKind::Body)[i])->transform.pos.x, Physics::kMaxBodyCoordinate);
    EXPECT_EQ(log.count("attribute pos of a body element lies past the world's bound"), 1u) << log.text();

    scene.reset();
    log.take();
    LevelLoader loader;
    loader.spawnMode = true;
    const std::string content = "<body pos='5000 1 0' dynamic='true'>" + std::string(kCrate) + "</body>";
    TMemoryStream in;
    in.writeRaw(content.data(), content.size());
    in.setReadPos(0);
    scene.worldBody = new Body(nullptr);
    ASSERT_TRUE(loader.parse(&scene, in, int64_t(content.size()), TTransform(TVec3(9000, 0, 0), TQuat())));
    EXPECT_EQ(static_cast<Body*>(scene.kindList(EntityKind::Body).last())->transform.pos.x,
              Physics::kMaxBodyCoordinate);
    EXPECT_TRUE(log.contains("adds up past the world's bound")) << log.text();
}

} // namespace
