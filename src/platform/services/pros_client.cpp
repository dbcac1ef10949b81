// The PROS stand-in and the crash upload.
#include "platform/services/pros_client.h"

#include "platform/platform.h"
#include "tlib/base/tfilemanager.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"

#include <cinttypes>

namespace {

ProsClient::StandIn gStandIn;

struct ClientState {
    bool running = false;
    int userState = 0;
    bool crashReportPending = true;
    ProsCrashSender* crashSender = nullptr;
    TString alias;
};
ClientState gClient;

// Names that sort first come last: the newest report folder first.
bool stringLess(TString a, TString b)
{
    return a.compare(b) < 0;
}

// The folder is captured by value because the sender that owns the string may be gone before the
// job runs. The extra reference keeps the job alive across submit.
void deleteCrashFolder(const TString& folder)
{
    auto* job = new TJobManager::AsyncJob([folder] { deletePath(folder, true); });
    job->addRef();
    TJobManager::submit(job);
    job->release();
}

// The SDK's completion of an upload.
void onCrashUploaded(const TString& folder, int errorCode)
{
    if (errorCode != 0) {
        TLog::printf(LOG_ERROR, "Crash report upload procedure failed: %d\n", errorCode);
        return;
    }
    deleteCrashFolder(folder);
}

} // namespace

// ---- ProsCrashSender ----------------------------------------------------------------------

ProsCrashSender::ProsCrashSender(const TString& title, const TString& reporterToken)
    : Job("SendCrashReport"), titleId(title), token(reporterToken)
{
    if (FileManager* fm = Platform::get()->getFileManager())
        crashRoot = fm->getCrashFolder(false);
}

// Stores the bare pointers, so each value must stay alive and unchanged until the upload is handed
// over; literals, titleId and m_errorText do.
void ProsCrashSender::addField(const char* name, const char* value)
{
    fields.push(ProsCrashField{name, value});
}

void ProsCrashSender::run()
{
    TArray<TString> names;
    if (crashRoot.isEmpty() || !listFolder(crashRoot, names, true))
        return;
    // The range ends at the last index; with no names, count() - 1 is -1 and would wrap to a huge
    // unsigned value.
    if (names.count() > 1)
        sortStrings(names.data(), 0, uint64_t(names.count() - 1), stringLess);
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
    uint64_t size = isFile(archivePath) ? getFileSize(archivePath) : 0;
    if (size == 0) {
        m_errorText = archivePath;
        addField("error_missing_dump", m_errorText.c_str());
    } else if (size > kMaxArchiveBytes) {
        // An archive of exactly 20971520 bytes is still read; one of 20971521 lands here, and the
        // field carries that number as text.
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
                bytes.resize(int32_t(length) + 1);
                if (in.read(bytes.data(), length)) {
                    bytes[int32_t(length)] = 0;
                    text = TString(bytes.data());   // the hash stops at the first zero byte
                }
            }
            // An empty file still yields a hash, that of the empty text; a file that is missing or
            // cannot be opened leaves hashText empty.
            hashText = TString::format("%u", uint32_t(text.hash()));
        }
    }

    // The pointers are taken last, since another push to fields or a change of hashText could move
    // the memory behind them. They point into this sender, which must outlive the upload call.
    upload.data = archive.getSize() > 0 ? archive.getData() : nullptr;
    upload.size = archive.getSize();
    upload.hash = hashText.c_str();
    upload.fields = fields.data();
    upload.fieldCount = uint64_t(fields.count());
    // Reached even when the archive was empty or too large: the upload then goes out with an error
    // field.
    success = true;
}

// ---- ProsClient ---------------------------------------------------------------------------

ProsClient::StandIn ProsClient::setStandIn(const StandIn& answers)
{
    StandIn old = gStandIn;
    gStandIn = answers;
    return old;
}

void ProsClient::init()
{
    gClient.running = true;
    gClient.crashReportPending = true;
    gClient.userState = gStandIn.signsIn ? 2 : 0;
    gClient.alias = gStandIn.signsIn && gStandIn.alias ? gStandIn.alias : "";
}

void ProsClient::update()
{
    if (!gClient.running)
        return;
    sendCrashReport();
}

void ProsClient::frameUpdate()
{
    update();
}

void ProsClient::shutdown()
{
    // Released before the reset below, which would otherwise drop the pointer and leak the
    // reference. A job still queued or running lives on through the queue's reference.
    if (gClient.crashSender) {
        gClient.crashSender->release();
        gClient.crashSender = nullptr;
    }
    gClient = ClientState();
}

TString ProsClient::getSessionAlias()
{
    return gClient.running ? gClient.alias : TString();
}

int ProsClient::userState()
{
    return gClient.userState;
}

bool ProsClient::isCrashReportPending()
{
    return gClient.crashReportPending;
}

void ProsClient::sendCrashReport()
{
    if (!gClient.crashReportPending || !gClient.running || gClient.userState != 2)
        return;
    if (!gClient.crashSender) {
        // One reference for the client; the queue holds its own while the job waits or runs.
        gClient.crashSender = new ProsCrashSender(gStandIn.titleId, TString());
        gClient.crashSender->addRef();
        TJobManager::submit(gClient.crashSender);
        return;
    }
    ProsCrashSender* sender = gClient.crashSender;
    // Polls rather than waits, so the main loop is not held up; the sender's results are read only
    // after this check.
    if (!sender->isDone())
        return;
    if (sender->success) {
        int result = gStandIn.uploadCrash ? 0 : -1;
        if (result != 0) {
            TLog::printf(LOG_ERROR, "Crash report upload procedure init failed: %d\n", result);
        } else {
            // The stand-in SDK completes the upload at once.
            onCrashUploaded(sender->crashFolder, gStandIn.uploadCrash(sender->upload, gStandIn.uploadUser));
        }
    }
    // Comes after the upload, which reads the sender's memory. The attempt is now spent whatever
    // its outcome; a failed upload leaves the report folder on disk.
    sender->release();
    gClient.crashSender = nullptr;
    gClient.crashReportPending = false;
}
