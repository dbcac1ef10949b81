// What the player sees: the script UI draws with the renderer catalogue's pipelines, made as the
// UI binds them; the game's frame composed onto the back buffer on the software OpenGL driver
// at 1280 x 720 holds the menu unchanged, and in PLAY the HUD's crosshair over the scene view.
// SKV_COMPOSE_PNG=prefix writes both frames for a look.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>

#include "app/game.h"
#include "game_test_support.h"
#include "render/renderer.h"
#include "script/ui/ui_pipelines.h"
#include "tlib/gfx/text/ttext_pipelines.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/tpipeline.h"
#include "tlib/base/tfilestream.h"
#include "tlib/gfx/timagecoder_png.h"
#include "tlib/gfx/opengl/trenderer_opengl.h"
#include "tlib/gfx/trenderer_factory.h"
#include "../support/machine_required.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

using Rgb = std::array<int, 3>;

// Keeps the description of every pipeline made, by "shader options".
class DescContext : public RecordingRenderer {
public:
    TGfxPipeline* createGfxPipeline(const TGfxPipelineDesc* desc) override
    {
        last = *desc;
        made[std::string(desc->shaderName.c_str()) + " " + desc->options.c_str()] = *desc;
        return RecordingRenderer::createGfxPipeline(desc);
    }
    std::map<std::string, TGfxPipelineDesc> made;
    TGfxPipelineDesc last;
};

// What a draw relies on: state, target, vertex inputs, and each parameter with its table's ranges.
void expectSameBinding(const TRendererContext& context, const TGfxPipelineDesc& ui, const TGfxPipelineDesc& catalogue)
{
    EXPECT_EQ(catalogue.blendMode, ui.blendMode);
    EXPECT_EQ(catalogue.targetFormats[0], ui.targetFormats[0]);
    EXPECT_FALSE(catalogue.depthTest);
    ASSERT_EQ(catalogue.vertexLayout.elementCount, ui.vertexLayout.elementCount);
    for (uint32_t i = 0; i < ui.vertexLayout.elementCount; i++) {
        const TVertexLayout::Element &a = ui.vertexLayout.elements[i], &b = catalogue.vertexLayout.elements[i];
        EXPECT_EQ(std::tie(a.semantic, a.semanticIndex, a.type, a.count, a.offset),
                  std::tie(b.semantic, b.semanticIndex, b.type, b.count, b.offset))
            << "element " << i;
    }
    ASSERT_EQ(catalogue.parameters.count(), ui.parameters.count());
    for (int32_t i = 0; i < ui.parameters.count(); i++) {
        const TPipelineParameter &a = ui.parameters[i], &b = catalogue.parameters[i];
        ASSERT_EQ(a.tag, b.tag) << "parameter " << i;
        if (a.tag != TPipelineParameter::kTable) {
            EXPECT_EQ(a.shaderRegister, b.shaderRegister) << "parameter " << i;
            continue;
        }
        const TDescriptorTableLayout* ta = context.getDescriptorTableLayout(int(a.layout));
        const TDescriptorTableLayout* tb = context.getDescriptorTableLayout(int(b.layout));
        ASSERT_TRUE(ta && tb);
        ASSERT_EQ(ta->ranges.count(), tb->ranges.count()) << "parameter " << i;
        for (int32_t r = 0; r < ta->ranges.count(); r++)
            EXPECT_EQ(std::tie(ta->ranges[r].kind, ta->ranges[r].firstRegister, ta->ranges[r].count),
                      std::tie(tb->ranges[r].kind, tb->ranges[r].firstRegister, tb->ranges[r].count))
                << "parameter " << i << " range " << r;
    }
}

class GameComposeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gl = createHeadlessOpenGL(kWidth, kHeight);
        if (!gl)
            SKIP_UNLESS_UNDER_CI("no headless OpenGL context on this machine");
        game = std::make_unique<Game>(&device, TRendererSettings(), gl);
        game->setFrameClock(&clock);
        clock.next = 0.05;
    }

    bool runUntil(int32_t state, int limit)
    {
        for (int i = 0; i < limit && game->getState() != state; i++)
            game->frame(input);
        return game->getState() == state;
    }
    void settle()
    {
        for (int i = 0; i < 30 && game->getFade() > 0.0f; i++)
            game->frame(input);
        ASSERT_EQ(game->getFade(), 0.0f);
        game->frame(input);
    }

    // RGB of a target (null: the back buffer), bottom row first as the back end reads it.
    std::vector<uint8_t> read(TFbo* target)
    {
        std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
        gl->setFbo(target, -1, nullptr);
        EXPECT_EQ(gl->readPixels(0, 0, kWidth, kHeight, rgb.data()), 0);
        return rgb;
    }
    // A pixel counted from the top left.
    static Rgb at(const std::vector<uint8_t>& image, int x, int y)
    {
        const uint8_t* p = &image[(size_t(kHeight - 1 - y) * kWidth + x) * 3];
        return {p[0], p[1], p[2]};
    }
    static void maybeWrite(const std::vector<uint8_t>& image, const char* suffix)
    {
        const char* prefix = getenv("SKV_COMPOSE_PNG");
        if (!prefix || !*prefix)
            return;
        std::vector<uint8_t> top(image.size());
        for (int y = 0; y < kHeight; y++)
            memcpy(&top[size_t(y) * kWidth * 3], &image[size_t(kHeight - 1 - y) * kWidth * 3], size_t(kWidth) * 3);
        TFileOutputStream out((std::string(prefix) + suffix).c_str(), false);
        TPngEncoder png;
        png.setAlpha(false);
        png.begin(&out, kWidth, kHeight);
        png.encode(top.data(), false);
        out.close();
    }

    // Writes the level, starts it from the menu and lets PLAY settle.
    void playLevel(const char* xml)
    {
        const TString levelPath = TString(getenv("SKV_TEST_ROOT") ? getenv("SKV_TEST_ROOT") : "/tmp") + "/compose_level.xml";
        {
            TFileOutputStream out(levelPath, false);
            out.writeRaw(xml, strlen(xml));
            ASSERT_TRUE(out.close());
        }
        ASSERT_TRUE(runUntil(GAME_STATE_MENU, 400));
        LevelInfo level;
        level.id = "compose";
        level.path = levelPath;
        game->startLevel(level, false);
        ASSERT_TRUE(runUntil(GAME_STATE_PLAY, 60));
        settle();
    }

    LogCapture log;
    TestDevice device;
    ManualClock clock;
    TInput input;
    TRendererContext* gl = nullptr;  // owned by the game
    std::unique_ptr<Game> game;
};

TEST(UiCatalogueTest, TheRenderersUiPipelinesAreMadeAsTheUiBindsThem)
{
    LogCapture log;
    DescContext context;
    Renderer renderer(&context, GraphicsSettings());
    for (int32_t kind = int32_t(UiPipelineKind::Rect); kind <= int32_t(UiPipelineKind::BlurVertical); kind++) {
        const TGfxPipelineDesc ui = uiPipelineDesc(context, UiPipelineKind(kind));
        const std::string key = std::string(ui.shaderName.c_str()) + " " + ui.options.c_str();
        SCOPED_TRACE(key);
        ASSERT_TRUE(context.made.count(key));
        expectSameBinding(context, ui, context.made[key]);
    }
    // The text renderer's glyphs and rectangles.
    const std::pair<TGfxPipeline* (*)(TRendererContext&), const char*> text[] = {{createTextPipeline, "ttext "},
                                                                                   {createRectPipeline, "unlit UCol=1;VCol=1"}};
    for (const auto& [create, key] : text) {
        SCOPED_TRACE(key);
        const TGfxPipelineDesc catalogue = context.made[key];
        TGfxPipeline* own = create(context);
        expectSameBinding(context, context.last, catalogue);
        deleteGfxPipelineDeferred(&own);
    }
}

TEST_F(GameComposeTest, TheMenuReachesTheBackBufferUnchanged)
{
    ASSERT_TRUE(runUntil(GAME_STATE_MENU, 400));
    settle();
    const std::vector<uint8_t> drawn = read(game->getMainTarget());
    const std::vector<uint8_t> shown = read(nullptr);
    maybeWrite(shown, "menu.png");

    // The menu is there (more than its background) and every pixel of it is on screen.
    const Rgb background{18, 20, 28};  // uiColors.background of ui_common.lua
    size_t otherThanBackground = 0, differing = 0;
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
            const Rgb d = at(drawn, x, y), s = at(shown, x, y);
            otherThanBackground += d != background;
            for (int c = 0; c < 3; c++)
                differing += std::abs(d[c] - s[c]) > 1;
        }
    EXPECT_GT(otherThanBackground, size_t(kWidth * kHeight / 50));
    EXPECT_EQ(differing, 0u);
    EXPECT_EQ(log.errorCount(), 0u);
}

TEST_F(GameComposeTest, TheHudLiesOverTheSceneView)
{
    playLevel("<scene version=\"1.5.4\"/>");
    const std::vector<uint8_t> shown = read(nullptr);
    maybeWrite(shown, "hud.png");

    // The crosshair's two bars (white at 0.85) cross in the middle; around them an empty
    // level's view, its default sky exposed to mid grey, is darker.
    const Rgb centre = at(shown, kWidth / 2, kHeight / 2);
    for (int c = 0; c < 3; c++)
        EXPECT_GT(centre[c], 200) << "channel " << c;
    for (const auto& p : {std::array<int, 2>{kWidth / 2 + 40, kHeight / 2}, {100, 100}, {kWidth - 50, 60}}) {
        const Rgb view = at(shown, p[0], p[1]);
        for (int c = 0; c < 3; c++)
            EXPECT_LT(view[c], 190) << p[0] << ", " << p[1];
    }
}

}  // namespace

// A level's voxels show in their palette colours: the palettes the load made reach their
// textures before the view is drawn. The "color" view shows them unlit.
TEST_F(GameComposeTest, ALevelsVoxelsShowInTheirPaletteColours)
{
    game->getRenderer()->debugView = "color";
    playLevel("<scene version=\"1.5.4\"><spawnpoint pos=\"0 0 0\" rot=\"0 0 0\"/>"
              "<voxbox pos=\"-4 -1 4\" size=\"80 60 3\" color=\"0.9 0.1 0.1\"/></scene>");
    const std::vector<uint8_t> shown = read(nullptr);
    maybeWrite(shown, "wall.png");
    // Beside the crosshair, on the wall straight ahead.
    const Rgb wall = at(shown, kWidth / 2 + 60, kHeight / 2 + 40);
    EXPECT_GT(wall[0], 150);
    EXPECT_LT(wall[1], 80);
    EXPECT_LT(wall[2], 80);
}

// The compose step's 16 bytes of constants exist from the game's start, and every frame leaves
// the game's values in them: the overlay's coverage threshold and the picture's brightness.
TEST_F(GameComposeTest, TheComposeConstantsExistFromTheStartAndHoldTheFramesValues)
{
    auto* constants = static_cast<TBufferOpenGL*>(game->getComposeConstants());
    ASSERT_NE(constants, nullptr);
    EXPECT_EQ(constants->desc.size, 16u);
    EXPECT_EQ(int(constants->desc.bindFlags), int(TBufferDesc::kBindConstant));
    ASSERT_TRUE(runUntil(GAME_STATE_MENU, 400));
    game->frame(input);
    float stored[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
    glBindBuffer(GL_COPY_READ_BUFFER, constants->name);
    glGetBufferSubData(GL_COPY_READ_BUFFER, 0, sizeof stored, stored);
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    EXPECT_FLOAT_EQ(stored[0], 0.03f);
    EXPECT_FLOAT_EQ(stored[1], 1.0f);
    EXPECT_FLOAT_EQ(stored[2], 0.0f);
    EXPECT_FLOAT_EQ(stored[3], 0.0f);
    EXPECT_EQ(log.errorCount(), 0u);
}
