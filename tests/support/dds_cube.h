// Float cube maps as DDS files, made in memory for the sky's tests: the legacy header, six
// faces of `size` with `levels` mip levels, every texel given by a function.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

using DdsTexel = std::array<float, 4>;
// texel(face, level, x, y) of the file, faces in the file's order.
using DdsTexelFunc = std::function<DdsTexel(int, int, int, int)>;

// Format 116 (RGBA32F) unless another is given; `cube` false writes one flat image instead.
inline std::string ddsBytes(int size, int levels, const DdsTexelFunc& texel, bool cube = true, uint32_t format = 116)
{
    std::string out = "DDS ";
    auto u32 = [&out](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    u32(124);
    u32(0x1 | 0x2 | 0x4 | 0x1000 | 0x20000);
    u32(uint32_t(size));
    u32(uint32_t(size));
    u32(0);
    u32(0);
    u32(uint32_t(levels));
    for (int i = 0; i < 11; i++)
        u32(0);
    for (uint32_t v : {32u, 0x4u, format, 0u, 0u, 0u, 0u, 0u})
        u32(v);
    u32(0x1000 | 0x8 | 0x400000);
    u32(cube ? 0x200 | 0xFC00 : 0);
    for (int i = 0; i < 3; i++)
        u32(0);
    for (int face = 0; face < (cube ? 6 : 1); face++) {
        int s = size;
        for (int level = 0; level < levels; level++, s = s > 1 ? s / 2 : 1)
            for (int y = 0; y < s; y++)
                for (int x = 0; x < s; x++) {
                    const DdsTexel t = texel(face, level, x, y);
                    out.append(reinterpret_cast<const char*>(t.data()), 16);
                }
    }
    return out;
}
