// The detached-piece pass: after the holes, the shapes of a body may no longer hold together.
// Shapes that touch form groups; every group but one moves onto a new dynamic body. Grouping
// starts with the holes' box as window and widens it by 4 m a pass only while two or more
// groups are still open, so a break near one end of a long structure stays local.
//
// Shape::destructionSlot and Shape::destructionPending are this pass's two bytes on every
// shape: the group index (255 in none) and whether the shape's box still reaches out of the
// window. Between passes every shape is in no group and every group is empty and free.
#include "tlib/base/tlog.h"
#include "tlib/base/trandom.h"
#include "world/destruction/destruction_work.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/physics/physics.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"

namespace {

// A body keeps growing its window while groups are open; far beyond any level, give up.
constexpr int32_t kMaxWindowPasses = 4096;
// New bodies lighter than this get a small random spin.
constexpr float kSpinMassLimit = 1000.0f;
constexpr float kSpin = 0.5f;

Filter groupingFilter()
{
    Filter filter;
    filter.mMask = 0xffff;
    filter.mExclude = SHAPE_QUERY_HELD_TOOL;
    return filter;
}

bool strictlyInside(const TAabb& inner, const TAabb& outer)
{
    return inner.min.x > outer.min.x && inner.min.y > outer.min.y && inner.min.z > outer.min.z &&
           inner.max.x < outer.max.x && inner.max.y < outer.max.y && inner.max.z < outer.max.z;
}

int64_t bodyVoxelCount(const Body* body)
{
    int64_t sum = 0;
    for (Entity* child = body->firstChild; child; child = child->nextSibling)
        if (child->kind == EntityKind::Shape) {
            const Shape* shape = static_cast<const Shape*>(child);
            if (shape->grid)
                sum += shape->grid->voxelCount;
        }
    return sum;
}

} // namespace

// ---- New bodies ---------------------------------------------------------------------------------

Body* Destruction::newBodyLike(const Body* model)
{
    Body* body = new Body(nullptr);
    body->flags |= EntityFlag::destructionMade;
    body->transform = model->transform;
    body->frameTransform = model->frameTransform;
    body->predictedTransform = model->transform;
    body->velocity = model->velocity;
    body->angularVelocity = model->angularVelocity;
    body->setDynamic(model->dynamic);
    if (model->hasFlag(EntityFlag::inheritTags))
        body->copyTagsFrom(model);
    return body;
}

// ---- The pass -----------------------------------------------------------------------------------

void Destruction::detachPieces(const TArray<Body*>& touchedBodies, const TArray<Body*>& splitBodies, const TAabb& box)
{
    TInlineArray<Body*, 64> massBodies;
    TInlineArray<Body*, 64> made;
    TInlineArray<Body*, 64> groupBodies;
    bool staticTouched = false;
    for (Body* body : touchedBodies) {
        const bool wasDynamic = body->dynamic;
        if (!wasDynamic)
            staticTouched = true;
        body->wake();
        if (containsSorted(splitBodies, body)) {
            groupBodies.clear();
            splitBodyIntoGroups(box, body, groupBodies);
            for (Body* piece : groupBodies) {
                piece->setDynamic(true);
                massBodies.push(piece);
                made.push(piece);
            }
        }
        massBodies.push(body);
    }

    // Only dynamic bodies weigh their voxels: a large static body cut by a small hole must not
    // send the mass pass to jobs with nothing to do.
    int64_t volume = 0;
    for (Body* body : massBodies)
        for (Entity* child = body->dynamic ? body->firstChild : nullptr; child; child = child->nextSibling)
            if (child->kind == EntityKind::Shape && static_cast<Shape*>(child)->grid)
                volume += static_cast<Shape*>(child)->grid->getVoxelTotal();
    if (!useJobs(volume >= kDetachMassJobVoxels)) {
        for (Body* body : massBodies)
            body->updateMass();
    } else {
        DestructionStages::updateBodyMassJobs(massBodies);
    }

    // Whatever sleeps on a body that was cut, woken or made may have lost its support: the body
    // may now fall away, or be debris, which never collides with dynamic bodies.
    for (Body* body : touchedBodies)
        if (body->dynamic)
            m_scene->physics()->wakeTouchingBodies(body, false);
    for (Body* body : made)
        if (body->dynamic)
            m_scene->physics()->wakeTouchingBodies(body, false);
    if (staticTouched && box.isValid()) {
        const TAabb copy = box;
        m_scene->physics()->wakeDebrisInBox(copy.min, copy.max);
    }
    for (Body* body : made)
        if (body->invMass > 0.0f && 1.0f / body->invMass < kSpinMassLimit)
            body->angularVelocity += randomDirection(1.0f) * kSpin;
}

void Destruction::splitBodyIntoGroups(const TAabb& box, Body* body, TArray<Body*>& newBodies)
{
    if (body->hasSingleShape())
        return;
    m_scratch->findGroups(body, box);
    for (Body* made : m_scratch->newBodies)
        newBodies.push(made);
    m_scratch->newBodies.clear();
    if (newBodies.isEmpty()) {
        m_scratch->releaseGroups();
        return;
    }

    // The old body, with its handle and tags, keeps the group with the most voxels.
    Body* biggest = nullptr;
    int64_t most = -1;
    for (Body* made : newBodies) {
        const int64_t count = bodyVoxelCount(made);
        if (count > most) {
            most = count;
            biggest = made;
        }
    }
    int64_t kept = 0;
    for (Entity* child = body->firstChild; child && kept < most; child = child->nextSibling)
        if (child->kind == EntityKind::Shape && static_cast<Shape*>(child)->grid)
            kept += static_cast<Shape*>(child)->grid->voxelCount;
    if (kept < most) {
        // Only the group left on the old body trades places: shapes that no window reached
        // may touch nothing of it, and a new body must hold one touching whole.
        m_scratch->closeKeptGroups();
        TInlineArray<Shape*, 64> oldShapes, bigShapes;
        body->getShapes(oldShapes);
        biggest->getShapes(bigShapes);
        for (Shape* shape : oldShapes)
            if (shape->destructionSlot != DestructionScratch::kNoGroup)
                shape->setParent(biggest);
        for (Shape* shape : bigShapes)
            shape->setParent(body);
    }
    m_scratch->releaseGroups();
    for (Body* made : newBodies)
        for (Entity* child = made->firstChild; child; child = child->nextSibling)
            if (child->kind == EntityKind::Shape)
                child->flags |= EntityFlag::destructionMade;
}

// ---- Grouping -----------------------------------------------------------------------------------

DestructionScratch::DestructionScratch()
{
    for (TArray<Shape*>& group : groups)
        group.reserve(256);
    stack.reserve(256);
}

uint8_t DestructionScratch::takeGroup()
{
    for (int32_t g = 0; g <= kMaxGroup; g++) {
        if (!groupInUse[g]) {
            groupInUse[g] = 1;
            liveGroups++;
            return uint8_t(g);
        }
    }
    if (!warned) {
        warned = true;
        TLog::printf(LOG_WARNING, "Destruction: a body has more than %d loose groups; the further ones share the last",
                     kMaxGroup + 1);
    }
    return uint8_t(kMaxGroup);
}

void DestructionScratch::freeGroup(int32_t g)
{
    for (Shape* shape : groups[g]) {
        shape->destructionSlot = kNoGroup;
        shape->destructionPending = 0;
    }
    groups[g].clear();
    if (groupInUse[g]) {
        groupInUse[g] = 0;
        liveGroups--;
    }
}

void DestructionScratch::queryWindowShapes(const TAabb& box, TArray<Shape*>& out)
{
    scene->queryBodyShapesInAabb(body, &out, box.min, box.max, groupingFilter());
}

void DestructionScratch::findGroups(Body* grouped, const TAabb& box)
{
    body = grouped;
    window = box;
    liveGroups = 0;
    warned = false;
    for (int32_t g = 0; g < 256; g++) {
        groupInUse[g] = 0;
        groups[g].clear();
    }
    newBodies.clear();
    windowShapes.clear();

    queryWindowShapes(window, windowShapes);
    for (Shape* shape : windowShapes) {
        if (shape->destructionSlot != kNoGroup)
            continue;
        const uint8_t g = takeGroup();
        shape->destructionSlot = g;
        groups[g].push(shape);
        floodGroup(shape);
    }
    detachCompleteGroups();

    int32_t passes = 0;
    while (liveGroups > 1) {
        if (++passes > kMaxWindowPasses) {
            TLog::printf(LOG_WARNING, "Destruction: grouping body %d did not settle; its shapes stay together",
                         body->handle);
            break;
        }
        window = window.grown(4.0f);
        floodFrontier();
        detachCompleteGroups();
    }
}

void DestructionScratch::floodFrontier()
{
    frontier.clear();
    for (int32_t g = 0; g < 256; g++) {
        if (!groupInUse[g])
            continue;
        for (Shape* shape : groups[g])
            if (shape->destructionPending)
                frontier.push(shape);
    }
    for (Shape* shape : frontier)
        floodGroup(shape);
}

void DestructionScratch::closeKeptGroups()
{
    // The groups left open may reach beyond the last window: flood them with no window at all,
    // so that what they hold is every shape of the body that touches them.
    const float far = 3.0e38f;
    window = TAabb(TVec3(-far, -far, -far), TVec3(far, far, far));
    floodFrontier();
}

void DestructionScratch::releaseGroups()
{
    for (int32_t g = 0; g < 256; g++)
        if (groupInUse[g] || !groups[g].isEmpty())
            freeGroup(g);
    liveGroups = 0;
}

void DestructionScratch::detachCompleteGroups()
{
    TInlineArray<int32_t, 64> inUse;
    for (int32_t g = 0; g < 256; g++)
        if (groupInUse[g])
            inUse.push(g);
    for (int32_t g : inUse) {
        if (liveGroups <= 1)
            break;
        if (!groupInUse[g])
            continue;
        bool complete = true;
        for (const Shape* shape : groups[g])
            if (shape->destructionPending) {
                complete = false;
                break;
            }
        if (!complete)
            continue;
        Body* made = owner->newBodyLike(body);
        for (Shape* shape : groups[g])
            shape->setParent(made);
        newBodies.push(made);
        freeGroup(g);
    }
}

void DestructionScratch::floodGroup(Shape* start)
{
    const Filter filter = groupingFilter();
    TInlineArray<Shape*, 64> found;
    stack.clear();
    stack.push(start);
    while (!stack.isEmpty()) {
        Shape* s = stack.last();
        stack.pop();
        s->destructionPending = strictlyInside(s->worldBounds, window) ? 0 : 1;
        TAabb region;
        for (int a = 0; a < 3; a++) {
            region.min[a] = s->worldBounds.min[a] > window.min[a] ? s->worldBounds.min[a] : window.min[a];
            region.max[a] = s->worldBounds.max[a] < window.max[a] ? s->worldBounds.max[a] : window.max[a];
        }
        if (!region.isValid())
            continue;
        found.clear();
        scene->queryBodyShapesInAabb(body, &found, region.min, region.max, filter);
        for (Shape* t : found) {
            const uint8_t mine = s->destructionSlot;
            if (t->destructionSlot == mine || !scene->physics()->areShapesTouching(s, t))
                continue;
            if (t->destructionSlot == kNoGroup) {
                t->destructionSlot = mine;
                groups[mine].push(t);
                stack.push(t);
                continue;
            }
            // Two groups meet: the higher index joins the lower.
            const uint8_t low = mine < t->destructionSlot ? mine : t->destructionSlot;
            const uint8_t high = mine < t->destructionSlot ? t->destructionSlot : mine;
            for (Shape* moved : groups[high]) {
                moved->destructionSlot = low;
                groups[low].push(moved);
            }
            groups[high].clear();
            if (groupInUse[high]) {
                groupInUse[high] = 0;
                liveGroups--;
            }
        }
    }
}
