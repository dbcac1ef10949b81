// The mod manager: its sources, "mods.xml" and the registry keys, data-path redirection, the mod
// of a path, and a player's first mod.
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "../support/log_capture.h"
#include "../support/scratch_folder.h"
#include "../support/working_folder.h"
#include "mod_files.h"

#include "platform/mods/mod_manager.h"
#include "platform/workshop/workshop_interface.h"
#include "tlib/base/tjson.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tstream.h"
#include "tlib/base/tzip.h"

namespace {

constexpr int32_t kMenu = 2;
constexpr int32_t kLoading = 4;
constexpr int32_t kPlay = 5;

// A workshop that lists what the test gives it.
class ListWorkshop : public WorkshopInterface {
public:
    explicit ListWorkshop(const char* prefix) : m_prefix(prefix) {}

    void getSubscribedItems(TArray<WorkshopItemInfo>& out) override
    {
        for (const WorkshopItemInfo& item : items)
            out.push(item);
    }
    bool hasSubscriptionChanges() override { return false; }
    void openWorkshopPage() override {}
    void beginPublish(const TString&) override {}
    void publish(const WorkshopPublishRequest&) override {}
    void cancelPublish() override {}
    void endPublish() override {}
    WorkshopPublishStatus getPublishStatus() override { return WorkshopPublishStatus(); }
    void openSubscribedItemPage(const TString&) override {}
    void openItemPage(const TString&) override {}
    void unsubscribe(const TString&) override {}
    void subscribe(const TString&) override {}
    bool isSynchronised(int32_t) override { return synchronised; }
    int32_t getItemState(const TString&) override { return 0; }
    const char* getIdPrefix() override { return m_prefix; }
    TString readItemIdFile(const TString&) override { return TString(); }
    bool writeItemIdFile(const TString&, const TString&) override { return false; }

    TArray<WorkshopItemInfo> items;
    bool synchronised = false;

private:
    const char* m_prefix;
};

void makeZipMod(const TString& path, const char* name, std::initializer_list<const char*> entries)
{
    createFolder(getPathFolder(path));
    ZipFile zip;
    ASSERT_TRUE(zip.open(path));
    TMemoryStream info;
    const std::string text = std::string("name = ") + name + "\nauthor = Tester\n";
    info.writeRaw(text.data(), text.size());
    zip.addBuffer("info.txt", info);
    for (const char* entry : entries) {
        TMemoryStream bytes;
        bytes.writeRaw(entry, strlen(entry));
        zip.addBuffer(entry, bytes);
    }
    ASSERT_TRUE(zip.close());
}

class ModManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResourceManager::get().initUserFolders();
        m_work = new WorkingFolder(m_scratch.path());
        cleanUserFiles();
    }
    void TearDown() override
    {
        ResourceManager::get().setDataPathResolver(nullptr);
        ModInfo::setLocalisation(nullptr);
        cleanUserFiles();
        delete m_work;
    }

    static void cleanUserFiles()
    {
        deletePath(ResourceManager::get().getDocumentsPath("mods"), true);
        deletePath(ResourceManager::get().getSettingsPath("mods.xml"), false);
    }

    static TString localMods() { return ResourceManager::get().getDocumentsPath("mods"); }
    TString scratch(const char* name) const { return (m_scratch / name).c_str(); }

    Registry m_registry;
    ScratchFolder m_scratch;
    WorkingFolder* m_work = nullptr;
};

} // namespace

// Folders whose names differ only in case or in what the id leaves out map to one id. While no
// folder holds that id (a first start, or a "mods.xml" of an earlier build, which records no
// folder), none of them gets it: nothing tells the player's folder from one put beside it, so
// each scan refuses them all with one WARNING naming them, and a folder alone under its id still
// loads. Once one of them holds the id, it keeps it and the others are refused by name.
TEST_F(ModManagerTest, FoldersSharingAnIdWithoutAHolderGetItNeither)
{
    for (const char* name : {"VICTIM", "victim", "Victim", "vict!m", "vict-m", "loner"})
        makeModFolder(localMods() + "/" + name, name, {"main.lua"});
    {
        LogCapture warnings(LOG_WARNING);
        ModManager mods(&m_registry);
        for (int scan = 0; scan < 3; scan++) {
            mods.refresh();
            EXPECT_EQ(mods.findMod("local-victim"), nullptr) << "scan " << scan;
            EXPECT_EQ(mods.findMod("local-vict-m"), nullptr) << "scan " << scan;
            const ModInfo* loner = mods.findMod("local-loner");
            ASSERT_NE(loner, nullptr);
            EXPECT_EQ(loner->folder, localMods() + "/loner");
        }
        EXPECT_EQ(warnings.count("they all spell the id local-victim and none holds it yet"), 3u);
        EXPECT_EQ(warnings.count("they all spell the id local-vict-m and none holds it yet"), 3u);
        for (const char* name : {"VICTIM", "victim", "Victim", "vict!m", "vict-m"})
            EXPECT_TRUE(warnings.contains(std::string((localMods() + "/" + name).c_str()))) << name;
    }

    // The player's own folder was there alone first: it holds the id from then on.
    for (const char* name : {"VICTIM", "Victim", "vict!m"})
        deletePath(localMods() + "/" + name, true);
    {
        ModManager mods(&m_registry);
        mods.refresh();
        ASSERT_NE(mods.findMod("local-victim"), nullptr);
    }
    for (const char* name : {"VICTIM", "Victim", "vict!m"})
        makeModFolder(localMods() + "/" + name, name, {"main.lua"});
    LogCapture warnings(LOG_WARNING);
    ModManager mods(&m_registry);
    for (int scan = 0; scan < 3; scan++) {
        mods.refresh();
        const ModInfo* victim = mods.findMod("local-victim");
        ASSERT_NE(victim, nullptr);
        EXPECT_EQ(victim->folder, localMods() + "/victim");
    }
    EXPECT_TRUE(warnings.contains("VICTIM refused: its id local-victim is already the id of " +
                                  std::string((localMods() + "/victim").c_str())));
    EXPECT_TRUE(warnings.contains("Victim refused"));
    EXPECT_TRUE(warnings.contains("vict!m refused"));
}

// A "mods.xml" written before folders were recorded knows the player's mod by id alone. An
// impostor folder that spells the same id - in any of a seeded sweep of spellings - and arrives
// before the first scan of this build takes neither the id nor the player's switch: both are
// refused until one is removed, and the settings keep no folder for the id meanwhile.
TEST_F(ModManagerTest, WithoutAHolderAnImpostorBesideThePlayersModTakesNothing)
{
    const TString own = localMods() + "/Victim Mod";
    makeModFolder(own, "Victim", {"main.lua"});
    std::vector<std::string> spellings = {"victim-mod", "Victim-Mod", "VICTIM MOD", "victim_mod", "victim.mod"};
    std::mt19937 rng(93);
    const char* separators[] = {" ", "-", "_", ".", "--"};
    for (int round = 0; round < 12; round++) {
        std::string word = std::string("victim") + separators[rng() % 5] + "mod";
        for (char& c : word)
            c = char(rng() % 2 ? toupper(c) : c);
        spellings.push_back(word);
    }
    for (const std::string& spelling : spellings) {
        const TString impostor = localMods() + "/" + spelling.c_str();
        if (impostor == own || sanitiseModIdPart(TString(spelling.c_str())) != "victim-mod")
            continue;
        // An earlier build's settings: the mod switched on, no folder recorded.
        writeModFile(ResourceManager::get().getSettingsPath("mods.xml"),
                     "<mods version=\"1.5.4\"><mod id=\"local-victim-mod\" active=\"true\" shown=\"true\"/></mods>");
        makeModFolder(impostor, "Impostor", {"main.lua"});
        LogCapture warnings(LOG_WARNING);
        for (int run = 0; run < 2; run++) {
            ModManager mods(&m_registry);
            mods.refresh();
            EXPECT_EQ(mods.findMod("local-victim-mod"), nullptr) << spelling;
            const ModEntryState* state = mods.getSettings()->entries.findValue("local-victim-mod");
            ASSERT_NE(state, nullptr) << spelling;
            EXPECT_TRUE(state->folder.isEmpty()) << spelling;
            EXPECT_TRUE(state->active) << spelling;
        }
        EXPECT_EQ(warnings.count("spell the id local-victim-mod and none holds it yet"), 2u) << spelling;
        deletePath(impostor, true);
    }
    // Alone again, the player's folder gets its id and holds it.
    ModManager mods(&m_registry);
    mods.refresh();
    ASSERT_NE(mods.findMod("local-victim-mod"), nullptr);
    EXPECT_STREQ(mods.findMod("local-victim-mod")->folder.c_str(), own.c_str());
}

// The player's mod keeps the id it was first given, whatever folder is dropped beside it later:
// a folder whose name maps to the same id - even one whose name is the id as it stands, which
// would win among folders that arrive together - is refused with a WARNING, on every scan and
// after a restart, and so cannot take the mod's switch and saved branch. Spellings that only look
// alike map to other ids. A seeded sweep of spellings (letter case, separators, look-alike
// letters) backs the table.
TEST_F(ModManagerTest, AnIdStaysWithTheFolderItWasFirstGivenTo)
{
    const TString own = localMods() + "/Victim Mod";
    makeModFolder(own, "Victim", {"main.lua"});
    {
        ModManager first(&m_registry);
        first.refresh();
        ASSERT_NE(first.findMod("local-victim-mod"), nullptr);
    }
    std::vector<std::string> spellings = {
        "victim-mod", "victim mod", "VICTIM MOD", "Victim-Mod", "victim_mod", "victim.mod", "Victim Mod ",
        "Vi\xd1\x81tim Mod",   // a Cyrillic es for the c
        "Victim\xc2\xa0Mod",   // a no-break space
        "Victim\xe2\x80\x90Mod",  // a Unicode hyphen
        "\xef\xbc\xb6ictim Mod",  // a full-width V
        "Victim Mod\xe2\x80\x8b", // a zero-width space
    };
    std::mt19937 rng(6);
    const char* separators[] = {" ", "-", "_", ".", "--", " - "};
    const char* alike[][2] = {{"i", "\xd1\x96"}, {"o", "\xd0\xbe"}, {"c", "\xd1\x81"}, {"M", "\xd0\x9c"}};
    for (int round = 0; round < 40; round++) {
        std::string word = std::string("Victim") + separators[rng() % 6] + "Mod";
        std::string spelled;
        for (char c : word) {
            if (rng() % 8 == 0) {
                bool replaced = false;
                for (const auto& pair : alike)
                    if (!replaced && c == pair[0][0]) {
                        spelled += pair[1];
                        replaced = true;
                    }
                if (replaced)
                    continue;
            }
            spelled += char(rng() % 2 ? toupper(c) : tolower(c));
        }
        spellings.push_back(spelled);
    }
    for (const std::string& spelling : spellings) {
        const TString impostor = localMods() + "/" + spelling.c_str();
        if (impostor == own)
            continue;
        makeModFolder(impostor, "Impostor", {"main.lua"});
        const TString id = TString("local-") + sanitiseModIdPart(TString(spelling.c_str()));
        LogCapture warnings(LOG_WARNING);
        for (int run = 0; run < 2; run++) {  // a scan, and the next run of the game
            ModManager mods(&m_registry);
            mods.refresh();
            mods.refresh();
            const ModInfo* victim = mods.findMod("local-victim-mod");
            ASSERT_NE(victim, nullptr) << spelling;
            EXPECT_STREQ(victim->folder.c_str(), own.c_str()) << spelling;
            if (id == "local-victim-mod")
                EXPECT_TRUE(warnings.contains("Mod folder " + std::string(impostor.c_str()) +
                                              " refused: its id local-victim-mod is already the id of " +
                                              std::string(own.c_str())))
                    << spelling;
            else
                EXPECT_STREQ(mods.findMod(id) ? mods.findMod(id)->folder.c_str() : "", impostor.c_str()) << spelling;
        }
        deletePath(impostor, true);
    }

    // While his folder is there the id waits for it, even when it does not load; once he has
    // removed it, a folder of that id takes it.
    deletePath(own + "/info.txt", false);
    makeModFolder(localMods() + "/victim-mod", "Newcomer", {"main.lua"});
    {
        LogCapture warnings(LOG_WARNING);
        ModManager mods(&m_registry);
        mods.refresh();
        EXPECT_EQ(mods.findMod("local-victim-mod"), nullptr);
        EXPECT_TRUE(warnings.contains("victim-mod refused: its id local-victim-mod is already the id of"));
    }
    deletePath(own, true);
    ModManager mods(&m_registry);
    mods.refresh();
    ASSERT_NE(mods.findMod("local-victim-mod"), nullptr);
    EXPECT_STREQ(mods.findMod("local-victim-mod")->folder.c_str(), (localMods() + "/victim-mod").c_str());
}

TEST_F(ModManagerTest, EverySourceIsFoundWithSanitisedIds)
{
    makeModFolder(localMods() + "/My Mod (2)", "Local");
    makeZipMod(localMods() + "/Pack.zip", "Zipped", {"main.xml"});
    writeModFile(localMods() + "/notes.txt");
    makeModFolder("mods/Built In", "Builtin", {"main.lua"});
    writeModFile("mods/stray.txt");
    makeModFolder("dlcs/Cindergate", "Pack", {"main.xml"});
    writeModFile("dlcs/readme.txt");
    makeModFolder(scratch("steam/7"), "From Steam");
    makeModFolder(scratch("pros/abc"), "From PROS");

    ListWorkshop pros("pros");
    ListWorkshop steam("steam");
    steam.items.push(WorkshopItemInfo{scratch("steam/7") + "/", "7", 1700000000});
    pros.items.push(WorkshopItemInfo{scratch("pros/abc"), "abc", 0});
    ModManager mods(&m_registry);
    mods.setWorkshops(&pros, &steam);
    mods.refresh();

    struct Case {
        const char* id;
        int32_t kind;
        bool local;
        const char* name;
    } cases[] = {
        {"local-my-mod--2-", MOD_SOURCE_LOCAL, true, "Local"},
        {"local-pack-zip", MOD_SOURCE_LOCAL, false, "Zipped"},
        {"builtin-built-in", MOD_SOURCE_BUILTIN, false, "Builtin"},
        {"dlc-cindergate", MOD_SOURCE_CONTENT_PACK, false, "Pack"},
        {"steam-7", MOD_SOURCE_STEAM, false, "From Steam"},
        {"pros-abc", MOD_SOURCE_PROS, false, "From PROS"},
    };
    EXPECT_EQ(mods.getMods().count(), 6);
    for (const Case& c : cases) {
        const ModInfo* mod = mods.findMod(c.id);
        ASSERT_NE(mod, nullptr) << c.id;
        EXPECT_EQ(mod->kind, c.kind) << c.id;
        EXPECT_EQ(mod->local, c.local) << c.id;
        EXPECT_STREQ(m_registry.getString(TString("mods.available.") + c.id + ".name").c_str(), c.name);
    }
    const ModInfo* fromSteam = mods.findMod("steam-7");
    EXPECT_EQ(fromSteam->time, 1700000000);
    EXPECT_FALSE(fromSteam->timeText.isEmpty());
    EXPECT_STREQ(fromSteam->folder.c_str(), scratch("steam/7").c_str());
    EXPECT_TRUE(m_registry.getBool("mods.available.local-pack-zip.playable"));
    EXPECT_TRUE(m_registry.getBool("mods.available.builtin-built-in.override"));
    EXPECT_EQ(m_registry.getInt("dlc.available.Quillmarsh"), 3);
    EXPECT_FALSE(m_registry.hasKey("dlc.available.Brasswick"));
    EXPECT_EQ(m_registry.getInt("mods.available.steam-7.steamtime"), 1700000000);
    // Re-reading the texts keeps the time the workshop gave.
    mods.refreshLocalisedTexts();
    EXPECT_EQ(mods.findMod("steam-7")->time, 1700000000);

    // A refresh leaves the tree as a rebuild would: a mod that is gone leaves no keys behind, and
    // a key nothing publishes goes; the node of a mod that stays is written over in place.
    RegistryNode* kept = m_registry.findNode("mods.available.steam-7", false);
    m_registry.setString("mods.available.pros-abc.stray", "x");
    deletePath(localMods() + "/My Mod (2)", true);
    mods.refresh();
    EXPECT_EQ(mods.findMod("local-my-mod--2-"), nullptr);
    EXPECT_FALSE(m_registry.hasKey("mods.available.local-my-mod--2-"));
    EXPECT_FALSE(m_registry.hasKey("mods.available.pros-abc.stray"));
    EXPECT_STREQ(m_registry.getString("mods.available.pros-abc.name").c_str(), "From PROS");
    EXPECT_EQ(m_registry.findNode("mods.available.steam-7", false), kept);

    // A mod folder that is a link to a folder elsewhere is read through the link.
    makeModFolder(scratch("elsewhere/Linked"), "Linked", {"main.xml"});
    ASSERT_EQ(symlink(scratch("elsewhere/Linked").c_str(), (localMods() + "/Linked").c_str()), 0);
    mods.refresh();
    ASSERT_NE(mods.findMod("local-linked"), nullptr);
    EXPECT_STREQ(mods.findMod("local-linked")->name.c_str(), "Linked");
    EXPECT_TRUE(mods.findMod("local-linked")->playable);
    EXPECT_TRUE(mods.findMod("local-linked")->isUnchangedOnDisk());
}

TEST_F(ModManagerTest, SettingsFileRoundTripsAndForgetsSteamItemsOnceSettled)
{
    makeModFolder("mods/Global", "Global", {"data/snd/a.ogg"});
    makeModFolder("mods/Level", "Level", {"main.xml"});
    const TString file = ResourceManager::get().getSettingsPath("mods.xml");
    writeModFile(file, "<mods version=\"0.9.0\">\n"
                    "<mod id=\"builtin-global\" active=\"true\" shown=\"true\"/>\n"
                    "<mod id=\"builtin-level\" active=\"true\"/>\n"
                    "<mod id=\"local-old\" active=\"false\" seltime=\"5\" subtime=\"6\"/>\n"
                    "<mod id=\"steam-99\" active=\"true\" seltime=\"10\" subtime=\"11\" shown=\"false\"/>\n"
                    "<other id=\"x\"/>\n"
                    "</mods>\n");
    ListWorkshop steam("steam");
    {
        ModManager mods(&m_registry);
        mods.setWorkshops(nullptr, &steam);
        EXPECT_EQ(mods.getSettings()->getSelectTime("local-old"), 5);
        EXPECT_EQ(mods.getSettings()->entries.count(), 4);
        mods.refresh();
        // Only known global mods are active.
        ASSERT_EQ(mods.getActiveGlobalMods().count(), 1);
        EXPECT_STREQ(mods.getActiveGlobalMods()[0].c_str(), "builtin-global");
        EXPECT_TRUE(m_registry.getBool("mods.available.builtin-global.active"));
        EXPECT_FALSE(m_registry.getBool("mods.available.builtin-level.active"));
        EXPECT_TRUE(m_registry.getBool("mods.shown.builtin-global"));
        EXPECT_FALSE(m_registry.getBool("mods.shown.builtin-level"));

        // While Steam is not settled the unknown Steam item stays; "seltime" is only kept for
        // Steam items.
        const TString text = mods.getSettings()->printXml();
        EXPECT_TRUE(text.contains("<mods version=\"1.5.4\">")) << text.c_str();
        EXPECT_TRUE(text.contains("id=\"steam-99\" active=\"true\" seltime=\"10\" subtime=\"11\" shown=\"false\""))
            << text.c_str();
        EXPECT_TRUE(text.contains("id=\"local-old\" active=\"false\" shown=\"false\"")) << text.c_str();
        steam.synchronised = true;
        EXPECT_FALSE(mods.getSettings()->printXml().contains("steam-99"));
    }
    // The destructor saved; a new manager reads the same choices back.
    ModManager again(&m_registry);
    again.setWorkshops(nullptr, &steam);
    EXPECT_EQ(again.getSettings()->entries.count(), 3);
    EXPECT_TRUE(again.getSettings()->entries.findValue("builtin-global")->active);
    EXPECT_EQ(again.getSettings()->entries.findValue("steam-99"), nullptr);
    EXPECT_EQ(again.getSettings()->version, TVersion(1, 5, 4));
}

TEST_F(ModManagerTest, BrokenSettingsFileStartsEmpty)
{
    for (const char* text : {"<mods version=\"1.5.4\"><mod id=", "<registry/>", "\x01\x02\x03"}) {
        writeModFile(ResourceManager::get().getSettingsPath("mods.xml"), text);
        ModManager mods(&m_registry);
        EXPECT_TRUE(mods.getSettings()->entries.isEmpty()) << text;
        mods.refresh();
    }
}

TEST_F(ModManagerTest, NewWorkshopItemsShowBoldUnlessTheLegacyRuleApplies)
{
    makeModFolder(scratch("steam/1"), "Item");
    makeModFolder(localMods() + "/Mine", "Mine");
    ListWorkshop steam("steam");
    steam.items.push(WorkshopItemInfo{scratch("steam/1"), "1", 5000});

    struct Case {
        const char* version;  // of "mods.xml"; null: no file
        bool synchronised;
        bool bold;
    } cases[] = {
        {nullptr, false, false},  // version 0.0.0, legacy: the exact time is taken
        {"1.5.4", false, true},
        {nullptr, true, true},    // a settled workshop that listed items ends the legacy rule
    };
    for (const Case& c : cases) {
        deletePath(ResourceManager::get().getSettingsPath("mods.xml"), false);
        if (c.version)
            writeModFile(ResourceManager::get().getSettingsPath("mods.xml"),
                      std::string("<mods version=\"") + c.version + "\"/>");
        steam.synchronised = c.synchronised;
        ModManager mods(&m_registry);
        mods.setWorkshops(nullptr, &steam);
        mods.refresh();
        ModEntryState* state = mods.getSettings()->entries.findValue("steam-1");
        ASSERT_NE(state, nullptr);
        if (c.synchronised) {
            // Seen again as new after the refresh that ended the rule.
            state->selectTime = 0;
            mods.publishModState("steam-1");
        }
        EXPECT_EQ(m_registry.getBool("mods.available.steam-1.showbold"), c.bold) << (c.version ? c.version : "-");
        EXPECT_NE(state->subscribeTime, 0);
        // A local mod never gets a select time, so its subscribe time follows every refresh.
        EXPECT_EQ(mods.getSettings()->getSelectTime("local-mine"), 0);
        EXPECT_FALSE(m_registry.getBool("mods.available.local-mine.showbold"));
    }
}

TEST_F(ModManagerTest, DataPathsRedirectOnlyWhileALevelLoadsOrPlays)
{
    makeModFolder(localMods() + "/Level Mod", "Level", {"main.xml", "data/ui/x.png", "data/snd/a.ogg"});
    makeModFolder("mods/First", "First", {"data/snd/a.ogg", "data/snd/b.ogg", "data/vox/a.vox.skv"});
    makeModFolder("mods/Second", "Second", {"data/snd/a.ogg", "data/snd/b.ogg", "data/snd/c.ogg"});
    ModManager mods(&m_registry);
    mods.refresh();
    ModEntryState on;
    on.active = true;
    mods.getSettings()->entries.set("builtin-first", on);
    mods.getSettings()->entries.set("builtin-second", on);
    mods.getSettings()->rebuildActiveList();
    // The first active global mod in the list wins between global mods.
    mods.activeGlobalMods().clear();
    mods.activeGlobalMods().push("builtin-first");
    mods.activeGlobalMods().push("builtin-second");
    mods.activateForLevel("local-level-mod");
    ASSERT_EQ(mods.getActiveDataMods().count(), 3);
    EXPECT_EQ(mods.getCurrentMod(), mods.findMod("local-level-mod"));

    const TString level = localMods() + "/Level Mod/data/";
    struct Case {
        int32_t state;
        const char* path;
        TString expected;
    } cases[] = {
        {kMenu, "data/ui/x.png", "data/ui/x.png"},
        {kLoading, "data/ui/x.png", level + "ui/x.png"},
        {kPlay, "data/ui/x.png", level + "ui/x.png"},
        {kPlay, "data/snd/a.ogg", level + "snd/a.ogg"},
        {kPlay, "data/snd/b.ogg", "mods/First/data/snd/b.ogg"},
        {kPlay, "data/snd/c.ogg", "mods/Second/data/snd/c.ogg"},
        {kPlay, "data/vox/a.vox", "mods/First/data/vox/a.vox"},
        {kPlay, "Data/ui/x.png", "Data/ui/x.png"},
        {kPlay, "data/UI/x.png", "data/UI/x.png"},
        {kPlay, "data/ui/none.png", "data/ui/none.png"},
        {kPlay, "shaders/ui/x.png", "shaders/ui/x.png"},
    };
    for (const Case& c : cases) {
        mods.setGameState(c.state);
        EXPECT_STREQ(mods.resolveDataPath(c.path).c_str(), c.expected.c_str()) << c.path << " in " << c.state;
    }

    // Through the resource manager, which confines the path before the mod sees it.
    ResourceManager::get().setDataPathResolver(&mods);
    mods.setGameState(kPlay);
    EXPECT_STREQ(resolveResourcePath("ui/x.png").c_str(), (level + "ui/x.png").c_str());
    EXPECT_TRUE(resolveResourcePath("../mods/First/data/snd/b.ogg").isEmpty());

    // A rescan replaces the records: nothing may point at the old ones.
    mods.refresh();
    EXPECT_EQ(mods.getCurrentMod(), nullptr);
    EXPECT_TRUE(mods.getActiveDataMods().isEmpty());
    EXPECT_STREQ(mods.resolveDataPath("data/ui/x.png").c_str(), "data/ui/x.png");

    // Leaving the level: the game's own files again.
    mods.activateForLevel("local-level-mod");
    mods.clearActiveMods();
    EXPECT_STREQ(mods.resolveDataPath("data/ui/x.png").c_str(), "data/ui/x.png");
    EXPECT_EQ(mods.getCurrentMod(), nullptr);
}

TEST_F(ModManagerTest, ArchiveModsRedirectToTheirEntries)
{
    makeZipMod(localMods() + "/Pack.zip", "Zipped", {"main.xml", "data/ui/x.png"});
    ModManager mods(&m_registry);
    mods.refresh();
    mods.activateForLevel("local-pack-zip");
    mods.setGameState(kLoading);
    EXPECT_STREQ(mods.resolveDataPath("data/ui/x.png").c_str(), (localMods() + "/Pack.zip/data/ui/x.png").c_str());
}

TEST_F(ModManagerTest, ModOfAPathComparesWholeComponents)
{
    makeModFolder(localMods() + "/Car", "Car");
    makeModFolder(localMods() + "/Carriage", "Carriage");
    makeModFolder(localMods() + "/Car/sub", "Nested");
    makeModFolder("mods/Tools", "Tools");
    ModManager mods(&m_registry);
    mods.refresh();
    const TString m = localMods();
    struct Case {
        TString path;
        const char* id;  // null: no mod
    } cases[] = {
        {m + "/Car/main.xml", "local-car"},
        {m + "/Car/scripts/a.lua", "local-car"},
        {m + "/Carriage/main.lua", "local-carriage"},
        {m + "/Car/sub/main.lua", "local-car"},  // a folder inside a mod is no mod of its own
        {m + "/Cars/main.lua", nullptr},
        {m + "/Car/../Carriage/main.lua", "local-carriage"},
        {m + "/Carriage/../Car/x.lua", "local-car"},
        {m + "//Car/./x.lua", "local-car"},
        {"mods/Tools/main.lua", "builtin-tools"},
        {"./mods/Tools/x.lua", "builtin-tools"},
        {"mods/Tools", nullptr},  // the folder itself is not inside it
        {"mods/ToolsExtra/x.lua", nullptr},
    };
    for (const Case& c : cases) {
        const ModInfo* mod = mods.findModByPath(c.path);
        if (!c.id) {
            EXPECT_EQ(mod, nullptr) << c.path.c_str();
            continue;
        }
        EXPECT_TRUE(mod && mod->id == c.id) << c.path.c_str() << " -> " << (mod ? mod->id.c_str() : "none");
    }
}

TEST_F(ModManagerTest, DroppedFolderBecomesAModAndItsChoiceSurvivesARestart)
{
    ModManager first(&m_registry);
    first.refresh();
    EXPECT_TRUE(first.getMods().isEmpty());

    // The player drops a folder with "info.txt" and "data/" into the documents "mods" folder.
    writeModFile(localMods() + "/Neon Lights/info.txt", "name = Neon Lights\nauthor = Me\ndescription = Glow\n");
    writeModFile(localMods() + "/Neon Lights/data/gfx/sky.png", "png");
    first.refresh();
    const ModInfo* mod = first.findMod("local-neon-lights");
    ASSERT_NE(mod, nullptr);
    EXPECT_TRUE(mod->override);
    EXPECT_STREQ(m_registry.getString("mods.available.local-neon-lights.listname").c_str(), "Neon Lights");

    // Switched on, as the "mods." command does.
    first.getSettings()->entries.findValue("local-neon-lights")->active = true;
    first.getSettings()->rebuildActiveList();
    first.shutdown();

    Registry fresh;
    ModManager second(&fresh);
    second.refresh();
    ASSERT_EQ(second.getActiveGlobalMods().count(), 1);
    EXPECT_STREQ(second.getActiveGlobalMods()[0].c_str(), "local-neon-lights");
    EXPECT_TRUE(fresh.getBool("mods.available.local-neon-lights.active"));
    second.activateForLevel("");
    second.setGameState(kPlay);
    EXPECT_STREQ(second.resolveDataPath("data/gfx/sky.png").c_str(),
                 (localMods() + "/Neon Lights/data/gfx/sky.png").c_str());
}

TEST_F(ModManagerTest, LocalisedTextsAndLanguageTables)
{
    struct French : ModLocalisation {
        int32_t languageIndex() override { return 1; }
        void loadModStrings(const TString& folder, bool modTable) override
        {
            loads.push_back((modTable ? "mod:" : "base:") + std::string(folder.c_str()));
        }
        std::vector<std::string> loads;
    } french;
    writeModFile("mods/Level/info.txt", "name = Level\nfr_name = Niveau\nauthor = a\nfr_description = Un niveau\n");
    writeModFile("mods/Level/main.xml");
    makeModFolder("mods/Spawner", "Spawner", {"prefabs/p.xml"});
    writeModFile("mods/Spawner/spawn.txt", "prefabs/p.xml : Things/P\n");
    makeModFolder("mods/Plain", "Plain");
    ModManager mods(&m_registry);
    mods.setLocalisation(&french);
    mods.refresh();
    EXPECT_STREQ(m_registry.getString("mods.available.builtin-level.name").c_str(), "Niveau");
    EXPECT_STREQ(m_registry.getString("mods.available.builtin-level.listname").c_str(), "Niveau");

    m_registry.setString("game.mod", "builtin-level");
    mods.activateForLevel("builtin-level");
    mods.refreshLocalisedTexts();
    EXPECT_STREQ(m_registry.getString("game.mod.title").c_str(), "Niveau");
    EXPECT_STREQ(m_registry.getString("game.mod.description").c_str(), "Un niveau");
    ASSERT_EQ(french.loads.size(), 2u);
    EXPECT_EQ(french.loads[0], "mod:mods/Level/data/texts/");
    EXPECT_EQ(french.loads[1], "base:mods/Spawner/data/texts/");

    // A mod that can no longer be read loses its texts.
    deletePath("mods/Plain/info.txt", false);
    mods.refreshLocalisedTexts();
    EXPECT_FALSE(m_registry.hasKey("mods.available.builtin-plain.name"));
}

TEST_F(ModManagerTest, DataFileIndexFollowsTheLevel)
{
    makeModFolder("mods/Level", "Level", {"main.xml", "data/a.png"});
    ModManager mods(&m_registry);
    mods.refresh();
    mods.activateForLevel("builtin-level");
    mods.setGameState(kPlay);
    writeModFile("mods/Level/data/Made/New.png");
    EXPECT_STREQ(mods.resolveDataPath("data/made/new.png").c_str(), "data/made/new.png");
    mods.updateDataFileIndex(true, "Made");
    EXPECT_TRUE(mods.findMod("builtin-level")->dataFiles.contains("made/new.png"));
    mods.updateDataFileIndex(false, "made");
    EXPECT_FALSE(mods.findMod("builtin-level")->dataFiles.contains("made/new.png"));
    EXPECT_TRUE(mods.findMod("builtin-level")->dataFiles.contains("a.png"));
}

// Links in a mod that lead out of its folder replace nothing: the game's own file stays.
TEST_F(ModManagerTest, LinkedFilesOutsideTheModReplaceNothing)
{
    ScratchFolder outside;
    ScratchFolder::writeFile(outside / "secret.lua", "leaked = true");
    ScratchFolder::writeFile(outside / "a.ogg", "outside sound");
    makeModFolder("mods/Linked", "Linked", {"data/ui/x.png", "data/ui/own.lua"});
    writeModFile("data/ui/hud.lua", "-- the game's HUD");
    ASSERT_EQ(symlink((outside / "secret.lua").c_str(), "mods/Linked/data/ui/hud.lua"), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), "mods/Linked/data/snd"), 0);
    ASSERT_EQ(symlink("own.lua", "mods/Linked/data/ui/alias.lua"), 0);
    // A mod whose description is a link to a file elsewhere is no mod.
    createFolder("mods/Borrowed");
    ASSERT_EQ(symlink((outside / "secret.lua").c_str(), "mods/Borrowed/info.txt"), 0);

    ModManager mods(&m_registry);
    mods.refresh();
    EXPECT_EQ(mods.findMod("builtin-borrowed"), nullptr);
    mods.activateForLevel("builtin-linked");
    mods.setGameState(kPlay);
    ResourceManager::get().setDataPathResolver(&mods);
    LogCapture log(LOG_WARNING);
    EXPECT_STREQ(resolveResourcePath("ui/hud.lua").c_str(), "data/ui/hud.lua");
    EXPECT_STREQ(resolveResourcePath("snd/a.ogg").c_str(), "data/snd/a.ogg");
    EXPECT_STREQ(resolveResourcePath("ui/x.png").c_str(), "mods/Linked/data/ui/x.png");
    EXPECT_STREQ(resolveResourcePath("ui/alias.lua").c_str(), "mods/Linked/data/ui/alias.lua");
    EXPECT_TRUE(log.contains("Refused file of mod builtin-linked that links outside its folder"));
}

// Two links back to the data folder made the index walk every branch down to the depth limit.
TEST_F(ModManagerTest, LinkLoopsInAModIndexEachFileOnce)
{
    makeModFolder("mods/Loop", "Loop", {"main.xml", "data/ui/x.png"});
    ASSERT_EQ(symlink(".", "mods/Loop/data/a"), 0);
    ASSERT_EQ(symlink(".", "mods/Loop/data/b"), 0);
    ModManager mods(&m_registry);
    mods.refresh();
    mods.activateForLevel("builtin-loop");
    const ModInfo* mod = mods.findMod("builtin-loop");
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(mod->dataFiles.count(), 1);
    EXPECT_TRUE(mod->dataFiles.contains("ui/x.png"));
}

TEST_F(ModManagerTest, CrashReportListsTheModsAndWhetherTheyAreOn)
{
    makeModFolder("mods/Global", "Global", {"main.lua"});
    writeModFile(ResourceManager::get().getSettingsPath("mods.xml"),
              "<mods version=\"1.5.4\"><mod id=\"builtin-global\" active=\"true\"/></mods>");
    ModManager mods(&m_registry);
    mods.refresh();
    TJson::Element root;
    mods.writeCrashInfo(root);
    EXPECT_STREQ(root.toJson(false).c_str(), "{\"active_mods\":[{\"Global\":{\"active\":true}}]}");
}
