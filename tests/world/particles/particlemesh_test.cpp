// The particles' render mesh: which particles are listed for the camera and in what order, and
// the pyramid each becomes (vertex record, fan, atlas cell, motion, stretch), built by jobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tlib/base/tjobs.h"
#include "tlib/base/trandom.h"
#include "world/particles/particlesystem.h"

namespace {

struct MeshVertex {
    TVec3 position, positionOld, normal;
    TVec2 texCoord;
    TColor colour;
    float emissive, index, radius;
};

MeshVertex vertexAt(const ParticleSystem& system, int32_t v)
{
    MeshVertex out;
    const TVertexData& data = system.renderMesh().vertices;
    const float* f = reinterpret_cast<const float*>(data.data + size_t(v) * data.stride());
    out.position = TVec3(f[0], f[1], f[2]);
    out.positionOld = TVec3(f[3], f[4], f[5]);
    out.normal = TVec3(f[6], f[7], f[8]);
    out.texCoord = TVec2(f[9], f[10]);
    out.colour = TColor(f[11], f[12], f[13], f[14]);
    out.emissive = f[15];
    out.index = f[16];
    out.radius = f[17];
    return out;
}

// A system of the manager's non-colliding kind, its particles placed by hand as one simulated
// update left them (no interpolation).
class ParticleMesh : public ::testing::Test {
protected:
    ParticleMesh() : system(TAabb(TVec3(-20, -20, -20), TVec3(20, 20, 20)), 0) {}

    Particle& add(const TVec3& position, const ParticleSpawnParams& settings = ParticleSpawnParams())
    {
        system.spawn(settings, position, TVec3(), 10.0f);
        Particle& p = system.particles()[system.count() - 1];
        p.radius = 0.5f;
        p.color = TColor(0.2f, 0.4f, 0.6f, 0.8f);
        p.age = 1.0f;
        p.stepsSincePrevious = 3;  // drawn where the last update left it
        return p;
    }
    // Camera at +z looking toward −z.
    void build(int density = 1)
    {
        frame.camera = TVec3(0.0f, 0.0f, 10.0f);
        frame.forward = TVec3(0.0f, 0.0f, -1.0f);
        frame.density = density;
        system.buildDrawList(frame.camera, frame.forward, density);
        system.generateMesh(0, system.drawList().count(), frame);
    }
    std::vector<int32_t> listed() const
    {
        std::vector<int32_t> out;
        for (const ParticleDrawEntry& e : system.drawList())
            out.push_back(e.index);
        return out;
    }

    ParticleSystem system;
    ParticleMeshFrame frame;
};

} // namespace

TEST_F(ParticleMesh, TheListHoldsWhatIsInFrontNearestFirst)
{
    add(TVec3(0, 0, 10));   // 0: at the camera's depth
    add(TVec3(0, 0, 12));   // 1: behind it
    add(TVec3(0, 0, 2));    // 2: 8 m
    add(TVec3(1, 0, 6));    // 3: 4 m
    add(TVec3(-1, 0, 6));   // 4: 4 m, after 3
    add(TVec3(0, 0, 9)).age = 9.0f;  // 5: past the life cut-off at low density only
    add(TVec3(0, 0, 5)).position.x = std::nanf("");  // 6: nowhere (no place in the sort)
    build(1);
    EXPECT_EQ(listed(), (std::vector<int32_t>{5, 3, 4, 2}));
    EXPECT_EQ(system.renderMesh().vertices.count, 20u);
    EXPECT_EQ(system.renderMesh().indices.count, 48u);

    // Low density: 0.8 skips indices 0, 8, 16, ... and particles past half their life.
    for (int i = 0; i < 12; i++)
        add(TVec3(0.0f, 0.0f, -float(i)));
    build(0);
    for (int32_t i : listed()) {
        EXPECT_NE(i % 8, 0) << i;
        EXPECT_NE(i, 5);
    }
    EXPECT_EQ(listed().size(), 3u + 12u - 2u);  // of 2..4 and 7..18, 8 and 16 go
    // Thinning 0.05 (t = 0) draws nothing.
    system.setDensity(0, {0.05f, 1.0f});
    build(0);
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(system.renderMesh().indices.count, 0u);
}

TEST(ParticleDrawList, RadixSortMatchesAStableSort)
{
    randomSeed(5);
    TArray<ParticleDrawEntry> list, scratch;
    for (int i = 0; i < 3000; i++) {
        // Few distinct depths (many ties) and a wide range (every byte differs somewhere).
        const float depth = i % 3 == 0 ? float(int(randomFloat(0.0f, 8.0f))) : randomFloat(0.001f, 5000.0f);
        list.push(ParticleDrawEntry{depth, i});
    }
    std::vector<ParticleDrawEntry> expected(list.begin(), list.end());
    std::stable_sort(expected.begin(), expected.end(),
                     [](const ParticleDrawEntry& a, const ParticleDrawEntry& b) { return a.depth < b.depth; });
    ParticleSystem::radixSortDrawList(list, scratch);
    ASSERT_EQ(list.count(), int32_t(expected.size()));
    for (int i = 0; i < list.count(); i++) {
        ASSERT_EQ(list[i].index, expected[size_t(i)].index) << i;
        ASSERT_EQ(list[i].depth, expected[size_t(i)].depth) << i;
    }
}

TEST_F(ParticleMesh, EachParticleIsAPyramidTowardTheViewer)
{
    const TVertexFormat& format = system.renderMesh().format;
    const char* names[] = {"aPosition", "aPositionOld", "aNormal", "aTexCoord",
                           "aColor",    "aEmissive",    "aIndex",  "aRadius"};
    ASSERT_EQ(format.attributeCount, 8u);
    for (int a = 0; a < 8; a++)
        EXPECT_STREQ(format.attributes[a].name.c_str(), names[a]);
    EXPECT_EQ(format.stride, 72u);

    ParticleSpawnParams settings;
    settings.orientation = 1;
    add(TVec3(5, 0, 0));                       // 0: farther, listed second
    Particle& p = add(TVec3(0, 0, 5), settings);  // 1: listed first
    p.tile = 5;
    p.emissive = 3.0f;
    p.renderedPosition = TVec3(0.0f, -0.25f, 5.0f);
    build();
    ASSERT_EQ(listed(), (std::vector<int32_t>{1, 0}));

    // The second listed particle's fan.
    const uint32_t* fan = system.renderMesh().indices.items + 12;
    const uint32_t expectedFan[12] = {5, 6, 7, 5, 7, 8, 5, 8, 9, 5, 9, 6};
    for (int j = 0; j < 12; j++)
        EXPECT_EQ(fan[j], expectedFan[j]) << j;

    // The apex stands one radius toward the camera, the corners span the quad across the view.
    const TVec3 at[5] = {TVec3(0, 0, 5.5f), TVec3(-0.5f, -0.5f, 5), TVec3(0.5f, -0.5f, 5), TVec3(0.5f, 0.5f, 5),
                         TVec3(-0.5f, 0.5f, 5)};
    // Tile 5: the cell at (0.25, 0.25).
    const TVec2 uv[5] = {TVec2(0.375f, 0.375f), TVec2(0.25f, 0.5f), TVec2(0.5f, 0.5f), TVec2(0.5f, 0.25f),
                         TVec2(0.25f, 0.25f)};
    for (int v = 0; v < 5; v++) {
        SCOPED_TRACE(v);
        const MeshVertex m = vertexAt(system, v);
        EXPECT_NEAR((m.position - at[v]).length(), 0.0f, 1e-5f);
        EXPECT_NEAR((m.positionOld - (at[v] - TVec3(0.0f, 0.25f, 0.0f))).length(), 0.0f, 1e-5f)
            << "the motion since the last drawn frame";
        EXPECT_NEAR(m.texCoord.x, uv[v].x, 1e-6f);
        EXPECT_NEAR(m.texCoord.y, uv[v].y, 1e-6f);
        EXPECT_NEAR(m.normal.length(), 1.0f, 1e-5f);
        EXPECT_GT(m.normal.z, 0.5f) << "faces the viewer";
        EXPECT_EQ(m.index, 1.0f);
        EXPECT_EQ(m.radius, 0.5f);
        EXPECT_EQ(m.emissive, 3.0f);
        EXPECT_FLOAT_EQ(m.colour.b, 0.6f);
    }
    // The corners' normals lean out (a sphere), the apex's looks straight at the camera.
    EXPECT_NEAR(vertexAt(system, 0).normal.z, 1.0f, 1e-5f);
    EXPECT_LT(vertexAt(system, 1).normal.x, -0.5f);
    EXPECT_GT(vertexAt(system, 3).normal.y, 0.5f);
    EXPECT_EQ(system.particles()[1].renderedPosition, TVec3(0, 0, 5)) << "remembered for the next frame";
    // A particle drawn for the first time moved only since it was spawned, not from the origin.
    for (int v = 5; v < 10; v++)
        EXPECT_EQ(vertexAt(system, v).positionOld, vertexAt(system, v).position) << v;
}

// Corners ahead of fast motion move by velocity × step × stretch / 2 × (direction · offset);
// slow particles keep their shape; flat particles lie level.
TEST_F(ParticleMesh, FastParticlesStretchAndFlatOnesLieLevel)
{
    ParticleSpawnParams straight;
    straight.orientation = 1;
    straight.stretch = ParticleCurve::constant(1.0f);
    add(TVec3(0, 0, 0), straight).velocity = TVec3(10.0f, 0.0f, 0.0f);
    add(TVec3(0, 3, 0), straight).velocity = TVec3(0.4f, 0.0f, 0.0f);
    ParticleSpawnParams flat;
    flat.orientation = 2;
    flat.flat = 1;
    add(TVec3(0, -3, 0), flat);
    build();  // the frame's step is 1/60 s
    const float pull = 10.0f * (1.0f / 60.0f) * 0.5f;
    for (int k = 0; k < 3; k++) {
        const int32_t i = system.drawList()[k].index;
        const TVec3 centre = system.particles()[i].position;
        SCOPED_TRACE(i);
        for (int v = 1; v < 5; v++) {
            const TVec3 d = vertexAt(system, 5 * k + v).position - centre;
            if (i == 0) {
                EXPECT_NEAR(std::fabs(d.x), 0.5f + pull, 1e-5f) << "corner " << v;
                EXPECT_NEAR(std::fabs(d.y), 0.5f, 1e-5f);
            } else if (i == 1) {
                EXPECT_NEAR(std::fabs(d.x), 0.5f, 1e-5f);
            } else {
                EXPECT_NEAR(d.y, 0.0f, 1e-5f) << "level";
                EXPECT_NEAR(vertexAt(system, 5 * k + v).normal.y, 1.0f, 1e-5f);
            }
        }
        if (i == 2) {
            EXPECT_NEAR((vertexAt(system, 5 * k).position - centre).length(), 0.0f, 1e-5f) << "flat: no apex";
        }
    }
}

// Jobs write disjoint ranges of the same mesh: the result is the one built on one thread.
TEST(ParticleMeshJobs, JobsBuildTheSameMeshAsOneThread)
{
    auto fill = [](ParticleManager& manager) {
        randomSeed(9);
        manager.setup(TAabb(TVec3(-50, -50, -50), TVec3(50, 50, 50)));
        ParticleSystem& s = *manager.getSystem(2);
        ParticleSpawnParams settings;
        for (int i = 0; i < 5000; i++) {
            const TVec3 at(randomFloat(-20.0f, 20.0f), randomFloat(-20.0f, 20.0f), randomFloat(-20.0f, 20.0f));
            s.spawn(settings, at, TVec3(), 10.0f);
            Particle& p = s.particles()[i];
            p.radius = 0.3f;
            p.velocity = TVec3(randomFloat(-20.0f, 20.0f), 0, 0);
            p.stepsSincePrevious = 3;
        }
    };
    ParticleMeshFrame frame;
    frame.camera = TVec3(0, 0, 40);
    frame.forward = TVec3(0, 0, -1);
    ParticleManager alone, shared;
    fill(alone);
    fill(shared);
    alone.submitMeshTasks(frame);
    alone.waitMeshJobs();
    TJobManager::create(3);
    shared.submitMeshTasks(frame);
    shared.waitMeshJobs();
    TJobManager::destroy();
    const TMesh& a = alone.getSystem(2)->renderMesh();
    const TMesh& b = shared.getSystem(2)->renderMesh();
    ASSERT_GT(a.vertices.count, 5000u);
    ASSERT_EQ(a.vertices.count, b.vertices.count);
    ASSERT_EQ(a.indices.count, b.indices.count);
    EXPECT_EQ(std::memcmp(a.vertices.data, b.vertices.data, a.vertices.byteSize()), 0);
    EXPECT_EQ(std::memcmp(a.indices.items, b.indices.items, size_t(a.indices.count) * 4), 0);
}
