// What a mod's UI script may cost with images and drawing: an image is admitted by the size its
// header declares before it is decoded, a mod's images together stay within a bound, the decoding
// and the pixels a drawn item covers are charged to the script's frame, a game file another mod's
// data override replaces is held for that mod, and ever new names that fail are one line and a
// count in the log.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "../../support/declared_png.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tstream.h"
#include "tlib/gfx/timage.h"
#include "tlib/gfx/timagecoder_png.h"
#include "tlib/script/tscript_images.h"
#include "ui_test_support.h"

namespace {

TString& modFolder()
{
    static TString folder;
    return folder;
}

class UiImageBoundsTest : public ::testing::Test {
protected:
    UiImageBoundsTest() : owned(std::make_unique<ConstantsRenderer>()), ui(owned.get())
    {
        // Every script of the test is a script of the mod "local-image-bounds", whose folder is
        // the scratch folder.
        modFolder() = TString(ui.folder.path().c_str());
        ScriptHostHooks hooks = scriptHostHooks();
        hooks.findModByPath = [](const TString&, ScriptMod& mod) {
            mod.id = "local-image-bounds";
            mod.folder = modFolder();
            mod.sourceKind = 3;
            return true;
        };
        setScriptHostHooks(hooks);
        group = TLuaGroupBudget::forGroup("local-image-bounds");
    }
    ~UiImageBoundsTest() override
    {
        setGroupImagePixelLimit(kDefaultGroupImagePixelLimit);
        // A test that drove the clocks or narrowed the frame hands them back even when it failed
        // half-way.
        TLuaScript::setFrameProcessorLimit(-1);
        TLuaScript::setProcessorClock(nullptr);
        TCostAccount::setProcessorClock(nullptr);
    }

    // A size x size PNG beside the scripts (or at the path given).
    void writePng(const std::string& name, int size, const std::string& path = std::string())
    {
        TImage image;
        image.width = image.height = size;
        image.format = TF_RGBA8_UNORM;
        image.computeMipOffsets();
        TFileOutputStream out((path.empty() ? ui.folder / name : path).c_str(), false);
        TPngEncoder encoder;
        ASSERT_TRUE(encoder.begin(&out, size, size) && encoder.encode(image.pixels.data(), false) && out.close());
    }
    // What the mod's scripts ran in one frame of the host's draw.
    int64_t drawCost(Hud& host, int w = 1920, int h = 1080, float scale = 1.0f)
    {
        TLuaScript::beginFrame();
        ui.draw(host, w, h, scale);
        return group->usedThisFrame();
    }

    std::unique_ptr<ConstantsRenderer> owned;
    UiHosts ui;
    TLuaGroupBudget* group = nullptr;
    LogCapture log{LOG_WARNING};
};

// A file of a hundred bytes may declare 16384 x 16384 pixels: refused by its header with one
// WARNING naming it, never decoded, and not tried again each frame; the same for a size just past
// what a script's image may have.
TEST_F(UiImageBoundsTest, ImagesAreAdmittedByTheSizeTheirHeaderDeclares)
{
    ScratchFolder::writeFile(ui.folder / "bomb.png", declaredPng(16384, 16384));
    ScratchFolder::writeFile(ui.folder / "wide.png", declaredPng(4097, 4096));
    writePng("fine.png", 64);
    Hud* host = ui.load(R"(
        function draw()
            bw, bh = UiImage("bomb.png")
            ww, wh = UiGetImageSize("wide.png")
            UiImageBox("bomb.png", 100, 100, 4, 4)
            fw, fh = UiImage("fine.png")
        end)");
    ASSERT_NE(host, nullptr);
    for (int frame = 0; frame < 5; frame++)
        ui.draw(*host);
    EXPECT_EQ(host->mLua.getGlobalInt("bw"), 0);
    EXPECT_EQ(host->mLua.getGlobalInt("ww"), 0);
    EXPECT_EQ(host->mLua.getGlobalInt("fw"), 64);
    EXPECT_EQ(log.count("UiImage refused: bomb.png (16384 x 16384): the image has 268435456 pixels"), 1u);
    EXPECT_EQ(log.count("UiImage refused: wide.png (4097 x 4096)"), 1u);
    EXPECT_FALSE(log.contains("PNG error"));  // no decoder ran on them
    EXPECT_EQ(scriptImagePixels(group), 64 * 64);
}

// The images of a mod's scripts together stay within its bound: past it an image is refused
// until another is unloaded; what a script held is given back when it goes.
TEST_F(UiImageBoundsTest, AModsImagesTogetherStayWithinItsBound)
{
    setGroupImagePixelLimit(3 * 64 * 64);
    for (const char* name : {"a.png", "b.png", "c.png", "d.png"})
        writePng(name, 64);
    Hud* first = ui.load(R"(
        function draw()
            UiImage("a.png") UiImage("b.png")
            if unload then UiUnloadImage("a.png") unload = false end
        end)");
    Hud* second = ui.load(R"(
        function draw() UiImage("c.png") dw = UiImage("d.png") end)");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ui.draw(*first);
    ui.draw(*second);
    EXPECT_EQ(second->mLua.getGlobalInt("dw"), 0);
    EXPECT_TRUE(log.contains("UiImage refused: d.png (64 x 64): the images of local-image-bounds would hold more than 12288 pixels"));
    EXPECT_EQ(scriptImagePixels(group), 3 * 64 * 64);

    first->mLua.setGlobalBool("unload", true);
    ui.draw(*first);
    second->mLua.runString("UiUnloadImage('d.png')");  // the refusal is held until unloaded
    ui.draw(*second);
    EXPECT_EQ(second->mLua.getGlobalInt("dw"), 64);
    EXPECT_EQ(scriptImagePixels(group), 3 * 64 * 64);
    ui.hosts.clear();
    EXPECT_EQ(scriptImagePixels(group), 0);
}

// Another mod's data folder that replaces a game file: the picture a script draws of it is held
// for the mod that brings it, not the script's, until the script goes.
TEST_F(UiImageBoundsTest, AGameFileAModReplacesIsHeldForThatMod)
{
    class OtherModOverride : public TDataPathResolver {
    public:
        explicit OtherModOverride(const std::string& folder) : mFolder(folder.c_str()) {}
        TString resolveDataPath(const TString& path) override
        {
            const TString candidate = mFolder + "/" + path;
            return path.startsWith("data/") && fileExists(candidate) ? candidate : path;
        }
        TString ownerOfFile(const TString& file) const override
        {
            return file.startsWith(mFolder + "/") ? TString("local-other") : TString();
        }

    private:
        TString mFolder;
    };
    ScratchFolder other;
    mkdir((other / "data").c_str(), 0755);
    mkdir((other / "data/ui").c_str(), 0755);
    writePng("", 32, other / "data/ui/replaced.png");
    OtherModOverride overrides(other.path());
    ResourceManager::get().setDataPathResolver(&overrides);
    const TCostAccount& owner = TCostAccount::of("local-other");
    const int64_t before = owner.held();
    Hud* host = ui.load(R"(
        function draw() rw = UiImage("ui/replaced.png") end)");
    ASSERT_NE(host, nullptr);
    ui.draw(*host);
    EXPECT_EQ(host->mLua.getGlobalInt("rw"), 32);
    EXPECT_EQ(owner.held() - before, 32 * 32 * kScriptImageBytesPerPixel);
    EXPECT_EQ(scriptImagePixels(group), 0);
    ui.hosts.clear();
    EXPECT_EQ(owner.held(), before);
    ResourceManager::get().setDataPathResolver(nullptr);
}

// Decoding an image is the script's work: its pixels are charged to the frame it is loaded in
// (asked for its size, it is loaded and not drawn).
TEST_F(UiImageBoundsTest, DecodingIsChargedToTheScriptsFrame)
{
    writePng("large.png", 1024);
    Hud* host = ui.load(R"(
        function draw() if wanted then UiGetImageSize("large.png") end end)");
    ASSERT_NE(host, nullptr);
    const int64_t without = drawCost(*host);
    host->mLua.setGlobalBool("wanted", true);
    const int64_t with = drawCost(*host);
    EXPECT_GE(with - without, 1024 * 1024 / kScriptImagePixelsPerInstruction);
    const int64_t again = drawCost(*host);  // held: no second decoding
    EXPECT_LT(again - without, 1024 * 1024 / kScriptImagePixelsPerInstruction);
}

// A script asking for ever new names that fail leaves one WARNING and its counts, not a line a
// call, and past the images a context holds it is refused, also one line and its counts.
TEST_F(UiImageBoundsTest, EverNewMissingNamesAreOneLineAndACount)
{
    Hud* host = ui.load(R"(
        n = 0
        function draw() for i = 1, 500 do n = n + 1 UiImage("missing" .. n .. ".png") end end)");
    ASSERT_NE(host, nullptr);
    for (int frame = 0; frame < 6; frame++)
        drawCost(*host);
    EXPECT_EQ(host->mLua.getGlobalInt("n"), 3000);
    EXPECT_EQ(ui.ui(*host).images.count(), ScriptUi::kMaxImages);
    // The 1st, 10th, 100th and 1,000th of each.
    EXPECT_EQ(log.count("UI image not loaded: missing"), 4u);
    EXPECT_EQ(log.count("UiImage refused: the script holds 1024 images already"), 4u);
    EXPECT_LE(log.lines().size(), 8u);
}

// A drawn item costs its pixels: a frame of large rectangles is cut short long before one of
// small ones, the same at any resolution.
TEST_F(UiImageBoundsTest, DrawnItemsAreChargedByThePixelsTheyCover)
{
    Hud* host = ui.load(R"(
        function draw()
            n = 0
            for i = 1, 100000 do UiRect(size, size) n = n + 1 end
        end)");
    ASSERT_NE(host, nullptr);
    const int64_t budget = group->limit();
    const int64_t flat = 8 * TLuaScript::kRequestCost;
    struct Case {
        float size;
        int w, h;
        float scale;
    } cases[] = {{1.0f, 1920, 1080, 1.0f}, {300.0f, 1920, 1080, 1.0f}, {300.0f, 3840, 2160, 2.0f}};
    int counts[3] = {};
    for (int i = 0; i < 3; i++) {
        host->mLua.setGlobalFloat("size", cases[i].size);
        drawCost(*host, cases[i].w, cases[i].h, cases[i].scale);
        counts[i] = host->mLua.getGlobalInt("n");
    }
    const int64_t perLargeRect = flat + 300 * 300 / ScriptUi::kPixelsPerInstruction;
    EXPECT_GE(counts[0], int(budget / (flat + 1)) - 3);
    EXPECT_LE(counts[1], int(budget / perLargeRect) + 1);
    EXPECT_GE(counts[1], int(budget / perLargeRect) - 3);
    EXPECT_NEAR(counts[2], counts[1], 2);  // the same pixels of a canvas at four times the target
}

}  // namespace

namespace {

// Each thread's processor clock, driven: every reading comes kReadingNs after the one before, so
// that a decode costs by the steps it takes (a 1920 x 1080 PNG about 70 ms, as on a slow machine),
// the same on any machine however busy.
constexpr uint64_t kReadingNs = 60'000;
thread_local uint64_t tDrivenNs = 0;
uint64_t drivenClock()
{
    return tDrivenNs += kReadingNs;
}
uint64_t stillClock()
{
    return 0;
}

}  // namespace

// An ordinary background costs tens of milliseconds to decode, more than a frame gives a mod
// when twelve share it (8 ms each): its load goes on over the next frames within the script's
// share and the picture shows a few frames later, never refused for the frame's clock.
TEST_F(UiImageBoundsTest, AnOrdinaryPictureShowsWithinAFewFramesHoweverManyModsShareTheFrame)
{
    TImage pixels;
    pixels.width = 1920;
    pixels.height = 1080;
    pixels.format = TF_RGBA8_UNORM;
    pixels.computeMipOffsets();
    for (int32_t i = 0; i < pixels.pixels.count(); i++)
        pixels.pixels[i] = uint8_t(i * 7 + i / 4096);
    TMemoryStream png;
    TPngEncoder encoder;
    ASSERT_TRUE(encoder.begin(&png, 1920, 1080) && encoder.encode(pixels.pixels.data(), false));
    // The script's own code costs nothing here (its clock stands still): its share is the load's.
    TLuaScript::setProcessorClock(&stillClock);
    TCostAccount::setProcessorClock(&drivenClock);
    constexpr int64_t kFrameOfAllMods = 100'000'000;
    constexpr int kMostFrames = 40;
    for (int mods : {1, 3, 12}) {
        SCOPED_TRACE(testing::Message() << mods << " mods");
        const int64_t share = kFrameOfAllMods / mods;
        TLuaScript::setFrameProcessorLimit(share);
        const std::string name = "background" + std::to_string(mods) + ".png";
        ScratchFolder::writeFile(ui.folder / name,
                                 std::string(reinterpret_cast<const char*>(png.getData()), size_t(png.getSize())));
        Hud* host = ui.load("function draw() UiImage('" + name + "') w = UiGetImageSize('" + name + "') end");
        ASSERT_NE(host, nullptr);
        int frames = 0;
        while (frames < kMostFrames && host->mLua.getGlobalInt("w") == 0) {
            drawCost(*host);
            frames++;
            // Each frame keeps to the share, give or take the step a slice ends at.
            EXPECT_LE(host->mLua.processorUsedThisFrame(), share + 20 * int64_t(kReadingNs)) << "frame " << frames;
        }
        EXPECT_EQ(host->mLua.getGlobalInt("w"), 1920) << "not shown in " << frames << " frames";
        if (mods == 12) {
            EXPECT_GT(frames, 2) << "a frame's share of twelve mods is far less than the decode";
        }
    }
    EXPECT_FALSE(log.contains("stopped")) << log.text();
    EXPECT_FALSE(log.contains("not loaded")) << log.text();
}
