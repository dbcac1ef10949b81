/*
 * Exercises values that can be retuned while a program runs: a call passes a source value with a
 * file and line, and a poll re-reads that line once the file has been saved again. A store
 * remembers the value for each place; with no store, the source value comes straight back. The
 * tests write a scratch file with an old time, read its places, rewrite it with the current time,
 * poll and read again. The store is global, so a test that creates one must destroy it before the
 * next begins.
 */
#include "tlib/base/ttweak.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "../../support/log_capture.h"
#include "../../support/scratch_folder.h"
#include "tlib/base/tstring.h"

namespace {

// A source file written by the test, backdated so that the rewrite that follows counts as a
// later save (modification times are whole seconds).
struct TweakSource {
    // Must stay ahead of path, whose initializer uses it: members are initialized in the order of
    // declaration.
    ScratchFolder folder;
    std::string path = folder / "tuning.cpp";

    void write(const std::string& text, int secondsAgo)
    {
        ScratchFolder::writeFile(path, text);
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() -
                                                   std::chrono::seconds(secondsAgo));
    }
};

// Ties the global store to a scope, so that it is destroyed even when a failed ASSERT leaves the
// test early.
struct TweakStoreScope {
    TweakStoreScope() { tweakCreateStore(); }
    ~TweakStoreScope() { tweakDestroyStore(); }
};

}  // namespace

TEST(Tweak, WithoutAStoreEveryPlaceYieldsItsSourceValue)
{
    ASSERT_FALSE(tweakHasStore());
    EXPECT_FLOAT_EQ(TWEAK(1.5f), 1.5f);
    EXPECT_EQ(tweakInt(7, "nowhere.cpp", 3), 7);
    EXPECT_EQ(tweakCount(), 0);
}

TEST(Tweak, APlaceKeepsItsFirstValueUntilItsFileIsSavedAgain)
{
    TweakSource source;
    source.write("line one\n"
                 "float speed = TWEAK(0.25f);\n"
                 "int count = TWEAK(3);\n"
                 "bool on = TWEAK(false);\n"
                 "TVec3 at = TWEAK(TVec3(1, 2, 3));\n"
                 "TColor tint = TWEAK(TColor(0.2f, 0.3f, 0.4f));\n"
                 "TVec2 two = TWEAK(TVec2(1, 2));\n",
                 100);
    // Borrowed from source.path, so the pointer holds only while that string lives unchanged.
    const char* file = source.path.c_str();
    TweakStoreScope store;

    EXPECT_FLOAT_EQ(tweakFloat(0.25f, file, 2), 0.25f);
    // The same place passing another source value still reads the remembered one.
    EXPECT_FLOAT_EQ(tweakFloat(9.0f, file, 2), 0.25f);
    EXPECT_EQ(tweakInt(3, file, 3), 3);
    EXPECT_FALSE(tweakBool(false, file, 4));
    EXPECT_EQ(tweakVec3(TVec3(1, 2, 3), file, 5), TVec3(1, 2, 3));
    EXPECT_EQ(tweakColor(TColor(0.2f, 0.3f, 0.4f), file, 6), TColor(0.2f, 0.3f, 0.4f, 1.0f));
    EXPECT_EQ(tweakVec2(TVec2(1, 2), file, 7), TVec2(1, 2));
    EXPECT_EQ(tweakCount(), 6);

    // Nothing changed on disk: the poll leaves every value alone.
    tweakPoll();
    EXPECT_FLOAT_EQ(tweakFloat(0.25f, file, 2), 0.25f);

    LogCapture log;
    source.write("line one\n"
                 "float speed = TWEAK(4.75f);\n"
                 "int count = TWEAK(12);\n"
                 "bool on = TWEAK(true);\n"
                 "TVec3 at = TWEAK(TVec3(-1.5f, 0, 2e1));\n"
                 "TColor tint = TWEAK(TColor(0.5));\n"
                 "TVec2 two = TWEAK(TVec2(1, 2, 3));\n",  // one component too many: kept as it was
                 0);
    tweakPoll();
    // The call still passes 0.25, so 4.75 can only come from the file.
    EXPECT_FLOAT_EQ(tweakFloat(0.25f, file, 2), 4.75f);
    EXPECT_EQ(tweakInt(3, file, 3), 12);
    EXPECT_TRUE(tweakBool(false, file, 4));
    EXPECT_EQ(tweakVec3(TVec3(), file, 5), TVec3(-1.5f, 0.0f, 20.0f));
    // A single number fills red, green and blue, and alpha becomes 1.
    EXPECT_EQ(tweakColor(TColor(), file, 6), TColor(0.5f, 0.5f, 0.5f, 1.0f));
    EXPECT_EQ(tweakVec2(TVec2(), file, 7), TVec2(1, 2));
    EXPECT_TRUE(log.contains("tuning.cpp changed"));
}

TEST(Tweak, LinesThatCannotBeReadLeaveTheValueAndSaySo)
{
    TweakSource source;
    source.write("bool on = TWEAK(false);\n"
                 "int a = TWEAK(1) + TWEAK(2);\n"
                 "int gone = 5;\n",
                 100);
    const char* file = source.path.c_str();
    TweakStoreScope store;
    EXPECT_FALSE(tweakBool(false, file, 1));
    EXPECT_EQ(tweakInt(1, file, 2), 1);
    EXPECT_EQ(tweakInt(5, file, 3), 5);
    // A place in a file that cannot be examined is never re-read.
    EXPECT_EQ(tweakInt(8, "/no/such/file.cpp", 1), 8);

    LogCapture log;
    source.write("bool on = TWEAK(True);\n"  // only the exact text "true" is true
                 "int a = TWEAK(3) + TWEAK(4);\n"
                 "int gone = 6;\n",
                 0);
    tweakPoll();
    // The source value passed now differs from the remembered one, which shows that the false
    // comes from the store.
    EXPECT_FALSE(tweakBool(true, file, 1));
    EXPECT_EQ(tweakInt(1, file, 2), 1);
    EXPECT_EQ(tweakInt(5, file, 3), 5);
    EXPECT_EQ(tweakInt(0, "/no/such/file.cpp", 1), 8);
    EXPECT_TRUE(log.contains("Multiple TWEAK macros on same line."));
    EXPECT_EQ(log.count("Could not read TWEAK value at "), 2u);
    EXPECT_TRUE(log.contains(":3"));
    EXPECT_EQ(std::string(tweakReadLine(file, 2).c_str()), "");
    // A line past the end of the file reads as empty text.
    EXPECT_EQ(std::string(tweakReadLine(file, 9).c_str()), "");
}
