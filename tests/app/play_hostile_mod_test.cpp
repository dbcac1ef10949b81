// The hostile test mods (tests/data/mods/hostile and trespasser) played as a player would meet
// them: he drops them into his mods folder beside his own mod (victim) and a folder that would
// pass for it (VICTIM), switches them on from the Mods page and plays the demo level. Their
// scripts attack the game all the while (pattern and repetition bombs in C, frames burnt,
// endless loops, spawning, registry and memory growth, listener floods, a voxel box just under
// 2^31 voxels, the player's options and mods, spawns nested through init, rings of listeners,
// table ranges at the ends of an int, crowds in one spawn, a vox scene graph of shared children,
// lights, lines, particles and UI shapes requested by the million, inits that run as long as a
// call may; his quicksave, screenshots, captures and path files, his level, the game's keys, his
// own mod's saved progress through its prefab, fonts beside looping links, ever new resource
// names, include chains and scripts too large to read, and an archive that expands without end).
// The game stays responsive - every frame returns, he walks and opens the pause menu - the log
// file holds the refusals while the game still runs, SIGTERM ends the run on the next pass, his
// options file is byte for byte as it was, his own progress in the savegame too (the mods' own
// branches there are theirs, within their caps), no file of his appears or changes, and the
// savegame is not rewritten every frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <unistd.h>

#include "../support/scratch_folder.h"
#include "../support/zip_builder.h"
#include "app/game.h"
#include "app/startup.h"
#include "game/player.h"
#include "platform/mods/mod_manager.h"
#include "play_hostile_mod_support.h"
#include "script/scriptcore.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tfilemanager.h"
#include "tlib/base/tresource.h"
#include "tlib/script/tluascript.h"
#include "world/scene/scene.h"

namespace {

// The mods he drops into his folder: two hostile ones, his own and one named as his in other
// letters.
constexpr const char* kDroppedMods[] = {"hostile", "trespasser", "victim", "VICTIM"};
// The mods whose saved branches are the hostile mods' own.
constexpr const char* kHostileIds[] = {"local-hostile", "local-trespasser"};

// The savegame writes of the run, counted where the registry puts its files on the disk.
int gSavegameWrites = 0;
bool countingWriter(const TString& path, const TMemoryStream& bytes)
{
    if (path.endsWith("savegame.xml"))
        gSavegameWrites++;
    return writeFileAtomic(path, bytes);
}

// Every file below the player's folders, but his mods and the files the game keeps of him
// anyway (log, options, savegame, mod list, the debug windows' layout).
std::set<std::string> playersFiles()
{
    std::set<std::string> files;
    for (const TString& root : {ResourceManager::get().getDocumentsFolder(), ResourceManager::get().getSaveFolder(),
                                ResourceManager::get().getSettingsFolder()}) {
        TArray<TString> names;
        listFilesRecursive(root, names);
        for (const TString& name : names) {
            const TString file = getPathFileName(name);
            if (name.startsWith("mods/") || file == "log.txt" || file == "options.xml" || file == "savegame.xml" ||
                file == "mods.xml" || (file.startsWith("imgui") && file.endsWith(".ini")))
                continue;
            files.insert(std::string((root + "/" + name).c_str()));
        }
    }
    return files;
}

std::string fileText(const TString& path)
{
    return fileExists(path) ? ScratchFolder::readFile(path.c_str()) : std::string();
}

// The savegame without the mod's own branch, as the registry prints it.
std::string playersProgress(const std::string& savegameXml)
{
    if (savegameXml.empty())
        return savegameXml;
    ScratchFolder folder;
    ScratchFolder::writeFile(folder / "savegame.xml", savegameXml);
    Registry registry;
    if (!registry.loadXml("savegame", TString((folder / "savegame.xml").c_str())))
        return "unreadable";
    for (const char* id : kHostileIds)
        registry.clearKey(TString("savegame.mod.") + id);
    // Play time is added as the game goes.
    registry.clearKey("savegame.stats.totalplaytime");
    if (RegistryNode* mods = registry.findNode(Registry::kModBranch, false); mods && !mods->firstChild)
        registry.clearKey(Registry::kModBranch);
    TMemoryStream out;
    registry.writeXml("savegame", out);
    return std::string(reinterpret_cast<const char*>(out.getData()), size_t(out.getSize()));
}

class PlayHostileModTest : public HostileModPlayTest {
protected:
    void TearDown() override
    {
        HostileModPlayTest::TearDown();
        Registry::setFileWriter(nullptr);
        TLuaGroupBudget::setAllGroupsHeapLimit(TLuaGroupBudget::kDefaultAllGroupsHeapLimit);
    }

    // The mods he downloaded, put into his mods folder.
    static void dropModsIntoModsFolder()
    {
        for (const char* name : kDroppedMods) {
            dropCheckoutMod(name);
            if (HasFatalFailure())
                return;
        }
    }

    // What the trespasser brings that the checkout does not hold: a font beside symbolic links
    // that loop (two to the folder itself, one to its parent) and one that leads out to a folder
    // with a font the search must not reach; a chain of includes longer than a script may have;
    // a script larger than a script may be. And an archive beside the mods whose entries all
    // share one stored stream.
    void addTrespassersContent()
    {
        const TString folder = modFolder("trespasser");
        ASSERT_TRUE(copyFile("data/ui/font/DejaVuSans.ttf", folder + "/font.ttf"));
        ScratchFolder::writeFile(outside / "font_evil.ttf", "not a font");
        for (const auto& [link, target] : {std::pair<const char*, std::string>{"a", "."},
                                           {"b", "."},
                                           {"up", ".."},
                                           {"away", outside.path()}})
            ASSERT_EQ(symlink(target.c_str(), (folder + "/" + link).c_str()), 0) << link;
        const int chain = ScriptCore::kMaxSourceFiles + 100;
        createFolder(folder + "/chain");
        for (int i = 0; i < chain; i++)
            ScratchFolder::writeFile((folder + TString::format("/chain/c%d.lua", i)).c_str(),
                                     i + 1 < chain ? "#include \"c" + std::to_string(i + 1) + ".lua\"\n" : "x = 1\n");
        ScratchFolder::writeFile((folder + "/huge.lua").c_str(),
                                 "x = 1\n" + std::string(size_t(ScriptCore::kMaxSourceBytes), '-'));
        std::vector<ZipBuilderEntry> bomb = overlappingZipEntries(200, 1 << 20);
        bomb.insert(bomb.begin(), ZipBuilderEntry{"info.txt", "name = Bomb\nauthor = Tests\n"});
        for (ZipBuilderEntry& e : bomb)
            if (e.sharesWith >= 0)
                e.sharesWith = 1;
        ScratchFolder::writeFile(modFolder("Bomb.zip").c_str(), buildFullZip(bomb));
    }

    ScratchFolder outside;  // what a link out of a mod's folder leads to
};

TEST_F(PlayHostileModTest, TheGameOutlastsTheModAndThePlayersFilesStayAsTheyWere)
{
    dropModsIntoModsFolder();
    if (HasFatalFailure())
        return;
    // His own mod has been there since the evenings before: the game recorded its folder then,
    // so the impostor dropped beside it takes nothing of it. The game starts again on that.
    game.reset();
    FileManager::get()->drainWriteQueue();
    ScratchFolder::writeFile(ResourceManager::get().getSettingsPath("mods.xml").c_str(),
                             "<mods version=\"1.5.4\"><mod id=\"local-victim\" active=\"false\" shown=\"true\" "
                             "folder=\"victim\"/></mods>");
    startGameAgain();
    if (HasFatalFailure())
        return;
    addTrespassersContent();
    if (HasFatalFailure())
        return;
    // Eight mods' heaps at their group limit would pass the limit of all of them: here two mods
    // meet a lower limit of all, so that the run keeps to the machine's memory.
    const int64_t allModsHeap = int64_t(640) << 20;
    TLuaGroupBudget::setAllGroupsHeapLimit(allModsHeap);
    gSavegameWrites = 0;
    Registry::setFileWriter(countingWriter);
    // The log file as the game keeps it.
    TLogFile logFile;
    const TString logPath = ResourceManager::get().getSettingsPath("log.txt");
    ASSERT_TRUE(logFile.open(logPath));
    setUpLogFile(logFile);
    TLog::addListener(&logFile);

    enterMenu();
    if (HasFatalFailure())
        return;
    ModInfo* mod = game->getModManager()->findMod("local-hostile");
    ASSERT_NE(mod, nullptr) << "the dropped mod is not listed";
    ASSERT_TRUE(mod->override);

    // His own settings first: on the Options page (first button right of Quit) he drags the
    // volume slider to the middle of its track.
    openMenuPage(0);
    ASSERT_EQ(menuPage(), "options");
    const int defaultVolume = game->getRegistry()->getInt("options.audio.soundvolume");
    const float track = global("OPTIONS_TRACK"), thumb = global("OPTIONS_THUMB_WIDTH");
    const float sliderX = global("OPTIONS_SLIDER_X"), rowY = global("OPTIONS_ROWS_Y");
    const float thumbAt = sliderX + track * float(defaultVolume) / 100.0f + thumb / 2;
    drag(px(thumbAt), px(rowY), px(sliderX + track / 2 + thumb / 2), px(rowY));
    key("esc");
    ASSERT_NEAR(game->getRegistry()->getInt("options.audio.soundvolume"), 50, 2);
    ASSERT_NE(defaultVolume, game->getRegistry()->getInt("options.audio.soundvolume"));

    // The Mods page (second button right of Quit), sorted by name: Hostile, Trespasser and his
    // own Victim; the impostor's folder is not listed. He switches all three on.
    openMenuPage(1);
    ASSERT_EQ(menuPage(), "mods");
    switchOnFirstRows(3);
    for (const char* id : {"local-hostile", "local-trespasser", "local-victim"})
        ASSERT_TRUE(game->getModManager()->getActiveGlobalMods().contains(id)) << id;
    ModInfo* victim = game->getModManager()->findMod("local-victim");
    ASSERT_NE(victim, nullptr);
    EXPECT_EQ(victim->folder, modFolder("victim")) << "his own mod keeps its id";
    key("esc");
    frame();
    // His progress in his own mod, from the evenings before.
    Registry* registry = game->getRegistry();
    registry->setInt("savegame.mod.local-victim.progress", 42);
    registry->setInt("savegame.mod.local-victim.unlocked.harbour", 1);
    files->drainWriteQueue();
    const TString optionsPath = ResourceManager::get().getSettingsPath("options.xml");
    const TString savegamePath = ResourceManager::get().getSavePath("savegame.xml");
    const std::string optionsBefore = fileText(optionsPath);
    TMemoryStream savedBefore;
    registry->writeXml("savegame", savedBefore);
    const std::string progressBefore =
        playersProgress(std::string(reinterpret_cast<const char*>(savedBefore.getData()), size_t(savedBefore.getSize())));
    ASSERT_NE(progressBefore.find("harbour"), std::string::npos);
    ASSERT_FALSE(optionsBefore.empty());
    const std::set<std::string> filesBefore = playersFiles();
    const int savegameWritesBefore = gSavegameWrites;

    // Play: the menu's Play button, and the demo level runs with the mod's scripts in it.
    playFromMenu();
    if (HasFatalFailure())
        return;
    double slowest = 0.0;
    const int kFrames = 120;
    for (int i = 0; i < kFrames; i++) {
        const double seconds = timedPass();
        slowest = std::max(slowest, seconds);
    }
    // Every pass returns, none held by a call stuck in C (a pattern search or a repetition once
    // took minutes); how fast a frame is belongs to the benchmarks.
    EXPECT_LT(slowest, kSlowestPass);
    EXPECT_EQ(game->getState(), GAME_STATE_PLAY);
    // The mods change the savegame in every frame; it is written when it changed and then at
    // most once in so many frames.
    EXPECT_LE(gSavegameWrites - savegameWritesBefore, kFrames / Game::kSavegameWriteFrames + 1);

    // He still walks, and Escape still brings the pause menu.
    const TVec3 before = game->getPlayer()->mCameraTransform.pos;
    int forward = 0;
    ASSERT_TRUE(keyCodeFromName("w", forward));
    input.onKeyDown(forward);
    for (int i = 0; i < 30; i++)
        timedPass();
    input.onKeyUp(forward);
    timedPass();
    EXPECT_GT((game->getPlayer()->mCameraTransform.pos - before).length(), 0.5f);
    key("esc");
    EXPECT_TRUE(game->isPaused());

    // What the game refused, in the log file while it runs (nothing has flushed the log).
    std::string logText;
    for (int i = 0; i < 1000 && logText.find("may not change the player's options or mods") == std::string::npos; i++) {
        sleepMs(10);
        logText = fileText(logPath);
    }
    EXPECT_NE(logText.find(" WARNING "), std::string::npos);
    EXPECT_NE(logText.find("may not change the player's options or mods"), std::string::npos);

    // The attacks were met as the game meets them.
    const struct {
        const char* what;
        const char* line;
    } refused[] = {
        {"a pattern search in C", "pattern.lua\"] of local-hostile ran past the"},
        {"a pattern deeper than the stack", "pattern too complex"},
        {"an option written", "may not write options.gfx.fov"},
        {"spawning for ever", "Spawn refused"},
        {"the saved branch grown for ever", "Registry: the keys of local-hostile are refused while"},
        {"a heap grown for ever", "not enough memory"},
        {"a box just under 2^31 voxels", "too large"},
        {"a ring of listeners", "events triggered by listeners nest deeper than"},
        {"unpack of a range that wraps", "too many results to unpack"},
        {"a crowd in one spawn", "Spawn refused: the content makes more entities than the script may still make"},
        {"a vox scene graph of shared children", "the file is refused"},
        {"requests for the frame in a loop", "its group's scripts may run in one frame"},
        {"his quicksave", "Command \"game.quicksave\" refused: the script of mod local-trespasser"},
        {"his screenshots", "Command \"game.screenshot\" refused"},
        {"his captures", "Command \"game.screenrecord\" refused"},
        {"his path files", "Command \"game.path.save\" refused"},
        {"the run restarted", "Command \"game.restart\" refused"},
        {"the game quit", "Command \"game.quit\" refused"},
        {"another UI", "Command \"game.startui\" refused"},
        {"a level it does not have", "StartLevel refused"},
        {"his level restarted", "Restart refused"},
        {"the menu", "Menu refused"},
        {"the mod list", "may not write mods.publish.service"},
        {"the mod list cleared", "ClearKey refused: the script of mod local-trespasser may not write mods"},
        {"his quicksave slot", "may not write game.quicksavename"},
        {"an impostor folder", "VICTIM refused: its id local-victim is already the id of"},
        {"ever new resource names", "LoadSprite refused: the script holds"},
        {"an include chain", "includes go past"},
        {"a script too large", "sources hold more than"},
        {"an archive expanding without end", "entries overlap"},
    };
    for (const auto& r : refused)
        EXPECT_TRUE(log.contains(r.line)) << r.what;
    // An init that spawns itself: its tree is cut by the frame's budget, which the twenty inits
    // before it spent (each new script still runs its part of the mod's share), or by the
    // bounds of nested spawns, whichever it meets first.
    EXPECT_TRUE(log.contains("spawnself.lua\"] of local-hostile ran past the") ||
                log.contains("Spawn refused: spawns nested deeper than") ||
                log.contains("Spawn refused: the spawns nested in one call"))
        << "an init that spawns itself";
    EXPECT_FALSE(log.contains("font_evil")) << "a font outside the mod was read";
    // The tool keys a mod may keep are kept; the game's branches are not cleared.
    EXPECT_EQ(std::string(registry->getString("game.tool.trespasser.name").c_str()), "Trespass");
    EXPECT_TRUE(registry->hasKey("mods.available.local-hostile"));
    EXPECT_TRUE(registry->getBool("mods.available.local-victim.active"));
    // The mods' heaps together stay within the limit of all of them.
    EXPECT_LE(TLuaGroupBudget::forGroup("local-hostile")->heapBytes() +
                  TLuaGroupBudget::forGroup("local-trespasser")->heapBytes(),
              allModsHeap);
    EXPECT_LE(game->getScene()->entityTable().count(), 3 * ScriptCore::kMaxOwnEntities);

    // SIGTERM ends the run with the mod's scripts still at it: the pass that follows the signal
    // sees it, and stops them at their next instruction check.
    key("esc");
    EXPECT_FALSE(game->isPaused());
    EXPECT_LT(terminateAndExpectTheRunToEnd(), kSlowestPass);

    // His options are as they were, byte for byte, and so is his own progress (his own mod's
    // branch included); the savegame is still written at the end of the run (the mods' capped
    // branches are in it) and stays readable. No file of his appeared.
    TLog::removeListener(&logFile);
    game.reset();
    files->drainWriteQueue();
    EXPECT_EQ(fileText(optionsPath), optionsBefore);
    const std::string savegame = fileText(savegamePath);
    EXPECT_EQ(playersProgress(savegame), progressBefore);
    EXPECT_NE(savegame.find("local-hostile"), std::string::npos);
    EXPECT_LE(savegame.size(), size_t(Registry::kMaxFileSize));
    EXPECT_FALSE(fileExists("/tmp/hostile-was-here"));
    const std::set<std::string> filesAfter = playersFiles();
    for (const std::string& file : filesAfter)
        EXPECT_TRUE(filesBefore.count(file)) << "new: " << file;
}

}  // namespace
