// The upload of the newest crash report: the sender job and the client's step.
#include "platform/pros/pros_client.h"

#include "tlib/base/tfilemanager.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"

#include <cinttypes>

namespace {

// Names that sort first come last: the newest report folder first.
bool stringLess(TString a, TString b)
{
    return a.compare(b) < 0;
}

// The job outlives this call, so the lambda keeps its own copy of the folder path. The local
// reference taken before submit keeps the job object valid until release, even if the queue has
// already run it and let go.
void deleteCrashFolder(const TString& folder)
{
    auto* job = new TJobManager::AsyncJob([folder] { deletePath(folder, true); });
    job->addRef();
    TJobManager::submit(job);
    job->release();
}

// What an upload keeps until the SDK answers: the report's folder and a reference to the job,
// whose members the SDK reads.
struct CrashUploadContext {
    TString folder;
    ProsCrashSender* sender;
};

// Ends the upload by giving back the job reference taken in sendCrashReport and freeing the
// context. The report folder is deleted only when the error is 0; after a failure it stays on
// disk.
void onCrashUploaded(void* context, int32_t error)
{
    CrashUploadContext* c = static_cast<CrashUploadContext*>(context);
    if (error != 0)
        TLog::printf(LOG_ERROR, "Crash report upload procedure failed: %d\n", error);
    else
        deleteCrashFolder(c->folder);
    c->sender->release();
    delete c;
}

} // namespace

// ---- ProsCrashSender ----------------------------------------------------------------------

ProsCrashSender::ProsCrashSender(const TString& title, const TString& reporterToken)
    : Job("SendCrashReport"), titleId(title), token(reporterToken)
{
    // With no file manager crashRoot stays empty, and run() then returns at once with success
    // still false.
    if (FileManager* fm = FileManager::get())
        crashRoot = fm->getCrashFolder(false);
}

void ProsCrashSender::addField(const char* name, const char* value)
{
    fields.push(ProsCrashField{name, value});
}

// Builds the whole upload record off the client's step. Each early return leaves success false,
// which makes sendCrashReport drop the job without calling the SDK.
void ProsCrashSender::run()
{
    TArray<TString> names;
    if (crashRoot.isEmpty() || !listFolder(crashRoot, names, true))
        return;
    // The sort takes an inclusive last index. The count test keeps an empty list from turning 0 -
    // 1 into a huge unsigned index.
    if (names.count() > 1)
        sortStrings(names.data(), 0, uint64_t(names.count() - 1), stringLess);
    // Takes the first entry in sorted order that is a folder holding crashData.zip; stray files
    // and folders without an archive are passed over.
    for (const TString& name : names) {
        TString folder = crashRoot + "/" + name;
        if (isFolder(folder) && isFile(folder + "/crashData.zip")) {
            crashFolder = folder;
            break;
        }
    }
    if (crashFolder.isEmpty())
        return;

    addField("titleId", titleId.c_str());
    addField("reporterName", "Skorvale");
    addField("reporterVersion", "1.5.4");

    TString archivePath = crashFolder + "/crashData.zip";
    // A missing archive counts as size 0, so it shares the empty-archive case below. Neither that
    // nor an oversized archive stops the report: it goes out with an error field in place of the
    // data. A size of exactly kMaxArchiveBytes is still accepted.
    uint64_t size = isFile(archivePath) ? getFileSize(archivePath) : 0;
    if (size == 0) {
        m_errorText = archivePath;
        addField("error_missing_dump", m_errorText.c_str());
    } else if (size > kMaxArchiveBytes) {
        m_errorText = TString::format("%" PRIu64, size);
        addField("error_data_too_large", m_errorText.c_str());
    } else {
        TFileInputStream in;
        bool read = false;
        if (in.open(archivePath)) {
            archive.resize(size);
            read = in.read(archive.getData(), size);
        }
        if (!read) {
            m_errorText = TString::format("%" PRIu64, size);
            addField("error_reading_dump", m_errorText.c_str());
        }
    }

    addField("properties", "x64_Steam");

    TString callstackPath = crashFolder + "/callstack.txt";
    // The hash is optional. Without a readable callstack file hashText is left as it was and the
    // upload goes ahead.
    if (!fileExists(callstackPath)) {
        TLog::printf(LOG_INFO, "There is no callstack file in the crash. Could not calculate hash.\n");
    } else {
        TFileInputStream in;
        if (!in.open(callstackPath)) {
            TLog::printf(LOG_INFO, "Could not open callstack file. Could not calculate hash.\n");
        } else {
            uint32_t length = in.getSize();
            TString text;
            if (length > 0) {
                TArray<char> bytes;
                // One byte more than the file holds, for the closing zero: a 10-byte file gets an
                // 11-byte buffer.
                bytes.resize(int32_t(length) + 1);
                if (in.read(bytes.data(), length)) {
                    bytes[int32_t(length)] = 0;
                    text = TString(bytes.data());   // the hash stops at the first zero byte
                }
            }
            hashText = TString::format("%u", uint32_t(text.hash()));
        }
    }

    // The record borrows pointers into this job's members, so they must not change after this
    // point and the job must live until the SDK has answered.
    upload.data = archive.getSize() > 0 ? archive.getData() : nullptr;
    upload.size = archive.getSize();
    upload.hash = hashText.c_str();
    upload.fields = fields.data();
    upload.fieldCount = uint64_t(fields.count());
    // Set last, once the record is complete; the client reads it only after isDone().
    success = true;
}

// ---- The client's step --------------------------------------------------------------------------

bool ProsClient::isCrashReportPending()
{
    ProsClient* c = instance();
    // Without a client the answer is true, so a missing client is not mistaken for a report
    // already dealt with.
    return c ? c->m_crashReportPending : true;
}

// Meant to be called repeatedly. The first call that passes the checks queues the job, later calls
// return until it is done, and the last one hands the record to the SDK and clears the pending
// flag.
void ProsClient::sendCrashReport()
{
    ProsClient* c = instance();
    if (!c || !c->m_crashReportPending || c->m_userState != 2)
        return;
    if (!c->m_crashSender) {
        // One reference for the client; the queue holds its own while the job waits or runs.
        c->m_crashSender = new ProsCrashSender(settings().titleId, c->m_crashReporterToken);
        c->m_crashSender->addRef();
        TJobManager::submit(c->m_crashSender);
        return;
    }
    ProsCrashSender* sender = c->m_crashSender;
    if (!sender->isDone())
        return;
    if (sender->success) {
        CrashUploadContext* context = new CrashUploadContext{sender->crashFolder, sender};
        // This reference belongs to the callback. It is taken before the SDK call so that it
        // already exists whenever onCrashUploaded runs.
        sender->addRef();
        const int32_t result = prosdk_diagnostics_crash_dump_upload_token(c->m_crashReporterToken.c_str(),
                                                                          &sender->upload, context, onCrashUploaded);
        if (result != 0) {
            TLog::printf(LOG_ERROR, "Crash report upload procedure init failed: %d\n", result);
            // When the upload does not start, the callback's share of the cleanup is done here:
            // its reference and its context.
            sender->release();
            delete context;
        }
    }
    // Drops the client's own reference; a started upload keeps the job alive through the context.
    // The pending flag is cleared whatever the outcome, so this client makes one attempt only.
    sender->release();
    c->m_crashSender = nullptr;
    c->m_crashReportPending = false;
}
