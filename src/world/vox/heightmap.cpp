/*
 * Builds the terrain in two passes over the region. The first pass turns each image cell into a
 * Column record, and the second writes those records into the grid as stacked voxels. The grid can
 * only be sized between the passes, because its height depends on the lowest bottom and the
 * highest end of all columns. Both public functions run the same template; the channel overloads
 * bring byte and float cells to the same integers 0 to 255, so the rest does not depend on the
 * cell type.
 */
#include "world/vox/heightmap.h"

#include <cmath>
#include <cstring>

#include "tlib/base/tarray.h"
#include "tlib/base/tlog.h"
#include "tlib/base/trandom.h"
#include "world/entity/voxelobject.h"

namespace {

int32_t channel(const uint8_t* cells, int64_t cell, int c)
{
    return cells[cell * 4 + c];
}

int32_t channel(const float* cells, int64_t cell, int c)
{
    const float v = cells[cell * 4 + c];
    // The negated test also catches NaN, and both range checks come before the cast because
    // converting an out-of-range float to an integer is undefined.
    if (!(v > 0.0f))
        return 0;
    return v >= 255.0f ? 255 : int32_t(v);
}

// The working record of one region cell.
struct Column {
    // Heights here are absolute, not grid rows. A present column takes body + 1 + cover voxels
    // from bottom upward, the 1 being its top voxel.
    int32_t bottom = 0;
    int32_t body = 0;
    int32_t cover = 0;
    uint8_t top = 0;
    uint8_t coverMaterial = 0;
    bool present = false;
};

template <typename Cell>
int32_t fill(VoxelObject& target, const Cell* source, const Cell* cover, int32_t width, int32_t height, int32_t x0,
             int32_t y0, int32_t x1, int32_t y1, int32_t maxHeight, bool skipEmptyNeighbours)
{
    if (!source || width < 0 || height < 0) {
        TLog::print(LOG_ERROR, "Heightmap fill without a source image");
        return -1;
    }
    if (maxHeight <= 0) {
        TLog::printf(LOG_ERROR, "Heightmap fill with a maximum height of %d", maxHeight);
        return -1;
    }
    if (x1 <= x0 || y1 <= y0) {
        target.setSize(0, 0, 0);
        return 0;
    }
    if (x0 < 0 || y0 < 0 || x1 > width || y1 > height) {
        TLog::printf(LOG_ERROR, "Heightmap region %d,%d .. %d,%d lies outside the %d x %d source", x0, y0, x1, y1,
                     width, height);
        return -1;
    }

    const int32_t W = x1 - x0, D = y1 - y0;
    // Columns are indexed with 32-bit integers, so the cell count has to fit one.
    if (int64_t(W) * D > 0x7fffffff) {
        TLog::printf(LOG_ERROR, "Heightmap region of %d x %d cells is too large", W, D);
        return -1;
    }
    // The product is taken in 64 bits and rounds down: with maxHeight 63, a channel value of 128
    // gives 8064 / 255 = 31.
    auto heightOf = [&](int64_t cell) { return int32_t(int64_t(maxHeight) * channel(source, cell, 0) / 255); };
    TArray<Column> columns;
    columns.resize(W * D);
    for (int32_t j = y0; j < y1; j++) {
        for (int32_t i = x0; i < x1; i++) {
            const int64_t cell = i + int64_t(width) * j;
            Column& c = columns[(j - y0) * W + (i - x0)];
            c = Column();
            const int32_t r = channel(source, cell, 0);
            if (r == 0)
                continue;
            c.present = true;
            const int32_t h = heightOf(cell);
            // A column reaches 3 below its own height or 3 below its lowest neighbour, whichever
            // is lower, so that a steep step shows no gap. At height 20 with a lowest neighbour of
            // 5, bottom is 2 and body 18, which puts the top voxel at 20.
            int32_t bottom = h - 3;
            const int32_t neighbours[4][2] = {{i - 1, j}, {i + 1, j}, {i, j - 1}, {i, j + 1}};
            for (const auto& n : neighbours) {
                // Neighbours are checked against the whole image, not the region, so columns on a
                // region's edge still reach down to cells of the region beside it.
                if (n[0] < 0 || n[1] < 0 || n[0] >= width || n[1] >= height)
                    continue;
                const int64_t ncell = n[0] + int64_t(width) * n[1];
                // Without this skip an empty neighbour counts as height 0 and pulls the column
                // down to 0.
                if (skipEmptyNeighbours && channel(source, ncell, 0) == 0)
                    continue;
                const int32_t hn = heightOf(ncell);
                bottom = hn - 3 < bottom ? hn - 3 : bottom;
            }
            c.bottom = bottom > 0 ? bottom : 0;
            c.body = h - c.bottom > 0 ? h - c.bottom : 0;
            const int32_t b = channel(source, cell, 2);
            c.top = uint8_t(b == 0 ? 2 : (b == 20 ? 6 : (b == 10 ? 7 : 5)));
            const int32_t g = channel(source, cell, 1);
            if (g != 0) {
                // This draw happens even when a cover image replaces its result below; removing it
                // would shift every later random draw.
                c.coverMaterial = uint8_t(randomInt(3, 5));
                c.cover = randomInt(0, g) / 25;
                if (cover) {
                    // A cover value of 128 without jitter gives t of about 0.502, k = floor(4.52)
                    // = 4 and so material 12. The clamp keeps jittered values within 8 to 15.
                    const float t = float(channel(cover, cell, 0)) / 255.0f + randomFloat(-0.3f, 0.3f);
                    int32_t k = int32_t(std::floor(t * 8.0f + 0.5f));
                    k = k < 0 ? 0 : (k > 7 ? 7 : k);
                    c.coverMaterial = uint8_t(8 + k);
                }
            }
        }
    }

    int32_t base = 255;
    int64_t top = 0;
    bool any = false;
    for (const Column& c : columns) {
        if (!c.present)
            continue;
        any = true;
        base = c.bottom < base ? c.bottom : base;
        // One past the column's highest voxel. In the example above it is 21, so a grid based at 2
        // gets 20 layers, the last of them empty.
        const int64_t t = int64_t(c.bottom) + c.body + 1 + c.cover;
        top = t > top ? t : top;
    }
    // With no column present the grid still gets one layer, based at 0.
    if (!any)
        base = 0;
    const int64_t sizeY = top - base + 1 > 0 ? top - base + 1 : 0;
    if (sizeY > 0x7fffffff || !target.setSize(W, int32_t(sizeY), D)) {
        TLog::printf(LOG_ERROR, "Heightmap fill of %d x %lld x %d voxels is too large", W, (long long)sizeY, D);
        return -1;
    }
    for (int32_t r = 0; r < D; r++) {
        for (int32_t x = 0; x < W; x++) {
            const Column& c = columns[r * W + x];
            if (!c.present)
                continue;
            int32_t y = c.bottom - base;
            for (int32_t k = 0; k < c.body; k++)
                target.voxels[target.indexOf(x, y++, r)] = 1;
            target.voxels[target.indexOf(x, y++, r)] = c.top;
            for (int32_t k = 0; k < c.cover; k++)
                target.voxels[target.indexOf(x, y++, r)] = c.coverMaterial;
        }
    }
    return base;
}

} // namespace

int32_t fillHeightmapVoxelsFromImage(VoxelObject& target, const uint8_t* source, const uint8_t* cover, int32_t width,
                                     int32_t height, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t maxHeight,
                                     bool skipEmptyNeighbours)
{
    return fill(target, source, cover, width, height, x0, y0, x1, y1, maxHeight, skipEmptyNeighbours);
}

int32_t fillHeightmapVoxels(VoxelObject& target, const float* source, const float* cover, int32_t width,
                            int32_t height, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t maxHeight,
                            bool skipEmptyNeighbours)
{
    return fill(target, source, cover, width, height, x0, y0, x1, y1, maxHeight, skipEmptyNeighbours);
}
