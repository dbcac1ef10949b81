// WorkshopInterface: one service through which mods are shared, the Steam workshop or the PROS
// mod service, as the mod manager sees it: the installed subscribed items, subscribing, the
// service's pages, publishing a local mod, and the item id file a published mod folder keeps
// ("id.txt" for Steam, "pid.txt" for PROS). The platform object creates and owns both workshops
// and hands them out by kind (1 PROS, anything else Steam). Main thread only.
//
//   TArray<WorkshopItemInfo> items;
//   workshop->getSubscribedItems(items);   // appends; each item's id is prefixed "steam-" or "pros-"
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"

// One installed subscribed item.
struct WorkshopItemInfo {
    TString folder;    // the installed content: a folder, or an archive read as one
    TString itemId;    // decimal (Steam) or the service's id (PROS)
    int64_t time = 0;  // update time stamp in seconds since 1970, or 0
};

struct WorkshopPublishRequest {
    TString contentFolder;
    TString title;
    TString description;
    TString previewImage;
    TString tags;        // separated by ","
    TString changeNote;
    int32_t visibility = 0;  // 0 public, 1 friends only, 2 private, other values unlisted
    bool noUpload = false;   // an update leaves the item's description as it is
};

// Publish states.
enum WorkshopPublishState : int32_t {
    PUBLISH_NONE = 0,         // no run, or the details query of the item timed out
    PUBLISH_QUERYING = 1,
    PUBLISH_READY = 2,
    PUBLISH_NOT_FOUND = 3,
    PUBLISH_DENIED = 4,
    PUBLISH_UNAVAILABLE = 5,
    PUBLISH_UPLOADING = 6,
    PUBLISH_FAILED = 7,       // ready again; the message says why
    PUBLISH_DONE = 8,
};

struct WorkshopPublishStatus {
    TString itemId = "0";
    TString message;
    int32_t state = PUBLISH_NONE;
    int32_t visibility = 0;  // of the existing item; 0 before its details arrived
    float progress = 0.0f;   // 0..1
};

class WorkshopInterface {
public:
    // The operations keep their order; implementations rely on it.
    virtual ~WorkshopInterface() = default;
    // Appends the installed subscribed items and clears the changed flag.
    virtual void getSubscribedItems(TArray<WorkshopItemInfo>& out) = 0;
    virtual bool hasSubscriptionChanges() = 0;
    virtual void openWorkshopPage() = 0;
    virtual void beginPublish(const TString& itemId) = 0;
    virtual void publish(const WorkshopPublishRequest& request) = 0;
    virtual void cancelPublish() = 0;
    virtual void endPublish() = 0;
    virtual WorkshopPublishStatus getPublishStatus() = 0;
    virtual void openSubscribedItemPage(const TString& itemId) = 0;
    virtual void openItemPage(const TString& itemId) = 0;
    virtual void unsubscribe(const TString& itemId) = 0;
    virtual void subscribe(const TString& itemId) = 0;
    virtual bool isSynchronised(int32_t seconds) = 0;
    // 0 not subscribed, 1 installed, 2 downloading.
    virtual int32_t getItemState(const TString& modId) = 0;
    // "steam" or "pros": a workshop mod's id is this, "-" and the item id.
    virtual const char* getIdPrefix() = 0;
    // The item id kept in the mod folder; empty when there is none.
    virtual TString readItemIdFile(const TString& folder) = 0;
    virtual bool writeItemIdFile(const TString& folder, const TString& itemId) = 0;

    // The item id of an id file: the first word of the last line that is neither empty nor a
    // comment ("#"); empty when the file is missing. Works inside zip archives too.
    static TString readIdFile(const TString& path);
    // The id, an empty line and the three comment lines, each ended by a line feed.
    static TString idFileText(const TString& itemId, const char* const comments[3]);
};

// Opens a web address with the desktop's browser, only when it is an http or https address:
// addresses come from services and mod files, and anything else (a file, another scheme) could
// make the opener start a program. False when refused or when the browser could not be started.
bool openWebAddress(const TString& address);
