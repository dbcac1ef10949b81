// TextMeshReader: reads a triangle mesh from a Wavefront OBJ text file into the three arrays a
// mesh is made of: positions, normals and triangle indices. Polygons become triangle fans;
// texture coordinates are read but not passed on. A face vertex that repeats an earlier one
// (the same position, normal and texture coordinate) shares its output vertex.
//
// A face that names an element the file has not given, or a file larger than the reader takes,
// is refused: an ERROR naming the line, empty results and false.
//
//   TextMeshReader obj;
//   obj.offset = TVec3(0, 1, 0);
//   if (obj.read("data/mesh/lamp.obj", 0.1f))
//       build(obj.outPositions, obj.outNormals, obj.outIndices);
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tvec.h"

class TInputStream;

class TextMeshReader {
public:
    // Each list holds at most this many elements (so that a vertex's three indices make one key).
    static constexpr int32_t kMaxElements = (1 << 21) - 2;

    struct Vertex {
        int32_t position = -1;
        int32_t normal = -1;
        int32_t texCoord = -1;
        int32_t output = 0;
    };

    float scale = 1.0f;
    TVec3 offset;
    TArray<TVec3> positions;
    TArray<TVec3> normals;
    TArray<TVec2> texCoords;
    THashMap<uint64_t, int32_t> vertexMap;
    TArray<Vertex> vertices;
    TArray<int32_t> faceIndices;  // every face's output vertices, each face closed by -1
    TArray<TVec3> outPositions;
    TArray<TVec3> outNormals;     // empty when the file has no normals
    TArray<int32_t> outIndices;   // three per triangle

    // Reads the file (a file that cannot be opened reads as empty) and builds the result.
    bool read(const TString& path, float scale);
    // The same from a stream; `name` is for the log.
    bool read(TInputStream& in, float scale, const TString& name);
    // Builds the results from what has been read so far; nothing without faces.
    void finish();

private:
    void clearInput();
    bool readFace(const TString& line, const TString& name, int32_t lineNumber);
    // The kinds "v", "vn" and "vt" in the order of their first lines: the fields of a face
    // vertex follow this order.
    char mFieldKinds[3] = {0, 0, 0};
    int32_t mFieldKindCount = 0;
};
