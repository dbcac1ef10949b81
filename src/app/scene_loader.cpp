#include "app/scene_loader.h"

#include "tlib/gfx/trenderer_context.h"

SceneLoadingThread::SceneLoadingThread(TRendererContext* renderer, bool threaded)
    : TThread("SceneLoadingThread"), mRenderer(renderer), mThreaded(threaded)
{
}

SceneLoadingThread::~SceneLoadingThread()
{
    // A job still running (the window closed while loading) must not see its job destroyed
    // under it; waiting is bounded by the job itself.
    waitIdle();
    mJob.reset();
    mWork.set();
    if (isStarted())
        join();
}

int32_t SceneLoadingThread::submit(SceneLoadJob& job)
{
    if (!mThreaded) {
        SceneLoadJob local(std::move(job));
        mScriptAllowance.restart();
        TLuaLoadScope load(mScriptAllowance);
        return local();
    }
    waitIdle();
    mScriptAllowance.restart();
    mJob = std::move(job);
    mDone.reset();
    mWork.set();
    return 0;
}

bool SceneLoadingThread::isDone()
{
    return mDone.wait(0);
}

int32_t SceneLoadingThread::takeResult()
{
    if (!isDone())
        return 0;
    const int32_t r = mResult;
    mResult = 0;
    return r;
}

void SceneLoadingThread::waitIdle()
{
    if (!mDone.wait(0))
        mDone.wait(-1);
}

bool SceneLoadingThread::waitForContext()
{
    mStarted.wait(-1);
    return mHasContext.load();
}

void SceneLoadingThread::run()
{
    // The graphics context is taken only where jobs run here. Otherwise they run on the main
    // thread with its own context, and one more context current on the window's surface from
    // this thread would only be one more thing that can fail (a driver may refuse it).
    const bool acquired = mThreaded && mRenderer && mRenderer->acquireContext();
    mHasContext = acquired || !mThreaded || !mRenderer;
    mStarted.set();
    for (;;) {
        mWork.wait(-1);
        if (mJob.isEmpty())
            break;
        mMutex.lock();
        {
            TLuaLoadScope load(mScriptAllowance);
            mResult = mJob();
        }
        mMutex.unlock();
        if (acquired)
            mRenderer->flush();
        mWork.reset();
        mDone.set();
    }
    if (acquired)
        mRenderer->releaseContext();
}
