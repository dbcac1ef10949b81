// Work stopped for its cost is remembered for its owner: a mod that asks for the same file every
// tick pays its allowance once, is told once, and the file is not read again (no unit spent)
// until the mod or the level is loaded again. One table of every kind of file a mod or a level
// has decoded under the allowance.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../support/log_capture.h"
#include "../support/long_silence_ogg.h"
#include "../support/progressive_jpeg.h"
#include "../support/scratch_folder.h"
#include "../support/silent_audio_device.h"
#include "../support/stopped_clock.h"
#include "audio/soundbank.h"
#include "audio/soundmanager.h"
#include "audio/taudio.h"
#include "audio/taudiosample.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tresource.h"
#include "tlib/base/txml.h"
#include "tlib/gfx/timage.h"
#include "tlib/gfx/tresource_image.h"
#include "world/vox/voxfile.h"

namespace {

void put32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out.push_back(char((v >> (8 * i)) & 0xff));
}

// A small, honest .vox file: one model of a few voxels.
std::string smallVox()
{
    std::string size = "SIZE";
    put32(size, 12), put32(size, 0), put32(size, 4), put32(size, 4), put32(size, 4);
    std::string xyzi = "XYZI";
    put32(xyzi, 4 + 4 * 4), put32(xyzi, 0), put32(xyzi, 4);
    for (int i = 0; i < 4; i++)
        put32(xyzi, uint32_t(i) | uint32_t(i) << 8 | uint32_t(i) << 16 | 1u << 24);
    std::string file = "VOX ";
    put32(file, 150);
    file += "MAIN";
    put32(file, 0), put32(file, uint32_t(size.size() + xyzi.size()));
    return file + size + xyzi;
}

std::string xmlOfElements(int n)
{
    std::string text = "<scene>";
    for (int i = 0; i < n; i++)
        text += "<body pos='0 0 0'/>";
    return text + "</scene>";
}

struct Kind {
    const char* name;
    const char* file;       // in the level folder
    std::string bytes;
    // Loads the file as its kind's loader does for a script; true when it loaded.
    std::function<bool(const TString& path)> load;
};

class RefusedWorkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResourceManager::get().setLevelFolder(TString(dir.path().c_str()));
        TCostAccount::setProcessorClock(stoppedClock);  // the units decide, not this machine
    }
    void TearDown() override
    {
        TCostAccount::setWorkAllowance(0, 0);
        TCostAccount::setProcessorClock(nullptr);
        ResourceManager::get().setLevelFolder(TString());
    }
    ScratchFolder dir;
};

TEST_F(RefusedWorkTest, WorkStoppedForItsCostIsNotDoneAgainUntilTheOwnerIsReloaded)
{
    SoundManager sound(new SilentAudioDevice());
    const std::vector<uint8_t> jpeg = progressiveJpeg(256, 20);
    const std::vector<uint8_t> ogg = longSilenceOgg(4.0, 1, 22050);
    const std::string oggText(ogg.begin(), ogg.end());
    std::vector<Kind> kinds = {
        {"image through the resource loader", "scans.jpg", std::string(jpeg.begin(), jpeg.end()),
         [](const TString& path) {
             TImage image;
             return ResourceManager::get().loadImage(path, image, false, ResourceOrigin::User);
         }},
        {"image of a level or data override", "override.jpg", std::string(jpeg.begin(), jpeg.end()),
         [](const TString& path) {
             TImage image;
             TImageCharge charge;
             const bool loaded = loadContentImage(path, image, false, ResourceOrigin::User, false, charge);
             if (charge.account)
                 charge.account->release(charge.bytes);
             return loaded;
         }},
        {"sound", "one.ogg", oggText,
         [&sound](const TString& path) {
             TAudioSample* s = sound.mixer->loadSample(path);
             if (s)
                 s->release();
             return s != nullptr;
         }},
        {"bank of sound variants", "bank0.ogg", oggText,
         [&sound](const TString& path) {
             SoundBank bank(&sound);
             return bank.load("RAW:" + path, TString(), false, ResourceOrigin::User);
         }},
        {"voxel model", "model.vox", smallVox(),
         [](const TString& path) {
             VoxFile vox;
             return vox.load(path, 1.0f);
         }},
        {"XML file", "prefab.xml", xmlOfElements(2000),
         [](const TString& path) {
             TXmlReader reader;
             return reader.load(path.c_str());
         }},
    };
    // The bank's other variants, so that the allowance is spent inside the bank.
    for (int i = 1; i < 4; i++)
        ScratchFolder::writeFile(dir / ("bank" + std::to_string(i) + ".ogg"), oggText);

    TCostAccount& mod = TCostAccount::of("refused-work-test");
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        ScratchFolder::writeFile(dir / kind.file, kind.bytes);
        const TString path = TString(dir.path().c_str()) + "/" + kind.file;
        // What the ordinary file spends, with the whole allowance.
        int64_t whole = 0;
        {
            TChargeTo tick(mod);
            ASSERT_TRUE(kind.load(path));
            whole = TCostAccount::workSpent();
        }
        ASSERT_GT(whole, 1) << "the loader spends units";
        // Half of that stops it. The allowance is set once here; the mod's ticks follow.
        TCostAccount::setWorkAllowance(whole / 2, 0);
        LogCapture log(LOG_WARNING);
        {
            // Stopped (a bank keeps the variants it decoded before the stop).
            TChargeTo tick(mod);
            kind.load(path);
            EXPECT_GT(TCostAccount::workSpent(), whole / 2);
        }
        for (int tick = 0; tick < 20; tick++) {
            TChargeTo again(mod);
            EXPECT_FALSE(kind.load(path));
            ASSERT_EQ(TCostAccount::workSpent(), 0) << "tick " << tick << ": the file was read again";
        }
        // One WARNING, then the count at the tenth (a bank's stop names the variant it was
        // decoding, its refusals the bank).
        EXPECT_EQ(log.count("stopped"), 2u) << log.text();
        EXPECT_TRUE(log.contains("(the same 10 times so far)")) << log.text();
        // Another owner pays its own way: the refusal is the mod's, not the file's.
        {
            TChargeTo other(TCostAccount::of("refused-work-test-other"));
            kind.load(path);
            EXPECT_GT(TCostAccount::workSpent(), 0);
        }
        // The mod reloaded: the file is tried again, and spends again.
        mod.forgetRefusedWork();
        {
            TChargeTo reloaded(mod);
            kind.load(path);
            EXPECT_GT(TCostAccount::workSpent(), whole / 2);
        }
        TCostAccount::setWorkAllowance(0, 0);
        TCostAccount::of("refused-work-test-other").forgetRefusedWork();
    }
}

}  // namespace
