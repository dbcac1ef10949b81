// The fixed step of the physics world: the per-body pre-step, registration with the solver,
// the broad phase, the near phase, the rows of the other producers, the solve and write-back,
// and the sleep pass; with body activation during a step, the frame's tree optimisation and
// the waking of debris.
#include <cfloat>
#include <cmath>

#include "tlib/base/tlog.h"
#include "world/entity/body.h"
#include "world/entity/joint.h"
#include "world/entity/script.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/physics/physics.h"
#include "world/physics/solver.h"
#include "world/physics/step_participant.h"
#include "world/physics/stepjobs.h"
#include "world/scene/scene.h"

namespace {

// Pre-step damping and the bound on spin.
constexpr float kSpinDamping = 0.996f;
constexpr float kTouchSpinDamping = 0.999f;
constexpr float kLightSpinDamping = 0.93f; // touched bodies with a small inertia
constexpr float kLightInertia = Physics::kLightInertia;
constexpr float kMaxSpin = Physics::kMaxBodySpin;
constexpr float kWindShare = 0.01f;

// Sleep. A body moves in a step when a corner of its box moved more than kFrameMotion since
// the frame began (the body's countdown rises by kMotionCountdownGain), or when a corner has
// left the place it had when the body last moved by more than kRestMotion (the countdown starts
// again from full). The first test alone is 1.2 m/s: a box sliding down a slope or a pendulum
// swinging slower than that fell asleep in motion. Speeds cannot tell them from a settled
// stack here, whose boxes jitter at up to a few tenths of a metre per second without going
// anywhere; the distance they cover over the countdown can. Both limits grow with the island,
// since larger islands settle with more jitter, and shrink in water.
// The distance alone still put slow swings to sleep: a pendulum swinging 4 cm either way takes
// longer than the countdown to get 3 cm from where it last moved, between its turns. A body
// alone in its island (a pendulum, a box on the ground) rests on static things only, which the
// passes solve without the jitter of a stack, so there speed does tell: while its fastest
// point passes kRestSpeed it moves, however little ground it covers. In larger islands (a
// column, a stack) the light bodies jitter at up to a metre per second while going nowhere, and
// the distances alone decide. But a bridge of planks on ropes fell asleep in mid-swing that way
// (ten planks must get 16.5 cm from where they last moved; a swing of 3 cm either way never
// does). Islands where ropes pull are solved in substeps (TSolver::solveSubsteps), and there a
// settled bridge, loaded or not, goes nowhere: its corners move less than a millimetre per
// second over a step. Their velocities cannot tell, though: the rope projection holds the planks
// in place while they report a steady 3 to 10 cm/s. So in those islands a body also moves while
// a corner of its box covers more than kRestSpeed over the step, measured from where the solver
// began the step.
// A swing slower than kRestSpeed still went on: a rope's bob let go 5° out swings ever slower as
// the rope calms it, and fell asleep at the end of a swing 1.5 cm from plumb (2 cm on 3 m of
// rope), frozen in mid-air. A body hung from joints or ropes that touches nothing has nothing
// but its own slowing to stop it, and no contact to jitter, so it moves while a corner covers
// more than kHangingRestSpeed over the step: it sleeps once it has all but stopped, within a
// few millimetres of where it hangs still.
constexpr float kFrameMotion = 0.02f;
constexpr float kRestMotion = 0.03f;
constexpr float kRestFactorCap = 10.0f;
constexpr float kRestSpeed = 0.05f;
constexpr float kHangingRestSpeed = 0.005f;
// A small body alone on the ground (a piece of debris a few voxels long) rocks on the rims of
// its face at 5 to 10 cm/s, the push out of overlaps under a millimetre, while its corners stay
// within a few millimetres of one place, and pieces of debris wedged in the rough floor of a
// crater did the same: they never slept. A light body (kLightInertia) or a piece of debris,
// alone and held by nothing, rests while its centre of mass stays within kJitterMotion of where
// it was when the body last moved, and its corners within the rest limit (kRestMotion), whatever
// its speed; one that slides or rolls at 2 cm/s or more leaves that place within the countdown
// and stays awake. Its corners do not decide at kJitterMotion: a piece of one solid voxel that
// carries snow (which weighs but meets nothing) rests on the one contact of its voxel with the
// weight off to a side, and rocks on it at 1 to 3 rad/s for ever; its far corners swing 2 to 3 cm
// while its centre of mass moves a few millimetres.
constexpr float kJitterMotion = 0.02f;
constexpr float kWaterSleepFactor = 0.3f;
constexpr float kFallenHeight = -20.0f;
constexpr float kRestDamping = 0.99f;
constexpr uint8_t kMotionCountdownGain = 5;

// Below these the pre-step and the broad phase run on the stepping thread. A thousand awake
// boxes take about 0.15 ms in the pre-step and 0.3 ms in the pair walks on one thread, less than
// a fan-out costs once the machine is busy and a woken worker starts late.
constexpr int32_t kPreStepJobBodies = 4096;
constexpr int32_t kBroadPhaseJobLeaves = 2048;

constexpr int32_t kOptimizePasses = 64;
constexpr float kDebrisWakeMargin = 0.05f;

// Re-inserts leaves of one tree while the frame goes on.
class OptimizeDbvtJob : public TJobManager::Job {
public:
    explicit OptimizeDbvtJob(Dbvt* tree) : Job("OptimizeDbvtJob"), m_tree(tree) {}
    void run() override { m_tree->optimize(kOptimizePasses); }

private:
    Dbvt* m_tree;
};

// The one optimisation in flight in the process, and the world whose trees it works on.
TJobManager::JobGroup<OptimizeDbvtJob>* sOptimizeGroup = nullptr;
const Physics* sOptimizeOwner = nullptr;

} // namespace

// ---- The step -----------------------------------------------------------------------------

void Physics::step(float length)
{
    m_impacts.clear();
    m_registeredBodies.clear();
    stepLength = length;
    TSolver& solver = *m_solver;
    solver.begin();
    solver.timeStep = length;
    solver.maxCorrection = kMaxCorrection;
    solver.maxSpeed = kMaxBodySpeed;
    if (!scene)
        return;
    const TArray<Entity*>& bodies = scene->kindList(EntityKind::Body);

    // The pre-step over ranges of the body list: the range jobs are kept from step to step and
    // made again only when the number of ranges changes. A short list is done here.
    const int32_t parts = TJobManager::workerCount() == 0 || bodies.count() < kPreStepJobBodies
                              ? (bodies.isEmpty() ? 0 : 1)
                              : TJobManager::splitCount(bodies.count());
    if (parts == 1) {
        preStepBody(0, bodies.count() - 1);
    } else if (parts > 1) {
        if (m_preStepGroup->jobCount() != parts) {
            m_preStepGroup->clear();
            for (int32_t i = 0; i < parts; i++)
                m_preStepGroup->add(new PreStepJob(this, 0, 0));
        } else {
            m_preStepGroup->resetForReuse();
        }
        for (int32_t i = 0; i < parts; i++) {
            PreStepJob* job = (*m_preStepGroup)[i];
            job->first = TJobManager::splitStart(i, bodies.count(), parts);
            job->last = TJobManager::splitStart(i + 1, bodies.count(), parts) - 1;
        }
        runSharingWithCaller(*m_preStepGroup);
    }

    if (const int32_t speeds = m_nonFiniteSpeeds.exchange(0, std::memory_order_relaxed)) {
        warnOfNonFinite(m_nonFiniteSpeedHandle.load(std::memory_order_relaxed));
        m_nonFiniteCount += speeds - 1;
    }

    for (Entity* entity : bodies)
        registerBody(static_cast<Body*>(entity));
    const int32_t firstWoken = solver.getBodyCount();

    // The six tree pairings; with few awake shapes the pair walks are done here.
    for (int32_t k = 0; k < kTreeCount; k++)
        pairLists[k].clear();
    const int32_t awake = trees[kTreeActive].leafCount() + trees[kTreeActiveDebris].leafCount();
    if (TJobManager::workerCount() == 0 || awake < kBroadPhaseJobLeaves) {
        for (BroadPhaseJob* job : *m_broadGroup)
            job->run();
    } else {
        // The jobs' dependencies are wired when they are added; every later run wires them again.
        if (m_broadGroupRan)
            m_broadGroup->resetForReuse();
        m_broadGroupRan = true;
        runSharingWithCaller(*m_broadGroup);
    }
    warnOfCrowds();

    nearPhase(kTreeCount);

    // The other producers add their rows here, in this order, as they join the engine: the
    // player (Player::collide), every vehicle, every script's queued constraint rows, then every
    // joint whose two shapes are set and one of whose bodies is awake.
    if (participant)
        participant->collide(solver, length);
    scene->addVehicleRows(solver);
    addScriptRows();
    addJointRows(length);

    solver.solve();

    // Bodies that contacts woke within the step (struck in their sleep) took part in the solve
    // as awake ones of the same mass do, and keep its result: left where they slept with no
    // speed, a wall woken by a dense cube had taken the cube's momentum in the solve and given
    // it to nothing, and the cube, which had passed it on, went on through it. The near phase
    // met them with what they rest on (Physics::collideWokenBodies); a body that only a joint,
    // a vehicle or a script woke after it was not met so, and moves from the next step on.
    // The solver numbered them after the registered bodies, in the order they woke, so the list
    // stays in solver order.
    for (int32_t i = firstWoken; i < solver.getBodyCount(); i++) {
        Body* body = solver.getBody(i).body;
        if (body && body->dynamic && body->solverIndex == i && body->activeCountdown != 0 && body->touching)
            m_registeredBodies.push(body);
    }

    for (Body* body : m_registeredBodies) {
        solver.getBodyState(body->solverIndex, body->transform, body->velocity, body->angularVelocity,
                            body->solverTransform);
        solver.collectHits(body->solverIndex, body->solverCache, body->solverCacheIds);
    }
    placeMeetingBodies();
    stopStrayBodies();
    putBackNonFiniteBodies();

    // Contacts that reached their limits become holes (physics_breaking.cpp).
    breakAfterSolve();

    // After the solve: the player's and then every vehicle's post-step update.
    if (participant)
        participant->postSolve(solver);
    scene->afterVehicleSolve(solver);
    putBackNonFiniteBodies();
    holdBodiesToWorldLimits();

    sleepPass();

    // The impact list stays until the next step for the impact sounds and rumble.
}

void Physics::warnOfCrowds()
{
    if (m_crowdWarned)
        return;
    int32_t crowded = 0;
    for (BroadPhaseJob* job : *m_broadGroup)
        crowded = job->crowdedShapes() > crowded ? job->crowdedShapes() : crowded;
    if (crowded == 0)
        return;
    // Once a level: a heap stays for many steps, and a log line a step would flood the log.
    m_crowdWarned = true;
    TLog::printf(LOG_WARNING,
                 "Physics: %d moving shapes are heaped into one another; until they part, each meets only %d "
                 "of the others heaped with it",
                 crowded, CrowdPairs::kCrowdPartners);
}

namespace {

bool isFinite(const TVec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool isFiniteTransform(const TTransform& t)
{
    return isFinite(t.pos) && std::isfinite(t.rot.x) && std::isfinite(t.rot.y) && std::isfinite(t.rot.z) &&
           std::isfinite(t.rot.w);
}

bool isFiniteState(const Body& body)
{
    return isFiniteTransform(body.transform) && isFinite(body.velocity) && isFinite(body.angularVelocity);
}

} // namespace

void Physics::holdBodiesToWorldLimits()
{
    // The solver cut every speed to the limit; what moves bodies after it (a vehicle, the
    // player) is cut here. A body that reached the bound stops going outwards along that axis:
    // nothing in the world lies past it.
    for (Body* body : m_registeredBodies) {
        const float speed2 = body->velocity.lengthSquared();
        if (speed2 > kMaxBodySpeed * kMaxBodySpeed)
            body->velocity *= kMaxBodySpeed / sqrtf(speed2);
        TVec3& pos = body->transform.pos;
        for (int k = 0; k < 3; k++) {
            if (pos[k] > kMaxBodyCoordinate || pos[k] < -kMaxBodyCoordinate) {
                const float bound = pos[k] > 0.0f ? kMaxBodyCoordinate : -kMaxBodyCoordinate;
                pos[k] = bound;
                if (body->velocity[k] * bound > 0.0f)
                    body->velocity[k] = 0.0f;
            }
        }
    }
}

void Physics::putBackNonFiniteBodies()
{
    const TSolver& solver = *m_solver;
    for (Body* body : m_registeredBodies) {
        if (isFiniteState(*body))
            continue;
        // Where the solve took it from, which the pre-step made finite; failing that (a body the
        // solve took in after the pre-step), the last place it was finite.
        const SolverBody& start = solver.getBody(body->solverIndex);
        const bool startFinite = isFiniteTransform(start.transform);
        body->transform = startFinite ? start.transform : body->lastFiniteTransform;
        body->solverTransform = startFinite ? start.anchorFrame : TTransform();
        body->velocity = TVec3();
        body->angularVelocity = TVec3();
        warnOfNonFinite(body->handle);
    }
}

void Physics::warnOfNonFinite(int32_t handle)
{
    m_nonFiniteCount++;
    // Once a level: a fault that makes one such state tends to make one every step.
    if (m_nonFiniteWarned)
        return;
    m_nonFiniteWarned = true;
    TLog::printf(LOG_WARNING,
                 "Physics: body %d was given a place or speed that is not a number; it is put back where it was, "
                 "at rest",
                 handle);
}

void Physics::addScriptRows()
{
    for (Entity* entity : scene->kindList(EntityKind::Script)) {
        TArray<ScriptConstraintRow>& rows = static_cast<Script*>(entity)->constraintRows;
        for (const ScriptConstraintRow& row : rows) {
            activateBody(row.bodyA);
            activateBody(row.bodyB);
            const int32_t a = row.bodyA->solverIndex, b = row.bodyB->solverIndex;
            if (!isValidSolverIndex(a) || !isValidSolverIndex(b))
                continue;
            if (row.kind == ScriptConstraintRow::kLinear)
                m_solver->addLinearRow(0, a, b, row.pointA, row.pointB, row.axis, row.target, row.minImpulse,
                                       row.maxImpulse, 0);
            else
                m_solver->addAngularRow(0, a, b, row.axis, row.target, row.minImpulse, row.maxImpulse, 0);
        }
        rows.clear();
        // The bodies the script watches, those awake and in this step only.
        TArray<int32_t>& watched = static_cast<Script*>(entity)->watchedBodies;
        for (int32_t handle : watched) {
            Entity* e = scene->getEntity(handle);
            if (!e || e->kind != EntityKind::Body)
                continue;
            const Body* body = static_cast<const Body*>(e);
            if (isValidSolverIndex(body->solverIndex) && m_solver->getBody(body->solverIndex).body == body &&
                body->dynamic && body->activeCountdown != 0)
                m_solver->watchBody(body->solverIndex);
        }
        watched.clear();
    }
}

void Physics::addJointRows(float length)
{
    // A joint between two sleeping bodies adds nothing (and cannot break) until one wakes.
    for (Entity* entity : scene->kindList(EntityKind::Joint)) {
        Joint* joint = static_cast<Joint*>(entity);
        if (!joint->shapeA || !joint->shapeB || !joint->connected)
            continue;
        const Body* a = joint->bodyA();
        const Body* b = joint->bodyB();
        if ((a && a->activeCountdown != 0) || (b && b->activeCountdown != 0))
            joint->addSolverRows(*this, *m_solver, length);
    }
}

void Physics::registerBody(Body* body)
{
    TSolver& solver = *m_solver;
    const TTransform massFrame(body->localCenterOfMass, body->principalRotation);
    if (!body->dynamic) {
        body->solverIndex = solver.addBody(body->transform, massFrame, 0.0f, TVec3(), body->velocity,
                                           body->angularVelocity, TTransform(), body->friction, body->frictionMode,
                                           body->restitution, body->restitutionMode, body->handle, body);
        return;
    }
    const TVec3 push = body->steadyPush, spin = body->steadySpin;
    body->steadyPush = TVec3();
    body->steadySpin = TVec3();
    if (body->activeCountdown == 0) {
        body->solverCache.clear();
        body->solverCacheIds.clear();
        return;
    }
    body->solverIndex = solver.addBody(body->transform, massFrame, body->invMass, body->invInertia, body->velocity,
                                       body->angularVelocity, body->solverTransform, body->friction,
                                       body->frictionMode, body->restitution, body->restitutionMode, body->handle,
                                       body);
    if (push != TVec3() || spin != TVec3())
        solver.setSteadyPush(body->solverIndex, push, spin);
    for (Entity* child = body->firstChild; child; child = child->nextSibling)
        if (child->kind == EntityKind::Shape)
            updateShapeProxy(static_cast<Shape*>(child));
    m_registeredBodies.push(body);
}

float Physics::windWeight(const Body& body)
{
    int64_t voxels = 0;
    for (Entity* child = body.firstChild; child; child = child->nextSibling)
        if (child->kind == EntityKind::Shape && static_cast<Shape*>(child)->grid)
            voxels += static_cast<Shape*>(child)->grid->voxelCount;
    if (voxels <= 0)
        return 0.0f;
    const float mass = body.invMass > 0.0f ? 1.0f / body.invMass : FLT_MAX;
    return kWindShare - kWindShare * clampf(mass / float(voxels) - 0.5f, 0.0f, 1.0f);
}

void Physics::preStepBody(int32_t first, int32_t last)
{
    const TArray<Entity*>& bodies = scene->kindList(EntityKind::Body);
    for (int32_t i = first; i <= last; i++) {
        Body& b = *static_cast<Body*>(bodies[i]);
        if (!b.dynamic) {
            b.activeCountdown = 0;
            b.predictedTransform = b.transform;
        } else if (b.activeCountdown == 0) {
            b.velocity = TVec3();
            b.angularVelocity = TVec3();
            b.solverIndex = -1;
            b.predictedTransform = b.transform;
        } else {
            if (!isFiniteState(b)) {
                // Set so by a caller: a body cannot move at such a speed, and its boxes would not
                // be numbers in the broad phase. It goes back to the last place it was finite.
                if (!isFiniteTransform(b.transform)) {
                    b.transform = b.lastFiniteTransform;
                    b.solverTransform = TTransform();
                }
                b.velocity = TVec3();
                b.angularVelocity = TVec3();
                m_nonFiniteSpeeds.fetch_add(1, std::memory_order_relaxed);
                m_nonFiniteSpeedHandle.store(b.handle, std::memory_order_relaxed);
            }
            b.lastFiniteTransform = b.transform;
            // The world's speed limit: past it a body crosses a wall's width in a fraction of a
            // step, and a contact it makes throws what it touches as fast.
            const float speed2 = b.velocity.lengthSquared();
            if (speed2 > kMaxBodySpeed * kMaxBodySpeed)
                b.velocity *= kMaxBodySpeed / sqrtf(speed2);
            if (scene->windActive) {
                const float w = windWeight(b);
                if (w > 0.0f) {
                    const TVec3 at = b.getWorldCenterOfMass();
                    const TVec3 wind = windSampler ? windSampler(*scene, at) : scene->getWindVelocity(at, true);
                    b.velocity = b.velocity * (1.0f - w) + wind * w;
                }
            }

            TVec3& spin = b.angularVelocity;
            spin *= kSpinDamping;
            for (int k = 0; k < 3; k++)
                spin[k] = clampf(spin[k], -kMaxSpin, kMaxSpin);
            if (b.touching) {
                spin *= kTouchSpinDamping;
                if (b.invInertia.x > kLightInertia || b.invInertia.y > kLightInertia || b.invInertia.z > kLightInertia)
                    spin *= kLightSpinDamping;
            }

            // Where the body will be: its principal frame moved by the velocities.
            TVec3 centre = b.transform.transformPoint(b.localCenterOfMass) + b.velocity * kGameFixedStep;
            TQuat rotation = b.transform.rot * b.principalRotation;
            const float spin2 = spin.lengthSquared();
            if (spin2 > 0.0001f) {
                const float w = sqrtf(spin2);
                rotation = TQuat::fromAxisAngle(spin * (1.0f / w), w * stepLength) * rotation;
            }
            b.predictedTransform.rot = rotation * b.principalRotation.conjugate();
            b.predictedTransform.pos = centre - TQuat::rotate(b.predictedTransform.rot, b.localCenterOfMass);

            // Boxes that cover both places; filing waits for the registration on the step's
            // thread (an emptied grid only gets its empty box here).
            for (Entity* child = b.firstChild; child; child = child->nextSibling) {
                if (child->kind != EntityKind::Shape)
                    continue;
                Shape* shape = static_cast<Shape*>(child);
                if (shape->grid && shape->grid->isEmpty())
                    shape->worldBounds = TAabb::empty();
                else
                    shape->updateWorldBounds(true, false);
            }
        }
        b.touching = 0;
    }
}

void Physics::activateBody(Body* body)
{
    if (!body->dynamic || body->activeCountdown != 0)
        return;
    TScopedLock lock(m_bodyLock);
    if (body->activeCountdown != 0)
        return;
    body->wake();
    // It takes part in this solve; woken by a contact, its result is written back with the
    // registered bodies' (Physics::step), else from the next step on.
    body->solverIndex = m_solver->addBody(body->transform, TTransform(body->localCenterOfMass, body->principalRotation),
                                          body->invMass, body->invInertia, body->velocity, body->angularVelocity,
                                          body->solverTransform, body->friction, body->frictionMode,
                                          body->restitution, body->restitutionMode, body->handle, body);
}

bool Physics::isValidSolverIndex(int32_t index) const
{
    return index >= 0 && index < m_solver->getBodyCount();
}

// ---- Sleep --------------------------------------------------------------------------------

Physics::RestRecord& Physics::restRecord(const Body& body)
{
    const int32_t handle = body.handle > 0 ? body.handle : 0;
    if (m_rest.count() <= handle) {
        const int32_t from = m_rest.count();
        m_rest.resize(handle + 1);
        for (int32_t i = from; i <= handle; i++)
            m_rest[i] = RestRecord{};
    }
    RestRecord& rest = m_rest[handle];
    // A body that was not tested in the last step (new, or asleep until now) rests where it is.
    if (rest.step == 0 || rest.step != m_stepNumber - 1)
        rest.place = body.transform;
    rest.step = m_stepNumber;
    return rest;
}

bool Physics::getRestPlace(const Body& body, TTransform& place) const
{
    const int32_t handle = body.handle;
    if (handle <= 0 || handle >= m_rest.count() || m_rest[handle].step == 0 || m_rest[handle].step != m_stepNumber)
        return false;
    place = m_rest[handle].place;
    return true;
}

void Physics::setRestPlace(const Body& body, const TTransform& place)
{
    // Step 0 marks a record that was never tested.
    if (m_stepNumber == 0)
        m_stepNumber = 1;
    restRecord(body).place = place;
}

void Physics::sleepPass()
{
    m_stepNumber++;
    const TSolver& solver = *m_solver;
    TInlineArray<Body*, 64> island;
    for (int32_t i = 0; i < solver.getIslandCount(); i++) {
        island.clear();
        solver.getIslandBodies(i, island);
        // Large islands settle with more jitter: they get larger thresholds.
        const float n = float(island.count());
        const float frameFactor = 1.0f + clampf((n - 8.0f) * 0.2f, 0.0f, 2.0f);
        const float restFactor = 1.0f + clampf((n - 1.0f) * 0.5f, 0.0f, kRestFactorCap - 1.0f);
        const bool ropes = solver.islandSubstepped(i);
        const bool held = solver.islandHeld(i);
        bool awake = false;
        for (Body* body : island) {
            if (!body || !body->dynamic)
                continue;
            const TAabb box = body->getWorldBounds();
            if (!box.isValid())
                continue;
            const float water = body->inWater ? kWaterSleepFactor : 1.0f;
            if (box.center().y < kFallenHeight) {
                body->activeCountdown = 0;
            } else {
                RestRecord& rest = restRecord(*body);
                const float frameLimit = frameFactor * kFrameMotion * water;
                const float restLimit = restFactor * kRestMotion * water;
                bool fast = false, wandered = false;
                // Hung from joints or ropes and touching nothing: nothing but its own slowing
                // stops its swing, so it moves until it has all but stopped.
                const bool hanging = held && !body->touching;
                // Alone, in an island of ropes, or hanging: where the body was when the step
                // began, if it was solved.
                const bool alone = island.count() == 1;
                const bool stepped = (ropes || hanging || alone) && isValidSolverIndex(body->solverIndex) &&
                                     solver.getBody(body->solverIndex).body == body;
                const TTransform& start = stepped ? solver.getBody(body->solverIndex).transform : body->transform;
                const float stepLimit = (hanging ? kHangingRestSpeed : kRestSpeed) * water * stepLength;
                TVec3 corners[8];
                box.getCorners(corners);
                for (const TVec3& corner : corners) {
                    const TVec3 local = body->transform.inverseTransformPoint(corner);
                    fast = fast || (corner - body->frameTransform.transformPoint(local)).lengthSquared() > frameLimit * frameLimit;
                    const float fromRest = (corner - rest.place.transformPoint(local)).lengthSquared();
                    wandered = wandered || fromRest > restLimit * restLimit;
                    if (stepped)
                        fast = fast || (corner - start.transformPoint(local)).lengthSquared() > stepLimit * stepLimit;
                }
                if (alone && !stepped) {
                    const float spin = body->angularVelocity.length() * (box.max - box.min).length() * 0.5f;
                    fast = fast || body->velocity.length() + spin > kRestSpeed * water;
                }
                // Light or debris, alone and held by no joint or rope, a body whose speed alone
                // says it moves but whose corners stay within the rest limit of where it last
                // moved is rocking in place: it rests. Once its centre of mass strays farther than
                // kJitterMotion it moves, and the countdown starts again. (Falling or thrown, a
                // body leaves that place within a few steps.)
                const bool light = body->invInertia.x > kLightInertia || body->invInertia.y > kLightInertia ||
                                   body->invInertia.z > kLightInertia;
                const bool rocking = (light || body->isDebris()) && alone && !held && fast && !wandered;
                if (rocking) {
                    fast = false;
                    const TVec3 centre = body->transform.transformPoint(body->localCenterOfMass);
                    const TVec3 restCentre = rest.place.transformPoint(body->localCenterOfMass);
                    wandered = (centre - restCentre).lengthSquared() > kJitterMotion * kJitterMotion;
                }
                if (wandered) {
                    body->activeCountdown = Body::kWakeCountdown;
                } else if (fast) {
                    const int32_t raised = body->activeCountdown + kMotionCountdownGain;
                    body->activeCountdown = uint8_t(raised < Body::kWakeCountdown ? raised : Body::kWakeCountdown);
                }
                if (wandered || fast)
                    rest.place = body->transform;
            }
            if (body->activeCountdown > 1) {
                body->activeCountdown--;
                awake = true;
            } else {
                body->velocity *= kRestDamping;
                body->angularVelocity *= kRestDamping;
            }
        }
        for (Body* body : island) {
            if (!body || !body->dynamic)
                continue;
            // A body that fell out of the world has no countdown left even when its island
            // stays awake: its shapes belong with the asleep ones all the same.
            if (!awake && body->activeCountdown != 0)
                body->setInactive();
            else if (body->activeCountdown == 0)
                updateBodyProxies(body);
        }
    }
}

// ---- Tree optimisation and debris ---------------------------------------------------------

void Physics::startOptimizeDbvt()
{
    finishOptimizeDbvt();
    if (sOptimizeGroup)
        return; // another world's optimisation is still in flight
    sOptimizeGroup = new TJobManager::JobGroup<OptimizeDbvtJob>();
    sOptimizeOwner = this;
    for (Dbvt& tree : trees)
        sOptimizeGroup->add(new OptimizeDbvtJob(&tree));
    sOptimizeGroup->submit();
}

void Physics::finishOptimizeDbvt()
{
    if (!sOptimizeGroup || sOptimizeOwner != this)
        return;
    sOptimizeGroup->wait();
    delete sOptimizeGroup;
    sOptimizeGroup = nullptr;
    sOptimizeOwner = nullptr;
}

void Physics::wakeDebrisInBox(const TVec3& min, const TVec3& max)
{
    const TAabb box = TAabb(min, max).grown(kDebrisWakeMargin);
    TInlineArray<Shape*, 64> found;
    trees[kTreeAsleepDebris].queryAabb(box.min, box.max, found);
    for (Shape* shape : found)
        if (Body* body = shape->getBody())
            body->wake();
}
