// The sound manager: construction of the mix layout, the per-frame update, the fixed step,
// focus, suspend and shutdown, and the listener.
#include "audio/soundmanager.h"

#include <cmath>

#include "audio/taudio.h"
#include "audio/taudiodevice.h"
#include "audio/taudiofilestream.h"
#include "audio/taudiosample.h"
#include "audio/vehicle_sounds.h"

namespace {

// Bounds every factor handed to the mixer, pitches as well as volumes. Values above 1 pass through
// as amplification, up to 10.
float clampVolume(float v)
{
    return clampf(v, 0.0f, 10.0f);
}

}  // namespace

// ---- Construction and shutdown ----------------------------------------------------------------

SoundManager::SoundManager(TAudioDevice* outputDevice)
{
    // The built-in banks and loops live outside the manager and know it only through this pointer.
    // Their loading reaches the mixer and worldGroup through it, so it has to be set before one of
    // them loads.
    TArray<SoundBank*> banks;
    builtInBanks(banks);
    for (SoundBank* b : banks)
        b->manager = this;
    TArray<SoundLoop*> builtLoops;
    builtInLoops(builtLoops);
    for (SoundLoop* l : builtLoops)
        l->manager = this;

    // A device passed in is owned from here on: the destructor deletes it just as it does one
    // created here.
    device = outputDevice ? outputDevice : createAudioDevice();
    mixer = new TAudio(device);
    setupMixGroups();
}

void SoundManager::setupMixGroups()
{
    playerGroup = mixer->createGroup(0, TAudio::kMainList);
    worldGroup = mixer->createGroup(0, TAudio::kMainList);
    musicGroup = mixer->createGroup(0, TAudio::kMainList);
    ambienceGroup = mixer->createGroup(0, TAudio::kMainList);

    musicVoice = musicGroup->createChild();
    musicFilter = new TLowPassEffect(TLowPassConfig{0.99f});
    musicVoice->addEffect(musicFilter);

    TReverbConfig config;
    config.decayTime = 1.0f;
    config.lateGain = 0.2f;
    config.preDelay = 0.1f;
    config.damping = 0.1f;
    config.earlyGain = 0.0f;
    config.earlyTime = 0.0f;
    config.earlyFilter = 0.0f;
    config.sampleRate = mixer->sampleRate;
    reverb = new TReverbEffect(config);
    worldGroup->addEffect(reverb);

    underwaterFilter = new TLowPassEffect(TLowPassConfig{0.99f});
    cabinFilter = new TLowPassEffect(TLowPassConfig{0.92f});
    worldGroup->addEffect(underwaterFilter);
    worldGroup->addEffect(cabinFilter);

    // The UI voices hang below worldGroup, so they take its volume, pitch and filters. Only
    // playerPool stands apart: its group gets no time pitch and no muting in update.
    worldPool = new TAudioChannelPool(worldGroup, 64);
    uiPool = new TAudioChannelPool(worldGroup, 4);
    playerPool = new TAudioChannelPool(playerGroup, 8);

    ambienceFilter = new TLowPassEffect(TLowPassConfig{0.9f});
    ambienceGroup->addEffect(ambienceFilter);
}

// The order matters: loops give up their voices while the groups exist, the groups go before the
// mixer that made them, and the mixer goes before the device it was built on.
SoundManager::~SoundManager()
{
    // Load jobs still running write into banks and loops that are about to go.
    finishLoads();
    releaseLoaded();
    releaseAmbiences();
    shutdown();
    delete mixer;
    mixer = nullptr;
    delete device;
    device = nullptr;
    releaseVehicleSounds();
    for (auto& entry : soundsByPath)
        delete entry.second;
    soundsByPath.clear();
    for (auto& entry : loopsByPath)
        delete entry.second;
    loopsByPath.clear();
}

// A loop can be in the list and in a map at once and is then unloaded twice, so unload has to bear
// being repeated. The objects themselves stay allocated; only their samples and voices go.
void SoundManager::releaseLoaded()
{
    for (SoundBank* bank : loadedSounds)
        bank->unload();
    loadedSounds.clear();
    {
        TScopedLock hold(loopsLock);
        for (SoundLoop* loop : loops)
            loop->unload();
        loops.clear();
    }
    // Loops whose file was missing still hold a voice; no loop may refer to one once the
    // groups are gone.
    for (auto& entry : loopsByPath)
        entry.second->unload();
    for (auto& entry : vehicleSoundsByName)
        for (SoundLoop* loop : {&entry.second->idle, &entry.second->drive, &entry.second->reverse, &entry.second->brake})
            loop->unload();
    TArray<SoundLoop*> builtLoops;
    builtInLoops(builtLoops);
    for (SoundLoop* loop : builtLoops)
        loop->unload();
}

// Needs a live mixer. Voices and pools go before the groups they play in, and the effects last,
// since the groups refer to them until deleted. The pointers are cleared because findVoice and
// stopMusicStream test them.
void SoundManager::shutdown()
{
    musicRequest = TString();
    stopMusicStream();
    delete worldPool;
    delete uiPool;
    delete playerPool;
    worldPool = uiPool = playerPool = nullptr;
    mixer->deleteAllGroups();
    playerGroup = worldGroup = musicGroup = ambienceGroup = nullptr;
    musicVoice = nullptr;
    delete reverb;
    delete underwaterFilter;
    delete cabinFilter;
    delete slowMotionFilter;
    delete ambienceFilter;
    delete musicFilter;
    reverb = nullptr;
    underwaterFilter = cabinFilter = slowMotionFilter = ambienceFilter = musicFilter = nullptr;
}

// ---- Frame --------------------------------------------------------------------------------------

void SoundManager::update()
{
    // The clock by which loads in slices are judged idle, so it must advance once a frame.
    loadFrame++;
    device->onDeviceChange();
    updateMusic();
    updateAmbiences();
    ambienceOpeningNsThisFrame = 0;  // a new frame's share for the level's ambience openings

    // Time pitch: follows the game's time scale by at most 0.05 per frame.
    const float target = clampf(game.timeScale, 0.3f, 1.7f);
    timePitch = moveToward(timePitch, target, 0.05f);
    // Snaps to exactly 1 near normal speed; a remainder such as 0.995 would otherwise keep the
    // slow-motion filter in place.
    if (timePitch > 0.99f && timePitch < 1.01f)
        timePitch = 1.0f;
    worldGroup->pitch = clampVolume(timePitch);
    ambienceGroup->pitch = clampVolume(timePitch);

    if (timePitch < 1.0f) {
        if (!slowMotionFilter) {
            slowMotionFilter = new TLowPassEffect(TLowPassConfig{0.98f});
            slowMotionFilter->amount = 1.0f;
            worldGroup->addEffect(slowMotionFilter);
        }
        // Runs from 0 at normal speed to 1 at a pitch of 0.3; at 0.65 it is 0.35 / 0.7, so the
        // amount is 0.5.
        slowMotionFilter->amount = 1.0f - clampf((timePitch - 0.3f) / 0.7f, 0.0f, 1.0f);
    } else if (slowMotionFilter) {
        // Taken off the group before it is deleted, or the group would keep a dangling pointer.
        worldGroup->removeEffect(slowMotionFilter);
        delete slowMotionFilter;
        slowMotionFilter = nullptr;
    }

    // Publishes the loudest offer gathered since the last update, then starts the contest again
    // from nothing.
    lastSound = loudestSound;
    loudestSound = LoudSound();

    const float sound = float(game.soundVolume) / 100.0f;
    float music = float(game.musicVolume) / 100.0f;
    if (game.menu && game.menuMusic == 0)
        music = 0.0f;
    ambienceVolume = float(game.ambienceVolume) / 100.0f;
    float world = sound;
    // A mute lasts one update: it is used up here and must be set again each frame to hold. At
    // 0.25 the world plays at 75 percent. The ambience takes it through ambienceVolume alone, as
    // its product below uses the unmuted sound volume.
    if (muteSounds > 0.0f) {
        world = sound * (1.0f - muteSounds);
        ambienceVolume *= 1.0f - muteSounds;
        muteSounds = 0.0f;
    }
    if (muteMusic > 0.0f) {
        music *= 1.0f - muteMusic;
        muteMusic = 0.0f;
    }
    musicGroup->volume = clampVolume(music);
    playerGroup->volume = clampVolume(sound);
    worldGroup->volume = clampVolume(world);
    const float underwater = underwaterFilter->amount;
    // The stronger of the two dampings counts, not their product. With underwater 0.2 and
    // indoorAmount 1 the choice is between 0.8 and 0.5, so 0.5 holds; fully under water the
    // ambience is silent.
    const float enclosed = std::fmin(1.0f - underwater, 1.0f - 0.5f * indoorAmount);
    ambienceGroup->volume = clampVolume(enclosed * sound * ambienceVolume);

    // Comes after the group volumes are set, because it decides by the music group's new volume.
    updateMusicVoice();

    underwaterFilter->amount = moveToward(underwaterFilter->amount, game.cameraUnderWater ? 1.0f : 0.0f, 0.1f);

    {
        TScopedLock hold(loopsLock);
        for (SoundLoop* loop : loops)
            loop->update();
    }

    if (game.play)
        updateAcoustics();

    // Regains full volume in ten updates after a loss of focus. It also overwrites the mixer
    // volume every frame, so a value from setMasterVolume holds only until then.
    focusFade = focusFade + 0.1f < 1.0f ? focusFade + 0.1f : 1.0f;
    mixer->volume = clampVolume(focusFade);
}

void SoundManager::tick()
{
    TScopedLock hold(loopsLock);
    for (SoundLoop* loop : loops)
        loop->clearStepRequest();
}

// Compares the wanted state with the voice's state on each call, so a changed volume, pause or
// sample takes effect without a separate notice. At zero volume the voice is stopped, not played
// silently.
void SoundManager::updateMusicVoice()
{
    if (float(musicGroup->volume) > 0.0f && !musicPaused) {
        if (!musicVoice->playing && musicSample)
            musicVoice->start();
    } else if (musicVoice->playing) {
        musicVoice->stop();
    }
}

// Meant for frames without update: called in the same frame, the two steps of 0.1 would cancel
// out.
void SoundManager::fadeOutUnfocused()
{
    focusFade = focusFade - 0.1f > 0.0f ? focusFade - 0.1f : 0.0f;
    mixer->volume = clampVolume(focusFade);
}

void SoundManager::setMasterVolume(float volume)
{
    mixer->volume = clampVolume(volume);
}

float SoundManager::masterVolume() const
{
    return mixer->volume;
}

void SoundManager::suspend()
{
    device->suspend();
}

void SoundManager::resume()
{
    device->resume();
}

// Loops stay loaded and listed, only their requests are cleared. Voices already playing from the
// pools are not touched.
void SoundManager::stopAll()
{
    musicRequest = TString();
    stopMusicStream();
    TScopedLock hold(loopsLock);
    for (SoundLoop* loop : loops)
        loop->clearRequests();
}

void SoundManager::stopMusic()
{
    musicRequest = TString();
    stopMusicStream();
}

// Works from the outside in: the voice lets go of the sample, the sample is released, and only
// then is the stream deleted. Can be called with nothing playing, and after the groups are gone.
void SoundManager::stopMusicStream()
{
    if (musicVoice && musicVoice->source) {
        musicVoice->stop();
        musicVoice->setSource(nullptr);
    }
    delete musicOpening;
    musicOpening = nullptr;
    // A file that opened but did not decode left a stream without a sample or source.
    if (musicSample)
        musicSample->release();
    delete musicStream;
    musicSample = nullptr;
    musicStream = nullptr;
    musicCurrent = TString();
}

// ---- Playing ------------------------------------------------------------------------------------

float SoundManager::listenerGain(const TVec3& position, float range, float* pan, float* panAmount) const
{
    const TVec3 v = position - game.listenerPosition;
    // The added 0.1 keeps both divisions below defined for a sound right at the listener.
    const float d = v.length() + 0.1f;
    if (pan || panAmount) {
        const TVec3 l = TQuat::rotateInverse(game.listenerRotation, v);
        // An angle around the listener's vertical axis: 0 straight ahead along negative z,
        // positive towards positive x.
        if (pan)
            *pan = std::atan2(l.x, -l.z);
        // The horizontal share of the distance: near 1 for a distant sound at ear height, 0 for
        // one directly overhead, which has no side to pan to.
        if (panAmount)
            *panAmount = std::sqrt(l.x * l.x + l.z * l.z) / d;
    }
    // Full gain up to the range, then falling with the square of the distance: range 10 at d 20
    // gives 0.5, squared 0.25.
    const float g = clampf(range / d, 0.0f, 1.0f);
    return g * g;
}

void SoundManager::offerLoudest(float loudness, const TVec3& position)
{
    // Strictly greater, so of equally loud sounds the first offered stays.
    if (loudness > loudestSound.loudness) {
        loudestSound.loudness = loudness;
        loudestSound.position = position;
    }
}

TAudioChannel* SoundManager::findVoice(uint32_t handle) const
{
    // Handle 0 stands for no voice, and the pool is null after shutdown. Only voices of worldPool
    // can be found here.
    if (handle == 0 || !worldPool)
        return nullptr;
    return worldPool->findVoice(handle);
}

uint32_t SoundManager::playScreenUiSound(TAudioSample* sample, float range, const TVec3& position, float volume,
                                         float pitch)
{
    if (!sample)
        return 0;
    float pan = 0.0f;
    float panAmount = 0.0f;
    const float g = listenerGain(position, range, &pan, &panAmount);
    return uiPool->play(sample, g * volume, pitch, pan, panAmount);
}

void SoundManager::stopUiSounds()
{
    uiPool->stopAll();
}
