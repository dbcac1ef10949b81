// SceneLoadingThread: the thread that builds levels while the main thread keeps drawing the
// loading screen. It runs one load job at a time. The game object creates and starts it in its
// constructor and destroys it in its destructor; submit, isDone, takeResult and waitIdle belong
// to the main thread, the job to the loading thread.
//
// Hand-over: the done event is set while no job runs. submit waits for it, stores the job,
// resets it and wakes the thread with the work event; the thread runs the job, stores the
// result, resets the work event and sets done again. The result is read only once done is set.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

#include "tlib/base/tthread.h"
#include "tlib/script/tluascript.h"

class TRendererContext;

// A load job: a callable without arguments that returns a SceneLoadResult, kept by value.
// Jobs are small (a pointer, a path and a flag), so they live inline; an empty job runs nothing.
class SceneLoadJob {
public:
    SceneLoadJob() = default;
    template <typename F>
    SceneLoadJob(F f)  // NOLINT: implicit, so that lambdas can be handed over directly
    {
        static_assert(sizeof(F) <= kStorage, "load jobs are kept inline");
        new (mStorage) F(std::move(f));
        mCall = [](void* p) { return int32_t((*static_cast<F*>(p))()); };
        mMove = [](void* to, void* from) {
            new (to) F(std::move(*static_cast<F*>(from)));
            static_cast<F*>(from)->~F();
        };
        mDestroy = [](void* p) { static_cast<F*>(p)->~F(); };
    }
    SceneLoadJob(SceneLoadJob&& other) noexcept { take(other); }
    SceneLoadJob& operator=(SceneLoadJob&& other) noexcept
    {
        if (this != &other) {
            reset();
            take(other);
        }
        return *this;
    }
    SceneLoadJob(const SceneLoadJob&) = delete;
    SceneLoadJob& operator=(const SceneLoadJob&) = delete;
    ~SceneLoadJob() { reset(); }

    bool isEmpty() const { return mCall == nullptr; }
    int32_t operator()() { return mCall ? mCall(mStorage) : 0; }
    void reset()
    {
        if (mDestroy)
            mDestroy(mStorage);
        mCall = nullptr;
        mMove = nullptr;
        mDestroy = nullptr;
    }

private:
    static constexpr size_t kStorage = 64;
    void take(SceneLoadJob& other)
    {
        if (other.mCall) {
            other.mMove(mStorage, other.mStorage);
            mCall = other.mCall;
            mMove = other.mMove;
            mDestroy = other.mDestroy;
            other.mCall = nullptr;
            other.mMove = nullptr;
            other.mDestroy = nullptr;
        }
    }

    alignas(std::max_align_t) unsigned char mStorage[kStorage];
    int32_t (*mCall)(void*) = nullptr;
    void (*mMove)(void*, void*) = nullptr;
    void (*mDestroy)(void*) = nullptr;
};

class SceneLoadingThread : public TThread {
public:
    // threaded: jobs run on this thread; otherwise submit runs them at once on the caller's.
    SceneLoadingThread(TRendererContext* renderer, bool threaded);
    // Lets a running job finish, then wakes the thread without a job and joins it.
    ~SceneLoadingThread() override;

    // Hands a job over (the given object is left empty). Threaded, it waits until the previous
    // job has finished; otherwise it runs the job here. Returns the result of a job it ran
    // here, 0 when the job went to the thread.
    int32_t submit(SceneLoadJob& job);

    // True when no job is running (zero-time test of the done event).
    bool isDone();
    // The result of the finished job, cleared to 0; 0 while a job runs or when none ran.
    int32_t takeResult();
    // Returns once no job runs.
    void waitIdle();
    bool isThreaded() const { return mThreaded; }
    // Waits until the started thread is ready for jobs; false when jobs should run here but the
    // thread could not get the graphics context they need to create GPU resources.
    bool waitForContext();
    // The processor allowance of the scripts the last submitted load starts, restarted with each
    // job: the job runs in a load scope of it, and the main thread opens one around the rest of
    // the load it does itself (the mods' main chunks, the scripts' inits).
    TLuaLoadAllowance& scriptAllowance() { return mScriptAllowance; }

protected:
    void run() override;

private:
    TRendererContext* mRenderer;
    SceneLoadJob mJob;
    TEvent mWork{false};
    TEvent mDone{true};
    TEvent mSpare{true};
    TEvent mStarted{false};
    std::atomic<bool> mHasContext{false};
    TMutex mMutex;
    int32_t mResult = 0;
    bool mThreaded;
    TLuaLoadAllowance mScriptAllowance;
};
