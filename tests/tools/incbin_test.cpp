// The include-file generator: the exact layout of the table it writes, which files it takes,
// when it skips writing, and that an unreadable input stops the build.
#include "incbin_writer.h"

#include "../support/scratch_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Compared byte for byte with the written header, so a change to the generator's declarations has
// to be repeated here.
const char* const kHeader = "#define INCBIN\n#include <cstddef>\nextern int INCBIN_COUNT;\n"
                            "extern const char* INCBIN_PATH[];\nextern size_t INCBIN_OFFSET[];\n"
                            "extern size_t INCBIN_SIZE[];\nextern unsigned char INCBIN_CONTENT[];\n";

// Moves the time stamp into the past, so that tests can order files by age without sleeping or
// depending on the clock's resolution.
void setAge(const std::string& path, std::chrono::minutes age)
{
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

} // namespace

TEST(IncbinTest, WritesTablesInListOrder)
{
    ScratchFolder dir;
    ScratchFolder::writeFile(dir / "a", "abc");
    // The explicit length is needed because the text starts with a zero byte. 0xff has to come out
    // as 255, which a signed char would turn into -1.
    ScratchFolder::writeFile(dir / "b", std::string("\0\xff", 2));
    ScratchFolder::writeFile(dir / "incbin.h", "// stale header\n");

    ASSERT_TRUE(writeIncbinSource(dir / "incbin.h", dir / "table.cpp", {dir / "a", dir / "b"}, false));

    // b starts at offset 3, right after the three bytes of a, and the content array holds 3 + 2 =
    // 5 bytes.
    std::string expected = "#define INCBIN_SRC\n"
                           "#include <cstddef>\n"
                           "int INCBIN_COUNT = 2;\n"
                           "const char* INCBIN_PATH[2] = {\"" + dir / "a" + "\", \"" + dir / "b" + "\"};\n"
                           "size_t INCBIN_OFFSET[2] = {0, 3};\n"
                           "size_t INCBIN_SIZE[2] = {3, 2};\n"
                           "unsigned char INCBIN_CONTENT[5] = {\n97,98,99,0,255};\n";
    EXPECT_EQ(ScratchFolder::readFile(dir / "table.cpp"), expected);
    EXPECT_EQ(ScratchFolder::readFile(dir / "incbin.h"), kHeader);
}

TEST(IncbinTest, ContentBreaksLineBeforeEvery32ndByte)
{
    ScratchFolder dir;
    // 65 is two full rows of 32 and one byte over, so both the break between full rows and a short
    // last row appear.
    ScratchFolder::writeFile(dir / "a", std::string(65, '\1'));
    ASSERT_TRUE(writeIncbinSource(dir / "missing.h", dir / "table.cpp", {dir / "a"}, false));

    std::string source = ScratchFolder::readFile(dir / "table.cpp");
    std::string block = source.substr(source.find("INCBIN_CONTENT"));
    std::string row = "1";
    for (int i = 1; i < 32; ++i)
        row += ",1";
    // The comma stays at the end of the full row and the break follows it, so no row begins with a
    // comma.
    EXPECT_EQ(block, "INCBIN_CONTENT[65] = {\n" + row + ",\n" + row + ",\n1};\n");
    // A header that is not there is not created.
    EXPECT_FALSE(fs::exists(dir / "missing.h"));
}

TEST(IncbinTest, CollectsFilesBelowFoldersWithoutHlsl)
{
    ScratchFolder dir;
    fs::create_directory(dir / "c");
    ScratchFolder::writeFile(dir / "b.hlsl", "x");
    ScratchFolder::writeFile(dir / "a.glsl", "x");
    ScratchFolder::writeFile(dir / "c/d.xml", "x");
    ScratchFolder::writeFile(dir / "z", "x");

    std::vector<std::string> files;
    ASSERT_TRUE(collectIncbinFiles(dir.path(), files));
    // The files were created in another order; the result is sorted by path, with the sub-folder's
    // file in its place among the others.
    std::vector<std::string> expected = {dir / "a.glsl", dir / "c/d.xml", dir / "z"};
    EXPECT_EQ(files, expected);

    // A sub-folder named after its parent adds nothing twice.
    ASSERT_TRUE(generateIncbin(dir / "h", dir / "t.cpp", std::vector<std::string>{dir.path(), dir / "c"}, false));
    // c/d.xml is reachable through both folders but counts once, beside a.glsl and z. The output
    // t.cpp goes into the scanned folder too, and does not exist yet when the folder is listed.
    EXPECT_NE(ScratchFolder::readFile(dir / "t.cpp").find("int INCBIN_COUNT = 3;\n"), std::string::npos);
}

// The steps build on each other: each one starts from the table and time stamps the previous one
// left, so they cannot be reordered freely.
TEST(IncbinTest, CheckSkipsWritingOnlyWhileInputsAreUnchanged)
{
    ScratchFolder dir;
    fs::create_directory(dir / "in");
    ScratchFolder::writeFile(dir / "in/a.glsl", "one");
    ScratchFolder::writeFile(dir / "in/b.glsl", "two");
    // Both inputs are made an hour old, so a table dated 30 minutes back is still newer than they
    // are.
    setAge(dir / "in/a.glsl", std::chrono::minutes(60));
    setAge(dir / "in/b.glsl", std::chrono::minutes(60));
    std::string source = dir / "table.cpp";

    // No table exists yet, so even with the check on this run has to write one.
    ASSERT_TRUE(generateIncbin(dir / "h", source, dir / "in", true));
    std::string first = ScratchFolder::readFile(source);
    ASSERT_NE(first.find("INCBIN_COUNT = 2"), std::string::npos);

    // Unchanged inputs: the source is left alone (its time stamp stays where we put it).
    setAge(source, std::chrono::minutes(30));
    // Read back instead of computed, because the file system may store the time more coarsely than
    // it was set.
    fs::file_time_type stamp = fs::last_write_time(source);
    ASSERT_TRUE(generateIncbin(dir / "h", source, dir / "in", true));
    EXPECT_EQ(fs::last_write_time(source), stamp);

    // A renamed input keeps its old time stamp but must still reach the table.
    fs::rename(dir / "in/b.glsl", dir / "in/c.glsl");
    // By time stamps alone nothing has changed, as c.glsl is still an hour old. Only comparing the
    // list of paths can reveal the rename.
    ASSERT_TRUE(generateIncbin(dir / "h", source, dir / "in", true));
    EXPECT_NE(ScratchFolder::readFile(source).find("/in/c.glsl\""), std::string::npos);

    // An input newer than the source is written again.
    setAge(source, std::chrono::minutes(30));
    // Writing the file gives it the current time, which is later than the table's 30 minutes ago.
    // The new text has the old length, so size would not reveal it.
    ScratchFolder::writeFile(dir / "in/a.glsl", "ONE");
    ASSERT_TRUE(generateIncbin(dir / "h", source, dir / "in", true));
    // 79,78,69 is "ONE". The line break in front places it at the start of the content, as a.glsl
    // sorts first, and the comma behind it leads on to the bytes of c.glsl.
    EXPECT_NE(ScratchFolder::readFile(source).find("\n79,78,69,"), std::string::npos);
}

TEST(IncbinTest, UnreadableInputFailsTheRunAndKeepsTheOldTable)
{
    ScratchFolder dir;
    fs::create_directory(dir / "in");
    ScratchFolder::writeFile(dir / "in/a.glsl", "one");
    fs::create_symlink(dir / "nowhere", dir / "in/broken.glsl"); // listed, but cannot be opened
    ScratchFolder::writeFile(dir / "table.cpp", "old table");

    std::string header = dir / "h", source = dir / "table.cpp", folder = dir / "in";
    // Laid out like main's argv, so the count of 4 passed below includes the program name.
    const char* argv[] = {"incbin", header.c_str(), source.c_str(), folder.c_str()};
    testing::internal::CaptureStderr();
    int code = runIncbinTool(4, argv);
    std::string message = testing::internal::GetCapturedStderr();

    EXPECT_EQ(code, 1);
    // The message has to name the file that failed, not just the folder.
    EXPECT_NE(message.find(dir / "in/broken.glsl"), std::string::npos) << message;
    EXPECT_EQ(ScratchFolder::readFile(source), "old table");
    // A failed run must not leave a temporary file beside the table either.
    EXPECT_FALSE(fs::exists(source + ".tmp"));
}

TEST(IncbinTest, CommandLineErrors)
{
    ScratchFolder dir;
    std::string header = dir / "h", source = dir / "t.cpp", missing = dir / "no-such-folder";
    const char* tooFew[] = {"incbin", header.c_str(), source.c_str()};
    // The --check option comes before the paths, which makes five arguments.
    const char* noFolder[] = {"incbin", "--check", header.c_str(), source.c_str(), missing.c_str()};
    testing::internal::CaptureStderr();
    // Exit code 2 stands for a malformed command line, 1 for a well-formed run that failed.
    EXPECT_EQ(runIncbinTool(3, tooFew), 2);
    EXPECT_EQ(runIncbinTool(5, noFolder), 1);
    // Holds the output of both runs, so the test searches for the missing folder's path and does
    // not compare the whole text.
    std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find(missing), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(source));
}
