#include "world/vox/voxscript_image_loads.h"

#include <algorithm>

#include "tlib/base/tcost_account.h"
#include "tlib/base/tresumable_work.h"
#include "tlib/gfx/timage.h"
#include "tlib/gfx/tresource_image.h"
#include "tlib/script/tscript_images.h"

namespace {

// Spawns run on the main thread only, as every script call.
VoxScriptImageLoads* gCurrent = nullptr;

void copyImage(const TImage& from, TImage& to)
{
    to.pixels = from.pixels;
    to.mipOffsets.clear();
    for (int32_t offset : from.mipOffsets)
        to.mipOffsets.push(offset);
    to.type = from.type;
    to.width = from.width;
    to.height = from.height;
    to.depth = from.depth;
    to.arraySize = from.arraySize;
    to.mipCount = from.mipCount;
    to.format = from.format;
}

}  // namespace

// One picture: its decode while it runs, then what it gave.
struct VoxScriptImageLoads::Kept {
    TString file;
    TImage image;
    bool decoded = false;
    TCostAccount* account;
    int64_t chargedBytes = 0;  // what the picture holds while it is kept, charged to the spawner
    // Declared last: destroyed first, so that a decode stopped half-way ends before the image goes.
    TResumableWork work;
    Kept(TCostAccount* owner, const TString& path, const TString& name, int64_t bytes)
        : file(path), account(owner), chargedBytes(bytes), work(owner, [this, name] {
              decoded = loadImageGlobal(name, image, false);
              return decoded;
          })
    {
    }
    ~Kept()
    {
        if (account)
            account->release(chargedBytes);
    }
};

VoxScriptImageLoads::VoxScriptImageLoads(TCostAccount* account) : mAccount(account) {}

VoxScriptImageLoads::~VoxScriptImageLoads()
{
    for (Kept* kept : mKept)
        delete kept;
}

VoxScriptImageLoads::Scope::Scope(VoxScriptImageLoads* loads, int64_t sliceNs) : mPrevious(gCurrent)
{
    gCurrent = loads;
    if (loads) {
        loads->mSliceNs = sliceNs > 0 ? sliceNs : 1;
        loads->mSpentNs = 0;
        loads->mWaiting = false;
    }
}

VoxScriptImageLoads::Scope::~Scope()
{
    gCurrent = mPrevious;
}

VoxScriptImageLoads* VoxScriptImageLoads::current()
{
    return gCurrent;
}

VoxScriptImageLoads::Kept* VoxScriptImageLoads::find(const TString& file) const
{
    for (Kept* kept : mKept)
        if (kept->file == file)
            return kept;
    return nullptr;
}

VoxScriptImageLoads::Outcome VoxScriptImageLoads::decode(const TString& name, TImage& image)
{
    const TString resolved = imageFileOf(name, ResourceOrigin::Content);
    const TString file = resolved.isEmpty() ? name : resolved;
    Kept* kept = find(file);
    if (!kept) {
        if (mWaiting)
            return Outcome::Waiting;
        // The size its header declares was admitted for the call already (LoadImage reads it
        // first); kept between attempts the picture is charged on its own, as long as it is kept.
        TImageSize size;
        if (mKept.count() >= kMaxKept || !readImageFileSize(name, ResourceOrigin::Content, size))
            return loadImageGlobal(name, image, false) ? Outcome::Decoded : Outcome::Failed;
        const int64_t bytes = mAccount ? size.pixels * kScriptImageBytesPerPixel : 0;
        if (mAccount && !mAccount->admit(bytes, "LoadImage " + name,
                                         TString::format("%d x %d pixels kept while its spawn is made", size.width,
                                                         size.height)))
            return Outcome::Failed;
        kept = new Kept(mAccount, file, name, bytes);
        mKept.push(kept);
    }
    if (kept->work.state() == TResumableWork::State::Working) {
        if (mWaiting)
            return Outcome::Waiting;
        // Half of what the attempt has left, so that the rest of the content can still be made
        // in this frame once the picture is done.
        int64_t slice = mSliceNs;
        const int64_t left = TCostAccount::workNsLeft();
        if (slice != INT64_MAX && left != INT64_MAX)
            slice = std::max<int64_t>(1, std::min(slice, left / 2));
        int64_t spent = 0;
        const TResumableWork::State state = kept->work.resume(slice, &spent);
        mSpentNs += spent;
        if (state == TResumableWork::State::Working) {
            mWaiting = true;
            return Outcome::Waiting;
        }
    }
    if (!kept->decoded)
        return Outcome::Failed;
    copyImage(kept->image, image);
    return Outcome::Decoded;
}
