// Loading banks and loops by path: resolution, numbered variants, the manager's path maps, load
// jobs, and the level-change steps.
#include "audio/soundbank.h"
#include "audio/soundmanager.h"
#include "audio/taudio.h"
#include "audio/taudiofilestream.h"
#include "audio/taudiosample.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tresource.h"

TString soundPathWithExtension(const TString& path)
{
    return path.endsWith(".ogg", true) ? path : path + ".ogg";
}

// ---- Banks and loops ------------------------------------------------------------------------------

bool SoundBank::load(const TString& name, const TString& inFolder, bool logMissing)
{
    unload();
    path = soundPathWithExtension(name);
    folder = inFolder;
    resolvedPath = resolveResourcePath(path, folder);
    TAudio* mixer = manager->mixer;
    if (TAudioSample* s = mixer->loadSample(resolvedPath))
        variants.push(s);
    if (resolvedPath.endsWith("0.ogg", true)) {
        // The numbered siblings, tried even when the file of 0 is missing.
        const TString base = resolvedPath.replaceAll("0.ogg", "");
        for (int i = 1;; i++) {
            TAudioSample* s = mixer->loadSample(base + TString::format("%d", i) + ".ogg");
            if (!s)
                break;
            variants.push(s);
        }
    }
    if (!variants.isEmpty())
        return true;
    if (logMissing)
        TLog::printf(LOG_ERROR, "Couldn't find sound bank %s", resolvedPath.c_str());
    return false;
}

void SoundBank::reloadIfChanged()
{
    if (resolveResourcePath(path, folder) != resolvedPath)
        load(path, folder, true);
}

bool SoundLoop::load(const TString& name, const TString& inFolder, bool logMissing)
{
    unload();
    path = soundPathWithExtension(name);
    folder = inFolder;
    resolvedPath = resolveResourcePath(path, folder);
    group = manager->worldGroup;
    voice = group->createChild();
    if (TAudioSample* s = manager->mixer->loadSample(resolvedPath)) {
        sample = s;
        voice->setSource(s);
        voice->looping = true;
        voice->volume = 0.0f;
        return true;
    }
    if (logMissing)
        TLog::printf(LOG_ERROR, "Couldn't find sound loop: %s", resolvedPath.c_str());
    return false;
}

bool SoundLoop::openStream(const TString& resolved, TAudioChannel* inGroup)
{
    unload();
    group = inGroup ? inGroup : manager->worldGroup;
    voice = group->createChild();
    auto* decoder = new TAudioFileStreamDecoder<TVorbisDecoder>();
    if (!decoder->open(resolved, true)) {
        delete decoder;
        TLog::printf(LOG_ERROR, "Couldn't find sound loop: %s", resolved.c_str());
        return false;
    }
    stream = decoder;
    // A file that does not decode stays open and silent: no sample plays it.
    if (decoder->decoder.isOpen())
        sample = manager->mixer->createStreamSample(decoder, decoder->decoder.sampleRate(), decoder->decoder.channels());
    if (sample) {
        voice->setSource(sample);
        voice->volume = 0.0f;
    }
    return true;
}

void SoundLoop::reloadIfChanged()
{
    if (resolveResourcePath(path, folder) != resolvedPath)
        load(path, folder, true);
}

// ---- Load jobs ------------------------------------------------------------------------------------

namespace {

// The rule shared by every load with a fallback: only the last attempt reports a missing file.
template <typename Target>
bool loadWithFallback(Target* target, const TString& path, const TString& folder, const TString& fallback)
{
    bool ok = target->load(path, folder, fallback.isEmpty());
    if (!ok && !fallback.isEmpty())
        ok = target->load(fallback, folder, true);
    return ok;
}

}  // namespace

void SoundLoadTask::run()
{
    if (bank)
        succeeded = loadWithFallback(bank, path, folder, fallbackPath);
    else if (loop)
        succeeded = loadWithFallback(loop, path, folder, fallbackPath);
}

void SoundManager::fileLoop(SoundLoop* loop)
{
    TScopedLock hold(loopsLock);
    loops.push(loop);
}

void SoundManager::removeLoop(SoundLoop* loop)
{
    TScopedLock hold(loopsLock);
    for (int32_t i = 0; i < loops.count();) {
        if (loops[i] == loop)
            loops.removeAtSwap(i);
        else
            i++;
    }
}

void SoundManager::loadLoopWithFallback(SoundLoop* loop, const TString& path, const TString& folder,
                                        const TString& fallback)
{
    if (loadWithFallback(loop, path, folder, fallback))
        fileLoop(loop);
}

void SoundManager::queueBankLoad(SoundBank* bank, const TString& path, const TString& folder, const TString& fallback)
{
    SoundLoadTask* task = new SoundLoadTask();
    task->bank = bank;
    task->path = path;
    task->folder = folder;
    task->fallbackPath = fallback;
    task->addRef();
    loadJobs.push(task);
    TJobManager::submit(task);
}

void SoundManager::queueLoopLoad(SoundLoop* loop, const TString& path, const TString& folder, const TString& fallback)
{
    SoundLoadTask* task = new SoundLoadTask();
    task->loop = loop;
    task->path = path;
    task->folder = folder;
    task->fallbackPath = fallback;
    task->addRef();
    loadJobs.push(task);
    TJobManager::submit(task);
}

void SoundManager::finishLoads()
{
    for (SoundLoadTask* task : loadJobs) {
        TJobManager::wait(task);
        if (task->succeeded) {
            if (task->loop)
                fileLoop(task->loop);
            else if (task->bank)
                loadedSounds.push(task->bank);
        }
        task->release();
    }
    loadJobs.clear();
    loadPhase = false;
}

bool SoundManager::isLoadPhase() const
{
    return mLoadingState.load() && loadPhase;
}

void SoundManager::setLoadingState(bool loading)
{
    mLoadingState = loading;
}

// ---- Path maps --------------------------------------------------------------------------------------

SoundBank* SoundManager::loadSound(const TString& path, const TString& folder)
{
    if (SoundBank** found = soundsByPath.findValue(path))
        return *found;
    SoundBank* bank = new SoundBank(this);
    if (bank->load(path, folder, true))
        loadedSounds.push(bank);
    bank->minInterval = 0.01f;
    soundsByPath.set(path, bank);
    return bank;
}

SoundLoop* SoundManager::loadLoop(const TString& path, const TString& folder)
{
    if (SoundLoop** found = loopsByPath.findValue(path))
        return *found;
    SoundLoop* loop = new SoundLoop(this);
    if (isLoadPhase())
        queueLoopLoad(loop, path, folder, TString());
    else
        loadLoopWithFallback(loop, path, folder, TString());
    loopsByPath.set(path, loop);
    return loop;
}

namespace {

template <typename T>
void removeEvery(TArray<T*>& list, T* item)
{
    for (int32_t i = 0; i < list.count();) {
        if (list[i] == item)
            list.removeAtSwap(i);
        else
            i++;
    }
}

}  // namespace

void SoundManager::unloadSound(const TString& path)
{
    SoundBank** found = soundsByPath.findValue(path);
    if (!found)
        return;
    SoundBank* bank = *found;
    soundsByPath.remove(path);
    removeEvery(loadedSounds, bank);
    delete bank;
}

void SoundManager::unloadLoop(const TString& path)
{
    SoundLoop** found = loopsByPath.findValue(path);
    if (!found)
        return;
    SoundLoop* loop = *found;
    loopsByPath.remove(path);
    for (int32_t i = 0; i < loadJobs.count();) {
        SoundLoadTask* task = loadJobs[i];
        if (task->loop == loop) {
            TJobManager::wait(task);
            task->release();
            loadJobs.removeAt(i);
        } else {
            i++;
        }
    }
    removeLoop(loop);
    delete loop;
}

void SoundManager::unloadLevelSounds()
{
    finishLoads();
    loadPhase = true;
    reverb->amount = 0.0f;
    for (auto& entry : soundsByPath) {
        removeEvery(loadedSounds, entry.second);
        delete entry.second;
    }
    soundsByPath.clear();
    for (auto& entry : loopsByPath) {
        removeLoop(entry.second);
        delete entry.second;
    }
    loopsByPath.clear();
    releaseAmbiences();
    TScopedLock hold(loopsLock);
    for (SoundLoop* loop : loops)
        loop->clearRequests();
}

void SoundManager::reloadChanged()
{
    for (SoundBank* bank : loadedSounds)
        bank->reloadIfChanged();
    TScopedLock hold(loopsLock);
    for (SoundLoop* loop : loops)
        if (!loop->path.isEmpty() && !loop->stream)
            loop->reloadIfChanged();
}
