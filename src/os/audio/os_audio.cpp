// SDL2 audio behind os_audio.h.
#include "os/audio/os_audio.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>
#include <new>

struct OsAudioDevice {
    SDL_AudioDeviceID id = 0;
    OsAudioCallback callback = nullptr;
    void* user = nullptr;
};

namespace {

void sdlCallback(void* user, Uint8* stream, int len)
{
    OsAudioDevice* device = static_cast<OsAudioDevice*>(user);
    device->callback(device->user, reinterpret_cast<int16_t*>(stream), len);
}

void setError(char* error, int errorSize, const char* text)
{
    if (error && errorSize > 0)
        snprintf(error, size_t(errorSize), "%s", text ? text : "");
}

}  // namespace

OsAudioDevice* osAudioOpen(int sampleRate, int maxChannels, int frames, OsAudioCallback callback, void* user,
                           OsAudioFormat* granted, char* error, int errorSize)
{
    setError(error, errorSize, "");
    if (!callback || sampleRate <= 0 || frames <= 0 || maxChannels <= 0) {
        setError(error, errorSize, "invalid format");
        return nullptr;
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        setError(error, errorSize, SDL_GetError());
        return nullptr;
    }
    // A driver that lists no playback device has none to open; opening "the default" anyway
    // only fills the terminal with the driver's complaints. A driver that cannot list (-1) is
    // asked to open its default.
    if (SDL_GetNumAudioDevices(0) == 0) {
        setError(error, errorSize, "no playback device");
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }

    int channels = 2;
    SDL_AudioSpec preferred;
    char* name = nullptr;
    if (SDL_GetDefaultAudioInfo(&name, &preferred, 0) == 0 && preferred.channels > 0)
        channels = preferred.channels;
    SDL_free(name);
    if (channels > maxChannels)
        channels = maxChannels;

    OsAudioDevice* device = new (std::nothrow) OsAudioDevice;
    if (!device) {
        setError(error, errorSize, "out of memory");
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    device->callback = callback;
    device->user = user;

    SDL_AudioSpec want;
    memset(&want, 0, sizeof(want));
    want.freq = sampleRate;
    want.format = AUDIO_S16SYS;
    want.channels = Uint8(channels);
    want.samples = Uint16(frames);
    want.callback = sdlCallback;
    want.userdata = device;
    SDL_AudioSpec have;
    // Rate, format and buffer size stay as asked (SDL converts); only the channel count may
    // follow the device, and only down to what the caller can fill.
    device->id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
    if (device->id != 0 && (have.channels < 1 || have.channels > maxChannels)) {
        SDL_CloseAudioDevice(device->id);
        device->id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    }
    if (device->id == 0) {
        setError(error, errorSize, SDL_GetError());
        delete device;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    if (granted) {
        granted->sampleRate = have.freq;
        granted->channels = have.channels;
        granted->frames = have.samples;
    }
    return device;
}

void osAudioPause(OsAudioDevice* device, bool paused)
{
    // SDL flips the flag under the device's lock, which its thread holds around each callback.
    if (device)
        SDL_PauseAudioDevice(device->id, paused ? 1 : 0);
}

void osAudioClose(OsAudioDevice* device)
{
    if (!device)
        return;
    SDL_CloseAudioDevice(device->id);
    delete device;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

const char* osAudioDriverName()
{
    const char* name = SDL_GetCurrentAudioDriver();
    return name ? name : "";
}
