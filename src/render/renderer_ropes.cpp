// Ropes in the G-buffer. On this back end ropes are meshed on the CPU: right after the culling
// starts, every rope with segments gets one mesh job on the workers, writing its ribbon into its
// own range of the shared rope mesh (rope_mesh.h); the rope pass waits for them, uploads the
// mesh and draws it. The vertices also carry where the ribbon was in the last frame, for the
// motion vectors.
#include "render/renderer.h"
#include "render/renderer_passes.h"
#include "tlib/base/tjobs.h"
#include "tlib/gfx/tpipeline.h"
#include "tlib/gfx/trenderer_context.h"
#include "world/entity/joint.h"
#include "world/entity/rope_mesh.h"
#include "world/scene/scene.h"

struct Renderer::RopeMeshJobs {
    TJobManager::JobGroup<Joint::MeshGenerationJob> group;
};

void Renderer::createRopePipeline()
{
    mRopeMeshJobs = new RopeMeshJobs();
    if (mRopeMode != 0)
        return;
    TGfxPipelineDesc d = gbufferGeometryDesc("gbufferrope");
    d.cullMode = TGfxPipelineDesc::kCullBack;
    d.vertexLayout.addElement(TVertexLayout::kPosition, 0, TVertexFormat::kFloat, 3);
    d.vertexLayout.addElement(TVertexLayout::kPosition, 1, TVertexFormat::kFloat, 3);
    d.vertexLayout.addElement(TVertexLayout::kNormal, 0, TVertexFormat::kFloat, 3);
    d.vertexLayout.addElement(TVertexLayout::kColor, 0, TVertexFormat::kUnsigned8, 4);
    d.parameters.push(TPipelineParameter::table(mSceneTableLayout));
    replacePipeline(mGBufferRope, makePipeline(d));
}

void Renderer::releaseRopeJobs()
{
    // A group let go of waits for the jobs it started.
    delete mRopeMeshJobs;
    mRopeMeshJobs = nullptr;
}

void Renderer::startRopeMeshJobs()
{
    TMesh& mesh = mRopeMesh;
    mesh.vertices.count = 0;
    mesh.indices.count = 0;
    if (!mRopeMeshJobs || mRopeMode != 0 || !mScene)
        return;
    TJobManager::JobGroup<Joint::MeshGenerationJob>& group = mRopeMeshJobs->group;
    group.clear();
    uint32_t vertices = 0, indices = 0;
    for (Entity* e : mScene->kindList(EntityKind::Joint)) {
        const Joint& joint = *static_cast<const Joint*>(e);
        vertices += uint32_t(joint.ropeVertexCount());
        indices += uint32_t(joint.ropeIndexCount());
    }
    if (indices == 0)
        return;
    // The blocks grow before any job writes, so that every job's range stays where it is.
    if (mesh.vertices.capacity < vertices)
        mesh.vertices.reserve(2 * vertices);
    mesh.vertices.count = vertices;
    mesh.indices.resize(indices);
    uint32_t firstVertex = 0, firstIndex = 0;
    for (Entity* e : mScene->kindList(EntityKind::Joint)) {
        Joint* joint = static_cast<Joint*>(e);
        if (joint->ropeSegmentCount() == 0)
            continue;
        group.add(new Joint::MeshGenerationJob(joint, &mesh.vertices, &mesh.indices, mCameraPosition, firstVertex,
                                               firstIndex));
        firstVertex += uint32_t(joint->ropeVertexCount());
        firstIndex += uint32_t(joint->ropeIndexCount());
    }
    group.submit();
}

void Renderer::renderRopes()
{
    if (!mRopeMeshJobs)
        return;
    mRopeMeshJobs->group.wait();
    TMesh& mesh = mRopeMesh;
    if (!mScene || !mGBufferRope || !mGBufferFbo || mRopeMode != 0 || mesh.indices.count == 0)
        return;
    mContext->setFbo(mGBufferFbo, -1, mGBufferFbo);
    if (!mContext->setGfxPipeline(mGBufferRope))
        return;
    bindSceneTextures();
    uploadMesh(mContext, mesh, "Renderer::mRopeMesh");
    mContext->drawMesh(mesh, 1, -1, 0);
}
