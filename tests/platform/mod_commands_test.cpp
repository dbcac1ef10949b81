// The mod manager's commands (new mods, local copies, deleting, switching, subscribing and
// publishing) and the mod files it reads while levels start: the data-file index a level
// changes, the texts re-read at a level start, and a huge "info.txt".
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "../support/log_capture.h"
#include "../support/scratch_folder.h"
#include "../support/working_folder.h"
#include "../support/zip_builder.h"
#include "mod_files.h"

#include "platform/mods/mod_manager.h"
#include "platform/workshop/workshop_interface.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tzip.h"

namespace {

constexpr int32_t kCommandPlayState = 5;

// A Steam-like workshop that records what the manager asks and reports what the test sets.
class CommandWorkshop : public WorkshopInterface {
public:
    void getSubscribedItems(TArray<WorkshopItemInfo>&) override {}
    bool hasSubscriptionChanges() override { return false; }
    void openWorkshopPage() override { calls.push_back("page"); }
    void beginPublish(const TString& itemId) override { calls.push_back("begin:" + std::string(itemId.c_str())); }
    void publish(const WorkshopPublishRequest& request) override
    {
        published = request;
        calls.push_back("publish");
    }
    void cancelPublish() override { calls.push_back("cancel"); }
    void endPublish() override { calls.push_back("end"); }
    WorkshopPublishStatus getPublishStatus() override { return status; }
    void openSubscribedItemPage(const TString& itemId) override { calls.push_back("sub:" + std::string(itemId.c_str())); }
    void openItemPage(const TString& itemId) override { calls.push_back("item:" + std::string(itemId.c_str())); }
    void unsubscribe(const TString& itemId) override { calls.push_back("unsub:" + std::string(itemId.c_str())); }
    void subscribe(const TString& itemId) override { calls.push_back("subscribe:" + std::string(itemId.c_str())); }
    bool isSynchronised(int32_t) override { return false; }
    int32_t getItemState(const TString&) override { return itemState; }
    const char* getIdPrefix() override { return "steam"; }
    TString readItemIdFile(const TString& folder) override { return readIdFile(folder + "/id.txt"); }
    bool writeItemIdFile(const TString& folder, const TString& itemId) override
    {
        ScratchFolder::writeFile((folder + "/id.txt").c_str(), std::string(itemId.c_str()) + "\n");
        return true;
    }

    std::vector<std::string> calls;
    WorkshopPublishRequest published;
    WorkshopPublishStatus status;
    int32_t itemState = 2;
};

class RecordingModHost : public ModManagerHost {
public:
    void modEvent(const TString& modId, int32_t action) override
    {
        events.push_back(std::string(modId.c_str()) + ":" + std::to_string(action));
    }
    void menuCommand(const char* command) override { commands.push_back(command); }
    std::vector<std::string> events;
    std::vector<std::string> commands;
};

class ModCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResourceManager::get().initUserFolders();
        m_work = new WorkingFolder(m_scratch.path());
        removeUserMods();
        m_steam = new CommandWorkshop();
        m_mods = new ModManager(&m_registry);
        m_mods->setWorkshops(nullptr, m_steam);
        m_mods->setHost(&m_host);
    }
    void TearDown() override
    {
        delete m_mods;
        delete m_steam;
        removeUserMods();
        delete m_work;
    }

    static void removeUserMods()
    {
        deletePath(ResourceManager::get().getDocumentsPath("mods"), true);
        deletePath(ResourceManager::get().getSettingsPath("mods.xml"), false);
    }
    static TString userMods() { return ResourceManager::get().getDocumentsPath("mods"); }

    Registry m_registry;
    ScratchFolder m_scratch;
    WorkingFolder* m_work = nullptr;
    CommandWorkshop* m_steam = nullptr;
    RecordingModHost m_host;
    ModManager* m_mods = nullptr;
};

} // namespace

// ---- Commands -------------------------------------------------------------------------------

TEST_F(ModCommandsTest, NewModsGetUniqueFoldersWithTheirStartingFiles)
{
    // The game's data folder as the game has it: with the default preview.
    createFolder("data");
    ASSERT_TRUE(copyFile(TString(m_work->previous().c_str()) + "/data/default_preview.jpg", "data/default_preview.jpg"));
    ASSERT_TRUE(m_mods->runCommand("mods.new", "global"));
    ASSERT_TRUE(m_mods->runCommand("mods.new", "global"));
    ASSERT_TRUE(m_mods->runCommand("mods.new", "content"));
    struct Case {
        const char* folder;
        const char* present;
        const char* absent;
    } cases[] = {
        {"Global Mod", "main.lua", "main.xml"},
        {"Global Mod 2", "main.lua", "main.xml"},
        {"Content Mod", "main.xml", "main.lua"},
    };
    for (const Case& c : cases) {
        const TString folder = userMods() + "/" + c.folder;
        EXPECT_TRUE(isFile(folder + "/info.txt")) << c.folder;
        EXPECT_TRUE(isFile(folder + "/" + c.present)) << c.folder;
        EXPECT_FALSE(fileExists(folder + "/" + c.absent)) << c.folder;
        // Every new mod starts with the default preview picture, which publishing needs.
        EXPECT_EQ(getFileSize(folder + "/preview.jpg"), getFileSize("data/default_preview.jpg")) << c.folder;
        EXPECT_GT(getFileSize(folder + "/preview.jpg"), 1000u) << c.folder;
    }
    const std::string script = ScratchFolder::readFile((userMods() + "/Global Mod/main.lua").c_str());
    EXPECT_NE(script.find("function tick(dt)\nend\n"), std::string::npos);
    const std::string level = ScratchFolder::readFile((userMods() + "/Content Mod/main.xml").c_str());
    EXPECT_EQ(level.rfind("<scene version='0.6.0'", 0), 0u);

    // The menu refreshes; the new mods are local, the global one can be switched on.
    m_mods->refresh();
    const ModInfo* global = m_mods->findMod("local-global-mod");
    ASSERT_NE(global, nullptr);
    EXPECT_TRUE(global->local && global->override && !global->playable);
    EXPECT_TRUE(m_mods->findMod("local-content-mod")->playable);

    // A folder name is one folder inside "mods", whatever the text holds.
    const TString escaped = m_mods->createMod(true, "../../Outside", "n", "a", "d", "");
    EXPECT_TRUE(escaped.startsWith(userMods() + "/")) << escaped.c_str();
    EXPECT_FALSE(escaped.contains("/../"));
}

TEST_F(ModCommandsTest, LocalCopiesTakeANewNameAndLeaveTheWorkshopFilesBehind)
{
    makeModFolder("mods/Car Pack", "Car Pack", {"id.txt", "preview.jpg", "sub/id.txt", "data/vox/car.vox", "prefabs/car.xml"});
    writeModFile("mods/Car Pack/spawn.txt", "prefabs/car.xml : Vehicles/Car\n");
    makeModFolder("mods/Odd", "A/B\\C:D\"E");
    m_mods->refresh();

    ASSERT_TRUE(m_mods->runCommand("mods.makelocalcopy", "builtin-car-pack"));
    const TString copy = userMods() + "/Car Pack Copy";
    EXPECT_TRUE(isFile(copy + "/info.txt"));
    EXPECT_TRUE(isFile(copy + "/data/vox/car.vox"));
    EXPECT_TRUE(isFile(copy + "/sub/id.txt"));  // only the mod's own id files stay behind
    EXPECT_FALSE(fileExists(copy + "/id.txt"));
    EXPECT_FALSE(fileExists(copy + "/preview.jpg"));
    EXPECT_EQ(ScratchFolder::readFile((copy + "/spawn.txt").c_str()).rfind("#The content of this file", 0), 0u);
    EXPECT_EQ(m_host.events, std::vector<std::string>{"builtin-car-pack:2"});

    // A copy of the copy does not say "Copy" twice; odd characters become blanks.
    m_mods->refresh();
    ASSERT_TRUE(m_mods->makeLocalCopy("local-car-pack-copy"));
    EXPECT_TRUE(isFolder(userMods() + "/Car Pack Copy 2"));
    ASSERT_TRUE(m_mods->makeLocalCopy("builtin-odd"));
    EXPECT_TRUE(isFolder(userMods() + "/A B C D E Copy"));
    // An unknown id is no failure and makes nothing.
    EXPECT_TRUE(m_mods->makeLocalCopy("local-nothing"));
}

// A zipped mod is unpacked into its copy's folder and nowhere else: an entry whose name climbs
// out (".."), is absolute or uses a backslash stops the copy with an ERROR, and nothing of it
// is written outside.
TEST_F(ModCommandsTest, ALocalCopyOfAnArchiveWritesOnlyInsideTheCopy)
{
    const struct {
        const char* what;
        const char* entry;
    } hostile[] = {
        {"a climb out of the copy", "../escaped.txt"},
        {"a climb out of the mods folder", "data/../../../escaped.txt"},
        {"a backslash path", "..\\escaped.txt"},
        {"an absolute path", "/escaped.txt"},
        {"a drive letter", "C:escaped.txt"},
    };
    createFolder(userMods());
    for (const auto& c : hostile) {
        SCOPED_TRACE(c.what);
        const TString archive = userMods() + "/Evil.zip";
        ScratchFolder::writeFile(archive.c_str(), buildFullZip({{"info.txt", "name = Evil\nauthor = Tester\n"},
                                                                 {"main.xml", "<scene/>"},
                                                                 {c.entry, "escaped"}}));
        m_mods->refresh();
        ASSERT_NE(m_mods->findMod("local-evil-zip"), nullptr);
        LogCapture errors(LOG_ERROR);
        EXPECT_FALSE(m_mods->makeLocalCopy("local-evil-zip"));
        EXPECT_TRUE(errors.contains("is not extracted")) << c.entry;
        for (const TString& outside : {userMods() + "/escaped.txt", getPathFolder(userMods()) + "/escaped.txt",
                                       getPathFolder(getPathFolder(userMods())) + "/escaped.txt", TString("/escaped.txt")})
            EXPECT_FALSE(fileExists(outside)) << outside.c_str();
        TArray<TString> inside;
        listFilesRecursive(userMods(), inside);
        for (const TString& file : inside)
            EXPECT_FALSE(file.contains("escaped") && !file.startsWith("Evil Copy")) << file.c_str();
        deletePath(userMods(), true);
        closeZipArchive(archive);
        createFolder(userMods());
    }
    // The same archive with ordinary names is copied whole.
    ScratchFolder::writeFile((userMods() + "/Fine.zip").c_str(),
                             buildFullZip({{"info.txt", "name = Fine\nauthor = Tester\n"}, {"data/a.txt", "a"}}));
    m_mods->refresh();
    ASSERT_TRUE(m_mods->makeLocalCopy("local-fine-zip"));
    EXPECT_EQ(ScratchFolder::readFile((userMods() + "/Fine Copy/data/a.txt").c_str()), "a");
}

// A zipped mod of a few kilobytes whose hundred entries share one stored stream of a megabyte:
// its local copy would write a hundred megabytes. The archive is refused whole, so no copy of
// it is made at all.
TEST_F(ModCommandsTest, ALocalCopyOfAnOverExpandingArchiveWritesNothing)
{
    createFolder(userMods());
    std::vector<ZipBuilderEntry> entries = overlappingZipEntries(100, 1 << 20);
    entries.insert(entries.begin(), ZipBuilderEntry{"info.txt", "name = Bomb\nauthor = Tester\n"});
    for (ZipBuilderEntry& e : entries)
        if (e.sharesWith >= 0)
            e.sharesWith = 1;
    const TString archive = userMods() + "/Bomb.zip";
    ScratchFolder::writeFile(archive.c_str(), buildFullZip(entries));
    LogCapture errors(LOG_ERROR);
    m_mods->refresh();
    if (m_mods->findMod("local-bomb-zip")) {
        EXPECT_FALSE(m_mods->makeLocalCopy("local-bomb-zip"));
    }
    EXPECT_TRUE(errors.contains("entries overlap"));
    TArray<TString> files;
    listFilesRecursive(userMods(), files);
    uint64_t written = 0;
    for (const TString& file : files)
        if (!file.endsWith(".zip"))
            written += getFileSize(userMods() + "/" + file);
    EXPECT_LT(written, 1u << 20);
    closeZipArchive(archive);
}

TEST_F(ModCommandsTest, OnlyLocalModsAreDeletedAndOnlyGlobalModsSwitch)
{
    makeModFolder("mods/Shipped", "Shipped", {"main.lua"});
    makeModFolder(userMods() + "/Mine", "Mine", {"main.lua"});
    makeModFolder(userMods() + "/Level", "Level", {"main.xml", "data/a.png"});
    m_mods->refresh();

    m_mods->runCommand("mods.delete", "builtin-shipped");
    EXPECT_TRUE(isFolder("mods/Shipped"));
    m_mods->runCommand("mods.activate", "local-level");  // a content mod has nothing to switch
    EXPECT_TRUE(m_mods->getActiveGlobalMods().isEmpty());

    m_mods->runCommand("mods.activate", "local-mine");
    m_mods->runCommand("mods.activate", "builtin-shipped");
    m_mods->runCommand("mods.activate", "local-mine");
    EXPECT_EQ(m_mods->getActiveGlobalMods().count(), 2);
    EXPECT_TRUE(m_registry.getBool("mods.available.local-mine.active"));
    m_mods->runCommand("mods.deactivate", "builtin-shipped");
    EXPECT_FALSE(m_registry.getBool("mods.available.builtin-shipped.active"));
    EXPECT_EQ(m_host.events, (std::vector<std::string>{"local-mine:1", "builtin-shipped:1", "local-mine:1",
                                                       "builtin-shipped:0"}));

    // The choice survives a restart of the game.
    delete m_mods;
    m_mods = nullptr;
    Registry fresh;
    ModManager restarted(&fresh);
    restarted.refresh();
    ASSERT_EQ(restarted.getActiveGlobalMods().count(), 1);
    EXPECT_STREQ(restarted.getActiveGlobalMods()[0].c_str(), "local-mine");
    EXPECT_TRUE(fresh.getBool("mods.available.local-mine.active"));

    restarted.runCommand("mods.delete", "local-mine");
    EXPECT_FALSE(fileExists(userMods() + "/Mine"));
}

TEST_F(ModCommandsTest, PublishingRefusesProgramsAndReportsEachStateOnce)
{
    makeModFolder(userMods() + "/Tool", "Tool", {"main.lua", "tools/run.BAT"});
    makeModFolder(userMods() + "/Clean", "Clean", {"main.lua", "preview.jpg"});
    m_mods->refresh();

    m_mods->runCommand("mods.publishbegin", "local-tool");
    EXPECT_EQ(m_registry.getInt("mods.publish.visibility"), -1);
    m_mods->runCommand("mods.publishupload", "");
    EXPECT_STREQ(m_registry.getString("mods.publish.message").c_str(), "Unsafe file in mod folder");
    m_mods->updatePublish();
    EXPECT_FALSE(m_registry.getBool("mods.publish"));
    EXPECT_STREQ(m_registry.getString("mods.publish.state").c_str(), "unavailable");
    m_mods->runCommand("mods.publishend", "");
    EXPECT_EQ(m_steam->calls, (std::vector<std::string>{"begin:", "end"}));

    m_steam->calls.clear();
    m_mods->publishBegin("local-clean");
    m_steam->status.state = PUBLISH_READY;
    m_steam->status.visibility = 2;
    m_mods->updatePublish();
    EXPECT_TRUE(m_registry.getBool("mods.publish"));
    EXPECT_STREQ(m_registry.getString("mods.publish.state").c_str(), "ready");
    EXPECT_EQ(m_registry.getInt("mods.publish.visibility"), 2);
    m_mods->publishUpload();
    EXPECT_STREQ(m_steam->published.title.c_str(), "Clean");
    EXPECT_EQ(m_steam->published.visibility, 2);
    EXPECT_TRUE(m_steam->published.previewImage.endsWith("/Clean/preview.jpg"));

    struct Case {
        int32_t state;
        const char* text;
        const char* message;
    } cases[] = {
        {PUBLISH_NOT_FOUND, "unavailable", "Workshop id not found. Change id in id.txt or remove file to publish as new item."},
        {PUBLISH_UNAVAILABLE, "unavailable", "Publish unavailable"},
        {PUBLISH_UPLOADING, "uploading", ""},
        {PUBLISH_DONE, "done", ""},
        {PUBLISH_DONE, "done", ""},
    };
    m_steam->status.itemId = "4242";
    for (const Case& c : cases) {
        m_steam->status.state = c.state;
        m_mods->updatePublish();
        EXPECT_STREQ(m_registry.getString("mods.publish.state").c_str(), c.text) << c.state;
        EXPECT_STREQ(m_registry.getString("mods.publish.message").c_str(), c.message) << c.state;
    }
    // One event for one publishing, and the new item's id is kept in the folder.
    EXPECT_EQ(m_host.events, std::vector<std::string>{"local-clean:4"});
    EXPECT_EQ(ScratchFolder::readFile((userMods() + "/Clean/id.txt").c_str()), "4242\n");
    m_mods->publishEnd();
    EXPECT_FALSE(m_registry.hasKey("mods.publish"));
}

// The menu's choice of service decides where one publishing goes; after it ends, the next one
// goes to Steam again unless chosen anew.
TEST_F(ModCommandsTest, ThePublishingGoesToTheServiceTheMenuChose)
{
    CommandWorkshop pros;
    m_mods->setWorkshops(&pros, m_steam);
    makeModFolder(userMods() + "/Clean", "Clean", {"main.lua"});
    m_mods->refresh();

    m_registry.setString("mods.publish.service", "pros");
    m_mods->runCommand("mods.publishbegin", "local-clean");
    m_mods->runCommand("mods.publishupload", "");
    m_mods->runCommand("mods.publishend", "");
    EXPECT_EQ(pros.calls, (std::vector<std::string>{"begin:", "publish", "end"}));
    EXPECT_TRUE(m_steam->calls.empty());
    EXPECT_FALSE(m_registry.hasKey("mods.publish.service"));

    m_mods->runCommand("mods.publishbegin", "local-clean");
    m_mods->runCommand("mods.publishend", "");
    EXPECT_EQ(m_steam->calls, (std::vector<std::string>{"begin:", "end"}));
    EXPECT_EQ(pros.calls.size(), 3u);
    m_mods->setWorkshops(nullptr, m_steam);
}

TEST_F(ModCommandsTest, SubscriptionsStayPendingUntilTheModArrives)
{
    m_mods->runCommand("mods.subscribe", "steam-77");
    m_mods->runCommand("mods.subscribe", "steam-77");
    ASSERT_EQ(m_mods->getPendingSubscriptions().count(), 1);
    EXPECT_TRUE(m_mods->getPendingSubscriptions()[0].downloading);
    m_steam->itemState = 1;
    m_mods->updatePublish();
    EXPECT_TRUE(m_registry.getBool("mods.pending.steam-77.installed"));
    EXPECT_FALSE(m_registry.getBool("mods.pending.steam-77.downloading"));
    m_mods->runCommand("mods.browse", "steam-77");
    m_mods->runCommand("mods.browse", "");
    EXPECT_EQ(m_steam->calls, (std::vector<std::string>{"subscribe:77", "subscribe:77", "item:77", "page"}));
    EXPECT_FALSE(m_mods->runCommand("mods.nonsense", ""));
}

// ---- Files read while levels start ------------------------------------------------------------

// Removing what a level switched off finds the index entries whatever case the level wrote, and
// only whole folders: "vox" keeps "voxels".
TEST_F(ModCommandsTest, DataFileIndexRemovalMatchesAdditionsInAnyCase)
{
    makeModFolder("mods/Level", "Level", {"main.xml", "data/Vox/A.vox", "data/voxels/b.vox"});
    m_mods->refresh();
    m_mods->activateForLevel("builtin-level");
    const ModInfo* mod = m_mods->findMod("builtin-level");
    ASSERT_TRUE(mod->dataFiles.contains("vox/a.vox"));
    m_mods->updateDataFileIndex(false, "Vox");
    EXPECT_FALSE(mod->dataFiles.contains("vox/a.vox"));
    EXPECT_TRUE(mod->dataFiles.contains("voxels/b.vox"));
    m_mods->updateDataFileIndex(true, "Vox/A.vox");  // a single file
    EXPECT_TRUE(mod->dataFiles.contains("vox/a.vox"));
}

// The loading thread updates the index while other threads resolve paths through it.
TEST_F(ModCommandsTest, DataFileIndexChangesWhileOtherThreadsResolve)
{
    makeModFolder("mods/Level", "Level", {"main.xml", "data/ui/x.png", "data/made/one.png", "data/made/two.png"});
    m_mods->refresh();
    m_mods->activateForLevel("builtin-level");
    m_mods->setGameState(kCommandPlayState);
    std::atomic<bool> stop{false};
    std::atomic<int32_t> wrong{0};
    std::thread reader([&] {
        while (!stop.load()) {
            if (m_mods->resolveDataPath("data/ui/x.png") == "data/ui/x.png")
                wrong++;
            m_mods->resolveDataPath("data/made/one.png");
        }
    });
    for (int32_t i = 0; i < 200; i++) {
        m_mods->updateDataFileIndex(false, "made");
        m_mods->updateDataFileIndex(true, "made");
    }
    stop = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_STRNE(m_mods->resolveDataPath("data/made/two.png").c_str(), "data/made/two.png");
}

// A level start re-reads the texts twice; a mod whose files did not change is not read again,
// and one whose "info.txt" changed is.
TEST_F(ModCommandsTest, LevelStartReadsOnlyChangedModTexts)
{
    makeModFolder("mods/Same", "Aaaa");
    m_mods->refresh();
    const std::string info = "mods/Same/info.txt";
    struct stat before;
    ASSERT_EQ(stat(info.c_str(), &before), 0);
    // Same size, same file, same time: nothing a reload could tell from the old text.
    {
        FILE* file = fopen(info.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        fputs("name = Bbbb", file);
        fclose(file);
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, info.c_str(), times, 0), 0);
    }
    m_mods->refreshLocalisedTexts();
    EXPECT_STREQ(m_mods->findMod("builtin-same")->name.c_str(), "Aaaa");

    writeModFile(info.c_str(), "name = Changed\nauthor = Tester\n");
    m_mods->refreshLocalisedTexts();
    EXPECT_STREQ(m_mods->findMod("builtin-same")->name.c_str(), "Changed");
    EXPECT_STREQ(m_registry.getString("mods.available.builtin-same.name").c_str(), "Changed");
}

// Only the head of "info.txt" is read: settings past it are not the record's.
TEST_F(ModCommandsTest, HugeInfoFileIsReadOnlyAsFarAsItsHead)
{
    std::string text = "name = Head\nauthor = Tester\n";
    text += "#" + std::string(kModInfoHeadBytes * 4, 'x') + "\n";
    text += "name = Tail\n";
    writeModFile("mods/Huge/info.txt", text);
    LogCapture log(LOG_WARNING);
    m_mods->refresh();
    const ModInfo* mod = m_mods->findMod("builtin-huge");
    ASSERT_NE(mod, nullptr);
    EXPECT_STREQ(mod->name.c_str(), "Head");
    EXPECT_TRUE(log.contains("info.txt"));

    // Carriage returns and NUL bytes end lines as before.
    static const char kCrlf[] = "name = Crlf\r\nauthor = A\0description = D\n";
    writeModFile("mods/Crlf/info.txt", std::string(kCrlf, sizeof kCrlf - 1));
    m_mods->refresh();
    const ModInfo* crlf = m_mods->findMod("builtin-crlf");
    ASSERT_NE(crlf, nullptr);
    EXPECT_STREQ(crlf->name.c_str(), "Crlf");
    EXPECT_STREQ(crlf->author.c_str(), "A");
    EXPECT_STREQ(crlf->description.c_str(), "D");
}
