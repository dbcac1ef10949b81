// Re-binding what is bound on the OpenGL back end: the same pipeline, vertex buffer and index
// buffer again, counted at the OpenGL entry points (this program's own calls go through the
// counting layer). The goal is no call at all; the report gives calls and nanoseconds per
// re-bind.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "tests/support/gl_call_counter.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/tmesh.h"
#include "tlib/gfx/trenderer_context.h"
#include "tlib/gfx/trenderer_factory.h"
#include "tlib/gfx/trenderer_settings.h"

namespace {

void BM_IdenticalRebinds(benchmark::State& state)
{
    setenv("LP_NUM_THREADS", "2", 0);
    TRendererWindow window;
    window.width = window.height = 16;
    TRendererSettings settings;
    settings.graphicsApi = TRendererContext::kApiOpenGL;
    TRendererContext* ctx = createRendererContext(window, settings);
    if (!ctx) {
        state.SkipWithError("no headless OpenGL context");
        return;
    }
    glcount::install();
    TGfxPipelineDesc desc;
    desc.shaderName = "unlit";
    desc.options = "UCol=1";
    desc.parameters.push(TPipelineParameter::pushCbv(3));
    desc.vertexLayout.addElement(TVertexLayout::kPosition, 0, TVertexFormat::kFloat, 3);
    TGfxPipeline* pipeline = ctx->createGfxPipeline(&desc);
    TMesh mesh;
    mesh.format.addAttribute("aPosition", TVertexFormat::kFloat, 3);
    mesh.vertices.init(3, &mesh.format, false, false);
    for (int i = 0; i < 3; i++) {
        mesh.vertices.addVertex();
        mesh.vertices.attribute3f(float(i), 0, 0);
    }
    mesh.indices.addTriangle(0, 1, 2);
    mesh.vertexBuffer = ctx->createVertexBuffer(&mesh.vertices, "Bench::mMesh");
    mesh.indexBuffer = ctx->createIndexBuffer(&mesh.indices, "Bench::mMesh");
    ctx->beginRender();
    ctx->setGfxPipeline(pipeline);
    ctx->setVertexBuffer(mesh.vertexBuffer);
    ctx->setIndexBuffer(mesh.indexBuffer);

    const uint64_t before = glcount::calls;
    uint64_t rebinds = 0;
    for (auto _ : state) {
        ctx->setGfxPipeline(pipeline);
        ctx->setVertexBuffer(mesh.vertexBuffer);
        ctx->setIndexBuffer(mesh.indexBuffer);
        rebinds += 3;
    }
    state.counters["gl_calls_per_rebind"] = double(glcount::calls - before) / double(rebinds ? rebinds : 1);
    ctx->endRender();
    mesh.clear();
    deleteGfxPipelineDeferred(&pipeline);
    delete ctx;
}
BENCHMARK(BM_IdenticalRebinds);

} // namespace
