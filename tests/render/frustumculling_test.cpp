// Frustum culling on the CPU: distance buckets and fade, the job slices, the box tests, the
// draw depth of a shape around the camera, the frames in which nothing fades, and the debris
// budget that keeps at most 256 visible loose pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "render/frustumculling.h"
#include "tlib/base/tcamera.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/trandom.h"
#include "world/entity/body.h"
#include "world/entity/light.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/scene/scene.h"

namespace {

class CullingTest : public ::testing::Test {
protected:
    CullingTest() : scene(nullptr)
    {
        if (!TJobManager::instanceSlot()) {
            TJobManager::create(3);
            ownsJobs = true;
        }
        setGameScene(&scene);
        scene.reset();
        culling = new FrustumCulling();
        // Looking down -z from the origin, 90° across, near 0.1, far 500.
        camera.setPerspective(16.0f / 9.0f, 90.0f, 0.1f, 500.0f);
        camera.setView(TVec3(), TQuat());
    }
    ~CullingTest() override
    {
        delete culling;
        scene.reset();
        setGameScene(nullptr);
        if (ownsJobs)
            TJobManager::destroy();
    }

    // A shape of sx × sy × sz voxels (filled) whose grid corner sits at `at`.
    Shape* shapeAt(const TVec3& at, int sx = 2, int sy = 2, int sz = 2, bool dynamic = false)
    {
        VoxelObject* grid = createVoxelObject();
        EXPECT_TRUE(grid->setSize(sx, sy, sz));
        memset(grid->voxels, 1, size_t(sx) * sy * sz);
        Body* body = new Body(nullptr);
        body->transform = TTransform(at, TQuat());
        body->setDynamic(dynamic);
        Shape* shape = new Shape(body);
        shape->grid = grid;
        shape->updateWorldBounds(false, false);
        return shape;
    }

    void cull(const CullFrameState& state = CullFrameState())
    {
        culling->begin(&scene, camera, camera.view(), state);
        culling->finish(&scene);
    }

    // A sphere light of `reach` around `at`.
    Light* sphereLight(const TVec3& at, float reach)
    {
        Light* light = new Light(nullptr);
        light->type = int32_t(LightType::Sphere);
        light->reach = reach;
        light->transform.pos = at;
        light->rebuildVolume();
        return light;
    }

    // Whether a light's volume is in the view of the frame just culled.
    bool isVisibleNow(const Light& light) const
    {
        return culling->isBoxVisible(light.bounds.transformed(const_cast<Light&>(light).getRenderTransform()));
    }

    const ShapeDrawItem* itemOf(const Shape* shape) const
    {
        for (const TArray<ShapeDrawItem>& bucket : culling->shapeBuckets)
            for (const ShapeDrawItem& item : bucket)
                if (item.shape == shape)
                    return &item;
        return nullptr;
    }

    bool ownsJobs = false;
    Scene scene;
    FrustumCulling* culling = nullptr;
    TCamera camera;
};

} // namespace

TEST(CullingRules, BucketsFadeAndSlices)
{
    struct BucketCase {
        float depth;
        int bucket;
    };
    for (const BucketCase& k : {BucketCase{0.0f, 0}, {14.9f, 0}, {15.0f, 1}, {104.9f, 6}, {119.0f, 7}, {5000.0f, 7},
                                BucketCase{-3.0f, 0}})
        EXPECT_EQ(FrustumCulling::bucketOf(k.depth), k.bucket) << k.depth;

    // A shape of size 10 (the minimum) fades from depth 10 to 20; an awake body's countdown adds.
    EXPECT_FLOAT_EQ(FrustumCulling::fadeOf(10.0f, 10.0f, 0), 1.0f);
    EXPECT_NEAR(FrustumCulling::fadeOf(15.0f, 10.0f, 0), std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(FrustumCulling::fadeOf(15.0f, 10.0f, 12), std::sqrt(0.5f) + 0.2f, 1e-6f);
    EXPECT_FLOAT_EQ(FrustumCulling::fadeOf(15.0f, 10.0f, 60), 1.0f);
    EXPECT_LT(FrustumCulling::fadeOf(20.0f, 10.0f, 0), 0.1f);

    // 20 shapes over 16 jobs: slices of 1 or 2 in order, the last ending at 19.
    int covered = 0;
    for (int i = 0; i < 16; i++) {
        const int first = FrustumCulling::sliceFirst(i, 16, 20);
        const int end = i + 1 < 16 ? FrustumCulling::sliceFirst(i + 1, 16, 20) : 20;
        EXPECT_EQ(first, covered);
        EXPECT_TRUE(end - first == 1 || end - first == 2);
        covered = end;
    }
    EXPECT_EQ(covered, 20);
}

TEST_F(CullingTest, BoxTestsCullOnlyWhatLiesBeyondOnePlane)
{
    culling->begin(&scene, camera, camera.view(), CullFrameState());
    culling->finish(&scene);
    EXPECT_TRUE(culling->isBoxVisible(TAabb(TVec3(-1, -1, -11), TVec3(1, 1, -9))));
    EXPECT_FALSE(culling->isBoxVisible(TAabb(TVec3(-40, -1, -11), TVec3(-30, 1, -9))));  // left of the view
    EXPECT_FALSE(culling->isBoxVisible(TAabb(TVec3(-1, -1, 5), TVec3(1, 1, 9))));       // behind
    // Corners left and right of the view, none above or below: kept.
    EXPECT_TRUE(culling->isBoxVisible(TAabb(TVec3(-100, -1, -11), TVec3(100, 1, -9))));
    EXPECT_TRUE(culling->crossesNearClip(TAabb(TVec3(-1, -1, -1), TVec3(1, 1, 1))));
    EXPECT_FALSE(culling->crossesNearClip(TAabb(TVec3(-1, -1, -11), TVec3(1, 1, -9))));
}

TEST_F(CullingTest, ShapesAreBucketedSortedAndFadedByDistance)
{
    Shape* inside = shapeAt(TVec3(-0.5f, -0.5f, -0.5f), 10, 10, 10);  // the camera stands in it
    Shape* near = shapeAt(TVec3(0.0f, 0.0f, -5.0f));
    Shape* faded = shapeAt(TVec3(0.0f, 0.0f, -15.1f));                 // depth 14.9: bucket 0, fading
    Shape* gone = shapeAt(TVec3(0.0f, 0.0f, -40.2f));                  // depth 40: dropped
    Shape* behind = shapeAt(TVec3(0.0f, 0.0f, 5.0f));
    Shape* hidden = shapeAt(TVec3(0.0f, 0.0f, -6.0f));
    hidden->shapeFlags &= uint16_t(~ShapeFlag::Visible);
    Shape* noCull = shapeAt(TVec3(0.0f, 0.0f, -40.2f));
    noCull->setTag("nocull");
    cull();

    ASSERT_NE(itemOf(inside), nullptr);
    EXPECT_EQ(itemOf(inside)->depth, 0.0f);
    EXPECT_EQ(itemOf(inside)->fade, 1.0f);
    ASSERT_NE(itemOf(near), nullptr);
    EXPECT_NEAR(itemOf(near)->depth, 4.8f, 1e-4f);
    ASSERT_NE(itemOf(faded), nullptr);
    EXPECT_NEAR(itemOf(faded)->fade, std::sqrt(1.0f - 0.49f), 1e-3f);
    EXPECT_EQ(itemOf(gone), nullptr);
    EXPECT_EQ(itemOf(behind), nullptr);
    EXPECT_EQ(itemOf(hidden), nullptr);
    ASSERT_NE(itemOf(noCull), nullptr);
    EXPECT_EQ(itemOf(noCull)->fade, 1.0f);
    EXPECT_EQ(FrustumCulling::bucketOf(itemOf(noCull)->depth), 2);
    EXPECT_EQ(culling->visibleShapeCount, 4);
    const TArray<ShapeDrawItem>& first = culling->shapeBuckets[0];
    for (int i = 1; i < first.count(); i++)
        EXPECT_LE(first[i - 1].depth, first[i].depth);
    // A grid that was never given a texture is not waiting for an upload.
    EXPECT_TRUE(culling->dirtyVoxelObjects.isEmpty());

    // Screenshots, recordings and zoom turn fading off; far shapes are drawn whole.
    for (int which = 0; which < 3; which++) {
        CullFrameState state;
        state.screenshot = which == 0;
        state.recording = which == 1;
        state.zoom = which == 2 ? 2.0f : 1.0f;
        cull(state);
        ASSERT_NE(itemOf(gone), nullptr) << which;
        EXPECT_EQ(itemOf(gone)->fade, 1.0f);
    }
}

TEST_F(CullingTest, PreviousTransformFollowsFromFrameToFrame)
{
    Shape* shape = shapeAt(TVec3(0.0f, 0.0f, -5.0f));
    cull();
    ASSERT_NE(itemOf(shape), nullptr);
    EXPECT_EQ(itemOf(shape)->previousTransform.pos, itemOf(shape)->transform.pos);
    static_cast<Body*>(shape->parent)->transform.pos = TVec3(1.0f, 0.0f, -5.0f);
    cull();
    EXPECT_EQ(itemOf(shape)->previousTransform.pos, TVec3(0.0f, 0.0f, -5.0f));
    EXPECT_EQ(itemOf(shape)->transform.pos, TVec3(1.0f, 0.0f, -5.0f));
    // In a screenshot the motion is left out.
    CullFrameState screenshot;
    screenshot.screenshot = true;
    static_cast<Body*>(shape->parent)->transform.pos = TVec3(2.0f, 0.0f, -5.0f);
    culling->begin(&scene, camera, camera.view(), screenshot);
    culling->finish(&scene);
    EXPECT_EQ(itemOf(shape)->previousTransform.pos, itemOf(shape)->transform.pos);
}

TEST_F(CullingTest, AtMost256VisibleDebrisBodiesAreKeptAndHiddenOnesGo)
{
    const auto debris = [&](const TVec3& at) {
        Shape* shape = shapeAt(at, 1, 1, 1, true);
        Body* body = shape->getBody();
        body->flags |= EntityFlag::destructionMade;
        shape->flags |= EntityFlag::destructionMade;
        shape->shapeFlags |= ShapeFlag::Small;
        return body;
    };
    for (int i = 0; i < 300; i++)
        debris(TVec3(float(i % 20) * 0.2f - 2.0f, float(i / 20) * 0.2f - 1.5f, -6.0f));
    Body* outOfView = debris(TVec3(0.0f, 0.0f, 6.0f));
    cull();
    // The first frame keeps every visible piece (the budget starts at -256) and drops the
    // hidden one.
    EXPECT_EQ(culling->keptDebrisCount, 300);
    ASSERT_EQ(scene.emptyBodyQueue().count(), 1);
    EXPECT_EQ(scene.emptyBodyQueue()[0], outOfView);
    scene.deleteQueuedEntities();
    cull();
    EXPECT_EQ(scene.emptyBodyQueue().count(), 44);
    EXPECT_EQ(culling->keptDebrisCount, 256);
}

namespace {

// The lists a light belongs in, found the slow way: the eight corners of its world box, each
// through the view and the projection on its own; culled when all eight lie outside one clip
// plane, near when one reaches the near plane.
// A box's eight corners through the view-projection: false when all of them lie outside one
// clip plane; `reachesNear` is set when a corner reaches the near plane.
bool bruteForceVisible(const TAabb& box, const TMat4& viewProjection, bool* reachesNear = nullptr)
{
    TVec3 corners[8];
    box.getCorners(corners);
    int outside[6] = {};
    bool near = false;
    for (const TVec3& c : corners) {
        const TVec4 clip = viewProjection * TVec4(c.x, c.y, c.z, 1.0f);
        outside[0] += clip.x > clip.w;
        outside[1] += clip.x < -clip.w;
        outside[2] += clip.y > clip.w;
        outside[3] += clip.y < -clip.w;
        outside[4] += clip.z > clip.w;
        outside[5] += clip.z < -clip.w;
        near = near || clip.z <= -clip.w;
    }
    if (reachesNear)
        *reachesNear = near;
    return std::find(std::begin(outside), std::end(outside), 8) == std::end(outside);
}

enum class Expect { none, far, near };
Expect bruteForceList(const Light& light, const TTransform& at, const TCamera& camera)
{
    bool reachesNear = false;
    if (!bruteForceVisible(light.bounds.transformed(at), camera.projection() * camera.view(), &reachesNear))
        return Expect::none;
    return reachesNear ? Expect::near : Expect::far;
}

} // namespace

// Hundreds of lights of every type scattered around a turned camera land in exactly the lists a
// brute-force frustum test gives them; lights that are off, dark or of no type land nowhere.
TEST_F(CullingTest, LightListsMatchABruteForceFrustumTest)
{
    camera.setView(TVec3(2.0f, 1.0f, -3.0f), TQuat::fromAxisAngle(normalize(TVec3(0.3f, 1.0f, 0.1f)), 0.7f));
    randomSeed(21);
    std::vector<Light*> lights;
    for (int i = 0; i < 400; i++) {
        Light* light = new Light(nullptr);
        light->type = 1 + i % 4;
        light->reach = randomFloat(0.5f, 6.0f);
        light->coneCos = randomFloat(0.2f, 0.95f);
        light->areaSize = TVec2(randomFloat(0.1f, 1.0f), randomFloat(0.1f, 1.0f));
        light->transform = TTransform(TVec3(randomFloat(-40, 40), randomFloat(-10, 10), randomFloat(-40, 40)),
                                      randomRotation());
        light->rebuildVolume();
        if (i % 37 == 0)
            light->enabled = false;
        if (i % 41 == 0)
            light->brightness = 0.0f;
        lights.push_back(light);
    }
    Light* typeless = new Light(nullptr);
    typeless->transform.pos = TVec3(2.0f, 1.0f, -8.0f);
    Light* aroundCamera = new Light(nullptr);
    aroundCamera->type = int32_t(LightType::Sphere);
    aroundCamera->reach = 3.0f;
    aroundCamera->transform.pos = TVec3(2.0f, 1.0f, -3.0f);
    aroundCamera->rebuildVolume();
    lights.push_back(aroundCamera);

    culling->maxShadedLights = INT32_MAX;  // the frustum alone: every visible light listed
    cull();
    int far = 0, near = 0;
    for (Light* light : lights) {
        Expect expected = bruteForceList(*light, light->transform, camera);
        if (!light->enabled || light->brightness == 0.0f)
            expected = Expect::none;
        const TArray<Light*>& farList = culling->farLights[light->type];
        const TArray<Light*>& nearList = culling->nearLights[light->type];
        const bool inFar = farList.contains(light), inNear = nearList.contains(light);
        EXPECT_EQ(inFar, expected == Expect::far) << "light " << light->handle;
        EXPECT_EQ(inNear, expected == Expect::near) << "light " << light->handle;
        far += expected == Expect::far;
        near += expected == Expect::near;
    }
    EXPECT_GT(far, 20);
    EXPECT_GT(near, 1);
    EXPECT_TRUE(culling->nearLights[1].contains(aroundCamera));
    int listed = 0;
    for (int t = 0; t < FrustumCulling::kLightTypeCount; t++)
        listed += culling->getLightCount(t);
    EXPECT_EQ(listed, far + near);
    EXPECT_EQ(culling->getLightCount(0), 0);
    (void)typeless;
}

// Each shaded light costs the lighting and fog passes a draw over its volume: 512 lights in view
// held a frame for 3 s on the software driver. Of the lights in view only the
// kMaxShadedLights nearest are listed - one around the camera first, then by how near their
// reach comes - whatever their number; fewer are all listed.
TEST_F(CullingTest, OnlyTheNearestVisibleLightsAreShaded)
{
    constexpr int kMax = FrustumCulling::kMaxShadedLights;
    for (int count : {10, kMax, kMax + 1, 512}) {
        SCOPED_TRACE(testing::Message() << count << " lights in view");
        scene.reset();
        culling->forgetShaded();
        randomSeed(uint32_t(count));
        std::vector<std::pair<float, Light*>> byDistance;
        for (int i = 0; i < count; i++) {
            Light* light = new Light(nullptr);
            light->type = 1 + i % 4;
            light->reach = randomFloat(0.5f, 4.0f);
            light->coneCos = 0.5f;
            light->areaSize = TVec2(0.5f, 0.5f);
            light->transform = TTransform(TVec3(randomFloat(-5, 5), randomFloat(-3, 3), -8.0f - randomFloat(0, 60)), TQuat());
            light->rebuildVolume();
            byDistance.push_back({light->transform.pos.length() - light->reach, light});
        }
        Light* aroundCamera = new Light(nullptr);
        aroundCamera->type = int32_t(LightType::Sphere);
        aroundCamera->reach = 3.0f;
        aroundCamera->rebuildVolume();
        std::sort(byDistance.begin(), byDistance.end());
        cull();
        int listed = 0;
        for (int t = 0; t < FrustumCulling::kLightTypeCount; t++)
            listed += culling->getLightCount(t);
        EXPECT_EQ(listed, std::min(count + 1, kMax));
        EXPECT_EQ(culling->lightsPastBound, std::max(0, count + 1 - kMax));
        EXPECT_TRUE(culling->nearLights[1].contains(aroundCamera));
        for (int i = 0; i < count; i++) {
            Light* light = byDistance[size_t(i)].second;
            const bool shown = culling->farLights[light->type].contains(light) || culling->nearLights[light->type].contains(light);
            EXPECT_EQ(shown, i < kMax - 1) << "the " << i << "th nearest";
        }
    }
}

// Lights whose volumes hold the camera rank by the distance to their centre, not by the order
// they were made in: 65 to 200 dim lights of reach 40 around the camera and a bright one 1.5 m
// ahead made last, which is shaded; so are the nearest of the others.
TEST_F(CullingTest, TheNearestOfTheLightsAroundTheCameraAreShaded)
{
    constexpr int kMax = FrustumCulling::kMaxShadedLights;
    for (int count : {kMax + 1, kMax + 10, 200}) {
        SCOPED_TRACE(testing::Message() << count << " lights around the camera");
        scene.reset();
        culling->forgetShaded();
        randomSeed(uint32_t(count) + 5u);
        std::vector<std::pair<float, Light*>> byDistance;
        for (int i = 0; i < count; i++) {
            Light* light = new Light(nullptr);
            light->type = int32_t(LightType::Sphere);
            light->reach = 40.0f;
            light->intensity = 0.2f;
            light->transform.pos = TVec3(randomFloat(-20, 20), randomFloat(-3, 3), randomFloat(-20, 20));
            light->rebuildVolume();
            byDistance.push_back({light->transform.pos.length(), light});
        }
        Light* red = new Light(nullptr);
        red->type = int32_t(LightType::Sphere);
        red->reach = 5.0f;
        red->color = TColor(1.0f, 0.0f, 0.0f, 1.0f);
        red->transform.pos = TVec3(0.0f, 0.0f, -1.5f);
        red->rebuildVolume();
        cull();
        EXPECT_TRUE(culling->nearLights[1].contains(red)) << "the nearest, made last";
        EXPECT_EQ(culling->getLightCount(1), kMax);
        std::sort(byDistance.begin(), byDistance.end());
        for (int i = 0; i < count; i++) {
            Light* light = byDistance[size_t(i)].second;
            EXPECT_EQ(culling->nearLights[1].contains(light), i < kMax - 1) << "the " << i << "th nearest";
        }
    }
}

// The frame's point-light requests (the scripts' PointLight among them) are shaded under the
// same bound as the scene's lights: 64 scene lights and 256 requests in view shade 64 in all,
// the nearest of both kinds.
TEST_F(CullingTest, PointLightRequestsShareTheBoundWithSceneLights)
{
    constexpr int kMax = FrustumCulling::kMaxShadedLights;
    randomSeed(11);
    for (int i = 0; i < 64; i++) {
        Light* light = new Light(nullptr);
        light->type = int32_t(LightType::Sphere);
        light->reach = 2.0f;
        light->transform.pos = TVec3(randomFloat(-8, 8), randomFloat(-2, 2), -10.0f - randomFloat(0, 40));
        light->rebuildVolume();
    }
    TArray<PointLightRequest> requests[2];
    for (int i = 0; i < 256; i++) {
        PointLightRequest r;
        r.position = TVec3(randomFloat(-8, 8), randomFloat(-2, 2), -10.0f - randomFloat(0, 40));
        r.radius = 0.1f;
        r.range = 2.0f;
        r.colour = TColor(1.0f, 1.0f, 1.0f, 1.0f);
        requests[0].push(r);
    }
    // The nearest of all is a request.
    PointLightRequest nearest;
    nearest.position = TVec3(0.0f, 0.0f, -4.0f);
    nearest.range = 2.0f;
    requests[0].push(nearest);
    for (int frame = 0; frame < 3; frame++) {
        culling->begin(&scene, camera, camera.view(), CullFrameState());
        TArray<PointLightRequest> frameRequests[2] = {requests[0], requests[1]};
        culling->finish(&scene, frameRequests);
        int listed = frameRequests[0].count() + frameRequests[1].count();
        for (int t = 0; t < FrustumCulling::kLightTypeCount; t++)
            listed += culling->getLightCount(t);
        EXPECT_EQ(listed, kMax) << "frame " << frame;
        EXPECT_EQ(culling->shadedLightCount, kMax);
        EXPECT_EQ(culling->lightsPastBound, 64 + 257 - kMax);
        EXPECT_GT(culling->getLightCount(1), 0);
        EXPECT_GT(frameRequests[0].count(), 0);
        bool nearestShaded = false;
        for (const PointLightRequest& r : frameRequests[0])
            nearestShaded = nearestShaded || r.position == nearest.position;
        EXPECT_TRUE(nearestShaded);
    }
}

// A light swapped into or out of the shaded set fades: turning at 90 degrees a second through a
// field of 200 lights, no light in view in two frames in a row changes its share of light by
// more than a fade step, while the bound still holds and lights are swapped.
TEST_F(CullingTest, LightsSwappedByTheBoundFadeInsteadOfBlinking)
{
    constexpr int kMax = FrustumCulling::kMaxShadedLights;
    constexpr float kStep = FrustumCulling::kShadedFadeStep;
    randomSeed(3);
    std::vector<Light*> field;
    for (int i = 0; i < 200; i++) {
        const float reach = randomFloat(1.0f, 4.0f);
        // Over three quarters of the circle, so that the view holds more than the bound.
        const float angle = randomFloat(0.0f, 4.712389f), distance = randomFloat(6.0f, 80.0f);
        field.push_back(sphereLight(TVec3(std::sin(angle) * distance, randomFloat(-2, 2), std::cos(angle) * distance), reach));
    }
    std::vector<float> before(field.size(), -1.0f);
    float largestJump = 0.0f;
    int swappedFrames = 0, fadingFrames = 0, maxShaded = 0;
    std::vector<bool> shadedBefore(field.size(), false);
    for (int frame = 0; frame < 120; frame++) {
        // 90 degrees a second at 60 frames a second.
        camera.setView(TVec3(), TQuat::fromAxisAngle(TVec3(0.0f, 1.0f, 0.0f), float(frame) * 1.5f * 0.0174532925f));
        cull();
        int shaded = 0;
        bool swapped = false, fading = false;
        for (size_t i = 0; i < field.size(); i++) {
            const Light& light = *field[i];
            const bool listed = culling->farLights[1].contains(field[i]) || culling->nearLights[1].contains(field[i]);
            const bool inView = isVisibleNow(light);
            const float weight = listed ? culling->shadedWeight(light) : 0.0f;
            shaded += listed;
            fading = fading || (listed && weight < 1.0f);
            if (inView && before[i] >= 0.0f)
                largestJump = std::max(largestJump, std::fabs(weight - before[i]));
            if (inView && before[i] >= 0.0f && listed != shadedBefore[i])
                swapped = true;
            before[i] = inView ? weight : -1.0f;
            shadedBefore[i] = listed;
        }
        EXPECT_LE(shaded, kMax) << "frame " << frame;
        maxShaded = std::max(maxShaded, shaded);
        swappedFrames += swapped;
        fadingFrames += fading;
    }
    EXPECT_LE(largestJump, kStep + 1e-5f);
    EXPECT_GT(swappedFrames, 0) << "the bound swapped no light: the test shows nothing";
    EXPECT_GT(fadingFrames, 0);
    EXPECT_EQ(maxShaded, kMax);
}

// A light that comes on beside the player is lit whole in its first frame while 200 lights in
// view hold the bound full: it once waited up to 8 frames in the dark for a place to fade free
// and then faded in over 8 more. The flashlight switched on in his hand, a lamp switched on a
// metre away, and a lamp switched every 6 frames (an alarm, a strobe): each is listed at its
// whole share in every frame it is on, no other light in view changes its share by more than a
// fade step, and the set is past the bound by no more than the lights that came on.
TEST_F(CullingTest, ALightSwitchedOnBesideThePlayerIsShadedInItsFirstFrame)
{
    constexpr int kMax = FrustumCulling::kMaxShadedLights;
    constexpr float kStep = FrustumCulling::kShadedFadeStep;
    randomSeed(17);
    std::vector<Light*> field;
    for (int i = 0; i < 200; i++) {
        const float reach = randomFloat(1.0f, 4.0f);
        field.push_back(sphereLight(TVec3(randomFloat(-8, 8), randomFloat(-3, 3), -6.0f - randomFloat(0, 60)), reach));
    }
    const auto lamp = [&](LightType type, const TVec3& at, float reach) {
        Light* light = new Light(nullptr);
        light->type = int32_t(type);
        light->reach = reach;
        light->coneCos = 0.85f;
        light->penumbraCos = 0.92f;
        light->size = 0.05f;
        // A cone shines along its +z: turned half round to look where the camera looks.
        light->transform = TTransform(at, TQuat::fromAxisAngle(TVec3(0.0f, 1.0f, 0.0f), 3.14159265f));
        light->rebuildVolume();
        light->enabled = false;
        field.push_back(light);
        return light;
    };
    Light* flashlight = lamp(LightType::Cone, TVec3(0.4f, -0.4f, 0.0f), 25.0f);
    Light* beside = lamp(LightType::Sphere, TVec3(0.0f, 0.0f, -1.0f), 3.0f);
    Light* alarm = lamp(LightType::Sphere, TVec3(0.6f, 0.3f, -1.0f), 2.0f);
    const Light* const switched[] = {flashlight, beside, alarm};

    const auto listed = [&](const Light* light) {
        return culling->farLights[light->type].contains(const_cast<Light*>(light)) ||
               culling->nearLights[light->type].contains(const_cast<Light*>(light));
    };
    std::vector<float> before(field.size(), -1.0f);
    float largestJump = 0.0f;
    int darkOnFrames = 0, onFrames = 0, mostShaded = 0;
    for (int frame = 0; frame < 120; frame++) {
        // Settled over 30 frames; then the flashlight, the lamp beside him, and the alarm.
        flashlight->enabled = frame >= 30;
        beside->enabled = frame >= 36;
        alarm->enabled = frame >= 40 && (frame - 40) / 6 % 2 == 0;
        cull();
        int shaded = 0;
        for (size_t i = 0; i < field.size(); i++) {
            const Light& light = *field[i];
            const bool isListed = light.enabled && listed(&light);
            const float weight = isListed ? culling->shadedWeight(light) : 0.0f;
            shaded += isListed;
            const bool comesOn = std::find(std::begin(switched), std::end(switched), &light) != std::end(switched);
            if (comesOn && light.enabled) {
                onFrames++;
                darkOnFrames += !(isListed && weight == 1.0f);
                EXPECT_TRUE(isListed && weight == 1.0f) << "frame " << frame << ", light " << i;
            }
            const bool inView = light.enabled && isVisibleNow(light);
            if (!comesOn && inView && before[i] >= 0.0f)
                largestJump = std::max(largestJump, std::fabs(weight - before[i]));
            before[i] = inView ? weight : -1.0f;
        }
        if (frame == 29) {
            EXPECT_EQ(shaded, kMax) << "the bound is full before anything comes on";
        }
        mostShaded = std::max(mostShaded, shaded);
    }
    EXPECT_EQ(darkOnFrames, 0) << "of " << onFrames << " frames a switched light was on";
    EXPECT_LE(largestJump, kStep + 1e-5f);
    EXPECT_LE(mostShaded, kMax + 3);
}

// Thousands of turned shapes around a turned camera, cut into several slices: exactly the shapes
// whose eight corners a brute-force test does not put beyond one clip plane are drawn, each in
// the bucket of its depth, every bucket nearest first, and shapes at the same depth in scene
// order even when different slices culled them.
TEST_F(CullingTest, ManyShapesMatchABruteForceTestInDepthOrderAcrossSlices)
{
    camera.setView(TVec3(1.0f, 2.0f, 3.0f), TQuat::fromAxisAngle(normalize(TVec3(0.2f, 1.0f, -0.1f)), 0.9f));
    randomSeed(7);
    constexpr int kCount = 3000;
    constexpr int kTwinOffset = kCount / 2;  // shape i + kTwinOffset stands where shape i stands
    std::vector<Shape*> shapes;
    for (int i = 0; i < kCount; i++) {
        const TTransform at = i < kTwinOffset
                                  ? TTransform(TVec3(randomFloat(-60, 60), randomFloat(-20, 20), randomFloat(-60, 60)),
                                               randomRotation())
                                  : shapes[size_t(i - kTwinOffset)]->getBody()->transform;
        Shape* shape = shapeAt(at.pos, 1 + i % 5, 1 + i % 3, 2);
        shape->getBody()->transform = at;
        shape->updateWorldBounds(false, false);
        shapes.push_back(shape);
    }
    ASSERT_GT(FrustumCulling::sliceCount(kCount, FrustumCulling::kShapesPerJob, 16), 1);
    CullFrameState noFade;
    noFade.screenshot = true;
    cull(noFade);
    EXPECT_GT(culling->shapeJobCount(), 1);

    const TMat4 vp = camera.projection() * camera.view();
    int expectedVisible = 0;
    for (Shape* shape : shapes) {
        const bool expected = bruteForceVisible(shape->worldBounds, vp);
        const ShapeDrawItem* item = itemOf(shape);
        EXPECT_EQ(item != nullptr, expected) << "shape " << shape->handle;
        if (item) {
            const TArray<ShapeDrawItem>& bucket = culling->shapeBuckets[FrustumCulling::bucketOf(item->depth)];
            EXPECT_TRUE(item >= bucket.begin() && item < bucket.end()) << "shape " << shape->handle;
        }
        expectedVisible += expected;
    }
    EXPECT_GT(expectedVisible, 200);
    EXPECT_EQ(culling->visibleShapeCount, expectedVisible);

    const TArray<Entity*>& order = scene.kindList(EntityKind::Shape);
    const auto sceneIndex = [&](const Shape* s) { return std::find(order.begin(), order.end(), s) - order.begin(); };
    int twins = 0;
    for (const TArray<ShapeDrawItem>& bucket : culling->shapeBuckets)
        for (int i = 1; i < bucket.count(); i++) {
            ASSERT_LE(bucket[i - 1].depth, bucket[i].depth);
            if (bucket[i - 1].depth == bucket[i].depth) {
                EXPECT_LT(sceneIndex(bucket[i - 1].shape), sceneIndex(bucket[i].shape));
                twins++;
            }
        }
    EXPECT_GT(twins, 100);
}
