// A model as large as the largest of the sample scenes, made in the test so that every machine
// runs the same one: reading it and making its shape each take several of a mod's shares of a
// frame when twelve mods share it.
#pragma once

#include <cstdint>
#include <string>

// The model's bytes: a grid of a million cells (128 x 128 x 64) with 426,000 voxels in a slab, a
// block of hole voxels on it and a lone cube above as a piece of its own.
inline std::string largeModelBytes()
{
    constexpr int32_t kX = 128, kY = 128, kZ = 64, kSlab = 26;
    std::string voxels;
    int32_t count = 0;
    const auto add = [&](int32_t x, int32_t y, int32_t z, int32_t index) {
        const char v[4] = {char(x), char(y), char(z), char(index)};
        voxels.append(v, 4);
        count++;
    };
    for (int32_t z = 0; z < kSlab; z++)
        for (int32_t y = 0; y < kY; y++)
            for (int32_t x = 0; x < kX; x++)
                add(x, y, z, 1 + (x + y + z) % 8);
    for (int32_t z = kSlab; z < kSlab + 4; z++)  // hole voxels: they carve, then go
        for (int32_t y = 0; y < 8; y++)
            for (int32_t x = 0; x < 8; x++)
                add(x, y, z, 255);
    for (int32_t z = 40; z < 44; z++)  // a piece apart from the slab
        for (int32_t y = 100; y < 104; y++)
            for (int32_t x = 100; x < 104; x++)
                add(x, y, z, 9);
    const auto i32 = [](int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    const std::string size = "SIZE" + i32(12) + i32(0) + i32(kX) + i32(kY) + i32(kZ);
    const std::string xyzi = "XYZI" + i32(4 + 4 * count) + i32(0) + i32(count) + voxels;
    return "VOX " + i32(150) + "MAIN" + i32(0) + i32(int32_t(size.size() + xyzi.size())) + size + xyzi;
}

