// PathRecorder: the recording and playback of the player's path. While recording it samples the
// player's position once per frame into a timed polyline; it saves the path to and loads it
// from small files in the user's save folder, and draws it for scripts, which set a playback
// time and an opacity in the key registry and read back the sample at that time. Level and menu
// scripts drive it with the "game.path.*" commands. The game object owns one for the whole run.
// Main thread only; a save's bytes are written on the file manager's write queue.
//
//   recorder.startRecording();
//   recorder.record(dt, feet, PathRecorder::sampleKind(scene.drivenVehicle));  // per frame of play
//   recorder.stopRecording();  recorder.save("a");  // path-a.pth in the save folder
#pragma once

#include <cstdint>
#include <functional>

#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tvec.h"

class Registry;
class Vehicle;

// One sample of a recorded path.
struct PathSample {
    float time = 0.0f;   // seconds since the recording started
    int32_t kind = 0;    // 0 on foot, 1 driving a vehicle with wheels, 2 one without
    TVec3 position;      // the player's feet + (0, 0.5, 0)
};

class PathRecorder {
public:
    // Path files: "SKPTH", the version 1.5.4, the length, the count and 20 bytes per sample.
    static constexpr int32_t kHeaderBytes = 16;
    static constexpr int32_t kSampleBytes = 20;

    explicit PathRecorder(Registry* registry) : mRegistry(registry) {}

    // "game.path.record": an empty recording starts.
    void startRecording();
    // "game.path.stop": recording ends, the playback time goes back to 0.
    void stopRecording();
    // A level starts loading or the scene resets: no recording, no samples, playback at 0.
    void resetPlayback();
    // Once per frame of play: appends a sample while recording, then publishes the state keys.
    void record(float dt, const TVec3& feet, int32_t kind);
    // The kind of a sample taken while the player drives `driven` (null: on foot).
    static int32_t sampleKind(const Vehicle* driven);
    // Once per frame of play after the camera: the path up to the playback time in red (all of
    // it, the rest white, in the map view) through `line`, and the sample there published.
    using LineSink = std::function<void(const TVec3& from, const TVec3& to, const TVec4& colour)>;
    void draw(bool mapView, const LineSink& line);

    // "game.path.save": false (and nothing written) for a name that is not a plain file name.
    bool save(const TString& name);
    // "game.path.load": false when the file is missing, not a path file, truncated or forged
    // (with an ERROR for the last two); the held path is then unchanged.
    bool load(const TString& name);
    // "game.path.has": the file exists and reads as a path file.
    bool hasFile(const TString& name);

    // A name that keeps the file inside the save folder: not empty, at most 64 bytes, none of
    // ".." ":" "/" "\\", no control characters.
    static bool isValidName(const TString& name);
    // The file of a name ("path-" + name + ".pth" in the save folder); empty for a bad name.
    static TString filePath(const TString& name);
    // The file's bytes for a path, and the path from a file's bytes: false for anything that is
    // not a whole, well-formed path file (outputs then untouched).
    static void encode(const TArray<PathSample>& samples, float length, TArray<uint8_t>& out);
    static bool decode(const uint8_t* bytes, int64_t size, TArray<PathSample>& samples, float& length);

    bool recording() const { return mRecording; }
    float time() const { return mTime; }
    float length() const { return mLength; }
    const TArray<PathSample>& samples() const { return mSamples; }

private:
    // Reads and checks a file; `forHasFile` keeps a bad file quiet.
    bool readFile(const TString& name, TArray<PathSample>& samples, float& length, bool& opened, bool quiet);
    void publishState();

    Registry* mRegistry;
    bool mRecording = false;
    float mTime = 0.0f;
    TArray<PathSample> mSamples;
    float mLength = 0.0f;
};
