#include "world/scene/level_load_meter.h"

#include <algorithm>

#include "tlib/base/tcost_account.h"
#include "world/entity/body.h"
#include "world/entity/joint.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/physics/boxoverlaps.h"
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

void LevelLoadMeter::findPiecesOfJoints()
{
    mJointsPlaced = true;
    if (mJoints.isEmpty())
        return;
    // The world boxes of the pieces' shapes and the boxes the joints search, and the pairs that
    // meet: a joint is dropped with the last piece it meets.
    TArray<TAabb> boxes;
    TArray<int32_t> owner;  // a piece's index, or -1 - a joint's
    for (int32_t i = 0; i < mPieces.count(); i++) {
        TArray<Shape*> shapes;
        TArray<Body*> bodies;
        gather(mPieces[i].root, shapes, bodies);
        for (Shape* shape : shapes)
            if (shape->grid && !shape->grid->isEmpty()) {
                boxes.push(shape->grid->getLocalBounds().grown(0.01f).transformed(shape->getWorldTransform()));
                owner.push(i);
            }
    }
    for (int32_t j = 0; j < mJoints.count(); j++) {
        const float reach = std::max(mJoints[j].size, 0.0f) + 0.01f;
        for (int32_t p = 0; p < mJoints[j].pointCount; p++) {
            boxes.push(TAabb(mJoints[j].points[p], mJoints[j].points[p]).grown(reach));
            owner.push(-1 - j);
        }
    }
    TArray<uint8_t> present;
    present.resize(boxes.count());
    for (uint8_t& p : present)
        p = 1;
    // Joints piled on shapes piled on one spot meet pairwise: each pair found and held is paid
    // for, and where the allowance runs out the load stops there, with nothing left out to drop
    // joints with.
    constexpr int64_t kUnitsPerPair = 8;
    TArray<uint64_t> pairs;
    {
        TWorkOn working(nameOfStop(mPieces.count(), "the joints and ropes of"), TWorkOn::Source::Text);
        overlappingBoxPairs(boxes, present, pairs, TCostAccount::workUnitsLeft() / kUnitsPerPair);
        if (!TCostAccount::spendWork(1 + pairs.count() * kUnitsPerPair + boxes.count() / kBatchShapes)) {
            mStopped = true;
            return;
        }
    }
    mLastPieceHandleOfJoint.resize(mJoints.count());
    for (int32_t& last : mLastPieceHandleOfJoint)
        last = -1;
    for (uint64_t pair : pairs) {
        const int32_t a = owner[int32_t(pair & 0xFFFFFFFFu)], b = owner[int32_t(pair >> 32)];
        if ((a < 0) == (b < 0))
            continue;
        const int32_t joint = -1 - std::min(a, b), piece = std::max(a, b);
        mLastPieceHandleOfJoint[joint] = std::max(mLastPieceHandleOfJoint[joint], mPieces[piece].handle);
    }
    mLastPieceHandlesSorted = mLastPieceHandleOfJoint;
    std::sort(mLastPieceHandlesSorted.begin(), mLastPieceHandlesSorted.end());
}

int32_t LevelLoadMeter::jointsReaching(int32_t firstLeftOut) const
{
    if (firstLeftOut >= mPieces.count() || mLastPieceHandlesSorted.isEmpty())
        return 0;
    const int32_t* from = std::lower_bound(mLastPieceHandlesSorted.begin(), mLastPieceHandlesSorted.end(),
                                           mPieces[firstLeftOut].handle);
    return int32_t(mLastPieceHandlesSorted.end() - from);
}

TString LevelLoadMeter::nameOfStop(int32_t firstLeftOut, const char* what) const
{
    const int32_t after = mPieces.count() - firstLeftOut;
    TString name = what ? TString(what) + " " : TString();
    if (after <= 0) {
        name += mLevelName;
    } else {
        name += TString::format("the last %d of %d bodies and loose shapes of %s", after, mMade, mLevelName.c_str());
        const int32_t joints = what ? 0 : jointsReaching(firstLeftOut);
        if (joints > 0)
            name += TString::format(", %d joints and ropes held to them", joints);
    }
    if (mScripts > 0)
        name += TString::format(" and the level's %d scripts", mScripts);
    return name;
}

int32_t LevelLoadMeter::gatherBatch(int32_t first, bool toTheEnd, TArray<Shape*>& shapes, TArray<Body*>& bodies,
                                    int64_t& cells) const
{
    int32_t end = first;
    while (end < mPieces.count() && (toTheEnd || (shapes.count() < kBatchShapes && cells < kBatchCells))) {
        const int32_t shapesBefore = shapes.count();
        gather(mPieces[end++].root, shapes, bodies);
        for (int32_t i = shapesBefore; i < shapes.count(); i++)
            if (shapes[i]->grid)
                cells += shapes[i]->grid->getVoxelTotal();
    }
    return end;
}

void LevelLoadMeter::layWhileAllowed(const Step& step, const char* what)
{
    collectPieces();
    if (mStopped || TCostAccount::workRefused()) {
        mStopped = true;
        return;
    }
    int32_t first = 0;
    while (first < mPieces.count()) {
        TArray<Shape*> shapes;
        TArray<Body*> bodies;
        int64_t cells = 0;
        const int32_t end = gatherBatch(first, false, shapes, bodies, cells);
        TWorkOn working(nameOfStop(end, what), TWorkOn::Source::Text);
        step(shapes, bodies);
        first = end;
        if (!TCostAccount::spendWork(1 + cells / kCellsPerUnit)) {
            mStopped = true;
            return;
        }
    }
}

void LevelLoadMeter::run(const Step& step)
{
    // Collected again at each step: a step between (setting up vehicles) may have made more.
    collectPieces();
    // The walk's stop was the load's one WARNING, and what it made is finished whole.
    if (TCostAccount::workRefused())
        mStopped = true;
    if (!mJointsPlaced && !mStopped)
        findPiecesOfJoints();
    int32_t first = 0;
    while (first < mPieces.count()) {
        TArray<Shape*> shapes;
        TArray<Body*> bodies;
        int64_t cells = 0;
        const int32_t end = gatherBatch(first, mStopped, shapes, bodies, cells);
        if (mStopped) {
            step(shapes, bodies);
            return;
        }
        // The work is named by what a stop here leaves out, for the stop's one WARNING.
        const TString named = nameOfStop(end, nullptr);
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
    // The joints that reach a piece left out go with it (a joint element holding a body is a
    // piece of its own: it goes, or stays, as one).
    for (int32_t j = 0; j < mLastPieceHandleOfJoint.count(); j++) {
        Joint* joint = mJoints[j].joint;
        if (mLastPieceHandleOfJoint[j] >= mPieces[first].handle && !isPiece(joint)) {
            mJointsLeftOut.push(joint);
            delete joint;
        }
    }
    for (int32_t i = first; i < mPieces.count(); i++)
        if (mPieces[i].root->kind == EntityKind::Joint)
            mJointsLeftOut.push(static_cast<Joint*>(mPieces[i].root));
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
