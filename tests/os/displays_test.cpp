#include "os/video/os_displays.h"

#include <gtest/gtest.h>

namespace {

using os::Resolution;

TEST(DisplayModeFilterTest, KeepsTallFastModesOncePerSize)
{
    const std::vector<os::RawDisplayMode> modes = {
        {1920, 1080, 144, 1},
        {1920, 1080, 60, 1},       // same size again: the first listed stays
        {1920, 1080, 60000, 1001}, // 59.94 Hz rounds down to 59 and passes
        {2560, 1440, 60000, 1001},
        {1280, 720, 50, 1},        // too slow
        {1024, 576, 60, 1},        // too short
        {1600, 900, 60, 0},        // rate unknown: kept, never divided by
        {1366, 768, 0, 0},
    };
    const std::vector<Resolution> expected = {
        {1920, 1080, 144}, {2560, 1440, 59}, {1600, 900, 0}, {1366, 768, 0}};
    EXPECT_EQ(os::filterDisplayModes(modes, os::kDefaultDisplayModeFilter), expected);

    os::DisplayModeFilter all = os::kDefaultDisplayModeFilter;
    all.uniqueSizes = false;
    EXPECT_EQ(os::filterDisplayModes(modes, all).size(), 6u);
    EXPECT_EQ(os::refreshRateHz(60000, 0), 0u);
}

TEST(DisplayListTest, AtMostFourDisplaysAndAFallbackWhenNoneOrNoModes)
{
    std::vector<os::DisplayOutput> five(5);
    for (int i = 0; i < 5; ++i) {
        five[i].deviceName = "d" + std::to_string(i);
        five[i].width = 1920;
        five[i].height = 1080;
        five[i].modes = {{1920, 1080, 60}};
    }
    const auto limited = os::limitDisplays(five, 1920, 1080);
    ASSERT_EQ(limited.size(), 4u);
    EXPECT_EQ(limited.back().deviceName, "d3");

    const auto none = os::limitDisplays({}, 1680, 1050);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_TRUE(none[0].primary);
    EXPECT_EQ(none[0].width, 1680);
    EXPECT_EQ(none[0].modes, (std::vector<Resolution>{{1680, 1050, 0}}));

    std::vector<os::DisplayOutput> modeless(2);
    const auto filled = os::limitDisplays(modeless, 2560, 1440);
    EXPECT_EQ(filled[0].modes, (std::vector<Resolution>{{2560, 1440, 0}}));
    EXPECT_TRUE(filled[1].modes.empty());
}

struct ListCase {
    int width, height;
    std::vector<Resolution> modes;
    std::vector<Resolution> exclusive, windowed;
};

TEST(ResolutionListTest, ListsPerDisplayMode)
{
    const ListCase cases[] = {
        // 16:9 with a 4:3 mode that must drop out; tallest first.
        {2560, 1440,
         {{1280, 720, 60}, {1024, 768, 60}, {2560, 1440, 60}, {1920, 1080, 60}},
         {{2560, 1440, 60}, {1920, 1080, 60}, {1280, 720, 60}},
         {{2346, 1320, 0}, {1920, 1080, 0}, {1600, 900, 0}, {1280, 720, 0}, {960, 540, 0}, {640, 360, 0}}},
        // 16:10 gets both its own aspect and 16:9 windows.
        {1920, 1200,
         {{1920, 1200, 60}},
         {{1920, 1200, 60}},
         {{1728, 1080, 0}, {1600, 1000, 0}, {1600, 900, 0}, {1280, 800, 0}, {1280, 720, 0}, {960, 600, 0},
          {960, 540, 0}, {640, 400, 0}, {640, 360, 0}}},
        // A small display has the desktop's size less 120 lines and the small windows below it;
        // modes of no matching aspect still leave the desktop size to clamp to.
        {1366, 768,
         {{1024, 768, 60}},
         {{1366, 768, 0}},
         {{1152, 648, 0}, {960, 540, 0}, {640, 360, 0}}},
        // 1280 x 720, as a virtual display often is: more than the one window below the desktop.
        {1280, 720,
         {{1280, 720, 60}},
         {{1280, 720, 60}},
         {{1066, 600, 0}, {960, 540, 0}, {640, 360, 0}}},
        // Virtual displays smaller still: no window below 640 x 360 (less 120 lines would be
        // 426 x 240 and 480 x 360); the desktop's own size is the window.
        {640, 360, {{640, 360, 60}}, {{640, 360, 60}}, {{640, 360, 0}}},
        {640, 480, {}, {{640, 480, 0}}, {{640, 480, 0}}},
        {800, 600, {}, {{800, 600, 0}}, {{640, 480, 0}}},
        // An ultra-wide desktop keeps no window shorter than 360 lines (640 x 270 is left out).
        {2560, 1080, {}, {{2560, 1080, 0}},
         {{2275, 960, 0}, {1920, 810, 0}, {1600, 675, 0}, {1600, 900, 0}, {1280, 540, 0}, {1280, 720, 0},
          {960, 405, 0}, {960, 540, 0}, {640, 360, 0}}},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const os::ResolutionLists lists = os::buildResolutionLists(c.width, c.height, c.modes);
        EXPECT_EQ(lists.byMode[os::kModeExclusiveFullscreen], c.exclusive);
        EXPECT_EQ(lists.byMode[os::kModeWindowed], c.windowed);
        EXPECT_EQ(lists.byMode[os::kModeBorderless], (std::vector<Resolution>{{c.width, c.height, 0}}));
    }
}

TEST(ResolutionListTest, OneExclusiveModePerHeightTheClosestAspectWinning)
{
    // Both are within 0.01 of 16:9 at the same height; the later, closer one replaces the first.
    const auto lists = os::buildResolutionLists(1920, 1080, {{1918, 1080, 60}, {1920, 1080, 75}, {1922, 1080, 144}});
    EXPECT_EQ(lists.byMode[os::kModeExclusiveFullscreen], (std::vector<Resolution>{{1920, 1080, 75}}));
}

}  // namespace
