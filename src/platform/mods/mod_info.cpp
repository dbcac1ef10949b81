// Mod records: "info.txt", "spawn.txt", the derived facts and the data-file lookup.
#include "platform/mods/mod_info.h"

#include <cstring>

#include "os/os_file.h"
#include "tlib/base/tarray.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"

namespace {

const char* const kLanguageCodes[kModLanguageCount] = {"en", "fr", "es", "it", "de", "sc", "jp", "ru", "pl"};

ModLocalisation* gLocalisation = nullptr;

int32_t kindOfId(const TString& id)
{
    if (id.startsWith("builtin-"))
        return MOD_SOURCE_BUILTIN;
    if (id.startsWith("dlc-"))
        return MOD_SOURCE_CONTENT_PACK;
    if (id.startsWith("steam-"))
        return MOD_SOURCE_STEAM;
    if (id.startsWith("local-"))
        return MOD_SOURCE_LOCAL;
    if (id.startsWith("pros-"))
        return MOD_SOURCE_PROS;
    return MOD_SOURCE_NONE;
}

// The language index of a "<code>_name" or "<code>_description" key; -1 when it is not one of
// the nine codes.
int32_t languageOfKey(const TString& key, const char* suffix)
{
    if (!key.endsWith(suffix))
        return -1;
    const int32_t index = modLanguageIndex(key.substring(0, key.length() - int64_t(strlen(suffix))));
    return index < kModLanguageCount ? index : -1;
}

// Which of the files that tell what a mod is lie in its folder. A folder on disk is listed once
// (a scan reads hundreds of mods, and one listing costs less than a test per file); an archive
// is asked entry by entry.
struct ModFolderFacts {
    bool mainXml = false;
    bool binaryMain = false;
    bool data = false;
    bool mainLua = false;
    bool optionsLua = false;
    bool spawnList = false;

    // From the open folder when there is one (the listing closes it), else by its path.
    static ModFolderFacts of(const TString& folder, OsFolder& open)
    {
        ModFolderFacts facts;
        // The listing itself tells whether there is a folder: no separate test first.
        TArray<TString> names;
        auto collect = [](void* context, const char* name) { static_cast<TArray<TString>*>(context)->push(name); };
        const bool listed = open.isOpen() ? open.list(collect, &names)
                                          : !folder.contains(".zip") && osListFolder(folder.c_str(), collect, &names);
        if (!listed) {
            facts.mainXml = fileExists(folder + "/main.xml");
            facts.binaryMain = fileExists(folder + "/bin/main.bin");
            facts.data = fileExists(folder + "/data");
            facts.mainLua = fileExists(folder + "/main.lua");
            facts.optionsLua = fileExists(folder + "/options.lua");
            facts.spawnList = true;  // hasSpawnables finds out
            return facts;
        }
        bool bin = false;
        for (const TString& name : names) {
            const char* n = name.c_str();
            facts.mainXml = facts.mainXml || strcmp(n, "main.xml") == 0;
            facts.data = facts.data || strcmp(n, "data") == 0;
            facts.mainLua = facts.mainLua || strcmp(n, "main.lua") == 0;
            facts.optionsLua = facts.optionsLua || strcmp(n, "options.lua") == 0;
            facts.spawnList = facts.spawnList || strcmp(n, "spawn.txt") == 0;
            bin = bin || strcmp(n, "bin") == 0;
        }
        facts.binaryMain = bin && fileExists(folder + "/bin/main.bin");
        return facts;
    }
};

} // namespace

int32_t modLanguageIndex(const TString& code)
{
    for (int32_t i = 0; i < kModLanguageCount; i++)
        if (code == kLanguageCodes[i])
            return i;
    return kModLanguageCount;
}

void ModInfo::setLocalisation(ModLocalisation* localisation)
{
    gLocalisation = localisation;
}

ModLocalisation* ModInfo::localisation()
{
    return gLocalisation;
}

int32_t ModInfo::currentLanguage()
{
    const int32_t index = gLocalisation ? gLocalisation->languageIndex() : 0;
    return index >= 0 && index < kModLanguageCount ? index : kModLanguageCount;
}

bool ModInfo::load(const TString& modId, const TString& modFolder)
{
    // A reload keeps the texts the data-file lookup of a loading level reads, rather than
    // rewriting them with the same value.
    if (id != modId)
        id = modId;
    if (folder != modFolder)
        folder = modFolder;
    name = TString();
    author = TString();
    tags = TString();
    timeText = TString();
    time = 0;
    const TString documents = ResourceManager::get().getDocumentsFolder();
    local = !documents.isEmpty() && folder.startsWith(documents + "/");
    if (folder.endsWith(".zip"))
        local = false;
    playable = false;
    override = false;
    noUpload = false;
    loaded = false;
    spawnables = false;

    const TString infoPath = folder + "/info.txt";
    // A real folder is examined through one open handle, so that its path is walked once; a
    // link, an archive entry or a folder that does not open takes the path calls.
    OsFolder open;
    if (!folder.contains(".zip"))
        open.open(folder.c_str());
    infoStamp = open.isOpen() ? open.fileStamp("info.txt") : osFileStamp(infoPath.c_str());
    folderStamp = open.isOpen() ? open.stamp() : osFileStamp(folder.c_str());
    // A file that is no link, directly in the folder, lies inside it however the folder itself
    // resolves: only a link (or an archive entry) needs the full test, which resolves both paths.
    const bool plainFile = infoStamp.regular && !infoStamp.link;
    // Only the head is read; lines past it are not the record's. A plain file is read straight
    // (a scan reads hundreds); an archive entry or a link goes through the file stream.
    TArray<char> head;
    uint32_t size = 0;
    uint32_t headSize = 0;
    if (plainFile) {
        size = infoStamp.size < int64_t(UINT32_MAX) ? uint32_t(infoStamp.size) : UINT32_MAX;
        head.resize(int32_t(size < kModInfoHeadBytes ? size : kModInfoHeadBytes));
        const int64_t read = open.isOpen() ? open.readHead("info.txt", head.data(), size_t(head.count()))
                                           : osReadFileHead(infoPath.c_str(), head.data(), size_t(head.count()));
        if (read < 0)
            return false;
        headSize = uint32_t(read);
    } else {
        TFileInputStream in;
        if (!holdsFile(infoPath) || !in.open(infoPath))
            return false;
        size = in.getSize();
        headSize = size < kModInfoHeadBytes ? size : kModInfoHeadBytes;
        head.resize(int32_t(headSize));
        if (headSize > 0 && !in.read(head.data(), headSize)) {
            TLog::printf(LOG_ERROR, "Failed to read %s", infoPath.c_str());
            return false;
        }
    }
    if (size > headSize)
        TLog::printf(LOG_WARNING, "Mod %s: only the first %u bytes of info.txt are read", id.c_str(), headSize);
    TString userTags;
    for (uint32_t at = 0; at < headSize;) {
        // A line ends at a line feed or a NUL byte; carriage returns are dropped.
        uint32_t end = at;
        while (end < headSize && head[int32_t(end)] != '\n' && head[int32_t(end)] != '\0')
            end++;
        TString line(head.data() + at, int32_t(end - at));
        at = end + 1;
        if (line.contains("\r"))
            line = line.replaceAll("\r", "");
        line.trim();
        if (line.startsWith("#"))
            continue;
        const int equals = line.findChar('=');
        if (equals < 0)
            continue;
        TString key = line.substring(0, equals);
        TString value = line.mid(equals + 1);
        key.trim();
        value.trim();
        if (key == "name")
            name = value;
        if (key == "en_name" && name.isEmpty())
            name = value;
        if (int32_t language = languageOfKey(key, "_name"); language >= 0)
            localisedNames[language] = value;
        if (key == "author")
            author = value;
        if (key == "en_description" && description.isEmpty())
            description = value;
        if (int32_t language = languageOfKey(key, "_description"); language >= 0)
            localisedDescriptions[language] = value;
        if (key == "description")
            description = value;
        if (key == "tags")
            userTags = value;
        if (key == "preview_image")
            previewImage = value;
    }

    noUpload = description.contains("[noupload]");
    description = description.replaceAll("[noupload]", "", false);

    if (!local && (name.isEmpty() || author.isEmpty()))
        return false;
    const ModFolderFacts facts = ModFolderFacts::of(folder, open);
    if (!id.startsWith("dlc-") && facts.binaryMain)
        return false;

    updateListName();

    playable = facts.mainXml || facts.binaryMain;
    override = facts.data || facts.mainLua;
    options = facts.optionsLua;

    tags = playable ? "Content" : "Global";
    spawnables = facts.spawnList && hasSpawnables();
    if (spawnables)
        tags += ", Spawn";
    static const char* const kTagWords[5][2] = {
        {"map", ", Map"}, {"gameplay", ", Gameplay"}, {"asset", ", Asset"}, {"vehicle", ", Vehicle"}, {"tool", ", Tool"}};
    for (const auto& word : kTagWords)
        if (userTags.contains(word[0], false))
            tags += word[1];

    kind = kindOfId(id);
    loaded = true;
    return true;
}

void ModInfo::updateListName()
{
    if (local) {
        listName = folder.afterLast("/");
    } else {
        const int32_t language = currentLanguage();
        listName = language < kModLanguageCount && !localisedNames[language].isEmpty() ? localisedNames[language] : name;
    }
}

bool ModInfo::isUnchangedOnDisk() const
{
    // Inside an archive there is nothing to examine; such a mod is read again.
    if (folder.contains(".zip"))
        return false;
    const OsFileStamp info = osFileStamp((folder + "/info.txt").c_str());
    return info.inode != 0 && info == infoStamp && osFileStamp(folder.c_str()) == folderStamp;
}

bool ModInfo::hasBinaryMain() const
{
    return fileExists(folder + "/bin/main.bin");
}

bool ModInfo::hasSpawnables() const
{
    TFileInputStream in;
    if (!holdsFile(folder + "/spawn.txt") || !in.open(folder + "/spawn.txt"))
        return false;
    while (!in.atEnd()) {
        TString path, entry;
        // The list names files of this mod: a path that leaves the folder names nothing.
        if (!parseSpawnListLine(in.readLine(), path, entry))
            continue;
        if (fileExists(folder + "/" + path) && holdsFile(folder + "/" + path))
            return true;
    }
    return false;
}

TString ModInfo::getNameForLanguage(int32_t language) const
{
    if (language >= 0 && language < kModLanguageCount && !localisedNames[language].isEmpty())
        return localisedNames[language];
    return name;
}

TString ModInfo::getLocalisedName() const
{
    return getNameForLanguage(currentLanguage());
}

TString ModInfo::getLocalisedDescription() const
{
    const int32_t language = currentLanguage();
    if (language < kModLanguageCount && !localisedDescriptions[language].isEmpty())
        return localisedDescriptions[language];
    return description;
}

TString ModInfo::getCopyFolderName() const
{
    TString result = localisedNames[0].isEmpty() ? name : localisedNames[0];
    char* text = result.buffer();
    for (; *text; text++)
        if (*text == '/' || *text == '\\' || *text == ':' || *text == '"')
            *text = ' ';
    return result;
}

bool ModInfo::holdsFile(const TString& path) const
{
    if (isRealPathInside(path, folder))
        return true;
    TLog::printf(LOG_WARNING, "Refused file of mod %s that links outside its folder: %s", id.c_str(), path.c_str());
    return false;
}

bool ModInfo::findDataFile(const TString& relativePath, TString& out) const
{
    const TString candidate = folder + "/data/" + relativePath;
    // A game file is replaced only by a file the mod really holds: one that a symbolic link
    // leads out of the folder is refused, and the game's own file stays.
    if (dataFiles.contains(relativePath) && fileExists(candidate)) {
        if (!holdsFile(candidate))
            return false;
        out = candidate;
        return true;
    }
    if (dataFiles.contains(relativePath + ".skv") && fileExists(candidate + ".skv")) {
        if (!holdsFile(candidate + ".skv"))
            return false;
        out = candidate;
        return true;
    }
    return false;
}

void setRegistryKeyBelow(Registry& registry, RegistryNode* base, const TString& prefix, const char* name,
                         const TString& value)
{
    if (!base) {
        registry.setString(prefix + "." + name, value);
        return;
    }
    RegistryNode* child = base->findChild(name);
    if (!child) {
        child = new RegistryNode;
        child->name = name;
        base->appendChild(child);
        child->setModified();
    }
    if (child->value == value)
        return;
    child->value = value;
    child->setModified();
}

void ModInfo::publishToRegistry(Registry& registry, const TString& prefix) const
{
    // Thirteen keys below one node: found once, not walked to from the root for each key.
    RegistryNode* base = registry.findNode(prefix, true);
    auto set = [&](const char* name, const TString& value) { setRegistryKeyBelow(registry, base, prefix, name, value); };
    auto setBool = [&](const char* name, bool value) { set(name, value ? "1" : "0"); };
    set("name", getLocalisedName());
    set("listname", listName);
    set("author", author);
    set("description", getLocalisedDescription());
    set("tags", tags);
    set("previewimage", previewImage.isEmpty() ? TString() : folder + "/" + previewImage);
    set("path", folder);
    set("timestamp", timeText);
    set("steamtime", TString::format("%i", time));
    setBool("local", local);
    setBool("playable", playable);
    setBool("override", override);
    setBool("options", options);
}

TString sanitiseModIdPart(const TString& name)
{
    TString result = name.toLower();
    for (char* c = result.buffer(); *c; c++)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9')))
            *c = '-';
    return result;
}

TString makeUniquePath(const TString& base)
{
    if (!fileExists(base))
        return base;
    for (int32_t n = 2;; n++) {
        const TString candidate = TString::format("%s %d", base.c_str(), n);
        if (!fileExists(candidate))
            return candidate;
    }
}
