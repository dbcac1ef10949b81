#include "world/scene/level_load_meter.h"

#include <algorithm>

#include "tlib/base/tcost_account.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/scene/scene.h"

LevelLoadMeter::LevelLoadMeter(Scene& scene, const TString& levelName) : mScene(scene), mLevelName(levelName)
{
}

void LevelLoadMeter::gather(Entity* root, TArray<Shape*>& shapes, TArray<Body*>& bodies)
{
    if (root->kind == EntityKind::Shape)
        shapes.push(static_cast<Shape*>(root));
    else if (root->kind == EntityKind::Body)
        bodies.push(static_cast<Body*>(root));
    for (Entity* child = root->firstChild; child; child = child->nextSibling)
        gather(child, shapes, bodies);
}

void LevelLoadMeter::collectPieces()
{
    mPieces.clear();
    // Every root that holds a body or a shape, and each child of the world body that does (its
    // loose shapes), in the order the walk made them: what is left out is what the level names
    // last.
    const auto addIfHolding = [this](Entity* root) {
        TArray<Shape*> shapes;
        TArray<Body*> bodies;
        gather(root, shapes, bodies);
        if (!shapes.isEmpty() || !bodies.isEmpty())
            mPieces.push(Piece{root, root->handle});
    };
    for (Entity* root : mScene.rootList())
        if (root != mScene.worldBody)
            addIfHolding(root);
    if (mScene.worldBody)
        for (Entity* child = mScene.worldBody->firstChild; child; child = child->nextSibling)
            addIfHolding(child);
    std::sort(mPieces.begin(), mPieces.end(), [](const Piece& a, const Piece& b) { return a.handle < b.handle; });
    if (mMade == 0)
        mMade = mPieces.count();
}

void LevelLoadMeter::run(const Step& step)
{
    // Collected again at each step: a step between (setting up vehicles) may have made more.
    collectPieces();
    // The walk's stop was the load's one WARNING, and what it made is finished whole.
    if (TCostAccount::workRefused())
        mStopped = true;
    int32_t first = 0;
    while (first < mPieces.count()) {
        TArray<Shape*> shapes;
        TArray<Body*> bodies;
        int64_t cells = 0;
        int32_t end = first;
        while (end < mPieces.count() && (mStopped || (shapes.count() < kBatchShapes && cells < kBatchCells))) {
            const int32_t shapesBefore = shapes.count();
            gather(mPieces[end++].root, shapes, bodies);
            for (int32_t i = shapesBefore; i < shapes.count(); i++)
                if (shapes[i]->grid)
                    cells += shapes[i]->grid->getVoxelTotal();
        }
        if (mStopped) {
            step(shapes, bodies);
            return;
        }
        // The work is named by what a stop here leaves out, for the stop's one WARNING.
        const int32_t after = mPieces.count() - end;
        const TString named = after > 0 ? TString::format("the last %d of %d bodies and loose shapes of %s", after,
                                                          mMade, mLevelName.c_str())
                                        : mLevelName;
        bool paid;
        {
            // Processor time inside counts against the allowance as the walk's did. The steps'
            // jobs on the workers are not on this thread's clock: the units count their cells.
            TWorkOn working(named, TWorkOn::Source::Text);
            step(shapes, bodies);
            paid = TCostAccount::spendWork(1 + cells / kCellsPerUnit);
        }
        first = end;
        if (!paid) {
            mStopped = true;
            leaveOutFrom(end);
        }
    }
}

void LevelLoadMeter::leaveOutFrom(int32_t first)
{
    if (first >= mPieces.count())
        return;
    for (int32_t i = first; i < mPieces.count(); i++) {
        TArray<Shape*> shapes;
        TArray<Body*> bodies;
        gather(mPieces[i].root, shapes, bodies);
        for (Body* body : bodies)
            mScene.editorIds.remove(body);
    }
    putLeavingPiecesFirst(first);
    // Last made first, as a spawn takes back what it made: each entity then leaves its kind
    // list at the end, where the list's search starts. The level's joints are attached after
    // the load's steps, to the shapes kept.
    for (int32_t i = mPieces.count() - 1; i >= first; i--)
        if (Entity* root = mScene.getEntity(mPieces[i].handle))
            delete root;
    mPieces.resize(first);
}

bool LevelLoadMeter::isPiece(const Entity* entity) const
{
    const auto byHandle = [](const Piece& piece, int32_t handle) { return piece.handle < handle; };
    const Piece* found = std::lower_bound(mPieces.begin(), mPieces.end(), entity->handle, byHandle);
    return found != mPieces.end() && found->root == entity;
}

void LevelLoadMeter::putLeavingPiecesFirst(int32_t first)
{
    // A child unlinks itself with a search from the head of its parent's list: the world body's
    // children that leave (up to hundreds of thousands of boxes) go to the head, last made
    // first, so that each is found at once. Those kept keep their order.
    Entity* world = mScene.worldBody;
    if (!world)
        return;
    Entity* leaving = nullptr;  // built by prepending: the last made ends up first
    Entity* leavingTail = nullptr;
    Entity* keptHead = nullptr;
    Entity* keptTail = nullptr;
    const int32_t firstLeaving = mPieces[first].handle;
    for (Entity* child = world->firstChild; child;) {
        Entity* next = child->nextSibling;
        child->nextSibling = nullptr;
        if (child->handle >= firstLeaving && isPiece(child)) {
            child->nextSibling = leaving;
            leaving = child;
            if (!leavingTail)
                leavingTail = child;
        } else {
            (keptTail ? keptTail->nextSibling : keptHead) = child;
            keptTail = child;
        }
        child = next;
    }
    if (leavingTail) {
        leavingTail->nextSibling = keptHead;
        world->firstChild = leaving;
        world->lastChild = keptTail ? keptTail : leavingTail;
    } else {
        world->firstChild = keptHead;
        world->lastChild = keptTail;
    }
}
