// Publishing to the PROS mod service: the client's four publishing requests and the run that
// steps through them.
#include "platform/pros/pros_publish.h"

#include <cstring>

#include "tlib/base/tfilemanager.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tzip.h"

namespace {

// The one publishing run, owned here: begin() replaces it and end() deletes it.
ProsPublishState* gPublish = nullptr;
// Counts the runs begun. Each run takes the next number, which its requests carry as their user
// pointer; a completion with an older number no longer matches in runOf().
uintptr_t gGeneration = 0;

// A file's whole content; false when it cannot be opened or read, or is larger than a mod
// archive may be.
bool readWholeFile(const TString& path, TArray<uint8_t>& bytes)
{
    // 1u << 30 is 1073741824 bytes, which also fits the int32_t count that resize takes.
    constexpr uint32_t kMaxBytes = 1u << 30;
    TFileInputStream in;
    if (!in.open(path))
        return false;
    const uint32_t size = in.getSize();
    // An empty file is refused like an oversized one, so callers never upload zero bytes.
    if (size == 0 || size > kMaxBytes)
        return false;
    bytes.resize(int32_t(size));
    return in.read(bytes.data(), size);
}

// The SDK gets a pointer into bytes, so the context keeps the image until the completion deletes
// it.
struct ImageContext {
    ProsClient::ImageDone done;
    void* user;
    TArray<uint8_t> bytes;
};

// Serves both addMod and uploadRawFile; addMod leaves progress null and bytes empty.
struct TextContext {
    ProsClient::TextDone done;
    ProsClient::Progress progress;
    void* user;
    TArray<uint8_t> bytes;
};

struct VersionContext {
    ProsClient::ResultDone done;
    void* user;
};

// Handed to the SDK by pointer along with a count of 5 in addModVersion, so the array's size and
// that count must change together.
const int32_t kVersionTable[5] = {100, 1, 0, 1, 1};

} // namespace

// ---- The client's publishing requests -----------------------------------------------------------

void ProsClient::uploadModImage(const TString& path, void* user, ImageDone done)
{
    // The file ending decides the kind: 2 for .png, 1 for .jpg. With 0 the image is refused before
    // the file is read.
    const int32_t kind = path.endsWith(".png") ? 2 : path.endsWith(".jpg") ? 1 : 0;
    // Allocated before the checks so that the file can be read straight into its bytes. The
    // failure path below frees it.
    ImageContext* c = new ImageContext{done, user, {}};
    if (exists() && kind != 0 && readWholeFile(path, c->bytes)) {
        const ProsSdkImageUpload upload{c->bytes.data(), int64_t(c->bytes.count()), true, kind};
        auto onResult = [](void* context, int32_t error, const ProsSdkImageResult* result) {
            ImageContext* ic = static_cast<ImageContext*>(context);
            const bool ok = error == 0 && result;
            // Takes the strings into TStrings before the callback runs. A null image name arrives
            // as empty text and does not by itself make the upload fail.
            ic->done(ok, ok && result->image ? TString(result->image) : TString(),
                     ok && result->secondImage ? TString(result->secondImage) : TString(), ic->user);
            delete ic;
        };
        if (prosdk_mods_upload_mod_image(userHandle(), &upload, c, onResult) == 0)
            return;
    }
    // No client, a wrong ending, an unreadable file and a request that did not start all end here:
    // the context is freed and done is told before the function returns.
    delete c;
    done(false, TString(), TString(), user);
}

void ProsClient::addMod(const ProsModDetails& details, void* user, TextDone done)
{
    // Creates the mod's entry without content, which addModVersion attaches later. Long and short
    // description are each sent as a single en-US text, and both image names go into one image
    // reference.
    if (exists()) {
        const ProsSdkDescription longText{"en", "US", details.longDescription.c_str()};
        const ProsSdkDescription shortText{"en", "US", details.shortDescription.c_str()};
        const ProsSdkImageRef images{details.image.c_str(), 0, details.secondImage.c_str(), 0};
        // The braces zero the fields that are not set below.
        ProsSdkAddMod record{};
        record.name = details.name.c_str();
        record.longDescription = &longText;
        record.longCount = 1;
        record.shortDescription = &shortText;
        record.shortCount = 1;
        record.image = details.image.c_str();
        record.images = &images;
        record.imageCount = 1;
        TextContext* c = new TextContext{done, nullptr, user, {}};
        auto onResult = [](void* context, int32_t error, const char* text) {
            TextContext* tc = static_cast<TextContext*>(context);
            // Success needs both error 0 and a text, since the text is the new mod's id and later
            // steps cannot do without it.
            tc->done(error == 0 && text, text ? TString(text) : TString(), tc->user);
            delete tc;
        };
        if (prosdk_mods_add_mod(userHandle(), &record, 0, c, onResult) == 0)
            return;
        delete c;
    }
    done(false, TString(), user);
}

void ProsClient::uploadRawFile(const TString& path, void* user, TextDone done, Progress progress)
{
    // The context holds the file's bytes for the whole transfer and serves both callbacks. onDone
    // deletes it, so it must be the last callback to use it.
    TextContext* c = new TextContext{done, progress, user, {}};
    if (exists() && readWholeFile(path, c->bytes)) {
        const ProsSdkRawUpload upload{c->bytes.data(), int64_t(c->bytes.count())};
        auto onDone = [](void* context, int32_t error, const char* text) {
            TextContext* tc = static_cast<TextContext*>(context);
            tc->done(error == 0 && text, text ? TString(text) : TString(), tc->user);
            delete tc;
        };
        auto onProgress = [](void* context, uint64_t sent, uint64_t total) {
            TextContext* tc = static_cast<TextContext*>(context);
            // Progress is optional, and the test for total avoids dividing by zero. 50 of 200
            // bytes sent gives 0.25.
            if (tc->progress && total > 0)
                tc->progress(float(double(sent) / double(total)), tc->user);
        };
        if (prosdk_container_transfer_upload_rawdata(userHandle(), c, &upload, onDone, onProgress) == 0)
            return;
    }
    delete c;
    done(false, TString(), user);
}

void ProsClient::addModVersion(const TString& modId, const TString& containerId, const TString& version, void* user,
                               ResultDone done)
{
    if (exists()) {
        // Ties the uploaded container to the mod under a version text. Fields not set below are
        // zero.
        ProsSdkAddVersion record{};
        record.modId = modId.c_str();
        record.containerId = containerId.c_str();
        record.version = version.c_str();
        record.table = kVersionTable;
        record.tableCount = 5;
        record.flag = true;
        record.releaseNotes = "TODO: add release notes";
        record.contentKind = "modcontent";
        record.flag2 = true;
        VersionContext* c = new VersionContext{done, user};
        auto onResult = [](void* context, int32_t error) {
            VersionContext* vc = static_cast<VersionContext*>(context);
            vc->done(error == 0, vc->user);
            delete vc;
        };
        if (prosdk_mods_add_mod_version(userHandle(), &record, c, onResult) == 0)
            return;
        delete c;
    }
    done(false, user);
}

// ---- The publishing run -------------------------------------------------------------------------

ProsPublishState* ProsPublishState::current()
{
    return gPublish;
}

// Drops a run that is still going. Its pending completions then find no match in runOf(), because
// the counter is raised before the new run takes it; the first run gets 1.
void ProsPublishState::begin(const TString& modId)
{
    delete gPublish;
    gPublish = new ProsPublishState(modId);
    gPublish->m_generation = ++gGeneration;
}

ProsPublishState* ProsPublishState::runOf(void* user)
{
    // A completion of an ended run (or of one replaced since) finds nothing.
    return gPublish && reinterpret_cast<uintptr_t>(user) == gPublish->m_generation ? gPublish : nullptr;
}

void ProsPublishState::end()
{
    delete gPublish;
    gPublish = nullptr;
}

// Drives the run from outside, one step per call. While the mod service is not connected the run
// stands still and keeps its step.
void ProsPublishState::stepCurrent()
{
    if (gPublish && ProsClient::isModsConnected())
        gPublish->advance();
}

// Sets only what a new mod needs from the request; the one description serves as both the short
// and the long text. The step is stored last, so the next advance() finds the request complete.
void ProsPublishState::start(const WorkshopPublishRequest& request)
{
    m_request = request;
    m_details.name = request.title;
    m_details.shortDescription = request.description;
    m_details.longDescription = request.description;
    m_step.store(kStart, std::memory_order_release);
}

// Returns a snapshot, so the caller can keep it after the run has ended.
WorkshopPublishStatus ProsPublishState::status() const
{
    WorkshopPublishStatus s;
    s.itemId = m_modId;
    s.message = m_message;
    s.state = m_status;
    s.progress = m_progress;
    return s;
}

// A list of allowed endings: whatever is not named here is refused, and pack() then gives up the
// whole archive.
bool ProsPublishState::isPublishableFile(const TString& relativePath)
{
    static const char* const kTypes[] = {".vox", ".ogg", ".png", ".xml", ".ttf", ".jpg", ".lua", ".wav", ".str", ".txt"};
    for (const char* type : kTypes)
        if (relativePath.endsWith(type))
            return true;
    return false;
}

// Only moves the step; the status and message that callers see are set by the next advance() in
// kFailed.
void ProsPublishState::fail()
{
    m_step.store(kFailed, std::memory_order_release);
}

void ProsPublishState::advance()
{
    // The completions below run later, from the SDK's pump; they carry the run's generation,
    // not the run, which may have ended by then.
    void* const self = reinterpret_cast<void*>(m_generation);
    // Each request step first sets kWaiting, and its completion stores the step that follows. A
    // new mod goes through image, create, pack, archive and version; an existing one is looked up
    // and goes straight to packing.
    switch (step()) {
    case kStart:
        m_progress = 0.0f;
        m_status = 6;
        [[fallthrough]];
    case kExisting:
        // Without an id there is no mod yet, so the run turns to creating one, starting with its
        // image.
        if (m_modId.isEmpty()) {
            m_step.store(kUploadImage, std::memory_order_release);
            break;
        }
        // Stored before the request because getMod may call the completion before it returns.
        // Stored afterwards, kWaiting would overwrite the completion's step and the run would
        // hang.
        m_step.store(kWaiting, std::memory_order_release);
        ProsClient::getMod(m_modId, self, [](bool ok, const ProsModDetails& details, void* user) {
            ProsPublishState* s = runOf(user);
            if (!s)
                return;
            if (!ok)
                return s->fail();
            s->m_details = details;
            // The next whole number after the published version: "4" becomes "5".
            s->m_version = TString::format("%d", details.versionNumber.toInt() + 1);
            s->m_step.store(kPack, std::memory_order_release);
        });
        break;
    case kUploadImage:
        m_step.store(kWaiting, std::memory_order_release);
        ProsClient::uploadModImage(m_request.previewImage, self,
                                   [](bool ok, const TString& image, const TString& second, void* user) {
                                       ProsPublishState* s = runOf(user);
                                       if (!s)
                                           return;
                                       if (!ok)
                                           return s->fail();
                                       // Kept for kCreate, where addMod sends both names with the
                                       // new mod.
                                       s->m_details.image = image;
                                       s->m_details.secondImage = second;
                                       s->m_step.store(kCreate, std::memory_order_release);
                                   });
        break;
    case kCreate:
        // A run that already has an id must not create a second mod.
        if (!m_modId.isEmpty()) {
            m_step.store(kPack, std::memory_order_release);
            break;
        }
        m_step.store(kWaiting, std::memory_order_release);
        ProsClient::addMod(m_details, self, [](bool ok, const TString& id, void* user) {
            ProsPublishState* s = runOf(user);
            if (!s)
                return;
            if (!ok)
                return s->fail();
            // From here on the run counts as one for an existing mod, and pack() writes this id
            // into the folder.
            s->m_modId = id;
            s->m_step.store(kPack, std::memory_order_release);
        });
        break;
    case kPack:
        m_step.store(kWaiting, std::memory_order_release);
        pack();
        break;
    case kUploadArchive:
        m_step.store(kWaiting, std::memory_order_release);
        ProsClient::uploadRawFile(
            m_request.contentFolder + ".zip", self,
            [](bool ok, const TString& container, void* user) {
                ProsPublishState* s = runOf(user);
                if (!s)
                    return;
                if (!ok)
                    return s->fail();
                // addModVersion needs this id to connect the archive to the mod.
                s->m_containerId = container;
                s->m_step.store(kAddVersion, std::memory_order_release);
            },
            [](float fraction, void* user) {
                if (ProsPublishState* s = runOf(user))
                    s->m_progress = fraction;
            });
        break;
    case kAddVersion:
        m_step.store(kWaiting, std::memory_order_release);
        ProsClient::addModVersion(m_modId, m_containerId, m_version, self, [](bool ok, void* user) {
            if (ProsPublishState* s = runOf(user))
                s->m_step.store(ok ? kFinish : kFailed, std::memory_order_release);
        });
        break;
    case kFinish:
        m_progress = 1.0f;
        m_status = 8;
        // Going idle keeps this step from running again; the finished status stays readable until
        // the run ends or is replaced.
        m_step.store(kIdle, std::memory_order_release);
        break;
    case kFailed:
        // The step stays at kFailed, so later calls set the same status and message again. A file
        // refused by pack() is named in place of the general message.
        m_status = 7;
        m_message = "loc@PROS_FAILED_TO_UPLOAD";
        if (m_pack && !m_pack->unsafeFile.isEmpty())
            m_message = "Unsafe file in mod folder: " + m_pack->unsafeFile;
        break;
    case kWaiting:
        // The packing reports through its outcome, read here on the main thread.
        // Taken once: a later wait (for the upload or the version) must not read the packing's
        // success again and upload the archive a second time.
        if (m_pack && !m_packTaken) {
            // 0 means still packing, 1 done, 2 failed. The acquire pairs with the release store in
            // pack(), so unsafeFile is complete once a result is seen.
            const int32_t result = m_pack->result.load(std::memory_order_acquire);
            if (result != 0) {
                m_packTaken = true;
                m_step.store(result == 1 ? kUploadArchive : kFailed, std::memory_order_release);
            }
        }
        break;
    default:
        break;
    }
}

void ProsPublishState::pack()
{
    // A fresh outcome for each packing, shared with the job. If the run is deleted meanwhile, the
    // job still has a valid place to write its result.
    m_pack = std::make_shared<PackOutcome>();
    m_packTaken = false;
    std::shared_ptr<PackOutcome> outcome = m_pack;
    // Copies, because the job may run on after this object is gone and so must not read its
    // members.
    const TString folder = m_request.contentFolder;
    const TString modId = m_modId;
    auto job = [outcome, folder, modId]() {
        const TString archive = folder + ".zip";
        // Used by every exit. The archive is closed first, deleted if incomplete, and only then is
        // the result published, so the upload never starts on an open or partial file.
        auto finish = [&](bool ok) {
            closeZipArchive(archive);
            if (!ok)
                deletePath(archive, false);
            outcome->result.store(ok ? 1 : 2, std::memory_order_release);
        };
        const TString idFile = folder + "/pid.txt";
        // Stores the mod's id with the content, but leaves an id file that already exists
        // unchanged. Failing to write it does not stop the packing.
        if (!fileExists(idFile)) {
            TFileOutputStream out;
            if (out.open(idFile, false)) {
                out.write(modId.c_str(), uint64_t(modId.length()));
                out.close();
            }
        }
        // Removes the archive of an earlier run, so that files since deleted from the folder do
        // not remain in it.
        if (fileExists(archive))
            deletePath(archive, false);
        if (!openZipArchive(archive))
            return finish(false);
        TArray<TString> files;
        listFilesRecursive(folder, files);
        for (const TString& file : files) {
            // Lower case is used for this comparison only. The paths are relative to the folder,
            // so just the top-level files are skipped: "sub/preview.jpg" is still packed.
            const TString lower = file.toLower();
            if (lower == "id.txt" || lower == "pid.txt" || lower == "preview.jpg")
                continue;
            if (!isPublishableFile(file)) {
                TLog::printf(LOG_WARNING, "Unsafe file in mod folder: %s", file.c_str());
                // Written before finish() publishes the result, which lets advance() read it for
                // the message.
                outcome->unsafeFile = file;
                return finish(false);
            }
            // The archive path serves as a folder while the zip is open, so each file keeps its
            // relative path inside it.
            if (!copyFile(folder + "/" + file, archive + "/" + file))
                return finish(false);
        }
        finish(true);
    };
    // Normally the job goes to the file manager as a write job. Without one it runs here, before
    // pack() returns; either way advance() picks up the result in a later kWaiting step.
    if (FileManager* files = FileManager::get())
        files->enqueueWrite(FileManager::makeWriteJob(job));
    else
        job();
}
