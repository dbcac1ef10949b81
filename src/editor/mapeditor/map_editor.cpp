/*
 * Paints into a grid of cells held as floats and keeps three things in step with it: the terrain's
 * voxel tiles, the undo entries and the PNG files. A tool action becomes one or more brush dabs,
 * each returning the rectangle it touched; that rectangle is merged into `dirty` and handed to the
 * tile rebuild. `backup` holds the cells as the last snapshot left them, so ending a stroke can
 * store both the old and the new cells of `dirty`. Painting does nothing until a map is loaded or
 * created, and tiles are rebuilt only while a terrain is set.
 */
#include "editor/mapeditor/map_editor.h"

#include <cmath>
#include <cstring>

#include "editor/editor.h"
#include "editor/entities/entitytypes.h"
#include "editor/savefile.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tstream.h"
#include "tlib/gfx/timage.h"
#include "tlib/gfx/timagecoder_png.h"
#include "tlib/gfx/tresource_image.h"
#include "tlib/gfx/ttextureformat.h"
#include "world/vox/voxscript.h"

using EditorEntities::VoxScript;

void CellRect::merge(const CellRect& r)
{
    if (r.isEmpty())
        return;
    // An empty rectangle need not hold the default bounds: one with x0 = x1 = 5 would pull a plain
    // minimum and maximum towards 5. So it is replaced whole.
    if (isEmpty()) {
        *this = r;
        return;
    }
    x0 = r.x0 < x0 ? r.x0 : x0;
    z0 = r.z0 < z0 ? r.z0 : z0;
    x1 = r.x1 > x1 ? r.x1 : x1;
    z1 = r.z1 > z1 ? r.z1 : z1;
}

namespace {

// An 8-bit RGBA image of that size with its pixels allocated.
void makeRgba(TImage& image, int32_t w, int32_t h)
{
    image.width = w;
    image.height = h;
    image.depth = 1;
    image.arraySize = 1;
    image.mipCount = 1;
    image.format = TF_RGBA8_UNORM;
    image.mipOffsets.clear();
    image.mipOffsets.push(0);
    image.pixels.resize(int32_t(int64_t(w) * h * 4));
}

} // namespace

MapEditor::MapEditor(Editor* editor) : mEditor(editor), mHistory(new TUndoHistory(this, 20))
{
}

// The history holds a pointer back to this object and is owned here; copying is deleted, so it is
// freed once.
MapEditor::~MapEditor()
{
    delete mHistory;
}

// ---- The cell map ---------------------------------------------------------------------------------

bool MapEditor::checkSize(int32_t w, int32_t h, const char* what) const
{
    // This bound also keeps the 32-bit element counts valid: 4096 x 4096 cells with 4 channels are
    // 67,108,864 floats.
    if (w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide)
        return true;
    TLog::printf(LOG_ERROR, "Map editor: a %s of %d x %d cells is refused; each side must be 1 to %d", what, w, h,
                 kMaxSide);
    return false;
}

// Both buffers get the same size and layout, so one offset addresses the same cell in each. The
// old `dirty` is dropped because its cells belonged to the previous map.
void MapEditor::allocate(int32_t w, int32_t h)
{
    width = w;
    height = h;
    const int32_t n = int32_t(int64_t(w) * h * kChannels);
    cells.clear();
    cells.resize(n);
    backup.clear();
    backup.resize(n);
    dirty = CellRect();
}

void MapEditor::releaseMap()
{
    cells = TArray<float>();
    backup = TArray<float>();
    width = height = 0;
    loaded = grassLoaded = false;
    dirty = CellRect();
}

bool MapEditor::createMap(int32_t w, int32_t h)
{
    if (!checkSize(w, h, "map"))
        return false;
    allocate(w, h);
    loaded = true;
    grassLoaded = false;
    return true;
}

bool MapEditor::loadMapImage(const uint8_t* rgba, int32_t w, int32_t h)
{
    if (!rgba || !checkSize(w, h, "map image"))
        return false;
    // Channel 3 is not filled from this image; it keeps what allocate gives it until
    // loadGrassImage runs. The image's alpha is ignored.
    allocate(w, h);
    const int64_t n = int64_t(w) * h;
    for (int64_t i = 0; i < n; i++)
        for (int c = 0; c < 3; c++)
            cells[int32_t(i * kChannels + c)] = float(rgba[i * 4 + c]);
    // With `backup` equal to `cells`, the first stroke after loading records the image's own
    // values as its "before" state.
    memcpy(backup.data(), cells.data(), size_t(n) * kChannels * sizeof(float));
    loaded = true;
    grassLoaded = false;
    return true;
}

bool MapEditor::loadGrassImage(const uint8_t* rgba, int32_t w, int32_t h)
{
    if (!loaded || !rgba)
        return false;
    // A grass image of another size cannot be laid over the map cell for cell.
    if (w != width || h != height) {
        TLog::printf(LOG_ERROR, "Map editor: the grass image is %d x %d but the map is %d x %d; it is not used", w, h,
                     width, height);
        return false;
    }
    const int64_t n = int64_t(w) * h;
    for (int64_t i = 0; i < n; i++) {
        cells[int32_t(i * kChannels + 3)] = float(rgba[i * 4]);
        // Written to `backup` as well, so that the grass loaded here does not count as a change
        // made by the next stroke.
        backup[int32_t(i * kChannels + 3)] = float(rgba[i * 4]);
    }
    grassLoaded = true;
    return true;
}

float MapEditor::cell(int32_t x, int32_t z, MapChannel c) const
{
    if (x < 0 || z < 0 || x >= width || z >= height)
        return 0.0f;
    // Cells lie row by row with their channels side by side. At width 256, x = 3, z = 2, channel 1
    // is element (2 * 256 + 3) * 4 + 1 = 2061.
    return cells[int32_t((int64_t(z) * width + x) * kChannels + int32_t(c))];
}

// Changes the cell only: `dirty`, `backup` and the tiles stay as they are, so a caller that wants
// the change undoable or visible must see to those itself.
void MapEditor::setCell(int32_t x, int32_t z, MapChannel c, float v)
{
    if (x < 0 || z < 0 || x >= width || z >= height)
        return;
    cells[int32_t((int64_t(z) * width + x) * kChannels + int32_t(c))] = clampf(v, 0.0f, 255.0f);
}

// ---- Brush settings ---------------------------------------------------------------------------------

namespace {

bool takeSetting(float v, float lo, float hi, float& target, const char* name)
{
    // Tested before the clamp, because NaN fails every comparison and could pass through it. An
    // infinite value is refused too, not clamped to the end of the range.
    if (!std::isfinite(v)) {
        TLog::printf(LOG_ERROR, "Map editor: the brush %s must be a number; it stays %.2f", name, double(target));
        return false;
    }
    target = clampf(v, lo, hi);
    return true;
}

} // namespace

bool MapEditor::setSize(float v) { return takeSetting(v, 1.0f, 1000.0f, size, "size"); }
bool MapEditor::setValue(float v) { return takeSetting(v, 1.0f, 255.0f, value, "value"); }
bool MapEditor::setLimit(float v) { return takeSetting(v, 1.0f, 255.0f, limit, "limit"); }
bool MapEditor::setFade(float v) { return takeSetting(v, 0.0f, 1.0f, fade, "fade"); }
bool MapEditor::setSoft(float v) { return takeSetting(v, -5.0f, 5.0f, soft, "softness"); }

bool MapEditor::setDash(float sizeMetres, float spaceMetres)
{
    // Both numbers are tested before either is stored, so a refused call cannot leave a new dash
    // size beside an old space.
    if (!std::isfinite(sizeMetres) || !std::isfinite(spaceMetres)) {
        TLog::print(LOG_ERROR, "Map editor: the dash size and space must be numbers; they stay as they were");
        return false;
    }
    dashSize = clampf(sizeMetres, 0.1f, 10.0f);
    dashSpace = clampf(spaceMetres, 0.0f, 10.0f);
    return true;
}

// ---- Painting ---------------------------------------------------------------------------------------

CellRect MapEditor::applyBrush(const TVec3& local, float strength)
{
    // The result is the bounding rectangle, so for a circle it includes corner cells that were not
    // painted. `dirty` is left to the caller, which merges the result.
    CellRect r;
    // The settings may also be written directly by the window's sliders: a brush that is not a
    // number paints nothing rather than spreading NaN through the map.
    if (!loaded || !std::isfinite(local.x) || !std::isfinite(local.z) || !std::isfinite(strength) ||
        !std::isfinite(size) || !std::isfinite(value) || !std::isfinite(fade) || !std::isfinite(soft) ||
        size <= 0.0f)
        return r;
    const float cx = local.x / kCellSize, cz = local.z / kCellSize;
    const float radius = size * 0.5f;
    // A cell belongs to the brush when its centre, at index + 0.5, lies within the radius. With cx
    // = 10 and size 4 the bounds are floor(8.5) = 8 and floor(12.5) = 12, which covers cells 8 to
    // 11.
    const double fx0 = std::floor(double(cx) - radius + 0.5), fx1 = std::floor(double(cx) + radius + 0.5);
    const double fz0 = std::floor(double(cz) - radius + 0.5), fz1 = std::floor(double(cz) + radius + 0.5);
    // Clamped while still a double: converting a value outside the int32 range is undefined, and a
    // point far off the map would produce one.
    r.x0 = fx0 < 0.0 ? 0 : (fx0 > width ? width : int32_t(fx0));
    r.x1 = fx1 < 0.0 ? 0 : (fx1 > width ? width : int32_t(fx1));
    r.z0 = fz0 < 0.0 ? 0 : (fz0 > height ? height : int32_t(fz0));
    r.z1 = fz1 < 0.0 ? 0 : (fz1 > height ? height : int32_t(fz1));
    if (r.isEmpty())
        return CellRect();
    const int32_t ch = int32_t(channel);
    const bool circle = shape == BrushShape::Circle;
    const float r2 = radius * radius;
    auto inBrush = [&](int32_t x, int32_t z, float& d) {
        const float dx = float(x) + 0.5f - cx, dz = float(z) + 0.5f - cz;
        const float dd = dx * dx + dz * dz;
        if (circle && dd > r2)
            return false;
        d = std::sqrt(dd);
        return true;
    };

    float mean = 0.0f, spread = 0.0f;
    // Avg needs the mean before any cell changes, hence a pass of its own. `spread` is the largest
    // distance of a cell from that mean; it stays 0 when no cell is inside or all are equal, and
    // the painting pass then leaves the cells alone.
    if (function == BrushFunction::Avg) {
        double sum = 0.0;
        int64_t n = 0;
        float lo = 255.0f, hi = 0.0f;
        for (int32_t z = r.z0; z < r.z1; z++)
            for (int32_t x = r.x0; x < r.x1; x++) {
                float d;
                if (!inBrush(x, z, d))
                    continue;
                const float v = cells[int32_t((int64_t(z) * width + x) * kChannels + ch)];
                sum += v;
                n++;
                lo = v < lo ? v : lo;
                hi = v > hi ? v : hi;
            }
        if (n > 0) {
            mean = float(sum / double(n));
            spread = mean - lo > hi - mean ? mean - lo : hi - mean;
        }
    }

    const float full = strength * value;
    const float inner = (1.0f - fade) * radius;
    const float fadeWidth = fade * radius;
    // Softness is a power of two: -5 to 5 gives exponents from 1/32 to 32, and 0 gives a
    // straight-line fade.
    const float exponent = std::exp2(soft);
    for (int32_t z = r.z0; z < r.z1; z++) {
        float* row = cells.data() + (int64_t(z) * width) * kChannels + ch;
        for (int32_t x = r.x0; x < r.x1; x++) {
            float d;
            if (!inBrush(x, z, d))
                continue;
            float b = full;
            // Only the circle fades; the square applies full strength everywhere. With size 50,
            // fade 0.5 and softness 1, the radius is 25, the inner part 12.5 and the exponent 2. A
            // cell at distance 18.75 is halfway through the fade and gets 1 - 0.5^2 = 0.75 of the
            // full amount.
            if (circle) {
                const float e = d - inner;
                if (e > 0.0f)
                    b = (1.0f - std::pow(e / fadeWidth, exponent)) * full;
            }
            float& v = row[int64_t(x) * kChannels];
            float out = v;
            switch (function) {
            case BrushFunction::Set:
                // Set writes the value outright, so neither strength nor fade has an effect and a
                // circle gets a hard edge.
                out = value;
                break;
            case BrushFunction::Add:
                out = v + b;
                // The limit stops a rise but never lowers a cell already above it. With limit 100
                // and b = 20, a cell of 90 becomes 100, while one of 120 stays 120. Sub mirrors
                // this from above.
                if (limitEnabled && out > limit)
                    out = limit > v ? limit : v;
                break;
            case BrushFunction::Sub:
                out = v - b;
                if (limitEnabled && out < limit)
                    out = limit < v ? limit : v;
                break;
            case BrushFunction::Avg:
                // The cell furthest from the mean moves by b and the others in proportion. With
                // mean 100, spread 40 and b = 10, a cell of 140 becomes 130 and one of 120 becomes
                // 115.
                if (spread > 0.0f)
                    out = v + (mean - v) * b / spread;
                break;
            }
            v = clampf(out, 0.0f, 255.0f);
        }
    }
    return r;
}

CellRect MapEditor::paintCurve(const TArray<TVec3>& points)
{
    CellRect touched;
    if (points.count() < 2)
        return touched;
    const float period = dashSize + dashSpace;
    // Dabs are one cell apart, so a line crosses a cell at its middle with about `size` dabs.
    // Dividing by `size` makes them add up to about `value`: at size 50 and value 128, 50 dabs of
    // 2.56.
    const float strength = 1.0f / size;
    float before = 0.0f; // length of the earlier segments
    // The distance walked counts whole steps of one cell, so that dash ends do not drift with
    // the rounding of a running sum; the slack keeps a dash end that lands on a step painted.
    int64_t step = 0;
    for (int32_t i = 0; i + 1 < points.count(); i++) {
        const TVec3 a = points[i], b = points[i + 1];
        const TVec3 d = b - a;
        const float length = d.length();
        // `step` carries on across segments, so spacing and dash pattern run through corners. If
        // the first segment is 0.25 m long, it gets dabs at 0, 0.1 and 0.2, and the next dab falls
        // 0.05 m into the second segment.
        for (float c = float(double(step) * kCellSize); c - before < length; c = float(double(++step) * kCellSize)) {
            // With dash 1 and space 0.5 the period is 1.5: distances 0 to 1.0 are painted, 1.1 to
            // 1.4 skipped, and 1.5 starts the next dash. A space of 0 gives an unbroken line.
            if (period <= 0.0f || std::fmod(c, period) <= dashSize + 1e-4f) {
                const float f = length > 0.0f ? (c - before) / length : 0.0f;
                touched.merge(applyBrush(a + d * f, strength));
            }
        }
        before += length;
    }
    return touched;
}

void MapEditor::pick()
{
    const int32_t x = int32_t(brushCentre.x / kCellSize), z = int32_t(brushCentre.z / kCellSize);
    // The sign is tested on the coordinates themselves, because the conversion to int rounds
    // towards zero and would turn -0.05 m into cell 0.
    if (!loaded || brushCentre.x < 0.0f || brushCentre.z < 0.0f || x >= width || z >= height)
        return;
    const float v = cell(x, z, channel);
    if (function == BrushFunction::Add || function == BrushFunction::Sub)
        limit = v;
    else
        value = v;
}

void MapEditor::applyTool(const TTransform& t, float frameTime)
{
    switch (action) {
    case 3:
        pick();
        break;
    case 1: {
        // Strength is the frame time, so Add and Sub change a cell by up to `value` per second
        // whatever the frame rate. The cap makes a 0.2 s frame count as 1/30 s, so a stall does
        // not leave a deep mark.
        const CellRect r = applyBrush(brushCentre, frameTime < 1.0f / 30.0f ? frameTime : 1.0f / 30.0f);
        // `dirty` grows over all frames of a stroke until pushUndo, while the tiles are rebuilt
        // just for this frame's rectangle.
        dirty.merge(r);
        rebuildTiles(r);
        break;
    }
    // A line is a complete stroke within one call: `dirty` starts empty, so the entry pushed below
    // covers exactly what the line touched. The curve points are in world space and are first
    // brought into the terrain's frame.
    case 2: {
        dirty = CellRect();
        TArray<TVec3> local;
        for (const TVec3& p : curvePoints)
            local.push(t.inverseTransformPoint(p));
        dirty.merge(paintCurve(local));
        rebuildTiles(dirty);
        pushUndo();
        break;
    }
    default:
        break;
    }
}

void MapEditor::pushUndo()
{
    // saveState reads `dirty` for the snapshot, so it may be emptied only after the push.
    mHistory->push();
    dirty = CellRect();
}

// ---- Undo snapshots ------------------------------------------------------------------------------------

namespace {

// A record is four ints (x0, z0, x1, z1) followed by the rectangle's rows with all channels. An
// empty rectangle still writes its 16 bytes, which restoreState reads and skips.
void writeRecord(TOutputStream& out, const CellRect& r, const float* source, int32_t width)
{
    // A whole-map stroke writes tens of megabytes: room for the record at once, instead of the
    // stream doubling (and copying) its way there row by row.
    if (TMemoryStream* memory = dynamic_cast<TMemoryStream*>(&out)) {
        const uint64_t rows = r.isEmpty() ? 0 : uint64_t(r.z1 - r.z0);
        // For a rectangle of 10 x 20 cells this is 16 + 200 * 16 = 3216 bytes.
        const uint64_t bytes = 16 + rows * uint64_t(r.isEmpty() ? 0 : r.x1 - r.x0) * MapEditor::kChannels * sizeof(float);
        const uint64_t at = memory->getWritePos();
        if (memory->getCapacity() < at + bytes) {
            memory->resize(at + bytes);
            memory->setWritePos(at);
        }
    }
    out.writeInt32(r.x0);
    out.writeInt32(r.z0);
    out.writeInt32(r.x1);
    out.writeInt32(r.z1);
    if (r.isEmpty())
        return;
    for (int32_t z = r.z0; z < r.z1; z++)
        out.write(source + (int64_t(z) * width + r.x0) * MapEditor::kChannels,
                  uint64_t(r.x1 - r.x0) * MapEditor::kChannels * sizeof(float));
}

} // namespace

bool MapEditor::saveState(TOutputStream& out, TMemoryStream* previous)
{
    if (!loaded)
        return true;
    CellRect r = dirty;
    if (!r.isEmpty()) {
        r.x0 = r.x0 < 0 ? 0 : r.x0;
        r.z0 = r.z0 < 0 ? 0 : r.z0;
        r.x1 = r.x1 > width ? width : r.x1;
        r.z1 = r.z1 > height ? height : r.z1;
    }
    // If a stroke raised a cell from 10 to 30, the new entry receives 30 from `cells` and the
    // previous entry gets 10 appended from `backup`. Each entry then holds what is needed to
    // return to its own state.
    writeRecord(out, r, cells.data(), width);
    if (previous) {
        previous->setWritePos(previous->getSize());
        writeRecord(*previous, r, backup.data(), width);
    }
    // Must come after both records: `backup` is the source of the "before" values, and from here
    // on it stands for the state just saved.
    if (!r.isEmpty())
        for (int32_t z = r.z0; z < r.z1; z++) {
            const int64_t at = (int64_t(z) * width + r.x0) * kChannels;
            memcpy(backup.data() + at, cells.data() + at, size_t(r.x1 - r.x0) * kChannels * sizeof(float));
        }
    return true;
}

bool MapEditor::restoreState(TInputStream& in, int32_t byteCount)
{
    int64_t left = byteCount;
    // An entry may hold its own record followed by one appended by a later stroke. They are
    // applied in order, so the later record wins where they overlap.
    while (left >= 16) {
        CellRect r;
        r.x0 = in.readInt32();
        r.z0 = in.readInt32();
        r.x1 = in.readInt32();
        r.z1 = in.readInt32();
        left -= 16;
        if (r.isEmpty())
            continue;
        const int64_t rowBytes = int64_t(r.x1 - r.x0) * kChannels * sizeof(float);
        // Checked before the record's first row is copied: the map may have another size than when
        // the entry was made, and its rows would then land on wrong cells or past the buffer.
        if (r.x0 < 0 || r.z0 < 0 || r.x1 > width || r.z1 > height || rowBytes * (r.z1 - r.z0) > left) {
            TLog::print(LOG_ERROR, "Map editor: an undo entry does not fit the map; the map stays as it is");
            return false;
        }
        for (int32_t z = r.z0; z < r.z1; z++) {
            const int64_t at = (int64_t(z) * width + r.x0) * kChannels;
            if (!in.read(cells.data() + at, uint64_t(rowBytes)))
                return false;
            // `backup` follows the restored cells, so the next stroke records its "before" values
            // from this state.
            memcpy(backup.data() + at, cells.data() + at, size_t(rowBytes));
        }
        left -= rowBytes * (r.z1 - r.z0);
        rebuildTiles(r);
    }
    return true;
}

// ---- Opening, closing and the terrain --------------------------------------------------------------

int32_t MapEditor::intParam(const char* name, int32_t fallback) const
{
    if (!entity)
        return fallback;
    // Only an empty text selects the fallback; a parameter set to "0" gives 0.
    const TString v = entity->getParamValue(name);
    return v.isEmpty() ? fallback : v.toInt();
}

void MapEditor::readImagesFromFiles()
{
    // Released first, so every early return below leaves the editor without a map instead of with
    // the previous one.
    releaseMap();
    if (!entity)
        return;
    const TString file = entity->getParamValue("file");
    if (file.isEmpty())
        return;
    TImage map;
    // No file yet is not an error: the window offers to create one.
    if (!fileExists(resolveResourcePath(file)))
        return;
    // Both formats are accepted because the stored bytes are taken as they are, with no colour
    // conversion.
    if (!loadImageGlobal(file, map, false) || (map.format != TF_RGBA8_UNORM && map.format != TF_RGBA8_UNORM_SRGB)) {
        TLog::printf(LOG_ERROR, "Map editor: '%s' is not an 8-bit RGBA PNG map image; the map is not loaded",
                     file.c_str());
        return;
    }
    if (!loadMapImage(map.pixels.data(), map.width, map.height))
        return;
    const TString grass = entity->getParamValue("grass");
    TImage cover;
    // The grass image comes second because loadGrassImage needs a loaded map to compare sizes
    // with. If it is absent or unsuitable, the map stays loaded without grass.
    if (!grass.isEmpty() && fileExists(resolveResourcePath(grass)) && loadImageGlobal(grass, cover, false) &&
        (cover.format == TF_RGBA8_UNORM || cover.format == TF_RGBA8_UNORM_SRGB))
        loadGrassImage(cover.pixels.data(), cover.width, cover.height);
}

void MapEditor::open(VoxScript* terrain)
{
    if (!terrain)
        return;
    entity = terrain;
    // The script's parameters and their defaults come from its top-level code; the editor does
    // not run voxel scripts otherwise.
    if (terrain->params.isEmpty()) {
        VoxScriptContext script;
        script.params = terrain->paramValues;
        TArray<ScriptParamDecl> declared;
        // When the script does not load, `params` stays empty and the next open tries again.
        if (script.load(resolveResourcePath(terrain->props.getValue("file"), "voxscript"), &declared))
            for (const ScriptParamDecl& p : declared)
                terrain->params.push(EditorEntities::ScriptParam{p.name, p.defaultValue, p.hint, uint32_t(p.kind)});
    }
    mHistory->clear();
    readImagesFromFiles();
    tool = savedTool = MapTool::Draw;
    linePoints.clear();
    curvePoints.clear();
    dragPoint = -1;
    action = 0;
    mLmbHeldBefore = false;
    rebuildTiles(CellRect::whole(width, height));
    // The base entry. Nothing is dirty yet, so it holds no cells; the first stroke's saveState
    // appends the old values that undoing it needs.
    mHistory->push();
}

void MapEditor::close()
{
    if (!entity)
        return;
    // The terrain comes back as its files hold it: what was not saved is dropped.
    readImagesFromFiles();
    // `entity` must still be set here: reading the files and rebuilding the tiles both return at
    // once without it.
    rebuildTiles(CellRect::whole(width, height));
    entity = nullptr;
    mHistory->clear();
    releaseMap();
    linePoints.clear();
    curvePoints.clear();
}

void MapEditor::rebuildTiles(const CellRect& r)
{
    if (!entity || !loaded || r.isEmpty())
        return;
    // The whole cell buffer is passed, with `r` naming the part that changed.
    buildTerrainTiles(*entity, cells.data(), width, height, grassLoaded, r);
}

// ---- Saving ---------------------------------------------------------------------------------------------

void MapEditor::toImage(TImage& image, bool grass) const
{
    makeRgba(image, width, height);
    const int64_t n = int64_t(width) * height;
    uint8_t* px = image.pixels.data();
    for (int64_t i = 0; i < n; i++) {
        const float* c = cells.data() + i * kChannels;
        if (grass) {
            // The conversion drops the fraction, so 127.9 is saved as 127. Values that came from
            // an image and were not painted are whole numbers and return unchanged.
            const uint8_t g = uint8_t(clampf(c[3], 0.0f, 255.0f));
            px[i * 4 + 0] = px[i * 4 + 1] = px[i * 4 + 2] = g;
        } else {
            for (int k = 0; k < 3; k++)
                px[i * 4 + k] = uint8_t(clampf(c[k], 0.0f, 255.0f));
        }
        px[i * 4 + 3] = 255;
    }
}

bool MapEditor::writePng(const TString& contentPath, const TImage& image)
{
    // Map paths come from the level file: they resolve as content, so a path cannot climb out of
    // the level or mod folder, and an empty result writes nothing.
    const TString path = resolveResourcePath(contentPath);
    if (path.isEmpty()) {
        TLog::printf(LOG_ERROR, "Map editor: the map path '%s' lies outside the level's folders; nothing written",
                     contentPath.c_str());
        return false;
    }
    const TString folder = getPathFolder(path);
    if (!folder.isEmpty() && !isFolder(folder))
        createFolder(folder);
    // The image is encoded in memory first, so a failed encoding never reaches the file on disk.
    TMemoryStream bytes;
    TPngEncoder encoder(&bytes, image.width, image.height, true);
    if (!encoder.encode(image.pixels.data(), false)) {
        TLog::printf(LOG_ERROR, "Map editor: could not encode the map image for '%s'", contentPath.c_str());
        return false;
    }
    if (!saveFileReplacing(path, bytes)) {
        TLog::printf(LOG_ERROR, "Map editor: could not write '%s'; the file on disk is unchanged", path.c_str());
        return false;
    }
    return true;
}

bool MapEditor::saveMaps()
{
    if (!loaded || !entity)
        return true;
    bool ok = true;
    const TString file = entity->getParamValue("file");
    if (!file.isEmpty()) {
        TImage image;
        toImage(image, false);
        // writePng stands before `ok` in the expression, here and for the grass, so that a failed
        // map image does not keep the grass image from being written.
        ok = writePng(file, image) && ok;
    }
    const TString grass = entity->getParamValue("grass");
    if (grassLoaded && !grass.isEmpty()) {
        TImage image;
        toImage(image, true);
        ok = writePng(grass, image) && ok;
    }
    return ok;
}
