// Promo: keeps a small folder of promotional content ("promo" in the settings folder, described
// by "promo/promo.xml") up to date from the promo server and publishes the description in the
// registry under "promo" for the menu scripts. Once per run a thread ("FolderSync") asks the
// promo page which archive is current; when it is not the one installed ("promo.txt") it fetches
// the zip archive and unpacks it in memory; the main thread then replaces the folder and reloads
// the keys. The page and the archive come from a server we do not control: the archive's names
// must stay inside the folder, its size is bounded, and a reply that is neither empty nor an
// archive address is refused with an ERROR.
//
//   Promo::FolderSync* sync = nullptr;
//   Promo::startSync(sync, registry);     // the game's constructor
//   Promo::poll(sync, registry);          // every frame
//   Promo::stopSync(sync);                // the game's destructor
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tstream.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tthread.h"

class Registry;

namespace Promo {

// One unpacked file of the archive: its path inside the archive and its bytes.
struct PromoEntry {
    TString name;
    TMemoryStream data;
};

// The download thread. It touches only its own members, "promo.txt" and the network; the two
// flags hand its outcome to the main thread (set last by the thread, read by Promo::poll).
class FolderSync : public TThread {
public:
    explicit FolderSync(const TString& host);
    ~FolderSync() override;
    void run() override;

    std::atomic<bool> updateReady{false};
    std::atomic<bool> finished{false};
    TString host;
    TString feedText;
    TArray<PromoEntry*> entries;

    void clearEntries();
};

// The limits the archive is held to.
constexpr int32_t kMaxEntries = 1024;
constexpr uint64_t kMaxUnpackedBytes = 64ull << 20;
constexpr int32_t kMaxFeedTextBytes = 2048;

// The promo server ("host" or "host:port"); empty (the default unless the build names one)
// means there is none and no download is made.
void setServerHost(const TString& host);
TString serverHost();
// The game's version text the page is asked for.
extern const char* const kGameVersion;

void startSync(FolderSync*& holder, Registry& registry);
void poll(FolderSync*& holder, Registry& registry);
void stopSync(FolderSync*& holder);

// The thread's work: true when there is something to install (an unpacked archive with
// "promo.xml", or nothing at all when the page says there is no promo).
bool downloadFeed(FolderSync& sync);
// Unpacks a zip archive in memory into entries (emptied first); false with an ERROR when the
// archive is broken, uses what this reader does not support, or exceeds the limits.
bool unzipFeed(const uint8_t* data, size_t size, TArray<PromoEntry*>& entries);
// Whether an archive's entry name stays inside the promo folder.
bool isSafeEntryName(const TString& name);
// Main thread: replaces the promo folder with the entries and writes "promo.txt".
void writeFolder(FolderSync& sync);
// Main thread: the "promo" keys from "promo/promo.xml"; updated also sets "savegame.promoupdated".
void loadPromoXml(Registry& registry, bool updated);

} // namespace Promo
