// Resource paths (prefixes, subfolders, the refusals of content paths, the mod redirect), the
// per-user folders, and shader sources from disk, the cache and the built-in include table.
#include "tlib/base/tresource.h"

#include "../../support/log_capture.h"
#include "../../support/scratch_folder.h"
#include "../../support/test_data.h"
#include "../../support/working_folder.h"

#include "tlib/base/tfilemanager.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tversion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

std::string str(const TString& s)
{
    return s.c_str();
}

} // namespace

// ---- Resource paths ------------------------------------------------------------------------

TEST(ResourcePathTest, PrefixesForPlayerAndContentPaths)
{
    ResourceManager resources;
    resources.setModFolder("C:/mods/x");
    resources.setLevelFolder("data/level/harbour");
    resources.initUserFolders();
    std::string docs = str(resources.getDocumentsFolder());

    // "" in the content column: the path is refused when a level, mod or script hands it in.
    struct Case {
        const char* path;
        const char* subfolder;
        std::string user;
        std::string content;
    } cases[] = {
        {"MOD/a.lua", "", "C:/mods/x/a.lua", "C:/mods/x/a.lua"},
        {"MODEL.vox", "", "C:/mods/xEL.vox", ""}, // the mod folder's sibling
        {"mod/a.lua", "", "data/mod/a.lua", "data/mod/a.lua"},
        {"LEVEL/props\\crate.vox", "", "data/level/harbour/props/crate.vox", "data/level/harbour/props/crate.vox"},
        {"BUILT-IN/ui/logo.png", "", "data/built-in/ui/logo.png", "data/built-in/ui/logo.png"},
        {"CREATIVE/p.xml", "", docs + "/creativemode/p.xml", docs + "/creativemode/p.xml"},
        {"RAW:C:\\x\\y.png", "", "C:/x/y.png", ""},
        {"RAW:data/env/sky.png", "", "data/env/sky.png", "data/env/sky.png"},
        {"gfx/a.png", "env", "data/env/gfx/a.png", "data/env/gfx/a.png"},
        {"gfx/a.png", "", "data/gfx/a.png", "data/gfx/a.png"},
        {"gfx//a.png/", "", "data/gfx/a.png", "data/gfx/a.png"},
        {"gfx/old/../a.png", "", "data/gfx/old/../a.png", "data/gfx/a.png"}, // stays inside: cleaned
    };
    for (const Case& c : cases) {
        EXPECT_EQ(str(resources.resolvePath(c.path, c.subfolder, ResourceOrigin::User)), c.user) << c.path;
        EXPECT_EQ(str(resources.resolvePath(c.path, c.subfolder, ResourceOrigin::Content)), c.content) << c.path;
    }
    // Content is the default.
    EXPECT_EQ(str(resources.resolvePath("RAW:C:\\x\\y.png")), "");
}

TEST(ResourcePathTest, ContentPathsCannotLeaveTheirFolder)
{
    ResourceManager resources;
    resources.setModFolder("/home/p/mods/x");
    resources.setLevelFolder("data/level/harbour");
    resources.initUserFolders();

    const char* hostile[] = {
        "../etc/passwd",
        "gfx/../../etc/passwd",
        "gfx/./../../etc/passwd",
        "/etc/passwd",
        "\\etc\\passwd",
        "C:/Windows/win.ini",
        "C:\\Windows\\win.ini",
        "\\\\server\\share\\a.png",
        "MOD/../y/main.lua",
        "MOD/a/../../../secret",
        "MODx/main.lua",
        "LEVEL/../../../etc/passwd",
        "LEVEL\\..\\..\\..\\x",
        "BUILT-IN/../../x",
        "CREATIVE/../../../.ssh/id_rsa",
        "RAW:/etc/passwd",
        "RAW:../secret",
        "RAW:a/../../secret",
        "RAW:C:\\x\\y.png",
        "RAW:\\\\server\\share",
    };
    LogCapture log;
    for (const char* path : hostile) {
        EXPECT_EQ(str(resources.resolvePath(path, "env")), "") << path;
        // The player may still pick any of them.
        EXPECT_NE(str(resources.resolvePath(path, "env", ResourceOrigin::User)), "") << path;
    }
    EXPECT_TRUE(log.contains("Refused resource path outside its folder: RAW:../secret"));

    // A prefix whose folder is not set yet gives no path at all rather than one at the root.
    resources.setModFolder("");
    EXPECT_EQ(str(resources.resolvePath("MOD/main.lua")), "");
    EXPECT_EQ(str(resources.resolvePath("MOD/main.lua", "", ResourceOrigin::User)), "/main.lua");
}

// A script asking for the same refused path in every frame (a font, a sprite, music, a haptic) is
// one WARNING, then its count; another owner's refusal of it is told on its own.
TEST(ResourcePathTest, APathRefusedAgainAndAgainIsOneWarningWithACount)
{
    ScratchFolder mod;
    ResourceManager resources;
    resources.setModFolder(mod.path().c_str());
    resources.initUserFolders();
    LogCapture log(LOG_WARNING);
    for (const char* owner : {"refused-path-mod-a", "refused-path-mod-b"}) {
        TChargeTo charge(TCostAccount::of(owner));
        for (int call = 0; call < 100; call++)
            EXPECT_EQ(str(resources.resolvePath("MOD/../../again.png", "gfx")), "");
        for (int call = 0; call < 100; call++)
            EXPECT_EQ(str(resolvePathInsideFolder(mod.path().c_str(), "../again.ttf")), "");
    }
    // The first, then at 10 and 100, for each owner.
    EXPECT_EQ(log.count("Refused resource path outside its folder: MOD/../../again.png"), 6u) << log.text();
    EXPECT_EQ(log.count("Refused resource path outside its folder: ../again.ttf"), 6u) << log.text();
    EXPECT_TRUE(log.contains("(the same 100 times so far)")) << log.text();
}

// A mod whose scripts ask for many refused paths in turn in each frame (each of its pictures,
// sounds and fonts) is still told of each once, then counted; reloaded (a level's load), it is
// told again.
TEST(ResourcePathTest, ManyPathsRefusedInTurnAreEachOneWarningWithACount)
{
    ScratchFolder mod;
    ResourceManager resources;
    resources.setModFolder(mod.path().c_str());
    LogCapture log(LOG_WARNING);
    TChargeTo charge(TCostAccount::of("refused-paths-in-turn"));
    constexpr int kPaths = 64;
    for (int frame = 0; frame < 20; frame++)
        for (int i = 0; i < kPaths; i++)
            EXPECT_EQ(str(resources.resolvePath(TString::format("MOD/../in-turn-%d.png", i), "gfx")), "");
    // The first of each, then its count at 10.
    EXPECT_EQ(log.lines().size(), size_t(2 * kPaths)) << log.text();
    EXPECT_EQ(log.count("Refused resource path outside its folder: MOD/../in-turn-7.png"), 2u) << log.text();

    TCostAccount::of("refused-paths-in-turn").forgetRefusedWork();
    for (int i = 0; i < kPaths; i++)
        EXPECT_EQ(str(resources.resolvePath(TString::format("MOD/../in-turn-%d.png", i), "gfx")), "");
    EXPECT_EQ(log.lines().size(), size_t(3 * kPaths)) << log.text();
}

TEST(ResourcePathTest, RelativeResultsPassThroughTheModRedirect)
{
    struct Redirect : TDataPathResolver {
        TString resolveDataPath(const TString& path) override
        {
            seen.push(path);
            return path.startsWith("data/") ? TString("mods//m/") + path.mid(5) : path;
        }
        TArray<TString> seen;
    } redirect;

    ResourceManager resources;
    resources.setDataPathResolver(&redirect);
    resources.setModFolder("/home/p/mods/x");
    EXPECT_EQ(str(resources.resolvePath("gfx/a.png")), "mods/m/gfx/a.png"); // normalised after the redirect
    EXPECT_EQ(str(resources.resolvePath("MOD/a.lua")), "/home/p/mods/x/a.lua");
    ASSERT_EQ(redirect.seen.count(), 1); // absolute results are never redirected
    EXPECT_EQ(str(redirect.seen[0]), "data/gfx/a.png");

    resources.setDataPathResolver(nullptr);
    EXPECT_EQ(str(resources.resolvePath("gfx/a.png")), "data/gfx/a.png");
}

// A mod, a level and the data folder whose links point out of them: what is opened is judged by
// where the file system ends up, not by the text.
TEST(ResourcePathTest, SymbolicLinksCannotLeadContentOutOfItsFolder)
{
    ScratchFolder scratch;
    ScratchFolder outside;
    WorkingFolder cwd(scratch.path());
    ScratchFolder::writeFile(outside / "secret.lua", "leaked = true");
    const std::string mod = scratch / "mods/linked";
    ASSERT_TRUE(createFolder(TString((mod + "/data").c_str())));
    ASSERT_TRUE(createFolder("data/ui"));
    ASSERT_TRUE(createFolder("data/level/harbour"));
    ScratchFolder::writeFile(mod + "/own.lua", "x");
    ASSERT_EQ(symlink("own.lua", (mod + "/alias.lua").c_str()), 0);
    ASSERT_EQ(symlink((outside / "secret.lua").c_str(), (mod + "/main.lua").c_str()), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), (mod + "/etc").c_str()), 0);
    ASSERT_EQ(symlink((outside / "secret.lua").c_str(), "data/ui/hud.lua"), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), "data/gfx"), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), "data/level/harbour/props"), 0);
    ASSERT_EQ(symlink("../../..", "data/level/harbour/up"), 0);

    ResourceManager resources;
    resources.setModFolder(mod.c_str());
    resources.setLevelFolder("data/level/harbour");
    struct Case {
        const char* path;
        std::string content; // "" when refused
    } cases[] = {
        {"MOD/own.lua", mod + "/own.lua"},
        {"MOD/alias.lua", mod + "/alias.lua"}, // a link that stays inside
        {"MOD/later.lua", mod + "/later.lua"}, // not there (yet): nothing to follow
        {"MOD/main.lua", ""},
        {"MOD/etc/secret.lua", ""},
        {"ui/hud.lua", ""},
        {"gfx/secret.lua", ""},
        {"LEVEL/props/secret.lua", ""},
        {"LEVEL/up/secret.lua", ""},
        {"RAW:data/gfx/secret.lua", ""},
    };
    LogCapture log(LOG_WARNING);
    for (const Case& c : cases) {
        EXPECT_EQ(str(resources.resolvePath(c.path)), c.content) << c.path;
        // The player's own choices still go where the links lead.
        EXPECT_NE(str(resources.resolvePath(c.path, "", ResourceOrigin::User)), "") << c.path;
        // A script's "MOD/" path resolves by the same rule.
        if (std::string(c.path).rfind("MOD/", 0) == 0) {
            EXPECT_EQ(str(resolvePathInsideFolder(mod.c_str(), TString(c.path).mid(3))), c.content) << c.path;
        }
    }
    EXPECT_TRUE(log.contains("Refused resource path that links outside its folder: MOD/main.lua"));
    EXPECT_EQ(str(resolvePathInsideFolder(mod.c_str(), "/../../../etc/passwd")), "");
    EXPECT_EQ(str(resolvePathInsideFolder("", "own.lua")), "");
}

TEST(ResourcePathTest, PathsLongerThanTheSystemTakesAreRefusedAtOnce)
{
    ScratchFolder mod;
    ResourceManager resources;
    resources.setModFolder(mod.path().c_str());
    std::string huge(512 * 1024, 'a');
    for (size_t i = 1; i < huge.size(); i += 2)
        huge[i] = '/';
    LogCapture log(LOG_WARNING);
    for (const char* prefix : {"", "MOD/", "RAW:", "LEVEL/"}) {
        const TString path((prefix + huge).c_str());
        EXPECT_EQ(str(resources.resolvePath(path)), "") << prefix;
        EXPECT_EQ(str(resources.resolvePath(path, "", ResourceOrigin::User)), "") << prefix;
    }
    EXPECT_EQ(str(resolvePathInsideFolder(mod.path().c_str(), huge.c_str())), "");
    EXPECT_TRUE(log.contains("longer than the file system takes"));
    EXPECT_EQ(str(resources.resolvePath("a/b")), "data/a/b");
}

TEST(ResourcePathTest, SavedPathsDependOnTheFileVersion)
{
    TString stored = "stored", resolved = "resolved";
    resolveSavedResourcePath("data/env/sky.png", stored, resolved, TVersion(1, 5, 2), "env");
    EXPECT_EQ(str(stored), "RAW:data/env/sky.png");
    EXPECT_EQ(str(resolved), "resolved");

    stored = "stored";
    resolveSavedResourcePath("sky.png", stored, resolved, TVersion(1, 5, 3), "env");
    EXPECT_EQ(str(stored), "stored");
    EXPECT_EQ(str(resolved), "data/env/sky.png");
}

// ---- Per-user folders ----------------------------------------------------------------------

TEST(ResourceFoldersTest, UserFoldersComeFromTheFileManagerAndAreCreated)
{
    ScratchFolder scratch;
    WorkingFolder cwd(scratch.path());
    struct Files : FileManager {
        std::string local;
        int begins = 0, ends = 0;
        ~Files() override { drainWriteQueue(); }
        TString getAppDataFolder(bool) override { return local.c_str(); }
        TString getSaveFolder(bool) override { return local.c_str(); }
        void getSettingsDiskSpace(bool, uint64_t&, uint64_t&) override {}
        TString getDocumentsFolder(bool) override { return ""; } // the special folder was not found
        void getDocumentsDiskSpace(bool, uint64_t&, uint64_t&) override {}
        bool beginWrite(bool flag) override { EXPECT_FALSE(flag); begins++; return true; }
        bool endWrite(bool flag) override { EXPECT_FALSE(flag); ends++; return true; }
    } files;
    files.local = scratch.path() + "/local\\app";

    ResourceManager resources;
    EXPECT_EQ(str(resources.getSettingsPath("options.xml")), "/options.xml"); // before the folders exist
    LogCapture warnings(LOG_WARNING);
    resources.initUserFolders();
    // The player is told where the files went, by the folder's full name.
    EXPECT_EQ(warnings.count("No documents folder found; user files go to " + scratch.path() + "/Skorvale"), 1u);
    EXPECT_EQ(warnings.count("No settings folder found"), 0u);

    std::string local = scratch.path() + "/local/app/Skorvale";
    EXPECT_EQ(str(resources.getSettingsFolder()), local);
    EXPECT_EQ(str(resources.getSavePath("savegame.xml")), local + "/savegame.xml");
    // An empty documents folder stays relative instead of landing at the file-system root.
    EXPECT_EQ(str(resources.getDocumentsPath("screenshots")), "Skorvale/screenshots");
    EXPECT_TRUE(isFolder(local.c_str()));
    EXPECT_TRUE(isFolder("Skorvale"));
    // Settings and documents were created; the save folder is the settings folder, already there.
    EXPECT_EQ(files.begins, 2);
    EXPECT_EQ(files.ends, 2);
}

// ---- Shader sources ------------------------------------------------------------------------

TEST(ShaderSourceTest, DiskFileIsReadOnceAndItsTextStaysPut)
{
    ScratchFolder scratch;
    WorkingFolder cwd(scratch.path());
    mkdir("shaders", 0755);
    ScratchFolder::writeFile("shaders/fog.glsl", "float fog;");

    ResourceManager resources;
    TShaderSource first = resources.loadShaderSource("fog.glsl");
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(std::string(first.begin, first.end), "float fog;");

    // Many more shaders make the cache grow; the first text must not move.
    for (int i = 0; i < 40; i++) {
        std::string name = "s" + std::to_string(i) + ".glsl";
        ScratchFolder::writeFile("shaders/" + name, name);
        ASSERT_FALSE(resources.loadShaderSource(name.c_str()).isNull());
    }
    ScratchFolder::writeFile("shaders/fog.glsl", "changed on disk");
    TShaderSource again = resources.loadShaderSource("fog.glsl");
    EXPECT_EQ(again.begin, first.begin);
    EXPECT_EQ(std::string(first.begin, first.end), "float fog;");
}

TEST(ShaderSourceTest, FallsBackToTheBuiltInTable)
{
    ScratchFolder scratch;
    WorkingFolder cwd(scratch.path()); // no shaders folder here
    std::string onDisk = ScratchFolder::readFile(sourceFolder() + "/shaders/common.h");
    ASSERT_FALSE(onDisk.empty());

    ResourceManager resources;
    LogCapture log;
    TShaderSource builtIn = resources.loadShaderSource("common.h");
    ASSERT_FALSE(builtIn.isNull());
    EXPECT_EQ(std::string(builtIn.begin, builtIn.end), onDisk);
    EXPECT_GE(getBuiltinIncludeCount(), 1);

    EXPECT_TRUE(resources.loadShaderSource("missing.glsl").isNull());
    EXPECT_EQ(log.lines(), std::vector<std::string>{}); // a missing shader is the caller's to report
}

TEST(ShaderSourceTest, FailuresGiveNull)
{
    ScratchFolder scratch;
    WorkingFolder cwd(scratch.path());
    mkdir("shaders", 0755);
    ScratchFolder::writeFile("shaders/locked.glsl", "x");
    ScratchFolder::writeFile("secret.txt", "x");

    ResourceManager resources;
    LogCapture log;
    TFileOpenFunc old = setFileOpenFunc([](const char*, const char*) -> FILE* { return nullptr; });
    TShaderSource locked = resources.loadShaderSource("locked.glsl");
    setFileOpenFunc(old);
    EXPECT_TRUE(locked.isNull());
    EXPECT_TRUE(log.contains("Cannot open shader file locked.glsl"));

    // A name cannot reach outside the shader folder.
    EXPECT_TRUE(resources.loadShaderSource("../secret.txt").isNull());
    EXPECT_TRUE(resources.loadShaderSource("/etc/passwd").isNull());
}
