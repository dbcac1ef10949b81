// The functions a voxel script can call: parameters, random numbers, materials and brushes,
// grids and drawing, images and the height map, and a debug print. They are registered into a
// voxel script's own state only; the game's scripts have functions of the same names that
// behave otherwise.
#include <cmath>
#include <cstdlib>

#include "tlib/base/tcost_account.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tlog_repeats.h"
#include "tlib/base/tresource.h"
#include "tlib/base/trandom.h"
#include "tlib/gfx/timage.h"
#include "tlib/gfx/tresource_image.h"
#include "tlib/gfx/ttextureformat.h"
#include "tlib/script/tscript_images.h"
#include "world/entity/voxelobject.h"
#include "world/vox/heightmap.h"
#include "world/vox/palettemanager.h"
#include "world/vox/voxcache.h"
#include "world/vox/voxscript.h"
#include "world/vox/voxscript_image_loads.h"

namespace {

VoxScriptContext& ctx(void* owner)
{
    return *static_cast<VoxScriptContext*>(owner);
}

// Script numbers that name voxels: finite and far inside an int, so that sums and sizes built
// from them cannot overflow (a grid is refused long before these bounds).
constexpr float kCoordinateLimit = float(1 << 28);

int32_t voxelCoordinate(VoxScriptContext& c, float v)
{
    if (!std::isfinite(v) || v > kCoordinateLimit || v < -kCoordinateLimit)
        c.raiseError("Voxel coordinate out of range");
    return int32_t(floorf(v));
}

int32_t clampCoordinate(VoxScriptContext& c, int32_t v)
{
    if (v > int32_t(kCoordinateLimit) || v < -int32_t(kCoordinateLimit))
        c.raiseError("Voxel coordinate out of range");
    return v;
}

// ---- Parameters ---------------------------------------------------------------------------------

void splitWords(const TString& text, TArray<TString>& out)
{
    const char* s = text.c_str();
    while (*s) {
        while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n')
            s++;
        const char* start = s;
        while (*s && *s != ' ' && *s != '\t' && *s != '\r' && *s != '\n')
            s++;
        if (s > start)
            out.push(TString(start, int32_t(s - start)));
    }
}

void pushNumbers(void* owner, TLuaStack& args, TLuaStack& results, int32_t kind)
{
    const int32_t n = args.count > 1 ? args.count - 1 : 0;
    TString defaults;
    for (int32_t i = 0; i < n; i++) {
        if (i > 0)
            defaults += " ";
        defaults += TString::fromFloat(args.getFloat(1 + i), 5);
    }
    TArray<TString> words;
    splitWords(ctx(owner).getParam(args.getString(0), defaults, TString(), kind), words);
    for (int32_t i = 0; i < n; i++)
        results.pushFloat(i < words.count() ? float(atof(words[i].c_str())) : 0.0f);
}

void luaGetFloat(void* owner, TLuaStack& args, TLuaStack& results)
{
    pushNumbers(owner, args, results, ScriptParamDecl::kValue);
}

void luaGetColor(void* owner, TLuaStack& args, TLuaStack& results)
{
    pushNumbers(owner, args, results, ScriptParamDecl::kColor);
}

void luaGetInt(void* owner, TLuaStack& args, TLuaStack& results)
{
    const int32_t n = args.count > 1 ? args.count - 1 : 0;
    TString defaults;
    for (int32_t i = 0; i < n; i++) {
        if (i > 0)
            defaults += " ";
        defaults += args.getInt(1 + i);
    }
    TArray<TString> words;
    splitWords(ctx(owner).getParam(args.getString(0), defaults, TString(), ScriptParamDecl::kValue), words);
    for (int32_t i = 0; i < n; i++)
        results.pushInt(i < words.count() ? atoi(words[i].c_str()) : 0);
}

void luaGetBool(void* owner, TLuaStack& args, TLuaStack& results)
{
    const TString answer =
        ctx(owner).getParam(args.getString(0), args.getBool(1) ? "true" : "false", TString(), ScriptParamDecl::kBool);
    results.pushBool(answer == "true");
}

void luaGetString(void* owner, TLuaStack& args, TLuaStack& results)
{
    results.pushString(ctx(owner).getParam(args.getString(0), args.getString(1), args.getString(2), ScriptParamDecl::kValue));
}

// ---- Random numbers -----------------------------------------------------------------------------

// A counter passed through a 32-bit integer hash.
uint32_t nextRandom(VoxScriptContext& c)
{
    c.randomState += 903017u;
    uint32_t h = c.randomState ^ 61u ^ (c.randomState >> 16);
    h *= 9u;
    h ^= h >> 4;
    h *= 668265261u;
    h ^= h >> 15;
    return h;
}

void luaRandomize(void* owner, TLuaStack& args, TLuaStack&)
{
    VoxScriptContext& c = ctx(owner);
    if (args.isPresent(0))
        c.randomState = uint32_t(args.getInt(0));
    else
        randomStateFromClock(c.randomState);
}

void luaRandomFloat(void* owner, TLuaStack& args, TLuaStack& results)
{
    const float a = args.getFloat(0), b = args.getFloat(1);
    const uint32_t h = nextRandom(ctx(owner));
    results.pushFloat(float(h) * 2.3283064e-10f * (b - a) + a);
}

void luaRandomInt(void* owner, TLuaStack& args, TLuaStack& results)
{
    const int32_t a = args.getInt(0), b = args.getInt(1);
    const uint32_t h = nextRandom(ctx(owner));
    // An empty range (b below a) gives a; the span is taken in 32-bit unsigned arithmetic.
    if (b < a) {
        results.pushInt(a);
        return;
    }
    const uint32_t span = uint32_t(b) - uint32_t(a) + 1u;
    results.pushInt(int32_t(uint32_t(a) + (span == 0 ? h : h % span)));
}

// ---- Materials and brushes ----------------------------------------------------------------------

// The palette entry the next material takes; a script error once the palette is full (entry
// 255 is the hole, never a material).
int32_t takeMaterialEntry(VoxScriptContext& c)
{
    if (c.nextMaterial > 254)
        c.raiseError("Too many materials: a palette holds 254");
    return c.nextMaterial++;
}

void luaCreateMaterial(void* owner, TLuaStack& args, TLuaStack& results)
{
    VoxScriptContext& c = ctx(owner);
    const TString kindName = args.getString(0);
    const int32_t kind = materialKindFromName(kindName.c_str(), int32_t(kindName.length()));
    const int32_t index = takeMaterialEntry(c);
    Material& m = c.palette.entries[index];
    m.kind = kind < 0 ? MATERIAL_NONE : kind;
    m.color = TColor(args.getFloat(1), args.getFloat(2), args.getFloat(3), args.count >= 5 ? args.getFloat(4) : 1.0f);
    m.reflectivity = args.getFloat(5);
    m.shininess = args.getFloat(6);
    m.metallic = args.getFloat(7);
    m.emissive = args.getFloat(8);
    results.pushInt(index);
}

void luaCreateBrush(void* owner, TLuaStack& args, TLuaStack& results)
{
    VoxScriptContext& c = ctx(owner);
    c.brushes.push(VoxScriptBrush());
    const int32_t index = c.brushes.count() - 1;
    c.brushes[index].anchored = args.getBool(1);

    const TString path = args.getString(0);
    const int colon = path.findChar(':');
    const TString file = colon >= 0 ? path.substring(0, colon) : path;
    const TString objectName = colon >= 0 ? path.mid(colon + 1) : TString();
    TArray<VoxelObject*> grids;
    TArray<TTransform> placements;
    if (!loadVoxObjects(resolveResourcePath(file, "brush"), objectName, grids, placements, nullptr, 1.0f))
        c.raiseError("Could not load brush " + file);
    for (int32_t i = 1; i < grids.count(); i++) {
        destroyVoxelObject(grids[i]);
    }
    VoxScriptBrush& brush = c.brushes[index];
    brush.voxels = grids.isEmpty() ? nullptr : grids[0];
    if (brush.voxels) {
        const VoxelObject& v = *brush.voxels;
        bool used[256] = {};
        const int64_t n = int64_t(v.sizeX) * v.sizeY * v.sizeZ;
        for (int64_t i = 0; i < n; i++)
            used[v.voxels[i]] = true;
        brush.remap[255] = 255;
        const Palette& source = getPaletteManager()->getPalette(v.paletteId);
        for (int i = 1; i <= 254; i++) {
            if (!used[i] || c.nextMaterial > 254)
                continue;  // a full palette leaves the rest of the brush empty
            const int32_t target = c.nextMaterial++;
            c.palette.entries[target] = source.entries[i];
            brush.remap[i] = uint8_t(target);
        }
    }
    results.pushInt(VoxScriptContext::kBrushBase + index);
}

TMat4 axisScaleThenShift(int axis)
{
    // S·T: a sample offset d along the axis becomes -(d + 1), mirroring the tile onto itself.
    TMat4 m;
    m[axis * 4 + axis] = -1.0f;
    m[12 + axis] = -1.0f;
    return m;
}

void luaFlipBrush(void* owner, TLuaStack& args, TLuaStack&)
{
    VoxScriptBrush* brush = ctx(owner).brushOf(args.getInt(0));
    if (!brush)
        return;
    const TString axes = args.getString(1);
    const char* names = "xyz";
    for (int axis = 0; axis < 3; axis++)
        if (axes.findChar(names[axis]) >= 0)
            brush->sampleMatrix = brush->sampleMatrix * axisScaleThenShift(axis);
}

void luaTranslateBrush(void* owner, TLuaStack& args, TLuaStack&)
{
    VoxScriptBrush* brush = ctx(owner).brushOf(args.getInt(0));
    if (!brush)
        return;
    TMat4 t;
    t[12] = args.getFloat(1);
    t[13] = args.getFloat(2);
    t[14] = args.getFloat(3);
    brush->sampleMatrix = brush->sampleMatrix * t;
}

void luaRotateBrush(void* owner, TLuaStack& args, TLuaStack&)
{
    VoxScriptBrush* brush = ctx(owner).brushOf(args.getInt(0));
    if (!brush)
        return;
    const TString axisName = args.getString(1);
    const TVec3 axis = axisName == "x" ? TVec3(1, 0, 0) : axisName == "z" ? TVec3(0, 0, 1) : TVec3(0, 1, 0);
    TMat4 r;
    r.setRotation(TQuat::fromAxisAngle(axis, args.getFloat(2) * 0.01745329f));
    brush->sampleMatrix = brush->sampleMatrix * r;
}

void luaGetBrushSize(void* owner, TLuaStack& args, TLuaStack& results)
{
    VoxScriptContext& c = ctx(owner);
    const int32_t handle = args.getInt(0);
    const VoxScriptBrush* brush = c.brushOf(handle);
    if (!brush)
        c.raiseError(TString::format("Invalid brush %i", handle));
    const VoxelObject* v = brush->voxels;
    // Script y samples the brush's z and script z its y.
    results.pushInt(v ? v->sizeX : 0);
    results.pushInt(v ? v->sizeZ : 0);
    results.pushInt(v ? v->sizeY : 0);
}

void luaMaterial(void* owner, TLuaStack& args, TLuaStack&)
{
    VoxScriptContext& c = ctx(owner);
    const int32_t value = args.getInt(0);
    if (value < VoxScriptContext::kBrushBase) {
        c.currentMaterial = uint8_t(value & 0xFF);
        c.currentBrush = -1;
    } else if (c.brushOf(value)) {
        c.currentMaterial = 0;
        c.currentBrush = value - VoxScriptContext::kBrushBase;
    }
}

// ---- Grids and drawing --------------------------------------------------------------------------

void luaVox(void* owner, TLuaStack& args, TLuaStack&)
{
    VoxScriptContext& c = ctx(owner);
    c.finishObject();
    VoxelObject* grid = createVoxelObject();
    grid->setSize(8, 8, 8);
    grid->paletteId = getPaletteManager()->addPalette(c.palette);
    c.offset[0] = c.offset[1] = c.offset[2] = 0;
    c.objects.push(grid);
    const float toRadians = 3.1415927f / 180.0f;
    TTransform placement;
    placement.pos = TVec3(float(args.getInt(0)) * 0.1f, float(args.getInt(1)) * 0.1f, float(args.getInt(2)) * 0.1f);
    placement.rot = TQuat::fromEuler(
        TVec3(args.getFloat(3) * toRadians, args.getFloat(4) * toRadians, args.getFloat(5) * toRadians));
    c.placements.push(placement);
    c.current = grid;
}

void sortPair(int32_t& a, int32_t& b)
{
    if (b < a) {
        const int32_t t = a;
        a = b;
        b = t;
    }
}

void luaBox(void* owner, TLuaStack& args, TLuaStack&)
{
    VoxScriptContext& c = ctx(owner);
    int32_t x0 = clampCoordinate(c, args.getInt(0)), y0 = clampCoordinate(c, args.getInt(1));
    int32_t z0 = clampCoordinate(c, args.getInt(2)), x1 = clampCoordinate(c, args.getInt(3));
    int32_t y1 = clampCoordinate(c, args.getInt(4)), z1 = clampCoordinate(c, args.getInt(5));
    sortPair(x0, x1);
    sortPair(y0, y1);
    sortPair(z0, z1);
    if (x0 == x1 || y0 == y1 || z0 == z1)
        return;
    const bool anchored = c.currentBrush >= 0 && c.brushes[c.currentBrush].anchored;
    c.growToInclude(x0, y0, z0, x1, y1, z1);
    for (int32_t z = z0; z < z1; z++)
        for (int32_t y = y0; y < y1; y++)
            for (int32_t x = x0; x < x1; x++)
                c.setVoxel(x, y, z, anchored ? x0 : 0, anchored ? y0 : 0, anchored ? z0 : 0);
}

void luaSphere(void* owner, TLuaStack& args, TLuaStack&)
{
    VoxScriptContext& c = ctx(owner);
    const int32_t x = clampCoordinate(c, args.getInt(0)), y = clampCoordinate(c, args.getInt(1));
    const int32_t z = clampCoordinate(c, args.getInt(2));
    const float radius = args.getFloat(3);
    if (!(radius >= 0.0f))
        return;  // a negative or undefined radius draws nothing
    if (radius > 65536.0f)
        c.raiseError("Sphere radius out of range");
    const int32_t e = int32_t(ceilf(radius));
    c.growToInclude(x - e, y - e, z - e, x + e + 1, y + e + 1, z + e + 1);
    for (int32_t dz = -e; dz <= e; dz++)
        for (int32_t dy = -e; dy <= e; dy++)
            for (int32_t dx = -e; dx <= e; dx++)
                if (float(dx * dx + dy * dy + dz * dz) <= radius * radius)
                    c.setVoxel(x + dx, y + dy, z + dz, 0, 0, 0);
}

void luaSet(void* owner, TLuaStack& args, TLuaStack&)
{
    VoxScriptContext& c = ctx(owner);
    const int32_t x = voxelCoordinate(c, args.getFloat(0)), y = voxelCoordinate(c, args.getFloat(1));
    const int32_t z = voxelCoordinate(c, args.getFloat(2));
    const bool anchored = c.currentBrush >= 0 && c.brushes[c.currentBrush].anchored;
    c.growToInclude(x - 1, y - 1, z - 1, x + 1, y + 1, z + 1);
    c.setVoxel(x, y, z, anchored ? x : 0, anchored ? y : 0, anchored ? z : 0);
}

void luaGet(void* owner, TLuaStack& args, TLuaStack& results)
{
    VoxScriptContext& c = ctx(owner);
    const float v[3] = {args.getFloat(0), args.getFloat(1), args.getFloat(2)};
    for (float f : v) {
        if (!std::isfinite(f) || fabsf(f) > kCoordinateLimit) {
            results.pushInt(0);
            return;
        }
    }
    results.pushInt(c.getVoxel(int32_t(floorf(v[0])), int32_t(floorf(v[1])), int32_t(floorf(v[2]))));
}

float lineRadius(float width)
{
    const float r = (width - 1.0f) * 0.5f;
    return r > 0.0f ? r : 0.0f;  // also for an undefined width
}

void luaLine(void* owner, TLuaStack& args, TLuaStack&)
{
    VoxScriptContext& c = ctx(owner);
    float p0[3], p1[3];
    for (int axis = 0; axis < 3; axis++) {
        p0[axis] = args.getFloat(axis);
        p1[axis] = args.getFloat(3 + axis);
        voxelCoordinate(c, p0[axis]);
        voxelCoordinate(c, p1[axis]);
    }
    const float r0 = lineRadius(args.getFloat(6));
    const float r1 = args.count >= 8 ? lineRadius(args.getFloat(7)) : r0;
    const float R = r0 > r1 ? r0 : r1;
    if (R > 65536.0f)
        c.raiseError("Line width out of range");

    int32_t lo[3], hi[3];
    for (int axis = 0; axis < 3; axis++) {
        lo[axis] = int32_t((p0[axis] < p1[axis] ? p0[axis] : p1[axis]) - R);
        hi[axis] = int32_t((p0[axis] > p1[axis] ? p0[axis] : p1[axis]) + R);
    }
    c.growToInclude(lo[0] - 1, lo[1] - 1, lo[2] - 1, hi[0] + 1, hi[1] + 1, hi[2] + 1);
    const bool anchored = c.currentBrush >= 0 && c.brushes[c.currentBrush].anchored;
    const int32_t ox = anchored ? lo[0] : 0, oy = anchored ? lo[1] : 0, oz = anchored ? lo[2] : 0;

    const TVec3 P0(p0[0], p0[1], p0[2]), P1(p1[0], p1[1], p1[2]);
    const float L = (P1 - P0).length();
    const TVec3 u = L > 0.0f ? (P1 - P0) * (1.0f / L) : TVec3(0.0f, 0.0f, 1.0f);
    int32_t v[3], end[3], step[3];
    float tMax[3], tDelta[3];
    for (int axis = 0; axis < 3; axis++) {
        v[axis] = int32_t(floorf(p0[axis]));
        end[axis] = int32_t(floorf(p1[axis]));
        step[axis] = u[axis] < 0.0f ? -1 : 1;
        tDelta[axis] = float(1.0 / (double(fabsf(u[axis])) + 1.1920929e-7));
        tMax[axis] = step[axis] > 0 ? tDelta[axis] * (float(v[axis]) + 1.0f - p0[axis])
                                    : tDelta[axis] * (p0[axis] - float(v[axis]));
    }
    const float Lx = L + 1.0f;
    float t = 0.0f;
    for (int32_t stamp = 0; stamp < 1000; stamp++) {
        if (R == 0.0f) {
            c.setVoxel(v[0], v[1], v[2], ox, oy, oz);
        } else {
            const TVec3 C = P0 + u * t;
            const float rt = t / Lx * (r1 - r0) + r0;
            const int32_t a[3] = {int32_t(floorf(C.x - rt)), int32_t(floorf(C.y - rt)), int32_t(floorf(C.z - rt))};
            const int32_t b[3] = {int32_t(floorf(C.x + rt)), int32_t(floorf(C.y + rt)), int32_t(floorf(C.z + rt))};
            for (int32_t z = a[2]; z <= b[2]; z++)
                for (int32_t y = a[1]; y <= b[1]; y++)
                    for (int32_t x = a[0]; x <= b[0]; x++) {
                        const float d = float((x - v[0]) * (x - v[0]) + (y - v[1]) * (y - v[1]) + (z - v[2]) * (z - v[2]));
                        if (d <= (rt + 1.0f) * (rt + 1.0f))
                            c.setVoxel(x, y, z, ox, oy, oz);
                    }
        }
        if (v[0] == end[0] && v[1] == end[1] && v[2] == end[2])
            break;
        int axis = tMax[1] <= tMax[0] ? 1 : 0;
        if (tMax[2] <= tMax[axis])
            axis = 2;
        t = tMax[axis];
        v[axis] += step[axis];
        tMax[axis] += tDelta[axis];
        if (t >= Lx)
            break;
    }
}

// ---- Images and the height map ------------------------------------------------------------------

// Whether the image holds the 8-bit RGBA cells the image functions read.
bool hasRgbaCells(const TImage& image)
{
    const bool rgba8 = image.format == TF_RGBA8_UNORM || image.format == TF_RGBA8_UNORM_SRGB;
    return rgba8 && image.width > 0 && image.height > 0 &&
           int64_t(image.pixels.count()) >= int64_t(image.width) * image.height * 4;
}

void makeEmpty(TImage& image)
{
    image.pixels.clear();
    image.width = 0;
    image.height = 0;
}

// The pixels the images of one LoadImage may have together: a height map and its cover at the
// largest size a script's image may have.
constexpr int64_t kMaxLoadImagePixels = 2 * kMaxScriptImagePixels;

// Refusals of LoadImage, one line for each file and its count: a script may ask again and again.
thread_local TLogRepeats tLoadImageRefusals;

// Whether the file may be decoded for the script: within the size of a script's image and what
// the call's images may have together (the header is read first, by the decoder that will
// decode it); the decoding is charged to the script, and the pixels it holds (4 bytes each) to
// the account the script runs under, for as long as the context keeps the image (`charged`
// tells how many bytes). A file whose header no decoder reads is refused: its size is not known
// before the work.
bool admitLoadImage(VoxScriptContext& c, const TString& name, int64_t& callPixels, int64_t& charged)
{
    charged = 0;
    TImageSize size;
    bool found = false;
    if (!readImageFileSize(name, ResourceOrigin::Content, size, &found)) {
        if (!found)
            return true;  // nothing to decode: the loader reports the missing file
        tLoadImageRefusals.print(LOG_WARNING, "LoadImage refused: " + name + ": no image decoder can read its header");
        return false;
    }
    TString refusal;
    if (size.pixels <= kMaxScriptImagePixels && callPixels + size.pixels > kMaxLoadImagePixels)
        refusal = TString::format("the images of one call would have more than %lld pixels", (long long)kMaxLoadImagePixels);
    else if (admitScriptImage(nullptr, size.pixels, TString(), refusal)) {
        TCostAccount* account = TCostAccount::current();
        const int64_t bytes = size.pixels * kScriptImageBytesPerPixel;
        // One call runs under one account, and the call begins with none held (clearImages).
        if (account && account->admit(bytes, "LoadImage " + name,
                                      TString::format("%d x %d pixels", size.width, size.height), &refusal)) {
            c.imageAccount = account;
            c.imageBytes += bytes;
            charged = bytes;
        }
        if (refusal.isEmpty())
            callPixels += size.pixels;
    }
    if (refusal.isEmpty())
        return true;
    const TString text = TString::format("LoadImage refused: %s (%d x %d): ", name.c_str(), size.width, size.height) + refusal;
    tLoadImageRefusals.print(LOG_WARNING, text);
    return false;
}

// A level's voxel script runs once, in the level's load: what the load's allowance no longer
// holds is not asked for again.
const char* const kRunsOnceInLoad =
    "the voxel script that asked for it runs once, in the level's load: it is not loaded";

// Decodes the picture: inside a spawn, through the loads kept between its attempts (a picture
// not decoded yet in this attempt leaves the image empty and the spawn asks again later);
// elsewhere at one go, and for a level's voxel script within what is left of its load's allowance.
bool decodeLoadImage(const VoxScriptContext& c, const TString& name, TImage& image)
{
    if (VoxScriptImageLoads* loads = VoxScriptImageLoads::current())
        return loads->decode(name, image) == VoxScriptImageLoads::Outcome::Decoded;
    const TString file = c.runsOnceInLoad ? imageFileOf(name, ResourceOrigin::Content) : TString();
    if (file.isEmpty())
        return loadImageGlobal(name, image, false);
    TWorkOn asked(file, TWorkOn::Source::Text);  // named for the WARNING; the decode's own remembers it
    asked.askedOnce(kRunsOnceInLoad);
    return loadImageGlobal(name, image, false);
}

// A level's voxel script asking for a picture after its load's allowance was spent (by an earlier
// picture of its own): refused with the reason, as the header read would fail without one.
bool loadAllowanceSpent(const VoxScriptContext& c, const TString& name)
{
    if (!c.runsOnceInLoad || VoxScriptImageLoads::current() || !TCostAccount::workRefused())
        return false;
    tLoadImageRefusals.print(LOG_WARNING,
                             "LoadImage refused: " + name + ": the allowance of the level's load is spent; " + kRunsOnceInLoad);
    return true;
}

void luaLoadImage(void* owner, TLuaStack& args, TLuaStack&)
{
    VoxScriptContext& c = ctx(owner);
    c.clearImages();
    c.imagesLoaded = true;
    int64_t callPixels = 0;
    for (int32_t i = 0; i < args.count; i++) {
        const TString name = args.getString(i);
        if (name.isEmpty())
            continue;
        TImage* image = new TImage;
        c.images.push(image);  // owned by the context before anything may raise an error
        int64_t charged = 0;
        bool kept = !loadAllowanceSpent(c, name) && admitLoadImage(c, name, callPixels, charged) &&
                    decodeLoadImage(c, name, *image) && hasRgbaCells(*image);
        if (kept && c.images[0] != image && (image->width != c.images[0]->width || image->height != c.images[0]->height))
            kept = false;
        if (!kept) {
            makeEmpty(*image);  // not an image these functions can read: no pixels, nothing held
            if (charged > 0) {
                c.imageAccount->release(charged);
                c.imageBytes -= charged;
            }
        }
    }
}

const TImage* firstImage(const VoxScriptContext& c)
{
    return !c.images.isEmpty() && !c.images[0]->pixels.isEmpty() ? c.images[0] : nullptr;
}

void luaGetImageSize(void* owner, TLuaStack&, TLuaStack& results)
{
    const VoxScriptContext& c = ctx(owner);
    results.pushInt(c.images.isEmpty() ? 0 : c.images[0]->width);
    results.pushInt(c.images.isEmpty() ? 0 : c.images[0]->height);
}

void luaGetImagePixel(void* owner, TLuaStack& args, TLuaStack& results)
{
    const TImage* image = firstImage(ctx(owner));
    const int32_t x = args.getInt(0), y = args.getInt(1);
    float rgba[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (image && x >= 0 && y >= 0 && x < image->width && y < image->height) {
        const uint8_t* cell = image->pixels.data() + (int64_t(x) + int64_t(image->width) * y) * 4;
        for (int i = 0; i < 4; i++)
            rgba[i] = float(cell[i]) / 255.0f;
    }
    for (float v : rgba)
        results.pushFloat(v);
}

void luaHeightmap(void* owner, TLuaStack& args, TLuaStack&)
{
    VoxScriptContext& c = ctx(owner);
    const TImage* image = firstImage(c);
    if (!image || !c.current)
        return;
    const TImage* cover = c.images.count() >= 2 && !c.images[1]->pixels.isEmpty() ? c.images[1] : nullptr;
    const int32_t maxHeight = args.count >= 5 ? args.getInt(4) : 63;
    const bool skipEmptyNeighbours = args.count >= 7 && args.getBool(6);
    // The fill refuses a region outside the image (an ERROR, the grid as it was).
    const int32_t base = fillHeightmapVoxelsFromImage(*c.current, image->pixels.data(),
                                                      cover ? cover->pixels.data() : nullptr, image->width,
                                                      image->height, args.getInt(0), args.getInt(1), args.getInt(2),
                                                      args.getInt(3), maxHeight, skipEmptyNeighbours);
    if (base >= 0)
        c.offset[1] = -base;
}

void luaDebugPrint(void*, TLuaStack& args, TLuaStack&)
{
    TString text;
    if (args.isTable(0))
        args.toDisplayString(0, text, args.getBool(1));
    else
        text = args.getString(0);
    TLog::print(LOG_INFO, text);
}

} // namespace

void registerVoxScriptApi(VoxScriptContext& context)
{
    static const struct {
        const char* name;
        TLuaFunction function;
    } kFunctions[] = {
        {"GetFloat", luaGetFloat},
        {"GetBool", luaGetBool},
        {"GetInt", luaGetInt},
        {"GetString", luaGetString},
        {"GetColor", luaGetColor},
        {"Randomize", luaRandomize},
        {"RandomFloat", luaRandomFloat},
        {"RandomInt", luaRandomInt},
        {"CreateMaterial", luaCreateMaterial},
        {"CreateBrush", luaCreateBrush},
        {"FlipBrush", luaFlipBrush},
        {"TranslateBrush", luaTranslateBrush},
        {"RotateBrush", luaRotateBrush},
        {"GetBrushSize", luaGetBrushSize},
        {"Material", luaMaterial},
        {"Vox", luaVox},
        {"Box", luaBox},
        {"Sphere", luaSphere},
        {"Set", luaSet},
        {"Get", luaGet},
        {"Line", luaLine},
        {"LoadImage", luaLoadImage},
        {"GetImageSize", luaGetImageSize},
        {"GetImagePixel", luaGetImagePixel},
        {"Heightmap", luaHeightmap},
        {"DebugPrint", luaDebugPrint},
    };
    for (const auto& f : kFunctions)
        context.script.registerFunction(f.name, f.function);
}
