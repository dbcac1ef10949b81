// The client of the PROS services: sign-in, the session alias and the upload of the newest crash
// report. The SDK is an in-process stand-in: by default nobody is signed in, so nothing is ever
// sent; tests set the stand-in's answers, including what an upload returns. No network, no
// credentials. The client functions belong to the main thread; the crash sender runs as a job.
//
//   ProsClient::init();  ...  ProsClient::update();  // every pass of the main loop
//   ProsClient::shutdown();
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tstream.h"
#include "tlib/base/tstring.h"

// One form field of a crash upload; both texts belong to the sender.
struct ProsCrashField {
    const char* name;
    const char* value;
};

// What a crash upload hands to the SDK: the archive bytes, the call-stack hash and the fields.
struct ProsCrashUpload {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    const char* hash = nullptr;
    const ProsCrashField* fields = nullptr;
    uint64_t fieldCount = 0;
};

// Finds the newest crash report that has an archive and prepares its upload. Runs once, as a
// job on a worker; it writes only its own members, which the main thread reads once it is done.
class ProsCrashSender : public TJobManager::Job {
public:
    // Archives above this size are not sent; the upload then carries only an error field.
    static const uint64_t kMaxArchiveBytes = 20971520;

    ProsCrashSender(const TString& titleId, const TString& token);
    void run() override;

    // The crash root it searches; the platform's crash folder unless a caller sets another.
    TString crashRoot;
    // Set once a report was found and its upload prepared.
    bool success = false;
    TString titleId;
    TString token;
    // Folder of the chosen report; empty when none was found.
    TString crashFolder;
    ProsCrashUpload upload;
    TArray<ProsCrashField> fields;
    TMemoryStream archive;
    // Hash of "callstack.txt" as unsigned decimal; empty when there is none.
    TString hashText;

private:
    void addField(const char* name, const char* value);

    TString m_errorText;   // value of the error field, when there is one
};

class ProsClient {
public:
    // What the stand-in SDK answers.
    struct StandIn {
        bool signsIn = false;                // the account signs in and connects at init
        const char* alias = "";              // the readable alias of the signed-in account
        const char* titleId = "SKV01";       // the title id the uploads carry
        // Called for a crash upload; returns the SDK's result for the upload (0: uploaded).
        // Without it the upload cannot start.
        int (*uploadCrash)(const ProsCrashUpload& upload, void* user) = nullptr;
        void* uploadUser = nullptr;
    };
    static StandIn setStandIn(const StandIn& answers);

    // Starts the SDK, signs the application in and connects the account.
    static void init();
    // The SDK pump of the main loop: connection state and the pending crash upload.
    static void update();
    // The same pump once per frame.
    static void frameUpdate();
    // Disconnects and ends the SDK; a crash sender still held is released.
    static void shutdown();
    // The alias of the signed-in account; empty without a client or a sign-in.
    static TString getSessionAlias();
    // 0 not connected, 2 connected.
    static int userState();
    // True until this run's one attempt at a crash upload has been made.
    static bool isCrashReportPending();

    // One step of the crash upload, called by both pumps: once connected it starts the sender
    // job, and once that has finished it hands the prepared upload to the SDK. One attempt per run.
    static void sendCrashReport();
};
