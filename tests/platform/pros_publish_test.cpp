// Publishing a local mod to the PROS stand-in: a new mod with its preview, archive and first
// version; the next version of a published one; and the runs that must fail (file types outside
// the engine's, a refused request, a preview that is no image) or be ended while waiting.
#include "platform_fixture.h"

#include "../support/scratch_folder.h"

#include "platform/pros/pros_publish.h"
#include "platform/workshop/pros_workshop.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tzip.h"

namespace {

class ProsPublishTest : public PlatformFixture {
protected:
    void SetUp() override
    {
        PlatformFixture::SetUp();
        start(runningSteam(), signingPros());
        ASSERT_TRUE(connect());
        m_workshop = Platform::get()->getWorkshop(1);
        m_folder = TString((m_scratch / "My Mod").c_str());
        createFolder(m_folder + "/vox");
        for (const char* file : {"main.lua", "info.txt", "vox/a.vox", "id.txt", "preview.jpg"})
            ScratchFolder::writeFile((m_scratch / "My Mod/") + file, std::string("bytes of ") + file);
    }

    WorkshopPublishRequest request() const
    {
        WorkshopPublishRequest r;
        r.contentFolder = m_folder;
        r.title = "My Mod";
        r.description = "It adds things.";
        r.previewImage = m_folder + "/preview.jpg";
        return r;
    }

    // Frames (with the file writer drained) until the run is done or failed; its last status.
    WorkshopPublishStatus run(const TString& itemId, const WorkshopPublishRequest& r)
    {
        m_workshop->beginPublish(itemId);
        m_workshop->publish(r);
        WorkshopPublishStatus status;
        for (int i = 0; i < 40; i++) {
            frame();
            drainWrites();
            status = m_workshop->getPublishStatus();
            if (status.state == PUBLISH_DONE || status.state == PUBLISH_FAILED)
                break;
        }
        return status;
    }

    ScratchFolder m_scratch;
    WorkshopInterface* m_workshop = nullptr;
    TString m_folder;
};

} // namespace

TEST_F(ProsPublishTest, ANewModIsCreatedPackedAndGivenItsFirstVersion)
{
    const WorkshopPublishStatus status = run("", request());
    ASSERT_EQ(status.state, PUBLISH_DONE) << status.message.c_str();
    EXPECT_STREQ(status.itemId.c_str(), "pm-1");
    EXPECT_FLOAT_EQ(status.progress, 1.0f);
    ASSERT_EQ(prosFakeLog().imageUploads.count(), 1);
    EXPECT_STREQ(prosFakeLog().imageUploads[0].c_str(), "1:20");  // JPEG, "bytes of preview.jpg"
    ASSERT_EQ(prosFakeLog().addedMods.count(), 1);
    EXPECT_STREQ(prosFakeLog().addedMods[0].c_str(), "My Mod");
    ASSERT_EQ(prosFakeLog().addedVersions.count(), 1);
    EXPECT_STREQ(prosFakeLog().addedVersions[0].c_str(), "pm-1:container-1:1");
    EXPECT_EQ(ScratchFolder::readFile((m_scratch / "My Mod/pid.txt").c_str()), "pm-1");

    // The archive beside the folder holds the mod's files without its workshop files, and is
    // what was uploaded.
    const TString archive = m_folder + ".zip";
    TArray<TString> entries;
    ASSERT_NE(openZipArchive(archive), nullptr);
    ASSERT_TRUE(listZipEntries(archive, entries));
    std::vector<std::string> names;
    for (const TString& e : entries)
        names.push_back(e.c_str());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"info.txt", "main.lua", "vox/a.vox"}));
    closeZipArchive(archive);
    const TArray<uint8_t>& uploaded = prosFakeLog().lastUpload;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(uploaded.data()), size_t(uploaded.count())),
              ScratchFolder::readFile(archive.c_str()));
    m_workshop->endPublish();

    // The next run for the same mod adds version 2 and sends neither image nor description; the
    // archive is made anew.
    ScratchFolder::writeFile((m_scratch / "My Mod/new.lua"), "more");
    const WorkshopPublishStatus again = run("pm-1", request());
    ASSERT_EQ(again.state, PUBLISH_DONE) << again.message.c_str();
    EXPECT_EQ(prosFakeLog().imageUploads.count(), 1);
    EXPECT_EQ(prosFakeLog().addedMods.count(), 1);
    ASSERT_EQ(prosFakeLog().addedVersions.count(), 2);
    EXPECT_STREQ(prosFakeLog().addedVersions[1].c_str(), "pm-1:container-2:2");
    entries.clear();
    ASSERT_NE(openZipArchive(archive), nullptr);
    ASSERT_TRUE(listZipEntries(archive, entries));
    EXPECT_EQ(entries.count(), 4);
    closeZipArchive(archive);
    m_workshop->endPublish();
}

TEST_F(ProsPublishTest, RunsThatFailSayWhy)
{
    struct Case {
        const char* what;
        const char* extraFile;
        const char* refusedCall;
        const char* preview;
        const char* message;
    } cases[] = {
        {"a program in the folder", "tool.exe", nullptr, nullptr, "Unsafe file in mod folder: tool.exe"},
        {"a model with its type in capitals", "vox/B.VOX", nullptr, nullptr, "Unsafe file in mod folder: vox/B.VOX"},
        {"the service refuses the mod", nullptr, "prosdk_mods_add_mod", nullptr, "loc@PROS_FAILED_TO_UPLOAD"},
        {"the upload fails", nullptr, "prosdk_container_transfer_upload_rawdata", nullptr, "loc@PROS_FAILED_TO_UPLOAD"},
        {"a preview that is no image", nullptr, nullptr, "preview.bmp", "loc@PROS_FAILED_TO_UPLOAD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string extra;
        if (c.extraFile) {
            extra = (m_scratch / "My Mod/") + c.extraFile;
            ScratchFolder::writeFile(extra, "x");
        }
        prosFakeConfig().errors.clear();
        if (c.refusedCall)
            prosFakeConfig().errors.set(c.refusedCall, 9);
        WorkshopPublishRequest r = request();
        if (c.preview)
            r.previewImage = m_folder + "/" + c.preview;
        const int32_t versions = prosFakeLog().addedVersions.count();
        const WorkshopPublishStatus status = run("", r);
        EXPECT_EQ(status.state, PUBLISH_FAILED);
        EXPECT_STREQ(status.message.c_str(), c.message);
        EXPECT_EQ(prosFakeLog().addedVersions.count(), versions);
        m_workshop->endPublish();
        if (!extra.empty())
            remove(extra.c_str());
    }
    // An item id file named in capitals is left out like the usual one.
    ScratchFolder::writeFile((m_scratch / "My Mod/PID.TXT"), "old");
    prosFakeConfig().errors.clear();
    EXPECT_EQ(run("", request()).state, PUBLISH_DONE);
    m_workshop->endPublish();
}

TEST_F(ProsPublishTest, StatusWithoutARunAndARunEndedWhileWaiting)
{
    WorkshopPublishStatus none = m_workshop->getPublishStatus();
    EXPECT_EQ(none.state, PUBLISH_NONE);
    EXPECT_TRUE(none.itemId.isEmpty());

    // Ended while the preview upload is on its way: its answer finds no run.
    m_workshop->beginPublish("");
    m_workshop->publish(request());
    for (int i = 0; i < 5 && ProsPublishState::current()->step() != ProsPublishState::kUploadImage; i++)
        frame();  // the preview upload is next
    Platform::get()->update(false);  // the upload is sent
    EXPECT_EQ(ProsPublishState::current()->step(), ProsPublishState::kWaiting);
    m_workshop->cancelPublish();
    EXPECT_EQ(m_workshop->getPublishStatus().state, PUBLISH_NONE);
    m_workshop->endPublish();
    for (int i = 0; i < 3; i++)
        frame();
    EXPECT_EQ(ProsPublishState::current(), nullptr);
    EXPECT_TRUE(prosFakeLog().addedMods.isEmpty());
}
