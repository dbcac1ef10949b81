/*
 * Checks the facts SystemInfo gathers about the machine running the test, through its fields, its
 * text and its JSON report, and the conversion of POSIX locale names to language tags.
 */
#include "app/system_info.h"

#include <gtest/gtest.h>

#include "tlib/base/tjson.h"

TEST(SystemInfoTest, TheMachinesFactsAreFound)
{
    SystemInfo info;
    ASSERT_TRUE(info.query());
    EXPECT_EQ(info.deviceKind, "pc");
    EXPECT_FALSE(info.operatingSystem.isEmpty());
    EXPECT_FALSE(info.processorName.isEmpty());
    EXPECT_GT(info.logicalProcessorCount, 0);
    EXPECT_GT(info.coreCount, 0);
    // Equality must pass, as a processor with one thread per core has equal counts.
    EXPECT_LE(info.coreCount, info.logicalProcessorCount);
    EXPECT_GT(info.processorClockMhz, 0);
    EXPECT_GT(info.physicalMemoryMb, 0);
    const TString text = info.toText();
    EXPECT_TRUE(text.contains("Processor: ")) << text.c_str();
    EXPECT_TRUE(text.contains("Physical memory: ")) << text.c_str();

    TJson::Element report;
    info.toJson(report);
    EXPECT_EQ(report["cpu"]["logicalCoreCount"].asInt(), info.logicalProcessorCount);
    EXPECT_EQ(*report["device"].asString(), "pc");
}

TEST(SystemInfoTest, LocaleNamesBecomeLanguageTags)
{
    // The encoding or modifier is dropped and the underscore becomes a hyphen, so en_GB.UTF-8
    // gives en-GB; an empty or null name gives an empty tag.
    const struct {
        const char* posix;
        const char* tag;
    } kCases[] = {
        {"en_GB.UTF-8", "en-GB"}, {"de_DE@euro", "de-DE"}, {"fr", "fr"}, {"", ""}, {nullptr, ""},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(localeTagFromPosix(c.posix), c.tag) << (c.posix ? c.posix : "null");
}
