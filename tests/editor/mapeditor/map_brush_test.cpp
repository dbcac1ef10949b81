// The map editor's cell model: brush fall-off and functions, dashed lines, the rectangle undo
// history, size and number checks, and writing the map images.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "../../support/log_capture.h"
#include "../../support/scratch_folder.h"
#include "editor/entities/entitytypes.h"
#include "editor/mapeditor/map_editor.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"
#include "tlib/gfx/timage.h"
#include "tlib/gfx/tresource_image.h"

namespace {

// Builds small MapEditor maps in memory, changes them through brush strokes, curves, undo and
// saving, and compares the cells with values worked out independently. Each test first calls
// createMap, fills cells with setCell, sets the brush through the editor's public fields and then
// reads the result back with cell(). World positions are in metres and one cell is 0.1 m wide, so
// metres times ten gives cells. Channel copies run row by row, x fastest, so index z * width + x
// finds a cell. The save test also changes the level folder of the shared ResourceManager, and
// puts it back at the end.
std::vector<float> channelOf(const MapEditor& m, MapChannel c)
{
    std::vector<float> out;
    for (int32_t z = 0; z < m.height; z++)
        for (int32_t x = 0; x < m.width; x++)
            out.push_back(m.cell(x, z, c));
    return out;
}

void fillChannel(MapEditor& m, MapChannel c, float v)
{
    for (int32_t z = 0; z < m.height; z++)
        for (int32_t x = 0; x < m.width; x++)
            m.setCell(x, z, c, v);
}

} // namespace

TEST(MapBrush, CircleFalloffMatchesTheFormula)
{
    // Size 10 (radius 5 cells), fade 0.5: full strength within 2.5 cells, then 1 - t^(2^soft).
    struct Case {
        // Centres are in cells. The third lies so near the corner that the brush's square would
        // start at x = -3, so the stroke also has to be cut off at the map's edge.
        float soft, cx, cz;
    } cases[] = {{1.0f, 20.0f, 20.0f}, {0.0f, 13.3f, 17.8f}, {-1.0f, 2.0f, 3.0f}};
    for (const Case& k : cases) {
        MapEditor m;
        ASSERT_TRUE(m.createMap(40, 30));
        fillChannel(m, MapChannel::Height, 10.0f);
        m.function = BrushFunction::Add;
        m.shape = BrushShape::Circle;
        m.size = 10.0f;
        m.value = 100.0f;
        m.fade = 0.5f;
        m.soft = k.soft;
        // The last argument is the stroke time in seconds: strength 100 for 0.5 s adds 50 at full
        // effect, so a cell at 10 rises to 60 at most.
        const CellRect r = m.applyBrush(TVec3(k.cx * 0.1f, 0.0f, k.cz * 0.1f), 0.5f);
        EXPECT_FALSE(r.isEmpty());
        for (int32_t z = 0; z < m.height; z++)
            for (int32_t x = 0; x < m.width; x++) {
                // Multiplies in float exactly as the call above does before going to double, so
                // the expected centre carries the same rounding as the position the brush
                // received.
                const double cx = double(k.cx * 0.1f) / 0.1, cz = double(k.cz * 0.1f) / 0.1;
                // Distance is measured to the middle of a cell, hence the 0.5.
                const double d = std::hypot(x + 0.5 - cx, z + 0.5 - cz);
                // The rectangle is half-open, with both edges rounded to the nearest cell. For cx
                // = 13.3 it runs from floor(8.8) = 8 up to but not including floor(18.8) = 18, so
                // cells 8 to 17 can change.
                const bool inRect = x >= int(std::floor(cx - 5 + 0.5)) && x < int(std::floor(cx + 5 + 0.5)) &&
                                    z >= int(std::floor(cz - 5 + 0.5)) && z < int(std::floor(cz + 5 + 0.5));
                double expected = 10.0;
                if (inRect && d <= 5.0) {
                    const double e = d - 2.5;
                    // Halfway through the fading ring, at d = 3.75, e / 2.5 is 0.5. Soft 1 squares
                    // it and adds 37.5, soft 0 keeps it linear and adds 25, and soft -1 takes the
                    // root and adds about 14.6.
                    const double b = e > 0.0 ? (1.0 - std::pow(e / 2.5, std::exp2(k.soft))) * 50.0 : 50.0;
                    expected = 10.0 + b;
                }
                ASSERT_NEAR(m.cell(x, z, MapChannel::Height), expected, 1e-3)
                    << "cell " << x << "," << z << " soft " << k.soft;
            }
    }
}

TEST(MapBrush, FunctionsAndLimits)
{
    // Each row: a function on a map of two halves (left, right), then what the left, right and
    // an untouched corner cell hold afterwards.
    struct Case {
        const char* name;
        BrushFunction f;
        bool limitOn;
        // The limit only stops a change that would cross it and doesn't pull back cells already
        // beyond it. With strength 77, Add takes 90 towards 167 and stops at 100, while Sub takes
        // 120 towards 43 and stops at 100.
        float limit, left, right, expectLeft, expectRight;
    } cases[] = {
        // Set ignores strength and fade: every cell in the square gets the value.
        {"set", BrushFunction::Set, false, 255.0f, 10.0f, 200.0f, 77.0f, 77.0f},
        // Add with limit 100: 90 stops at 100, 120 stays as it is.
        {"add-limit", BrushFunction::Add, true, 100.0f, 90.0f, 120.0f, 100.0f, 120.0f},
        // Sub with limit 100: 120 stops at 100, 90 stays.
        {"sub-limit", BrushFunction::Sub, true, 100.0f, 90.0f, 120.0f, 90.0f, 100.0f},
        // Add without a limit clamps at 255.
        {"add-clamp", BrushFunction::Add, false, 255.0f, 250.0f, 0.0f, 255.0f, 77.0f},
        // Avg over a flat area changes nothing.
        {"avg-flat", BrushFunction::Avg, false, 255.0f, 40.0f, 40.0f, 40.0f, 40.0f},
    };
    for (const Case& k : cases) {
        MapEditor m;
        ASSERT_TRUE(m.createMap(20, 20));
        for (int32_t z = 0; z < 20; z++)
            for (int32_t x = 0; x < 20; x++)
                m.setCell(x, z, MapChannel::Special, x < 10 ? k.left : k.right);
        m.channel = MapChannel::Special;
        m.function = k.f;
        m.shape = BrushShape::Square;
        m.size = 10.0f;
        m.value = 77.0f;
        m.limitEnabled = k.limitOn;
        m.limit = k.limit;
        // One second makes the strength equal to the value, 77. The square straddles the border at
        // x = 10, so one stroke covers both halves, and the cells read below, x = 7 and x = 12,
        // lie on either side.
        m.applyBrush(TVec3(1.0f, 0.0f, 1.0f), 1.0f); // cells 5..14 both ways
        EXPECT_FLOAT_EQ(m.cell(7, 7, MapChannel::Special), k.expectLeft) << k.name;
        EXPECT_FLOAT_EQ(m.cell(12, 7, MapChannel::Special), k.expectRight) << k.name;
        EXPECT_FLOAT_EQ(m.cell(0, 0, MapChannel::Special), k.left) << k.name << ": outside the brush";
        EXPECT_FLOAT_EQ(m.cell(7, 7, MapChannel::Height), 0.0f) << k.name << ": other channels stay";
    }
}

TEST(MapBrush, AverageMovesTowardsTheMeanByAtMostTheStrength)
{
    MapEditor m;
    ASSERT_TRUE(m.createMap(10, 10));
    // A ramp from 0 to 90 along x, the same in every row, which makes the mean of the whole map
    // 45.
    for (int32_t z = 0; z < 10; z++)
        for (int32_t x = 0; x < 10; x++)
            m.setCell(x, z, MapChannel::Height, float(x * 10));
    const std::vector<float> before = channelOf(m, MapChannel::Height);
    m.function = BrushFunction::Avg;
    m.shape = BrushShape::Square;
    m.size = 10.0f;
    m.value = 20.0f;
    // A size of 10 centred on cell 5 covers the whole 10 x 10 map, so no cell is left out of the
    // comparison.
    m.applyBrush(TVec3(0.5f, 0.0f, 0.5f), 1.0f);
    const std::vector<float> after = channelOf(m, MapChannel::Height);
    const float mean = 45.0f;
    for (size_t i = 0; i < after.size(); i++) {
        // No cell may end up further from the mean than it began. A cell at 40 may therefore rise
        // to 50 at most, even though the strength would allow 60.
        EXPECT_LE(std::fabs(after[i] - mean), std::fabs(before[i] - mean) + 1e-4f);
        EXPECT_LE(std::fabs(after[i] - before[i]), 20.0f + 1e-4f);
    }
    // Indices 0 and 9 are the two ends of the first row, 0 and 90. They must really move, since a
    // brush that did nothing would pass the loop above.
    EXPECT_GT(after[0], before[0]);
    EXPECT_LT(after[9], before[9]);
}

TEST(MapBrush, DashedLinePaintsOneMetreAndSkipsOne)
{
    MapEditor m;
    ASSERT_TRUE(m.createMap(80, 20));
    m.channel = MapChannel::Special;
    m.function = BrushFunction::Set;
    m.shape = BrushShape::Circle;
    m.size = 1.0f;
    m.value = 200.0f;
    ASSERT_TRUE(m.setDash(1.0f, 1.0f));
    TArray<TVec3> line;
    // Both ends sit in the middle of a cell, and size 1 keeps the stroke one cell wide, in row 10.
    line.push(TVec3(0.55f, 0.0f, 1.05f));
    line.push(TVec3(6.55f, 0.0f, 1.05f));
    const CellRect r = m.paintCurve(line);
    EXPECT_EQ(r.z0, 10);
    EXPECT_EQ(r.z1, 11);
    for (int32_t x = 0; x < 80; x++) {
        // Dash and gap together take 2 m, or 20 cells, so dashes start at cells 5, 25 and 45. Each
        // reaches from one cell centre to another 1 m on, which touches 11 cells. The line ends at
        // cell 65, where the third gap ends, and that cell stays empty.
        const bool painted = (x >= 5 && x <= 15) || (x >= 25 && x <= 35) || (x >= 45 && x <= 55);
        EXPECT_EQ(m.cell(x, 10, MapChannel::Special), painted ? 200.0f : 0.0f) << "cell " << x;
    }
    TArray<TVec3> single;
    single.push(TVec3(1.0f, 0.0f, 1.0f));
    EXPECT_TRUE(m.paintCurve(single).isEmpty()) << "one point paints nothing";
}

TEST(MapUndo, UndoAndRedoRestoreTheExactMaps)
{
    MapEditor m;
    ASSERT_TRUE(m.createMap(64, 48));
    for (int32_t z = 0; z < 48; z++)
        for (int32_t x = 0; x < 64; x++)
            m.setCell(x, z, MapChannel::Height, float((x * 7 + z * 3) % 200));
    // The starting state has to be recorded before the first stroke, because the second undo below
    // must come back to exactly these cells.
    m.backup = m.cells;
    m.history().push(); // the base
    const std::vector<float> base(m.cells.data(), m.cells.data() + m.cells.count());

    auto stroke = [&](float x, float z, BrushFunction f) {
        m.function = f;
        // Starts from an empty rectangle for each stroke. The five dabs merge their areas into it,
        // so the whole stroke becomes a single undo step.
        m.dirty = CellRect();
        for (int i = 0; i < 5; i++)
            m.dirty.merge(m.applyBrush(TVec3(x + 0.1f * float(i), 0.0f, z), 1.0f / 30.0f));
        m.pushUndo();
    };
    m.size = 20.0f;
    stroke(2.0f, 2.0f, BrushFunction::Add);
    const std::vector<float> first(m.cells.data(), m.cells.data() + m.cells.count());
    // The second stroke overlaps the first.
    stroke(3.0f, 2.5f, BrushFunction::Sub);
    const std::vector<float> second(m.cells.data(), m.cells.data() + m.cells.count());
    ASSERT_NE(first, base);
    ASSERT_NE(second, first);

    // Takes a fresh copy on each call, since undo and redo change the map's cells. The comparisons
    // are exact, without a tolerance.
    auto now = [&] { return std::vector<float>(m.cells.data(), m.cells.data() + m.cells.count()); };
    ASSERT_TRUE(m.history().undo());
    EXPECT_EQ(now(), first);
    ASSERT_TRUE(m.history().undo());
    EXPECT_EQ(now(), base);
    EXPECT_FALSE(m.history().canUndo());
    ASSERT_TRUE(m.history().redo());
    EXPECT_EQ(now(), first);
    ASSERT_TRUE(m.history().redo());
    EXPECT_EQ(now(), second);
    // A new stroke after an undo drops the redo state and undoes to the state it started from.
    ASSERT_TRUE(m.history().undo());
    stroke(1.0f, 4.0f, BrushFunction::Add);
    ASSERT_TRUE(m.history().undo());
    EXPECT_EQ(now(), first);
}

TEST(MapBadInput, SizesAndNumbersAreRefused)
{
    LogCapture log;
    MapEditor m;
    ASSERT_TRUE(m.createMap(8, 8));
    m.setCell(3, 3, MapChannel::Height, 50.0f);
    // Covers empty, negative and just-too-large sides. The last pair has 10^10 cells, more than a
    // 32-bit count can hold.
    const int32_t sizes[][2] = {{0, 0}, {0, 10}, {10, 0}, {-5, 10}, {MapEditor::kMaxSide + 1, 10}, {100000, 100000}};
    for (const auto& s : sizes) {
        EXPECT_FALSE(m.createMap(s[0], s[1])) << s[0] << " x " << s[1];
        EXPECT_EQ(m.width, 8);
        EXPECT_EQ(m.cell(3, 3, MapChannel::Height), 50.0f) << "the map in hand stays";
    }
    EXPECT_TRUE(log.contains("refused"));

    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(m.setSize(nan));
    EXPECT_FALSE(m.setSize(inf));
    EXPECT_EQ(m.size, 50.0f);
    EXPECT_FALSE(m.setFade(nan));
    EXPECT_FALSE(m.setDash(nan, 1.0f));
    // A finite size out of range is accepted and clamped, whereas NaN and infinity are refused and
    // leave the old size in place.
    EXPECT_TRUE(m.setSize(5000.0f));
    EXPECT_EQ(m.size, 1000.0f) << "clamped to the slider's range";

    // A radius written straight into the field (a typed slider value) paints nothing.
    m.size = nan;
    EXPECT_TRUE(m.applyBrush(TVec3(0.3f, 0.0f, 0.3f), 1.0f).isEmpty());
    // Restores a valid size so that the NaN position alone is the reason the next call paints
    // nothing.
    m.size = 10.0f;
    EXPECT_TRUE(m.applyBrush(TVec3(nan, 0.0f, 0.3f), 1.0f).isEmpty());
    for (int32_t z = 0; z < 8; z++)
        for (int32_t x = 0; x < 8; x++)
            EXPECT_FALSE(std::isnan(m.cell(x, z, MapChannel::Height)));
}

TEST(MapSave, ImagesRoundTripThroughContentPaths)
{
    ScratchFolder dir;
    ResourceManager& resources = ResourceManager::get();
    const TString oldLevel = resources.getLevelFolder();
    resources.setLevelFolder(TString(dir.path().c_str()) + "/level");

    EditorEntities::VoxScript terrain;
    terrain.params.push(EditorEntities::ScriptParam{"file", "", "", 0});
    terrain.params.push(EditorEntities::ScriptParam{"grass", "", "", 0});
    terrain.paramValues.set("file", "LEVEL/maps/height.png");
    terrain.paramValues.set("grass", "LEVEL/maps/grass.png");
    MapEditor m;
    m.entity = &terrain;
    ASSERT_TRUE(m.createMap(12, 9));
    m.grassLoaded = true;
    for (int32_t z = 0; z < 9; z++)
        for (int32_t x = 0; x < 12; x++) {
            // The 0.7 tells truncation from rounding: x = 11 gives 220.7, which must be stored as
            // 220 and not 221.
            m.setCell(x, z, MapChannel::Height, float(x * 20) + 0.7f);
            m.setCell(x, z, MapChannel::GrassAmount, float(z * 25));
            m.setCell(x, z, MapChannel::Special, x == z ? 20.0f : 0.0f);
            m.setCell(x, z, MapChannel::GrassMaterial, float(x + z));
        }
    ASSERT_TRUE(m.saveMaps());
    const std::string heightPath = dir / "level/maps/height.png";
    EXPECT_FALSE(fileExists(TString((heightPath + ".tmp").c_str())));
    TImage image;
    ASSERT_TRUE(loadImageGlobal("LEVEL/maps/height.png", image, false));
    ASSERT_EQ(image.width, 12);
    ASSERT_EQ(image.height, 9);
    TImage grass;
    ASSERT_TRUE(loadImageGlobal("LEVEL/maps/grass.png", grass, false));
    for (int32_t z = 0; z < 9; z++)
        for (int32_t x = 0; x < 12; x++) {
            // Pixels are four bytes each, row by row. The height image holds height in red, grass
            // amount in green, the special channel in blue and a constant 255 in alpha; the grass
            // image keeps the material in green.
            const uint8_t* p = image.pixels.data() + (z * 12 + x) * 4;
            EXPECT_EQ(p[0], uint8_t(x * 20)) << "heights are truncated";
            EXPECT_EQ(p[1], uint8_t(z * 25));
            EXPECT_EQ(p[2], x == z ? 20 : 0);
            EXPECT_EQ(p[3], 255);
            EXPECT_EQ(grass.pixels.data()[(z * 12 + x) * 4 + 1], uint8_t(x + z));
        }
    // Read back into a fresh editor, the map is the same (whole numbers).
    MapEditor again;
    ASSERT_TRUE(again.loadMapImage(image.pixels.data(), image.width, image.height));
    // Cell 5 was set to 100.7 and the image kept 100, so the fraction is gone after a reload.
    EXPECT_EQ(again.cell(5, 4, MapChannel::Height), 100.0f);

    // A map path that climbs out of the level folder writes nothing anywhere.
    LogCapture log;
    terrain.paramValues.set("file", "LEVEL/../../escaped.png");
    EXPECT_FALSE(m.saveMaps());
    EXPECT_FALSE(fileExists(TString((dir / "escaped.png").c_str())));
    EXPECT_TRUE(log.contains("outside"));
    resources.setLevelFolder(oldLevel);
    // The entity is a local of this test, so the editor lets go of it before both are destroyed.
    m.entity = nullptr;
}
