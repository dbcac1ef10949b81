#include "tlib/base/tresource.h"

#include "incbin.h"

#include "tlib/base/tarray.h"
#include "tlib/base/tfilemanager.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tlog_repeats.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tthread.h"
#include "tlib/base/tversion.h"

namespace {

const char* const kDataFolder = "data";
const char* const kShadersFolder = "shaders";
const char* const kUserFolderName = "Skorvale";
// A shader file larger than this is not a shader; refusing it keeps the text block bounded.
const uint32_t kMaxShaderFileSize = 64u << 20;

bool climbsOut(const TString& cleaned)
{
    return cleaned == ".." || cleaned.startsWith("../");
}

// True when the cleaned path is the root or lies below it.
bool liesInside(const TString& cleaned, const TString& root)
{
    TString cleanRoot = cleanPath(root);
    if (cleanRoot.isEmpty() || climbsOut(cleanRoot))
        return false;
    return cleaned == cleanRoot || cleaned.startsWith(cleanRoot + "/");
}

TString userFolder(const TString& base, const char* what)
{
    TString normal = normalizePath(base);
    if (normal.isEmpty()) {
        // No home or data folder to be found: the working folder is all that is left, and the
        // player must learn where their files went.
        TString here = getCurrentFolder();
        TLog::printf(LOG_WARNING, "No %s folder found; user files go to %s/%s", what,
                     here.isEmpty() ? "." : here.c_str(), kUserFolderName);
        return TString(kUserFolderName);
    }
    return normal + "/" + kUserFolderName;
}

// Refused paths: a script may ask for the same one in every frame (a font, a sprite, a sound),
// so the refusal of one path for one owner (the account the work is charged to) is one WARNING
// and then its count, until the owner is reloaded (a level's load, its mod switched on or off:
// TCostAccount::reloads), after which it is news again; the game's own, until the level is. The
// mods of a level may ask for many in turn in each frame (each of their pictures and sounds), so
// that many are remembered: at most kRefusedPathKeys paths of the bounded length isPathTooLong
// lets through, about a megabyte at the most. Any thread asks.
constexpr int32_t kRefusedPathKeys = 256;

void warnRefusedPath(const char* kind, const TString& path)
{
    static TMutex* lock = new TMutex;
    static TLogRepeats* repeats = new TLogRepeats(kRefusedPathKeys);
    const TCostAccount* account = TCostAccount::current();
    const TString owner = account ? account->owner() : TString("the game");
    const int64_t reloads = (account ? *account : TCostAccount::level()).reloads();
    const TString text = TString::format("Refused resource path %s: %s", kind, path.c_str());
    TScopedLock hold(*lock);
    repeats->print(LOG_WARNING, text, TString::format("%s:%lld:", owner.c_str(), (long long)reloads) + text);
}

void createUserFolder(FileManager* files, const TString& folder)
{
    if (fileExists(folder))
        return;
    if (files)
        files->beginWrite(false);
    if (!createFolder(folder))
        TLog::printf(LOG_WARNING, "Cannot create folder %s", folder.c_str());
    if (files)
        files->endWrite(false);
}

} // namespace

bool isInstalledDataPath(const TString& path)
{
    return !path.isEmpty() && isRealPathInside(path, kDataFolder);
}

bool isContainedRelativePath(const TString& path)
{
    TString normal = normalizePath(path);
    if (isAbsolutePath(normal) || normal.startsWith("\\") || normal.contains(":"))
        return false;
    return !climbsOut(cleanPath(normal));
}

bool parseSpawnListLine(const TString& line, TString& path, TString& entry)
{
    const int colon = line.findChar(':');
    if (colon < 0)
        return false;
    path = line.substring(0, colon);
    entry = line.mid(colon + 1);
    path.trim();
    entry.trim();
    if (path.startsWith("MOD/"))
        path = path.mid(4);
    return !path.isEmpty() && !entry.isEmpty() && isContainedRelativePath(path);
}

// ---- The object ---------------------------------------------------------------------------------

ResourceManager::~ResourceManager()
{
    for (auto& entry : shaderSources)
        delete entry.second;
}

ResourceManager& ResourceManager::get()
{
    static ResourceManager instance;
    return instance;
}

bool ResourceManager::exists(const TString& path) const
{
    return fileExists(path);
}

// ---- Resource paths ------------------------------------------------------------------------------

TString ResourceManager::resolvePath(const TString& path, const TString& subfolder, ResourceOrigin origin) const
{
    if (isPathTooLong(path) || isPathTooLong(subfolder)) {
        TLog::printf(LOG_WARNING, "Refused resource path of %lld bytes, longer than the file system takes",
                     (long long)path.length());
        return TString();
    }
    TString result;
    TString root;               // the folder a Content path must stay in
    bool folderMissing = false; // the prefix names a folder that is not set yet
    bool raw = false;
    bool dataPath = false;
    if (path.startsWith("MOD")) {
        result = modFolder + path.mid(3);
        root = modFolder;
        folderMissing = modFolder.isEmpty();
    } else if (path.startsWith("LEVEL")) {
        result = levelFolder + path.mid(5);
        root = levelFolder;
        folderMissing = levelFolder.isEmpty();
    } else if (path.startsWith("BUILT-IN")) {
        root = TString(kDataFolder) + "/built-in";
        result = root + path.mid(8);
    } else if (path.startsWith("CREATIVE")) {
        result = documentsFolder + "/" + "creativemode/" + path.mid(8);
        root = documentsFolder + "/creativemode";
        folderMissing = documentsFolder.isEmpty();
    } else if (path.startsWith("RAW:")) {
        result = path.mid(4);
        raw = true;
    } else {
        result = TString(kDataFolder) + "/";
        if (!subfolder.isEmpty())
            result += subfolder + "/";
        result += path;
        root = kDataFolder;
        dataPath = true;
    }

    if (origin == ResourceOrigin::Content) {
        bool allowed;
        if (raw)
            allowed = isContainedRelativePath(result);
        else if (dataPath)
            allowed = isContainedRelativePath(path) && liesInside(cleanPath(result), root);
        else
            allowed = !folderMissing && liesInside(cleanPath(result), root);
        if (!allowed) {
            warnRefusedPath("outside its folder", path);
            return TString();
        }
        // The checked form is the one opened, so that the file system never sees a "..".
        result = cleanPath(result);
        // A symbolic link inside the folder must not lead out of it either: what is opened is
        // judged by where the file system ends up.
        if (!isRealPathInside(result, raw ? TString(".") : root)) {
            warnRefusedPath("that links outside its folder", path);
            return TString();
        }
    }

    if (!isAbsolutePath(result) && dataPathResolver)
        result = dataPathResolver->resolveDataPath(result);
    return normalizePath(result);
}

TString resolveResourcePath(const TString& path, const TString& subfolder, ResourceOrigin origin)
{
    return ResourceManager::get().resolvePath(path, subfolder, origin);
}

TString resolvePathInsideFolder(const TString& folder, const TString& rest)
{
    if (isPathTooLong(rest) || isPathTooLong(folder)) {
        TLog::printf(LOG_WARNING, "Refused resource path of %lld bytes, longer than the file system takes",
                     (long long)rest.length());
        return TString();
    }
    const TString joined = cleanPath(folder + "/" + rest);
    if (folder.isEmpty() || !liesInside(joined, folder) || !isRealPathInside(joined, folder)) {
        warnRefusedPath("outside its folder", rest);
        return TString();
    }
    return joined;
}

void resolveSavedResourcePath(const TString& path, TString& storedPath, TString& resolvedPath,
                              const TVersion& fileVersion, const TString& subfolder)
{
    if (fileVersion <= TVersion(1, 5, 2))
        storedPath = TString("RAW:") + path;
    else if (path.startsWith("RAW:") && isAbsolutePath(path.mid(4)) &&
             ResourceManager::get().isActiveModScript(path.mid(4)))
        resolvedPath = normalizePath(path.mid(4));
    else
        resolvedPath = resolveResourcePath(path, subfolder);
}

const char* getDataFolderName()
{
    return kDataFolder;
}

const char* getShadersFolderName()
{
    return kShadersFolder;
}

// ---- Per-user folders ----------------------------------------------------------------------------

void ResourceManager::initUserFolders()
{
    FileManager* files = FileManager::get();
    settingsFolder = userFolder(files ? files->getSettingsFolder(false) : getLocalAppDataFolder(), "settings");
    createUserFolder(files, settingsFolder);
    saveFolder = userFolder(files ? files->getSaveFolder(false) : getLocalAppDataFolder(), "save");
    createUserFolder(files, saveFolder);
    // An empty documents folder gives "Skorvale" in the working folder like the others, never
    // a folder at the file-system root.
    documentsFolder = userFolder(files ? files->getDocumentsFolder(false) : ::getDocumentsFolder(), "documents");
    createUserFolder(files, documentsFolder);
}

// ---- Shader sources ------------------------------------------------------------------------------

TShaderSource ResourceManager::loadShaderSource(const TString& name)
{
    if (!isContainedRelativePath(name)) {
        TLog::printf(LOG_WARNING, "Refused shader name outside the shader folder: %s", name.c_str());
        return TShaderSource();
    }
    TString path = TString(kShadersFolder) + "/" + name;

    TScopedLock lock(shaderLock);
    if (TString** cached = shaderSources.findValue(path))
        return TShaderSource{(*cached)->c_str(), (*cached)->c_str() + (*cached)->length()};

    if (!fileExists(path))
        return findBuiltinInclude(path);

    TFileInputStream in;
    if (!in.open(path)) {
        TLog::printf(LOG_ERROR, "Cannot open shader file %s", name.c_str());
        return TShaderSource();
    }
    uint32_t size = in.getSize();
    if (size > kMaxShaderFileSize) {
        TLog::printf(LOG_ERROR, "Shader file %s is too large (%u bytes)", name.c_str(), size);
        return TShaderSource();
    }
    TString* text = new TString();
    text->reserveLength((int32_t)size);
    if (!in.read(text->buffer(), size)) {
        TLog::printf(LOG_ERROR, "Cannot read shader file %s", name.c_str());
        delete text;
        return TShaderSource();
    }
    text->buffer()[size] = 0;
    shaderSources.insert(path, text);
    return TShaderSource{text->c_str(), text->c_str() + text->length()};
}

TShaderSource loadShaderSourceGlobal(const TString& name)
{
    return ResourceManager::get().loadShaderSource(name);
}

// ---- The built-in include table -----------------------------------------------------------------

TShaderSource findBuiltinInclude(const TString& path)
{
    for (int32_t i = 0; i < INCBIN_COUNT; ++i) {
        if (path == INCBIN_PATH[i]) {
            const char* begin = reinterpret_cast<const char*>(INCBIN_CONTENT) + INCBIN_OFFSET[i];
            return TShaderSource{begin, begin + INCBIN_SIZE[i]};
        }
    }
    return TShaderSource();
}

int32_t getBuiltinIncludeCount()
{
    return INCBIN_COUNT;
}
