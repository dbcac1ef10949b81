// The ropes' ribbon mesh: every rope drawn as a ribbon one cord wide that turns towards the
// camera, its normals leaning out to the edges so that light falls on it as on a round cord.
// All ropes of a frame share one mesh (the renderer's); each rope gets its own consecutive range
// of it and is meshed by one MeshGenerationJob on a worker, which writes only that range and its
// own rope's render state.
//
//   mesh.vertices.count = total vertices;  mesh.indices.resize(total indices);
//   group.add(new Joint::MeshGenerationJob(joint, &mesh.vertices, &mesh.indices, camera, v, i));
//   group.submit();  ...  group.wait();   // then upload and draw the mesh
#pragma once

#include <cstdint>

#include "tlib/base/tjobs.h"
#include "tlib/base/tvec.h"
#include "world/entity/joint.h"

struct TIndexData;
struct TVertexData;

// Half the ribbon's width, metres.
constexpr float kRopeRibbonHalfWidth = 0.03f;

// The side (across the view) and the normal (towards the camera) of the ribbon segment from
// start to end: side = normalise(d × (camera − start)), normal = normalise(side × d) with
// d = end − start; (0, 0, 1) and (0, 0, −1) where they have no length.
void ropeRibbonFrame(const TVec3& start, const TVec3& end, const TVec3& camera, TVec3& side, TVec3& normal);

// The vertex layout the job writes, as the renderer's rope mesh declares it: "aPosition",
// "aOldPosition", "aNormal" (3 floats each) and "aColor" (4 bytes), 40 bytes a vertex.
void addRopeMeshAttributes(struct TVertexFormat& format);

class Joint::MeshGenerationJob : public TJobManager::Job {
public:
    // The rope's 4 × segments vertices go from `firstVertex` on, its 6 × segments indices from
    // `firstIndex` on; both blocks must already hold them.
    MeshGenerationJob(Joint* joint, TVertexData* vertices, TIndexData* indices, const TVec3& camera,
                      uint32_t firstVertex, uint32_t firstIndex);
    void run() override;

private:
    Joint* mJoint;
    TVertexData* mVertices;
    TIndexData* mIndices;
    TVec3 mCamera;
    uint32_t mFirstVertex;
    uint32_t mFirstIndex;
};
