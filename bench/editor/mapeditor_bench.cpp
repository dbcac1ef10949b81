// The map editor's brush on a 1024 x 1024 height map, one thread. The goal: a stroke over the
// whole map stays under 16 ms, one frame at 60 Hz. Three figures:
//  - one dab of the largest brush (1,000 cells across, a circle with fall-off) over the map;
//  - a one-frame stroke: the dab plus the undo entry that ends the stroke (the rectangle copy);
//  - a dashed line across the map's diagonal (145 m, a brush 20 cells wide).
#include <benchmark/benchmark.h>

#include "editor/mapeditor/map_editor.h"

namespace {

void makeMap(MapEditor& m)
{
    m.createMap(1024, 1024);
    for (int32_t z = 0; z < 1024; z++)
        for (int32_t x = 0; x < 1024; x++)
            m.setCell(x, z, MapChannel::Height, float((x ^ z) & 127));
    m.backup = m.cells;
    m.history().push();
}

void MapBrush_Dab1000(benchmark::State& state)
{
    MapEditor m;
    makeMap(m);
    m.function = BrushFunction::Add;
    m.shape = BrushShape::Circle;
    m.size = 1000.0f;
    for (auto _ : state) {
        const CellRect r = m.applyBrush(TVec3(51.2f, 0.0f, 51.2f), 1.0f / 60.0f);
        benchmark::DoNotOptimize(r);
    }
    state.counters["cells"] = 1000.0 * 1000.0 * 0.785;
}
BENCHMARK(MapBrush_Dab1000)->Unit(benchmark::kMillisecond);

void MapBrush_StrokeWithUndo(benchmark::State& state)
{
    MapEditor m;
    makeMap(m);
    m.function = BrushFunction::Avg;
    m.shape = BrushShape::Circle;
    m.size = 1000.0f;
    for (auto _ : state) {
        m.dirty = CellRect();
        m.dirty.merge(m.applyBrush(TVec3(51.2f, 0.0f, 51.2f), 1.0f / 60.0f));
        m.pushUndo();
        // The history keeps 21 entries; older ones go as a user's would.
    }
}
BENCHMARK(MapBrush_StrokeWithUndo)->Unit(benchmark::kMillisecond);

void MapBrush_DashedDiagonal(benchmark::State& state)
{
    MapEditor m;
    makeMap(m);
    m.channel = MapChannel::Special;
    m.function = BrushFunction::Set;
    m.size = 20.0f;
    m.setDash(1.0f, 0.5f);
    TArray<TVec3> line;
    line.push(TVec3(0.0f, 0.0f, 0.0f));
    line.push(TVec3(102.3f, 0.0f, 102.3f));
    for (auto _ : state) {
        const CellRect r = m.paintCurve(line);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(MapBrush_DashedDiagonal)->Unit(benchmark::kMillisecond);

} // namespace
