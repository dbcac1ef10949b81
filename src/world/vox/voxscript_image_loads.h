// VoxScriptImageLoads: the pictures a voxel script's LoadImage decodes while content is spawned,
// kept from one attempt of the spawn to the next. A spawn is made whole in one frame or not at
// all (a vehicle without its wheels never stands in the world), so content that one frame's share
// cannot hold is asked for again in later frames. A picture that takes longer to decode than a
// share (an ordinary 512 x 512 height map, with twelve mods sharing a frame) would be decoded from
// its start at every attempt and never finish. Instead its decode runs in slices on a thread of
// its own (TResumableWork) and goes on at the next attempt; the decoded picture is kept here for
// the attempt that completes. A kept picture is charged to the spawner's account (by the size
// its header declares) for as long as it is kept.
//
//   VoxScriptImageLoads loads(account);                 // kept by whoever retries the spawn
//   {
//       VoxScriptImageLoads::Scope scope(&loads, sliceNs);
//       ... the loader runs the content's voxel scripts; their LoadImage asks decode() ...
//   }
//   if (loads.waiting()) ... a picture is not decoded yet: the attempt is dropped, asked again later
//
// Outside a scope (a level's load) LoadImage decodes at one go, as it always did.
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"

class TCostAccount;
class TImage;
class TResumableWork;

class VoxScriptImageLoads {
public:
    // The pictures one spawn may keep between its attempts; a further one decodes at one go.
    static constexpr int32_t kMaxKept = 8;

    explicit VoxScriptImageLoads(TCostAccount* account);
    // Decodes not finished are told to stop and waited for.
    ~VoxScriptImageLoads();
    VoxScriptImageLoads(const VoxScriptImageLoads&) = delete;
    VoxScriptImageLoads& operator=(const VoxScriptImageLoads&) = delete;

    // The loads of the attempt running on this thread, for `sliceNs` of decoding at most in a
    // picture's slice (INT64_MAX: at one go); none outside the scope. Scopes nest (a spawned
    // script's init spawns in turn): the inner one holds until it ends.
    class Scope {
    public:
        Scope(VoxScriptImageLoads* loads, int64_t sliceNs);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        VoxScriptImageLoads* mPrevious;
    };
    static VoxScriptImageLoads* current();

    enum class Outcome { Decoded, Failed, Waiting };
    // The picture `name` (as LoadImage was given it) into `image`: decoded, failed (the decoder's
    // line told why), or waiting for a later attempt. One picture decodes at a time: once one is
    // waiting, a further one of the same attempt waits without starting.
    Outcome decode(const TString& name, TImage& image);
    // Whether a picture of the running attempt is still decoding.
    bool waiting() const { return mWaiting; }
    // The processor time the slices of the running attempt took on their threads: the caller
    // charges it to whoever asked, since its own thread's clock did not see it.
    int64_t spentNs() const { return mSpentNs; }

private:
    struct Kept;
    Kept* find(const TString& file) const;

    TCostAccount* mAccount;
    TArray<Kept*> mKept;
    int64_t mSliceNs = INT64_MAX;
    int64_t mSpentNs = 0;
    bool mWaiting = false;
};
