// The generated level of the level-loading benchmarks: about 10 M voxels in 250 distinct models
// of about 20 k voxels, each placed twice (half of them as props), brush-filled boxes and a few
// compounds, written once per run to a temporary folder; and the services a level load needs.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "editor/editor.h"
#include "world/scene/scene.h"
#include "world/scene/scene_levels.h"
#include "world/vox/brushcache.h"
#include "world/vox/palettemanager.h"
#include "world/vox/voxcache.h"

namespace bench_level {

inline constexpr int kModels = 250;
inline constexpr int kModelSize = 40; // x and y; z holds a rolling surface of about 13 voxels

// A .vox file of one model: chunks SIZE and XYZI under MAIN.
inline std::string voxFile(int sx, int sy, int sz, const std::vector<uint8_t>& xyzi, int32_t count)
{
    auto i32 = [](int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    const std::string size = "SIZE" + i32(12) + i32(0) + i32(sx) + i32(sy) + i32(sz);
    const std::string voxels = "XYZI" + i32(int32_t(4 + xyzi.size())) + i32(0) + i32(count) +
                               std::string(reinterpret_cast<const char*>(xyzi.data()), xyzi.size());
    return "VOX " + i32(150) + "MAIN" + i32(0) + i32(int32_t(size.size() + voxels.size())) + size + voxels;
}

inline void writeFile(const std::string& path, const std::string& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// Model i: a block of kModelSize x kModelSize columns whose heights roll with i.
inline std::string model(int i, int32_t& count)
{
    std::vector<uint8_t> xyzi;
    count = 0;
    for (int y = 0; y < kModelSize; y++)
        for (int x = 0; x < kModelSize; x++) {
            const int h = 13 + int(5.0f * __builtin_sinf(0.2f * float(x + i)) * __builtin_cosf(0.15f * float(y - i)));
            for (int z = 0; z < h; z++) {
                const uint8_t v[4] = {uint8_t(x), uint8_t(y), uint8_t(z), uint8_t(1 + (x + y + z + i) % 200)};
                xyzi.insert(xyzi.end(), v, v + 4);
                count++;
            }
        }
    return voxFile(kModelSize, kModelSize, 20, xyzi, count);
}

struct GeneratedLevel {
    std::string folder;
    std::string levelPath;
    std::vector<std::string> modelPaths;
    int64_t bytes = 0;        // XML and model files
    int64_t modelVoxels = 0;  // of the 250 files once
};

inline const GeneratedLevel& generatedLevel()
{
    static GeneratedLevel* level = [] {
        auto* g = new GeneratedLevel();
        char pattern[] = "/tmp/skv-bench-level-XXXXXX";
        g->folder = mkdtemp(pattern);
        const std::string models = g->folder + "/big";
        mkdir(models.c_str(), 0755);
        for (int i = 0; i < kModels; i++) {
            int32_t count = 0;
            const std::string bytes = model(i, count);
            const std::string path = models + "/m" + std::to_string(i) + ".vox";
            writeFile(path, bytes);
            g->modelPaths.push_back(path);
            g->bytes += int64_t(bytes.size());
            g->modelVoxels += count;
        }
        // A brick-like brush for the boxes.
        std::vector<uint8_t> brush;
        for (int z = 0; z < 6; z++)
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++) {
                    const uint8_t v[4] = {uint8_t(x), uint8_t(y), uint8_t(z), uint8_t(z % 3 == 2 ? 90 : 80)};
                    brush.insert(brush.end(), v, v + 4);
                }
        const std::string brushBytes = voxFile(8, 8, 6, brush, 8 * 8 * 6);
        writeFile(models + "/brush.vox", brushBytes);
        g->bytes += int64_t(brushBytes.size());

        // Every model twice on a grid of 4 m cells, half of them props; ten brush boxes; three
        // compounds of four models each.
        std::string xml = "<scene version=\"1.5.4\" shadowVolume=\"200 40 200\">\n";
        for (int i = 0; i < 2 * kModels; i++) {
            const int m = i % kModels;
            const float x = float(i % 25) * 4.0f - 50.0f, z = float(i / 25) * 4.0f - 40.0f;
            xml += "<vox file=\"LEVEL/m" + std::to_string(m) + ".vox\" pos=\"" + std::to_string(x) + " 1 " +
                   std::to_string(z) + "\"" + (i % 2 ? " prop=\"true\"" : "") + "/>\n";
        }
        for (int i = 0; i < 10; i++)
            xml += "<voxbox brush=\"LEVEL/brush.vox\" size=\"64 8 64\" pos=\"" + std::to_string(60 + 7 * (i % 3)) +
                   " 0 " + std::to_string(7 * (i / 3)) + "\"/>\n";
        for (int c = 0; c < 3; c++) {
            xml += "<compound tilesize=\"32\" pos=\"" + std::to_string(-80 + 10 * c) + " 0 60\">\n";
            for (int k = 0; k < 4; k++)
                xml += "  <vox file=\"LEVEL/m" + std::to_string(c * 4 + k) + ".vox\" pos=\"" + std::to_string(4 * k) +
                       " 0 0\"/>\n";
            xml += "</compound>\n";
        }
        xml += "</scene>\n";
        g->levelPath = g->folder + "/big.xml";
        writeFile(g->levelPath, xml);
        g->bytes += int64_t(xml.size());
        return g;
    }();
    return *level;
}

// The services a level load needs, made once.
struct LoadWorld {
    PaletteManager palettes{nullptr};
    BrushCache brushes;
    Editor editor;
    Scene scene{nullptr};
    LoadWorld() { install(); }
    // Points the game's services at this world's.
    void install()
    {
        createVoxCache();
        setPaletteManager(&palettes);
        setBrushCache(&brushes);
        setGameScene(&scene);
        scene.setLevelPreprocessor(&editor);
    }
};

// The world, its services installed anew at every call: a benchmark that ran since the last
// call may have pointed them at its own scene and palettes and then at nothing (in a whole run
// the quicksave then recorded an empty level, and the quickload of it failed).
inline LoadWorld& loadWorld()
{
    static LoadWorld* world = new LoadWorld();
    world->install();
    return *world;
}

} // namespace bench_level
