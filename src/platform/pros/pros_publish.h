// ProsPublishState: one run of publishing a local mod folder to the PROS mod service, as a new
// mod or as the next version of one the user published before. The PROS workshop's publish
// slots make, start and end it; each platform update outside play moves it one step while the
// mod service is connected: the details of an existing mod, or the preview upload and the
// creation of a new one, then the folder packed into "<folder>.zip" beside it (on the file
// writer's thread, with only the engine's data file types allowed), the archive's upload and
// the new version. Main thread only, apart from the packing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/pros/pros_client.h"
#include "platform/workshop/workshop_interface.h"

class ProsPublishState {
public:
    enum Step : int32_t {
        kIdle = 0,
        kStart = 1,
        kExisting = 2,
        kUploadImage = 3,
        kCreate = 4,
        kPack = 5,
        kUploadArchive = 6,
        kAddVersion = 7,
        kFinish = 8,
        kWaiting = 9,
        kFailed = 10,
    };

    // The run of this process; null when there is none.
    static ProsPublishState* current();
    // Replaces the run by a new one for the item (empty: a new mod).
    static void begin(const TString& modId);
    static void end();
    // One step of the current run.
    static void stepCurrent();

    void start(const WorkshopPublishRequest& request);
    void cancel() { m_status = 0; }
    WorkshopPublishStatus status() const;
    int32_t step() const { return m_step.load(std::memory_order_acquire); }
    const TString& modId() const { return m_modId; }
    const TString& versionText() const { return m_version; }

    // The file types a published mod may hold (compared with their letter case).
    static bool isPublishableFile(const TString& relativePath);

private:
    struct PackOutcome {
        std::atomic<int32_t> result{0};  // 0 running, 1 packed, 2 failed
        TString unsafeFile;              // written before result
    };

    explicit ProsPublishState(const TString& modId) : m_modId(modId) {}
    static ProsPublishState* runOf(void* user);
    void advance();
    void fail();
    void pack();

    std::atomic<int32_t> m_step{kIdle};
    float m_progress = 0.0f;
    TString m_version = "1";
    TString m_modId;
    TString m_message;
    TString m_containerId;
    WorkshopPublishRequest m_request;
    int32_t m_status = 2;
    ProsModDetails m_details;
    std::shared_ptr<PackOutcome> m_pack;
    bool m_packTaken = false;  // the packing's outcome was acted on (main thread)
    uintptr_t m_generation = 0;
};
