// CSteamWorkshop: the Steam workshop behind WorkshopInterface. Once a second, while the game is
// not in play, it compares Steam's subscribed items with its own installed set, looks up each new
// item's details, has Steam download or update it and lists it once Steam names its install
// folder; it also runs one publish run at a time (a details query of the existing item, then a
// create and submit). Created and owned by the platform object, made ready by Platform::init once
// Steam runs; until then every slot answers as if nothing were subscribed. Main thread only; the
// Steam answers arrive during Platform::update, before the workshop's own update.
#pragma once

#include <cstdint>

#include "platform/platform_clock.h"
#include "platform/steam/steam_callback.h"
#include "platform/workshop/workshop_interface.h"
#include "tlib/base/thashmap.h"

// A details query of one item. Status: 1 success, 2 pending, 3 failed, 4 did not start,
// 5 access denied, 6 not found, 7 timed out.
class CQueryDetailsItem {
public:
    enum Status : int32_t {
        STATUS_SUCCESS = 1,
        STATUS_PENDING = 2,
        STATUS_FAILED = 3,
        STATUS_NOT_STARTED = 4,
        STATUS_ACCESS_DENIED = 5,
        STATUS_NOT_FOUND = 6,
        STATUS_TIMED_OUT = 7,
    };

    // Starts the query at once.
    explicit CQueryDetailsItem(steam::ItemId item);

    steam::ItemId itemId;
    TString message;
    TString tags;
    TString title;
    TString description;
    uint32_t timeCreated = 0;
    uint32_t timeUpdated = 0;
    steam::SteamId owner = 0;
    int32_t status = STATUS_NOT_STARTED;
    int32_t visibility = 0;

private:
    void onCompleted(const steam::UgcQueryCompleted& result, bool ioFailure);

    SteamCallResult<CQueryDetailsItem, steam::UgcQueryCompleted> m_completed{this, &CQueryDetailsItem::onCompleted};
};

// One create-and-submit or submit of an item. State: 7 before it starts and after a failure,
// 6 running, 4 refused with result 2, 8 done.
class CPublishedItem {
public:
    CPublishedItem() = default;

    // Asks Steam for a new item; the submit follows once it exists.
    void startCreate();
    // Sends the fields of an item that exists (itemId set).
    void submit();

    steam::ItemId itemId = 0;
    TString message;
    steam::UpdateHandle updateHandle = steam::kInvalidUpdateHandle;
    TArray<TString> tags;
    TString title;
    TString description;
    TString contentFolder;
    TString previewImage;
    TString changeNote;
    int32_t visibility = 0;
    int32_t state = PUBLISH_FAILED;
    float progress = 0.0f;
    bool created = false;
    bool setPreview = false;
    bool keepDescription = false;

private:
    void onCreated(const steam::CreateItemResult& result, bool ioFailure);
    void onSubmitted(const steam::SubmitItemUpdateResult& result, bool ioFailure);

    SteamCallResult<CPublishedItem, steam::CreateItemResult> m_create{this, &CPublishedItem::onCreated};
    SteamCallResult<CPublishedItem, steam::SubmitItemUpdateResult> m_submit{this, &CPublishedItem::onSubmitted};
};

// One subscribed item that Steam installs.
class CSubscribedItem {
public:
    explicit CSubscribedItem(steam::ItemId item);

    // Has Steam download the item when asked to or when its content is missing or outdated;
    // otherwise reads where it lies now.
    void refresh(bool forceDownload);
    // False when Steam does not name a folder for the item.
    bool readInstallInfo();

    steam::ItemId itemId;
    TString folder;
    uint32_t timeStamp = 0;
    bool installed = false;
    bool failed = false;
    bool requested = false;

private:
    void onDownloaded(const steam::DownloadItemResult& result);

    SteamCallback<CSubscribedItem, steam::DownloadItemResult> m_download{
        this, &CSubscribedItem::onDownloaded, steam::kDownloadItemResult, true};
};

class CSteamWorkshop : public WorkshopInterface {
public:
    CSteamWorkshop() = default;
    ~CSteamWorkshop() override;

    // ---- WorkshopInterface ---------------------------------------------------------------------
    void getSubscribedItems(TArray<WorkshopItemInfo>& out) override;
    bool hasSubscriptionChanges() override;
    void openWorkshopPage() override;
    void beginPublish(const TString& itemId) override;
    void publish(const WorkshopPublishRequest& request) override;
    void cancelPublish() override;
    void endPublish() override;
    WorkshopPublishStatus getPublishStatus() override;
    void openSubscribedItemPage(const TString& itemId) override;
    void openItemPage(const TString& itemId) override;
    void unsubscribe(const TString& itemId) override;
    void subscribe(const TString& itemId) override;
    bool isSynchronised(int32_t seconds) override;
    int32_t getItemState(const TString& modId) override;
    const char* getIdPrefix() override { return "steam"; }
    TString readItemIdFile(const TString& folder) override;
    bool writeItemIdFile(const TString& folder, const TString& itemId) override;

    // ---- Platform --------------------------------------------------------------------------------
    // Steam runs: ready, the quiet timer starts, nothing changed yet.
    void makeReady();
    bool isReady() const { return m_ready; }
    // Once a second: synchronise the subscriptions, then step the publish run.
    void update();

private:
    struct PendingItem {
        enum State : int32_t {
            QUERYING = 1,
            CHECKING = 2,
            DOWNLOADING = 3,
            INSTALL = 4,
            CHECK_FAILED = 5,
            DOWNLOAD_FAILED = 6,
        };
        CQueryDetailsItem* query = nullptr;
        CSubscribedItem* download = nullptr;
        int32_t state = QUERYING;
        steam::ItemId itemId = 0;
        uint32_t timeUpdated = 0;
    };

    struct PublishRun {
        int32_t visibility = 0;
        int32_t state = PUBLISH_NONE;
        CQueryDetailsItem* query = nullptr;
        CPublishedItem* upload = nullptr;
        steam::ItemId itemId = 0;
        steam::SteamId owner = 0;
        TString message;
        TString description;
    };

    void synchronise();
    // True when the pending item is done with and must be dropped.
    bool stepPending(PendingItem& item);
    void dropPending(int32_t index);
    void stepPublish();
    void destroyRun();
    // Deletes a new item whose upload did not finish, then the upload.
    void discardUpload(PublishRun& run);
    void openPage(const TString& path);

    THashMap<steam::ItemId, CSubscribedItem*> m_installed;
    TArray<PendingItem*> m_pending;
    PublishRun* m_run = nullptr;
    PlatformTimer m_updateTimer;
    PlatformTimer m_quietTimer;
    bool m_changed = false;
    bool m_ready = false;
};

// The publish state that a details query's status stands for.
int32_t publishStateOfQuery(int32_t status);
