#include "render/shadowskip.h"

#include <algorithm>

#include "tlib/base/tlog.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/trenderer_context.h"

TTexture* createByteVolumeTexture(TRendererContext* context, const int32_t size[3], uint32_t mips, const void* data,
                                  const char* name)
{
    TTextureDesc desc;
    desc.type = TTextureDesc::kType3D;
    desc.width = uint32_t(size[0]);
    desc.height = uint32_t(size[1]);
    desc.depth = uint32_t(size[2]);
    desc.format = TF_R8_UINT;
    desc.mips = mips;
    return context->createTexture(&desc, data, name);
}

ShadowSkip::ShadowSkip(TRendererContext* context, const int32_t size[3]) : mContext(context)
{
    int64_t count = 1;
    for (int a = 0; a < 3; a++) {
        mSize[a] = std::max(size[a], 1);
        count *= mSize[a];
        mChangedLo[a] = mSize[a];
        mChangedHi[a] = 0;
    }
    mOccupancy.assign(size_t(count), 0);
    mDistances.assign(size_t(count), uint8_t(kCap));
    if (!context)
        return;
    mTexture = createByteVolumeTexture(context, mSize, 1, mDistances.data(), "ShadowSkip::mTexture");
    // The marches that read it are only built where it was made (see the lighting pipelines).
    if (!mTexture)
        TLog::printf(LOG_WARNING, "Shadow volume skip distances (%d, %d, %d) could not be made on the GPU; shadow "
                                  "rays step through empty space", mSize[0], mSize[1], mSize[2]);
}

ShadowSkip::~ShadowSkip()
{
    deleteTextureDeferred(mTexture);
}

void ShadowSkip::setOccupancy(const int32_t at[3], const int32_t size[3], const uint8_t* texels)
{
    int32_t lo[3], hi[3];
    for (int a = 0; a < 3; a++) {
        lo[a] = std::max(at[a], 0);
        hi[a] = std::min(at[a] + size[a], mSize[a]);
        if (hi[a] <= lo[a])
            return;
    }
    for (int32_t z = lo[2]; z < hi[2]; z++)
        for (int32_t y = lo[1]; y < hi[1]; y++) {
            const uint8_t* src = texels + (lo[0] - at[0]) + int64_t(size[0]) * ((y - at[1]) + int64_t(size[1]) * (z - at[2]));
            std::copy(src, src + (hi[0] - lo[0]), mOccupancy.begin() + index(lo[0], y, z));
        }
    for (int a = 0; a < 3; a++) {
        mChangedLo[a] = std::min(mChangedLo[a], lo[a]);
        mChangedHi[a] = std::max(mChangedHi[a], hi[a]);
    }
}

void ShadowSkip::update()
{
    int32_t lo[3], hi[3];
    for (int a = 0; a < 3; a++) {
        if (mChangedHi[a] <= mChangedLo[a])
            return;
        // A texel's change reaches the distances of texels less than kCap away.
        lo[a] = std::max(mChangedLo[a] - kCap, 0);
        hi[a] = std::min(mChangedHi[a] + kCap, mSize[a]);
        mChangedLo[a] = mSize[a];
        mChangedHi[a] = 0;
    }
    compute(mOccupancy.data(), mSize, lo, hi, mDistances.data());
    if (!mTexture)
        return;
    const int32_t w = hi[0] - lo[0], h = hi[1] - lo[1], d = hi[2] - lo[2];
    std::vector<uint8_t> box(size_t(w) * h * d);
    for (int32_t z = 0; z < d; z++)
        for (int32_t y = 0; y < h; y++) {
            const auto src = mDistances.begin() + index(lo[0], lo[1] + y, lo[2] + z);
            std::copy(src, src + w, box.begin() + (int64_t(z) * h + y) * w);
        }
    TTextureRegion r;
    r.x = uint32_t(lo[0]);
    r.y = uint32_t(lo[1]);
    r.z = uint32_t(lo[2]);
    r.width = uint32_t(w);
    r.height = uint32_t(h);
    r.depth = uint32_t(d);
    mContext->updateTexture(mTexture, 0, 0, &r, box.data(), false);
}

// The Chebyshev distance separates by axis: along x the distance to the nearest occupied texel
// of the row; then along y the least max(|dy|, that) over the column; then the same along z.
// Each pass needs the one before it up to kCap - 1 texels beyond the box along its own axis.
void ShadowSkip::compute(const uint8_t* occupancy, const int32_t size[3], const int32_t lo[3], const int32_t hi[3],
                         uint8_t* distances)
{
    const int K = kCap;
    const int32_t nx = size[0], ny = size[1], nz = size[2];
    const int32_t y0 = std::max(lo[1] - K, 0), y1 = std::min(hi[1] + K, ny);
    const int32_t z0 = std::max(lo[2] - K, 0), z1 = std::min(hi[2] + K, nz);
    const int32_t w = hi[0] - lo[0];
    if (w <= 0 || hi[1] <= lo[1] || hi[2] <= lo[2])
        return;
    auto at = [&](int32_t x, int32_t y, int32_t z) { return x + int64_t(nx) * (y + int64_t(ny) * z); };

    // Along x, for the box's x range over the grown y and z ranges.
    const int32_t hx = y1 - y0;
    std::vector<uint8_t> alongX(size_t(w) * hx * (z1 - z0));
    for (int32_t z = z0; z < z1; z++)
        for (int32_t y = y0; y < y1; y++) {
            const uint8_t* row = occupancy + at(0, y, z);
            uint8_t* out = alongX.data() + (int64_t(z - z0) * hx + (y - y0)) * w;
            for (int32_t x = lo[0]; x < hi[0]; x++) {
                int best = K;
                for (int o = 0; o < best; o++)
                    if ((x - o >= 0 && row[x - o]) || (x + o < nx && row[x + o]))
                        best = o;
                out[x - lo[0]] = uint8_t(best);
            }
        }

    // Along y, for the box's x and y ranges over the grown z range.
    const int32_t hy = hi[1] - lo[1];
    std::vector<uint8_t> alongY(size_t(w) * hy * (z1 - z0));
    for (int32_t z = z0; z < z1; z++)
        for (int32_t y = lo[1]; y < hi[1]; y++) {
            uint8_t* out = alongY.data() + (int64_t(z - z0) * hy + (y - lo[1])) * w;
            const int32_t from = std::max(y - K + 1, y0), to = std::min(y + K, y1);
            for (int32_t x = 0; x < w; x++) {
                int best = K;
                for (int32_t v = from; v < to; v++)
                    best = std::min(best, std::max(std::abs(v - y), int(alongX[(int64_t(z - z0) * hx + (v - y0)) * w + x])));
                out[x] = uint8_t(best);
            }
        }

    // Along z, into the box.
    for (int32_t z = lo[2]; z < hi[2]; z++) {
        const int32_t from = std::max(z - K + 1, z0), to = std::min(z + K, z1);
        for (int32_t y = lo[1]; y < hi[1]; y++) {
            uint8_t* out = distances + at(lo[0], y, z);
            for (int32_t x = 0; x < w; x++) {
                int best = K;
                for (int32_t v = from; v < to; v++)
                    best = std::min(best, std::max(std::abs(v - z), int(alongY[(int64_t(v - z0) * hy + (y - lo[1])) * w + x])));
                out[x] = uint8_t(best);
            }
        }
    }
}
