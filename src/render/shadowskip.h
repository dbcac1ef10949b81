// ShadowSkip: for every level-2 texel of the shadow volume, how far the empty space around it
// reaches: the Chebyshev distance in level-2 texels to the nearest occupied one (0 when it is
// occupied itself), capped at kCap; outside the volume counts as empty, as the marches read it.
// A march over level 2 that finds distance k knows the (2k - 1)³ block around its texel is
// empty and moves its sample on to the first one past the block, instead of stepping through:
// it takes the same samples where it matters, so it finds the same hits.
// The volume hands it the level-2 texels of every region it rebuilds; update() recomputes the
// distances those can change and uploads them.
//
//   ShadowSkip skip(context, level2Size);
//   skip.setOccupancy(at, size, level2Texels);   // per rebuilt region
//   skip.update();                               // once after a batch of regions
#pragma once

#include <cstdint>
#include <vector>

class TRendererContext;
struct TTexture;

// A 3D texture of one unsigned byte a texel (the volume's levels, the skip distances).
TTexture* createByteVolumeTexture(TRendererContext* context, const int32_t size[3], uint32_t mips, const void* data,
                                  const char* name);

class ShadowSkip {
public:
    static constexpr int kCap = 7;

    // size: the volume's level-2 size. Without a context (or when the texture cannot be made) the
    // distances are still kept, for tests.
    ShadowSkip(TRendererContext* context, const int32_t size[3]);
    ~ShadowSkip();
    ShadowSkip(const ShadowSkip&) = delete;
    ShadowSkip& operator=(const ShadowSkip&) = delete;

    // Copies a block of level-2 texels (x fastest) with its corner at `at` into the occupancy.
    void setOccupancy(const int32_t at[3], const int32_t size[3], const uint8_t* texels);
    // Recomputes and uploads the distances that the blocks set since the last call can change.
    void update();

    TTexture* getTexture() const { return mTexture; }
    uint8_t distance(int32_t x, int32_t y, int32_t z) const { return mDistances[index(x, y, z)]; }

    // The distances of the box [lo, hi) of a grid of `size` from its occupancy (non-zero bytes
    // are occupied), written into `distances` (the grid's layout, x fastest).
    static void compute(const uint8_t* occupancy, const int32_t size[3], const int32_t lo[3], const int32_t hi[3],
                        uint8_t* distances);

private:
    int64_t index(int32_t x, int32_t y, int32_t z) const
    {
        return x + int64_t(mSize[0]) * (y + int64_t(mSize[1]) * z);
    }

    TRendererContext* mContext;
    TTexture* mTexture = nullptr;
    int32_t mSize[3];
    std::vector<uint8_t> mOccupancy;
    std::vector<uint8_t> mDistances;
    // The box of the blocks set since the last update; empty when lo >= hi.
    int32_t mChangedLo[3];
    int32_t mChangedHi[3];
};
