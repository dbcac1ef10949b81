#include "tlib/base/tfilestream.h"

#include "../../support/scratch_folder.h"
#include "tlib/base/tarray.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tzip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <unistd.h>

TEST(FileStreamTest, PlainFileReadsAndSkips)
{
    ScratchFolder dir;
    std::string path = dir / "data.bin";
    {
        TFileOutputStream out(path.c_str(), false);
        ASSERT_TRUE(out.isOpen());
        for (int i = 0; i < 100; ++i)
            out.writeUInt8(uint8_t(i));
        EXPECT_EQ(out.tell(), 100);
        EXPECT_TRUE(out.close());
    }
    {
        TFileOutputStream more(path.c_str(), true);
        more.writeUInt8(100);
    }
    TFileInputStream in(path.c_str());
    ASSERT_TRUE(in.isOpen());
    EXPECT_EQ(in.getSize(), 101u);
    EXPECT_STREQ(in.getPath().c_str(), path.c_str());
    EXPECT_TRUE(in.skipBytes(10));
    EXPECT_EQ(in.readUInt8(), 10);
    EXPECT_EQ(in.getPosition(), 11u);
    uint8_t rest[90];
    EXPECT_TRUE(in.readBytes(rest, 90));
    EXPECT_EQ(rest[89], 100);
    // Having read every byte is not yet the end; the next read fails and then it is.
    EXPECT_FALSE(in.atEnd());
    EXPECT_FALSE(in.readBytes(rest, 1));
    EXPECT_TRUE(in.atEnd());
    EXPECT_EQ(in.getSize(), 101u);

    TFileInputStream never;
    EXPECT_FALSE(never.isOpen());
    EXPECT_EQ(never.getSize(), 0u);
    EXPECT_FALSE(never.readBytes(rest, 1));
    EXPECT_TRUE(never.atEnd());

    EXPECT_FALSE(TFileInputStream(dir.path().c_str()).isOpen()); // a folder is not a file
    EXPECT_FALSE(TFileInputStream("/dev/zero").isOpen());      // nor is a device
}

TEST(FileStreamTest, ZipEntriesReadAndWriteLikeFiles)
{
    ScratchFolder dir;
    TString archive = (dir / "a.zip").c_str();
    std::vector<uint8_t> payload(100);
    for (int i = 0; i < 100; ++i)
        payload[i] = uint8_t(i * 3);
    {
        TFileOutputStream out(archive + "/x/y.txt", false);
        ASSERT_TRUE(out.isOpen());
        out.writeBytes(payload.data(), payload.size());
        EXPECT_EQ(out.tell(), 100);
        EXPECT_TRUE(out.close());
    }
    // The entry is in the registered archive, but the file appears only when it is closed.
    EXPECT_TRUE(fileExists(archive + "/x/y.txt"));
    EXPECT_FALSE(isFile(archive));
    EXPECT_TRUE(closeZipArchive(archive));
    EXPECT_TRUE(isFile(archive));
    {
        TFileInputStream in(archive + "/x/y.txt");
        ASSERT_TRUE(in.isOpen());
        EXPECT_EQ(in.getSize(), 100u);
        std::vector<uint8_t> back(100);
        EXPECT_TRUE(in.skipBytes(1)); // read and discarded
        EXPECT_TRUE(in.readBytes(back.data() + 1, 99));
        EXPECT_EQ(in.getPosition(), 100u);
        EXPECT_TRUE(in.atEnd());
        back[0] = payload[0];
        EXPECT_EQ(back, payload);
    }

    // Writing with the append flag still replaces the entry, in any letter case.
    {
        ZipFile* zip = openZipArchive(archive);
        TMemoryStream old;
        old.writeCString("old");
        zip->addBuffer("X.TXT", old);
        TFileOutputStream out(archive + "/x.txt", true);
        out.writeBytes("new", 3);
    }
    EXPECT_TRUE(closeZipArchive(archive));
    TFileInputStream replaced(archive + "/X.txt");
    char text[4] = {};
    EXPECT_EQ(replaced.getSize(), 3u);
    EXPECT_TRUE(replaced.readBytes(text, 3));
    EXPECT_STREQ(text, "new");
    replaced.close();

    // ".ZIP/" in capitals is a plain path, which does not exist.
    EXPECT_FALSE(TFileInputStream((dir / "a.ZIP/x/y.txt").c_str()).isOpen());
    EXPECT_TRUE(closeZipArchive(archive));
}

TEST(FileStreamTest, CopyFileAndFindFiles)
{
    ScratchFolder dir;
    TString pack = (dir / "pack.zip").c_str();
    {
        TFileOutputStream out(pack + "/readme.txt", false);
        out.writeBytes("read me", 7);
    }
    EXPECT_TRUE(closeZipArchive(pack)); // entries are read from the archive's file
    TString outFolder = (dir / "out").c_str();
    EXPECT_FALSE(copyFile(pack + "/readme.txt", outFolder + "/readme.txt")); // no folder made
    ASSERT_TRUE(createFolder(outFolder));
    EXPECT_TRUE(copyFileToFolder(pack + "/readme.txt", outFolder));
    EXPECT_EQ(ScratchFolder::readFile(dir / "out/readme.txt"), "read me");
    EXPECT_FALSE(copyFile(outFolder + "/missing.txt", outFolder + "/x.txt"));
    EXPECT_TRUE(closeZipArchive(pack));

    // A missing source leaves the destination as it was, on disk and in an archive.
    ScratchFolder::writeFile(dir / "out/kept.txt", "keep me");
    EXPECT_FALSE(copyFile(outFolder + "/missing.txt", outFolder + "/kept.txt"));
    EXPECT_EQ(ScratchFolder::readFile(dir / "out/kept.txt"), "keep me");
    EXPECT_FALSE(fileExists(outFolder + "/kept.txt.tmp"));
    EXPECT_FALSE(copyFile(outFolder + "/missing.txt", pack + "/readme.txt"));
    EXPECT_FALSE(closeZipArchive(pack)); // the archive was not even opened
    {
        TFileInputStream in(pack + "/readme.txt");
        char text[8] = {};
        ASSERT_EQ(in.getSize(), 7u);
        EXPECT_TRUE(in.read(text, 7));
        EXPECT_STREQ(text, "read me");
    }
    EXPECT_TRUE(copyFile(outFolder + "/kept.txt", pack + "/kept.txt"));
    EXPECT_TRUE(closeZipArchive(pack));
    EXPECT_TRUE(copyFile(pack + "/kept.txt", outFolder + "/copy.txt"));
    EXPECT_EQ(ScratchFolder::readFile(dir / "out/copy.txt"), "keep me");
    EXPECT_TRUE(closeZipArchive(pack));

    // An archive copied to a name ending in ".zip" is the same bytes there, not an entry of a new
    // archive; an archive already at that name is replaced as a file is.
    const std::string archiveBytes = ScratchFolder::readFile(dir / "pack.zip");
    ScratchFolder::writeFile(dir / "out/old.zip", "an older file");
    for (const char* name : {"out/pack.zip", "out/old.zip"}) {
        EXPECT_TRUE(copyFile(pack, TString((dir / name).c_str()))) << name;
        EXPECT_EQ(ScratchFolder::readFile(dir / name), archiveBytes) << name;
    }
    EXPECT_FALSE(closeZipArchive(outFolder + "/pack.zip"));  // nothing of it was opened as an archive

    TString scripts = (dir / "scripts").c_str();
    ASSERT_TRUE(createFolder(scripts + "/sub"));
    for (const char* name : {"main.lua", "sub/tool.lua", "README.LUA", "sub/notes.txt"})
        ScratchFolder::writeFile(std::string(scripts.c_str()) + "/" + name, "--");
    TArray<TString> found;
    findFilesRecursive(scripts, found, "*.lua");
    std::vector<std::string> names;
    for (const TString& f : found)
        names.push_back(f.c_str());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"main.lua", "sub/tool.lua"}));
}

// The font loader's search for a font's fallbacks ("name_*.ttf" below its folder) in a folder a
// mod's author made: links out of the folder are not followed, and links back into it neither
// loop nor list a file twice.
TEST(FileStreamTest, FileSearchStaysInsideTheFolderWhateverItsLinks)
{
    ScratchFolder dir;
    ScratchFolder outside;
    ScratchFolder::writeFile(outside / "font_out.ttf", "outside");
    ASSERT_TRUE(createFolder((dir / "mod/fonts").c_str()));
    ScratchFolder::writeFile(dir / "mod/fonts/font_cjk.ttf", "inside");
    ASSERT_EQ(symlink(outside.path().c_str(), (dir / "mod/away").c_str()), 0);
    ASSERT_EQ(symlink("..", (dir / "mod/fonts/up").c_str()), 0);
    ScratchFolder::writeFile(dir / "font_parent.ttf", "beside the mod");
    const TString mod = (dir / "mod").c_str();
    const auto search = [&mod] {
        TArray<TString> found;
        findFilesRecursive(mod, found, "font_*.ttf");
        std::vector<std::string> names;
        for (const TString& f : found)
            names.push_back(f.c_str());
        std::sort(names.begin(), names.end());
        return names;
    };
    ASSERT_EQ(search(), (std::vector<std::string>{"fonts/font_cjk.ttf"}));

    // Two links to the folder itself branch at every level: the search still ends at once.
    ASSERT_EQ(symlink(".", (dir / "mod/a").c_str()), 0);
    ASSERT_EQ(symlink(".", (dir / "mod/b").c_str()), 0);
    EXPECT_EQ(search(), (std::vector<std::string>{"fonts/font_cjk.ttf"}));
}

namespace {

// A file whose every read fails as a sharing conflict does on the platform that has them.
int gConflictOpens = 0;
FILE* openConflicting(const char* path, const char* mode)
{
    if (mode[0] != 'r')
        return fopen(path, mode);
    ++gConflictOpens;
    cookie_io_functions_t io = {};
    io.read = [](void*, char*, size_t) -> ssize_t {
        errno = EACCES;
        return -1;
    };
    return fopencookie(nullptr, "r", io);
}

} // namespace

TEST(FileStreamTest, SharingConflictReopensAreBounded)
{
    ScratchFolder dir;
    std::string path = dir / "locked.bin";
    ScratchFolder::writeFile(path, "0123456789");
    TFileOpenFunc old = setFileOpenFunc(openConflicting);
    gConflictOpens = 0;
    {
        TFileInputStream in(path.c_str());
        ASSERT_TRUE(in.isOpen());
        char buf[4];
        EXPECT_FALSE(in.readBytes(buf, 4)); // gives up instead of retrying for ever
    }
    setFileOpenFunc(old);
    EXPECT_GT(gConflictOpens, 1);
    EXPECT_LE(gConflictOpens, 20);
}

TEST(FileStreamTest, CloseReportsBytesThatNeverArrived)
{
    // /dev/full takes the buffered bytes and fails them when they are flushed at close.
    TFileOutputStream out("/dev/full", false);
    ASSERT_TRUE(out.isOpen());
    out.writeBytes("lost", 4);
    EXPECT_FALSE(out.close());

    TFileOutputStream nowhere("/no/such/folder/file.txt", false);
    EXPECT_FALSE(nowhere.isOpen());
    EXPECT_FALSE(nowhere.writeBytes("x", 1));
}
