// Joint and rope elements of a level: attached once every shape exists, settings read from the
// element (hinge limits in degrees), rope ends from its locations, ropes settled and hanging;
// and values a level cannot mean, clamped or refused with a WARNING while the level loads on.
#include <algorithm>
#include <cmath>
#include <string>

#include "../../support/scratch_folder.h"
#include "level_test_support.h"
#include "world/entity/joint.h"
#include "world/entity/rope.h"

namespace {

class JointLevelTest : public LevelFixture {
protected:
    int32_t loadXml(const std::string& xml)
    {
        ScratchFolder::writeFile(folder / "joints.xml", xml);
        scene.setLevelPreprocessor(nullptr); // the processed form is written by the tests
        SceneLevelRequest request;
        request.path = (folder / "joints.xml").c_str();
        return scene.loadLevel(request);
    }
    std::vector<Joint*> joints() const
    {
        std::vector<Joint*> out;
        for (Entity* e : scene.kindList(EntityKind::Joint))
            out.push_back(static_cast<Joint*>(e));
        return out;
    }
    ScratchFolder folder;
};

// A static wall, a door body beside it and a beam above; a hinge at the seam and a rope hanging
// from the beam.
const char* const kDoorLevel = R"(<scene>
  <voxbox pos="0 0 0" size="2 20 2" material="wood"/>
  <body pos="0.2 0 0" dynamic="true"><voxbox size="10 20 2" material="wood"/></body>
  <voxbox pos="0 4 0" size="20 2 2" material="wood"/>
  <joint pos="0.2 1 0.1" rot="90 0 0" type="hinge" size="0.1" limits="-90 45" rotstrength="0" rotspring="0" sound="true"/>
  <rope size="0.1" color="1 0 0" slack="0.5" strength="2" maxstretch="0.3">
    <location pos="0.5 4 0.1"/><location pos="1.5 4 0.1"/>
  </rope>
</scene>)";

} // namespace

TEST_F(JointLevelTest, JointsAndRopesAttachOnceEveryShapeExists)
{
    log.take();
    ASSERT_EQ(loadXml(kDoorLevel), SCENE_LOAD_OK);
    EXPECT_FALSE(log.contains("not supported")) << "joints and ropes are built";
    const std::vector<Joint*> js = joints();
    ASSERT_EQ(js.size(), 2u);
    Joint* hinge = js[0];
    Joint* rope = js[1];

    EXPECT_EQ(hinge->type, Joint::TYPE_HINGE);
    ASSERT_TRUE(hinge->shapeA && hinge->shapeB);
    EXPECT_NE(hinge->shapeA->getBody(), hinge->shapeB->getBody());
    EXPECT_NEAR(hinge->limitMin, -1.5707963f, 1e-5f) << "degrees become radians";
    EXPECT_NEAR(hinge->limitMax, 0.7853982f, 1e-5f);
    EXPECT_TRUE(hinge->sound);
    // rot="90 0 0" turns the placement's Z axis onto the world's vertical.
    const TVec3 axis = hinge->bodyA()->transform.rot * hinge->axisA;
    EXPECT_NEAR(fabsf(axis.y), 1.0f, 1e-4f);

    EXPECT_EQ(rope->type, Joint::TYPE_ROPE);
    ASSERT_TRUE(rope->shapeA && rope->shapeB);
    ASSERT_NE(rope->rope, nullptr);
    EXPECT_NEAR(rope->rope->length, 1.5f, 1e-4f);
    EXPECT_EQ(rope->rope->strength, 2.0f);
    EXPECT_NEAR(rope->rope->maxStretch, 0.3f, 1e-6f);
    EXPECT_EQ(rope->rope->color, TColor(1, 0, 0, 1));
    // Settled: laid out straight over 1 m, its 0.5 m of slack now sags below the beam.
    float lowest = 10.0f, along = 0.0f;
    for (int32_t i = 0; i < rope->rope->count; i++) {
        lowest = std::min(lowest, rope->rope->points[i].y);
        if (i > 0)
            along += (rope->rope->points[i] - rope->rope->points[i - 1]).length();
    }
    EXPECT_LT(lowest, 3.7f);
    EXPECT_NEAR(along, 1.5f, 0.05f);
    EXPECT_TRUE(vecNear(rope->rope->points[0], TVec3(0.5f, 4, 0.1f), 1e-4f));
}

TEST_F(JointLevelTest, BadJointAndRopeValuesAreClampedOrRefusedAndTheLevelLoadsOn)
{
    log.take();
    ASSERT_EQ(loadXml(R"(<scene>
  <voxbox pos="0 0 0" size="2 2 2" material="wood"/>
  <joint pos="0 0 0" size="nan" rotspring="7"/>
  <joint pos="50 50 50" size="1e30" limits="1e30 -1e30" type="hinge"/>
  <rope slack="1e30"><location pos="0 0 0"/><location pos="0 1 0"/></rope>
  <rope><location pos="0 0 0"/><location pos="100000 0 0"/></rope>
  <rope strength="-5" size="-1"><location pos="0.1 0.1 0.1"/></rope>
  <rope size="0.05"><location pos="0.05 0.05 0.05"/><location pos="3 3 3"/></rope>
</scene>)"),
              SCENE_LOAD_OK);
    EXPECT_TRUE(log.contains("size of a joint element is not a finite number"));
    EXPECT_TRUE(log.contains("joint rotspring 7 is out of range; 1 is used"));
    EXPECT_TRUE(log.contains("joint size 1e+30 is out of range; 10 is used"));
    EXPECT_TRUE(log.contains("rope slack 1e+30 is out of range; 100 is used"));
    EXPECT_TRUE(log.contains("a rope longer than 500 m is left out"));
    EXPECT_TRUE(log.contains("rope strength -5 is out of range; 0 is used"));
    EXPECT_TRUE(log.contains("a rope has 1 of its two end locations"));
    EXPECT_TRUE(log.contains("joints and ropes found no shapes to hold"));
    // Ropes that find a shape at one end only (the last two) are neither laid out nor drawn.
    EXPECT_TRUE(log.contains("2 ropes found a shape for one of their ends only; they are not laid out"));
    // The over-long rope is left out; every other element is a loose or clamped joint.
    EXPECT_EQ(joints().size(), 5u);
    for (Joint* j : joints())
        if (j->rope) {
            EXPECT_LE(j->rope->count, Rope::kMaxPoints);
        }
    // The level plays on: steps with loose joints and ropes do nothing harmful.
    for (int i = 0; i < 10; i++)
        scene.update(1.0f / 60.0f);
}

// A door on a hinge or a slider whose limits lie far from where it was built, or are written the
// wrong way round: the range is taken between the two numbers (with a WARNING), and a door
// outside it is brought back at a bounded speed, never flung; the crate beside it is not thrown.
TEST_F(JointLevelTest, LimitsFarFromThePoseOrTheWrongWayRoundBringTheDoorBackSlowly)
{
    const struct {
        const char* type;
        const char* limits;
        bool swapped;
    } cases[] = {
        {"hinge", "100 200", false},     {"hinge", "10 -10", true},     {"hinge", "1e6 -1e6", true},
        {"prismatic", "100 200", false}, {"prismatic", "10 -10", true}, {"prismatic", "1e6 -1e6", true},
    };
    for (const auto& c : cases) {
        scene.reset();
        log.take();
        const std::string xml = std::string(R"(<scene>
  <voxbox pos="-5 -0.1 -5" size="100 1 100" material="masonry"/>
  <voxbox pos="0 0 0" size="2 20 2" material="wood"/>
  <body pos="0.2 0 0" dynamic="true"><voxbox size="10 20 2" material="wood"/></body>
  <joint pos="0.2 1 0.1" rot="90 0 0" type=")") + c.type + R"(" size="0.1" limits=")" + c.limits + R"("/>
  <body pos="0.4 0 0.6" dynamic="true"><voxbox size="4 4 4" material="wood"/></body>
</scene>)";
        ASSERT_EQ(loadXml(xml), SCENE_LOAD_OK) << c.type << " " << c.limits;
        EXPECT_EQ(log.contains("have the smaller last"), c.swapped) << c.type << " " << c.limits << "\n" << log.text();
        const TArray<Entity*>& bodies = scene.kindList(EntityKind::Body);
        Body* door = nullptr;
        Body* crate = nullptr;
        for (Entity* e : bodies) {
            Body* b = static_cast<Body*>(e);
            if (b->dynamic && !door)
                door = b;
            else if (b->dynamic)
                crate = b;
        }
        ASSERT_TRUE(door && crate);
        float doorFastest = 0.0f, crateFastest = 0.0f;
        for (int i = 0; i < 180; i++) {
            scene.update(1.0f / 60.0f);
            doorFastest = std::max(doorFastest, door->velocity.length());
            crateFastest = std::max(crateFastest, crate->velocity.length());
        }
        EXPECT_LT(doorFastest, 4.0f) << c.type << " " << c.limits << ": the door is brought back, not flung";
        EXPECT_LT(crateFastest, 4.0f) << c.type << " " << c.limits << ": the crate beside it is not thrown";
        EXPECT_TRUE(std::isfinite(door->transform.pos.x) && std::isfinite(crate->transform.pos.x));
    }
}


// A door on a slider to a post, spawned as a prefab: both loose (a spawn's bodies are dynamic) or
// the post kept static, the slider across the door, along it or upright, its range on either
// side of where the door stands, near or far, once written the wrong way round. The door slides
// into its range and no faster than the limit's return speed where nothing else drives the slide
// (an upright one also topples, as any 2 m door 5 m up a post does); it is never flung nor torn
// apart. Pushed across the axis at A's own anchor, two loose bodies slid a few metres apart
// whirled round each other at the world's speed limit.
TEST_F(JointLevelTest, ASpawnedSliderBringsItsDoorIntoRangeWithoutFlingingIt)
{
    const char* const ranges[] = {"-10 -5", "-200 -100", "-1e6 -1e6", "5 10", "100 200", "1e6 1e6", "-5 -10"};
    const struct {
        const char* rot;
        bool upright;
    } axes[] = {{"0 0 0", false}, {"0 90 0", false}, {"90 0 0", true}};
    for (const auto& axis : axes)
        for (bool postStatic : {false, true})
            for (const char* range : ranges) {
                const std::string name = std::string("rot ") + axis.rot + (postStatic ? ", static post" : ", loose") +
                                         ", limits " + range;
                SCOPED_TRACE(name);
                scene.reset();
                ASSERT_EQ(loadXml(R"(<scene><voxbox pos="-30 -0.1 -30" size="600 1 600" material="masonry"/></scene>)"),
                          SCENE_LOAD_OK);
                const std::string prefab = std::string(R"(<prefab>
  <voxbox pos="0 0 0" size="2 20 2" material="wood"/>
  <body dynamic="true"><voxbox pos="0.2 0 0" size="10 20 2" material="wood"/></body>
  <joint pos="0.2 1 0.1" rot=")") + axis.rot + R"(" type="prismatic" size="0.1" limits=")" +
                                           range + R"("/>
</prefab>)";
                TArray<Entity*> created;
                ASSERT_EQ(scene.spawn(prefab.data(), int64_t(prefab.size()), TTransform(), postStatic, false, created),
                          Scene::SpawnResult::Made);
                const std::vector<Joint*> js = joints();
                ASSERT_EQ(js.size(), 1u);
                Joint* slider = js[0];
                ASSERT_TRUE(slider->shapeA && slider->shapeB);
                ASSERT_EQ(int(slider->bodyA()->dynamic) + int(slider->bodyB()->dynamic), postStatic ? 1 : 2);
                const int32_t bodies = scene.kindList(EntityKind::Body).count();
                const float lo = slider->limitMin, hi = slider->limitMax;
                float fastest = 0.0f, fastestReturn = 0.0f;
                float offset = slider->getOffset();
                for (int frame = 0; frame < 600; frame++) {
                    scene.update(1.0f / 60.0f);
                    for (const Entity* e : scene.kindList(EntityKind::Body))
                        fastest = std::max(fastest, static_cast<const Body*>(e)->velocity.length());
                    const float now = slider->getOffset();
                    if (offset < lo || offset > hi)
                        fastestReturn = std::max(fastestReturn, (offset < lo ? now - offset : offset - now) * 60.0f);
                    offset = now;
                }
                // A door that falls over from 5 m up its post reaches some 6 m/s.
                EXPECT_LT(fastest, 10.0f) << "the door is not flung";
                EXPECT_EQ(scene.kindList(EntityKind::Body).count(), bodies) << "nothing is torn apart";
                EXPECT_TRUE(std::isfinite(offset));
                EXPECT_TRUE(slider->connected);
                // 2 m/s back into range, with a quarter for the solver's slack and the post's sway.
                if (!axis.upright) {
                    EXPECT_LE(fastestReturn, 2.5f);
                }
                // Ten seconds at the return speed: a near range is reached, a far one 20 m nearer.
                const float nearest = offset < lo ? lo - offset : offset > hi ? offset - hi : 0.0f;
                if (fabsf(lo) < 20.0f && !axis.upright) {
                    EXPECT_LT(nearest, 0.1f) << "offset " << offset;
                }
            }
}
