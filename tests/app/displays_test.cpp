/*
 * Checks how a set of display outputs becomes per-mode resolution lists, and how display settings
 * travel from an options registry or a setter, through a device, and back to disk. The tests feed
 * made-up outputs to installDisplays and then query the free functions, so the expected sizes
 * don't depend on the monitors attached. The display list, the display settings, quitRequested and
 * restartRequested live outside the fixtures and outlast a test, which is why the fixtures install
 * and reset what they need first. Device tests queue a change on a device without a window, then
 * cancel, override or apply it.
 */
#include "app/device.h"
#include "app/displays.h"
#include "os/video/os_displays.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tregistry.h"

#include "../support/log_capture.h"
#include "../support/scratch_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds one output. Only a display whose left edge is 0 becomes the primary one, so outputs
// placed side by side must start at 0 for the list to have a primary.
os::DisplayOutput display(const char* name, int left, int width, int height,
                          std::vector<os::Resolution> modes = {})
{
    os::DisplayOutput d;
    d.name = name;
    d.deviceName = std::string(name) + "-output";
    d.left = left;
    d.width = width;
    d.height = height;
    d.primary = left == 0;
    d.modes = std::move(modes);
    return d;
}

// Reads a whole list back through the public count and lookup calls, in list order. Each size
// starts at -1, so an entry the lookup failed to write would show up as -1 x -1 in the comparison.
std::vector<std::pair<int, int>> sizes(int display, int mode)
{
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < displayResolutionCount(display, mode); i++) {
        int w = -1, h = -1;
        displayResolution(display, mode, i, &w, &h);
        out.emplace_back(w, h);
    }
    return out;
}

using Sizes = std::vector<std::pair<int, int>>;

// A 1440p main display with a few modes and a 1200-line second one.
class DisplaysTest : public testing::Test {
protected:
    void SetUp() override
    {
        const std::vector<os::DisplayOutput> found = {
            display("Main", 0, 2560, 1440, {{2560, 1440, 60}, {1920, 1080, 60}, {1280, 720, 60}, {1024, 768, 60}}),
            display("Side", 2560, 1920, 1200),
        };
        installDisplays(found.data(), int(found.size()));
    }
};

TEST_F(DisplaysTest, ListsPerModeAndQueriesFallBackToDisplayZero)
{
    EXPECT_EQ(displayCount(), 2);
    // 1024 x 768 is missing because it is 4:3, while the other three modes share the desktop's
    // 16:9.
    EXPECT_EQ(sizes(0, DISPLAY_MODE_EXCLUSIVE), (Sizes{{2560, 1440}, {1920, 1080}, {1280, 720}}));
    // The windowed list does not come from the driver's modes. Its largest entry is 120 rows below
    // the desktop height: 1440 - 120 = 1320, and 1320 * 16 / 9 = 2346.67 is cut to 2346. On the
    // 16:10 display below, 1200 - 120 = 1080 gives 1728, and sizes of both 16:10 and 16:9 follow.
    EXPECT_EQ(sizes(0, DISPLAY_MODE_WINDOWED),
              (Sizes{{2346, 1320}, {1920, 1080}, {1600, 900}, {1280, 720}, {960, 540}, {640, 360}}));
    EXPECT_EQ(sizes(0, DISPLAY_MODE_BORDERLESS), (Sizes{{2560, 1440}}));
    EXPECT_EQ(sizes(1, DISPLAY_MODE_WINDOWED),
              (Sizes{{1728, 1080}, {1600, 1000}, {1600, 900}, {1280, 800}, {1280, 720}, {960, 600}, {960, 540},
                     {640, 400}, {640, 360}}));
    // A display without modes of its own aspect still has its desktop size to clamp to.
    EXPECT_EQ(sizes(1, DISPLAY_MODE_EXCLUSIVE), (Sizes{{1920, 1200}}));

    EXPECT_EQ(displayName(1), "Side");
    // Names have no fallback, unlike resolutions: an unknown index gives an empty name, not
    // display 0's.
    EXPECT_EQ(displayName(2), "");
    EXPECT_EQ(displayName(-1), "");
    EXPECT_EQ(displayResolutionCount(7, DISPLAY_MODE_WINDOWED), 6);  // display 0's list
    EXPECT_FALSE(isDisplayHdr(0));
    EXPECT_FALSE(isDisplayHdr(9));
    EXPECT_EQ(displayOutput(nullptr, 0), nullptr);
}

// Display, mode and index are each corrected on their own. An unknown display becomes 0, a mode is
// clamped to 0..2, and the index is then clamped to the list those two select. The last case
// clamps only its mode, so it gives the second display's desktop size.
TEST_F(DisplaysTest, OutOfRangeIndicesAndModesAreClampedNotReadPastTheLists)
{
    struct Case {
        int display, mode, index, width, height;
    } cases[] = {
        {0, DISPLAY_MODE_WINDOWED, 99, 640, 360},     // past the end: the last entry
        {0, DISPLAY_MODE_WINDOWED, -4, 2346, 1320},   // before the start: the first
        {5, DISPLAY_MODE_BORDERLESS, 0, 2560, 1440},  // unknown display: display 0
        {0, 7, 0, 2560, 1440},                        // a mode past 2 reads as borderless
        {0, -3, 1, 1920, 1080},                       // a negative mode reads as exclusive
        {1, 1 << 30, 0, 1920, 1200},
    };
    for (const Case& c : cases) {
        int w = -1, h = -1;
        displayResolution(c.display, c.mode, c.index, &w, &h);
        EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.width, c.height))
            << "display " << c.display << " mode " << c.mode << " index " << c.index;
    }
    // The count must clamp modes just as the lookup does, or a caller's loop would run over a
    // different list: -1 counts the three exclusive entries, 3 the single borderless one.
    EXPECT_EQ(displayResolutionCount(0, -1), 3);
    EXPECT_EQ(displayResolutionCount(0, 3), 1);
}

TEST(DisplayListTest, KeepsFourDisplaysAndSurvivesUnknownRefreshRates)
{
    // A driver that reports a mode without a rate (denominator 0) must not be divided by.
    const std::vector<os::Resolution> modes =
        os::filterDisplayModes({{1920, 1080, 60, 0}, {1280, 720, 60000, 1001}, {1600, 900, 50, 1}},
                               os::kDefaultDisplayModeFilter);
    std::vector<os::DisplayOutput> found;
    // Five outputs, one more than the list keeps, so D4 is the one dropped.
    for (int i = 0; i < 5; i++)
        found.push_back(display(("D" + std::to_string(i)).c_str(), i * 1920, 1920, 1080, modes));
    installDisplays(found.data(), int(found.size()));
    EXPECT_EQ(displayCount(), 4);
    EXPECT_EQ(displayName(3), "D3");
    // 1600 x 900 has the right aspect too, but at 50 Hz it does not reach the list; the mode with
    // the unknown rate does.
    EXPECT_EQ(sizes(0, DISPLAY_MODE_EXCLUSIVE), (Sizes{{1920, 1080}, {1280, 720}}));
    // The rate is a fraction cut to a whole number: 60000 / 1001 = 59.94 gives 59.
    EXPECT_EQ(displayInfo(0).resolutions[DISPLAY_MODE_EXCLUSIVE][1].refreshRate, 59);

    // Without a graphics adapter to ask, ordering leaves every display flagged and in place;
    // and a list that exists already is never reordered.
    orderDisplaysByAdapter(nullptr, 0);
    EXPECT_EQ(renderAdapterDisplayCount(), 4);
    EXPECT_EQ(displayName(0), "D0");
}

// Borderless also toggles to exclusive, so the toggle never leads back to borderless. Values
// outside 0..2 are returned unchanged.
TEST(DisplayToggleTest, AltEnterTogglesBetweenExclusiveAndWindowedAtResolutionZero)
{
    struct Case {
        int from, to;
    } cases[] = {{0, 1}, {1, 0}, {2, 0}, {5, 5}, {-1, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(toggledDisplayMode(c.from), c.to) << c.from;

    Registry options;
    options.setInt("options.display.index", 1);
    options.setInt("options.display.mode", 2);
    options.setInt("options.display.resolution", 3);
    DefaultDevice device(nullptr);
    // A device reports no pending change while a restart is requested, so a flag left set by
    // another test would fail the check below.
    restartRequested = false;
    toggleDisplayMode(options, device);
    EXPECT_TRUE(device.isDisplayChangePending());
    // The display index is kept from the options. Mode 2 turns into 0, and resolution 3 is dropped
    // for 0 because an index into one mode's list means nothing in another's.
    EXPECT_EQ(device.getDisplayIndex(), 1);
    EXPECT_EQ(device.getDisplayMode(), DISPLAY_MODE_EXCLUSIVE);
    EXPECT_EQ(device.getResolutionIndex(), 0);
}

// ---------------------------------------------------------------------------------------------
// The device's display settings and run flags

class DeviceTest : public testing::Test {
protected:
    void SetUp() override
    {
        const std::vector<os::DisplayOutput> found = {display("Main", 0, 2560, 1440, {{2560, 1440, 60}})};
        installDisplays(found.data(), int(found.size()));
        quitRequested = false;
        restartRequested = false;
        device.clearDisplayChangePending();
        setDisplaySettings(0, DISPLAY_MODE_BORDERLESS, 0);
    }
    DefaultDevice device{nullptr};
};

// The restart request only hides the queued change and does not clear it: once restartRequested is
// false again the change is pending as before, until clearDisplayChangePending drops it.
TEST_F(DeviceTest, QueuedChangeIsPendingUntilClearedAndNotWhileRestarting)
{
    EXPECT_FALSE(device.isDisplayChangePending());
    device.setDisplayMode(0, DISPLAY_MODE_WINDOWED, 2);
    EXPECT_TRUE(device.isDisplayChangePending());
    EXPECT_EQ(device.getDisplayMode(), DISPLAY_MODE_WINDOWED);
    EXPECT_EQ(device.getResolutionIndex(), 2);

    device.restart();
    EXPECT_TRUE(restartRequested);
    EXPECT_TRUE(device.wasRestarted());
    EXPECT_FALSE(device.isDisplayChangePending());  // the next run starts from the queued values
    restartRequested = false;                       // what main does before the next run
    EXPECT_TRUE(device.isDisplayChangePending());
    EXPECT_TRUE(device.wasRestarted());  // never cleared

    device.clearDisplayChangePending();
    EXPECT_FALSE(device.isDisplayChangePending());
    EXPECT_FALSE(quitRequested);
    device.quit();
    EXPECT_TRUE(quitRequested);
}

TEST_F(DeviceTest, DeviceQueriesForwardToTheDisplayListAndTheBaseAnswersNothing)
{
    int w = -1, h = -1;
    device.getResolution(0, DISPLAY_MODE_WINDOWED, 0, &w, &h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(2346, 1320));
    EXPECT_EQ(device.getResolutionCount(0, DISPLAY_MODE_EXCLUSIVE), 1);
    EXPECT_EQ(device.getDisplayCount(true), 1);
    EXPECT_EQ(device.getDisplayCount(false), 1);
    EXPECT_EQ(device.getDisplayName(0), "Main");
    EXPECT_EQ(device.getWidth(), 0);  // no window
    EXPECT_EQ(device.getNativeWindow(), nullptr);

    // Overrides just the two methods it must, so the queries below show the base class's own
    // answers: mode 3, which is none of the real modes, and output parameters left unwritten.
    struct Bare : Device {
        void quit() override {}
        void restart() override {}
    } bare;
    // Reset first, since both still hold 2346 x 1320 from the query above and could not show that
    // the base leaves them alone.
    w = h = -1;
    bare.getResolution(0, 1, 0, &w, &h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(-1, -1));
    EXPECT_EQ(bare.getDisplayMode(), 3);
    EXPECT_EQ(bare.getDisplayCount(true), 0);
    EXPECT_FALSE(bare.isDisplayChangePending());
}

// The cases cover both ends of the int range as well as the values next to 0..2, because the mode
// is later used to pick a list.
TEST_F(DeviceTest, DisplayModeFromAnOptionsFileIsClampedBeforeUse)
{
    ScratchFolder folder;
    struct Case {
        const char* mode;
        int expected;
    } cases[] = {{"0", 0}, {"1", 1}, {"2", 2}, {"3", 2}, {"2147483647", 2}, {"-1", 0}, {"-2147483648", 0}};
    for (const Case& c : cases) {
        const std::string path = folder / "options.xml";
        ScratchFolder::writeFile(path, std::string("<registry version=\"1.5.4\"><options><display>"
                                                   "<index value=\"0\"/><mode value=\"") +
                                           c.mode + "\"/><resolution value=\"1\"/></display></options></registry>");
        // A new registry for each case, so no value from the previous file can stand in for one
        // that failed to load.
        Registry options;
        ASSERT_TRUE(options.loadXml("options", TString(path.c_str())));
        loadDisplaySettings(options);
        EXPECT_EQ(displaySettings().displayMode, c.expected) << c.mode;
        EXPECT_EQ(displaySettings().resolutionIndex, 1);
        // Whatever the file said, the value indexes a real list.
        EXPECT_GT(displayResolutionCount(0, displaySettings().displayMode), 0) << c.mode;
    }
    // The setter clamps as well, so a mode that never passed through a file is also held to 0..2:
    // 42 becomes 2.
    device.setDisplayMode(0, 42, 0);
    EXPECT_EQ(device.getDisplayMode(), DISPLAY_MODE_BORDERLESS);
}

TEST_F(DeviceTest, ApplyingAChangeStoresTheOptionsLogsAndClearsThePendingFlag)
{
    // Must exist before the change is applied, as it collects the window-tagged lines that are
    // counted at the end.
    LogCapture log(LOG_DEBUG, LOG_TAG_WINDOW);

    ScratchFolder folder;
    const TString path((folder / "options.xml").c_str());
    Registry options;
    device.setDisplayMode(3, DISPLAY_MODE_WINDOWED, 1);  // display 3 does not exist
    // The size is looked up with display 0 in place of the unknown display 3: entry 1 of its
    // windowed list, 1920 x 1080. The requested index itself stays 3, and that is what the file
    // and the log line show.
    DisplayChange change = queuedDisplayChange(device);
    EXPECT_EQ(change.width, 1920);
    EXPECT_EQ(change.height, 1080);
    applyDisplayChange(change, device, &options, path, 0);
    EXPECT_FALSE(device.isDisplayChangePending());

    // Read into a second registry, so the values are proved to have reached the file and not just
    // the options in memory.
    Registry reread;
    ASSERT_TRUE(reread.loadXml("options", path));
    EXPECT_EQ(reread.getInt("options.display.index"), 3);
    EXPECT_EQ(reread.getInt("options.display.mode"), 1);
    EXPECT_EQ(reread.getInt("options.display.resolution"), 1);

    const std::vector<std::string>& lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "New display settings: display index = 3, window mode = 1, window width = 1920, "
                        "window height = 1080");
}

}  // namespace
