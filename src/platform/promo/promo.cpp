// The promo feed: the download thread, installing the folder and publishing its description.
#include "platform/promo/promo.h"

#include <cstring>
#include <mutex>
#include <string>

#include "os/net/http_client.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"
#include "tlib/base/txml.h"
#include "tlib/base/tzip.h"

#ifndef SKV_PROMO_HOST
#define SKV_PROMO_HOST ""
#endif

namespace Promo {

const char* const kGameVersion = "1.5.4";

namespace {

// Guards gHost, which setServerHost and serverHost may use from different threads.
std::mutex gHostLock;
TString gHost = SKV_PROMO_HOST;

TString settingsPath(const char* name)
{
    return ResourceManager::get().getSettingsPath(name);
}

// "promo.txt" is one short line; a larger file is not ours.
TString readInstalledFeedText()
{
    TFileInputStream in;
    if (!in.open(settingsPath("promo.txt")))
        return TString();
    const uint32_t size = in.getSize();
    // This limit also keeps the read below within the fixed buffer.
    if (size == 0 || size > uint32_t(kMaxFeedTextBytes))
        return TString();
    char bytes[kMaxFeedTextBytes];
    if (!in.read(bytes, size))
        return TString();
    TString text(bytes, int32_t(size));
    text.trim();
    return text;
}

// The text must end in the archive suffix, so an address ending in "a.zip?v=2" is refused.
bool isArchiveAddress(const TString& text)
{
    return (text.startsWith("http://", false) || text.startsWith("https://", false)) && text.endsWith(".zip", false);
}

// A GET into memory; false (with the reason at INFO: the network is allowed to be away) on failure.
bool fetch(const TString& url, THttpStringSink& body)
{
    THttpResponse response;
    if (response.get(std::string(url.c_str()), body))
        return true;
    TLog::printf(LOG_INFO, "Promo feed: %s: %s", url.c_str(), response.error.c_str());
    return false;
}

// The value starts as the fallback, which stands when getAttribute leaves it alone; either one is
// trimmed.
TString attribute(TXmlReader& xml, const char* name, const TString& fallback = TString())
{
    TString value = fallback;
    xml.getAttribute(name, value);
    value.trim();
    return value;
}

TString rawPromoPath(const TString& file)
{
    return "RAW:" + settingsPath("promo/") + file;
}

} // namespace

void setServerHost(const TString& host)
{
    std::lock_guard<std::mutex> lock(gHostLock);
    gHost = host;
}

// Returns a copy, so the caller holds no reference to gHost once the lock is released.
TString serverHost()
{
    std::lock_guard<std::mutex> lock(gHostLock);
    return gHost;
}

FolderSync::FolderSync(const TString& serverHost) : TThread("FolderSync"), host(serverHost) {}

FolderSync::~FolderSync()
{
    clearEntries();
}

void FolderSync::clearEntries()
{
    for (PromoEntry* entry : entries)
        delete entry;
    entries.clear();
}

// Sets one of two flags. updateReady asks poll to install the result; finished means there is
// nothing to install and poll only has to clean up.
void FolderSync::run()
{
    const bool ready = downloadFeed(*this);
    // The flags are the hand-over: the last writes of this thread.
    if (ready)
        updateReady.store(true, std::memory_order_release);
    else
        finished.store(true, std::memory_order_release);
}

// Runs on the download thread and only fills feedText and entries; the installed folder is read
// here but changed later by writeFolder. True means there is something to install, which includes
// an empty feed; false leaves the installed promo as it is.
bool downloadFeed(FolderSync& sync)
{
    if (sync.host.isEmpty())
        return false;
    THttpStringSink page;
    if (!fetch("http://" + sync.host + "/promo.php?version=" + kGameVersion, page))
        return false;
    // Keeps the text before the first zero byte; without one, find gives npos and substr takes the
    // whole reply.
    const size_t zero = page.text.find('\0');
    const std::string reply = page.text.substr(0, zero);
    // The same limit as in readInstalledFeedText, so an address accepted here can be read back
    // from "promo.txt".
    if (reply.size() > size_t(kMaxFeedTextBytes)) {
        TLog::printf(LOG_ERROR, "Promo feed reply is not an archive address (%d bytes)", int32_t(reply.size()));
        return false;
    }
    sync.feedText = TString(reply.c_str(), int32_t(reply.size()));
    sync.feedText.trim();

    if (sync.feedText.isEmpty()) {
        // The server has no promo: the installed one goes.
        sync.clearEntries();
        // True with no entries makes writeFolder replace the folder with an empty one and store an
        // empty address.
        return true;
    }
    if (!isArchiveAddress(sync.feedText) || sync.feedText.containsAnyOf(" \t\r\n")) {
        TLog::printf(LOG_ERROR, "Promo feed reply is not an archive address");
        return false;
    }
    // Both must hold: with the same address but "promo.xml" gone, the archive is fetched again.
    if (readInstalledFeedText() == sync.feedText && fileExists(settingsPath("promo/promo.xml"))) {
        TLog::printf(LOG_INFO, "Promo folder up to date");
        return false;
    }
    THttpStringSink archive;
    if (!fetch(sync.feedText, archive))
        return false;
    if (!unzipFeed(reinterpret_cast<const uint8_t*>(archive.text.data()), archive.text.size(), sync.entries) ||
        sync.entries.isEmpty())
        return false;
    bool described = false;
    // Every name is checked before anything is written, so one bad entry rejects the whole archive
    // and the old folder stays.
    for (const PromoEntry* entry : sync.entries) {
        if (!isSafeEntryName(entry->name)) {
            TLog::printf(LOG_ERROR, "Promo archive entry %s leaves the promo folder", entry->name.c_str());
            sync.clearEntries();
            return false;
        }
        described = described || entry->name == "promo.xml";
    }
    if (!described) {
        TLog::printf(LOG_ERROR, "Promo archive has no promo.xml");
        sync.clearEntries();
    }
    return described;
}

// Accepts relative names with forward slashes, such as "img/a.png". Refuses "/a.png", "C:/a.png"
// and "img//a.png", and also a harmless "a..b.png", because two dots are refused anywhere.
bool isSafeEntryName(const TString& name)
{
    return !name.isEmpty() && !name.contains("..") && !name.contains(":") && !name.contains("//") &&
           !name.startsWith("/") && !name.contains("\\");
}

// Called from poll once updateReady is set, when the download thread no longer touches the
// entries.
void writeFolder(FolderSync& sync)
{
    const TString folder = settingsPath("promo");
    // The old folder goes first, so files absent from the new archive do not linger.
    if (isFolder(folder))
        deletePath(folder, true);
    createFolder(folder);
    for (const PromoEntry* entry : sync.entries) {
        const TString path = archiveExtractionPath(folder, entry->name, "the promo archive");
        if (path.isEmpty())
            continue;
        // An entry "img/a.png" needs its "img" folder before the file can be opened.
        const int slash = path.findLast("/");
        if (slash > 0 && !isFolder(path.substring(0, slash)))
            createFolder(path.substring(0, slash));
        TFileOutputStream out;
        if (!out.openNewPlain(path))
            continue;
        out.write(entry->data.getData(), entry->data.getSize());
        out.close();
    }
    // Stores the address that the next run's downloadFeed compares with the server's reply.
    TFileOutputStream text;
    if (text.open(settingsPath("promo.txt"), false)) {
        text.write(sync.feedText.c_str(), uint64_t(sync.feedText.length()));
        text.close();
    }
    // Clearing updateReady prevents a second install, and setting finished lets the same poll call
    // free the object. Relaxed order is enough because poll reads the flags on this same thread.
    sync.updateReady.store(false, std::memory_order_relaxed);
    sync.finished.store(true, std::memory_order_relaxed);
}

void loadPromoXml(Registry& registry, bool updated)
{
    // Old keys go before the file is read, so a missing or broken "promo.xml" leaves no promo in
    // the registry.
    registry.clearKey("promo");
    if (updated)
        registry.setBool("savegame.promoupdated", true);
    TXmlReader xml;
    if (!xml.load(settingsPath("promo/promo.xml").c_str()))
        return;
    xml.rewind();
    if (!xml.isValid() || xml.getName() != "promo")
        return;
    if (!xml.enter())
        return;
    int32_t group = 0;
    for (; xml.isValid(); xml.next()) {
        if (xml.getName() != "group")
            continue;
        // Groups are numbered from 1 in file order, while items are keyed by their id attribute:
        // id "7" in the second group gives "promo.groups.2.items.7.title".
        group++;
        const TString prefix = TString::format("promo.groups.%d", group);
        registry.setString(prefix + ".title", attribute(xml, "title"));
        registry.setString(prefix + ".size", attribute(xml, "size", "medium"));
        registry.setString(prefix + ".format", attribute(xml, "format", "square"));
        // A group that cannot be entered keeps its three keys but has no items; leave is called
        // only after a successful enter.
        if (!xml.enter())
            continue;
        for (; xml.isValid(); xml.next()) {
            if (xml.getName() != "item")
                continue;
            const TString title = attribute(xml, "title");
            const TString item = prefix + ".items." + attribute(xml, "id");
            TString desc = xml.getValue();
            desc.trim();
            registry.setString(item + ".title", title);
            registry.setString(item + ".shorttitle", attribute(xml, "shorttitle", title));
            registry.setString(item + ".author", attribute(xml, "author"));
            registry.setString(item + ".image", rawPromoPath(attribute(xml, "image")));
            registry.setString(item + ".tags", attribute(xml, "tags"));
            registry.setString(item + ".desc", desc);
            // Set only when the attribute exists, since rawPromoPath would turn an empty value
            // into the path of the folder itself.
            if (xml.hasAttribute("full_image"))
                registry.setString(item + ".full_image", rawPromoPath(attribute(xml, "full_image")));
            // Set per item, so a feed whose groups are all empty never counts as available.
            registry.setBool("promo.available", true);
        }
        xml.leave();
    }
}

// Publishes the promo already on disk first, so the menus have something to show while the
// download runs. The holder must be null on entry, because its old pointer is overwritten without
// being freed.
void startSync(FolderSync*& holder, Registry& registry)
{
    loadPromoXml(registry, false);
    holder = new FolderSync(serverHost());
    holder->start();
}

// Meant to be called repeatedly; it does nothing until the thread raises a flag. The installation
// therefore happens on the caller's thread, as does the registry update.
void poll(FolderSync*& holder, Registry& registry)
{
    if (!holder)
        return;
    // Acquire pairs with the release store in run, so the entries and feedText are fully visible
    // here.
    if (holder->updateReady.load(std::memory_order_acquire)) {
        TLog::printf(LOG_INFO, "Updating promo folder");
        writeFolder(*holder);
        loadPromoXml(registry, true);
    }
    // Tested after the install, whose writeFolder sets this flag, so one call can both install and
    // clean up.
    if (holder->finished.load(std::memory_order_acquire)) {
        holder->join();
        delete holder;
        holder = nullptr;
    }
}

void stopSync(FolderSync*& holder)
{
    if (!holder)
        return;
    // Waits for the thread, including a request still under way, because it uses the object until
    // run returns. A download not yet installed is dropped, and "promo.txt" keeps its old address.
    holder->join();
    delete holder;
    holder = nullptr;
}

} // namespace Promo
