// The shape natives and the voxel edits against the engine: what they read, what they change,
// that every edit reports the shape's old and new boxes as changed regions (the shadow volume
// takes them in) without counting as broken voxels, and the bound on script-made grids.
#include <gtest/gtest.h>

#include <fstream>

#include "../support/test_data.h"
#include "script_world_test_support.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"

namespace {

class ShapeNativesTest : public ScriptWorldFixture {
protected:
    ShapeNativesTest()
    {
        body = makeBody(true);
        // A 4 x 3 x 2 block of wood with one metal voxel at (1, 2, 1).
        block = addShape(body, makeGrid(4, 3, 2, [](int32_t x, int32_t y, int32_t z) {
                             return uint8_t(x == 1 && y == 2 && z == 1 ? TestIndex::Metal : TestIndex::Wood);
                         }));
        body->updateMass();
    }

    // The region list must end with boxes that cover both `before` and the shape's box now.
    void expectRegionsCover(const TAabb& before, const Shape* shape, size_t regionsBefore)
    {
        const TArray<TAabb>& regions = scene.dirtyRegions();
        ASSERT_GT(size_t(regions.count()), regionsBefore);
        for (const TAabb* box : {&before, &shape->worldBounds}) {
            if (!box->isValid())
                continue;
            bool covered = false;
            for (int32_t i = int32_t(regionsBefore); i < regions.count(); i++)
                covered = covered || (regions[i].contains(box->min) && regions[i].contains(box->max));
            EXPECT_TRUE(covered) << box->min.x << " " << box->max.x;
        }
    }

    Body* body;
    Shape* block;
};

TEST_F(ShapeNativesTest, ReadsMatchTheShape)
{
    const std::string s = h(block);
    const struct {
        std::string call;
        std::string expected;
    } cases[] = {
        {"out = GetShapeBody(" + s + ")", h(body)},
        {"local x, y, z, v = GetShapeSize(" + s + ") out = x .. y .. z .. ' ' .. v", "432 0.10000000149012"},
        {"local x, y, z, v = GetShapeSize(0) out = x .. y .. z .. ' ' .. v", "000 0.10000000149012"},
        {"out = GetShapeVoxelCount(" + s + ")", "24"},
        {"local k, r, g, b, a = GetShapeMaterial(" + s + ", 2) out = k .. ' ' .. a", "wood 1"},
        {"local k, r = GetShapeMaterial(" + s + ", -5) out = k .. ' ' .. r", "none 0"},  // entry 0 is no material
        {"local k, r, g, b, a, i = GetShapeMaterialAtIndex(" + s + ", 1, 2, 1) out = k .. ' ' .. i", "metal 1"},
        {"local k, r, g, b, a, i = GetShapeMaterialAtIndex(" + s + ", 4, 0, 0) out = k .. ' ' .. i", " 0"},
        {"out = join(GetShapePalette(" + s + "))", "1,2,3,4,5,6,7,8"},
        {"local t = GetShapeWorldTransform(" + s + ") out = t.rot[4]", "1"},
        {"out = tostring(IsShapeBroken(" + s + ")) .. tostring(IsShapeDisconnected(" + s + "))", "falsefalse"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(run(k.call), k.expected) << k.call;
}

TEST_F(ShapeNativesTest, SettingsAreClampedAndMassFollows)
{
    const std::string s = h(block);
    const float mass = 1.0f / body->invMass;
    run("SetShapeEmissiveScale(" + s + ", 4) SetShapeCollisionFilter(" + s + ", 257, 3) SetShapeDensity(" + s + ", 2)");
    EXPECT_EQ(block->emissiveScale, 1.0f);
    EXPECT_EQ(block->collisionLayer, 1);
    EXPECT_EQ(block->collisionMask, 3);
    EXPECT_NEAR(1.0f / body->invMass, 2.0f * mass, mass * 1e-3f);
    run("SetShapeEmissiveScale(" + s + ", -1)");
    EXPECT_EQ(block->emissiveScale, 0.0f);

    // Moving the shape inside its body reports both boxes and moves the centre of mass.
    const TAabb before = block->worldBounds;
    const size_t regions = size_t(scene.dirtyRegions().count());
    run("SetShapeLocalTransform(" + s + ", {pos = {1, 0, 0}})");  // no rot: the identity after normalising
    EXPECT_NEAR(block->localTransform.rot.w, 1.0f, 1e-6f);
    EXPECT_NEAR(body->localCenterOfMass.x, 1.2f, 0.05f);
    expectRegionsCover(before, block, regions);
}

// A shape moved to another body takes its mass along: the body it left weighs what its other
// shapes weigh and the body it joined adds it, and both wake, even from sleep, so that neither
// rests on a mass it no longer has. Moved within its own body, its stored box stays as it was.
TEST_F(ShapeNativesTest, AShapeMovedToAnotherBodyTakesItsMassAlongAndWakesBoth)
{
    const auto wood = [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); };
    Shape* extra = addShape(body, makeGrid(2, 2, 2, wood), TTransform(TVec3(2, 0, 0), TQuat()));
    body->updateMass();
    Body* other = makeBody(true, TTransform(TVec3(10, 0, 0), TQuat()));
    addShape(other, makeGrid(3, 1, 1, wood));
    other->updateMass();
    const float extraMass = body->getShapeMassProperties(extra).mass;
    const float bodyMass = 1.0f / body->invMass;
    const float otherMass = 1.0f / other->invMass;
    ASSERT_GT(extraMass, 0.0f);
    body->setInactive();
    other->setInactive();
    ASSERT_FALSE(body->isAwake());
    ASSERT_FALSE(other->isAwake());

    run("SetShapeBody(" + h(extra) + ", " + h(other) + ", {pos = {0, 1, 0}})");
    EXPECT_EQ(extra->getBody(), other);
    EXPECT_NEAR(extra->localTransform.pos.y, 1.0f, 1e-6f);
    EXPECT_NEAR(1.0f / body->invMass, bodyMass - extraMass, bodyMass * 1e-4f);
    EXPECT_NEAR(1.0f / other->invMass, otherMass + extraMass, otherMass * 1e-4f);
    EXPECT_TRUE(body->isAwake());
    EXPECT_TRUE(other->isAwake());
    EXPECT_NEAR(extra->worldBounds.min.x, 10.0f, 0.05f);  // its box follows it (padded)

    const TAabb before = extra->worldBounds;
    run("SetShapeBody(" + h(extra) + ", " + h(other) + ", {pos = {0, 5, 0}})");
    EXPECT_NEAR(extra->localTransform.pos.y, 5.0f, 1e-6f);
    EXPECT_EQ(extra->worldBounds.min.y, before.min.y);
}

// Each voxel edit, as a script makes it: what the grid becomes, where the shape ends up, and
// the bookkeeping (changed regions, broken voxels, mass) that every edit must keep.
TEST_F(ShapeNativesTest, VoxelEditsKeepRegionsAndBrokenVoxelsRight)
{
    const std::string s = h(block);
    scene.brokenVoxels = 7;
    struct Edit {
        std::string code;
        int sx, sy, sz, count;
        std::string out;
    };
    const Edit edits[] = {
        // Two empty layers on the negative x side: the origin moves by -0.2, the voxels stay.
        {"local ok, o = ResizeShape(" + s + ", -2, 0, 0, 3, 2, 1) out = tostring(ok) .. string.format(' %.2f', o[1])", 6, 3, 2, 24,
         "true -0.20"},
        // The same box again changes nothing.
        {"local ok, o = ResizeShape(" + s + ", 0, 0, 0, 5, 2, 1) out = tostring(ok) .. ' ' .. o[1]", 6, 3, 2, 24, "true 0"},
        // A maximum below its minimum is the minimum: one voxel thick in z.
        {"local ok = ResizeShape(" + s + ", 0, 0, 1, 5, 2, -4) out = tostring(ok)", 6, 3, 1, 12, "true"},
        {"local o = TrimShape(" + s + ") out = string.format('%.2f', o[1])", 4, 3, 1, 12, "0.20"},
        {"local o = TrimShape(" + s + ") out = o[1]", 4, 3, 1, 12, "0"},
        {"ClearShape(" + s + ") out = GetShapeVoxelCount(" + s + ")", 4, 3, 1, 0, "0"},
    };
    const float x0 = block->getWorldTransform().pos.x;
    for (const Edit& e : edits) {
        const TAabb before = block->worldBounds;
        const size_t regions = size_t(scene.dirtyRegions().count());
        EXPECT_EQ(run(e.code), e.out) << e.code;
        EXPECT_EQ(block->grid->sizeX, e.sx) << e.code;
        EXPECT_EQ(block->grid->sizeY, e.sy) << e.code;
        EXPECT_EQ(block->grid->sizeZ, e.sz) << e.code;
        EXPECT_EQ(block->grid->voxelCount, e.count) << e.code;
        EXPECT_EQ(scene.brokenVoxels, 7) << e.code;
        if (e.out != "true 0" && e.out != "0")
            expectRegionsCover(before, block, regions);
    }
    // Resizing by -2 and trimming by +2 leaves the grid's corner where it started.
    EXPECT_NEAR(block->getWorldTransform().pos.x, x0, 1e-5f);
}

TEST_F(ShapeNativesTest, CreatedShapesTakeContentAndPalettes)
{
    const std::string s = h(block), b = h(body);
    const std::string created = run("out = CreateShape(" + b + ", {pos = {0, 1, 0}}, " + s + ")");
    Shape* fresh = dynamic_cast<Shape*>(scene.getEntity(std::stoi(created)));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->parent, body);
    EXPECT_EQ(fresh->grid->paletteId, paletteId);
    EXPECT_EQ(run("local x, y, z, v = GetShapeSize(" + created + ") out = x .. y .. z .. ' ' .. GetShapeVoxelCount(" + created + ")"),
              "111 0");

    const size_t regions = size_t(scene.dirtyRegions().count());
    const float mass = 1.0f / body->invMass;
    run("CopyShapeContent(" + s + ", " + created + ")");
    EXPECT_EQ(fresh->grid->voxelCount, 24);
    EXPECT_EQ(fresh->grid->sizeX, 4);
    EXPECT_NEAR(1.0f / body->invMass, 2.0f * mass, mass * 1e-3f);
    expectRegionsCover(TAabb::empty(), fresh, regions);

    // A bad body handle puts the shape on the world body.
    const std::string loose = run("out = CreateShape(0, {pos = {0, 0, 0}}, '')");
    EXPECT_EQ(scene.getEntity(std::stoi(loose))->parent, scene.worldBody);
}

// Model paths are content paths: a ".vox" file beside the script loads, a path that climbs out
// of the data or mod folders does not (the palette stays 0).
TEST_F(ShapeNativesTest, ReferenceModelsStayInsideTheContentFolders)
{
    const std::string vox = testDataFolder("vox");
    ASSERT_FALSE(vox.empty());
    std::ifstream in(vox + "/obj_curb8.vox", std::ios::binary);
    ScratchFolder::writeFile(folder / "curb.vox", std::string(std::istreambuf_iterator<char>(in), {}));
    Shape* beside = dynamic_cast<Shape*>(scene.getEntity(std::stoi(run("out = CreateShape(0, {}, 'curb.vox')"))));
    ASSERT_NE(beside, nullptr);
    EXPECT_NE(beside->grid->paletteId, 0);
    for (const char* path : {"../../curb.vox", "/etc/curb.vox", "MOD/../../curb.vox", "LEVEL/../../../curb.vox"}) {
        Shape* out = dynamic_cast<Shape*>(scene.getEntity(std::stoi(run(std::string("out = CreateShape(0, {}, '") + path + "')"))));
        ASSERT_NE(out, nullptr) << path;
        EXPECT_EQ(out->grid->paletteId, 0) << path;
    }
}

// A script cannot make a grid past the bound, however it asks: the call fails, the log says
// why, and the shape keeps its grid.
TEST_F(ShapeNativesTest, GridsPastTheBoundAreRefused)
{
    LogCapture log(LOG_ERROR);
    const std::string s = h(block);
    const char* boxes[] = {"0, 0, 0, 2^20, 2^20, 2^20", "0, 0, 0, 1024, 0, 0", "-2^31, 0, 0, 2^31, 2, 1",
                           "0, 0, 0, 511, 511, 127", "0/0, 0, 0, 1/0, 1/0, 1/0"};
    for (const char* box : boxes) {
        EXPECT_EQ(run(std::string("local ok, o = ResizeShape(") + s + ", " + box + ") out = tostring(ok) .. o[1] .. o[2] .. o[3]"),
                  "false000")
            << box;
        EXPECT_EQ(block->grid->sizeX, 4) << box;
        EXPECT_EQ(block->grid->voxelCount, 24) << box;
    }
    EXPECT_TRUE(log.contains("ResizeShape: a grid of"));
    // The bound itself is allowed.
    EXPECT_EQ(run("local ok = ResizeShape(" + s + ", 0, 0, 0, 1023, 2, 1) out = tostring(ok)"), "true");
    EXPECT_EQ(block->grid->sizeX, 1024);
}

}  // namespace

namespace {

// MergeShape folds a shape into an aligned, touching neighbour of the same body, growing it;
// a neighbour with another palette or turned by 90 degrees does not take it.
TEST_F(ShapeNativesTest, MergingFoldsVoxelsIntoAnAlignedNeighbour)
{
    // A 2 x 3 x 2 piece right beside the 4 x 3 x 2 block, on the positive x side.
    Shape* piece = addShape(body, makeGrid(2, 3, 2, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Metal); }),
                            TTransform(TVec3(0.4f, 0.0f, 0.0f), TQuat()));
    body->updateMass();
    const int32_t pieceHandle = piece->handle;
    const TVec3 corner = block->getWorldTransform().pos;
    const size_t regions = size_t(scene.dirtyRegions().count());
    EXPECT_EQ(run("out = MergeShape(" + h(piece) + ")"), h(block));
    EXPECT_EQ(scene.getEntity(pieceHandle), nullptr);
    EXPECT_EQ(block->grid->sizeX, 6);
    EXPECT_EQ(block->grid->voxelCount, 24 + 12);
    EXPECT_EQ(block->grid->voxels[block->grid->indexOf(5, 0, 0)], TestIndex::Metal);
    EXPECT_TRUE(vecNear(block->getWorldTransform().pos, corner, 1e-5f));
    EXPECT_GT(size_t(scene.dirtyRegions().count()), regions);

    // Turned by 90 degrees about y, or on another palette: nothing merges.
    Shape* turned = addShape(body, makeGrid(1, 1, 1, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); }),
                             TTransform(TVec3(0.0f, 0.3f, 0.0f), TQuat::fromAxisAngle(TVec3(0.0f, 1.0f, 0.0f), 1.5707964f)));
    body->updateMass();
    EXPECT_EQ(run("out = MergeShape(" + h(turned) + ")"), h(turned));
    Shape* other = addShape(body, makeGrid(1, 1, 1, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); }),
                            TTransform(TVec3(0.0f, 0.3f, 0.0f), TQuat()));
    other->grid->paletteId = paletteId + 100;
    body->updateMass();
    EXPECT_EQ(run("out = MergeShape(" + h(other) + ")"), h(other));
    EXPECT_EQ(block->grid->voxelCount, 36);
}

}  // namespace

namespace {

// SplitShape cuts a grid's connected pieces apart; the new shapes keep their voxels where they
// were, and one piece stays with the shape.
TEST_F(ShapeNativesTest, SplittingMakesAShapePerPiece)
{
    // Two 2 x 3 x 2 slabs with an empty column between them.
    Shape* twin = addShape(body, makeGrid(5, 3, 2, [](int32_t x, int32_t, int32_t) {
                               return uint8_t(x == 2 ? 0 : TestIndex::Wood);
                           }),
                           TTransform(TVec3(0.0f, 1.0f, 0.0f), TQuat()));
    body->updateMass();
    const std::string made = run("out = join(SplitShape(" + h(twin) + "))");
    ASSERT_FALSE(made.empty());
    Shape* piece = dynamic_cast<Shape*>(scene.getEntity(std::stoi(made)));
    ASSERT_NE(piece, nullptr);
    EXPECT_EQ(piece->parent, body);
    EXPECT_EQ(piece->grid->voxelCount + twin->grid->voxelCount, 24);
    EXPECT_EQ(twin->grid->sizeX, 2);
    EXPECT_EQ(piece->grid->sizeX, 2);
    // Together the two still span x 0..0.5 of the body.
    const float lo = std::min(piece->worldBounds.min.x, twin->worldBounds.min.x);
    const float hi = std::max(piece->worldBounds.max.x, twin->worldBounds.max.x);
    EXPECT_NEAR(lo, -0.02f, 1e-4f);
    EXPECT_NEAR(hi, 0.52f, 1e-4f);
    // One piece left: nothing to split.
    EXPECT_EQ(run("out = join(SplitShape(" + h(twin) + "))"), "");

    // The shape keeps the piece of its first voxel, however small: here one voxel at x = 0,
    // and the bar of four beyond the gap goes to a new shape.
    Shape* lone = addShape(body, makeGrid(6, 1, 1, [](int32_t x, int32_t, int32_t) {
                               return uint8_t(x == 1 ? 0 : TestIndex::Wood);
                           }),
                           TTransform(TVec3(0.0f, 2.0f, 0.0f), TQuat()));
    const std::string bar = run("out = join(SplitShape(" + h(lone) + "))");
    ASSERT_FALSE(bar.empty());
    EXPECT_EQ(lone->grid->voxelCount, 1);
    EXPECT_EQ(dynamic_cast<Shape*>(scene.getEntity(std::stoi(bar)))->grid->voxelCount, 4);
}

}  // namespace

namespace {

// ExtrudeShape pushes a flat face out with the brush, stopping at filled voxels and at the grid's
// side, and with negative steps and the empty brush carves it in.
TEST_F(ShapeNativesTest, ExtrudingPushesAndCarvesAFace)
{
    // Two layers of wood under four empty ones; one metal voxel blocks a column at y 3.
    Shape* slab = addShape(body, makeGrid(4, 6, 4, [](int32_t x, int32_t y, int32_t z) {
                               if (x == 0 && y == 3 && z == 0)
                                   return uint8_t(TestIndex::Metal);
                               return uint8_t(y < 2 ? TestIndex::Wood : 0);
                           }));
    body->updateMass();
    const std::string s = h(slab);
    const TAabb before = slab->worldBounds;
    const size_t regions = size_t(scene.dirtyRegions().count());
    scene.brokenVoxels = 3;
    run("SetBrush('cube', 1, 3) ExtrudeShape(" + s + ", 1, 1, 1, 0, 5, 0, 3, '')");
    // 15 columns of 3 masonry voxels, and the blocked column only 1 (y 2).
    EXPECT_EQ(slab->grid->voxelCount, 33 + 15 * 3 + 1);
    EXPECT_EQ(slab->grid->voxels[slab->grid->indexOf(2, 4, 2)], 3);
    EXPECT_EQ(slab->grid->voxels[slab->grid->indexOf(0, 2, 0)], 3);
    EXPECT_EQ(slab->grid->voxels[slab->grid->indexOf(2, 5, 2)], 0);
    expectRegionsCover(before, slab, regions);
    EXPECT_EQ(scene.brokenVoxels, 3);

    // The masonry top (y 4, 15 voxels open above) carved two deep with the empty brush.
    run("SetBrush('cube', 1, 0) ExtrudeShape(" + s + ", 2, 4, 2, 0, 1, 0, -2, 'material')");
    EXPECT_EQ(slab->grid->voxelCount, 33 + 15 + 1);
    // A start voxel that is empty, or outside the grid, changes nothing.
    run("ExtrudeShape(" + s + ", 2, 5, 2, 0, 1, 0, 3, '') ExtrudeShape(" + s + ", 9, 9, 9, 0, 1, 0, -3, '')");
    EXPECT_EQ(slab->grid->voxelCount, 33 + 15 + 1);
}

}  // namespace

namespace {

// A saved shape is a model and a prefab in the creative-mode folder under a plain name; names
// that would lead elsewhere are refused, and DeleteShape removes both files.
TEST_F(ShapeNativesTest, SavedShapesStayInTheCreativeFolder)
{
    if (ResourceManager::get().getDocumentsFolder().isEmpty())
        ResourceManager::get().initUserFolders();  // below the test's scratch root
    const std::string s = h(block);
    const std::string folder = std::string(ResourceManager::get().getDocumentsPath("creativemode").c_str());
    Scene::takeSpawnablesRefreshRequest();
    EXPECT_EQ(run("local ok, why = SaveShape(" + s + ", 'tower') out = tostring(ok) .. tostring(why)"), "truenil");
    EXPECT_TRUE(Scene::takeSpawnablesRefreshRequest()) << "the spawn menu lists the saved shape without a level load";
    std::ifstream prefab(folder + "/tower.xml");
    const std::string text((std::istreambuf_iterator<char>(prefab)), {});
    EXPECT_EQ(text.compare(0, 25, "<prefab version='1.5.4'>\n"), 0) << text;
    EXPECT_NE(text.find("<vox pos='0.0 0.0 0.0' rot='"), std::string::npos);
    EXPECT_NE(text.find("file='CREATIVE/tower.vox' tags='creative inherittags'/>"), std::string::npos);
    EXPECT_TRUE(fileExists(TString((folder + "/tower.vox").c_str())));

    const struct {
        const char* name;
        const char* out;
    } names[] = {{"a/b", "falseinvalid_name"}, {"..\\\\up", "0"}, {"c:x", "falseinvalid_name"}, {"../../escape", "0"}, {"", "falseinvalid_name"}};
    for (const auto& n : names)
        EXPECT_EQ(run("out = select('#', SaveShape(" + s + ", '" + n.name + "')) > 0 and table.concat({tostring(select(1, SaveShape(" + s + ", '" + n.name + "'))), tostring(select(2, SaveShape(" + s + ", '" + n.name + "')))}) or '0'"), n.out) << n.name;

    Scene::takeSpawnablesRefreshRequest();
    run("DeleteShape('../tower')");
    EXPECT_FALSE(Scene::takeSpawnablesRefreshRequest()) << "a refused name deletes nothing";
    run("DeleteShape('tower')");
    EXPECT_FALSE(fileExists(TString((folder + "/tower.vox").c_str())));
    EXPECT_FALSE(fileExists(TString((folder + "/tower.xml").c_str())));
    EXPECT_TRUE(Scene::takeSpawnablesRefreshRequest());
}

}  // namespace

namespace {

// A static shape is detached when nothing static beyond its own body's touching shapes holds
// it; touching another static body, or reaching out of the 10 m search box, keeps it attached.
TEST_F(ShapeNativesTest, StaticShapesCutLooseAreDetached)
{
    Body* beam = makeBody(false, TTransform(TVec3(0.0f, 5.0f, 0.0f), TQuat()));
    Shape* piece = addShape(beam, makeGrid(3, 1, 1, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); }));
    beam->updateMass();
    Body* pillar = makeBody(false, TTransform(TVec3(0.0f, 0.0f, 5.0f), TQuat()));
    Shape* base = addShape(pillar, makeGrid(1, 10, 1, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); }));
    pillar->updateMass();
    Body* ground = makeBody(false, TTransform(TVec3(-0.5f, -0.1f, 4.5f), TQuat()));
    addShape(ground, makeGrid(20, 1, 20, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Masonry); }));
    ground->updateMass();
    const struct {
        const Shape* shape;
        const char* expected;
    } cases[] = {
        {piece, "true"},   // floats alone
        {base, "false"},   // stands on the ground
        {block, "false"},  // on a dynamic body
    };
    for (const auto& c : cases)
        EXPECT_EQ(run("out = tostring(IsStaticShapeDetached(" + h(c.shape) + "))"), c.expected) << c.shape->handle;
}

}  // namespace
