// Breaking after the solve (the step's thread). The holes are gathered before any is cut, so a
// body that comes apart under its first holes cannot change where the later ones go.
#include "world/physics/physics_breaking.h"

#include <algorithm>

#include "world/destruction/destruction.h"
#include "world/destruction/holerequest.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/physics/contacts.h"
#include "world/physics/physics.h"
#include "world/physics/solver.h"
#include "world/scene/scene.h"

namespace {

// Candidates between the same two bodies closer than this to a hole's centre join that hole.
constexpr float kMergeDistance = 1.0f;
// A side whose impulse stayed at or below this share of its limit is left whole.
constexpr float kMinRatio = 0.05f;
// Radii of a hole per unit of impulse over limit.
constexpr float kSoftPerRatio = 1.2f;
constexpr float kMediumPerRatio = 0.8f;

bool sameBodies(const BreakCandidate& a, const BreakCandidate& b)
{
    const Body* a0 = a.shapeA->getBody();
    const Body* a1 = a.shapeB->getBody();
    const Body* b0 = b.shapeA->getBody();
    const Body* b1 = b.shapeB->getBody();
    return (a0 == b0 && a1 == b1) || (a0 == b1 && a1 == b0);
}

void dropAt(TArray<BreakCandidate>& candidates, TArray<float>& impulses, int32_t i)
{
    candidates.removeAtSwap(i);
    impulses.removeAtSwap(i);
}

} // namespace

void breakContacts(Scene& scene, TArray<BreakCandidate>& candidates, TArray<float>& impulses)
{
    for (int32_t i = 0; i < candidates.count();) {
        if (impulses[i] < candidates[i].limitA && impulses[i] < candidates[i].limitB)
            dropAt(candidates, impulses, i);
        else
            i++;
    }

    // The holes in the order made, and their bodies once each, sorted by handle (the order of
    // addresses would change from run to run).
    struct BodyHole {
        Body* body;
        HoleRequest hole;
    };
    TInlineArray<BodyHole, 16> made;
    TInlineArray<Body*, 16> bodies;
    auto addHole = [&](Body* body, const TVec3& centre, float ratio) {
        if (!body || !(ratio > kMinRatio))
            return;
        made.push(BodyHole{body, HoleRequest{centre, kSoftPerRatio * ratio, kMediumPerRatio * ratio, 0.0f}});
        insertSortedUnique(bodies, body);
    };

    for (int32_t i = 0; i < candidates.count(); i++) {
        TAabb box(candidates[i].point, candidates[i].point);
        for (int32_t j = i + 1; j < candidates.count();) {
            if (sameBodies(candidates[i], candidates[j]) &&
                (candidates[j].point - box.center()).length() < kMergeDistance) {
                box.include(candidates[j].point);
                dropAt(candidates, impulses, j);
            } else {
                j++;
            }
        }
        const TVec3 centre = box.center();
        addHole(candidates[i].shapeA->getBody(), centre, impulses[i] / candidates[i].limitA);
        addHole(candidates[i].shapeB->getBody(), centre, impulses[i] / candidates[i].limitB);
    }

    TInlineArray<HoleRequest, 16> holes;
    for (Body* body : bodies) {
        holes.clear();
        for (const BodyHole& entry : made)
            if (entry.body == body)
                holes.push(entry.hole);
        scene.destruction()->makeHoles(body, holes, true, nullptr);
    }
    candidates.clear();
    impulses.clear();
}

void Physics::breakAfterSolve()
{
    // The candidates come in the order the near phase's jobs found them, which hangs on the
    // worker count and the trees' shape; nearby candidates merge into one hole in list order.
    // Ordered by their shapes and places, the holes do not hang on either.
    std::sort(m_breakCandidates.begin(), m_breakCandidates.end(), [](const BreakCandidate& x, const BreakCandidate& y) {
        if (x.shapeA->handle != y.shapeA->handle)
            return x.shapeA->handle < y.shapeA->handle;
        if (x.shapeB->handle != y.shapeB->handle)
            return x.shapeB->handle < y.shapeB->handle;
        for (int k = 0; k < 3; k++)
            if (x.point[k] != y.point[k])
                return x.point[k] < y.point[k];
        return x.row < y.row;
    });
    TArray<float> impulses;
    impulses.reserve(m_breakCandidates.count());
    for (const BreakCandidate& candidate : m_breakCandidates) {
        TVec3 rowImpulses(0.0f, 0.0f, 0.0f);
        m_solver->getContactImpulses(candidate.row, rowImpulses);
        impulses.push(rowImpulses.x);
    }
    if (scene && scene->destruction())
        breakContacts(*scene, m_breakCandidates, impulses);
    m_breakCandidates.clear();
}
