// The sound output of the operating system: one playback device that pulls signed 16-bit
// interleaved PCM through a callback on a thread of its own (SDL2 audio). Plain C-style layer
// with no engine types. Open, pause and close belong to the device's owner; the callback runs
// on the system's audio thread and must not block for long.
#pragma once

#include <cstdint>

struct OsAudioDevice;

// Fills `bytes` bytes of interleaved 16-bit PCM at `buffer`. Runs on the audio thread.
using OsAudioCallback = void (*)(void* user, int16_t* buffer, int bytes);

// What the device granted.
struct OsAudioFormat {
    int sampleRate = 0;
    int channels = 0;
    int frames = 0;  // frames per callback
};

// Opens the default playback device at the given rate with buffers of `frames` frames, with the
// channel count the system prefers for it (at most maxChannels; stereo when the system names
// none). The device starts paused. Null when there is no device or it cannot be opened; then
// `error` (when given) receives the system's reason, at most errorSize bytes with its NUL.
OsAudioDevice* osAudioOpen(int sampleRate, int maxChannels, int frames, OsAudioCallback callback, void* user,
                           OsAudioFormat* granted, char* error, int errorSize);
// Pauses (silence, no callbacks) or resumes the device. Returns only when a callback that was
// running has ended, so after a pause the callback is not running and not about to run.
void osAudioPause(OsAudioDevice* device, bool paused);
// Closes the device (no callback runs afterwards) and frees it. Null does nothing.
void osAudioClose(OsAudioDevice* device);
// The name of the system's audio driver in use, or "" when none is running.
const char* osAudioDriverName();
