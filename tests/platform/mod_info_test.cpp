// Mod records: "info.txt", the facts a folder gives, "spawn.txt" and the data-file lookup.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "../support/scratch_folder.h"

#include "platform/mods/mod_info.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"

namespace {

// A mod folder of files given as {path, content}; "/" in paths makes sub-folders.
class ModFolder {
public:
    explicit ModFolder(const std::string& name = "Mod") : m_path(m_scratch / name) { mkdir(m_path.c_str(), 0755); }

    // Writes over a file of the same name, which lets a test change "info.txt" and load the folder
    // again. Returning the object allows chained calls such as file(a).file(b).
    ModFolder& file(const std::string& relative, const std::string& content = "x")
    {
        const std::string full = m_path + "/" + relative;
        createFolder(getPathFolder(full.c_str()));
        ScratchFolder::writeFile(full, content);
        return *this;
    }
    TString path() const { return m_path.c_str(); }
    const ScratchFolder& scratch() const { return m_scratch; }

private:
    // Must stay declared before m_path: members are initialised in declaration order, and the
    // constructor builds m_path from this folder.
    ScratchFolder m_scratch;
    std::string m_path;
};

// Uses EXPECT_TRUE because the ASSERT macros return without a value and so cannot stand in a
// function that returns one. After a failed load the test goes on with whatever the record holds.
// The "builtin-" prefix of the default id matters too: InfoTextLines expects the matching kind.
ModInfo loaded(const ModFolder& folder, const char* id = "builtin-mod")
{
    ModInfo mod;
    EXPECT_TRUE(mod.load(id, folder.path())) << id;
    return mod;
}

} // namespace

TEST(ModInfoTest, InfoTextLines)
{
    // A line splits at its first "=", so "name = a=b" gives "a=b", and spaces around the value go.
    // Keys are case-sensitive: "Name" is passed over. "en_name" stands in for a missing "name"
    // whatever the line order, but a plain "name" leaves the English slot empty.
    struct Case {
        const char* text;
        const char* name;
        const char* englishName;
        const char* author;
    } cases[] = {
        {"en_name = A\nname = B\nauthor = x\n", "B", "A", "x"},
        {"name = B\nen_name = A\nauthor = x\n", "B", "A", "x"},
        {"en_name = A\nauthor = x\n", "A", "A", "x"},
        {"name = a=b\nauthor= x \n", "a=b", "", "x"},
        {"  # name = hidden\nname\nname = shown\r\nauthor = x", "shown", "", "x"},
        {"Name = upper\nname = lower\nauthor = x\nxx_name = unknown code\n", "lower", "", "x"},
    };
    for (const Case& c : cases) {
        ModFolder folder;
        folder.file("info.txt", c.text);
        ModInfo mod = loaded(folder);
        EXPECT_STREQ(mod.name.c_str(), c.name) << c.text;
        EXPECT_STREQ(mod.localisedNames[0].c_str(), c.englishName) << c.text;
        EXPECT_STREQ(mod.author.c_str(), c.author) << c.text;
        EXPECT_EQ(mod.kind, MOD_SOURCE_BUILTIN);
    }
    // A zero byte ends its line.
    ModFolder folder;
    // The length is given because a string built from the bare literal would stop at the zero
    // byte: 14 bytes up to the first line end, then 11 for the author line. The author must still
    // be read, or the load would fail.
    folder.file("info.txt", std::string("name = fir\0st\nauthor = x\n", 25));
    EXPECT_STREQ(loaded(folder).name.c_str(), "fir");
}

TEST(ModInfoTest, DescriptionsAndNoUpload)
{
    ModFolder folder;
    folder.file("info.txt", "name = n\nauthor = a\nfr_description = Bonjour\ndescription = Great mod [NoUpload]\n");
    ModInfo mod = loaded(folder);
    // The flag is case-sensitive; the removal is not.
    EXPECT_FALSE(mod.noUpload);
    // The space before the tag stays in the text.
    EXPECT_STREQ(mod.description.c_str(), "Great mod ");
    EXPECT_STREQ(mod.localisedDescriptions[1].c_str(), "Bonjour");

    folder.file("info.txt", "name = n\nauthor = a\ndescription = Great mod [noupload]\n");
    ModInfo again = loaded(folder);
    EXPECT_TRUE(again.noUpload);
    EXPECT_STREQ(again.description.c_str(), "Great mod ");
}

TEST(ModInfoTest, WhoMustHaveANameAndAuthor)
{
    // Comes first because the documents path is read from the resource manager on the next line.
    ResourceManager::get().initUserFolders();
    const TString documents = ResourceManager::get().getDocumentsFolder();
    const std::string local = std::string(documents.c_str()) + "/mods/Empty Mod";
    createFolder(local.c_str());
    // An empty description is enough here: the list name then comes from the folder's own name.
    ScratchFolder::writeFile(local + "/info.txt", "");
    ModInfo mod;
    ASSERT_TRUE(mod.load("local-empty-mod", local.c_str()));
    EXPECT_TRUE(mod.local);
    EXPECT_STREQ(mod.listName.c_str(), "Empty Mod");
    EXPECT_EQ(mod.kind, MOD_SOURCE_LOCAL);

    // Outside the documents folder, or as an archive, a mod needs both texts.
    ModFolder elsewhere;
    elsewhere.file("info.txt", "name = only a name\n");
    ModInfo workshop;
    EXPECT_FALSE(workshop.load("steam-1", elsewhere.path()));
    ModInfo archive;
    EXPECT_FALSE(archive.load("local-x-zip", (documents + "/mods/x.zip").c_str()));
    // The id starts with "local-", yet the flag stays false, so the prefix alone does not make a
    // mod local.
    EXPECT_FALSE(archive.local);
    // This folder lies outside the scratch folders, so it is removed by hand; a later scan of the
    // documents mods would otherwise find "Empty Mod".
    deletePath(documents + "/mods", true);

    ModInfo missing;
    EXPECT_FALSE(missing.load("builtin-none", (elsewhere.path() + "/nothing")));
}

TEST(ModInfoTest, FolderFactsAndTags)
{
    // User tags match without regard to case and within longer words: "Toolbox" gives Tool and
    // "Mapping" gives Map. They come out in a fixed order, so "Tools, Maps" becomes "Global, Map,
    // Tool". "main.xml" makes a mod playable Content, while "main.lua" or a data file makes it an
    // override.
    struct Case {
        const char* what;
        // Ends with a null that the loop below stops at, so a case holds at most two files.
        const char* files[3];
        const char* userTags;
        const char* id;
        bool loads;
        const char* tags;
        bool playable;
        bool override;
    } cases[] = {
        {"a level", {"main.xml", nullptr}, "", "builtin-a", true, "Content", true, false},
        {"data files", {"data/ui/x.png", nullptr}, "Tools, Maps", "builtin-a", true, "Global, Map, Tool", false, true},
        {"a global script", {"main.lua", nullptr}, "Toolbox", "builtin-a", true, "Global, Tool", false, true},
        {"mapping", {"options.lua", nullptr}, "Mapping, vehicles, ASSET", "builtin-a", true,
         "Global, Map, Asset, Vehicle", false, false},
        {"a binary level outside a pack", {"bin/main.bin", nullptr}, "", "builtin-a", false, "", false, false},
        {"a binary level of a pack", {"bin/main.bin", nullptr}, "", "dlc-a", true, "Content", true, false},
        {"spawnables", {"prefabs/car.xml", "spawn.txt", nullptr}, "", "builtin-a", true, "Global, Spawn", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModFolder folder;
        folder.file("info.txt", std::string("name = n\nauthor = a\ntags = ") + c.userTags + "\n");
        for (const char* const* f = c.files; *f; f++)
            folder.file(*f, std::string(*f) == "spawn.txt" ? "MOD/prefabs/car.xml : Vehicles/Car\n" : "x");
        ModInfo mod;
        ASSERT_EQ(mod.load(c.id, folder.path()), c.loads);
        if (!c.loads)
            continue;
        EXPECT_STREQ(mod.tags.c_str(), c.tags);
        EXPECT_EQ(mod.playable, c.playable);
        EXPECT_EQ(mod.override, c.override);
    }
}

TEST(ModInfoTest, SpawnListNamesOnlyFilesInsideTheMod)
{
    // An entry needs a path, a colon and a name, and the file must exist; the "MOD/" prefix and
    // the spaces are optional.
    struct Case {
        const char* line;
        bool counts;
    } cases[] = {
        {"MOD/prefabs/car.xml : Vehicles/Car", true},
        {"  prefabs/car.xml:Car  ", true},
        {"prefabs/car.xml :", false},
        {": Car", false},
        {"prefabs/missing.xml : Car", false},
        {"prefabs/car.xml Car", false},
        {"../Outside/secret.xml : Escape", false},
        {"prefabs/../../Outside/secret.xml : Escape", false},
        {"/etc/hostname : Absolute", false},
    };
    for (const Case& c : cases) {
        ModFolder folder;
        folder.file("info.txt", "name = n\nauthor = a\n").file("prefabs/car.xml");
        // A file beside the mod folder that a climbing path would reach.
        createFolder((folder.scratch().path() + "/Outside").c_str());
        // The file really exists, so the climbing cases fail because of where they lead:
        // "prefabs/../../Outside" goes up from "prefabs" to the mod, then to the scratch folder.
        ScratchFolder::writeFile(folder.scratch() / "Outside/secret.xml", "x");
        folder.file("spawn.txt", std::string("# spawnables\n") + c.line + "\n");
        // The load must succeed in each case: a bad spawn line costs the entry, not the mod.
        ModInfo mod = loaded(folder);
        EXPECT_EQ(mod.hasSpawnables(), c.counts) << c.line;
    }
}

TEST(ModInfoTest, DataFileLookup)
{
    ModFolder folder;
    folder.file("info.txt", "name = n\nauthor = a\n").file("data/ui/x.png").file("data/vox/a.vox.skv");
    ModInfo mod = loaded(folder);
    mod.dataFiles.set("ui/x.png", true);
    mod.dataFiles.set("vox/a.vox.skv", true);
    // Indexed but never written, so the lookup must also check the disk. "UI/x.png" fails for
    // another reason: index keys are case-sensitive.
    mod.dataFiles.set("ui/deleted.png", true);
    struct Case {
        const char* request;
        bool found;
        const char* file;
    } cases[] = {
        {"ui/x.png", true, "/data/ui/x.png"},
        {"vox/a.vox", true, "/data/vox/a.vox"},  // the file layer opens the ".skv" twin
        {"UI/x.png", false, ""},
        {"ui/deleted.png", false, ""},
        {"ui/other.png", false, ""},
    };
    for (const Case& c : cases) {
        TString out;
        EXPECT_EQ(mod.findDataFile(c.request, out), c.found) << c.request;
        if (c.found) {
            EXPECT_STREQ(out.c_str(), (folder.path() + c.file).c_str());
        }
    }
}

TEST(ModInfoTest, NamesAndPaths)
{
    // Letters become lower case, and other bytes than letters and digits become one dash each
    // without merging: " (" gives "--". Both accented letters below take two bytes in UTF-8, hence
    // two dashes apiece.
    EXPECT_STREQ(sanitiseModIdPart("My Mod (2)").c_str(), "my-mod--2-");
    EXPECT_STREQ(sanitiseModIdPart("Pack.zip").c_str(), "pack-zip");
    EXPECT_STREQ(sanitiseModIdPart("\xc3\x9cn\xc3\xaf").c_str(), "--n--");

    ModInfo mod;
    mod.name = "Plain";
    // The English name is preferred for the copy's folder, with characters that are unsuitable in
    // file names turned into spaces; once it is empty, the plain name serves.
    mod.localisedNames[0] = "a/b\\c:d\"e";
    EXPECT_STREQ(mod.getCopyFolderName().c_str(), "a b c d e");
    mod.localisedNames[0] = TString();
    EXPECT_STREQ(mod.getCopyFolderName().c_str(), "Plain");
    mod.localisedNames[3] = "Italiano";
    EXPECT_STREQ(mod.getNameForLanguage(3).c_str(), "Italiano");
    // Index 9 is what modLanguageIndex returns for an unknown code, one past "pl" at 8, and it
    // falls back to the plain name.
    EXPECT_STREQ(mod.getNameForLanguage(9).c_str(), "Plain");
    EXPECT_EQ(modLanguageIndex("pl"), 8);
    EXPECT_EQ(modLanguageIndex("xx"), 9);

    ScratchFolder scratch;
    const TString base = (scratch / "Mod").c_str();
    EXPECT_STREQ(makeUniquePath(base).c_str(), base.c_str());
    // The call above left the path free, as makeUniquePath creates nothing. With the base and " 2"
    // both taken, the next number tried is 3.
    createFolder(base);
    createFolder(base + " 2");
    EXPECT_STREQ(makeUniquePath(base).c_str(), (base + " 3").c_str());
}
