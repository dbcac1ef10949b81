// The pipeline catalogue on the software OpenGL driver: every pipeline the catalogue lists for
// this back end is made (none of Direct3D 12's), with the state its pass relies on, and a
// pipeline whose shader is missing is an ERROR naming the shader, once.
#include "render/renderer_passes.h"
#include "render_test_support.h"
#include "tlib/gfx/tpipeline.h"

namespace {

using Desc = TGfxPipelineDesc;

class PipelineCatalogueTest : public RenderTest {};

struct Row {
    const char* shader;
    TString options;
    int32_t count;  // pipelines of this shader and options; 0: none on OpenGL
};

} // namespace

TEST_F(PipelineCatalogueTest, EveryPipelineOfTheCatalogueIsMade)
{
    // Quality 3 (the fixture's), no HDR output. Voxel shapes and screen lights take bindless
    // textures where the driver has them.
    ASSERT_EQ(renderer->settings().quality, 3);
    const bool bindless = ctx->getCaps().bindlessSupported;
    const TString vox = bindless ? "Bindless=1;" : "";
    const TString screenLight = bindless ? "Type=5;Bindless=1" : "Type=5";
    const Row rows[] = {
        // Interface and composition.
        {"uirect", "", 1},
        {"uirect", "RectOutline=1", 1},
        {"uirect", "RoundedRect=1", 1},
        {"uirect", "RoundedRectOutline=1", 1},
        {"unlit", "Texture=1;UCol=1", 1},
        {"unlit", "UCol=1", 1},
        {"unlit", "Texture=1;UCol=1;AlphaTex=1", 1},
        {"unlit", "Texture=1;UCol=1;AlphaTex=1;Overlay=1", 1},
        {"hudblur", "Vertical=1", 1},
        {"hudblur", "", 1},
        {"outcompose", "HDR=0", 1},
        // The final copy and the G-buffer material's copy.
        {"unlit", "Texture=1;Fullscreen=1", 2},
        // The scaled copy, blended and not, and the lens dirt's substitute.
        {"unlit", "Texture=1;UCol=1;Fullscreen=1", 3},
        {"barrel", "", 1},
        // Geometry buffer.
        {"gbuffersky", "", 1},
        {"gbuffervox", vox, 1},
        {"gbuffervox", vox + "Clip=1", 1},
        {"gbuffervox", vox + "Grid=1", 1},
        // The second water pipeline (camera at the surface) recalculates on every adapter here.
        {"gbufferwater", "", 1},
        {"gbufferwater", "RecalculateAttributes=1", 1},
        {"gbufferterminal", "", 1},
        {"gbufferrope", "", 1},
        {"gbufferrope", "GenerateMesh=1", 0},
        {"gbufferparticles", "", 1},
        {"gbufferparticles", "GenerateMesh=1", 0},
        {"wet", "", 1},
        {"smoothnormal", "", 1},
        {"linearizedepth", "", 2},
        {"disocclusionmask", "", 1},
        // Lighting, fog and reflections.
        {"ambientdirectionallight", "Samples2=1;Distance24=1;", 1},
        {"ambientdirectionallight", "Samples2=1;Distance24=1;DirectionalLight=1", 1},
        {"denoise", "Method=1", 1},
        {"diffuselight", "Type=1", 2},
        {"diffuselight", "Type=2", 2},
        {"diffuselight", "Type=3", 2},
        {"diffuselight", "Type=4", 2},
        {"diffuselight", screenLight, 2},
        {"debuglight", "Type=1", 1},
        {"debuglight", "Type=2", 1},
        {"debuglight", "Type=3", 1},
        {"debuglight", "Type=4", 1},
        {"debuglight", "Type=5", 1},
        {"cctv", "", 1},
        {"diffuse", "", 1},
        {"fog", "Type=1", 2},
        {"fog", "Type=2", 2},
        {"fog", "Type=3", 2},
        {"fog", "Type=4", 2},
        {"fog", screenLight, 2},
        {"fogdirectional", "", 1},
        {"denoisefog", "", 1},
        {"reflection", "ManualSkyTest=0", 1},
        {"denoiseref", "ManualSkyTest=0", 1},
        {"composite", "", 1},
        {"motionblur", "Fast=0", 1},
        {"underwater", "", 1},
        {"underwatersurface", "", 1},
        {"underwaterpost", "", 1},
        {"boundary", "", 1},
        // Sprites, post-processing and debug: on OpenGL the glare slot holds a fifth plain
        // sprites pipeline.
        {"sprites", "", 5},
        {"sprites", "LightFlares=1", 0},
        {"countvisiblepixels", "", 0},
        {"countvisiblepixels", "PrevFrame=1", 0},
        {"lensdirt", "", 0},
        {"unlit3d", "Texture=1;UCol=1;NoAlpha=1", 1},
        {"unlit3d", "VCol=1", 2},
        {"post", "", 1},
        {"outlinevox", "", 1},
        {"outline", "", 1},
        {"brightness", "", 1},
        {"exposure", "", 1},
        {"debugvolume", "", 1},
        {"widelines", "DepthTestType=0;Antialias=1", 0},
        {"lines", "DepthTestType=2;Antialias=1", 1},
        {"lines", "DepthTestType=1;Antialias=1", 1},
        {"lines", "DepthTestType=0;Antialias=1", 1},
        // No compute on this back end: voxel mips are built on the CPU.
        {"voxtexturemips", "ThreadX=1", 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(renderer->pipelineCount(r.shader, r.options.c_str()), r.count)
            << r.shader << " \"" << r.options.c_str() << "\"";

    // The state the passes rely on, where it is easy to get wrong.
    const TGfxPipeline* terminal = renderer->findPipeline("gbufferterminal", "");
    ASSERT_NE(terminal, nullptr);
    EXPECT_EQ(terminal->desc.depthBias, -300);
    EXPECT_EQ(terminal->desc.cullMode, Desc::kCullBack);
    for (int type = 1; type <= 5; type++) {
        const TGfxPipeline* debug = renderer->findPipeline("debuglight", TString::format("Type=%d", type).c_str());
        ASSERT_NE(debug, nullptr);
        EXPECT_EQ(debug->desc.fillMode, 1) << "wire frame";
        EXPECT_EQ(debug->desc.depthFunc, Desc::kLess);
        EXPECT_FALSE(debug->desc.depthWrite);
    }
    const TGfxPipeline* screenView = renderer->findPipeline("unlit3d", "Texture=1;UCol=1;NoAlpha=1");
    ASSERT_NE(screenView, nullptr);
    EXPECT_EQ(screenView->desc.blendMode, Desc::kBlendAdditive);
    EXPECT_EQ(screenView->desc.cullMode, Desc::kCullBack);
    const TGfxPipeline* cctv = renderer->findPipeline("cctv", "");
    ASSERT_NE(cctv, nullptr);
    EXPECT_EQ(cctv->desc.blendMode, Desc::kBlendAdditive);
    EXPECT_EQ(cctv->desc.cullMode, Desc::kCullFront);
    EXPECT_EQ(log.count("Renderer: the"), 0u) << logText();
}

TEST_F(PipelineCatalogueTest, AMissingShaderIsAnErrorNamingItOnce)
{
    log.take();
    Desc d;
    d.shaderName = "nosuchshader";
    d.targetFormats[0] = TF_RGBA8_UNORM;
    EXPECT_EQ(createRendererPipeline(ctx, d), nullptr);
    d.options = "Variant=1";
    EXPECT_EQ(createRendererPipeline(ctx, d), nullptr);
    EXPECT_EQ(log.errorCount(), 1u) << logText();
    EXPECT_EQ(log.count("nosuchshader"), 1u) << logText();

    // A shader that exists with options its option file does not know: the back end refuses
    // it, and the renderer says which pipeline is missing.
    d.shaderName = "unlit";
    d.options = "NoSuchOption=1";
    EXPECT_EQ(createRendererPipeline(ctx, d), nullptr);
    EXPECT_EQ(log.count("\"unlit\" with options \"NoSuchOption=1\""), 1u) << logText();
}
