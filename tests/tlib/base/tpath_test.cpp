/*
 * Checks path handling on three levels: rules that work on text alone, operations on real files
 * and links in scratch folders, and zip archives addressed as if they were folders. Text rules and
 * link resolution run from tables of cases, while the file tests are sequences in which a step
 * relies on what earlier ones left on disk. Environment variables and the zip registry belong to
 * the whole process, so the tests that change them restore the old values or close their archives.
 */
#include "tlib/base/tpath.h"

#include "../../support/scratch_folder.h"
#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tzip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// A folder listing has no promised order, so the names are sorted before comparing. Duplicates are
// kept, which makes a file that was listed twice fail the check.
std::vector<std::string> sorted(const TArray<TString>& names)
{
    std::vector<std::string> out;
    for (const TString& n : names)
        out.push_back(n.c_str());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// The rows fix some easily missed rules. A leading pair of backslashes survives normalising, a
// lone slash becomes empty, and resolvePathDots leaves "." pieces alone. In "a/../../b" the first
// ".." removes a, while the second finds nothing to remove and stays, giving "../b". A name
// without a dot is returned whole as its extension, so an empty result can't be used to detect
// that case.
TEST(PathTest, PathText)
{
    struct Case {
        TString (*op)(const TString&);
        // Printed on failure, since the function pointer itself would tell the reader nothing.
        const char* name;
        const char* in;
        const char* out;
    } cases[] = {
        {normalizePath, "normalize", "C:\\Games\\\\Data\\", "C:/Games/Data"},
        {normalizePath, "normalize", "\\\\server\\share\\x", "\\\\server/share/x"},
        {normalizePath, "normalize", "/", ""},
        {normalizePath, "normalize", "a////b//", "a/b"},
        {normalizePath, "normalize", "/home/u/x", "/home/u/x"},
        {resolvePathDots, "dots", "a/b/../c", "a/c"},
        {resolvePathDots, "dots", "../x", "../x"},
        {resolvePathDots, "dots", "a/../../b", "../b"},
        {resolvePathDots, "dots", "a/./b", "a/./b"},
        {getPathFolder, "folder", "a/b/c.txt", "a/b"},
        {getPathFolder, "folder", "c.txt", ""},
        {getPathFolder, "folder", "a/b/", "a/b"},
        {getPathFileName, "file", "a/b/", ""},
        {getPathFileName, "file", "a\\b\\c.txt", "c.txt"},
        {getPathFileName, "file", "c.txt", "c.txt"},
        {getPathExtension, "extension", "a/b.tar.gz", ".gz"},
        {getPathExtension, "extension", "a/README", "README"},
        {getPathBaseName, "base", "a/b.tar.gz", "b.tar"},
        {getPathBaseName, "base", "a/README", "README"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.op(c.in).c_str(), c.out) << c.name << "(" << c.in << ")";

    EXPECT_TRUE(isAbsolutePath("C:\\x"));
    EXPECT_TRUE(isAbsolutePath("d:/x"));
    EXPECT_TRUE(isAbsolutePath("/usr/share"));
    // A colon counts only directly after a leading drive letter; here it is just part of a file
    // name.
    EXPECT_FALSE(isAbsolutePath("data/x:y"));
}

TEST(PathTest, CreateListAndDeleteFolders)
{
    ScratchFolder dir;
    TString a = (dir / "a").c_str();
    // Missing parents are made in the same call. The repeat below returns false although the
    // folder is there, so false alone doesn't mean the folder can't be used.
    EXPECT_TRUE(createFolder(a + "/b/c"));
    EXPECT_TRUE(isFolder(a + "/b"));
    EXPECT_FALSE(createFolder(a + "/b/c")); // exists already

    ScratchFolder::writeFile(dir / "a/b/one.txt", "12345");
    ScratchFolder::writeFile(dir / "a/top.txt", "x");
    EXPECT_TRUE(isFile(a + "/top.txt"));
    EXPECT_FALSE(isFile(a + "/b"));
    EXPECT_EQ(getFileSize(a + "/b/one.txt"), 5u);
    // A missing file reports 0, the same as an empty one. Callers who must tell them apart need
    // fileExists() or isFile().
    EXPECT_EQ(getFileSize(a + "/missing"), 0u);
    EXPECT_GT(getFileModifiedTime(a + "/top.txt"), 0);

    TArray<TString> names;
    // The last argument decides whether folders are listed along with files. Names come back
    // without the folder's path, and a trailing slash on the folder, as in the second call,
    // changes nothing.
    EXPECT_TRUE(listFolder(a, names, true));
    EXPECT_EQ(sorted(names), (std::vector<std::string>{"b", "top.txt"}));
    names.clear();
    EXPECT_TRUE(listFolder(a + "/", names, false));
    EXPECT_EQ(sorted(names), (std::vector<std::string>{"top.txt"}));
    names.push("kept");
    EXPECT_FALSE(listFolder(a + "/nothing", names, true));
    // The two names are top.txt from the last good listing and the one pushed by hand: a failed
    // listing leaves the array untouched.
    EXPECT_EQ(names.size(), 2);

    TArray<TString> files;
    listFilesRecursive(a, files);
    // The recursive form gives paths relative to the starting folder and lists files only, so "b"
    // doesn't appear on its own.
    EXPECT_EQ(sorted(files), (std::vector<std::string>{"b/one.txt", "top.txt"}));

    // Without the recursive flag a folder that still has content is refused and stays in place,
    // which the next line depends on.
    EXPECT_FALSE(deletePath(a + "/b", false)); // not empty
    EXPECT_TRUE(deletePath(a + "/b", true));
    EXPECT_FALSE(fileExists(a + "/b"));
    EXPECT_FALSE(deletePath(a + "/b", true)); // gone
    EXPECT_FALSE(deletePath("/dev/null", false)); // a device is never deleted
}

TEST(PathTest, RecursiveDeleteDoesNotFollowLinks)
{
    ScratchFolder dir;
    ScratchFolder outside;
    ScratchFolder::writeFile(outside / "keep.txt", "keep");
    TString tree = (dir / "tree").c_str();
    ASSERT_TRUE(createFolder(tree));
    // The link points to a folder outside the tree. The delete has to remove the link itself;
    // descending through it would destroy keep.txt.
    ASSERT_EQ(symlink(outside.path().c_str(), (dir / "tree/link").c_str()), 0);
    EXPECT_TRUE(deletePath(tree, true));
    EXPECT_FALSE(fileExists(tree));
    EXPECT_EQ(ScratchFolder::readFile(outside / "keep.txt"), "keep");
}

TEST(PathTest, MoveFileReplacesTarget)
{
    ScratchFolder dir;
    ScratchFolder::writeFile(dir / "new.tmp", "new");
    ScratchFolder::writeFile(dir / "file.xml", "old");
    // An existing target is replaced, so new content can be written to a temporary name first and
    // then moved over the old file. The second move fails because its source is gone.
    EXPECT_TRUE(moveFile((dir / "new.tmp").c_str(), (dir / "file.xml").c_str()));
    EXPECT_EQ(ScratchFolder::readFile(dir / "file.xml"), "new");
    EXPECT_FALSE(fileExists((dir / "new.tmp").c_str()));
    EXPECT_FALSE(moveFile((dir / "new.tmp").c_str(), (dir / "file.xml").c_str()));
}

TEST(PathTest, ZipPathsExistOnlyOnceRegistered)
{
    ScratchFolder dir;
    TString archive = (dir / "x.zip").c_str();
    {
        // The inner scope ends the writer's life before the archive is looked at by path.
        ZipFile zip;
        ASSERT_TRUE(zip.open(archive));
        TMemoryStream bytes;
        bytes.writeCString("hello");
        ASSERT_TRUE(zip.addBuffer("a.txt", bytes));
        ASSERT_TRUE(zip.close());
    }
    // An archive that exists on disk isn't searched until it is registered, so a path inside it
    // counts as missing even though the entry is there.
    EXPECT_FALSE(fileExists(archive + "/a.txt"));
    EXPECT_TRUE(fileExists(archive)); // the archive file itself is on disk
    ASSERT_TRUE(createFolder(archive + "/sub")); // opens and registers; makes no folder
    EXPECT_TRUE(fileExists(archive + "/a.txt"));
    EXPECT_TRUE(fileExists(archive + "/A.TXT")); // entries are found in any letter case
    EXPECT_FALSE(fileExists(archive + "/b.txt"));

    TArray<TString> entries;
    // The old entry must be gone afterwards: listFilesRecursive replaces the content of the array
    // for an archive instead of adding to it.
    entries.push("stale");
    listFilesRecursive(archive, entries);
    EXPECT_EQ(sorted(entries), (std::vector<std::string>{"a.txt"}));

    // Deleting the archive closes it in the registry first.
    EXPECT_TRUE(deletePath(archive, false));
    EXPECT_FALSE(fileExists(archive + "/a.txt"));

    // ".zip" anywhere names an archive: saves/old.zipped/x registers saves/old.zip.
    TString saves = (dir / "saves").c_str();
    ASSERT_TRUE(createFolder(saves));
    EXPECT_TRUE(createFolder(saves + "/old.zipped/x"));
    // The text is cut right after ".zip", so "ped/x" becomes a path inside the archive and no
    // folder is made on disk.
    EXPECT_FALSE(isFolder(saves + "/old.zipped"));
    EXPECT_TRUE(zipPathExists(saves + "/old.zip"));
    EXPECT_TRUE(closeZipArchive(saves + "/old.zip"));
    EXPECT_FALSE(fileExists(saves + "/old.zip")); // nothing was added, so nothing was written
}

TEST(PathTest, SpecialFoldersComeFromTheEnvironment)
{
    const char* saved = getenv("XDG_DATA_HOME");
    // Copied at once, because the text getenv returns may change or move when setenv runs. The
    // pointer is later used only to tell whether the variable was set at all.
    std::string keep = saved ? saved : "";
    setenv("XDG_DATA_HOME", "/tmp/skv-data//x/", 1);
    // The value goes through normalising: the double slash shrinks to one and the trailing slash
    // goes.
    EXPECT_STREQ(getLocalAppDataFolder().c_str(), "/tmp/skv-data/x");
    unsetenv("XDG_DATA_HOME");
    std::string home = getenv("HOME") ? getenv("HOME") : "";
    if (!home.empty()) {
        EXPECT_EQ(std::string(getLocalAppDataFolder().c_str()), home + "/.local/share");
    }
    if (saved)
        setenv("XDG_DATA_HOME", keep.c_str(), 1);

    EXPECT_STREQ(getDocumentsFolder().c_str(), normalizePath(getenv("XDG_DOCUMENTS_DIR")).c_str());
    // Depends on the test program's own file name ending in "tests"; renaming the program breaks
    // this line.
    EXPECT_TRUE(getExecutablePath().endsWith("tests"));
    EXPECT_TRUE(isFolder(getCurrentFolder()));
}

namespace {

// Sets (or, with null, removes) an environment variable for the life of a test.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : mName(name)
    {
        // The old value is copied into mOld before the variable changes, since the returned
        // pointer isn't guaranteed to survive setenv.
        const char* old = getenv(name);
        mHad = old != nullptr;
        if (old)
            mOld = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Objects in one scope are destroyed in reverse order, so two of them on the same variable
    // unwind correctly: the later one restores what the earlier one had set, then the earlier one
    // restores the original.
    ~ScopedEnv()
    {
        if (mHad)
            setenv(mName.c_str(), mOld.c_str(), 1);
        else
            unsetenv(mName.c_str());
    }

private:
    std::string mName, mOld;
    // Separates a variable that was unset from one that was set to an empty string, as the two
    // must be restored differently.
    bool mHad = false;
};

} // namespace

TEST(PathTest, DocumentsFolderFollowsTheUsersDirsFile)
{
    // A localised desktop names its documents folder in user-dirs.dirs; the environment still
    // comes first, and ~/Documents only when neither says anything.
    ScratchFolder dir;
    createFolder(TString((dir / "config").c_str()));
    // HOME has to be redirected too, because both the "$HOME" inside the file and the final
    // fallback are resolved against it.
    ScopedEnv home("HOME", dir.path().c_str());
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").c_str());
    ScopedEnv documents("XDG_DOCUMENTS_DIR", nullptr);

    struct Case {
        const char* file;   // user-dirs.dirs, or null for none
        std::string expected;
    };
    // The rows cover, in order, no file, a "$HOME" prefix among comments and other keys, an
    // absolute path with escaped quotes, and a relative path. The relative one is rejected and
    // leads to the same fallback as having no file.
    const Case cases[] = {
        {nullptr, dir / "Documents"},
        {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
         dir / "Dokumente"},
        {"XDG_DOCUMENTS_DIR=\"/srv/papers/my \\\"docs\\\"\"\n", "/srv/papers/my \"docs\""},
        {"XDG_DOCUMENTS_DIR=\"relative/not/allowed\"\n", dir / "Documents"},
    };
    for (const Case& c : cases) {
        std::string file = dir / "config/user-dirs.dirs";
        // Clears the file of the previous case, otherwise a row without one would read old
        // content. In the first round there is nothing to remove, and the failure is ignored.
        remove(file.c_str());
        if (c.file)
            ScratchFolder::writeFile(file, c.file);
        EXPECT_EQ(std::string(getDocumentsFolder().c_str()), c.expected) << (c.file ? c.file : "no file");
    }
    // The file from the last case is still in place, so this shows the variable winning over it.
    // It is also destroyed before the earlier guard on the same variable.
    ScopedEnv override("XDG_DOCUMENTS_DIR", "/elsewhere/docs");
    EXPECT_STREQ(getDocumentsFolder().c_str(), "/elsewhere/docs");
}

TEST(PathTest, FileSizeOfAFolderIsZero)
{
    ScratchFolder dir;
    ScratchFolder::writeFile(dir / "five.bin", "12345");
    EXPECT_EQ(getFileSize(TString((dir / "five.bin").c_str())), 5u);
    // The file system commonly reports a non-zero size for a folder, so the type has to be checked
    // before the size is used.
    EXPECT_EQ(getFileSize(TString(dir.path().c_str())), 0u);
    EXPECT_EQ(getFileSize(TString((dir / "missing").c_str())), 0u);
}

TEST(PathTest, RecursiveListingVisitsEachRealFolderOnceAndStaysInside)
{
    ScratchFolder dir;
    ScratchFolder outside;
    ScratchFolder::writeFile(outside / "secret.txt", "s");
    TString data = (dir / "data").c_str();
    ASSERT_TRUE(createFolder(data + "/sub"));
    ScratchFolder::writeFile(dir / "data/sub/one.txt", "1");
    // A link back to the folder itself: followed, it lists the file again at every depth.
    ASSERT_EQ(symlink(".", (dir / "data/a").c_str()), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), (dir / "data/out").c_str()), 0);
    TArray<TString> files;
    listFilesRecursive(data, files);
    // The file appears once, with neither "a/sub/one.txt" through the loop nor "out/secret.txt"
    // from the other folder.
    ASSERT_EQ(sorted(files), (std::vector<std::string>{"sub/one.txt"}));

    // Two such links branch at every level; the walk still ends at once.
    ASSERT_EQ(symlink(".", (dir / "data/b").c_str()), 0);
    // A relative link is resolved from the folder that holds it, so this one leads from data/sub
    // back to data and closes a second kind of loop.
    ASSERT_EQ(symlink("..", (dir / "data/sub/up").c_str()), 0);
    files.clear();
    // With a trailing slash on the start folder the relative names must come out the same, without
    // a leading slash.
    listFilesRecursive(data + "/", files);
    EXPECT_EQ(sorted(files), (std::vector<std::string>{"sub/one.txt"}));
}

TEST(PathTest, RealPathsFollowLinksAndDotDots)
{
    ScratchFolder dir;
    ScratchFolder outside;
    // The scratch folder may itself be reached through a link. The expected paths are therefore
    // built from its resolved form, or they would differ from the results on such systems.
    const TString root = getRealPath(dir.path().c_str());
    const TString away = getRealPath(outside.path().c_str());
    ASSERT_FALSE(root.isEmpty());
    ASSERT_TRUE(createFolder((dir / "mod/sub").c_str()));
    ScratchFolder::writeFile(dir / "mod/own.lua", "x");
    ScratchFolder::writeFile(outside / "secret.lua", "s");
    ASSERT_EQ(symlink((outside / "secret.lua").c_str(), (dir / "mod/passwd.lua").c_str()), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), (dir / "mod/etc").c_str()), 0);
    ASSERT_EQ(symlink("own.lua", (dir / "mod/alias.lua").c_str()), 0);
    // Starting in mod/sub, "../.." climbs to the scratch folder, so "sub/up/x" ends up beside mod
    // although the text of the path never seems to leave it.
    ASSERT_EQ(symlink("../..", (dir / "mod/sub/up").c_str()), 0);
    const TString mod = (dir / "mod").c_str();

    // Links are followed as far as the path exists and the rest is appended as text, which is why
    // files not made yet still get a result. In "missing/../../x" the first ".." cancels the
    // missing folder and the second leaves mod, giving root + "/x".
    struct Case {
        const char* below; // inside the mod folder
        TString real;
        bool inside;
    } cases[] = {
        {"own.lua", root + "/mod/own.lua", true},
        {"alias.lua", root + "/mod/own.lua", true},        // a link that stays inside
        {"./sub/../own.lua", root + "/mod/own.lua", true},
        {"new/file.txt", root + "/mod/new/file.txt", true}, // not made yet
        {"passwd.lua", away + "/secret.lua", false},
        {"etc/secret.lua", away + "/secret.lua", false},
        {"etc/not-there.lua", away + "/not-there.lua", false},
        {"sub/up/x", root + "/x", false},                   // the link's ".." is the file system's
        {"missing/../../x", root + "/x", false},
        {"archive.zip/data/a.lua", root + "/mod/archive.zip/data/a.lua", true},
    };
    for (const Case& c : cases) {
        const TString path = mod + "/" + c.below;
        EXPECT_STREQ(getRealPath(path).c_str(), c.real.c_str()) << c.below;
        // The folder is passed as written, not in resolved form, so the function has to resolve
        // both sides before comparing them.
        EXPECT_EQ(isRealPathInside(path, mod), c.inside) << c.below;
    }
    // The folder's own sibling with a longer name is not inside it.
    ASSERT_TRUE(createFolder((dir / "model").c_str()));
    EXPECT_FALSE(isRealPathInside((dir / "model/a").c_str(), mod));
    // An empty folder contains nothing. As a bare prefix it would match every path, and
    // getRealPath returns an empty string when it refuses its input.
    EXPECT_FALSE(isRealPathInside(mod, ""));
}

TEST(PathTest, LongPathsCostTheirLengthAndAreRefusedAboveTheLimit)
{
    // Half a megabyte of pieces: the square of its length would take minutes.
    std::string text;
    for (int i = 0; i < 128 * 1024; ++i)
        text += i % 2 ? "b\\" : "a//";
    const TString path(text.c_str());
    const TString normal = normalizePath(path);
    // Each of the 131072 pieces shrinks to a letter and a slash, and the final slash is dropped:
    // 262144 - 1 = 262143.
    EXPECT_EQ(normal.length(), 128 * 1024 * 2 - 1);
    EXPECT_TRUE(normal.startsWith("a/b/a/b/"));
    // The ".." removes the last "b" and "c" takes its place, so the length is unchanged. On the
    // next line nothing replaces it, and the result is shorter by "/b", two characters.
    EXPECT_EQ(cleanPath(path + "/../c").length(), normal.length());
    EXPECT_EQ(resolvePathDots(path + "/..").length(), normal.length() - 2);

    EXPECT_TRUE(isPathTooLong(path));
    // The limit is inclusive: a path of exactly the maximum length is accepted, and one more
    // character is refused.
    EXPECT_FALSE(isPathTooLong(TString(std::string(getMaxPathLength(), 'x').c_str())));
    EXPECT_TRUE(isPathTooLong(TString(std::string(getMaxPathLength() + 1, 'x').c_str())));
    // The text functions above handle this path, but resolving it on disk is refused with an empty
    // result, which callers must check for.
    EXPECT_TRUE(getRealPath(path).isEmpty());
}
