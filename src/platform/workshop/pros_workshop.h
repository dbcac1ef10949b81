// ProsWorkshop: the PROS mod service behind WorkshopInterface. Every 5 seconds, while the user is
// connected and the game is not in play, it rebuilds the list of subscribed mods from the client,
// downloads the first missing archive (one at a time, through a ".tmp" file and a move on the file
// manager's write queue) and scans the per-user "mods" folder for the archives it has, deleting
// those of mods no longer subscribed. The archives ("mods/<mod id>-----<version id>.zip" below the
// settings folder) are what the mod manager lists as installed PROS mods.
// The platform object creates and owns the workshop; its state lives in one process-wide
// ProsSubscriptionState, made by createState at platform start-up. The slots and steps run on the
// main thread; the queued writes that end a download run on the write job and take the state's lock.
#pragma once

#include <cstdint>

#include "platform/platform_clock.h"
#include "platform/workshop/workshop_interface.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tthread.h"

struct ProsSubscriptionEntry {
    enum Status : int32_t {
        STATUS_NEW = 0,          // not yet examined (or a download runs)
        STATUS_INSTALLED = 1,
        STATUS_DOWNLOADING = 2,  // downloading, or to be downloaded
        STATUS_NO_SPACE = 3,
    };

    TString downloadUrl;
    TString modId;
    TString versionId;
    int32_t size = 0;
    int32_t status = STATUS_NEW;
    TString fileName;  // installed entries: the archive's name in the "mods" folder
};

struct ProsSubscriptionState {
    TRecursiveMutex lock;
    TArray<ProsSubscriptionEntry> remoteEntries;
    bool remoteReceived = false;
    TArray<ProsSubscriptionEntry> installedEntries;  // sorted by mod id
    bool downloading = false;
    bool changed = false;
    PlatformTimer updateTimer;
    TString downloadPath;  // the archive being downloaded; empty when none
    // Counts the downloads started: the callbacks of one given up on carry an older number and
    // write nothing.
    uint32_t downloadGeneration = 0;
    // Since the download started or last brought data.
    PlatformTimer downloadTimer;
    // Archives whose download was given up: tried again only after every other missing one.
    THashMap<TString, bool> stalledPaths;
    // Ids of the service that were refused as file names, each reported once.
    THashMap<TString, bool> refusedIds;
};

class ProsWorkshop : public WorkshopInterface {
public:
    static constexpr double kUpdateSeconds = 5.0;
    // A download that brings no data for this long is given up, so that a request the service
    // never finishes cannot stop every later download.
    static constexpr double kDownloadStallSeconds = 30.0;
    // Disk space kept free besides an archive.
    static constexpr uint64_t kReserveBytes = 131072;

    ~ProsWorkshop() override = default;

    // ---- WorkshopInterface ---------------------------------------------------------------------
    void getSubscribedItems(TArray<WorkshopItemInfo>& out) override;
    bool hasSubscriptionChanges() override;
    void openWorkshopPage() override {}
    // Publishing runs as a ProsPublishState (pros_publish.h), stepped by update.
    void beginPublish(const TString& itemId) override;
    void publish(const WorkshopPublishRequest& request) override;
    void cancelPublish() override;
    void endPublish() override;
    WorkshopPublishStatus getPublishStatus() override;
    void openSubscribedItemPage(const TString& itemId) override { (void)itemId; }
    void openItemPage(const TString& itemId) override { (void)itemId; }
    void unsubscribe(const TString& itemId) override { (void)itemId; }
    void subscribe(const TString& itemId) override { (void)itemId; }
    bool isSynchronised(int32_t seconds) override;
    int32_t getItemState(const TString& modId) override;
    const char* getIdPrefix() override { return "pros"; }
    TString readItemIdFile(const TString& folder) override;
    bool writeItemIdFile(const TString& folder, const TString& itemId) override;

    // ---- Platform --------------------------------------------------------------------------------
    // Makes the subscription state, replacing (and destroying) an earlier one once the writes it
    // queued have run.
    static void createState();
    static void destroyState();
    static ProsSubscriptionState* state();
    // Called by the platform update while the game is not in play.
    static void update();

    // Free bytes on the disk of the per-user folder; the file manager's figure unless replaced
    // (tests). A query that fails reports the most there could be, so downloads still go ahead.
    using FreeSpaceQuery = uint64_t (*)();
    static FreeSpaceQuery setFreeSpaceQuery(FreeSpaceQuery query);

    // The archive's name below the settings folder: "mods/<mod id>-----<version id>.zip".
    static TString archiveName(const TString& modId, const TString& versionId);
};
