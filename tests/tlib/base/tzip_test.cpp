#include "tlib/base/tzip.h"

#include "../../support/log_capture.h"
#include "../../support/scratch_folder.h"
#include "../../support/zip_builder.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tarray.h"
#include "tlib/base/tdatacipher.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tstring.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

namespace {

TMemoryStream bytesOf(const std::string& text)
{
    TMemoryStream s;
    s.write(text.data(), text.size());
    return s;
}

std::string readAll(ZipFileInputStream* entry)
{
    std::string out(entry ? entry->getSize() : 0, '\0');
    if (!entry || !entry->read(out.data(), out.size()))
        return "<failed>";
    return out;
}

// Writes an archive with the given entries (name, content) straight through libzip.
void makeArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries)
{
    ZipFile zip;
    ASSERT_TRUE(zip.open(path.c_str()));
    for (const auto& [name, content] : entries)
        ASSERT_TRUE(zip.addBuffer(name.c_str(), bytesOf(content)));
    ASSERT_TRUE(zip.close());
}


} // namespace

TEST(ZipTest, KeysAndEntryParts)
{
    EXPECT_STREQ(zipEntryPart("a.zip/b.zip/c").c_str(), "c");
    EXPECT_STREQ(zipEntryPart("pack.zip/x//y/../z.txt").c_str(), "x/z.txt");
    EXPECT_STREQ(zipEntryPart("pack.zip").c_str(), "");

    ScratchFolder dir;
    std::string a = dir / "a.zip";
    makeArchive(a, {{"c", "nested"}, {"y", "why"}});
    // a.zip/b.zip/c: the key ends at the first ".zip", the entry starts after the last ".zip/".
    ZipFileInputStream* entry = openZipEntry((a + "/b.zip/c").c_str());
    ASSERT_NE(entry, nullptr);
    delete entry;
    entry = openZipEntry((a + "/x//z/../../y").c_str()); // entry part resolves to y
    EXPECT_EQ(readAll(entry), "why");
    delete entry;
    EXPECT_TRUE(zipPathExists(a.c_str()));
    EXPECT_EQ(zipEntrySize((a + "/y").c_str()), 3);
    EXPECT_EQ(zipEntrySize((a + "/nope").c_str()), -1);
    EXPECT_TRUE(closeZipArchive(a.c_str()));
    EXPECT_FALSE(closeZipArchive(a.c_str()));
    EXPECT_EQ(zipEntrySize((a + "/y").c_str()), -1); // no longer registered

    // old.zipped/x.zip/y: openZipEntry keys on old.zip, zipEntrySize on old.zipped/x.zip.
    std::string old = dir / "old.zip";
    makeArchive(old, {{"y", "1234"}});
    TString odd = (dir / "old.zipped/x.zip/y").c_str();
    entry = openZipEntry(odd);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(readAll(entry), "1234");
    delete entry;
    EXPECT_EQ(zipEntrySize(odd), -1);
    EXPECT_TRUE(closeZipArchive(old.c_str()));
}

TEST(ZipTest, AddListReplaceAndRead)
{
    ScratchFolder dir;
    std::string path = dir / "pack.zip";
    ScratchFolder::writeFile(dir / "source.txt", std::string(5000, 'z'));
    {
        ZipFile zip;
        ASSERT_TRUE(zip.open(path.c_str()));
        EXPECT_TRUE(zip.addBuffer("a/", TMemoryStream()));
        EXPECT_TRUE(zip.addBuffer("a/b.txt", bytesOf("0123456789")));
        EXPECT_TRUE(zip.addFile("c.txt", (dir / "source.txt").c_str()));
        EXPECT_TRUE(zip.addBuffer("README.TXT", bytesOf("old")));
        EXPECT_FALSE(zip.addFile("d.txt", (dir / "missing.txt").c_str()));
        EXPECT_TRUE(zip.close());
    }
    ZipFile* zip = openZipArchive(path.c_str());
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(openZipArchive((path + "/a/b.txt").c_str()), zip); // one handle per archive

    // A buffer is stored, a file deflated.
    int64_t c = zip->locate("C.TXT");
    ASSERT_NE(c, ZipFile::InvalidIndex);
    EXPECT_TRUE(zip->isCompressed(c));
    EXPECT_LT(zip->getStoredSize(c), 5000);
    EXPECT_FALSE(zip->isCompressed(zip->locate("a/b.txt")));
    EXPECT_FALSE(zip->isEncrypted(c));

    // Replacing in another letter case leaves one entry under the new name.
    EXPECT_TRUE(zip->addBuffer("Readme.txt", bytesOf("new")));
    TArray<TString> names;
    EXPECT_TRUE(listZipEntries(path.c_str(), names));
    std::vector<std::string> listed;
    for (const TString& n : names)
        listed.push_back(n.c_str());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"Readme.txt", "a/b.txt", "c.txt"}));

    // An entry of 10 bytes reads 4, then 6, then is at its end.
    ZipFileInputStream* entry = zip->openEntry("a/b.txt");
    ASSERT_NE(entry, nullptr);
    char buf[8];
    EXPECT_TRUE(entry->read(buf, 4));
    EXPECT_FALSE(entry->atEnd());
    EXPECT_TRUE(entry->read(buf, 6));
    EXPECT_EQ(std::string(buf, 6), "456789");
    EXPECT_TRUE(entry->atEnd());
    EXPECT_FALSE(entry->read(buf, 1));
    delete entry;
    EXPECT_EQ(zip->openEntry("nothing"), nullptr);

    EXPECT_TRUE(closeZipArchive(path.c_str()));
    EXPECT_FALSE(listZipEntries(path.c_str(), names));
    zip = openZipArchive(path.c_str());
    entry = zip->openEntry("readme.TXT");
    EXPECT_EQ(readAll(entry), "new");
    EXPECT_STREQ(entry->getName().c_str(), "Readme.txt");
    delete entry;
    EXPECT_TRUE(closeZipArchive(path.c_str()));
}

TEST(ZipTest, FailedWriteOfArchiveIsReported)
{
    ScratchFolder dir;
    std::string source = dir / "gone.txt";
    ScratchFolder::writeFile(source, "data");
    std::string path = dir / "broken.zip";
    ZipFile* zip = openZipArchive(path.c_str());
    ASSERT_NE(zip, nullptr);
    ASSERT_TRUE(zip->addFile("gone.txt", source.c_str()));
    remove(source.c_str()); // the source vanishes before the archive is written
    EXPECT_FALSE(closeZipArchive(path.c_str()));
    EXPECT_FALSE(zipPathExists(path.c_str())); // the handle is dropped all the same

    // An archive in a folder that does not exist cannot be written either.
    ZipFile direct;
    ASSERT_TRUE(direct.open((dir / "no/such/folder.zip").c_str()));
    ASSERT_TRUE(direct.addBuffer("x", bytesOf("x")));
    EXPECT_FALSE(direct.close());
    EXPECT_FALSE(direct.isOpen());
}

TEST(ZipTest, EncryptedEntriesUseThePasswordSetting)
{
    ScratchFolder dir;
    std::string path = dir / "secret.zip";
    TDataCipherSettings& settings = TDataCipherSettings::get();
    {
        int error = 0;
        zip_t* za = zip_open(path.c_str(), ZIP_CREATE, &error);
        ASSERT_NE(za, nullptr);
        static const char text[] = "hidden text";
        zip_source_t* src = zip_source_buffer(za, text, sizeof(text) - 1, 0);
        zip_int64_t index = zip_file_add(za, "s.txt", src, 0);
        ASSERT_GE(index, 0);
        ASSERT_EQ(zip_file_set_encryption(za, index, ZIP_EM_AES_256, settings.getZipPassword()), 0);
        ASSERT_EQ(zip_close(za), 0);
    }
    ZipFile* zip = openZipArchive(path.c_str());
    ASSERT_NE(zip, nullptr);
    EXPECT_TRUE(zip->isEncrypted(zip->locate("s.txt")));
    ZipFileInputStream* entry = zip->openEntry("s.txt");
    EXPECT_EQ(readAll(entry), "hidden text");
    delete entry;

    // With another password configured the entry cannot be read.
    ASSERT_TRUE(settings.setZipPassword("SomethingElse123"));
    entry = zip->openEntry("s.txt");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(readAll(entry), "<failed>");
    delete entry;
    settings.resetToDefaults();
    EXPECT_FALSE(settings.setZipPassword(""));
    EXPECT_TRUE(closeZipArchive(path.c_str()));
}

TEST(ZipTest, CorruptArchivesFailCleanly)
{
    ScratchFolder dir;
    std::string good = dir / "good.zip";
    makeArchive(good, {{"e.txt", "0123456789abcdef"}});
    std::string bytes = ScratchFolder::readFile(good);
    ASSERT_GT(bytes.size(), 40u);

    // A truncated archive does not open.
    std::string cut = dir / "cut.zip";
    ScratchFolder::writeFile(cut, bytes.substr(0, bytes.size() / 2));
    EXPECT_EQ(openZipArchive(cut.c_str()), nullptr);
    EXPECT_EQ(openZipEntry((cut + "/e.txt").c_str()), nullptr);

    // An entry whose headers claim far more bytes than it stores is refused, so nobody sizes a
    // buffer by the claim. Both size fields (local header at 22, central header at 24) are patched.
    std::string liar = bytes;
    size_t central = liar.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    for (size_t at : {size_t(22), central + 24}) {
        liar[at] = '\x00';
        liar[at + 1] = '\x00';
        liar[at + 2] = '\x00';
        liar[at + 3] = '\x70';
    }
    std::string liarPath = dir / "liar.zip";
    ScratchFolder::writeFile(liarPath, liar);
    ZipFile* zip = openZipArchive(liarPath.c_str());
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(zip->openEntry("e.txt"), nullptr);
    EXPECT_TRUE(closeZipArchive(liarPath.c_str()));

    // An entry in a method that cannot be read is refused up front (method fields: local
    // header at 8, central header at 10).
    std::string exotic = bytes;
    for (size_t at : {size_t(8), central + 10}) {
        exotic[at] = '\x00';
        exotic[at + 1] = '\x74';
    }
    std::string exoticPath = dir / "exotic.zip";
    ScratchFolder::writeFile(exoticPath, exotic);
    EXPECT_EQ(openZipEntry((exoticPath + "/e.txt").c_str()), nullptr);
    EXPECT_TRUE(closeZipArchive(exoticPath.c_str()));

    // Flipped content bytes fail the read (CRC) instead of returning garbage as success.
    std::string flipped = bytes;
    size_t content = flipped.find("0123456789");
    ASSERT_NE(content, std::string::npos);
    flipped[content] = 'X';
    std::string flippedPath = dir / "flipped.zip";
    ScratchFolder::writeFile(flippedPath, flipped);
    ZipFileInputStream* entry = openZipEntry((flippedPath + "/e.txt").c_str());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(readAll(entry), "<failed>");
    delete entry;
    EXPECT_TRUE(closeZipArchive(flippedPath.c_str()));
}

TEST(ZipTest, ClaimedSizesMustFitTheArchivesLength)
{
    // A small archive whose deflated entry claims 1.9 MB stored and 1.9 GB unpacked: the ratio
    // is one deflate could produce, but the file holds nowhere near those stored bytes. The
    // loaders' path (a file stream sized by the entry) must refuse it before sizing anything.
    ScratchFolder dir;
    std::string source = dir / "a.vox";
    ScratchFolder::writeFile(source, std::string(300, 'v'));
    std::string path = dir / "x.zip";
    {
        ZipFile zip;
        ASSERT_TRUE(zip.open(path.c_str()));
        ASSERT_TRUE(zip.addFile("a.vox", source.c_str()));
        ASSERT_TRUE(zip.close());
    }
    std::string bytes = ScratchFolder::readFile(path);
    size_t central = bytes.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    auto put32 = [&bytes](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            bytes[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    for (size_t base : {size_t(18), central + 20}) { // compressed size, then uncompressed size
        put32(base, 1900000u);
        put32(base + 4, 1900000000u);
    }
    ScratchFolder::writeFile(path, bytes);
    ASSERT_LT(bytes.size(), 1000u);

    TFileInputStream in((path + "/a.vox").c_str());
    EXPECT_FALSE(in.isOpen());
    EXPECT_EQ(in.getSize(), 0u);
    EXPECT_TRUE(closeZipArchive(path.c_str()));
}

TEST(ZipTest, EntryNamesAreNormalisedAndKeptInsideTheArchive)
{
    ScratchFolder dir;
    TString pack((dir / "pack.zip").c_str());
    struct Case {
        const char* written;   // the path a stream writes to, below pack.zip
        const char* readAs;    // a path that must read it back, or null when refused
    };
    const Case cases[] = {
        {"/p//q.txt", "/p/q.txt"},
        {"/r/./s/../t.txt", "/r/./t.txt"},
        {"/x/../../evil.txt", nullptr},
        {"//abs.txt", nullptr},
    };
    for (const Case& c : cases) {
        LogCapture errors(LOG_ERROR);
        {
            TFileOutputStream out(pack + c.written, false);
            out.writeBytes("data", 4);
            EXPECT_EQ(out.close(), c.readAs != nullptr) << c.written;
        }
        EXPECT_EQ(errors.count("Refused entry name"), c.readAs ? 0u : 1u) << c.written;
        EXPECT_TRUE(closeZipArchive(pack));
        if (!c.readAs)
            continue;
        for (const char* spelling : {c.written, c.readAs}) {
            TFileInputStream in(pack + spelling);
            char text[5] = {};
            EXPECT_TRUE(in.read(text, 4)) << spelling;
            EXPECT_STREQ(text, "data") << spelling;
        }
        EXPECT_TRUE(closeZipArchive(pack));
    }
    // Direct additions are held to the same rule, whatever the slashes.
    ZipFile* zip = openZipArchive(pack);
    ASSERT_NE(zip, nullptr);
    for (const char* name : {"C:/windows/x.dll", "a\\..\\..\\b", "\\abs", ".."})
        EXPECT_FALSE(zip->addBuffer(name, bytesOf("x"))) << name;
    EXPECT_TRUE(zip->addBuffer("ok..name/fine", bytesOf("x")));
    TArray<TString> names;
    listZipEntries(pack, names);
    std::vector<std::string> listed;
    for (const TString& n : names)
        listed.push_back(n.c_str());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"ok..name/fine", "p/q.txt", "r/./t.txt"})); // "." parts stay, as reads keep them
    EXPECT_TRUE(closeZipArchive(pack));
}

TEST(ZipTest, AnArchiveOutlivesItsOpenEntryStreams)
{
    ScratchFolder dir;
    std::string path = dir / "pack.zip";
    makeArchive(path, {{"e.txt", "0123456789"}});
    TString pack(path.c_str());

    // Closing it while an entry is being read waits for the stream; the pending change is
    // written when the stream goes.
    ZipFileInputStream* entry = openZipEntry(pack + "/e.txt");
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(openZipArchive(pack)->addBuffer("later.txt", bytesOf("later")));
    EXPECT_TRUE(isZipArchiveInUse(pack));
    EXPECT_TRUE(closeZipArchive(pack));
    char first[4] = {};
    EXPECT_TRUE(entry->read(first, 4));
    EXPECT_EQ(std::string(first, 4), "0123");

    // Deleting it meanwhile is refused, so the stream's file is not pulled away either.
    ZipFileInputStream* second = openZipEntry(pack + "/e.txt");
    ASSERT_NE(second, nullptr);
    {
        LogCapture errors(LOG_ERROR);
        EXPECT_FALSE(deletePath(pack, false));
        EXPECT_EQ(errors.count("still being read"), 1u);
    }
    EXPECT_TRUE(fileExists(pack));
    EXPECT_EQ(readAll(second), "0123456789");
    delete second;
    delete entry;

    ZipFile check;
    ASSERT_TRUE(check.open(pack));
    EXPECT_NE(check.locate("later.txt"), ZipFile::InvalidIndex);
    check.close();
    EXPECT_TRUE(deletePath(pack, false));
}

// A ".zip" mod's data files are read by the sound workers: several threads read entries of one
// archive at once, through the same registered handle.
TEST(ZipTest, EightThreadsReadOneArchiveAndEachGetsItsOwnBytes)
{
    ScratchFolder dir;
    const std::string path = dir / "pack.zip";
    constexpr int kEntries = 64;
    std::vector<std::string> contents;
    {
        ZipFile zip;
        ASSERT_TRUE(zip.open(path.c_str()));
        for (int i = 0; i < kEntries; i++) {
            std::string content;
            for (int j = 0; j < 3000 + i * 37; j++)
                content += char('a' + (i * 7 + j / 5) % 26);
            contents.push_back(content);
            // Half of them deflated, so that the readers also share the decompressor's source.
            const std::string source = dir / ("e" + std::to_string(i));
            ScratchFolder::writeFile(source, content);
            const TString name = ("e" + std::to_string(i) + ".txt").c_str();
            ASSERT_TRUE(i % 2 ? zip.addFile(name, source.c_str()) : zip.addBuffer(name, bytesOf(content)));
        }
        ASSERT_TRUE(zip.close());
    }
    const TString pack(path.c_str());
    ASSERT_TRUE(createFolder(pack)); // registers it

    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; t++) {
        readers.emplace_back([&, t] {
            for (int round = 0; round < 4; round++) {
                for (int k = 0; k < kEntries; k++) {
                    const int i = (k + t * 8) % kEntries;
                    TFileInputStream in;
                    if (!in.open(pack + "/e" + TString::format("%d", i) + ".txt")) {
                        wrong++;
                        continue;
                    }
                    std::string got(in.getSize(), '\0');
                    // In pieces, so that the threads' reads interleave within an entry.
                    bool ok = got.size() == contents[i].size();
                    for (size_t at = 0; ok && at < got.size(); at += 500)
                        ok = in.read(got.data() + at, std::min<size_t>(500, got.size() - at));
                    if (!ok || got != contents[i])
                        wrong++;
                }
            }
        });
    }
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(closeZipArchive(pack));
}

// An entry writer holds the archive like a reader: closing or deleting the archive while the
// writer is open can neither free the archive under it nor lose its entry.
TEST(ZipTest, AnArchiveOutlivesItsOpenEntryWriters)
{
    ScratchFolder dir;
    const TString pack((dir / "p.zip").c_str());
    {
        TFileOutputStream o;
        ASSERT_TRUE(o.open(pack + "/x.txt", false));
        ASSERT_TRUE(o.writeBytes("XYZ", 3));
        EXPECT_TRUE(isZipArchiveInUse(pack));
        EXPECT_TRUE(closeZipArchive(pack)); // written once the writer is done
        EXPECT_TRUE(o.close());
    }
    {
        ZipFile check;
        ASSERT_TRUE(check.open(pack));
        std::unique_ptr<ZipFileInputStream> entry(check.openEntry("x.txt"));
        EXPECT_EQ(readAll(entry.get()), "XYZ");
    }

    // Deleting it while a writer is open is refused; afterwards it goes.
    {
        TFileOutputStream o;
        ASSERT_TRUE(o.open(pack + "/y.txt", false));
        ASSERT_TRUE(o.writeBytes("Y", 1));
        {
            LogCapture errors(LOG_ERROR);
            EXPECT_FALSE(deletePath(pack, false));
            EXPECT_EQ(errors.count("still being read or written"), 1u);
        }
        EXPECT_TRUE(o.close());
        EXPECT_TRUE(deletePath(pack, false));
        EXPECT_FALSE(fileExists(pack));
    }

    // A writer dropped without its close lets go of the archive too.
    {
        TFileOutputStream o;
        ASSERT_TRUE(o.open(pack + "/z.txt", false));
        ASSERT_TRUE(o.writeBytes("Z", 1));
        o.discard();
    }
    EXPECT_FALSE(isZipArchiveInUse(pack));
    EXPECT_TRUE(closeZipArchive(pack));
}

// Entries that share one stored stream (a few kilobytes expanding to a hundred megabytes), and
// archives whose entries claim more than the archive may expand to, are refused when opened:
// nothing reads or extracts them entry by entry.
TEST(ZipTest, OverlappingOrOverExpandingArchivesAreRefusedWhole)
{
    ScratchFolder dir;
    LogCapture log(LOG_ERROR);
    const std::string overlapping = dir / "overlapping.zip";
    ScratchFolder::writeFile(overlapping, buildFullZip(overlappingZipEntries(100, 1 << 20)));
    ASSERT_LT(ScratchFolder::readFile(overlapping).size(), 20000u);
    EXPECT_EQ(openZipArchive(overlapping.c_str()), nullptr);
    EXPECT_TRUE(log.contains("entries overlap"));
    TArray<TString> names;
    EXPECT_FALSE(listZipEntries(overlapping.c_str(), names));
    TFileInputStream in((overlapping + "/e42.bin").c_str());
    EXPECT_FALSE(in.isOpen());

    // One entry is no overlap, and an archive within its bound opens as before.
    const std::string single = dir / "single.zip";
    ScratchFolder::writeFile(single, buildFullZip(overlappingZipEntries(1, 1 << 20)));
    ZipFile zip;
    ASSERT_TRUE(zip.open(single.c_str()));
    EXPECT_EQ(zip.getEntryCount(), 1);
    zip.close();

    // An entry as packed as deflate can pack (a thousand to one, each entry plausible), in an
    // archive large enough that this passes what a whole archive may expand to.
    std::string noise(200000, '\0');
    uint32_t seed = 12345;
    for (char& c : noise) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 24);
    }
    ZipBuilderEntry packed{"packed.bin", noise, true};
    packed.uncompressedSize = int64_t(zipRawDeflate(noise).size()) * 1000;
    const std::string claiming = dir / "claiming.zip";
    ScratchFolder::writeFile(claiming, buildFullZip({packed}));
    ZipFile big;
    EXPECT_FALSE(big.open(claiming.c_str()));
    EXPECT_TRUE(log.contains("expand to more than"));
    closeZipArchive(overlapping.c_str());
}
