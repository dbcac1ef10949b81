// AskedSky: a sky a script asked for (SetEnvironmentProperty "skybox"), read as the script's own
// work. A large sky takes seconds to read and turn (a quarter of a gigabyte of float texels),
// and a frame gives each of twelve mods some 8 ms: read at the frame's update it held the frame
// for all of it, charged to no script. So the read runs in slices across frames on a thread of
// its own (TResumableWork), each slice given and paid by `payer` (what the asking script has left
// of the frame), while the sky before still shows. Then its texture is filled a small step at a
// time on the sky's own thread, in slices the same payer gives: uploaded whole at one go, a
// large sky held the frame for tens of milliseconds. The environment installs it at once when
// it is read and uploaded. A sky too costly in itself is stopped by the meter with one WARNING
// naming the file and remembered: asked for again, it is refused at once.
//
//   AskedSky asked(sky, name, path, account, payer);
//   each frame: if (asked.advance() == AskedSky::State::Read) sky.install(asked.take());
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "tlib/base/tstring.h"
#include "world/scene/skybox_cubemap.h"

class TCostAccount;
class TResumableWork;

// One slice of work: runs for about `sliceNs` of processor time and returns what it took.
using SkySlice = std::function<int64_t(int64_t sliceNs)>;
// Runs a slice with what its asker may spend now and pays for it, or not at all when the asker
// has nothing left of this frame. None: the slice runs to its end.
using SkyPayer = std::function<void(const SkySlice&)>;

class AskedSky {
public:
    enum class State { Reading, Read, Failed };

    // `sky` is only read from (its read does not touch it); `account` pays the work's allowance.
    AskedSky(SkyboxCubemap& sky, const TString& name, const TString& path, TCostAccount* account, SkyPayer payer);
    // A read not finished is told to stop at its next step and waited for.
    ~AskedSky();
    AskedSky(const AskedSky&) = delete;
    AskedSky& operator=(const AskedSky&) = delete;

    // Lets the read, or once it is done the upload, go on for one slice, if its payer gives one.
    State advance();
    // The read sky, for the environment's sky to install (null unless the state is Read).
    std::unique_ptr<SkyboxCubemap::Read> take();

    const TString& name() const { return mName; }
    const TString& path() const { return mPath; }

private:
    State state() const;
    // Upload steps on this thread until the slice is spent (at least one); returns what it took.
    int64_t upload(int64_t sliceNs);

    TString mName;
    TString mPath;
    SkyboxCubemap& mSky;
    TCostAccount* mAccount;
    SkyPayer mPayer;
    bool mUploaded = false;
    std::unique_ptr<SkyboxCubemap::Read> mRead;
    TResumableWork* mWork;  // deleted first: a read stopped half-way ends before what it fills
};
