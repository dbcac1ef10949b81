// Loading banks and loops by path: resolution, numbered variants, the manager's path maps, load
// jobs, loads in slices over frames, and the level-change steps.
#include "audio/soundbank.h"
#include "audio/soundmanager.h"
#include "audio/taudio.h"
#include "audio/taudiochannel.h"
#include "audio/taudiofilestream.h"
#include "audio/taudiosample.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tresumable_work.h"

TString soundPathWithExtension(const TString& path)
{
    return path.endsWith(".ogg", true) ? path : path + ".ogg";
}

// ---- Banks and loops ------------------------------------------------------------------------------

namespace {

// The line of a sound not found: the file looked at as a path the user can open (without the
// resource manager's "RAW:" mark), the name as the caller wrote it, and the folder really
// searched: the sound folder a plain name goes below, or for a path of its own ("MOD/...",
// "LEVEL/...") the folder that path leads to.
void logMissingSound(const char* what, const TString& name, const TString& path, const TString& folder,
                     const TString& resolved)
{
    const TString file = resolved.startsWith("RAW:") ? resolved.mid(4) : resolved;
    // The resource manager puts the folder only below the data folder of a plain name.
    const bool ownPath = path.startsWith("MOD") || path.startsWith("LEVEL") || path.startsWith("BUILT-IN") ||
                         path.startsWith("CREATIVE") || path.startsWith("RAW:");
    const bool belowFolder = !folder.isEmpty() && !ownPath;
    const TString searched = belowFolder ? folder : getPathFolder(file);
    TLog::printf(LOG_ERROR, "Couldn't find sound %s %s (\"%s\" looked for in the folder \"%s\")", what, file.c_str(),
                 name.c_str(), searched.c_str());
}

// A sound looked for that is not there, in either of the forms a sound is stored in.
bool isMissingSoundFile(const TString& resolved)
{
    return !fileExists(resolved) && !fileExists(resolved + ".skv");
}

}  // namespace

bool SoundBank::isMissing() const
{
    // A bank waiting its turn to load has no resolved path until its load runs.
    return variants.isEmpty() && !resolvedPath.isEmpty() && isMissingSoundFile(resolvedPath);
}

bool SoundLoop::isMissing() const
{
    // A loop queued for a load has no resolved path until the load runs.
    return !sample && !stream && !resolvedPath.isEmpty() && isMissingSoundFile(resolvedPath);
}

bool SoundBank::load(const TString& name, const TString& inFolder, bool logMissing, ResourceOrigin pathOrigin)
{
    unload();
    path = soundPathWithExtension(name);
    folder = inFolder;
    origin = pathOrigin;
    resolvedPath = resolveResourcePath(path, folder, origin);
    TAudio* mixer = manager->mixer;
    // The bank as a whole is refused for its owner when its variants spent the allowance: the
    // ones decoded before the stop are not paid for again either.
    TWorkOn bank(resolvedPath);
    cutShort = false;
    if (bank.refused())
        return false;
    if (TAudioSample* s = mixer->loadSample(resolvedPath))
        variants.push(s);
    cutShort = TCostAccount::workCutShort();
    if (resolvedPath.endsWith("0.ogg", true)) {
        // The numbered siblings, tried even when the file of 0 is missing.
        const TString base = resolvedPath.replaceAll("0.ogg", "");
        // Each is decoded and held at its own cost, from the account and the work allowance the
        // load runs under; once the allowance is spent the rest are not tried.
        for (int i = 1; !TCostAccount::workRefused(); i++) {
            TAudioSample* s = mixer->loadSample(base + TString::format("%d", i) + ".ogg");
            if (!s)
                break;
            variants.push(s);
        }
        cutShort = TCostAccount::workCutShort();
    }
    if (!variants.isEmpty())
        return true;
    // A file that is there was refused, and its loader said why.
    if (logMissing && isMissing())
        logMissingSound("bank", name, path, folder, resolvedPath);
    return false;
}

void SoundBank::reloadIfChanged()
{
    if (resolveResourcePath(path, folder, origin) != resolvedPath)
        load(path, folder, true, origin);
}

bool SoundLoop::load(const TString& name, const TString& inFolder, bool logMissing, ResourceOrigin pathOrigin)
{
    unload();
    path = soundPathWithExtension(name);
    folder = inFolder;
    origin = pathOrigin;
    resolvedPath = resolveResourcePath(path, folder, origin);
    group = manager->worldGroup;
    voice = group->createChild();
    TAudioSample* s = manager->mixer->loadSample(resolvedPath);
    cutShort = TCostAccount::workCutShort();
    if (s) {
        sample = s;
        voice->setSource(s);
        voice->looping = true;
        voice->volume = 0.0f;
        return true;
    }
    // As for a bank: a file that is there was refused or cut short, and its loader said why.
    if (logMissing && isMissingSoundFile(resolvedPath))
        logMissingSound("loop:", name, path, folder, resolvedPath);
    return false;
}

bool SoundLoop::openStream(const TString& resolved, TAudioChannel* inGroup)
{
    auto* decoder = new TAudioFileStreamDecoder<TVorbisDecoder>();
    if (!decoder->open(resolved, true)) {
        delete decoder;
        unload();
        TLog::printf(LOG_ERROR, "Couldn't find sound loop: %s", resolved.c_str());
        return false;
    }
    playStream(decoder, inGroup);
    return true;
}

void SoundLoop::playStream(TAudioFileStreamDecoder<TVorbisDecoder>* decoder, TAudioChannel* inGroup)
{
    unload();
    group = inGroup ? inGroup : manager->worldGroup;
    voice = group->createChild();
    stream = decoder;
    // A file that does not decode stays open and silent: no sample plays it.
    if (decoder->decoder.isOpen())
        sample = manager->mixer->createStreamSample(decoder, decoder->decoder.sampleRate(), decoder->decoder.channels());
    if (sample) {
        voice->setSource(sample);
        voice->volume = 0.0f;
    }
}

void SoundLoop::reloadIfChanged()
{
    if (resolveResourcePath(path, folder, origin) != resolvedPath)
        load(path, folder, true, origin);
}

// ---- Load jobs ------------------------------------------------------------------------------------

namespace {

// The rule shared by every load with a fallback: only the last attempt reports a missing file.
template <typename Target>
bool loadWithFallback(Target* target, const TString& path, const TString& folder, const TString& fallback,
                      ResourceOrigin origin = ResourceOrigin::Content)
{
    bool ok = target->load(path, folder, fallback.isEmpty(), origin);
    if (!ok && !fallback.isEmpty())
        ok = target->load(fallback, folder, true, origin);
    return ok;
}

}  // namespace

void SoundLoadTask::run()
{
    TChargeTo charge(account);
    if (bank)
        succeeded = loadWithFallback(bank, path, folder, fallbackPath, origin);
    else if (loop)
        succeeded = loadWithFallback(loop, path, folder, fallbackPath, origin);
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

void SoundManager::loadBankWithFallback(SoundBank* bank, const TString& path, const TString& folder,
                                        const TString& fallback)
{
    if (loadWithFallback(bank, path, folder, fallback))
        loadedSounds.push(bank);
}

void SoundManager::queueBankLoad(SoundBank* bank, const TString& path, const TString& folder, const TString& fallback,
                                 ResourceOrigin origin)
{
    SoundLoadTask* task = new SoundLoadTask();
    task->bank = bank;
    task->path = path;
    task->folder = folder;
    task->fallbackPath = fallback;
    task->origin = origin;
    task->account = TCostAccount::current();
    task->addRef();
    loadJobs.push(task);
    TJobManager::submit(task);
}

void SoundManager::queueLoopLoad(SoundLoop* loop, const TString& path, const TString& folder, const TString& fallback,
                                 ResourceOrigin origin)
{
    SoundLoadTask* task = new SoundLoadTask();
    task->loop = loop;
    task->path = path;
    task->folder = folder;
    task->fallbackPath = fallback;
    task->origin = origin;
    task->account = TCostAccount::current();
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

TString SoundManager::soundFile(const TString& path, const TString& folder, ResourceOrigin origin)
{
    // Paths are asked for every frame (lights' hum, scripts' plays): the resolution, which asks
    // the file system where a path leads, runs once per path.
    const TString key = TString(origin == ResourceOrigin::User ? "U" : "C") + folder + "\n" + path;
    if (const TString* known = soundFiles.findValue(key))
        return *known;
    const TString file = resolveResourcePath(soundPathWithExtension(path), folder, origin);
    soundFiles.set(key, file);
    return file;
}

SoundBank* SoundManager::findSound(const TString& path, const TString& folder, ResourceOrigin origin)
{
    SoundBank** found = soundsByPath.findValue(soundFile(path, folder, origin));
    return found ? *found : nullptr;
}

SoundLoop* SoundManager::findLoop(const TString& path, const TString& folder, ResourceOrigin origin)
{
    SoundLoop** found = loopsByPath.findValue(soundFile(path, folder, origin));
    return found ? *found : nullptr;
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

SoundBank* SoundManager::loadSound(const TString& path, const TString& folder, ResourceOrigin origin, bool logMissing,
                                   int64_t sliceNs, int64_t* spentNs)
{
    if (spentNs)
        *spentNs = 0;
    const TString file = soundFile(path, folder, origin);
    SoundBank* bank = nullptr;
    if (SoundBank** found = soundsByPath.findValue(file)) {
        bank = *found;
        if (bank->loading())
            resumeLoad(bank, sliceNs, spentNs);
        // Cut short by an earlier frame's share, or waiting its turn: loaded again into the same
        // bank.
        if (!bank->cutShort)
            return bank;
        removeEvery(loadedSounds, bank);
    } else {
        bank = new SoundBank(this);
        bank->minInterval = 0.01f;
        soundsByPath.set(file, bank);
    }
    startLoad(bank, path, folder, origin, logMissing, sliceNs, spentNs);
    return bank;
}

SoundLoop* SoundManager::loadLoop(const TString& path, const TString& folder, ResourceOrigin origin, bool logMissing,
                                  int64_t sliceNs, int64_t* spentNs)
{
    if (spentNs)
        *spentNs = 0;
    const TString file = soundFile(path, folder, origin);
    SoundLoop* loop = nullptr;
    if (SoundLoop** found = loopsByPath.findValue(file)) {
        loop = *found;
        if (loop->loading())
            resumeLoad(loop, sliceNs, spentNs);
        if (!loop->cutShort || isLoadPhase())
            return loop;
        removeLoop(loop);
    } else {
        loop = new SoundLoop(this);
        loopsByPath.set(file, loop);
        if (isLoadPhase()) {
            queueLoopLoad(loop, path, folder, TString(), origin);
            return loop;
        }
    }
    startLoad(loop, path, folder, origin, logMissing, sliceNs, spentNs);
    return loop;
}

// ---- Loads in slices --------------------------------------------------------------------------------

// A sound's load running in slices on a thread of its own, and whose it is. Only one of that
// thread and the main thread runs at a time, so the load fills its bank, loop or sample as it
// would at one go; until it is done the sound plays nothing. Every one going on is listed, for
// the limit of loads per owner, whoever holds the sound (the path maps or the script UI).
struct SoundLoadInSlices {
    TCostAccount* account;
    TResumableWork work;
    // The frame it was last given a slice (SoundManager::loadFrame), and, for a sound whose holder
    // asks for it again to start it anew, the holder's pointer to it and what tells the holder
    // so: a load not asked for since the frame before gives its place to another of its owner's.
    int64_t lastAsked;
    SoundLoadInSlices** holder = nullptr;
    std::function<void()> dropped;
    SoundLoadInSlices(TCostAccount* owner, std::function<bool()> load)
        : account(owner),
          work(owner, std::move(load)),
          lastAsked(SoundManager::slicesAreAsks ? SoundManager::loadFrame
                                                : SoundManager::loadFrame - SoundManager::kIdleLoadFrames - 1)
    {
        going().push(this);
    }
    ~SoundLoadInSlices()
    {
        TArray<SoundLoadInSlices*>& list = going();
        for (int32_t i = 0; i < list.count(); i++)
            if (list[i] == this) {
                list.removeAtSwap(i);
                break;
            }
    }
    // Loads in slices are begun, resumed and dropped on the main thread only.
    static TArray<SoundLoadInSlices*>& going()
    {
        static TArray<SoundLoadInSlices*> list;
        return list;
    }
};

void dropLoadInSlices(SoundLoadInSlices*& load)
{
    delete load;
    load = nullptr;
}

bool SoundManager::hasLoadsInSlicesFull(const TCostAccount* account)
{
    int32_t going = 0;
    for (const SoundLoadInSlices* load : SoundLoadInSlices::going())
        going += load->account == account ? 1 : 0;
    if (going < kMaxLoadsInSlicesPerOwner)
        return false;
    // A load going on by itself waits for a place: only an ask takes one from a load not asked for.
    if (!slicesAreAsks)
        return true;
    // A load its holder no longer asks for (sounds loaded for later and not played yet) would
    // keep the place from every sound the owner plays now: the one asked for longest ago, unless
    // asked for in the last few frames (a sound of `update` is asked every second or third frame
    // at 144 frames a second), is dropped, and starts anew when it is asked for again.
    SoundLoadInSlices* idle = nullptr;
    for (SoundLoadInSlices* load : SoundLoadInSlices::going())
        if (load->account == account && load->holder && load->lastAsked < loadFrame - kIdleLoadFrames &&
            (!idle || load->lastAsked < idle->lastAsked))
            idle = load;
    if (!idle)
        return true;
    SoundLoadInSlices** holder = idle->holder;
    const std::function<void()> dropped = idle->dropped;
    dropLoadInSlices(*holder);
    if (dropped)
        dropped();
    return false;
}

SoundLoadInSlices* SoundManager::beginLoadInSlices(std::function<bool()> load)
{
    TCostAccount* owner = TCostAccount::current();
    return hasLoadsInSlicesFull(owner) ? nullptr : new SoundLoadInSlices(owner, std::move(load));
}

void SoundManager::dropWhenIdle(SoundLoadInSlices*& load, std::function<void()> dropped)
{
    if (!load)
        return;
    load->holder = &load;
    load->dropped = std::move(dropped);
}

TResumableWork::State SoundManager::resumeLoadInSlices(SoundLoadInSlices*& load, int64_t sliceNs, int64_t* spentNs)
{
    if (slicesAreAsks)
        load->lastAsked = loadFrame;
    const TResumableWork::State state = load->work.resume(sliceNs > 0 ? sliceNs : INT64_MAX, spentNs);
    if (state != TResumableWork::State::Working)
        dropLoadInSlices(load);
    return state;
}

namespace {

// Starts a bank's or loop's load in slices, unless its owner has as many going as it may: then
// it waits, empty, for its turn at the next ask (cutShort). True when it started.
template <typename Sound>
bool startInSlices(Sound* sound, const TString& path, const TString& folder, ResourceOrigin origin, bool logMissing)
{
    sound->loadInSlices = SoundManager::beginLoadInSlices([sound, path, folder, origin, logMissing] {
        return sound->load(path, folder, logMissing, origin);
    });
    // Dropped for another of its owner's while not asked for: empty again, loaded at the next ask.
    SoundManager::dropWhenIdle(sound->loadInSlices, [sound] {
        sound->unload();
        sound->cutShort = true;
    });
    sound->cutShort = !sound->loading();
    return sound->loading();
}

// Gives a load in slices its next slice; true when it ended with the sound loaded (for the
// caller to file it), false while it goes on, once it failed, or for a sound not loading.
template <typename Sound>
bool loadedBySlice(Sound* sound, int64_t sliceNs, int64_t* spentNs)
{
    if (spentNs)
        *spentNs = 0;
    if (!sound->loading())
        return false;
    return SoundManager::resumeLoadInSlices(sound->loadInSlices, sliceNs, spentNs) == TResumableWork::State::Done;
}

}  // namespace

void SoundManager::startLoad(SoundBank* bank, const TString& path, const TString& folder, ResourceOrigin origin,
                             bool logMissing, int64_t sliceNs, int64_t* spentNs)
{
    if (sliceNs <= 0) {
        // Without a share to keep to; a load the caller's share still cuts short is done again
        // at the next ask (cutShort).
        if (bank->load(path, folder, logMissing, origin))
            loadedSounds.push(bank);
    } else if (startInSlices(bank, path, folder, origin, logMissing)) {
        resumeLoad(bank, sliceNs, spentNs);
    }
}

void SoundManager::startLoad(SoundLoop* loop, const TString& path, const TString& folder, ResourceOrigin origin,
                             bool logMissing, int64_t sliceNs, int64_t* spentNs)
{
    if (sliceNs <= 0) {
        if (loop->load(path, folder, logMissing, origin))
            fileLoop(loop);
    } else if (startInSlices(loop, path, folder, origin, logMissing)) {
        resumeLoad(loop, sliceNs, spentNs);
    }
}

void SoundManager::resumeLoad(SoundBank* bank, int64_t sliceNs, int64_t* spentNs)
{
    if (loadedBySlice(bank, sliceNs, spentNs))
        loadedSounds.push(bank);
}

void SoundManager::resumeLoad(SoundLoop* loop, int64_t sliceNs, int64_t* spentNs)
{
    if (loadedBySlice(loop, sliceNs, spentNs))
        fileLoop(loop);
}

void SoundManager::unloadSound(const TString& path, const TString& folder, ResourceOrigin origin)
{
    const TString file = soundFile(path, folder, origin);
    SoundBank** found = soundsByPath.findValue(file);
    if (!found)
        return;
    SoundBank* bank = *found;
    soundsByPath.remove(file);
    removeEvery(loadedSounds, bank);
    // As at the level's end: a voice of a released sound would play on in silence and keep the
    // sound, its bytes charged, and IsSoundPlaying true, until its pool handed the voice on.
    worldPool->stopPlaying(bank->variants);
    playerPool->stopPlaying(bank->variants);
    delete bank;
    mixer->freeReleased();
}

void SoundManager::unloadLoop(const TString& path, const TString& folder, ResourceOrigin origin)
{
    const TString file = soundFile(path, folder, origin);
    SoundLoop** found = loopsByPath.findValue(file);
    if (!found)
        return;
    SoundLoop* loop = *found;
    loopsByPath.remove(file);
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
    releaseAmbiences();
    releaseVehicleSounds();
    // The level's sounds end with it. A voice of a released sound plays on in silence, and
    // keeps the sound (its bytes charged to the mod or level that loaded it) until its pool
    // hands the voice to another sound; the loops' voices go with their loops.
    TArray<TAudioSample*> levelSamples;
    for (auto& entry : soundsByPath)
        for (TAudioSample* sample : entry.second->variants)
            levelSamples.push(sample);
    worldPool->stopPlaying(levelSamples);
    playerPool->stopPlaying(levelSamples);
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
    // Their bytes go back to their accounts now, not at the next sound's creation.
    mixer->freeReleased();
    // The next level may come with other mods and another level folder.
    soundFiles.clear();
    TScopedLock hold(loopsLock);
    for (SoundLoop* loop : loops)
        loop->clearRequests();
}

void SoundManager::reloadChanged()
{
    soundFiles.clear();
    for (SoundBank* bank : loadedSounds)
        bank->reloadIfChanged();
    TScopedLock hold(loopsLock);
    for (SoundLoop* loop : loops)
        if (!loop->path.isEmpty() && !loop->stream)
            loop->reloadIfChanged();
}
