// PathRecorder: the recording and playback of player paths. The game object owns one; a level
// start rewinds the playback and the PLAY view publishes its keys. Main thread only.
#pragma once

class Registry;

class PathRecorder {
public:
    explicit PathRecorder(Registry* registry) : mRegistry(registry) {}
    // Playback back to the start; "game.path.pos" 0.
    void resetPlayback();
    // The "game.path." keys of the current state.
    void publish();
    float position() const { return mPosition; }

private:
    Registry* mRegistry;
    float mPosition = 0.0f;
};
