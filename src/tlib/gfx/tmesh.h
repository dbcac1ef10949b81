// Meshes built on the CPU and the vertex records both sides of the GPU agree on. A TMesh holds a
// vertex format, the vertex and index data and, once uploaded, its GPU buffers; it is embedded
// by value in lights, screens, particles, text and overlays, and owned by that object. One
// thread at a time builds it; the GPU buffers go to the deferred deleter when it is cleared or
// destroyed. TVertexLayout is the pipeline's view of the same data (semantics, not names).
//
//   TMesh mesh;
//   mesh.format.addAttribute("aPosition", TVertexFormat::kFloat, 3);
//   mesh.format.addAttribute("aColor", TVertexFormat::kUnsigned8, 4);
//   mesh.vertices.init(64, &mesh.format, false, false);
//   mesh.vertices.addVertex(); mesh.vertices.attribute3f(0, 0, 0); mesh.vertices.attributeRgba8(0xFFFFFFFF);
//   mesh.indices.addTriangle(0, 1, 2);
//   mesh.vertexBuffer = context->createVertexBuffer(&mesh.vertices, "Light::mMesh");
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"

struct TVertexBuffer;
struct TIndexBuffer;

// Bytes of a vertex attribute type (0 float, 1 s16, 2 s8, 3 u16, 4 u8); 0 for other values.
uint32_t vertexTypeSize(uint32_t type);

struct TVertexFormat {
    static constexpr int kMaxAttributes = 16;
    enum Type : uint32_t { kFloat = 0, kSigned16 = 1, kSigned8 = 2, kUnsigned16 = 3, kUnsigned8 = 4 };

    struct Attribute {
        TString name;  // the GLSL attribute name ("aPosition")
        uint32_t type = kFloat;
        uint16_t count = 0;
        uint16_t offset = 0;
    };

    Attribute attributes[kMaxAttributes];
    uint32_t attributeCount = 0;
    uint32_t stride = 0;

    // Appends an attribute after the previous one, aligned to its type's size; the stride is
    // the end rounded down to a multiple of 4 after adding 3. Returns the new count; a full
    // format (16 attributes) stays as it is.
    uint32_t addAttribute(const char* name, uint32_t type, uint16_t count);
};

struct TVertexData {
    const TVertexFormat* format = nullptr;
    uint8_t* data = nullptr;
    uint8_t* vertex = nullptr;  // start of the vertex being written
    uint32_t count = 0;
    uint32_t capacity = 0;      // in vertices
    uint32_t nextAttribute = 0;
    bool dynamic = false;       // the GPU copy changes often
    bool reallocate = false;    // an update recreates the GPU buffer even when it is large enough

    TVertexData() = default;
    ~TVertexData() { freeData(); }
    TVertexData(const TVertexData&) = delete;
    TVertexData& operator=(const TVertexData&) = delete;

    // Frees the old block; with a format allocates capacity × stride bytes, count 0.
    void init(uint32_t capacity, const TVertexFormat* format, bool dynamic, bool reallocate);
    // Exactly n vertices, unless the capacity already lies within [n, n + 256].
    void reserve(uint32_t n);
    // Starts a new vertex (growing to 2 × capacity + 128 when full); attributes follow in order.
    void addVertex();
    // Writes the next attribute of the current vertex from raw bytes (its count × type size).
    void attribute(const void* bytes);
    void attribute1f(float x);
    void attribute2f(float x, float y);
    void attribute3f(float x, float y, float z);
    void attribute4f(float x, float y, float z, float w);
    // Four bytes, red in the lowest.
    void attributeRgba8(uint32_t rgba);
    void clear();
    void freeData();

    uint32_t stride() const;
    uint32_t byteSize() const { return count * stride(); }
};

struct TIndexData {
    uint32_t* items = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;
    bool dynamic = false;
    bool reallocate = false;

    TIndexData() = default;
    TIndexData(uint32_t initialCapacity, bool dynamic, bool reallocate);
    ~TIndexData() { freeItems(); }
    TIndexData(const TIndexData&) = delete;
    TIndexData& operator=(const TIndexData&) = delete;

    void reset(uint32_t initialCapacity, bool dynamic, bool reallocate);
    void addIndex(uint32_t a);
    void addLine(uint32_t a, uint32_t b);
    void addTriangle(uint32_t a, uint32_t b, uint32_t c);
    // a, b, c, c, d, a.
    void addQuad(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
    // count = n; a smaller block grows to 2 × n.
    void resize(uint32_t n);
    void setCapacity(uint32_t n);
    void clear() { count = 0; }
    void freeItems();

private:
    void makeRoom(uint32_t k);
};

struct TMesh {
    TVertexFormat format;
    TVertexData vertices;
    TIndexData indices;
    TVertexBuffer* vertexBuffer = nullptr;  // null until uploaded
    TIndexBuffer* indexBuffer = nullptr;

    TMesh();
    ~TMesh();
    TMesh(const TMesh&) = delete;
    TMesh& operator=(const TMesh&) = delete;

    // Empties the format and the data and hands the GPU buffers to the deferred deleter.
    void clear();
};

// The pipeline side: vertex input elements by semantic, kept sorted by (semantic, index).
struct TVertexLayout {
    enum Semantic : uint32_t { kNone = 0, kTexCoord = 1, kPosition = 2, kNormal = 3, kColor = 4 };

    struct Element {
        uint32_t semantic = kNone;
        uint32_t semanticIndex = 0;
        uint32_t type = 0;
        uint16_t count = 0;
        uint16_t offset = 0;
    };

    TInlineArray<Element, 16> elements;
    uint32_t elementCount = 0;
    uint32_t stride = 0;
    uint32_t runningOffset = 0;

    // Places the element after the previous ones (aligned to its type's size) and inserts it
    // in order; a pair already present keeps its first element but the space stays reserved.
    void addElement(uint32_t semantic, uint32_t semanticIndex, uint32_t type, uint16_t count);
    void insertSorted(const Element& element);
    // Position of the element, or -1.
    int32_t find(uint32_t semantic, uint32_t semanticIndex) const;
};

// "TEXCOORD" 1, "POSITION" 2, "NORMAL" 3, "COLOR" 4 by exact comparison; anything else 0.
uint32_t vertexSemanticFromName(const char* name, int64_t length);
