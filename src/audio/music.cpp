// Music: one looping track at a time, streamed from its file onto the music voice. A request
// is taken up by the next update, which opens the stream: the game's own track at once, a
// script's in slices paid from its share of the next frames (StreamOpening, StreamOwner); scripts
// steer the volume and the low-pass filter with two registry keys that hold for one frame. A
// mod's track stops when the player switches the mod off (StreamsOfSwitchedOffMods).
#include "audio/soundmanager.h"
#include "audio/music_opening.h"
#include "audio/taudio.h"
#include "audio/taudiochannel.h"
#include "audio/taudiofilestream.h"
#include "audio/taudiosample.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tregistry.h"

namespace {

const TString kMusicVolumeKey("game.music.volume");
const TString kMusicLowPassKey("game.music.lowpass");

}  // namespace

void SoundManager::playMusic(const TString& path, StreamOwner owner)
{
    if (musicModsSwitchedOff.refuses(path, owner, game.registry))
        return;
    musicRequest = path;
    musicOwner = std::move(owner);
    musicOwner.noteAsked(game.registry);
    musicPaused = false;
}

void SoundManager::noteModSwitchedOff(const TString& modId)
{
    const auto note = [&modId](StreamOwner& owner) {
        if (owner.account && owner.account->owner() == modId)
            owner.switchedOffSinceAsked = true;
    };
    note(musicOwner);
    note(ambienceClaim.owner);
    for (AmbienceSound* entry : ambiences)
        note(entry->owner);
}

void SoundManager::setMusicPaused(bool paused)
{
    musicPaused = paused;
    updateMusicVoice();
}

void SoundManager::playMusicStream(TAudioFileStreamDecoder<TVorbisDecoder>* decoder)
{
    musicStream = decoder;
    if (decoder->decoder.isOpen())
        musicSample = mixer->createStreamSample(decoder, decoder->decoder.sampleRate(), decoder->decoder.channels());
    if (musicSample)
        musicVoice->setSource(musicSample);
}

void SoundManager::startMusic()
{
    if (musicOwner.isGames()) {
        // The game's own track: opened here, whole.
        auto* decoder = new TAudioFileStreamDecoder<TVorbisDecoder>();
        if (decoder->open(musicRequest, true)) {
            // A file that is there but does not decode stays open and plays nothing; say so,
            // since nothing else will.
            playMusicStream(decoder);
            if (!musicSample)
                TLog::printf(LOG_WARNING, "Music could not be decoded: %s", musicRequest.c_str());
        } else {
            TLog::printf(LOG_ERROR, "Music not found: %s", musicRequest.c_str());
            delete decoder;
        }
        return;
    }
    if (refusedStreams.refusedBefore(musicOwner.account, musicRequest))
        return;
    musicOpening = new StreamOpening(musicRequest, musicOwner.account);
    openMusicBySlice();
}

void SoundManager::openMusicBySlice()
{
    StreamOpening::Result result = StreamOpening::Result::Opening;
    musicOwner.payForSlice([this, &result](int64_t sliceNs) {
        int64_t spent = 0;
        result = musicOpening->resume(sliceNs, &spent);
        return spent;
    });
    switch (result) {
    case StreamOpening::Result::Opening:
        return;  // on in the next frame
    case StreamOpening::Result::Opened:
        playMusicStream(musicOpening->takeStream());
        break;
    case StreamOpening::Result::Missing:
        TLog::printf(LOG_ERROR, "Music not found: %s", musicRequest.c_str());
        break;
    case StreamOpening::Result::Undecodable:
        refusedStreams.refuse(musicOwner.account, musicRequest,
                              "Music refused: " + musicRequest + ": its Vorbis headers do not decode");
        break;
    case StreamOpening::Result::TooCostly:
        break;  // the meter named the file and remembers it
    }
    delete musicOpening;
    musicOpening = nullptr;
}

void SoundManager::updateMusic()
{
    // The player switched the track's mod off: it stops, opening or playing, as a script's
    // StopMusic stops it.
    if (!musicRequest.isEmpty() &&
        musicModsSwitchedOff.stopsNow(musicRequest, musicOwner, game.registry, musicOpening != nullptr)) {
        musicRequest = TString();
        stopMusicStream();
        musicOwner = StreamOwner();
    }
    if (musicRequest != musicCurrent)
        stopMusicStream();
    if (!musicRequest.isEmpty()) {
        if (musicRequest != musicCurrent)
            startMusic();
        else if (musicOpening)
            openMusicBySlice();
        Registry* registry = game.registry;
        float volume = 1.0f;
        if (registry && registry->hasKey(kMusicVolumeKey)) {
            volume = registry->getFloat(kMusicVolumeKey);
            registry->clearKey(kMusicVolumeKey);
        }
        if (float(musicVoice->volume) != volume && !game.paused)
            musicVoice->volume = clampf(volume, 0.0f, 10.0f);
        float lowPass = 0.0f;
        if (registry && registry->hasKey(kMusicLowPassKey)) {
            lowPass = clampf(registry->getFloat(kMusicLowPassKey), 0.0f, 1.0f);
            if (lowPass > 0.0f)
                registry->clearKey(kMusicLowPassKey);
        }
        if (!game.paused)
            musicFilter->amount = lowPass;
    }
    musicCurrent = musicRequest;
}
