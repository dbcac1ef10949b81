#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "world/physics/boxoverlaps.h"

namespace {

// One-voxel boxes scattered over a field of larger ones, grown by a centimetre as the carve
// grows them: plates of 20 x 1 x 20 voxels tiled on the ground, beams of 160 voxels laid side by
// side, or boxes of every size from a voxel to 20 m at a constant density.
enum class Mix { CubesAndPlates, CubesAndBeams, RandomSizes };

const char* mixName(Mix mix)
{
    return mix == Mix::CubesAndPlates ? "cubes and plates" : mix == Mix::CubesAndBeams ? "cubes and beams" : "random sizes";
}

TAabb boxAt(const TVec3& lo, const TVec3& size)
{
    return TAabb(lo, lo + size).grown(0.01f);
}

// n + 1 small boxes and n large ones (2n + 1 boxes of random sizes), interleaved in the list.
TArray<TAabb> mixedBoxes(Mix mix, int n, uint32_t seed)
{
    std::mt19937 rng(seed);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    const int side = int(std::ceil(std::sqrt(float(n))));
    TArray<TAabb> boxes;
    for (int i = 0; i < n; i++) {
        TAabb large;
        if (mix == Mix::CubesAndPlates) {
            large = boxAt(TVec3(2.1f * float(i % side), 0.0f, 2.1f * float(i / side)), TVec3(2.0f, 0.1f, 2.0f));
        } else if (mix == Mix::CubesAndBeams) {
            large = boxAt(TVec3(16.5f * float(i / side), 0.0f, 0.3f * float(i % side)), TVec3(16.0f, 0.1f, 0.1f));
        } else {
            const float s = 0.1f * std::pow(200.0f, uniform(0.0f, 1.0f));
            const float world = 4.0f * std::cbrt(float(2 * n));
            large = boxAt(TVec3(uniform(0, world), uniform(0, world), uniform(0, world)), TVec3(s, s * uniform(0.1f, 1.0f), s));
        }
        // The small box: on the large ones' ground (touching some of them), or anywhere.
        const TVec3 extent = mix == Mix::CubesAndPlates ? TVec3(2.1f * float(side), 0.0f, 2.1f * float(side))
                             : mix == Mix::CubesAndBeams ? TVec3(16.5f * float(side), 0.0f, 0.3f * float(side))
                                                         : TVec3(1.0f, 1.0f, 1.0f) * (4.0f * std::cbrt(float(2 * n)));
        const TVec3 at(uniform(0, extent.x), mix == Mix::RandomSizes ? uniform(0, extent.y) : 0.1f, uniform(0, extent.z));
        boxes.push(boxAt(at, TVec3(0.1f, 0.1f, 0.1f)));
        boxes.push(large);
    }
    // One small box more, so that small boxes are the median.
    boxes.push(boxAt(TVec3(-1.0f, -1.0f, -1.0f), TVec3(0.1f, 0.1f, 0.1f)));
    return boxes;
}

TArray<uint8_t> allPresent(int n)
{
    TArray<uint8_t> present;
    present.resize(n);
    for (uint8_t& p : present)
        p = 1;
    return present;
}

// Boxes of one size only, packed as a level packs them: beams of 160 voxels stacked two voxels
// apart in a square wall (side by side and one over another), the same wall with one voxel
// beside it, the same wall with one post (16 m along y) and one crossbeam (16 m along z)
// through it, a pile of planks of 20 x 1 x 3 voxels (rows of planks touching side by side,
// layers on layers, each laid a little off), the same pile with one plank standing on end in it,
// or plates of 20 x 1 x 20 voxels stacked two voxels apart in columns.
enum class Stack { Beams, BeamsAndVoxel, BeamsPostAndCrossbeam, Planks, PlanksAndOneOnEnd, Plates };

const char* stackName(Stack stack)
{
    return stack == Stack::Beams                   ? "beams"
           : stack == Stack::BeamsAndVoxel         ? "beams and a voxel"
           : stack == Stack::BeamsPostAndCrossbeam ? "beams, a post and a crossbeam"
           : stack == Stack::Planks                ? "planks"
           : stack == Stack::PlanksAndOneOnEnd     ? "planks and one on end"
                                                   : "plates";
}

TArray<TAabb> stackedBoxes(Stack stack, int n, uint32_t seed)
{
    std::mt19937 rng(seed);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    const int side = int(std::ceil(std::sqrt(float(n))));
    TArray<TAabb> boxes;
    for (int i = 0; i < n; i++) {
        const float u = float(i % side), v = float(i / side);
        if (stack == Stack::Beams || stack == Stack::BeamsAndVoxel || stack == Stack::BeamsPostAndCrossbeam) {
            boxes.push(boxAt(TVec3(0.0f, 0.2f * v, 0.2f * u), TVec3(16.0f, 0.1f, 0.1f)));
        } else if (stack == Stack::Planks || stack == Stack::PlanksAndOneOnEnd) {
            // Rows of 12 planks (3.6 m) a layer, layers of 8 rows (16 m along the planks).
            const int row = i % 12, column = (i / 12) % 8, layer = i / 96;
            const TVec3 at(2.0f * float(column) + uniform(-0.1f, 0.1f), 0.1f * float(layer), 0.3f * float(row) + uniform(-0.05f, 0.05f));
            boxes.push(boxAt(at, TVec3(2.0f, 0.1f, 0.3f)));
        } else {
            const int column = i % 25, level = i / 25;
            boxes.push(boxAt(TVec3(2.1f * float(column % 5), 0.2f * float(level), 2.1f * float(column / 5)), TVec3(2.0f, 0.1f, 2.0f)));
        }
    }
    if (stack == Stack::BeamsAndVoxel)
        boxes.push(boxAt(TVec3(-1.0f, 0.0f, 0.0f), TVec3(0.1f, 0.1f, 0.1f)));
    if (stack == Stack::BeamsPostAndCrossbeam) {
        boxes.push(boxAt(TVec3(8.0f, 0.0f, 0.0f), TVec3(0.1f, 16.0f, 0.1f)));
        boxes.push(boxAt(TVec3(4.0f, 0.0f, 0.0f), TVec3(0.1f, 0.1f, 16.0f)));
    }
    if (stack == Stack::PlanksAndOneOnEnd)
        boxes.push(boxAt(TVec3(1.0f, 0.0f, 0.5f), TVec3(0.1f, 2.0f, 0.3f)));
    return boxes;
}

// Every pair compared: what the pairing must find.
std::vector<uint64_t> everyOverlappingPair(const TArray<TAabb>& boxes, const TArray<uint8_t>& present)
{
    std::vector<uint64_t> pairs;
    for (int b = 0; b < boxes.count(); b++)
        for (int a = 0; a < b; a++)
            if (present[a] && present[b] && boxes[a].overlaps(boxes[b]))
                pairs.push_back(uint64_t(uint32_t(b)) << 32 | uint32_t(a));
    return pairs;
}

} // namespace

// Static shapes of mixed sizes (a voxel beside plates or beams) were paired through a grid sized
// from the median box, with every box over 64 of its cells compared with all: 40,000 shapes took
// 600 million comparisons. The pairs compared grow with the boxes, whatever the mix.
TEST(BoxOverlapsTest, PairsComparedGrowLinearlyForAnyMixOfSizes)
{
    for (Mix mix : {Mix::CubesAndPlates, Mix::CubesAndBeams, Mix::RandomSizes}) {
        for (int n : {1000, 5000, 20000, 40000}) {
            SCOPED_TRACE(testing::Message() << mixName(mix) << ", n " << n);
            const TArray<TAabb> boxes = mixedBoxes(mix, n, uint32_t(n));
            TArray<uint64_t> pairs;
            const int64_t compared = overlappingBoxPairs(boxes, allPresent(boxes.count()), pairs);
            // About the boxes and the pairs they make, times a constant: a box is compared with
            // the few boxes of each size class around it.
            EXPECT_LT(compared, 20 * (int64_t(boxes.count()) + pairs.count()));
            EXPECT_GT(pairs.count(), 0);
        }
    }
    // Boxes of one size were paired through cells sized from the smallest box of all on every
    // axis: a wall of beams shared one cell and compared every pair (5,000 a beam at 10,000
    // beams), a pile of planks 820 a box, stacked plates 95 a box. A box of a stack is compared
    // with the boxes of the few cells around it, each twice its size along each axis: a constant
    // a box beside the pairs that overlap. One voxel beside the beams must not change that, nor
    // one post and one crossbeam through them, nor one plank on end among the planks: a class's
    // cells were once sized by its longest box along each axis, so those two made the wall
    // compare every pair (12.5 million at 5,000 beams) and the pile 210 a box.
    for (Stack stack : {Stack::Beams, Stack::BeamsAndVoxel, Stack::BeamsPostAndCrossbeam, Stack::Planks,
                        Stack::PlanksAndOneOnEnd, Stack::Plates}) {
        for (int n : {1000, 10000, 40000}) {
            SCOPED_TRACE(testing::Message() << stackName(stack) << ", n " << n);
            const TArray<TAabb> boxes = stackedBoxes(stack, n, uint32_t(n));
            TArray<uint64_t> pairs;
            const int64_t compared = overlappingBoxPairs(boxes, allPresent(boxes.count()), pairs);
            EXPECT_LT(compared, 12 * int64_t(boxes.count()) + 4 * int64_t(pairs.count()));
            if (n <= 10000) {
                const std::vector<uint64_t> expected = everyOverlappingPair(boxes, allPresent(boxes.count()));
                EXPECT_EQ(std::vector<uint64_t>(pairs.begin(), pairs.end()), expected);
            }
        }
    }
}

// The pairs are those a comparison of every pair finds, in its order, over a seeded sweep of
// small heaps: sizes from a centimetre to a kilometre, touching boxes, absent boxes, boxes far
// from the origin and boxes that are not valid; and heaps of one or two sizes.
TEST(BoxOverlapsTest, FindsWhatComparingEveryPairFinds)
{
    std::mt19937 rng(101);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    for (int round = 0; round < 300; round++) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        const int n = 1 + int(rng() % 60);
        const float world = uniform(0.2f, 50.0f);
        const float far = round % 10 == 9 ? 1e9f : 0.0f;
        TArray<TAabb> boxes;
        TArray<uint8_t> present;
        for (int i = 0; i < n; i++) {
            const float s = 0.01f * std::pow(1e5f, uniform(0.0f, 1.0f)) * (round % 3 == 0 ? 0.1f : 1.0f);
            TVec3 lo(uniform(0, world) + far, uniform(0, world), uniform(0, world));
            if (round % 4 == 1) // on a lattice, so that boxes touch
                lo = TVec3(std::floor(lo.x), std::floor(lo.y), std::floor(lo.z));
            TAabb box(lo, lo + TVec3(s, s * uniform(0.05f, 1.0f), s * uniform(0.05f, 1.0f)));
            if (rng() % 40 == 0)
                box.max.x = NAN;
            boxes.push(box);
            present.push(rng() % 10 != 0);
        }
        TArray<uint64_t> pairs;
        overlappingBoxPairs(boxes, present, pairs);
        const std::vector<uint64_t> expected = everyOverlappingPair(boxes, present);
        ASSERT_EQ(std::vector<uint64_t>(pairs.begin(), pairs.end()), expected);
    }
    // Heaps of a few sizes in any turn of the axes, thin and flat ones among them (a flat box
    // has no thickness at all), packed closer than their size so that cells along the thin axes
    // are crowded, with now and then one box of another size.
    for (int round = 0; round < 300; round++) {
        SCOPED_TRACE(testing::Message() << "one size, round " << round);
        const int n = 1 + int(rng() % 80);
        TVec3 sizes[2];
        for (TVec3& size : sizes) {
            const float s = 0.02f * std::pow(1e3f, uniform(0.0f, 1.0f));
            size = TVec3(s, s * uniform(0.0f, 1.0f), s * uniform(0.0f, 1.0f));
            if (rng() % 4 == 0)
                size.y = 0.0f;
        }
        const float pitch = sizes[0].y * uniform(0.5f, 2.0f) + 0.001f;
        TArray<TAabb> boxes;
        TArray<uint8_t> present;
        for (int i = 0; i < n; i++) {
            TVec3 size = sizes[rng() % 8 == 0 ? 1 : 0];
            const int turn = int(rng() % 3);
            size = TVec3(size[turn], size[(turn + 1) % 3], size[(turn + 2) % 3]);
            const TVec3 lo(uniform(0.0f, sizes[0].x), pitch * float(rng() % 12), pitch * float(rng() % 12));
            boxes.push(TAabb(lo, lo + size));
            present.push(rng() % 10 != 0);
        }
        TArray<uint64_t> pairs;
        overlappingBoxPairs(boxes, present, pairs);
        const std::vector<uint64_t> expected = everyOverlappingPair(boxes, present);
        ASSERT_EQ(std::vector<uint64_t>(pairs.begin(), pairs.end()), expected);
    }
}
