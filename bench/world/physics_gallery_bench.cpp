// The physics gallery beside Bullet: every scene of the gallery the physics tests judge (towers,
// a pyramid, a brick wall, a domino row, the 1,000-box pile, a hanging chain, a rope bridge, a
// seesaw; tests/support/gallery_scenes.h) built in ours and the same scene in Bullet with one
// thread: the same boxes, masses, friction (0.8) and restitution (0.1) between two bodies,
// gravity 10 m/s², 600 steps of 1/60 s. Reported per scene and engine what a player sees: whether
// it stands or rests as built (counter `..._as_built` 1), the top speed of any body, the bodies
// whose centre went below the ground, the pairs of bodies inside each other at the end, how far
// the farthest body ended from where it was built (`..._farthest_cm`); and the
// processor time of the steps, ours over Bullet's (`cpu_vs_bullet`). Each scene also prints a row
// of the table in docs/physics.md on the error stream.
//
//   build/bench/bench/bench_world --benchmark_filter=Gallery
//
// Bullet's side: a box shape per box, ball joints as btPoint2PointConstraint, the hinge as
// btHingeConstraint (joined bodies do not collide, as in ours). Bullet multiplies two bodies'
// friction and restitution where ours averages them, so each Bullet body gets the square root
// of ours. Its ropes are ball joints at the middle of each 10 cm rope: a taut short rope holds
// the plank ends as such a joint does, but cannot slacken. Bullet steps once per frame with its
// default 10 iterations, as ours steps once.
#include <benchmark/benchmark.h>

#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "../../tests/support/gallery_scenes.h"
#include "tlib/base/tjobs.h"
#include "world/entity/body.h"
#include "world/entity/joint.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/physics/physics.h"
#include "world/scene/scene.h"
#include "world/vox/palettemanager.h"

namespace {

constexpr float kStep = 1.0f / 60.0f;

struct Run {
    gallery::Seen seen;
    double cpuMs = 0.0; // processor time of all the steps
};

// Processor time of what `step` does, added up.
struct ProcessorClock {
    std::clock_t spent = 0;
    template <typename Step>
    void time(Step step)
    {
        const std::clock_t c0 = std::clock();
        step();
        spent += std::clock() - c0;
    }
    double ms() const { return double(spent) * 1000.0 / CLOCKS_PER_SEC; }
};

// ---- Ours ---------------------------------------------------------------------------------

// The game's scene with a palette of the gallery's three materials.
struct OurWorld {
    PaletteManager palettes{nullptr};
    PaletteManager* previousPalettes = getPaletteManager();
    Scene scene{nullptr};
    int paletteId = 0;
    TArray<Body*> bodies; // the gallery's boxes, in order

    OurWorld()
    {
        TJobManager::create(0);
        setPaletteManager(&palettes);
        setGameScene(&scene);
        scene.reset();
        Palette p;
        const int32_t kinds[3] = {MATERIAL_WOOD, MATERIAL_METAL, MATERIAL_MASONRY};
        for (int i = 0; i < 3; i++) {
            p.entries[i + 1].kind = kinds[i];
            p.entries[i + 1].color = TColor(0.3f * float(i), 0.5f, 0.5f, 1.0f);
        }
        paletteId = palettes.addPalette(p);
    }
    ~OurWorld()
    {
        scene.reset();
        setGameScene(nullptr);
        setPaletteManager(previousPalettes);
        TJobManager::destroy();
    }

    void build(const gallery::Scene& s)
    {
        for (size_t i = 0; i < s.boxes.size(); i++) {
            const gallery::Box& box = s.boxes[i];
            Body* body = new Body(nullptr);
            body->transform = TTransform(box.corner, TQuat());
            body->frameTransform = body->transform;
            body->setDynamic(box.loose);
            Shape* shape = new Shape(body);
            VoxelObject* grid = createVoxelObject();
            grid->setSize(box.sx, box.sy, box.sz);
            grid->paletteId = paletteId;
            for (int64_t v = 0; v < grid->getVoxelTotal(); v++)
                grid->voxels[v] = uint8_t(int(box.material) + 1);
            grid->rebuildCaches();
            shape->grid = grid;
            shape->updateWorldBounds(false, true);
            body->updateMass();
            if (i > 0)
                body->setTransform(body->transform);
            body->angularVelocity = box.spin;
            bodies.push(body);
            for (const gallery::Link& link : s.links)
                if (link.after == int(i))
                    gallery::makeJoint(link, bodies[link.a], bodies[link.b]);
        }
    }
    void step()
    {
        for (Entity* e : scene.kindList(EntityKind::Body))
            static_cast<Body*>(e)->frameTransform = static_cast<Body*>(e)->transform;
        scene.physics()->step(kStep);
        scene.updateRopes(kStep);
    }
    std::vector<gallery::Pose> poses() const
    {
        std::vector<gallery::Pose> out;
        for (const Body* b : bodies)
            out.push_back(gallery::Pose{b->transform, b->velocity});
        return out;
    }
};

// Ours on the scene, and each box's mass as ours gives it (0 for a fixed one).
Run runOurs(const gallery::Scene& s, std::vector<float>& masses)
{
    OurWorld world;
    world.build(s);
    for (const Body* b : world.bodies)
        masses.push_back(b->dynamic && b->invMass > 0.0f ? 1.0f / b->invMass : 0.0f);
    Run r;
    ProcessorClock clock;
    for (int f = 0; f < gallery::kFrames; f++) {
        clock.time([&] { world.step(); });
        r.seen.frame(s, world.poses());
    }
    r.cpuMs = clock.ms();
    r.seen.end(s, world.poses());
    return r;
}

// ---- Bullet -------------------------------------------------------------------------------

btVector3 bt(const TVec3& v)
{
    return btVector3(v.x, v.y, v.z);
}

struct BulletWorld {
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher{&config};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
    std::vector<std::unique_ptr<btBoxShape>> shapes;
    std::vector<std::unique_ptr<btDefaultMotionState>> motions;
    std::vector<std::unique_ptr<btRigidBody>> bodies;
    std::vector<std::unique_ptr<btTypedConstraint>> joints;
    std::vector<TVec3> halves;

    BulletWorld(const gallery::Scene& s, const std::vector<float>& masses)
    {
        world.setGravity(btVector3(0, -gallery::kGravity, 0));
        for (size_t i = 0; i < s.boxes.size(); i++) {
            const gallery::Box& box = s.boxes[i];
            halves.push_back(0.5f * box.size());
            shapes.push_back(std::make_unique<btBoxShape>(bt(halves.back())));
            btTransform at;
            at.setIdentity();
            at.setOrigin(bt(box.centre()));
            motions.push_back(std::make_unique<btDefaultMotionState>(at));
            btVector3 inertia(0, 0, 0);
            if (masses[i] > 0.0f)
                shapes.back()->calculateLocalInertia(masses[i], inertia);
            btRigidBody::btRigidBodyConstructionInfo info(masses[i], motions.back().get(), shapes.back().get(), inertia);
            info.m_friction = sqrtf(0.8f);
            info.m_restitution = sqrtf(0.1f);
            bodies.push_back(std::make_unique<btRigidBody>(info));
            bodies.back()->setAngularVelocity(bt(box.spin));
            world.addRigidBody(bodies.back().get());
        }
        for (const gallery::Link& link : s.links) {
            btRigidBody &a = *bodies[size_t(link.a)], &b = *bodies[size_t(link.b)];
            // A rope's middle; a joint's point.
            const TVec3 at = link.kind == gallery::Link::Rope ? 0.5f * (link.at + link.to) : link.at;
            const btVector3 inA = a.getWorldTransform().invXform(bt(at)), inB = b.getWorldTransform().invXform(bt(at));
            if (link.kind == gallery::Link::Hinge)
                joints.push_back(std::make_unique<btHingeConstraint>(a, b, inA, inB, bt(link.axis), bt(link.axis)));
            else
                joints.push_back(std::make_unique<btPoint2PointConstraint>(a, b, inA, inB));
            world.addConstraint(joints.back().get(), true);
        }
    }
    ~BulletWorld()
    {
        for (auto& j : joints)
            world.removeConstraint(j.get());
        for (auto& b : bodies)
            world.removeRigidBody(b.get());
    }

    // Bullet keeps a box's centre: its corner is half the box back along its axes.
    std::vector<gallery::Pose> poses() const
    {
        std::vector<gallery::Pose> out;
        for (size_t i = 0; i < bodies.size(); i++) {
            const btTransform& t = bodies[i]->getWorldTransform();
            const btQuaternion q = t.getRotation();
            const TQuat rot(float(q.x()), float(q.y()), float(q.z()), float(q.w()));
            const btVector3 c = t.getOrigin();
            const btVector3 v = bodies[i]->getLinearVelocity();
            out.push_back(gallery::Pose{TTransform(TVec3(float(c.x()), float(c.y()), float(c.z())) - rot * halves[i], rot),
                                        TVec3(float(v.x()), float(v.y()), float(v.z()))});
        }
        return out;
    }
};

Run runBullet(const gallery::Scene& s, const std::vector<float>& masses)
{
    BulletWorld w(s, masses);
    Run r;
    ProcessorClock clock;
    for (int f = 0; f < gallery::kFrames; f++) {
        clock.time([&] { w.world.stepSimulation(kStep, 0); });
        r.seen.frame(s, w.poses());
    }
    r.cpuMs = clock.ms();
    r.seen.end(s, w.poses());
    return r;
}

// ---- The table ----------------------------------------------------------------------------

void report(benchmark::State& state, const char* engine, const Run& r)
{
    const std::string e(engine);
    state.counters[e + "_as_built"] = r.seen.stands();
    state.counters[e + "_top_speed"] = r.seen.topSpeed;
    state.counters[e + "_below"] = r.seen.belowGround;
    state.counters[e + "_inside"] = r.seen.insidePairs;
    state.counters[e + "_farthest_cm"] = 100.0f * r.seen.farthest;
    state.counters[e + "_cpu_ms"] = r.cpuMs;
}

// A verdict as a player would say it, with how far the farthest body went from where it was built.
std::string verdict(const gallery::Scene& s, const Run& r)
{
    const std::string word = s.judge == gallery::Judge::Falls ? "falls"
                             : r.seen.stands()                ? (s.judge == gallery::Judge::Tower ? "stands" : "rests")
                                                              : (s.judge == gallery::Judge::Tower ? "topples" : "moves");
    char moved[32];
    snprintf(moved, sizeof moved, " (%.1f cm)", 100.0f * r.seen.farthest);
    return word + moved;
}

void BM_Gallery(benchmark::State& state, const gallery::Scene& s)
{
    Run ours, bullet;
    for (auto _ : state) {
        std::vector<float> masses;
        ours = runOurs(s, masses);
        bullet = runBullet(s, masses);
    }
    report(state, "ours", ours);
    report(state, "bullet", bullet);
    state.counters["allowed_speed"] = gallery::fallSpeed(s.height);
    state.counters["cpu_vs_bullet"] = ours.cpuMs / bullet.cpuMs;
    state.SetLabel(s.name + ": ours " + verdict(s, ours) + ", Bullet " + verdict(s, bullet));
    // A row of the table in docs/physics.md.
    fprintf(stderr, "| %s | %s, %.2f m/s, %d below, %d inside | %s, %.2f m/s, %d below, %d inside | %.2f |\n", s.name.c_str(),
            verdict(s, ours).c_str(), ours.seen.topSpeed, ours.seen.belowGround, ours.seen.insidePairs, verdict(s, bullet).c_str(),
            bullet.seen.topSpeed, bullet.seen.belowGround, bullet.seen.insidePairs, ours.cpuMs / bullet.cpuMs);
}

// The towers of the table that players build most, and every other scene at full size.
std::vector<gallery::Scene> benchScenes()
{
    using gallery::Material;
    std::vector<gallery::Scene> scenes;
    for (const gallery::Tower& t : {gallery::Tower{16, 10, 1, Material::Wood, false}, gallery::Tower{24, 10, 1, Material::Wood, false},
                                    gallery::Tower{31, 10, 1, Material::Wood, false}, gallery::Tower{40, 10, 1, Material::Metal, false},
                                    gallery::Tower{60, 10, 1, Material::Wood, true}, gallery::Tower{24, 3, 3, Material::Wood, false}})
        scenes.push_back(gallery::tower(t));
    for (gallery::Scene& s : gallery::ordinaryScenes(true))
        scenes.push_back(std::move(s));
    return scenes;
}

// Named Gallery/<n>: the scene's own name is the benchmark's label and the table's first column.
const bool kRegistered = [] {
    static const std::vector<gallery::Scene> scenes = benchScenes();
    for (size_t i = 0; i < scenes.size(); i++)
        benchmark::RegisterBenchmark(("Gallery/" + std::to_string(i)).c_str(), BM_Gallery, scenes[i])
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    return true;
}();

} // namespace
