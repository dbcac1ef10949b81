#include "render/skybox.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tlib/base/tcompressed.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tstream.h"
#include "tlib/gfx/tdds.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/trenderer_context.h"
#include "tlib/gfx/tresource_image.h"
#include "tlib/gfx/ttextureformat.h"

namespace {

// Where each face of the file goes in the texture: the last two are swapped.
constexpr uint32_t kFaceSlot[6] = {0, 1, 2, 3, 5, 4};

// The direction in which the sky shows the texel centre (u, v) of a face of the file, u and v in
// [-1, 1] across the file's image. Each face is mirrored on upload and the last two change
// places, so this is where the cube texture puts the texel, not where the file's own
// convention would: the sun found here is the sun the player sees.
TVec3 texelDirection(int face, float u, float v)
{
    switch (face) {
    case 0: return TVec3(1.0f, -v, u);
    case 1: return TVec3(-1.0f, -v, -u);
    case 2: return TVec3(u, 1.0f, -v);
    case 3: return TVec3(u, -1.0f, v);
    case 4: return TVec3(u, -v, -1.0f);
    default: return TVec3(-u, -v, 1.0f);
    }
}

int32_t clampIndex(float f, int32_t n)
{
    const int32_t i = int32_t(f);
    return i < 0 ? 0 : (i > n - 1 ? n - 1 : i);
}

// A face coordinate on [0, n], safe to turn into an index even for a degenerate direction.
float faceCoordinate(float t, int32_t n)
{
    const float f = float(n) * (t * 0.5f + 0.5f);
    return f == f ? (f < 0.0f ? 0.0f : (f > float(n) ? float(n) : f)) : 0.0f;
}

} // namespace

SkyboxCubemap* createSkybox(TRendererContext* context)
{
    return new Skybox(context);
}

Skybox::Skybox(TRendererContext* context) : mContext(context) {}

Skybox::~Skybox()
{
    for (TColor*& face : mFaces) {
        delete[] face;
        face = nullptr;
    }
    deleteTextureDeferred(mTexture);
    mTexture = nullptr;
}

// A sky read and not yet installed: the file's image with every face already turned as the cube
// texture lays it out, what the CPU keeps of it, and the owner's charge until the texture
// holds it.
struct Skybox::ReadSky : SkyboxCubemap::Read {
    TDdsFile dds;
    int32_t mipsRead[6] = {};  // the levels of each face the file holds whole
    TColor faces[6][4] = {};
    TColor summedColor{0.0f, 0.0f, 0.0f, 1.0f};
    TColor sunColor{1.0f, 1.0f, 1.0f, 1.0f};
    TVec3 sunDirection{0.0f, 0.0f, 0.0f};
    bool sunFound = false;
    TCostAccount* account = nullptr;
    int64_t charged = 0;

    ~ReadSky() override
    {
        if (account)
            account->release(charged);
    }
};

namespace {

// The texels turned spend the running work allowance a step of this many bytes at a time, as
// the reader's pixels do, so that a sky read in slices pauses within a small part of a frame's
// share and one too costly stops.
constexpr int64_t kSpendStep = int64_t(1) << 18;
constexpr int64_t kBytesPerWorkUnit = 64;

// The sky's file or its enciphered twin, opened at its start; an empty stream when neither is
// there (the reader then says the file is not a DDS). Read where it lies, not copied first: a
// copy of a quarter gigabyte took as long again, and freeing it was one step of 13 ms.
std::unique_ptr<TInputStream> openSkyFile(const TString& path)
{
    if (fileExists(path)) {
        auto file = std::make_unique<TFileInputStream>();
        if (file->open(path))
            return file;
    } else {
        auto file = std::make_unique<EncryptedFileInputStream>(path + ".skv");
        if (file->isOpen())
            return file;
    }
    return std::make_unique<TMemoryStream>();
}

struct Texel {
    float v[4];
};

// Spends a step's worth once that many bytes are turned, never at every short row.
class TurnSpending {
public:
    bool spend(int64_t bytes)
    {
        mBytes += bytes;
        if (mBytes < kSpendStep)
            return true;
        const int64_t units = 1 + mBytes / kBytesPerWorkUnit;
        mBytes = 0;
        return TCostAccount::spendWork(units);
    }

private:
    int64_t mBytes = 0;
};

} // namespace

bool Skybox::load(const TString& path)
{
    if (!mPath.isEmpty() && path == mPath)
        return true;
    return install(read(path));
}

std::unique_ptr<SkyboxCubemap::Read> Skybox::read(const TString& path)
{
    auto sky = std::make_unique<ReadSky>();
    sky->path = path;
    // A mod's or a level's sky is charged to its owner by what its header declares (a cube of
    // four-float texels and its mips) before the faces are read; it is given back when the
    // texture goes.
    TCostAccount* account = contentAccountOf(path);
    int64_t texelsCharged = -1;
    if (account) {
        uint32_t width = 0, height = 0, depth = 0, layers = 0;
        if (readDdsSize(*openSkyFile(path), width, height, depth, layers)) {
            const int64_t texels = int64_t(width) * height * (depth > 0 ? depth : 1) * (layers > 0 ? layers : 1);
            const int64_t charged = imageHeldBytes(texels, true) * 4;
            if (!account->admit(charged, path, TString::format("a sky of %u x %u texels, %u faces", width, height, layers)))
                return nullptr;
            sky->account = account;
            sky->charged = charged;
            texelsCharged = texels;
        }
    }

    TDdsFile& dds = sky->dds;
    if (!readDdsFile(dds, *openSkyFile(path))) {
        if (dds.error() != TDdsFile::ERROR_STOPPED)  // else the meter's WARNING said it
            TLog::printf(LOG_ERROR, "DDS error in %s: %s", path.c_str(), dds.errorText());
        return nullptr;
    }
    TImage& image = dds.image();
    // The header is read again with the pixels: a file that changed in between is not what was
    // charged.
    if (texelsCharged >= 0 &&
        int64_t(image.width) * image.height * (image.depth > 0 ? image.depth : 1) * image.arraySize != texelsCharged) {
        TLog::printf(LOG_ERROR, "Sky file changed while it was read: %s", path.c_str());
        return nullptr;
    }
    if (image.type != TImage::TYPE_CUBE || image.arraySize != 6) {
        TLog::printf(LOG_ERROR, "File is not a cubemap: %s", path.c_str());
        return nullptr;
    }
    if (image.format != TF_RGBA32_FLOAT) {
        TLog::printf(LOG_ERROR, "Cubemaps are only supported by RGBA32_FLOAT: %s", path.c_str());
        return nullptr;
    }
    // Each face is read as a square of its width: a taller or flatter one is not a cube face.
    if (image.width != image.height || image.mipOffsets.count() < 6 * image.mipCount) {
        TLog::printf(LOG_ERROR, "File is not a cubemap: %s", path.c_str());
        return nullptr;
    }

    float best = 0.0f;
    TurnSpending spending;
    const int64_t available = image.pixels.count();
    for (int face = 0; face < 6; face++) {
        int32_t s = image.width;
        for (int32_t mip = 0; mip < image.mipCount; mip++, s = s / 2 > 1 ? s / 2 : 1) {
            const int64_t offset = image.mipOffsets[face * image.mipCount + mip];
            if (offset < 0 || offset + int64_t(s) * s * 16 > available)
                break;
            Texel* texels = reinterpret_cast<Texel*>(image.pixels.data() + offset);
            for (int32_t y = 0; y < s; y++) {
                if (!spending.spend(int64_t(s) * 16))
                    return nullptr;
                Texel* row = texels + int64_t(y) * s;
                if (mip == 0) {
                    for (int32_t x = 0; x < s; x++) {
                        const float* t = row[x].v;
                        if (t[0] + t[1] + t[2] > best) {
                            best = t[0] + t[1] + t[2];
                            sky->sunColor = TColor(t[0], t[1], t[2], 1.0f);
                            sky->sunDirection = texelDirection(face, (float(x) + 0.5f) * 2.0f / float(s) - 1.0f,
                                                               (float(y) + 0.5f) * 2.0f / float(s) - 1.0f);
                            sky->sunFound = true;
                        }
                    }
                }
                // Faces 2 and 3 are turned upside down (below, once the sun is sought in them),
                // the others mirrored left to right.
                if (face != 2 && face != 3)
                    std::reverse(row, row + s);
            }
            for (int32_t y = 0; (face == 2 || face == 3) && y < s / 2; y++) {
                if (!spending.spend(int64_t(s) * 32))
                    return nullptr;
                std::swap_ranges(texels + int64_t(y) * s, texels + int64_t(y + 1) * s, texels + int64_t(s - 1 - y) * s);
            }
            if (s == 2)
                memcpy(static_cast<void*>(sky->faces[face]), texels, 4 * sizeof(TColor));
            if (s == 1) {
                sky->summedColor.r += texels[0].v[0];
                sky->summedColor.g += texels[0].v[1];
                sky->summedColor.b += texels[0].v[2];
            }
            sky->mipsRead[face] = mip + 1;
        }
    }
    return sky;
}

bool Skybox::install(std::unique_ptr<Read> read)
{
    if (!read)
        return false;
    ReadSky* sky = dynamic_cast<ReadSky*>(read.get());
    if (!sky)
        return load(read->path);
    mPath = TString();
    const TImage& image = sky->dds.image();

    if (mContext) {
        TTextureDesc desc;
        desc.type = TTextureDesc::kTypeCube;
        desc.width = uint32_t(image.width);
        desc.height = uint32_t(image.height);
        desc.depth = uint32_t(image.depth);
        desc.arraySize = 6;
        desc.mips = uint8_t(image.mipCount);
        desc.format = TF_RGBA32_FLOAT;
        desc.filter = TTextureDesc::kFilterLinear;
        desc.address = TTextureDesc::kAddressClampToEdge;
        deleteTextureDeferred(mTexture);
        mTexture = mContext->createTexture(&desc, nullptr, sky->path.c_str());
        if (mTexture && sky->account) {
            mTexture->chargedAccount = sky->account;
            mTexture->chargedBytes = sky->charged;
            sky->account = nullptr;  // held by the texture now
        }
        for (int face = 0; mTexture && face < 6; face++) {
            int32_t s = image.width;
            for (int32_t mip = 0; mip < sky->mipsRead[face]; mip++, s = s / 2 > 1 ? s / 2 : 1) {
                TTextureRegion region;
                region.width = uint32_t(s);
                region.height = uint32_t(s);
                mContext->updateTexture(mTexture, uint32_t(mip), kFaceSlot[face], &region,
                                        image.pixels.data() + image.mipOffsets[face * image.mipCount + mip], false);
            }
        }
    }

    for (int face = 0; face < 6; face++) {
        delete[] mFaces[face];
        mFaces[face] = new TColor[4];
        memcpy(static_cast<void*>(mFaces[face]), sky->faces[face], 4 * sizeof(TColor));
    }
    mSummedColor = sky->summedColor;
    // No texel brighter than black: the sun of the sky before stays.
    if (sky->sunFound)
        mSunColor = sky->sunColor;
    mSunDirection = normalize(sky->sunFound ? sky->sunDirection : mSunDirection);
    mPath = sky->path;
    return true;  // without a texture only the reading held the charge: the read gives it back
}

TColor Skybox::sampleColor(const TVec3& direction) const
{
    if (!mFaces[0])
        return TColor(1.0f, 1.0f, 1.0f, 1.0f);
    return sampleSkyboxFace(mFaces, 2, direction);
}

TColor sampleSkyboxFace(const TColor* const faces[6], int32_t n, const TVec3& d)
{
    // The copies hold the faces as uploaded (mirrored), so they are read with the cube texture's
    // own rule: the face of the largest component, and (u, v) as the texture lays it out.
    const float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    int face;
    float u, v;
    if (ax > ay && ax > az) {
        face = d.x > 0.0f ? 0 : 1;
        u = (face == 0 ? -d.z : d.z) / ax;
        v = -d.y / ax;
    } else if (ay > ax && ay > az) {
        face = d.y > 0.0f ? 2 : 3;
        u = d.x / ay;
        v = face == 2 ? d.z / ay : -d.z / ay;
    } else {
        // The file's face 5 is the texture's +z face, its face 4 the -z face.
        face = 5;
        u = d.x / az;
        v = -d.y / az;
        if (d.z < 0.0f) {
            face = 4;
            u = -u;
        }
    }
    const float fx = faceCoordinate(u, n), fy = faceCoordinate(v, n);
    const int32_t x0 = clampIndex(std::floor(fx), n), x1 = clampIndex(std::ceil(fx), n);
    const int32_t y0 = clampIndex(std::floor(fy), n), y1 = clampIndex(std::ceil(fy), n);
    const float wx = clampf(fx - float(x0), 0.0f, 1.0f), wy = clampf(fy - float(y0), 0.0f, 1.0f);
    const TColor* t = faces[face];
    const TColor a = t[y0 * n + x0] * (1.0f - wx) + t[y0 * n + x1] * wx;
    const TColor b = t[y1 * n + x0] * (1.0f - wx) + t[y1 * n + x1] * wx;
    const TColor c = a * (1.0f - wy) + b * wy;
    return TColor(c.r, c.g, c.b, 1.0f);
}
