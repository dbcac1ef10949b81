// Binding what is already bound costs nothing: re-binding the same pipeline, vertex buffer or
// index buffer issues no OpenGL call at all (counted at the entry points), and a pipeline that
// differs only in some state sets only that state.
#include "../../../support/gl_call_counter.h"
#include "gl_test_support.h"

TEST_F(GlTest, IdenticalRebindsIssueNoGlCalls)
{
    glcount::install();
    TGfxPipelineDesc desc = unlitDesc("UCol=1");
    TGfxPipeline* first = ctx->createGfxPipeline(&desc);
    desc.blendMode = TGfxPipelineDesc::kBlendAlpha;
    TGfxPipeline* blended = ctx->createGfxPipeline(&desc);
    TMesh mesh;
    mesh.format.addAttribute("aPosition", TVertexFormat::kFloat, 3);
    mesh.vertices.init(3, &mesh.format, false, false);
    for (int i = 0; i < 3; i++) {
        mesh.vertices.addVertex();
        mesh.vertices.attribute3f(float(i), 0, 0);
    }
    mesh.indices.addTriangle(0, 1, 2);
    mesh.vertexBuffer = ctx->createVertexBuffer(&mesh.vertices, "Test::mMesh");
    mesh.indexBuffer = ctx->createIndexBuffer(&mesh.indices, "Test::mMesh");

    ctx->beginRender();
    ASSERT_TRUE(ctx->setGfxPipeline(first));
    ctx->setVertexBuffer(mesh.vertexBuffer);
    ctx->setIndexBuffer(mesh.indexBuffer);
    const uint64_t before = glcount::calls;
    for (int i = 0; i < 10; i++) {
        EXPECT_TRUE(ctx->setGfxPipeline(first));
        ctx->setVertexBuffer(mesh.vertexBuffer);
        ctx->setIndexBuffer(mesh.indexBuffer);
    }
    EXPECT_EQ(glcount::calls - before, 0u);

    // Only the blend state differs: the program, the blend switch and its function, each with
    // its error check.
    const uint64_t change = glcount::calls;
    EXPECT_TRUE(ctx->setGfxPipeline(blended));
    EXPECT_EQ(glcount::calls - change, 6u);
    ctx->endRender();
    deleteGfxPipelineDeferred(&first);
    deleteGfxPipelineDeferred(&blended);
}
