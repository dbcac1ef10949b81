// The images a voxel script reads: admitted by the size their header declares before anything
// is decoded (a file of a hundred bytes may declare 16384 x 16384 pixels), bounded together in
// one call, and their decoding charged to the script.
#include "world/vox/voxscript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../support/declared_png.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tstream.h"
#include "tlib/gfx/timage.h"
#include "tlib/gfx/timagecoder_png.h"
#include "tlib/script/tscript_images.h"
#include "vox_test_support.h"
#include "world/vox/palettemanager.h"
#include "world/vox/voxcache.h"

namespace {

// The bytes of a PNG that declares width x height pixels, as the scratch files take them.
std::vector<uint8_t> declaredPngBytes(uint32_t width, uint32_t height)
{
    const std::string png = declaredPng(width, height);
    return std::vector<uint8_t>(png.begin(), png.end());
}

std::vector<uint8_t> realPng(int size)
{
    std::vector<uint8_t> rgba(size_t(size) * size * 4, 200);
    TMemoryStream out;
    TPngEncoder png(&out, size, size, true);
    EXPECT_TRUE(png.encode(rgba.data(), false));
    return std::vector<uint8_t>(out.getData(), out.getData() + out.getSize());
}

class VoxScriptImagesTest : public testing::Test {
protected:
    VoxScriptImagesTest() : palettes(std::make_unique<PaletteManager>(nullptr))
    {
        createVoxCache();
        setPaletteManager(palettes.get());
        ResourceManager::get().setLevelFolder(voxScratchFolder().c_str());
    }
    ~VoxScriptImagesTest() override
    {
        ResourceManager::get().setLevelFolder(TString());
        destroyVoxCache();
        setPaletteManager(nullptr);
    }

    // Runs the source's init with the instruction limit; false when it failed.
    bool run(const std::string& source, int64_t limit = 20'000'000)
    {
        const std::string path = writeScratchFile("images.lua", std::vector<uint8_t>(source.begin(), source.end()));
        context = std::make_unique<VoxScriptContext>();
        context->script.setInstructionLimit(limit);
        if (!context->load(path.c_str()))
            return false;
        context->run();
        return !context->script.hasError();
    }

    std::unique_ptr<PaletteManager> palettes;
    std::unique_ptr<VoxScriptContext> context;
    LogCapture log{LOG_WARNING};
};

TEST_F(VoxScriptImagesTest, ImagesAreAdmittedByTheSizeTheirHeaderDeclares)
{
    writeScratchFile("bomb.png", declaredPngBytes(16384, 16384));
    writeScratchFile("small.png", realPng(4));
    ASSERT_TRUE(run("function init()\n"
                    "  LoadImage('LEVEL/bomb.png') bw, bh = GetImageSize()\n"
                    "  LoadImage('LEVEL/small.png') sw, sh = GetImageSize()\n"
                    "  for i = 1, 50 do LoadImage('LEVEL/bomb.png') end\n"
                    "end"))
        << context->script.getLastError().c_str();
    EXPECT_EQ(context->script.getGlobalInt("bw"), 0);
    EXPECT_EQ(context->script.getGlobalInt("sw"), 4);
    // Refused 51 times: the first and the tenth are told.
    EXPECT_EQ(log.count("LoadImage refused: LEVEL/bomb.png (16384 x 16384): the image has 268435456 pixels"), 2u);
    EXPECT_FALSE(log.contains("PNG error"));
}

TEST_F(VoxScriptImagesTest, TheImagesOfOneCallAreBoundedTogether)
{
    for (const char* name : {"a.png", "b.png", "c.png"})
        writeScratchFile(name, declaredPngBytes(4096, 4096));
    ASSERT_TRUE(run("function init() LoadImage('LEVEL/a.png', 'LEVEL/b.png', 'LEVEL/c.png') end"));
    EXPECT_TRUE(log.contains("LoadImage refused: LEVEL/c.png (4096 x 4096): the images of one call would have more than 33554432 pixels"));
    EXPECT_FALSE(log.contains("LEVEL/a.png (4096"));
}

// Decoding is the script's work: a loop of loads meets the script's instruction limit.
TEST_F(VoxScriptImagesTest, DecodingIsChargedToTheScript)
{
    writeScratchFile("medium.png", realPng(512));
    EXPECT_FALSE(run("function init() for i = 1, 100 do LoadImage('LEVEL/medium.png') end end", 5'000'000));
    EXPECT_NE(std::string(context->script.getLastError().c_str()).find("stopped after 5000000 instructions"),
              std::string::npos)
        << context->script.getLastError().c_str();
}

// The pixels a script's images hold are charged to the account it runs under (4 bytes a pixel)
// for as long as the context keeps them: given back by the next LoadImage and by the end of the
// context, never kept for an image that was refused or did not decode.
TEST_F(VoxScriptImagesTest, HeldImagesAreChargedToTheRunningAccount)
{
    writeScratchFile("small.png", realPng(4));
    writeScratchFile("other.png", realPng(8));
    writeScratchFile("medium.png", realPng(64));
    writeScratchFile("held-bomb.png", declaredPngBytes(16384, 16384));
    writeScratchFile("broken.png", declaredPngBytes(32, 32));  // a header, then no image data
    writeScratchFile("noheader.png", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    struct Case {
        const char* calls;     // the LoadImage arguments of each call, ';' between calls
        int64_t ownerLimit;    // 0: the default
        int64_t held;          // what the account holds after the last call
        const char* warning;   // a WARNING the calls give, or null
    } cases[] = {
        {"'LEVEL/small.png'", 0, 4 * 4 * 4, nullptr},
        {"'LEVEL/small.png', 'LEVEL/small.png'", 0, 2 * 4 * 4 * 4, nullptr},
        {"'LEVEL/medium.png'; 'LEVEL/small.png'", 0, 4 * 4 * 4, nullptr},  // the next call gives back
        {"'LEVEL/small.png', 'LEVEL/other.png'", 0, 4 * 4 * 4, nullptr},  // a second size is dropped
        {"'LEVEL/held-bomb.png'", 0, 0, "the image has 268435456 pixels"},
        {"'LEVEL/broken.png'", 0, 0, nullptr},
        {"'LEVEL/noheader.png'", 0, 0, "no image decoder can read its header"},
        {"'LEVEL/missing.png'", 0, 0, nullptr},
        {"'LEVEL/small.png', 'LEVEL/medium.png'", 4000, 4 * 4 * 4, "LoadImage LEVEL/medium.png refused"},
    };
    TCostAccount& account = TCostAccount::of("vox-script-images");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.calls);
        TCostAccount::setOwnerLimit(test.ownerLimit);
        log.take();
        std::string source = "function init()\n";
        std::string calls = test.calls;
        for (size_t start = 0; start <= calls.size();) {
            const size_t end = std::min(calls.find(';', start), calls.size());
            source += "  LoadImage(" + calls.substr(start, end - start) + ")\n";
            start = end + 1;
        }
        source += "end";
        {
            TChargeTo charge(account);
            ASSERT_TRUE(run(source)) << context->script.getLastError().c_str();
        }
        EXPECT_EQ(account.held(), test.held) << log.text();
        if (test.warning) {
            EXPECT_TRUE(log.contains(test.warning)) << log.text();
        }
        context.reset();
        EXPECT_EQ(account.held(), 0) << "the images are gone";
    }
    TCostAccount::setOwnerLimit(0);
}

}  // namespace
