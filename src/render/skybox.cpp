#include "render/skybox.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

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

namespace {

// A step of a sky's work: at most this many bytes of its texels read, turned, uploaded or freed,
// whole rows at a time. Texels read into memory touched for the first time cost, on a busy
// machine, 0.3 ms for 64 KB on average and up to 2 ms (a quarter megabyte: 1.2 ms, up to 4 ms),
// so a slice of a twelve-mod share (8 ms) is overrun by a small part of it at most. The largest
// sky an owner's account admits has rows of 23 KB, whole rows of which make a step.
constexpr int64_t kStepBytes = int64_t(1) << 16;
// Units of the running work allowance a step spends: a unit for this many bytes read into fresh
// memory and turned (four times the rate of a copy in memory already touched, the first touch
// being the dearer part). A full step is then dear enough for the meter to read its clock at
// once, so a slice ends within a step.
constexpr int64_t kBytesPerWorkUnit = 16;

constexpr int64_t kBytesPerTexel = 16;

} // namespace

// Whole rows of one level of one face of a read sky, turned as the cube texture lays them out.
struct SkyBand {
    int32_t face = 0;  // of the file
    int32_t mip = 0;
    int32_t side = 0;      // the level's width and height
    int32_t firstRow = 0;  // in the texture
    int32_t rows = 0;
    TArray<uint8_t> texels;
};

// A sky read and not yet installed: its texels in bands of at most a step (kept only when there
// is a texture to upload them to, and freed as each is uploaded), what the CPU keeps of it, the
// texture being filled, and the owner's charge until the texture holds it.
struct Skybox::ReadSky : SkyboxCubemap::Read {
    TRendererContext* context = nullptr;
    int32_t width = 0;
    int32_t mipCount = 0;
    std::vector<SkyBand> bands;
    size_t uploaded = 0;          // bands handed to the texture
    TTexture* texture = nullptr;  // made at the first upload step, shown from install on
    TColor faces[6][4] = {};
    TColor summedColor{0.0f, 0.0f, 0.0f, 1.0f};
    TColor sunColor{1.0f, 1.0f, 1.0f, 1.0f};
    TVec3 sunDirection{0.0f, 0.0f, 0.0f};
    bool sunFound = false;
    TCostAccount* account = nullptr;
    int64_t charged = 0;
    // What the sky shown holds on the same account and gives up when this one is installed: not
    // asked for twice while both are held, and taken over from the sky shown at install.
    int64_t fromSkyShown = 0;

    ~ReadSky() override
    {
        deleteTextureDeferred(texture);
        if (account)
            account->release(charged);
    }

    // One step: the texture made, or the next band uploaded and freed. True once all are.
    bool uploadNext()
    {
        if (!context || uploaded == bands.size())
            return true;
        if (!texture) {
            TTextureDesc desc;
            desc.type = TTextureDesc::kTypeCube;
            desc.width = uint32_t(width);
            desc.height = uint32_t(width);
            desc.depth = 1;
            desc.arraySize = 6;
            desc.mips = uint8_t(mipCount);
            desc.format = TF_RGBA32_FLOAT;
            desc.filter = TTextureDesc::kFilterLinear;
            desc.address = TTextureDesc::kAddressClampToEdge;
            texture = context->createTexture(&desc, nullptr, path.c_str());
            if (!texture)
                uploaded = bands.size();  // none made: the sky is what the CPU keeps of it
            return uploaded == bands.size();
        }
        SkyBand& band = bands[uploaded++];
        TTextureRegion region;
        region.y = uint32_t(band.firstRow);
        region.width = uint32_t(band.side);
        region.height = uint32_t(band.rows);
        context->updateTexture(texture, uint32_t(band.mip), kFaceSlot[band.face], &region, band.texels.data(), false);
        band.texels = TArray<uint8_t>();
        return uploaded == bands.size();
    }
};

namespace {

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
    std::unique_ptr<TInputStream> file = openSkyFile(path);
    TDdsFile dds;
    int64_t pixelBytes = 0;
    if (!readDdsHeader(dds, *file, pixelBytes)) {
        TLog::printf(LOG_ERROR, "DDS error in %s: %s", path.c_str(), dds.errorText());
        return nullptr;
    }
    const TImage& image = dds.image();
    if (image.type != TImage::TYPE_CUBE || image.arraySize != 6) {
        TLog::printf(LOG_ERROR, "File is not a cubemap: %s", path.c_str());
        return nullptr;
    }
    if (image.format != TF_RGBA32_FLOAT) {
        TLog::printf(LOG_ERROR, "Cubemaps are only supported by RGBA32_FLOAT: %s", path.c_str());
        return nullptr;
    }
    // Each face is read as a square of its width: a taller or flatter one is not a cube face.
    if (image.width != image.height) {
        TLog::printf(LOG_ERROR, "File is not a cubemap: %s", path.c_str());
        return nullptr;
    }

    // A mod's or a level's sky is charged to its owner by what its header declares (a cube of
    // four-float texels and its mips) before the faces are read; it is given back when the
    // texture goes. The sky shown, when it is the same owner's, goes when this one is installed:
    // its bytes are not asked for twice, so that an owner may change one large sky for another.
    if (TCostAccount* account = contentAccountOf(path)) {
        const int64_t bytes = imageHeldBytes(int64_t(image.width) * image.height * 6, true) * 4;
        const int64_t shown = mTexture && mTexture->chargedAccount == account ? mTexture->chargedBytes : 0;
        sky->fromSkyShown = std::min(shown, bytes);
        if (!account->admit(bytes - sky->fromSkyShown, path,
                            TString::format("a sky of %d x %d texels, 6 faces", image.width, image.height)))
            return nullptr;
        sky->account = account;
        sky->charged = bytes - sky->fromSkyShown;
    }

    // A band of whole rows at a time, each turned as the texture lays it out once the sun is
    // sought in it: faces 2 and 3 upside down, the others mirrored left to right. Without a
    // texture to upload it to, only what the CPU keeps of a band stays.
    sky->context = mContext;
    sky->width = image.width;
    sky->mipCount = image.mipCount;
    float best = 0.0f;
    for (int face = 0; face < 6; face++) {
        int32_t s = image.width;
        for (int32_t mip = 0; mip < image.mipCount; mip++, s = s / 2 > 1 ? s / 2 : 1) {
            const int64_t rowBytes = int64_t(s) * kBytesPerTexel;
            const int32_t rowsPerBand = int32_t(std::clamp<int64_t>(kStepBytes / rowBytes, 1, s));
            for (int32_t y = 0; y < s; y += rowsPerBand) {
                SkyBand band;
                band.face = face;
                band.mip = mip;
                band.side = s;
                band.rows = std::min(rowsPerBand, s - y);
                const int64_t bytes = rowBytes * band.rows;
                if (!TCostAccount::spendWork(1 + bytes / kBytesPerWorkUnit))
                    return nullptr;  // the meter said why, or the read was told to stop
                band.texels.resize(int32_t(bytes));
                if (!file->read(band.texels.data(), uint64_t(bytes))) {
                    TLog::printf(LOG_ERROR, "DDS error in %s: Error reading DDS file", path.c_str());
                    return nullptr;
                }
                Texel* texels = reinterpret_cast<Texel*>(band.texels.data());
                for (int32_t r = 0; r < band.rows; r++) {
                    Texel* row = texels + int64_t(r) * s;
                    for (int32_t x = 0; mip == 0 && x < s; x++) {
                        const float* t = row[x].v;
                        if (t[0] + t[1] + t[2] > best) {
                            best = t[0] + t[1] + t[2];
                            sky->sunColor = TColor(t[0], t[1], t[2], 1.0f);
                            sky->sunDirection = texelDirection(face, (float(x) + 0.5f) * 2.0f / float(s) - 1.0f,
                                                               (float(y + r) + 0.5f) * 2.0f / float(s) - 1.0f);
                            sky->sunFound = true;
                        }
                    }
                    if (face != 2 && face != 3)
                        std::reverse(row, row + s);
                }
                band.firstRow = y;
                if (face == 2 || face == 3) {
                    for (int32_t r = 0; r < band.rows / 2; r++)
                        std::swap_ranges(texels + int64_t(r) * s, texels + int64_t(r + 1) * s,
                                         texels + int64_t(band.rows - 1 - r) * s);
                    band.firstRow = s - y - band.rows;
                }
                if (s == 2)
                    memcpy(static_cast<void*>(sky->faces[face]), texels, 4 * sizeof(TColor));
                if (s == 1) {
                    sky->summedColor.r += texels[0].v[0];
                    sky->summedColor.g += texels[0].v[1];
                    sky->summedColor.b += texels[0].v[2];
                }
                if (mContext)
                    sky->bands.push_back(std::move(band));
            }
        }
    }
    return sky;
}

bool Skybox::uploadStep(Read& read)
{
    ReadSky* sky = dynamic_cast<ReadSky*>(&read);
    return !sky || sky->uploadNext();
}

bool Skybox::install(std::unique_ptr<Read> read)
{
    if (!read)
        return false;
    ReadSky* sky = dynamic_cast<ReadSky*>(read.get());
    if (!sky)
        return load(read->path);
    // A sky loaded at once (a level's) is uploaded here whole; one read in steps has been already.
    while (!sky->uploadNext()) {
    }

    // What the sky shown gave up for this one is taken over from it; when the sky shown changed
    // in between (another owner's now, or none), what it cannot give is asked for now.
    if (sky->fromSkyShown > 0) {
        const int64_t shown = mTexture && mTexture->chargedAccount == sky->account ? mTexture->chargedBytes : 0;
        const int64_t takenOver = std::min(shown, sky->fromSkyShown);
        if (takenOver < sky->fromSkyShown &&
            !sky->account->admit(sky->fromSkyShown - takenOver, sky->path, "a sky to replace the one shown"))
            return false;
        if (takenOver > 0)
            mTexture->chargedBytes -= takenOver;
        sky->charged += sky->fromSkyShown;
        sky->fromSkyShown = 0;
    }

    deleteTextureDeferred(mTexture);
    mTexture = sky->texture;
    sky->texture = nullptr;
    if (mTexture && sky->account) {
        mTexture->chargedAccount = sky->account;
        mTexture->chargedBytes = sky->charged;
        sky->account = nullptr;  // held by the texture now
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
