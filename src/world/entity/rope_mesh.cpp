/*
 * Turns each rope into a strip of quads that faces the camera, written straight into a shared
 * vertex and index buffer. The job first blends this frame's points, derives a side and normal for
 * each segment, then emits four vertices and six indices per segment. Jobs can share the buffers
 * because each writes from its own first vertex and index. The points drawn last frame supply the
 * old positions and are replaced once the vertices are written.
 */
#include "world/entity/rope_mesh.h"

#include <cstring>

#include "tlib/gfx/tmesh.h"
#include "world/entity/rope.h"

void ropeRibbonFrame(const TVec3& start, const TVec3& end, const TVec3& camera, TVec3& side, TVec3& normal)
{
    const TVec3 d = end - start;
    // The side has no length when the camera lies on the segment's line or the segment is a single
    // point; the fixed fallback keeps it a unit vector.
    side = normalizedOr(d.cross(camera - start), TVec3(0.0f, 0.0f, 1.0f));
    normal = normalizedOr(side.cross(d), TVec3(0.0f, 0.0f, -1.0f));
}

void addRopeMeshAttributes(TVertexFormat& format)
{
    format.addAttribute("aPosition", TVertexFormat::kFloat, 3);
    format.addAttribute("aOldPosition", TVertexFormat::kFloat, 3);
    format.addAttribute("aNormal", TVertexFormat::kFloat, 3);
    format.addAttribute("aColor", TVertexFormat::kUnsigned8, 4);
}

Joint::MeshGenerationJob::MeshGenerationJob(Joint* joint, TVertexData* vertices, TIndexData* indices,
                                            const TVec3& camera, uint32_t firstVertex, uint32_t firstIndex)
    : Job("MeshGenerationJob"), mJoint(joint), mVertices(vertices), mIndices(indices), mCamera(camera),
      mFirstVertex(firstVertex), mFirstIndex(firstIndex)
{
}

namespace {

// One ribbon vertex, as addRopeMeshAttributes lays it out.
struct RopeVertex {
    float position[3];
    float oldPosition[3];
    float normal[3];
    uint32_t colour;
};
// The job casts the raw vertex buffer to this struct, so its size must equal the stride of the
// format declared above.
static_assert(sizeof(RopeVertex) == 40, "rope vertex layout");

void put(float out[3], const TVec3& v)
{
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

uint32_t packColour(const TColor& c)
{
    // Clamped before scaling so no channel spills into the next; the added half rounds, so 0.5
    // becomes 128. Red lands in the lowest byte.
    auto byte = [](float v) { return uint32_t(clampf(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    return byte(c.r) | byte(c.g) << 8 | byte(c.b) << 16 | byte(c.a) << 24;
}

} // namespace

void Joint::MeshGenerationJob::run()
{
    Rope* rope = mJoint->rope;
    const int32_t segments = mJoint->ropeSegmentCount();
    // A buffer with another stride would be filled with misplaced fields, so nothing is written to
    // it.
    if (!rope || segments <= 0 || mVertices->stride() != sizeof(RopeVertex))
        return;
    const int32_t n = segments + 1;
    // The whole range must fit before the first write; otherwise the rope is skipped rather than
    // drawn in part.
    if (mFirstVertex + uint32_t(4 * segments) > mVertices->count || mFirstIndex + uint32_t(6 * segments) > mIndices->count)
        return;

    // This frame's points, and per segment the side across the view and the normal.
    TVec3 at[Rope::kMaxPoints], sides[Rope::kMaxPoints], normals[Rope::kMaxPoints];
    for (int32_t i = 0; i < n; i++)
        at[i] = rope->renderPoint(i);
    for (int32_t i = 0; i < segments; i++)
        ropeRibbonFrame(at[i], at[i + 1], mCamera, sides[i], normals[i]);
    // Inner points take the average of the two segments beside them, so neighbouring quads meet
    // along the same edge without a gap at bends. If the two sides cancel out, the later one is
    // used.
    auto sideAt = [&](int32_t j) {
        if (j == 0)
            return sides[0];
        if (j >= n - 1)
            return sides[segments - 1];
        return normalizedOr(sides[j - 1] + sides[j], sides[j]);
    };
    // Normals are not averaged: a point takes the segment that starts at it, and the last point
    // reuses the last segment.
    auto normalAt = [&](int32_t j) { return normals[j < segments ? j : segments - 1]; };

    const uint32_t colour = packColour(rope->color);
    auto* vertices = reinterpret_cast<RopeVertex*>(mVertices->data) + mFirstVertex;
    uint32_t* indices = mIndices->items + mFirstIndex;
    for (int32_t i = 0; i < segments; i++) {
        const TVec3 s0 = sideAt(i), s1 = sideAt(i + 1);
        const TVec3 n0 = normalAt(i), n1 = normalAt(i + 1);
        const struct {
            TVec3 point, old, side, normal;
            float sign;
        } corners[4] = {{at[i], rope->lastRenderPoints[i], s0, n0, -1.0f},
                        {at[i], rope->lastRenderPoints[i], s0, n0, 1.0f},
                        {at[i + 1], rope->lastRenderPoints[i + 1], s1, n1, 1.0f},
                        {at[i + 1], rope->lastRenderPoints[i + 1], s1, n1, -1.0f}};
        RopeVertex* v = vertices + 4 * i;
        for (int k = 0; k < 4; k++) {
            const TVec3 offset = corners[k].side * (kRopeRibbonHalfWidth * corners[k].sign);
            put(v[k].position, corners[k].point + offset);
            // The old point gets this frame's offset, so the difference between the positions is
            // the rope's own motion, not the ribbon turning toward the camera.
            put(v[k].oldPosition, corners[k].old + offset);
            // Adding the side tilts the normal outward, by 45 degrees where the two are
            // perpendicular unit vectors.
            put(v[k].normal, normalizedOr(corners[k].normal + corners[k].side * corners[k].sign, corners[k].normal));
            v[k].colour = colour;
        }
        // Indices count from the start of the shared buffer, hence the rope's first vertex is
        // included. The quad is split along the diagonal from corner 0 to corner 2.
        const uint32_t first = mFirstVertex + uint32_t(4 * i);
        const uint32_t quad[6] = {first, first + 1, first + 2, first + 2, first + 3, first};
        memcpy(indices + 6 * i, quad, sizeof quad);
    }
    // Must follow the vertex loop, which still reads the previous frame's points from here.
    for (int32_t i = 0; i < n; i++)
        rope->lastRenderPoints[i] = at[i];
}
