// The content explorer's background walker (content_search.cpp). The shared block is written by
// the frame and read by the thread, both under the explorer's tree lock.
#pragma once

#include "editor/content/content_node.h"
#include "tlib/base/tthread.h"

class EditorContentExplorer;

class EditorContentExplorerSearchThread : public TThread, public ContentSearchYield {
public:
    explicit EditorContentExplorerSearchThread(EditorContentExplorer& owner);
    // Sets quit, wakes the thread and joins it (a walk under way finishes its step first).
    ~EditorContentExplorerSearchThread() override;
    void run() override;
    void yieldPoint() override;
    int32_t requestedGeneration() override;

    EditorContentExplorer& mOwner;
    TEvent wakeEvent;
    TEvent doneEvent;
    TEvent gateEvent;
    bool quit = false;
    int32_t lastGeneration = 0;
    ContentFilter sharedFilter;
    int32_t sharedGeneration = 0;
    bool sharedSubobjects = false;
    OpenCommand sharedOpenRequest = OpenCommand::None;
    bool sharedRebuild = false;
};
