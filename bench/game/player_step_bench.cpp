// The player's share of a fixed step: Player::collide, Player::postSolve and Player::update on
// the gameplay test level with 1,000 extra small shapes around the player. Peer, in the same
// run: the scene queries those calls make, issued alone (the push-out box query and a pass of
// closest points over what it finds, five sphere casts, the water query and the two box queries
// of the body spheres). Both loops start the solver's step and register the level's bodies the
// same way. The goal is at most 1.5x the queries' own cost, and no heap allocation per step in
// the common case (the "allocs/step" counter).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "../audio/alloc_counter.h"
#include "game/player.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tregistry.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/physics/physics.h"
#include "world/physics/solver.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"
#include "world/scene/scene_levels.h"
#include "world/vox/brushcache.h"
#include "world/vox/palettemanager.h"
#include "world/vox/voxcache.h"

namespace {

constexpr float kStep = 1.0f / 60.0f;

// The pool of the level is somewhere else; the player stands on dry ground.
class NoWater : public PlayerQueries {
public:
    bool isPointInWater(const TVec3&, float&, Water*&) override { return false; }
};

// The test level with 1,000 small static boxes in a ring 1.5 to 3 m around the player.
std::string levelWithClutter()
{
    std::string xml;
    FILE* in = fopen("tests/data/gameplay/gameplay.xml", "rb");
    if (in) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, in)) > 0)
            xml.append(buffer, n);
        fclose(in);
    }
    std::string clutter;
    for (int i = 0; i < 1000; i++) {
        const float a = float(i) * 0.0628318f;
        const float r = 1.5f + 1.5f * float(i % 10) / 10.0f;
        char line[160];
        snprintf(line, sizeof line, "\t<voxbox pos=\"%.2f %.2f %.2f\" size=\"2 2 2\" material=\"wood\"/>\n",
                 r * std::cos(a), 0.1f * float(i % 20), -8.0f + r * std::sin(a));
        clutter += line;
    }
    const size_t end = xml.rfind("</scene>");
    if (end != std::string::npos)
        xml.insert(end, clutter);
    return xml;
}

struct World {
    World() : scene(nullptr)
    {
        TJobManager::create(2);
        createVoxCache();
        palettes = std::make_unique<PaletteManager>(nullptr);
        setPaletteManager(palettes.get());
        setBrushCache(&brushes);
        setGameScene(&scene);
        scene.reset();
        const std::string xml = levelWithClutter();
        path = "/tmp/skv_player_step_bench.xml";
        if (FILE* out = fopen(path.c_str(), "wb")) {
            fwrite(xml.data(), 1, xml.size(), out);
            fclose(out);
        }
        SceneLevelRequest request;
        request.id = "bench";
        request.path = path.c_str();
        ok = scene.loadLevel(request) == SCENE_LOAD_OK;
        player.game.registry = &registry;
        player.game.scene = &scene;
        player.game.queries = &water;
        player.resetTools();
        player.mRegeneration = false;
        player.mTransform = TTransform(TVec3(0.0f, 0.0f, -8.0f), TQuat());
        // Settle on the ground through real steps.
        scene.physics()->participant = &player;
        for (int i = 0; i < 30; i++) {
            scene.update(kStep);
            player.update(kStep);
        }
        scene.physics()->participant = nullptr;
    }
    ~World()
    {
        scene.reset();
        setGameScene(nullptr);
        setBrushCache(nullptr);
        setPaletteManager(nullptr);
        destroyVoxCache();
        TJobManager::destroy();
        remove(path.c_str());
    }

    // What the physics step does before the player's rows: a new solver step with the bodies.
    void beginStep(TSolver& solver)
    {
        solver.begin();
        for (Entity* e : scene.kindList(EntityKind::Body)) {
            Body* b = static_cast<Body*>(e);
            b->solverIndex = solver.addBody(b->transform, TTransform(), b->dynamic ? b->invMass : 0.0f,
                                            b->dynamic ? b->invInertia : TVec3(), b->velocity, b->angularVelocity,
                                            TTransform(), b->friction, b->frictionMode, b->restitution,
                                            b->restitutionMode, b->handle, b);
        }
    }

    Registry registry;
    BrushCache brushes;
    std::unique_ptr<PaletteManager> palettes;
    Scene scene;
    NoWater water;
    Player player;
    std::string path;
    bool ok = false;
};

World& world()
{
    static World w;
    return w;
}

void BM_PlayerStep(benchmark::State& state)
{
    World& w = world();
    if (!w.ok) {
        state.SkipWithError("the level did not load");
        return;
    }
    TSolver& solver = w.scene.physics()->solver();
    Player& p = w.player;
    const TTransform start = p.mTransform;
    const int64_t allocations = gAllocations.load();
    for (auto _ : state) {
        w.beginStep(solver);
        p.mTransform = start;
        p.mMoveInput[0] = 0.5f;
        p.collide(solver, kStep);
        p.postSolve(solver);
        p.update(kStep);
        benchmark::DoNotOptimize(p.mTransform);
    }
    state.counters["allocs/step"] =
        benchmark::Counter(double(gAllocations.load() - allocations) / double(state.iterations()));
    state.counters["grounded"] = p.mGrounded;
}
BENCHMARK(BM_PlayerStep)->Unit(benchmark::kMicrosecond);

void BM_PlayerQueriesAlone(benchmark::State& state)
{
    World& w = world();
    if (!w.ok) {
        state.SkipWithError("the level did not load");
        return;
    }
    TSolver& solver = w.scene.physics()->solver();
    const Scene& scene = w.scene;
    const TVec3 feet = w.player.mTransform.pos;
    Filter overlap;
    overlap.mRequire = SHAPE_QUERY_STATIC | SHAPE_QUERY_PHYSICAL;
    Filter move;
    move.mRequire = SHAPE_QUERY_LARGE | SHAPE_QUERY_PHYSICAL;
    TInlineArray<Shape*, 16> shapes;
    const TVec3 one(1.0f, 1.0f, 1.0f);
    const TVec3 down(0.0f, -1.0f, 0.0f);
    const TVec3 probe = feet + TVec3(0.0f, 0.7f, 0.0f);
    const TVec3 offsets[5] = {{}, {-0.1f, 0.0f, 0.0f}, {0.1f, 0.0f, 0.0f}, {0.0f, 0.0f, -0.1f}, {0.0f, 0.0f, 0.1f}};
    const int64_t allocations = gAllocations.load();
    for (auto _ : state) {
        w.beginStep(solver);
        shapes.clear();
        scene.queryAabbShapes(&shapes, feet - one, feet + one, overlap);
        const TVec3 knee = feet + TVec3(0.0f, 0.7f, 0.0f);
        for (Shape* s : shapes) {
            float d;
            TVec3 q, n;
            benchmark::DoNotOptimize(s->getClosestPoint(knee, 0.25f, &d, &q, &n, false, nullptr, nullptr));
        }
        for (const TVec3& o : offsets) {
            float d;
            benchmark::DoNotOptimize(
                scene.sphereCast(0.2f, probe + o, down, 0.7f, move, &d, nullptr, nullptr, nullptr, nullptr, nullptr));
        }
        float depth;
        Water* water;
        benchmark::DoNotOptimize(w.water.isPointInWater(feet, depth, water));
        for (float h : {0.8f, 1.2f}) {
            const TVec3 c = feet + TVec3(0.0f, h, 0.0f);
            const TVec3 half(0.4f, 0.4f, 0.4f);
            shapes.clear();
            scene.queryAabbShapes(&shapes, c - half, c + half, move);
            for (Shape* s : shapes) {
                float d;
                TVec3 q;
                benchmark::DoNotOptimize(s->getClosestPoint(c, 0.4f, &d, &q, nullptr, false, nullptr, nullptr));
            }
        }
    }
    state.counters["allocs/step"] =
        benchmark::Counter(double(gAllocations.load() - allocations) / double(state.iterations()));
}
BENCHMARK(BM_PlayerQueriesAlone)->Unit(benchmark::kMicrosecond);

}  // namespace
