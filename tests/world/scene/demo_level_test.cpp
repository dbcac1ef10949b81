// The demo level through Scene::loadLevel and the editor's pass: it loads without a warning,
// and its bodies, shapes and voxels are what its XML and model files say; its awake prop
// settles on the ground.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../../support/scratch_folder.h"
#include "game/input/gameinput.h"
#include "level_test_support.h"
#include "tlib/base/txml.h"
#include "world/entity/script.h"
#include "world/physics/physics.h"
#include "world/vox/voxscript.h"

namespace {

// The filled voxels of every model of a .vox file, read from its XYZI chunks. Index 255 is the
// hole index, which a level load clears, so it is left out.
int64_t modelVoxels(const std::string& path)
{
    const std::string bytes = ScratchFolder::readFile(path);
    int64_t n = 0;
    for (size_t i = 20; i + 12 <= bytes.size();) {
        int32_t content, children;
        memcpy(&content, bytes.data() + i + 4, 4);
        memcpy(&children, bytes.data() + i + 8, 4);
        if (bytes.compare(i, 4, "XYZI") == 0) {
            int32_t count;
            memcpy(&count, bytes.data() + i + 12, 4);
            for (int32_t k = 0; k < count; k++) {
                const uint8_t index = uint8_t(bytes[i + 16 + 4 * size_t(k) + 3]);
                n += index != 0 && index != 255 ? 1 : 0;
            }
        }
        i += 12 + size_t(content) + size_t(children);
    }
    return n;
}

// Twice the area of a polygon (shoelace).
double polygonArea(const std::vector<TVec2>& p)
{
    double a = 0.0;
    for (size_t i = 0; i < p.size(); i++) {
        const TVec2& q = p[i];
        const TVec2& r = p[(i + 1) % p.size()];
        a += double(q.x) * r.y - double(r.x) * q.y;
    }
    return std::fabs(a) * 0.5;
}

// The grids a voxel script element draws, run here apart from the loader: their count, and
// their filled voxels added to `voxels`.
int scriptShapes(TXmlReader& xml, int64_t& voxels)
{
    TString file;
    xml.getAttribute("file", file);
    VoxScriptContext context;
    if (xml.enter()) {
        if (xml.isValid() && xml.getName() == "parameters")
            for (int i = 0; i < xml.getAttributeCount(); i++)
                context.params.set(xml.getAttributeName(i), xml.getAttributeValue(i));
        xml.leave();
    }
    if (!context.load("data/voxscript/" + file))
        return 0;
    context.run();
    for (VoxelObject* grid : context.objects) {
        voxels += grid->countNonEmptyVoxels();
        destroyVoxelObject(grid);
    }
    return context.objects.count();
}

// What the demo's XML promises, read from the raw file: bodies, shapes and filled voxels.
struct Expected {
    int bodies = 1; // the world body
    int shapes = 0;
    int64_t voxels = 0;
    int scripts = 0;   // the level's own script elements
    // Loose voxboxes of the world body so far (min and max corners, metres): a later box of the
    // hole brush carves what it overlaps of them and adds nothing itself.
    std::vector<std::pair<TVec3, TVec3>> looseBoxes;
};

int64_t overlapVoxels(const std::pair<TVec3, TVec3>& a, const std::pair<TVec3, TVec3>& b)
{
    int64_t n = 1;
    for (int k = 0; k < 3; k++) {
        const float lo = std::max(a.first[k], b.first[k]), hi = std::min(a.second[k], b.second[k]);
        n *= hi > lo ? std::lround((hi - lo) / 0.1f) : 0;
    }
    return n;
}

// True for a group that a load without layers leaves out: one whose layer list names a layer
// to be on ("night"), not only layers to be off ("-night").
bool onALayer(TXmlReader& xml)
{
    TString layer;
    xml.getAttribute("layer", layer);
    for (const TString& word : layer.splitWords(' '))
        if (!word.isEmpty() && !word.startsWith("-"))
            return true;
    return false;
}

void walk(TXmlReader& xml, bool inCompound, Expected& e, bool topLevel = false)
{
    for (; xml.isValid(); xml.next()) {
        const TString name = xml.getName();
        if (name == "group" && onALayer(xml))
            continue;
        bool prop = false;
        xml.getAttributeBool("prop", prop);
        if (name == "script")
            e.scripts++;
        // A wheel's shape goes onto a body of its own.
        if (name == "body" || name == "wheel")
            e.bodies++;
        if ((name == "vox" || name == "voxbox" || name == "voxprism") && !inCompound) {
            e.shapes++;
            if (prop)
                e.bodies++;
        }
        if (name == "compound")
            e.shapes++; // the demo's compound fits one tile
        if (name == "voxscript")
            e.shapes += scriptShapes(xml, e.voxels);
        if (name == "vox") {
            TString file;
            xml.getAttribute("file", file);
            // "LEVEL/" names the level's folder; other models are the game's own (data/vox).
            if (file.startsWith("LEVEL/"))
                e.voxels += modelVoxels("data/level/demo/" + std::string(file.mid(6).c_str()));
            else
                e.voxels += modelVoxels("data/vox/" + std::string(file.c_str()));
        } else if (name == "voxbox") {
            float size[3];
            xml.getAttributeFloats("size", size, 3);
            float pos[3] = {0.0f, 0.0f, 0.0f};
            xml.getAttributeFloats("pos", pos, 3);
            TString brush;
            xml.getAttribute("brush", brush);
            const std::pair<TVec3, TVec3> box{TVec3(pos[0], pos[1], pos[2]),
                                              TVec3(pos[0], pos[1], pos[2]) + TVec3(size[0], size[1], size[2]) * 0.1f};
            if (brush == "hole") {
                for (const auto& earlier : e.looseBoxes)
                    e.voxels -= overlapVoxels(earlier, box);
            } else {
                e.voxels += int64_t(size[0]) * int64_t(size[1]) * int64_t(size[2]);
                if (topLevel)
                    e.looseBoxes.push_back(box);
            }
        } else if (name == "voxprism") {
            // A rectilinear polygon on the 0.1 grid covers exactly area / 0.01 cells.
            std::vector<TVec2> polygon;
            int extrude = 1;
            xml.getAttributeInt("extrude", extrude);
            for (xml.enter(); xml.isValid(); xml.next()) {
                float p[2];
                xml.getAttributeFloats("pos", p, 2);
                polygon.push_back(TVec2(p[0], p[1]));
            }
            xml.leave();
            e.voxels += int64_t(std::lround(polygonArea(polygon) / 0.01)) * extrude;
        }
        if (name != "voxprism" && xml.enter()) {
            walk(xml, inCompound || name == "compound", e, name == "scene");
            xml.leave();
        }
    }
}

// The lowest corner of any filled voxel of the body's shapes, in world space.
float lowestVoxelCorner(const Body* body)
{
    float lowest = 1e30f;
    for (const Entity* e = body->firstChild; e; e = e->nextSibling) {
        if (e->kind != EntityKind::Shape)
            continue;
        const Shape* shape = static_cast<const Shape*>(e);
        const VoxelObject* g = shape->grid;
        if (!g)
            continue;
        const TTransform world = shape->getWorldTransform();
        for (int32_t z = 0; z < g->sizeZ; z++)
            for (int32_t y = 0; y < g->sizeY; y++)
                for (int32_t x = 0; x < g->sizeX; x++) {
                    if (!g->voxels[g->indexOf(x, y, z)])
                        continue;
                    for (int c = 0; c < 8; c++) {
                        const TVec3 local(float(x + (c & 1)) * g->voxelSize, float(y + ((c >> 1) & 1)) * g->voxelSize,
                                          float(z + ((c >> 2) & 1)) * g->voxelSize);
                        const float wy = world.pos.y + TQuat::rotate(world.rot, local).y;
                        lowest = wy < lowest ? wy : lowest;
                    }
                }
    }
    return lowest;
}

} // namespace

TEST_F(LevelFixture, DemoLoadsWhatItsFilesDescribe)
{
    Expected expected;
    TXmlReader xml;
    ASSERT_TRUE(xml.load("data/level/demo.xml"));
    walk(xml, false, expected);

    ASSERT_EQ(loadLevel("data/level/demo.xml", "demo"), SCENE_LOAD_OK);
    EXPECT_TRUE(log.lines().empty()) << log.lines()[0];

    EXPECT_EQ(scene.kindList(EntityKind::Body).count(), expected.bodies);
    EXPECT_EQ(scene.kindList(EntityKind::Shape).count(), expected.shapes);
    EXPECT_EQ(voxelTotal(), expected.voxels);
    EXPECT_EQ(scene.kindList(EntityKind::Script).count(), 5 + expected.scripts)
        << "the built-in level scripts and the level's own";

    // The player starts at the spawn point facing +z, the house's wooden front wall ahead.
    EXPECT_TRUE(vecNear(scene.spawnTransform.pos, TVec3(0, 0, 0), 1e-6f));
    EXPECT_TRUE(vecNear(TQuat::rotate(scene.spawnTransform.rot, TVec3(0, 0, -1)), TVec3(0, 0, 1), 1e-5f));
    Filter filter;
    float distance = 0.0f;
    Shape* wall = nullptr;
    Material material;
    ASSERT_TRUE(scene.raycast(TVec3(0, 1.5f, 0), TVec3(0, 0, 1), 20.0f, filter, &distance, nullptr, &wall, &material,
                              nullptr));
    EXPECT_NEAR(distance, 5.0f, 1e-4f);
    EXPECT_EQ(material.kind, MATERIAL_WOOD);
    // Past its end the brick walls run along the sides.
    ASSERT_TRUE(scene.raycast(TVec3(-1.0f, 1.5f, 7.0f), TVec3(-1, 0, 0), 5.0f, filter, &distance, nullptr, &wall,
                              &material, nullptr));
    EXPECT_NEAR(distance, 1.2f, 1e-4f);
    EXPECT_EQ(material.kind, MATERIAL_MASONRY);

    // Only the bodies tagged "awake" (the table and the dropped box) are awake, and the tag is gone.
    int awake = 0;
    for (Entity* e : scene.kindList(EntityKind::Body)) {
        EXPECT_FALSE(e->hasTag("awake"));
        awake += static_cast<Body*>(e)->isAwake() ? 1 : 0;
    }
    EXPECT_EQ(awake, 2);
}

TEST_F(LevelFixture, DemoAwakePropSettlesOnTheGround)
{
    ASSERT_EQ(loadLevel("data/level/demo.xml", "demo"), SCENE_LOAD_OK);
    Body* table = nullptr;
    for (Entity* e : scene.kindList(EntityKind::Body))
        if (static_cast<Body*>(e)->isAwake())
            table = static_cast<Body*>(e);
    ASSERT_NE(table, nullptr);
    const float startY = lowestVoxelCorner(table);
    GameInput input;
    for (int i = 0; i < 300; i++) {
        if (i % 2 == 0)
            scene.updateFrame(1.0f / 30.0f, input);
        scene.update(1.0f / 60.0f);
    }
    // The table stands on a foot of 2 x 2 voxels under a wider top, so it may come to rest
    // tipped onto its base: what counts is that its lowest voxel touches the ground's top (y 0).
    const float lowest = lowestVoxelCorner(table);
    EXPECT_LT(lowest, startY - 0.5f) << "it fell";
    EXPECT_NEAR(lowest, 0.0f, 0.05f) << "it rests on the ground, not in it";
    EXPECT_FALSE(table->isAwake());
}

// Every body of our levels woken where the level put it comes to rest again: the demo's crane
// on its four wheels with its boom on a hinge and its hook on a rope, its hanging sign, the boat
// in the pond, the props, the creek's rope bridge. Woken, the crane once bounced for
// a minute, its platform on the wheels taken for a body hanging from its hinge; the boat stayed
// awake for ever on a speed that moved it nowhere, and the sign bounced on its stretchy rope.
TEST_F(LevelFixture, LevelsBodiesWokenComeToRestWhereTheyStood)
{
    // The robot test level is left out: its robot's script, which does not run here, holds the
    // head upright on the hull.
    for (const char* level : {"demo", "winter", "creative", "terrain"}) {
        SCOPED_TRACE(level);
        const std::string path = std::string("data/level/") + level + ".xml";
        ASSERT_EQ(loadLevel(path.c_str(), level), SCENE_LOAD_OK);
        struct Start {
            Body* body;
            TVec3 position;
        };
        std::vector<Start> bodies;
        for (Entity* e : scene.kindList(EntityKind::Body)) {
            Body* body = static_cast<Body*>(e);
            if (!body->dynamic)
                continue;
            body->wake();
            bodies.push_back({body, body->transform.pos});
        }
        GameInput input;
        for (int i = 0; i < 60 * 20; i++) {
            if (i % 2 == 0)
                scene.updateFrame(1.0f / 30.0f, input);
            scene.update(1.0f / 60.0f);
        }
        for (const Start& s : bodies) {
            const TVec3& p = s.position;
            const TVec3& q = s.body->transform.pos;
            EXPECT_FALSE(s.body->isAwake()) << "the body put at " << p.x << " " << p.y << " " << p.z << " still moves after 20 s";
            // Bodies the level puts in the air fall first, and the soldier on his narrow feet
            // may topple: what counts is that nothing went far sideways.
            EXPECT_LT(std::sqrt((q.x - p.x) * (q.x - p.x) + (q.z - p.z) * (q.z - p.z)), 1.0f)
                << "the body put at " << p.x << " " << p.y << " " << p.z << " ends at " << q.x << " " << q.y << " " << q.z;
        }
    }
}

// The static bodies our levels set on their ground stand on it, not in it: none of their solid
// voxels has its centre inside a solid voxel of the level's own body (the ground, and what the
// level builds into it). A blast that cuts a piece from a static body sunk into the ground
// frees it inside the ground, where it stays lodged: the terrain level's bridge ends, once
// 0.5 m deep in the creek's banks, gave pieces lodged in the bank they were cut from.
TEST_F(LevelFixture, LevelsStaticBodiesStandOnTheGroundNotInIt)
{
    for (const char* level : {"demo", "winter", "creative", "terrain", "robot_test"}) {
        SCOPED_TRACE(level);
        const std::string path = std::string("data/level/") + level + ".xml";
        ASSERT_EQ(loadLevel(path.c_str(), level), SCENE_LOAD_OK);
        const Body* world = static_cast<const Body*>(scene.worldBody);
        ASSERT_NE(world, nullptr);
        TArray<Shape*> ground;
        world->getShapes(ground);
        for (Entity* e : scene.kindList(EntityKind::Body)) {
            const Body* body = static_cast<const Body*>(e);
            if (body == world || body->dynamic)
                continue;
            TArray<Shape*> shapes;
            body->getShapes(shapes);
            for (const Shape* s : shapes) {
                int64_t inside = 0;
                for (const Shape* gs : ground)
                    inside += solidVoxelsInside(s, gs);
                const TAabb& b = s->worldBounds;
                EXPECT_EQ(inside, 0) << "the static body's shape from " << b.min.x << " " << b.min.y << " " << b.min.z
                                     << " to " << b.max.x << " " << b.max.y << " " << b.max.z << " lies " << inside
                                     << " voxels inside the ground";
            }
        }
    }
}
