// Vertex formats, vertex and index data with their growth, vertex layouts, and the draw
// helpers of the renderer context over meshes and transient data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../support/recording_renderer.h"
#include "tlib/gfx/tmesh.h"

// Builds mesh data on the CPU and follows it into a recording renderer, whose list of call texts
// stands in for a GPU. Vertex formats give the offsets and stride by which vertex data is written,
// and index data grows beside it. The draw tests depend on order: a draw uses the buffers that
// earlier calls left bound, so binding, drawing and unbinding run as one sequence. Transient data
// and constants are taken between beginRender and endRender.
TEST(MeshTest, AttributeOffsetsAlignToTheirTypes)
{
    const struct {
        std::vector<std::pair<uint32_t, uint16_t>> attributes;  // type, count
        std::vector<uint16_t> offsets;
        uint32_t stride;
    } cases[] = {
        {{{TVertexFormat::kFloat, 3}, {TVertexFormat::kFloat, 3}, {TVertexFormat::kUnsigned8, 4}}, {0, 12, 24}, 28},
        {{{TVertexFormat::kUnsigned8, 3}, {TVertexFormat::kFloat, 3}}, {0, 4}, 16},
        {{{TVertexFormat::kUnsigned8, 1}, {TVertexFormat::kSigned16, 1}, {TVertexFormat::kUnsigned8, 1}}, {0, 2, 4}, 8},
    };
    // Each attribute starts at a multiple of its type's size, and the stride rounds up to 4. In
    // the last case the bytes end at 5 and the stride is 8, not the 6 that two-byte alignment
    // would give.
    for (const auto& c : cases) {
        TVertexFormat format;
        for (const auto& a : c.attributes)
            format.addAttribute("a", a.first, a.second);
        for (size_t i = 0; i < c.offsets.size(); i++)
            EXPECT_EQ(format.attributes[i].offset, c.offsets[i]);
        EXPECT_EQ(format.stride, c.stride);
    }
    // A format holds 16 attributes; the four added past that are dropped without disturbing the
    // count.
    TVertexFormat full;
    for (int i = 0; i < 20; i++)
        full.addAttribute("a", TVertexFormat::kFloat, 1);
    EXPECT_EQ(full.attributeCount, 16u);
}

TEST(MeshTest, DataGrowsByItsRules)
{
    TIndexData indices;
    EXPECT_EQ(indices.capacity, 0u);
    indices.addIndex(9);
    EXPECT_EQ(indices.capacity, 128u);
    // A quad becomes two triangles that share the diagonal from its first to its third corner. The
    // copy below starts at item 1 because item 0 is the single index 9.
    indices.addQuad(0, 1, 2, 3);
    const std::vector<uint32_t> quad(indices.items + 1, indices.items + 7);
    EXPECT_EQ(quad, (std::vector<uint32_t>{0, 1, 2, 2, 3, 0}));
    for (int i = 0; i < 41; i++)  // 130 indices: past the first block
        indices.addTriangle(1, 2, 3);
    // Growth doubles the old capacity and adds 128, so it goes 0, 128, 384.
    EXPECT_EQ(indices.capacity, 2u * 128 + 128);
    // Resizing past the capacity allocates twice the count asked for.
    indices.resize(1000);
    EXPECT_EQ(indices.capacity, 2000u);
    EXPECT_EQ(indices.count, 1000u);

    TVertexFormat format;
    format.addAttribute("aPosition", TVertexFormat::kFloat, 3);
    TVertexData vertices;
    vertices.init(1000, &format, false, false);
    const struct {
        uint32_t n;
        uint32_t capacity;
    } reserves[] = {{900, 1000}, {744, 1000}, {743, 743}, {744, 744}, {745, 745}, {1000, 1000}, {1001, 1001}};
    // The rows run on one object, so each starts from the capacity the last one left. Spare room
    // of up to 256 vertices is kept: from 1000, asking for 744 changes nothing, while 743 would
    // leave 257 spare and shrinks to fit. Growing by reserve is exact, without the doubling.
    for (const auto& r : reserves) {
        vertices.reserve(r.n);
        EXPECT_EQ(vertices.capacity, r.capacity) << r.n;
    }
    // Starting again at 0 gives up the 1001 vertices reserved above, so growth by addVertex
    // follows the same 0, 128, 384 steps as the indices.
    vertices.init(0, &format, false, false);
    for (int i = 0; i < 130; i++) {
        vertices.addVertex();
        vertices.attribute3f(float(i), 0, 0);
    }
    EXPECT_EQ(vertices.capacity, 2u * 128 + 128);
    float x = 0;
    memcpy(&x, vertices.data + 129 * format.stride, 4);
    EXPECT_EQ(x, 129.0f);
}

TEST(MeshTest, LayoutKeepsOnePerSemantic)
{
    TVertexLayout layout;
    EXPECT_EQ(layout.find(TVertexLayout::kPosition, 0), -1);
    layout.addElement(TVertexLayout::kPosition, 0, TVertexFormat::kFloat, 3);
    layout.addElement(TVertexLayout::kColor, 0, TVertexFormat::kUnsigned8, 4);
    layout.addElement(TVertexLayout::kTexCoord, 0, TVertexFormat::kFloat, 2);
    layout.addElement(TVertexLayout::kPosition, 0, TVertexFormat::kFloat, 3);  // kept out, space reserved
    EXPECT_EQ(layout.elementCount, 3u);
    // Elements are not stored in the order they were added: the texture coordinate, added last, is
    // found at 0 and the colour at 2. Offsets do follow that order, 12 after the position and 16
    // after the colour.
    EXPECT_EQ(layout.find(TVertexLayout::kTexCoord, 0), 0);
    EXPECT_EQ(layout.find(TVertexLayout::kColor, 0), 2);
    EXPECT_EQ(layout.elements[2].offset, 12);
    EXPECT_EQ(layout.elements[0].offset, 16);
    // 12 + 4 + 8 bytes for the kept elements, and 12 more for the refused duplicate.
    EXPECT_EQ(layout.stride, 36u);
    EXPECT_EQ(vertexSemanticFromName("NORMAL", 6), uint32_t(TVertexLayout::kNormal));
    EXPECT_EQ(vertexSemanticFromName("normal", 6), uint32_t(TVertexLayout::kNone));
}

TEST(MeshTest, DrawHelpersPickWhatIsBound)
{
    RecordingRenderer gpu;
    TMesh mesh;
    mesh.format.addAttribute("aPosition", TVertexFormat::kFloat, 3);
    mesh.vertices.init(4, &mesh.format, false, false);
    for (int i = 0; i < 4; i++) {
        mesh.vertices.addVertex();
        mesh.vertices.attribute3f(0, 0, 0);
    }
    gpu.calls.clear();
    gpu.drawMesh(mesh, 1, -1, 0);  // never uploaded: nothing
    EXPECT_TRUE(gpu.calls.empty());
    mesh.vertexBuffer = gpu.createVertexBuffer(&mesh.vertices, "Test::mMesh");
    gpu.drawMesh(mesh, 2, -1, 0);
    EXPECT_EQ(gpu.calls.back(), "draw 4 2 0");
    mesh.indices.addQuad(0, 1, 2, 3);
    mesh.indexBuffer = gpu.createIndexBuffer(&mesh.indices, "Test::mMesh");
    // Count 3 from index 3 is the second triangle of the quad.
    gpu.drawMesh(mesh, 1, 3, 3);
    EXPECT_EQ(gpu.calls.back(), "drawIndexed 3 1 3");
    gpu.calls.clear();
    gpu.drawMesh(mesh, 1, 0, 0);
    EXPECT_EQ(gpu.calls.back(), "setIndexBuffer Test::mMesh");  // bound, but nothing drawn

    // Takes no mesh: it draws what the last drawMesh left bound, by index if there is an index
    // buffer, else by vertex, and nothing without vertices.
    gpu.drawBound();
    EXPECT_EQ(gpu.calls.back(), "drawIndexed 6 1 0");
    gpu.setIndexBuffer(nullptr);
    gpu.drawBound();
    EXPECT_EQ(gpu.calls.back(), "draw 4 1 0");
    gpu.setVertexBuffer(nullptr);
    gpu.calls.clear();
    gpu.drawBound();
    EXPECT_TRUE(gpu.calls.empty());

    // Transient data: the vertices and 32-bit indices from frame memory.
    gpu.beginRender();
    // Both buffers were unbound above, so the counts 6 and 4 below can only come from the
    // transient data.
    gpu.setTransientVertexData(mesh.vertices);
    gpu.setTransientIndexData(mesh.indices);
    gpu.drawBound();
    EXPECT_EQ(gpu.calls.back(), "drawIndexed 6 1 0");
    gpu.setIndexBufferView(nullptr);
    gpu.drawBound();
    EXPECT_EQ(gpu.calls.back(), "draw 4 1 0");
    gpu.endRender();

    // Clearing hands the buffers to the deleter; a mesh never uploaded releases nothing.
    mesh.clear();
    EXPECT_EQ(mesh.vertexBuffer, nullptr);
    TMesh empty;
    empty.clear();
    gpu.waitForGpu();
    // The two are the vertex and index buffer of the first mesh, counted after the wait for the
    // GPU.
    EXPECT_EQ(gpu.destroyed.size(), 2u);
}

TEST(MeshTest, ConstantsAreAlignedAndBound)
{
    RecordingRenderer gpu;
    gpu.beginRender();
    TTransientAlloc first;
    gpu.allocTransient(&first, 10, 4);
    gpu.calls.clear();
    EXPECT_NE(gpu.allocGfxConstants(2, 64), nullptr);
    // The 10 bytes taken first end inside the first 256-byte step, so the constants start at the
    // next one.
    EXPECT_EQ(gpu.calls.back(), "setGfxConstants 2 @256");
    gpu.calls.clear();
    EXPECT_EQ(gpu.allocGfxConstants(2, 0), nullptr);
    EXPECT_EQ(gpu.allocGfxConstants(2, 1048577), nullptr);
    EXPECT_TRUE(gpu.calls.empty()) << "an empty result binds nothing";
    const uint32_t values[2] = {7, 8};
    gpu.uploadGfxConstants(0, values, sizeof values);
    // The block at 256 ends at 320, which rounds up to 512; the refused requests took no frame
    // memory.
    EXPECT_EQ(gpu.calls.back(), "setGfxConstants 0 @512");
    gpu.endRender();
}
