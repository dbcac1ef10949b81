// The content explorer's search thread: rebuilds the roots, walks the tree for a filter and
// applies whole-tree open and close, all without stalling the editor frame. The thread holds
// the tree lock while it works and gives it up at yield points (after one model or XML file, one
// searched node or one node of a whole-tree request), where it waits for the gate that the frame
// closes while it draws the tree. Requests are never queued: the frame overwrites the shared
// block, and a walk checks the generation after every node so that a newer filter stops it.
#include "editor/content/content_explorer.h"
#include "editor/content/content_search_thread.h"

EditorContentExplorerSearchThread::EditorContentExplorerSearchThread(EditorContentExplorer& owner)
    : TThread("EditorContentExplorerSearch"), mOwner(owner), wakeEvent(false), doneEvent(true), gateEvent(true)
{
}

EditorContentExplorerSearchThread::~EditorContentExplorerSearchThread()
{
    mOwner.mLock.lock();
    quit = true;
    mOwner.mLock.unlock();
    gateEvent.set();
    wakeEvent.set();
    join();
}

void EditorContentExplorerSearchThread::yieldPoint()
{
    mOwner.mLock.unlock();
    gateEvent.wait();
    mOwner.mLock.lock();
}

int32_t EditorContentExplorerSearchThread::requestedGeneration()
{
    return quit ? -1 : sharedGeneration;
}

void EditorContentExplorerSearchThread::run()
{
    for (;;) {
        wakeEvent.wait();
        mOwner.mLock.lock();
        if (quit) {
            mOwner.mLock.unlock();
            return;
        }
        for (;;) {
            const ContentFilter filter = sharedFilter;
            const int32_t g = sharedGeneration;
            const bool subobjects = sharedSubobjects;
            const OpenCommand request = sharedOpenRequest;
            const bool rebuild = sharedRebuild;
            sharedOpenRequest = OpenCommand::None;
            sharedRebuild = false;
            if (quit)
                break;
            if (rebuild)
                mOwner.rebuildRoots();
            else if (g == lastGeneration && request == OpenCommand::None)
                break;
            if (g != lastGeneration) {
                TArray<ContentNode*> stack;
                for (int32_t i = 0; i < mOwner.mRoots.count(); i++)
                    if (!mOwner.mRoots[i].search(this, filter, g, subobjects, stack, false))
                        break;
                lastGeneration = g;
            }
            if (request != OpenCommand::None)
                for (int32_t i = 0; i < mOwner.mRoots.count(); i++) {
                    mOwner.mRoots[i].applyToTree(this, request);
                    yieldPoint();
                }
            yieldPoint();
        }
        wakeEvent.reset();
        doneEvent.set();
        const bool leave = quit;
        mOwner.mLock.unlock();
        if (leave)
            return;
    }
}
