// The solver's step: registration, islands, the parallel island jobs, integration and the
// reads after the solve. The row kinds themselves are in solver_rows.cpp.
#include "world/physics/solver.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "world/physics/solver_work.h"

// One of the solver's persistent jobs: takes the step's islands one at a time, largest first,
// until none is left.
class TSolver::TSolverJob : public TJobManager::Job {
public:
    explicit TSolverJob(TSolver* solver) : Job("TSolverJob"), m_solver(solver) {}
    void run() override { m_solver->solveTakenIslands(); }

private:
    TSolver* m_solver;
};

TSolver::TSolver()
{
    const int32_t jobs = TJobManager::processorCount();
    m_jobs = new TJobManager::JobGroup<TSolverJob>();
    for (int32_t i = 0; i < jobs; i++) {
        TSolverJob* job = new TSolverJob(this);
        job->addRef();
        m_islandJobs.push(job);
    }
}

TSolver::~TSolver()
{
    delete m_jobs;
    for (TSolverJob* job : m_islandJobs)
        job->release();
}

void* SolverBatch::append(int32_t size, int32_t& index)
{
    const int32_t at = bytes.count();
    if (at + size > bytes.capacity()) {
        // At least kGrowth more, and at least twice as much: grown by a fixed amount, the batch
        // of a heap's million contacts was copied over thousands of times as it filled.
        const int64_t grown = int64_t(bytes.capacity()) + (size > kGrowth ? size : kGrowth);
        const int64_t doubled = 2 * int64_t(bytes.capacity());
        const int64_t wanted = grown > doubled ? grown : doubled;
        bytes.reserve(int32_t(wanted < INT32_MAX ? wanted : INT32_MAX));
    }
    bytes.resize(at + size);
    index = offsets.count();
    offsets.push(uint32_t(at));
    return bytes.data() + at;
}

// ---- Registration -------------------------------------------------------------------------

void TSolver::begin()
{
    m_bodies.clear();
    // Bodies are watched per step; the count would otherwise keep every later step recording.
    m_watchCount = 0;
    const int32_t batches = 8 * TJobManager::workerCount();
    m_batchCount = batches < kMinBatches ? kMinBatches : (batches > kMaxBatches ? kMaxBatches : batches);
    for (SolverBatch& batch : m_batches)
        batch.clear();
    m_rows.clear();
    m_islands.clear();
    m_ropes = false;
}

int32_t TSolver::addBody(const TTransform& transform, const TTransform& massFrame, float invMass,
                         const TVec3& invInertia, const TVec3& velocity, const TVec3& angularVelocity,
                         const TTransform& anchorFrame, float friction, uint8_t frictionMode, float restitution,
                         uint8_t restitutionMode, int32_t handle, Body* body)
{
    SolverBody& b = m_bodies.push(SolverBody{});
    b.transform = transform;
    b.massFrame = massFrame;
    b.anchorFrame = anchorFrame;
    b.velocity = velocity;
    b.angularVelocity = angularVelocity;
    b.invInertia = invInertia;
    b.invMass = invMass;
    b.friction = friction;
    b.restitution = restitution;
    b.isStatic = invMass == 0.0f && invInertia == TVec3() ? 1 : 0;
    b.handle = handle;
    b.watched = 0;
    b.frictionMode = frictionMode;
    b.restitutionMode = restitutionMode;
    b.body = body;
    return m_bodies.count() - 1;
}

void TSolver::setSteadyPush(int32_t index, const TVec3& push, const TVec3& spin)
{
    m_bodies[index].steadyPush = push;
    m_bodies[index].steadySpin = spin;
}

void TSolver::watchBody(int32_t index)
{
    m_bodies[index].watched = 1;
    m_watchCount++;
}

// ---- Solve --------------------------------------------------------------------------------

void TSolver::solve()
{
    // Merge the batches: batch order, then the order of addition.
    m_rows.clear();
    for (int32_t b = 0; b < m_batchCount; b++) {
        m_batchFirstRow[b] = m_rows.count();
        const SolverBatch& batch = m_batches[b];
        for (int32_t i = 0; i < batch.offsets.count(); i++)
            m_rows.push(batch.row(i));
    }
    m_batchFirstRow[m_batchCount] = m_rows.count();

    m_solveCount++;
    buildIslands();

    const int32_t bodyCount = m_bodies.count();
    m_work.resize(bodyCount);
    m_velocities.resize(2 * bodyCount);

    // Hit lists for the watched bodies only.
    m_hitSlot.resize(bodyCount);
    int32_t watched = 0;
    for (int32_t i = 0; i < bodyCount; i++)
        m_hitSlot[i] = m_bodies[i].watched ? watched++ : -1;
    if (m_hitLists.count() < watched)
        m_hitLists.resize(watched);
    for (int32_t i = 0; i < watched; i++)
        m_hitLists[i].hits.clear();

    // Work records laid out in sorted row order.
    const int32_t rowCount = m_rows.count();
    m_workOffsets.resize(rowCount);
    uint32_t size = 0;
    for (int32_t s = 0; s < rowCount; s++) {
        m_workOffsets[s] = size;
        size += uint32_t(solverWorkSize(m_rows[m_sortedRowToIndex[s]]->kind));
    }
    if (uint32_t(m_workStore.count()) < size)
        m_workStore.resize(int32_t((size + kWorkGrowth - 1) / kWorkGrowth * kWorkGrowth));

    // Static bodies are shared by islands, so they are prepared here, read-only from then on.
    for (int32_t s = 0; s < bodyCount; s++) {
        if (m_bodies[m_sortedBodyToIndex[s]].isStatic) {
            prepareBody(s);
            m_velocities[2 * s] = m_work[s].velocity;
            m_velocities[2 * s + 1] = m_work[s].angularVelocity;
        }
    }

    // Islands, largest first: the order in which they are taken.
    TArray<int32_t>& order = m_islandOrder;
    order.resize(m_islands.count());
    for (int32_t i = 0; i < m_islands.count(); i++)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](int32_t x, int32_t y) {
        if (m_islands[x].rowCount != m_islands[y].rowCount)
            return m_islands[x].rowCount > m_islands[y].rowCount;
        return x < y;
    });
    TArray<SolverIsland>& sorted = m_islandScratch;
    sorted.resize(m_islands.count());
    for (int32_t i = 0; i < order.count(); i++)
        sorted[i] = m_islands[order[i]];
    int64_t load = 0;
    for (int32_t i = 0; i < order.count(); i++) {
        m_islands[i] = sorted[i];
        load += m_islands[i].rowCount + m_islands[i].bodyCount;
    }

    // Islands are independent, so who solves one does not change its result. Each job (and this
    // thread) takes the next island until none is left: a worker that the machine holds up
    // keeps back only the island it is on, and the large islands, taken first, are spread over
    // all threads. A step with little to solve is solved here: waking workers would cost more
    // than the solve. Jobs never outnumber the islands beyond the first.
    m_nextIsland.store(0, std::memory_order_relaxed);
    const int32_t jobs =
        load < kJobLoad ? 0 : std::min({TJobManager::workerCount(), m_islandJobs.count(), m_islands.count() - 1});
    if (jobs <= 0) {
        solveTakenIslands();
    } else {
        m_jobs->clear();
        for (int32_t j = 0; j < jobs; j++) {
            m_islandJobs[j]->reset();
            m_jobs->add(m_islandJobs[j]);
        }
        m_jobs->submit();
        solveTakenIslands();
        // Jobs that no worker started find nothing left to take.
        for (int32_t j = jobs - 1; j >= 0; j--)
            (*m_jobs)[j]->runInline();
        m_jobs->wait();
    }

    if (m_watchCount > 0)
        for (const SolverIsland& island : m_islands)
            recordHits(island);
}

void TSolver::buildIslands()
{
    const int32_t bodyCount = m_bodies.count();
    const int32_t rowCount = m_rows.count();

    // One edge pair per run of rows between the same two movable bodies. The key needs both
    // indices whole: 32 bits each.
    m_graph.reset(bodyCount);
    uint64_t previous = ~uint64_t(0);
    for (int32_t r = 0; r < rowCount; r++) {
        const uint32_t a = uint32_t(m_rows[r]->bodyA), b = uint32_t(m_rows[r]->bodyB);
        if (m_bodies[a].isStatic || m_bodies[b].isStatic)
            continue;
        const uint64_t key = uint64_t(b) << 32 | a;
        if (key == previous)
            continue;
        previous = key;
        m_graph.addEdge() = {a, b};
        m_graph.addEdge() = {b, a};
    }
    m_graph.labelComponents();
    const int32_t islandCount = m_graph.componentCount;

    m_islands.resize(islandCount);
    for (SolverIsland& island : m_islands)
        island = SolverIsland{0, 0, 0, 0, false, false};

    // Bodies by island, increasing index within an island (a counting sort).
    for (int32_t i = 0; i < bodyCount; i++)
        m_islands[m_graph.component[i]].bodyCount++;
    // A row goes with body A, or with B when A is static.
    TArray<int32_t>& rowIsland = m_sortedRowToIndex; // scratch until the row order is built
    rowIsland.resize(rowCount);
    for (int32_t r = 0; r < rowCount; r++) {
        const int32_t a = m_rows[r]->bodyA;
        const int32_t owner = m_bodies[a].isStatic ? m_rows[r]->bodyB : a;
        rowIsland[r] = m_graph.component[owner];
        m_islands[rowIsland[r]].rowCount++;
    }
    int32_t firstBody = 0, firstRow = 0;
    for (SolverIsland& island : m_islands) {
        island.firstBody = firstBody;
        island.firstRow = firstRow;
        firstBody += island.bodyCount;
        firstRow += island.rowCount;
    }

    m_sortedBodyToIndex.resize(bodyCount);
    m_bodyToSorted.resize(bodyCount);
    TArray<int32_t>& fill = m_islandFill;
    fill.resize(islandCount);
    for (int32_t c = 0; c < islandCount; c++)
        fill[c] = 0;
    for (int32_t i = 0; i < bodyCount; i++) {
        const int32_t c = m_graph.component[i];
        const int32_t s = m_islands[c].firstBody + fill[c]++;
        m_sortedBodyToIndex[s] = i;
        m_bodyToSorted[i] = s;
    }

    // Rows by island, then by key within each island, then by the tie key (contacts of two
    // pairs whose keys meet), and only then by row index, which hangs on how many jobs
    // collected the contacts: keys and tie keys together are unique among contacts.
    m_sortScratch.resize(rowCount);
    for (int32_t c = 0; c < islandCount; c++)
        fill[c] = 0;
    for (int32_t r = 0; r < rowCount; r++) {
        const int32_t c = rowIsland[r];
        m_sortScratch[m_islands[c].firstRow + fill[c]++] = RowOrder{m_rows[r]->key, r, m_rows[r]->tie};
    }
    for (const SolverIsland& island : m_islands)
        if (island.rowCount > 1)
            std::sort(m_sortScratch.begin() + island.firstRow,
                      m_sortScratch.begin() + island.firstRow + island.rowCount);
    m_rowToSorted.resize(rowCount);
    for (int32_t s = 0; s < rowCount; s++) {
        const int32_t r = m_sortScratch[s].row;
        m_sortedRowToIndex[s] = r;
        m_rowToSorted[r] = s;
    }

    // Odd iterations: each run of contact rows on one level backwards, other rows in place.
    m_oddOrder.resize(rowCount);
    for (const SolverIsland& island : m_islands) {
        const int32_t end = island.firstRow + island.rowCount;
        for (int32_t s = island.firstRow; s < end;) {
            int32_t runEnd = s + 1;
            if (m_rows[m_sortedRowToIndex[s]]->kind == SOLVER_ROW_CONTACT) {
                const uint32_t level = m_sortScratch[s].key >> kKeyLevelShift;
                while (runEnd < end && m_rows[m_sortedRowToIndex[runEnd]]->kind == SOLVER_ROW_CONTACT &&
                       m_sortScratch[runEnd].key >> kKeyLevelShift == level)
                    runEnd++;
            }
            for (int32_t k = s; k < runEnd; k++)
                m_oddOrder[k] = s + runEnd - 1 - k;
            s = runEnd;
        }
    }
}

void TSolver::prepareBody(int32_t s)
{
    const SolverBody& b = m_bodies[m_sortedBodyToIndex[s]];
    SolverWorkBody& w = m_work[s];
    w.start = b.transform;
    w.anchor.pos = b.transform.transformPoint(b.anchorFrame.pos);
    w.anchor.rot = b.transform.rot * b.anchorFrame.rot;
    w.anchor.rot.normalize();
    w.massFrame = b.massFrame;
    w.centreOfMass = b.transform.transformPoint(b.massFrame.pos);
    w.principal = b.transform.rot * b.massFrame.rot;
    w.startPrincipal = w.principal;
    w.velocity = TQuat::rotateInverse(w.principal, b.velocity);
    w.angularVelocity = TQuat::rotateInverse(w.principal, b.angularVelocity);
    for (int k = 0; k < 3; k++) {
        const float w0 = w.angularVelocity[k];
        w.angularMin[k] = fminf(w0 - kAngularWindow, -kAngularWindow);
        w.angularMax[k] = fmaxf(w0 + kAngularWindow, kAngularWindow);
    }
    // A steady push given before the step (the water's lift) is a force as gravity is: the rows
    // measure the bodies' approach without it, and the solve gives it back with gravity. Counted
    // in the approach, the lift of a plank pressed up against a rock ceiling came back from the
    // rock as bounce every step: it swung at 1 to 5 cm/s in place and never slept.
    w.velocity -= TQuat::rotateInverse(w.principal, b.steadyPush);
    w.angularVelocity -= TQuat::rotateInverse(w.principal, b.steadySpin);
    w.invInertia = b.invInertia;
    w.invMass = b.invMass;
    w.friction = fmaxf(b.friction, 0.0f);
    w.restitution = fmaxf(b.restitution, 0.0f);
    w.flags = b.isStatic ? SolverWorkBody::kStatic : 0;
    w.strongestNormalImpulse = 0.0f;
    w.pressed = TVec3();
    w.frictionMode = b.frictionMode <= 4 ? b.frictionMode : 0;
    w.restitutionMode = b.restitutionMode <= 4 ? b.restitutionMode : 0;
    solverMatrixFromQuat(w.startPrincipal, w.principalMatrix);
    solverMatrixFromQuat(w.anchor.rot * b.transform.rot.conjugate(), w.anchorMatrix);
}

void TSolver::solveTakenIslands()
{
    const int32_t count = m_islands.count();
    for (int32_t i = m_nextIsland.fetch_add(1, std::memory_order_relaxed); i < count;
         i = m_nextIsland.fetch_add(1, std::memory_order_relaxed))
        solveIsland(i);
}

void TSolver::solveIsland(int32_t index)
{
    const SolverIsland& island = m_islands[index];
    const int32_t bodyEnd = island.firstBody + island.bodyCount;
    for (int32_t s = island.firstBody; s < bodyEnd; s++)
        if (!m_bodies[m_sortedBodyToIndex[s]].isStatic)
            prepareBody(s);
    for (int32_t r = island.firstRow; r < island.firstRow + island.rowCount; r++)
        prepareRow(r);
    // An island where ropes pull, or where joints are chained, is solved in substeps (see
    // solveSubsteps); all others in one.
    const bool ropes = m_ropes && holdsRopes(island);
    const bool chains = linkJointChains(island);
    const bool substepped = ropes || chains;
    // Each island is solved by one thread; the sleep pass reads the marks after the solve.
    m_islands[index].substepped = substepped;
    // Held: joints or ropes hold its bodies and no wheel carries it. A vehicle on its wheels
    // (a crane with its boom on a hinge) stands on its suspension, which springs as contacts
    // jitter: it is not hanging, whatever its joints.
    bool joints = ropes, wheels = false;
    for (int32_t r = island.firstRow; r < island.firstRow + island.rowCount && !wheels; r++) {
        const int32_t kind = reinterpret_cast<const SolverWorkHeader*>(m_workStore.data() + m_workOffsets[r])->kind;
        joints = joints || kind == SOLVER_ROW_JOINT;
        wheels = kind == SOLVER_ROW_WHEEL;
    }
    m_islands[index].held = joints && !wheels;
    if (substepped) {
        solveSubsteps(island, ropes ? kRopeSubsteps : kChainSubsteps, ropes ? kRopeSubstepPasses : kChainSubstepPasses, chains);
    } else {
        for (int32_t s = island.firstBody; s < bodyEnd; s++) {
            SolverWorkBody& w = m_work[s];
            if (w.flags & SolverWorkBody::kStatic)
                continue;
            const SolverBody& b = m_bodies[m_sortedBodyToIndex[s]];
            w.velocity += TQuat::rotateInverse(w.startPrincipal, gravity) * timeStep +
                          TQuat::rotateInverse(w.startPrincipal, b.steadyPush);
            w.angularVelocity += TQuat::rotateInverse(w.startPrincipal, b.steadySpin);
            m_velocities[2 * s] = w.velocity;
            m_velocities[2 * s + 1] = w.angularVelocity;
        }
        for (int32_t i = 0; i < kIterations; i++) {
            solveRows(island, (i & 1) != 0);
            clampAngularVelocities(island);
        }
        propagateShocks(island);
        capSpeeds(island);
        for (int32_t s = island.firstBody; s < bodyEnd; s++) {
            SolverWorkBody& w = m_work[s];
            if (w.flags & SolverWorkBody::kStatic)
                continue;
            w.velocity = m_velocities[2 * s];
            w.angularVelocity = m_velocities[2 * s + 1];
        }
    }
    integrateIsland(island, substepped);
    if (ropes)
        projectRopes(island);
}

void TSolver::clampAngularVelocities(const SolverIsland& island)
{
    for (int32_t s = island.firstBody; s < island.firstBody + island.bodyCount; s++) {
        const SolverWorkBody& w = m_work[s];
        if (w.flags & SolverWorkBody::kStatic)
            continue;
        TVec3& omega = m_velocities[2 * s + 1];
        for (int k = 0; k < 3; k++) {
            if (omega[k] < w.angularMin[k])
                omega[k] = w.angularMin[k];
            else if (omega[k] > w.angularMax[k])
                omega[k] = w.angularMax[k];
        }
    }
}

void TSolver::capSpeeds(const SolverIsland& island)
{
    const float most = maxSpeed * maxSpeed;
    for (int32_t s = island.firstBody; s < island.firstBody + island.bodyCount; s++) {
        if (m_work[s].flags & SolverWorkBody::kStatic)
            continue;
        TVec3& velocity = m_velocities[2 * s];
        const float speed2 = velocity.lengthSquared();
        if (speed2 > most)
            velocity *= maxSpeed / sqrtf(speed2);
    }
}

void TSolver::integrateIsland(const SolverIsland& island, bool moved)
{
    const int32_t bodyEnd = island.firstBody + island.bodyCount;
    // Static bodies keep their flags: other islands read them while this one runs.
    for (int32_t s = island.firstBody; s < bodyEnd; s++) {
        if (m_work[s].flags & SolverWorkBody::kStatic)
            continue;
        m_work[s].flags |= SolverWorkBody::kAnchorHeld | SolverWorkBody::kSliding;
        m_work[s].strongestNormalImpulse = 0.0f;
        m_work[s].pressed = TVec3();
    }
    for (int32_t r = island.firstRow; r < island.firstRow + island.rowCount; r++) {
        const SolverWorkHeader* h = reinterpret_cast<const SolverWorkHeader*>(m_workStore.data() + m_workOffsets[r]);
        if (h->kind != SOLVER_ROW_CONTACT)
            continue;
        const SolverContactWork& c = *reinterpret_cast<const SolverContactWork*>(h);
        const float normal = c.rows[0].lambda;
        const float grip = c.friction * normal;
        const bool sliding = grip <= fabsf(c.rows[1].lambda) || grip <= fabsf(c.rows[2].lambda);
        SolverWorkBody& a = m_work[h->a];
        SolverWorkBody& b = m_work[h->b];
        SolverWorkBody* sides[2] = {&a, &b};
        if (normal > 0.0f && !((a.flags | b.flags) & SolverWorkBody::kStatic)) {
            const TVec3 push = reinterpret_cast<const SolverContactRecord*>(m_rows[m_sortedRowToIndex[r]])->normal * normal;
            a.pressed += push;
            b.pressed -= push;
        }
        for (SolverWorkBody* w : sides) {
            if (w->flags & SolverWorkBody::kStatic)
                continue;
            if (normal > w->strongestNormalImpulse) {
                w->strongestNormalImpulse = normal;
                w->flags = sliding ? (w->flags | SolverWorkBody::kSliding) : (w->flags & ~SolverWorkBody::kSliding);
            }
        }
        if (h->flags & SolverWorkHeader::kDrifted) {
            for (SolverWorkBody* w : sides)
                if (!(w->flags & SolverWorkBody::kStatic))
                    w->flags &= ~SolverWorkBody::kAnchorHeld;
        }
    }
    for (int32_t s = island.firstBody; s < bodyEnd; s++) {
        SolverWorkBody& w = m_work[s];
        if (w.flags & SolverWorkBody::kStatic)
            continue;
        if ((w.flags & SolverWorkBody::kSliding) || !(w.flags & SolverWorkBody::kAnchorHeld))
            w.anchor = w.start;
        if (moved)
            continue;
        w.centreOfMass += TQuat::rotate(w.principal, w.velocity) * timeStep;
        const float spin2 = w.angularVelocity.lengthSquared();
        if (spin2 > 0.0001f) {
            const float spin = sqrtf(spin2);
            const TVec3 axis = TQuat::rotate(w.principal, w.angularVelocity * (1.0f / spin));
            w.principal = TQuat::fromAxisAngle(axis, spin * timeStep) * w.principal;
            w.principal.normalize();
        }
    }
}

void TSolver::recordHits(const SolverIsland& island)
{
    for (int32_t r = island.firstRow; r < island.firstRow + island.rowCount; r++) {
        const SolverWorkHeader* h = reinterpret_cast<const SolverWorkHeader*>(m_workStore.data() + m_workOffsets[r]);
        if (h->kind != SOLVER_ROW_CONTACT)
            continue;
        const SolverContactWork& c = *reinterpret_cast<const SolverContactWork*>(h);
        const int32_t ia = m_sortedBodyToIndex[h->a], ib = m_sortedBodyToIndex[h->b];
        const float strength = -c.friction * c.rows[0].lambda;
        const TVec3& point = reinterpret_cast<const SolverContactRecord*>(m_rows[m_sortedRowToIndex[r]])->point;
        for (int side = 0; side < 2; side++) {
            const int32_t own = side == 0 ? ia : ib, other = side == 0 ? ib : ia;
            if (m_hitSlot[own] < 0)
                continue;
            TArray<BodyHit>& list = m_hitLists[m_hitSlot[own]].hits;
            BodyHit hit{own, other, point, side == 0 ? c.rows[0].linA : c.rows[0].linB,
                        m_bodies[own].velocity, m_bodies[other].velocity, strength};
            int32_t at = -1;
            for (int32_t i = 0; i < list.count() && at < 0; i++)
                if (list[i].otherHandle == other)
                    at = i;
            if (at >= 0)
                list[at] = hit;
            else
                list.push(hit);
        }
    }
}

// ---- Reads --------------------------------------------------------------------------------

void TSolver::getBodyState(int32_t index, TTransform& transform, TVec3& velocity, TVec3& angularVelocity,
                           TTransform& anchorFrame, Body** body) const
{
    const SolverWorkBody& w = m_work[m_bodyToSorted[index]];
    transform.rot = w.principal * w.massFrame.rot.conjugate();
    transform.pos = w.centreOfMass - TQuat::rotate(transform.rot, w.massFrame.pos);
    velocity = TQuat::rotate(w.startPrincipal, w.velocity);
    angularVelocity = TQuat::rotate(w.startPrincipal, w.angularVelocity);
    anchorFrame.rot = transform.rot.conjugate() * w.anchor.rot;
    anchorFrame.rot.normalize();
    anchorFrame.pos = TQuat::rotateInverse(transform.rot, w.anchor.pos - transform.pos);
    if (body)
        *body = m_bodies[index].body;
}

void TSolver::collectHits(int32_t index, TArray<BodyHit>& hits, TArray<int32_t>& touching) const
{
    TInlineArray<BodyHit, 16> taken;
    if (index >= 0 && index < m_hitSlot.count() && m_hitSlot[index] >= 0)
        for (const BodyHit& hit : m_hitLists[m_hitSlot[index]].hits)
            taken.push(hit);
    int32_t kept = 0;
    for (int32_t i = 0; i < touching.count(); i++) {
        const int32_t handle = touching[i];
        int32_t at = -1;
        for (int32_t k = 0; k < taken.count() && at < 0; k++)
            if (m_bodies[taken[k].otherHandle].handle == handle)
                at = k;
        if (at < 0)
            continue;
        taken.removeAtSwap(at);
        touching[kept++] = handle;
    }
    touching.resize(kept);
    hits.clear();
    for (BodyHit hit : taken) {
        const int32_t other = m_bodies[hit.otherHandle].handle;
        hit.ownHandle = m_bodies[hit.ownHandle].handle;
        hit.otherHandle = other;
        hits.push(hit);
        touching.push(other);
    }
}

int32_t TSolver::rowIndexFromHandle(int32_t handle) const
{
    const int32_t batch = handle >> kHandleShift;
    return m_batchFirstRow[batch] + (handle & ((1 << kHandleShift) - 1));
}

const uint8_t* TSolver::workRecord(int32_t handle) const
{
    const int32_t batch = handle >> kHandleShift;
    if (handle < 0 || batch >= m_batchCount)
        return nullptr;
    const int32_t row = rowIndexFromHandle(handle);
    if (row >= m_batchFirstRow[batch + 1] || row >= m_rowToSorted.count())
        return nullptr;
    return m_workStore.data() + m_workOffsets[m_rowToSorted[row]];
}

void TSolver::getContactImpulses(int32_t handle, TVec3& out) const
{
    const uint8_t* record = workRecord(handle);
    if (!record || reinterpret_cast<const SolverWorkHeader*>(record)->kind != SOLVER_ROW_CONTACT)
        return;
    const SolverContactWork& c = *reinterpret_cast<const SolverContactWork*>(record);
    out = TVec3(c.rows[0].lambda, c.rows[1].lambda, c.rows[2].lambda);
}

void TSolver::getRowImpulse(int32_t handle, float& out) const
{
    const uint8_t* record = workRecord(handle);
    if (!record)
        return;
    switch (reinterpret_cast<const SolverWorkHeader*>(record)->kind) {
    case SOLVER_ROW_LINEAR:
        out = reinterpret_cast<const SolverLinearWork*>(record)->row.lambda;
        break;
    case SOLVER_ROW_ANGULAR:
        out = reinterpret_cast<const SolverAngularWork*>(record)->row.lambda;
        break;
    case SOLVER_ROW_WHEEL:
        out = reinterpret_cast<const SolverWheelWork*>(record)->row.lambda;
        break;
    default:
        break;
    }
}

void TSolver::getIslandBodies(int32_t island, TArray<Body*>& out) const
{
    const SolverIsland& i = m_islands[island];
    for (int32_t s = i.firstBody; s < i.firstBody + i.bodyCount; s++)
        out.push(m_bodies[m_sortedBodyToIndex[s]].body);
}
