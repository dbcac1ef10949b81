// Painting: only voxels strictly inside the sphere change, each mode changes and counts what it
// should, the job path paints as the inline path does, the scene's paint reaches every placed
// shape in world space, and what a paint draws hangs neither on threads nor on shape order.
#include <algorithm>
#include <cmath>
#include <vector>

#include "entity_world.h"
#include "world/entity/voxelpaint.h"
#include "world/vox/palette.h"

namespace {

class VoxelPaintTest : public EntityWorld {
protected:
    VoxelPaintTest() { TJobManager::create(3); }
    ~VoxelPaintTest() override { TJobManager::destroy(); }

    static float voxelDistance(const VoxelObject& g, int x, int y, int z, const TVec3& c)
    {
        return (TVec3(x + 0.5f, y + 0.5f, z + 0.5f) * g.voxelSize - c).length();
    }
};

} // namespace

// The sphere test is strict and per voxel centre: the box visited is larger than the sphere,
// yet nothing outside changes, inline or in slice jobs.
TEST_F(VoxelPaintTest, WritesOnlyVoxelsInsideTheRadius)
{
    struct Case {
        int size;
        float radius;
    };
    for (const Case c : {Case{12, 0.33f}, Case{20, 0.85f}}) {  // a 9^3 box inline, 19^3 in jobs
        VoxelObject* g = makeGrid(c.size, c.size, c.size, [](int32_t, int32_t, int32_t) { return TestIndex::Wood; });
        const TVec3 centre(0.61f, 0.58f, 0.63f);
        const int32_t painted = g->paintSphere(centre, c.radius, PAINT_SET_255, 2.0f);
        EXPECT_GT(painted, 0);
        int inside = 0;
        for (int z = 0; z < c.size; z++)
            for (int y = 0; y < c.size; y++)
                for (int x = 0; x < c.size; x++) {
                    const bool in = voxelDistance(*g, x, y, z, centre) < c.radius;
                    inside += in;
                    ASSERT_EQ(g->voxels[g->indexOf(x, y, z)], in ? 255 : TestIndex::Wood)
                        << x << ", " << y << ", " << z << " radius " << c.radius;
                }
        if (c.size == 12) {
            EXPECT_EQ(painted, inside);
        }
        EXPECT_TRUE(g->textureDirty);
        destroyVoxelObject(g);
    }
}

TEST_F(VoxelPaintTest, ModesChangeAndCountWhatTheyShould)
{
    const Palette& palette = palettes->getPalette(paletteId);
    // Snow on the upper half, wood below.
    auto snowy = [](int32_t, int32_t y, int32_t) -> uint8_t { return y >= 2 ? kSnowIndex : uint8_t(TestIndex::Wood); };
    const TVec3 c(0.2f, 0.2f, 0.2f);

    VoxelObject* g = makeGrid(4, 4, 4, [](int32_t, int32_t, int32_t) { return TestIndex::Wood; });
    EXPECT_EQ(g->paintSphere(c, 1.0f, PAINT_CLEAR_SNOW, 2.0f), 0) << "no snow to clear";
    g->textureDirty = 0;
    EXPECT_EQ(g->paintSphere(c, 1.0f, PAINT_SPRAY, 0.0f), 0) << "probability 0";
    EXPECT_FALSE(g->textureDirty) << "nothing painted marks nothing";
    EXPECT_EQ(g->paintSphere(c, 1.0f, 9, 2.0f), 0) << "unknown mode";
    EXPECT_EQ(g->voxels[0], TestIndex::Wood);
    // Exactly at the radius is outside (half-metre voxels keep the distances exact): the six
    // neighbours of voxel (2, 1, 1) lie at 0.5 from its centre.
    g->voxelSize = 0.5f;
    EXPECT_EQ(g->paintSphere(TVec3(1.25f, 0.75f, 0.75f), 0.5f, PAINT_SET_255, 2.0f), 1);
    EXPECT_EQ(g->voxels[g->indexOf(2, 1, 1)], 255);
    EXPECT_EQ(g->voxels[g->indexOf(1, 1, 1)], TestIndex::Wood);
    // Set-255 counts voxels that already hold 255.
    EXPECT_EQ(g->paintSphere(TVec3(1.25f, 0.75f, 0.75f), 0.3f, PAINT_SET_255, 2.0f), 1);
    g->voxelSize = 0.1f;
    // A single voxel at the centre moves to spray step 3.
    EXPECT_EQ(g->paintSphere(TVec3(0.05f, 0.05f, 0.05f), 0.05f, PAINT_SPRAY, 2.0f), 1);
    EXPECT_EQ(g->voxels[0], palette.tintTable[1][3][TestIndex::Wood]);
    destroyVoxelObject(g);

    g = makeGrid(4, 4, 4, snowy);
    EXPECT_EQ(g->paintSphere(c, 1.0f, PAINT_CLEAR_SNOW, 2.0f), 32);
    for (int i = 0; i < 64; i++)
        EXPECT_NE(g->voxels[i], kSnowIndex);
    destroyVoxelObject(g);

    g = makeGrid(4, 4, 4, snowy);
    EXPECT_EQ(g->paintSphere(c, 1.0f, PAINT_TORCH, 2.0f), 64);
    EXPECT_EQ(g->voxels[g->indexOf(0, 3, 0)], 0);
    EXPECT_EQ(g->voxels[0], palette.tintTable[0][0][TestIndex::Wood]);
    destroyVoxelObject(g);

    // Scorch leaves the rim alone: above d/r = 1 − (0.5/6)² the level never passes 1 (voxel 38
    // sits at 3.8 of 3.82).
    g = makeGrid(40, 1, 1, [](int32_t, int32_t, int32_t) { return TestIndex::Wood; });
    for (int i = 0; i < 20; i++)
        g->paintSphere(TVec3(0.05f, 0.05f, 0.05f), 3.82f, PAINT_SCORCH, 2.0f);
    EXPECT_EQ(g->voxels[38], TestIndex::Wood);
    EXPECT_NE(g->voxels[0], TestIndex::Wood);
    destroyVoxelObject(g);

    // An empty grid is never touched.
    g = createVoxelObject();
    EXPECT_EQ(g->paintSphere(c, 1.0f, PAINT_SET_255, 2.0f), 0);
    destroyVoxelObject(g);
}

// The scene's paint finds shapes through the broad phase and paints in each grid's own frame:
// a turned shape is painted where the sphere lies in world space, a shape out of reach not at
// all.
TEST_F(VoxelPaintTest, ScenePaintReachesEveryPlacedShape)
{
    auto wood = [](int32_t, int32_t, int32_t) { return TestIndex::Wood; };
    Body* body = makeBody(false);
    Shape* flat = addShape(body, makeGrid(20, 4, 20, wood), TTransform(TVec3(-1, 0, -1), TQuat()));
    const TQuat turn = TQuat::fromAxisAngle(TVec3(0, 1, 0), 0.7f);
    Shape* turned = addShape(body, makeGrid(10, 10, 10, wood), TTransform(TVec3(0.3f, 0.4f, 0.2f), turn));
    Shape* far = addShape(body, makeGrid(4, 4, 4, wood), TTransform(TVec3(5, 0, 5), TQuat()));
    const TVec3 centre(0.35f, 0.4f, 0.25f);
    const float radius = 0.6f;
    const int32_t painted = scene.paint(centre, radius, PAINT_SET_255, 2.0f);
    int32_t counted = 0;
    for (Shape* s : {flat, turned, far}) {
        const VoxelObject& g = *s->grid;
        const TTransform t = s->getWorldTransform();
        for (int z = 0; z < g.sizeZ; z++)
            for (int y = 0; y < g.sizeY; y++)
                for (int x = 0; x < g.sizeX; x++) {
                    const TVec3 w = t.transformPoint(TVec3(x + 0.5f, y + 0.5f, z + 0.5f) * g.voxelSize);
                    const float d = (w - centre).length();
                    const uint8_t v = g.voxels[g.indexOf(x, y, z)];
                    counted += v == 255;
                    if (std::fabs(d - radius) < 1e-3f)
                        continue;  // rounding of the turned frame decides
                    ASSERT_EQ(v, d < radius ? 255 : TestIndex::Wood) << x << ", " << y << ", " << z;
                }
    }
    EXPECT_EQ(painted, counted);
    EXPECT_GT(counted, 500);  // more than 1024 voxels of boxes: the slice-job path
    EXPECT_EQ(scene.paint(centre, std::nanf(""), PAINT_SET_255, 2.0f), 0);
}

// What a paint draws for each voxel does not hang on which thread paints its slice nor on the
// order the broad phase gives the shapes: from the same seed, scorches and sprays of a seeded
// sweep of places and radii over shapes of equal and unequal sizes leave the same voxels on
// the stepping thread alone, with three workers, and with the shapes filed in reverse order.
TEST_F(VoxelPaintTest, APaintLeavesTheSameVoxelsWhicheverThreadOrOrderPaintsThem)
{
    auto wood = [](int32_t, int32_t, int32_t) { return TestIndex::Wood; };
    Body* body = makeBody(false);
    std::vector<Shape*> shapes;
    for (int i = 0; i < 6; i++)
        shapes.push_back(addShape(body, makeGrid(i < 4 ? 12 : 20, 8, 12, wood),
                                  TTransform(TVec3(0.9f * float(i % 3), 0.0f, 0.9f * float(i / 3)), TQuat())));
    const auto paintAndRead = [&](int workers, bool reversed) {
        for (Shape* s : shapes)
            for (int64_t v = 0; v < s->grid->getVoxelTotal(); v++)
                s->grid->voxels[v] = TestIndex::Wood;
        TJobManager::destroy();
        TJobManager::create(workers);
        if (reversed) {
            scene.physics()->clearBroadPhase();
            for (auto s = shapes.rbegin(); s != shapes.rend(); ++s)
                scene.physics()->updateShapeProxy(*s);
        }
        randomSeed(5);
        for (int i = 0; i < 40; i++) {
            const TVec3 centre(randomFloat(0.0f, 2.8f), randomFloat(0.0f, 0.8f), randomFloat(0.0f, 2.0f));
            const float radius = randomFloat(0.2f, 1.5f);
            scene.paint(centre, radius, i % 3 == 0 ? PAINT_SPRAY : PAINT_SCORCH, i % 2 == 0 ? 1.0f : 0.6f);
        }
        std::vector<uint8_t> voxels;
        for (Shape* s : shapes)
            voxels.insert(voxels.end(), s->grid->voxels, s->grid->voxels + s->grid->getVoxelTotal());
        return voxels;
    };
    const std::vector<uint8_t> alone = paintAndRead(0, false);
    EXPECT_NE(std::count(alone.begin(), alone.end(), TestIndex::Wood), int64_t(alone.size())) << "the paints painted";
    EXPECT_TRUE(paintAndRead(3, false) == alone) << "three workers";
    EXPECT_TRUE(paintAndRead(0, true) == alone) << "filed in reverse";
    EXPECT_TRUE(paintAndRead(3, true) == alone) << "both";
}
