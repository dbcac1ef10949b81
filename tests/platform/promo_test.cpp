// The promo feed against a promo server of the test on 127.0.0.1: the archive reader on good and
// broken archives, and the whole synchronisation (page, archive, folder, keys) with the replies
// that must leave the installed promo alone.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "../support/eventually.h"
#include "../support/file_bytes.h"
#include "../support/local_http_server.h"
#include "../support/log_capture.h"
#include "../support/zip_builder.h"

#include "platform/promo/promo.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"

namespace {

// These tests feed the promo code with zip archives built in memory, first straight into the
// archive reader and then through a local HTTP server. In a synchronisation the page's text gives
// the archive's address, the archive is unpacked into the promo folder, promo.txt records the
// address and the registry receives the keys read from promo.xml. installArchive() brings a test
// to that installed state, and later calls to sync() show what a changed reply does to it. Folder
// and server host outlive a single test, so the fixture resets both.
const char* const kPromoXml = R"(<promo>
  <group title=" Featured " format="wide">
    <item id="crane" title=" Crane Day " author="Ada" image="img/crane.png" tags="build" full_image="img/crane_big.png">
      Lift everything.
    </item>
    <note/>
  </group>
  <other/>
  <group title="More" size="large">
    <item id="boat" title="Boat" shorttitle="B" image="boat.png">Sail.</item>
  </group>
</promo>)";

// What the promo server of a test answers: the page's text and the archives by path.
class PromoServer {
public:
    PromoServer()
        : m_server([this](TTcpSocket& client, const std::string& head) { serve(client, head); })
    {
    }
    TString host() const { return TString::format("127.0.0.1:%d", m_server.port()); }
    std::string url(const std::string& path) const { return m_server.url(path); }
    void setPage(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_page = text;
    }
    void setArchive(const std::string& zip)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_archive = zip;
    }
    int32_t archiveRequests()
    {
        int32_t n = 0;
        // A request counts as an archive request when its path is not the promo page, whatever the
        // address. One page request followed by one archive request gives 1.
        for (const std::string& head : m_server.heads())
            n += head.rfind("GET /promo.php", 0) == 0 ? 0 : 1;
        return n;
    }
    std::vector<std::string> heads() { return m_server.heads(); }

private:
    void serve(TTcpSocket& client, const std::string& head)
    {
        std::string body;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // The space at the end of the prefix closes the request path, so only this exact
            // version query receives the page. Any other request, even one for the page with
            // another version, is answered with the archive.
            body = head.rfind("GET /promo.php?version=1.5.4 ", 0) == 0 ? m_page : m_archive;
        }
        sendHttpText(client, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }

    // Guards m_page and m_archive, which a test may replace while the server is answering. serve()
    // copies the body under the lock and sends it after letting go.
    std::mutex m_lock;
    std::string m_page;
    std::string m_archive;
    // Declared last so that the lock and both texts exist before the server can call serve(), and
    // are destroyed only after the server is gone.
    LocalHttpServer m_server;
};

std::string readText(const TString& path)
{
    // A missing file gets its own text, because an existing but empty promo.txt is a valid state
    // that a test has to tell apart from it.
    if (access(path.c_str(), F_OK) != 0)
        return "<missing>";
    return readFileBytes(path.c_str());
}

class PromoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The resource manager is shared by the whole process, so the folders are set up by the
        // first test that finds them unset. This must come before clearPromo(), which builds its
        // paths from the settings folder.
        if (ResourceManager::get().getSettingsFolder().isEmpty())
            ResourceManager::get().initUserFolders();
        // Clearing before the test as well as after it removes what an interrupted run may have
        // left, which could otherwise pass for an installed promo.
        clearPromo();
    }
    void TearDown() override
    {
        clearPromo();
        Promo::setServerHost(TString());
    }
    static void clearPromo()
    {
        deletePath(settings("promo"), true);
        deletePath(settings("promo.txt"), false);
    }
    static TString settings(const char* name) { return ResourceManager::get().getSettingsPath(name); }

    // One synchronisation as the game runs it: started, then polled until the thread is done.
    void sync()
    {
        // startSync() fills the holder and poll() sets it back to null once the work is finished,
        // so null is the sign to stop waiting.
        Promo::FolderSync* holder = nullptr;
        Promo::startSync(holder, m_registry);
        eventually([&] {
            Promo::poll(holder, m_registry);
            return holder == nullptr;
        });
        EXPECT_EQ(holder, nullptr);
        // Reached with null after a normal run, and with the live holder when the wait above gave
        // up.
        Promo::stopSync(holder);
    }

    void installArchive(PromoServer& server, const std::string& path)
    {
        // The page ends in a line break as a served text would; promo.txt must later hold the
        // address without it.
        server.setPage(server.url(path) + "\r\n");
        // The third field asks for a deflated entry, so the archive mixes deflated files, a stored
        // one and a bare folder entry. It has no img/crane_big.png although the XML names it.
        server.setArchive(buildZip({{"promo.xml", kPromoXml, true},
                                    {"img/", ""},
                                    {"img/crane.png", std::string(3000, 'c'), true},
                                    {"boat.png", "boat"}}));
        Promo::setServerHost(server.host());
        sync();
    }

    Registry m_registry;
};

} // namespace

TEST_F(PromoTest, ArchivesUnpackStoredAndDeflatedEntries)
{
    const std::string big(5000, 'x');
    const std::string zip = buildZip({{"a.txt", "stored"}, {"dir/", ""}, {"dir/b.bin", big, true}});
    TArray<Promo::PromoEntry*> entries;
    ASSERT_TRUE(Promo::unzipFeed(reinterpret_cast<const uint8_t*>(zip.data()), zip.size(), entries));
    // Three entries go in and two come out: the folder entry dir/ is not reported, and dir/b.bin
    // carries its folder in its name.
    ASSERT_EQ(entries.count(), 2);
    EXPECT_STREQ(entries[0]->name.c_str(), "a.txt");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entries[0]->data.getData()), entries[0]->data.getSize()),
              "stored");
    EXPECT_STREQ(entries[1]->name.c_str(), "dir/b.bin");
    EXPECT_EQ(entries[1]->data.getSize(), big.size());
    // The reader hands out raw pointers, and the caller has to delete them.
    for (Promo::PromoEntry* e : entries)
        delete e;
}

TEST_F(PromoTest, BrokenArchivesFailWithTheirReason)
{
    ZipBuilderEntry descriptor{"a", "data"};
    descriptor.flags = 0x0008;
    ZipBuilderEntry method{"m", "data"};
    method.method = 12;
    ZipBuilderEntry mismatch{"s", std::string(100, 'y'), true};
    // The data unpacks to 100 bytes while the header declares 50.
    mismatch.uncompressedSize = 50;
    ZipBuilderEntry bomb{"b", std::string(100, 'z'), true};
    // Declares 200 MiB for 100 bytes of data, so the limit is tested against the declared size
    // without building a large archive.
    bomb.uncompressedSize = 200ll << 20;
    ZipBuilderEntry newer{"v", "data"};
    newer.version = 45;
    std::string corrupt = buildZip({{"c", std::string(400, 'q'), true}});
    // The local header takes 30 bytes and the name "c" one more, which puts the compressed data at
    // offset 31. In 0x07 the lowest bit marks the last block and the next two, both set, select
    // the reserved block type.
    corrupt[30 + 1] = 0x07;  // the first deflate block: a block type that does not exist
    std::string cut = buildZip({{"c", std::string(400, 'q')}}, false);
    // Without a directory the stored data ends the archive, so the cut leaves 300 of the 400 bytes
    // that the header declares.
    cut.resize(cut.size() - 100);
    const struct {
        const char* what;
        std::string zip;
        const char* error;
    } cases[] = {
        {"data descriptor", buildZip({descriptor}), "Zip file data descriptor not supported"},
        {"unknown method", buildZip({method}), "Unsupported compression format m"},
        {"size not as declared", buildZip({mismatch}), "Uncompressed size does not match header s"},
        {"declared too large", buildZip({bomb}), "unpacks to more than"},
        {"newer format", buildZip({newer}), "header not supported"},
        {"corrupt deflate", corrupt, "Failed to decompress c"},
        {"cut short", cut, "ends inside c"},
        {"no directory", buildZip({{"a", "data"}}, false), "ends before its directory"},
        {"not a zip", "hello, this is no archive", "ends before its directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case keeps an earlier case's message from satisfying the check.
        LogCapture log;
        TArray<Promo::PromoEntry*> entries;
        EXPECT_FALSE(Promo::unzipFeed(reinterpret_cast<const uint8_t*>(c.zip.data()), c.zip.size(), entries));
        // After a failure the list is empty, so the caller has nothing to delete.
        EXPECT_TRUE(entries.isEmpty());
        EXPECT_TRUE(log.contains(c.error));
    }
}

TEST_F(PromoTest, EntryNamesMustStayInsideTheFolder)
{
    // The name "a..b" is refused although its dots are no path step, and so is the empty name. A
    // single leading dot, as in ".hidden" below, is allowed.
    for (const char* bad : {"../x", "a/../../x", "a..b", "c:x", "a//b", "/etc/x", "a\\b", ""})
        EXPECT_FALSE(Promo::isSafeEntryName(bad)) << bad;
    for (const char* good : {"promo.xml", "img/a.png", ".hidden"})
        EXPECT_TRUE(Promo::isSafeEntryName(good)) << good;
}

TEST_F(PromoTest, ANewArchiveIsInstalledAndPublishedOnceThenKept)
{
    PromoServer server;
    installArchive(server, "/promo_a.zip");
    EXPECT_EQ(readText(settings("promo.txt")), server.url("/promo_a.zip"));
    EXPECT_EQ(readText(settings("promo/img/crane.png")), std::string(3000, 'c'));
    EXPECT_EQ(readText(settings("promo/boat.png")), "boat");
    EXPECT_TRUE(m_registry.getBool("savegame.promoupdated"));
    EXPECT_TRUE(m_registry.getBool("promo.available"));
    EXPECT_STREQ(m_registry.getString("promo.groups.1.title").c_str(), "Featured");
    // The first group has no size attribute and falls back to medium; its title loses the spaces
    // around it.
    EXPECT_STREQ(m_registry.getString("promo.groups.1.size").c_str(), "medium");
    EXPECT_STREQ(m_registry.getString("promo.groups.1.format").c_str(), "wide");
    EXPECT_STREQ(m_registry.getString("promo.groups.1.items.crane.title").c_str(), "Crane Day");
    // Without a shorttitle attribute the title is used in its place.
    EXPECT_STREQ(m_registry.getString("promo.groups.1.items.crane.shorttitle").c_str(), "Crane Day");
    EXPECT_STREQ(m_registry.getString("promo.groups.1.items.crane.desc").c_str(), "Lift everything.");
    EXPECT_STREQ(m_registry.getString("promo.groups.1.items.crane.image").c_str(),
                 ("RAW:" + settings("promo/") + "img/crane.png").c_str());
    // The key is published from the attribute alone, since this image is not in the archive.
    EXPECT_STREQ(m_registry.getString("promo.groups.1.items.crane.full_image").c_str(),
                 ("RAW:" + settings("promo/") + "img/crane_big.png").c_str());
    EXPECT_STREQ(m_registry.getString("promo.groups.2.size").c_str(), "large");
    EXPECT_STREQ(m_registry.getString("promo.groups.2.items.boat.shorttitle").c_str(), "B");
    // A missing full_image leaves the key out altogether; it is not stored as an empty text.
    EXPECT_FALSE(m_registry.hasKey("promo.groups.2.items.boat.full_image"));
    // The element between the two groups takes no number, so "More" is group 2 and there is no
    // third.
    EXPECT_FALSE(m_registry.hasKey("promo.groups.3"));
    EXPECT_EQ(server.archiveRequests(), 1);

    // The next run: the same address with the folder in place is not fetched again, and the
    // keys come from the installed folder.
    Registry next;
    // With the keys cleared and the flag lowered, whatever appears after the next sync() comes
    // from that run: the keys return, while the flag stays false because nothing new was
    // installed.
    m_registry.clearKey("promo");
    m_registry.setBool("savegame.promoupdated", false);
    LogCapture log;
    sync();
    EXPECT_TRUE(log.contains("Promo folder up to date"));
    EXPECT_EQ(server.archiveRequests(), 1);
    EXPECT_TRUE(m_registry.getBool("promo.available"));
    EXPECT_FALSE(m_registry.getBool("savegame.promoupdated"));

    // Without the description the same address is fetched again.
    deletePath(settings("promo/promo.xml"), false);
    sync();
    EXPECT_EQ(server.archiveRequests(), 2);
    EXPECT_TRUE(isFile(settings("promo/promo.xml")));
}

TEST_F(PromoTest, RepliesThatAreNotAnInstallableArchiveLeaveThePromoAlone)
{
    PromoServer server;
    installArchive(server, "/promo_a.zip");
    ASSERT_TRUE(m_registry.getBool("promo.available"));
    const struct {
        const char* what;
        std::string page;
        std::string zip;
        const char* error;
    } cases[] = {
        {"a web page", "<html><body>Sign in to the network</body></html>", "", "is not an archive address"},
        {"an entry outside the folder", server.url("/b.zip"), buildZip({{"promo.xml", "<promo/>"}, {"../evil", "x"}}),
         "leaves the promo folder"},
        {"a colon in a name", server.url("/c.zip"), buildZip({{"promo.xml", "<promo/>"}, {"c:x", "x"}}),
         "leaves the promo folder"},
        {"no description", server.url("/d.zip"), buildZip({{"other.xml", "<promo/>"}}), "has no promo.xml"},
        {"a broken archive", server.url("/e.zip"), "PK\x03\x04 broken", "Zip file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The archive addresses in the cases differ from the installed /promo_a.zip, so the
        // shortcut for an unchanged address cannot hide the reply under test.
        server.setPage(c.page);
        server.setArchive(c.zip);
        // The first installation raised this flag, so it is lowered here to show that a refused
        // reply does not raise it again.
        m_registry.setBool("savegame.promoupdated", false);
        LogCapture log;
        sync();
        EXPECT_TRUE(log.contains(c.error));
        // The refused address is not recorded; promo.txt goes on naming the archive whose files
        // are in the folder.
        EXPECT_EQ(readText(settings("promo.txt")), server.url("/promo_a.zip"));
        EXPECT_TRUE(isFile(settings("promo/boat.png")));
        // From inside the promo folder "../evil" would land directly in the settings folder, so
        // that is where the test looks.
        EXPECT_FALSE(isFile(settings("evil")));
        EXPECT_TRUE(m_registry.getBool("promo.available"));
        EXPECT_FALSE(m_registry.getBool("savegame.promoupdated"));
    }

    // The server saying there is no promo (an empty reply) removes it.
    server.setPage("\r\n");
    sync();
    // The file is there but empty, since a missing one would read as "<missing>". The folder
    // likewise stays, without its files.
    EXPECT_EQ(readText(settings("promo.txt")), "");
    EXPECT_FALSE(isFile(settings("promo/boat.png")));
    EXPECT_TRUE(isFolder(settings("promo")));
    EXPECT_FALSE(m_registry.hasKey("promo"));
    // Removing the promo counts as an update too, so the flag rises just as it does after an
    // installation.
    EXPECT_TRUE(m_registry.getBool("savegame.promoupdated"));
}

TEST_F(PromoTest, WithoutAServerOrWhenItIsAwayNothingChanges)
{
    PromoServer server;
    installArchive(server, "/promo_a.zip");
    // The first host is empty, the second an address where no server is expected to answer. Unlike
    // the empty page, which removes the promo, having no reply at all must keep the files, the
    // keys and the recorded address.
    for (const TString& host : {TString(), TString("127.0.0.1:1")}) {
        SCOPED_TRACE(host.c_str());
        Promo::setServerHost(host);
        m_registry.setBool("savegame.promoupdated", false);
        sync();
        EXPECT_TRUE(m_registry.getBool("promo.available"));
        EXPECT_FALSE(m_registry.getBool("savegame.promoupdated"));
        EXPECT_EQ(readText(settings("promo.txt")), server.url("/promo_a.zip"));
    }
}
