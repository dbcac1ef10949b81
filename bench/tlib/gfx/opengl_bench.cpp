// The OpenGL back end against plain OpenGL doing the same work on the same context (Mesa's
// software rasteriser, headless): (a) small draws that each get their own constant block,
// (b) switching between two pipelines that differ in blend and depth state. Each benchmark
// times both loops in the same run and reports CPU nanoseconds per draw or per change and
// their ratio (the back end's time over plain OpenGL's). Times are the submitting thread's CPU
// time, so other work on the machine does not count.
#include <GL/glew.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "shaders/hlsl/unlitbuffer.h"
#include "tlib/gfx/opengl/trenderer_opengl.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/tmesh.h"
#include "tlib/gfx/trenderer_factory.h"
#include "tlib/gfx/trenderer_settings.h"

namespace {

// CPU time of the calling thread: the submission cost, without the rasteriser's own threads
// and without the time other programs on the machine take.
struct Clock {
    using time_point = int64_t;
    static time_point now()
    {
        timespec t;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
    }
};

constexpr int kDraws = 10000;
constexpr int kChanges = 10000;

double nanoseconds(Clock::time_point a, Clock::time_point b)
{
    return double(b - a);
}

// A headless back end with a small target, an "unlit" pipeline and one triangle.
struct Scene {
    TRendererOpenGL* ctx = nullptr;
    TFbo* target = nullptr;
    TMesh triangle;

    Scene()
    {
        // The rasteriser's threads share the machine with other work: keep them few.
        setenv("LP_NUM_THREADS", "2", 0);
        TRendererWindow window;
        window.width = window.height = 64;
        TRendererSettings settings;
        settings.graphicsApi = TRendererContext::kApiOpenGL;
        ctx = static_cast<TRendererOpenGL*>(createRendererContext(window, settings));
        if (!ctx)
            return;
        TFboDesc fd;
        fd.width = fd.height = 64;
        fd.colourCount = 1;
        fd.colourFormats[0] = TF_RGBA8_UNORM;
        fd.hasDepth = true;
        target = ctx->createFbo(&fd, "Bench::mTarget");
        triangle.format.addAttribute("aPosition", TVertexFormat::kFloat, 3);
        triangle.vertices.init(3, &triangle.format, false, false);
        const float corners[3][2] = {{-0.05f, -0.05f}, {0.05f, -0.05f}, {0.0f, 0.05f}};
        for (const auto& c : corners) {
            triangle.vertices.addVertex();
            triangle.vertices.attribute3f(c[0], c[1], 0.5f);
        }
        triangle.vertexBuffer = ctx->createVertexBuffer(&triangle.vertices, "Bench::mTriangle");
    }
    ~Scene()
    {
        triangle.clear();
        releaseFbo(target);
        delete ctx;
    }

    TGfxPipeline* pipeline(int32_t blend, bool depthTest)
    {
        TGfxPipelineDesc desc;
        desc.shaderName = "unlit";
        desc.options = "UCol=1";
        desc.blendMode = blend;
        desc.depthTest = depthTest;
        desc.depthWrite = !depthTest;
        desc.parameters.push(TPipelineParameter::pushCbv(3));
        desc.vertexLayout.addElement(TVertexLayout::kPosition, 0, TVertexFormat::kFloat, 3);
        return ctx->createGfxPipeline(&desc);
    }
};

void fillConstants(UnlitBuffer* c, int i)
{
    c->mubMvp = TMat4();
    c->mubMvp.m[12] = float(i % 17) * 0.05f - 0.4f;
    c->mubMvp.m[13] = float(i % 13) * 0.05f - 0.3f;
    c->mubColor = TVec4(float(i & 1), 0.5f, 0.25f, 1.0f);
}

void BM_DrawsWithTheirOwnConstants(benchmark::State& state)
{
    Scene scene;
    if (!scene.ctx) {
        state.SkipWithError("no headless OpenGL context");
        return;
    }
    TRendererOpenGL& ctx = *scene.ctx;
    TGfxPipeline* pipeline = scene.pipeline(TGfxPipelineDesc::kBlendOff, false);
    const uint32_t align = ctx.getCaps().constantBufferAlignment;
    const uint32_t stride = (uint32_t(sizeof(UnlitBuffer)) + align - 1) / align * align;

    // The plain loop's own persistently mapped constant buffers, one per frame in flight.
    GLuint buffers[2];
    void* mapped[2];
    glGenBuffers(2, buffers);
    for (int i = 0; i < 2; i++) {
        glBindBuffer(GL_UNIFORM_BUFFER, buffers[i]);
        const GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
        glBufferStorage(GL_UNIFORM_BUFFER, 1 << 20, nullptr, flags);
        mapped[i] = glMapBufferRange(GL_UNIFORM_BUFFER, 0, 1 << 20, flags);
    }
    glBindBuffer(GL_UNIFORM_BUFFER, 0);

    double engineNs = 0, plainNs = 0;
    int frame = 0;
    const auto engineFrame = [&] {
        ctx.beginRender();
        ctx.setFbo(scene.target, -1, nullptr);
        ctx.setGfxPipeline(pipeline);
        ctx.setVertexBuffer(scene.triangle.vertexBuffer);
        const auto t0 = Clock::now();
        for (int i = 0; i < kDraws; i++) {
            auto* c = static_cast<UnlitBuffer*>(ctx.allocGfxConstants(0, sizeof(UnlitBuffer)));
            fillConstants(c, i);
            ctx.draw(3, 1, 0);
        }
        const auto t1 = Clock::now();
        ctx.endRender();
        glFinish();
        engineNs += nanoseconds(t0, t1);
    };
    // Plain OpenGL on the state the back end left bound (program, vertex array, target).
    const auto plainFrame = [&] {
        uint8_t* base = static_cast<uint8_t*>(mapped[frame & 1]);
        const GLuint buffer = buffers[frame & 1];
        const auto t0 = Clock::now();
        for (int i = 0; i < kDraws; i++) {
            const uint32_t offset = uint32_t(i) * stride;
            fillConstants(reinterpret_cast<UnlitBuffer*>(base + offset), i);
            glBindBufferRange(GL_UNIFORM_BUFFER, 3, buffer, offset, sizeof(UnlitBuffer));
            glDrawArrays(GL_TRIANGLES, 0, 3);
        }
        const auto t1 = Clock::now();
        glFinish();
        plainNs += nanoseconds(t0, t1);
    };
    engineFrame();  // leaves the program, vertex array and target bound for the plain loop
    engineNs = 0;
    for (auto _ : state) {
        // Alternating the order keeps either side from always running on a warmer driver.
        if (frame & 1) {
            plainFrame();
            engineFrame();
        } else {
            engineFrame();
            plainFrame();
        }
        frame++;
    }
    const double draws = double(state.iterations()) * kDraws;
    state.counters["engine_ns_per_draw"] = engineNs / draws;
    state.counters["plain_gl_ns_per_draw"] = plainNs / draws;
    state.counters["ratio"] = engineNs / plainNs;
    glDeleteBuffers(2, buffers);
    deleteGfxPipelineDeferred(&pipeline);
}
BENCHMARK(BM_DrawsWithTheirOwnConstants)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_AlternatingPipelines(benchmark::State& state)
{
    Scene scene;
    if (!scene.ctx) {
        state.SkipWithError("no headless OpenGL context");
        return;
    }
    TRendererOpenGL& ctx = *scene.ctx;
    TGfxPipeline* opaque = scene.pipeline(TGfxPipelineDesc::kBlendOff, false);
    TGfxPipeline* blended = scene.pipeline(TGfxPipelineDesc::kBlendAlpha, true);
    const GLuint programs[2] = {static_cast<TGfxPipelineOpenGL*>(opaque)->mProgram,
                                static_cast<TGfxPipelineOpenGL*>(blended)->mProgram};

    double engineNs = 0, plainNs = 0;
    for (auto _ : state) {
        ctx.beginRender();
        ctx.setGfxPipeline(opaque);
        auto t0 = Clock::now();
        for (int i = 0; i < kChanges; i++)
            ctx.setGfxPipeline(i & 1 ? opaque : blended);
        auto t1 = Clock::now();
        ctx.endRender();
        engineNs += nanoseconds(t0, t1);

        // The same calls the back end issues for these two pipelines, made directly.
        t0 = Clock::now();
        for (int i = 0; i < kChanges; i++) {
            if (i & 1) {
                glUseProgram(programs[0]);
                glDisable(GL_BLEND);
                glDisable(GL_DEPTH_TEST);
                glDepthMask(GL_TRUE);
            } else {
                glUseProgram(programs[1]);
                glEnable(GL_BLEND);
                glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
                glEnable(GL_DEPTH_TEST);
                glDepthFunc(GL_LESS);
                glDepthMask(GL_FALSE);
            }
        }
        t1 = Clock::now();
        plainNs += nanoseconds(t0, t1);
        ctx.resetRenderState();
    }
    const double changes = double(state.iterations()) * kChanges;
    state.counters["engine_ns_per_change"] = engineNs / changes;
    state.counters["plain_gl_ns_per_change"] = plainNs / changes;
    state.counters["ratio"] = engineNs / plainNs;
    deleteGfxPipelineDeferred(&opaque);
    deleteGfxPipelineDeferred(&blended);
}
BENCHMARK(BM_AlternatingPipelines)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace
