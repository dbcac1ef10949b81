// The OBJ text mesh reader: triangles and fans, shared face vertices, the field order that follows
// the file's lines, scale and offset, and forged faces refused.
#include <gtest/gtest.h>

#include <cstring>

#include "../support/log_capture.h"
#include "tlib/base/tstream.h"
#include "world/vox/textmesh.h"

namespace {

// Feeds small OBJ texts to a TextMeshReader through a memory stream and checks the positions,
// normals and indices it gives out. The helper writes the text, rewinds and reads; settings such
// as the offset must be on the reader before that. The tests cover well-formed faces, the meaning
// of a face's fields, and faces that name missing data.
bool readText(TextMeshReader& reader, const char* text, float scale = 1.0f)
{
    TMemoryStream in;
    in.write(text, strlen(text));
    in.setReadPos(0);
    return reader.read(in, scale, "test.obj");
}

} // namespace

TEST(TextMeshReaderTest, FacesBecomeTrianglesFansAndSharedVertices)
{
    struct Case {
        const char* what;
        const char* text;
        int positions;
        int normals;
        std::vector<int32_t> indices;
    };
    // File indices count from 1, the output's from 0. A quad 1 2 3 4 becomes 0 1 2 and 0 2 3, both
    // from its first corner. In the shared case six corners make four vertices, and the single
    // normal is repeated for each, so normals run parallel to positions. Vertex lines that no face
    // uses give no output, yet the read succeeds.
    const Case cases[] = {
        {"a triangle", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", 3, 0, {0, 1, 2}},
        {"a quad as a fan", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n", 4, 0, {0, 1, 2, 0, 2, 3}},
        // Two faces naming position 1 with normal 1 share that vertex.
        {"shared vertices", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvn 0 0 1\nf 1//1 2//1 3//1\nf 1//1 3//1 4//1\n", 4, 4,
         {0, 1, 2, 0, 2, 3}},
        {"a face of two vertices makes no triangle", "v 0 0 0\nv 1 0 0\nf 1 2\n", 2, 0, {}},
        {"no faces, no mesh", "# only a comment\nv 0 0 0\n", 0, 0, {}},
        {"CRLF lines and tabs", "v\t0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf\t1 2 3\r\n", 3, 0, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        TextMeshReader reader;
        ASSERT_TRUE(readText(reader, c.text)) << c.what;
        EXPECT_EQ(reader.outPositions.count(), c.positions) << c.what;
        EXPECT_EQ(reader.outNormals.count(), c.normals) << c.what;
        // Fatal, because the loop below indexes the output by the expected length.
        ASSERT_EQ(reader.outIndices.count(), int32_t(c.indices.size())) << c.what;
        for (size_t i = 0; i < c.indices.size(); i++)
            EXPECT_EQ(reader.outIndices[int32_t(i)], c.indices[i]) << c.what << " index " << i;
    }
}

TEST(TextMeshReaderTest, FieldsFollowTheOrderOfTheFilesLinesAndScaleAndOffsetApply)
{
    // Normals listed before texture coordinates: a/b/c is position a, normal b, texture c.
    TextMeshReader reader;
    reader.offset = TVec3(0.0f, 1.0f, 0.0f);
    ASSERT_TRUE(readText(reader,
                         "v 10 0 0\nv 0 10 0\nv 0 0 10\nvn 1 0 0\nvn 0 1 0\nvt 0 0\nvt 1 1\nf 1/2/1 2/1/2 3/2/1\n",
                         0.1f));
    ASSERT_EQ(reader.outPositions.count(), 3);
    // Scale comes first, then the offset unscaled: 10 * 0.1 gives x = 1, and 0 + 1 gives y = 1. A
    // scaled offset would give y = 0.1.
    EXPECT_EQ(reader.outPositions[0], TVec3(1.0f, 1.0f, 0.0f));
    EXPECT_EQ(reader.outPositions[2], TVec3(0.0f, 1.0f, 1.0f));
    EXPECT_EQ(reader.outNormals[0], TVec3(0.0f, 1.0f, 0.0f)) << "the second field is the normal";
    EXPECT_EQ(reader.outNormals[1], TVec3(1.0f, 0.0f, 0.0f));
    // The first corner, 1/2/1, names texture 1, stored as 0. With the usual field order it would
    // be 1.
    EXPECT_EQ(reader.vertices[0].texCoord, 0);
}

TEST(TextMeshReaderTest, FacesNamingWhatTheFileDoesNotHaveAreRefused)
{
    // In turn: positions past the end, negative indices, a normal 9 where only one exists, a
    // number too large for an integer, and index 0, which is below the first valid one.
    for (const char* text : {"v 0 0 0\nf 1 2 3\n", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -1 -2 -3\n",
                             "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1/9 2/1 3/1\n",
                             "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 99999999999999999999\n", "f 0\n"}) {
        LogCapture log;
        TextMeshReader reader;
        EXPECT_FALSE(readText(reader, text)) << text;
        // One error for the whole file, even when several corners are bad, and no partial mesh is
        // left in the output.
        EXPECT_EQ(log.errorCount(), 1u) << text;
        EXPECT_TRUE(reader.outPositions.isEmpty());
        EXPECT_TRUE(reader.outIndices.isEmpty());
    }
    // A missing file reads as empty.
    TextMeshReader reader;
    EXPECT_TRUE(reader.read("no/such/mesh.obj", 1.0f));
    EXPECT_TRUE(reader.outIndices.isEmpty());
}
