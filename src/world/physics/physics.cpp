#include "world/physics/physics.h"

#include "world/entity/body.h"
#include "world/entity/joint.h"
#include "world/entity/shape.h"
#include "world/physics/nearphase.h"
#include "world/physics/solver.h"

Physics::Physics(Scene* owner) : scene(owner)
{
    for (Dbvt& tree : trees)
        tree.setMargin(kTreeMargin);
    m_solver = new TSolver();
    m_collectGroup = new TJobManager::JobGroup<NearPhaseCollectJob>();
    m_addGroup = new TJobManager::JobGroup<NearPhaseAddContactJob>();
    m_preStepGroup = new TJobManager::JobGroup<PreStepJob>();
    m_broadGroup = new TJobManager::JobGroup<BroadPhaseJob>();
    for (int32_t k = 0; k < kTreeCount; k++)
        m_broadGroup->add(new BroadPhaseJob(this, &pairLists[k], &trees[kBroadPhaseTrees[k][0]], &trees[kBroadPhaseTrees[k][1]]));
}

Physics::~Physics()
{
    finishOptimizeDbvt();
    delete m_broadGroup;
    delete m_preStepGroup;
    delete m_addGroup;
    delete m_collectGroup;
    for (NearPhaseAddContactJob* job : m_addJobs)
        job->release();
    for (NearPhaseCollectJob* job : m_collectJobs)
        job->release();
    delete m_solver;
}

// ---- Filing -------------------------------------------------------------------------------

int32_t Physics::chooseShapeTree(const Shape& shape)
{
    const TAabb& box = shape.worldBounds;
    if (!box.isValid())
        return -1;
    const Body* body = shape.getBody();
    if (body && body->dynamic) {
        int32_t tree = body->activeCountdown != 0 ? kTreeActive : kTreeAsleep;
        return shape.hasShapeFlag(ShapeFlag::Small) ? tree + 1 : tree;
    }
    // Static geometry is split by half the surface area of its box.
    const TVec3 d = box.extent();
    return d.x * d.y + d.y * d.z + d.z * d.x > 8.0f ? kTreeStaticLarge : kTreeStaticSmall;
}

void Physics::updateShapeProxy(Shape* shape)
{
    const int32_t want = chooseShapeTree(*shape);
    const TAabb& box = shape->worldBounds;
    if (want == shape->proxyTree) {
        if (want < 0)
            return;
        if (shape->proxy) {
            trees[want].update(shape->proxy, box.min, box.max);
            return;
        }
    }
    removeShapeProxy(shape);
    shape->proxyTree = want;
    if (want >= 0)
        shape->proxy = trees[want].insert(box.min, box.max, shape);
}

void Physics::updateBodyProxies(Body* body)
{
    for (Entity* child = body->firstChild; child; child = child->nextSibling)
        if (child->kind == EntityKind::Shape)
            updateShapeProxy(static_cast<Shape*>(child));
}

void Physics::removeShapeProxy(Shape* shape)
{
    if (shape->proxyTree >= 0 && shape->proxyTree < kTreeCount && shape->proxy)
        trees[shape->proxyTree].remove(shape->proxy);
    shape->proxyTree = -1;
    shape->proxy = nullptr;
}

void Physics::clearBroadPhase()
{
    // A shape that is still filed must not keep a leaf in a freed block.
    TArray<Shape*> filed;
    for (Dbvt& tree : trees) {
        filed.clear();
        tree.collectLeaves(filed);
        for (Shape* shape : filed) {
            shape->proxyTree = -1;
            shape->proxy = nullptr;
        }
        tree.clear();
    }
    // The last step's lists name bodies and shapes of the level that is going away.
    m_registeredBodies.clear();
    m_impacts.clear();
    m_breakCandidates.clear();
    m_contactWoken.clear();
    m_rest.clear();
    m_crowdWarned = false;
    m_nonFiniteWarned = false;
    m_nonFiniteCount = 0;
    for (NearPhaseCollectJob* job : m_collectJobs)
        job->clear();
    m_collectCount = 0;
    m_solver->begin();
}

// ---- Broad-phase pairs --------------------------------------------------------------------

namespace {
// The bits of a filter key above the layer (bits 0-7) and the mask (bits 8-15).
constexpr int kKeyPhysical = 16, kKeyDynamic = 17, kKeyMassless = 18, kKeySmall = 19;
} // namespace

uint32_t broadPhaseFilterKey(const Shape* s)
{
    const Body* body = s->getBody();
    const bool dynamic = body && body->dynamic;
    return uint32_t(s->collisionLayer) | uint32_t(s->collisionMask) << 8 |
           uint32_t(s->hasShapeFlag(ShapeFlag::Physical)) << kKeyPhysical | uint32_t(dynamic) << kKeyDynamic |
           uint32_t(dynamic && body->invMass == 0.0f) << kKeyMassless |
           uint32_t(s->hasShapeFlag(ShapeFlag::Small)) << kKeySmall;
}

bool broadPhaseFilterKeysMeet(uint32_t p, uint32_t q)
{
    auto bit = [](uint32_t key, int b) { return (key >> b & 1) != 0; };
    if (!bit(p, kKeyPhysical) || !bit(q, kKeyPhysical))
        return false;
    const bool dynP = bit(p, kKeyDynamic), dynQ = bit(q, kKeyDynamic);
    if (!dynP && !dynQ)
        return false;
    if (bit(p, kKeyMassless) || bit(q, kKeyMassless))
        return false;
    // Debris collides only with shapes of bodies that are not dynamic.
    const bool smallP = bit(p, kKeySmall), smallQ = bit(q, kKeySmall);
    if ((smallP && smallQ) || (smallP && dynQ) || (smallQ && dynP))
        return false;
    // Each one's layer in the other's mask.
    return ((q >> 8) & p & 0xFF) != 0 && ((p >> 8) & q & 0xFF) != 0;
}

bool isBroadPhasePairRejected(const Shape* p, const Shape* q)
{
    if (p->getBody() == q->getBody())
        return true;
    if (!broadPhaseFilterKeysMeet(broadPhaseFilterKey(p), broadPhaseFilterKey(q)))
        return true;
    // A connected joint between the two that does not let them collide.
    if (p->firstJoint && q->firstJoint)
        for (const Joint* j = p->firstJoint; j; j = j->nextOn(p))
            if (((j->shapeA == p && j->shapeB == q) || (j->shapeA == q && j->shapeB == p)) && j->connected &&
                !j->collide)
                return true;
    return false;
}

void BroadPhaseJob::run()
{
    Physics::PairList& pairs = *m_pairs;
    // Shapes heaped into one another make pairs with the square of their number: past the
    // bound the pairing is walked again, with fewer pairs for the crowded ones.
    m_crowdedShapes = 0;
    if (!m_treeA->collideTrees(*m_treeB, pairs, CrowdPairs::pairBound(*m_treeB))) {
        pairs.clear();
        m_crowdedShapes = m_crowd.collect(*m_treeA, *m_treeB, pairs);
    }
    // A rejected pair is replaced by the last one and the same place looked at again. Within
    // one tree, which shape of a pair comes first hangs on the tree's shape (the order its
    // leaves came in, which a restored level does not repeat), and the near phase treats the
    // edge voxels of the first and the second shape differently: the lower handle comes first.
    const bool sameTree = m_treeA == m_treeB;
    for (int32_t i = 0; i < pairs.count();) {
        if (isBroadPhasePairRejected(pairs[i].a, pairs[i].b)) {
            pairs[i] = pairs.last();
            pairs.pop();
        } else {
            if (sameTree && pairs[i].b->handle < pairs[i].a->handle) {
                Shape* first = pairs[i].b;
                pairs[i].b = pairs[i].a;
                pairs[i].a = first;
            }
            i++;
        }
    }
}
