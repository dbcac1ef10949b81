// How the physics step runs its fan-outs: the jobs of a group go to the workers, and the thread
// that steps takes a share itself. Used by the world's step and by the solver, on the stepping
// thread only.
//
//   group.clear(); for (...) group.add(job);   // jobs that carry enough work to be worth it
//   runSharingWithCaller(group);               // returns when every job has run
#pragma once

#include "tlib/base/tjobs.h"

// Submits the group, then runs on the calling thread every job that no worker has started yet
// (last first, as the workers take them from the front), and waits only for the jobs a worker
// took. On a busy machine a woken worker may start a time slice late; the step then goes on
// without it rather than wait, so that it is never much slower than on one thread.
template <typename T>
void runSharingWithCaller(TJobManager::JobGroup<T>& group)
{
    if (group.jobCount() == 0)
        return;
    group.submit();
    for (int i = group.jobCount() - 1; i >= 0; i--)
        group[i]->runInline();
    group.wait();
}
