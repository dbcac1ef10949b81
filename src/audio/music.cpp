// Music: one looping track at a time, streamed from its file onto the music voice. A request
// is taken up by the next update, which opens the stream; scripts steer the volume and the
// low-pass filter with two registry keys that hold for one frame.
#include "audio/soundmanager.h"
#include "audio/taudio.h"
#include "audio/taudiochannel.h"
#include "audio/taudiofilestream.h"
#include "audio/taudiosample.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tregistry.h"

namespace {

const TString kMusicVolumeKey("game.music.volume");
const TString kMusicLowPassKey("game.music.lowpass");

}  // namespace

void SoundManager::playMusic(const TString& path)
{
    musicRequest = path;
    musicPaused = false;
}

void SoundManager::setMusicPaused(bool paused)
{
    musicPaused = paused;
    updateMusicVoice();
}

void SoundManager::updateMusic()
{
    if (musicRequest != musicCurrent)
        stopMusicStream();
    if (!musicRequest.isEmpty()) {
        if (musicRequest != musicCurrent) {
            auto* decoder = new TAudioFileStreamDecoder<TVorbisDecoder>();
            if (decoder->open(musicRequest, true)) {
                musicStream = decoder;
                // A file that is there but does not decode stays open and plays nothing; say so,
                // since nothing else will.
                if (decoder->decoder.isOpen())
                    musicSample =
                        mixer->createStreamSample(decoder, decoder->decoder.sampleRate(), decoder->decoder.channels());
                if (musicSample)
                    musicVoice->setSource(musicSample);
                else
                    TLog::printf(LOG_WARNING, "Music could not be decoded: %s", musicRequest.c_str());
            } else {
                TLog::printf(LOG_ERROR, "Music not found: %s", musicRequest.c_str());
                delete decoder;
            }
        }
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
