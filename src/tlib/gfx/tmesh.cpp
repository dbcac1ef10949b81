/*
 * Builds vertex and index arrays on the CPU and computes the byte layouts that describe them. A
 * format lays out attributes one after another; the vertex data borrows that format, and each
 * added vertex is filled by attribute calls in the format's order. Finish the format before the
 * vertex data is initialised, because the block is sized by the stride at that moment while later
 * writes read the stride afresh. Index data grows on its own. The mesh joins these parts and
 * passes its GPU buffers to deferred deletion, and the layout keeps a similar description sorted
 * for binary search.
 */
#include "tlib/gfx/tmesh.h"

#include <cstring>

#include "tlib/base/tmem/tmem.h"
#include "tlib/gfx/tgpu_deleter.h"

uint32_t vertexTypeSize(uint32_t type)
{
    // Indexed by the type value, so the order must match TVertexFormat::Type.
    static const uint32_t kSizes[] = {4, 2, 1, 2, 1};
    return type < 5 ? kSizes[type] : 0;
}

// ---- TVertexFormat ---------------------------------------------------------------------------

uint32_t TVertexFormat::addAttribute(const char* name, uint32_t type, uint16_t count)
{
    if (attributeCount >= kMaxAttributes)
        return attributeCount;
    const uint32_t size = vertexTypeSize(type);
    uint32_t offset = 0;
    if (attributeCount > 0) {
        const Attribute& prev = attributes[attributeCount - 1];
        offset = prev.offset + prev.count * vertexTypeSize(prev.type);
        // Sizes 0 and 1 skip the rounding: a byte needs no alignment, and an unknown type would
        // divide by zero.
        if (size > 1)
            offset = (offset + size - 1) / size * size;
    }
    Attribute& a = attributes[attributeCount++];
    a.name = name;
    a.type = type;
    a.count = count;
    a.offset = uint16_t(offset);
    // Example: three u8 followed by one float puts the float at offset 4 (3 rounded up), and the
    // stride is (4 + 4 + 3) & ~3 = 8.
    stride = (offset + count * size + 3) & ~3u;
    return attributeCount;
}

// ---- TVertexData -----------------------------------------------------------------------------

uint32_t TVertexData::stride() const
{
    return format ? format->stride : 0;
}

void TVertexData::init(uint32_t initialCapacity, const TVertexFormat* vertexFormat, bool isDynamic, bool realloc)
{
    // Also zeroes the capacity, so a null format leaves an empty object with no block.
    freeData();
    count = 0;
    nextAttribute = 0;
    dynamic = isDynamic;
    reallocate = realloc;
    format = vertexFormat;
    if (!format)
        return;
    capacity = initialCapacity;
    data = static_cast<uint8_t*>(TAllocFunc(uint64_t(capacity) * format->stride));
    vertex = data;
}

void TVertexData::reserve(uint32_t n)
{
    // A block more than 256 vertices too large is shrunk as well: with n = 100, a capacity of 300
    // stays but 500 is cut to 100, dropping vertices beyond that.
    if (capacity >= n && uint64_t(capacity) <= uint64_t(n) + 256)
        return;
    data = static_cast<uint8_t*>(TReallocFunc(data, uint64_t(n) * stride()));
    capacity = n;
    if (count > capacity)
        count = capacity;
    // The vertex being written moved with the block.
    vertex = count > 0 ? data + uint64_t(count - 1) * stride() : data;
}

void TVertexData::addVertex()
{
    // A full block of 64 vertices grows to 256. The write position is computed after this, since
    // growing may move the block.
    if (capacity < count + 1)
        reserve(2 * capacity + 128);
    vertex = data + uint64_t(count) * stride();
    nextAttribute = 0;
    count++;
}

void TVertexData::attribute(const void* bytes)
{
    // Surplus attributes, and calls made before the first addVertex, are ignored.
    if (!format || nextAttribute >= format->attributeCount || count == 0)
        return;
    const TVertexFormat::Attribute& a = format->attributes[nextAttribute++];
    // The format decides how many bytes are copied, not the caller, so the source must hold at
    // least that many; attribute3f, for example, suits attributes of up to 12 bytes.
    memcpy(vertex + a.offset, bytes, a.count * vertexTypeSize(a.type));
}

void TVertexData::attribute1f(float x)
{
    attribute(&x);
}

void TVertexData::attribute2f(float x, float y)
{
    const float v[2] = {x, y};
    attribute(v);
}

void TVertexData::attribute3f(float x, float y, float z)
{
    const float v[3] = {x, y, z};
    attribute(v);
}

void TVertexData::attribute4f(float x, float y, float z, float w)
{
    const float v[4] = {x, y, z, w};
    attribute(v);
}

void TVertexData::attributeRgba8(uint32_t rgba)
{
    // Shifting fixes the byte order whatever the CPU's own: 0x11223344 is stored as 44 33 22 11.
    const uint8_t v[4] = {uint8_t(rgba), uint8_t(rgba >> 8), uint8_t(rgba >> 16), uint8_t(rgba >> 24)};
    attribute(v);
}

// Keeps the block and its capacity for refilling.
void TVertexData::clear()
{
    count = 0;
    nextAttribute = 0;
    vertex = data;
}

void TVertexData::freeData()
{
    TFreeFunc(data);
    data = vertex = nullptr;
    capacity = 0;
    count = 0;
    nextAttribute = 0;
}

// ---- TIndexData ------------------------------------------------------------------------------

TIndexData::TIndexData(uint32_t initialCapacity, bool isDynamic, bool realloc)
{
    reset(initialCapacity, isDynamic, realloc);
}

void TIndexData::reset(uint32_t initialCapacity, bool isDynamic, bool realloc)
{
    freeItems();
    dynamic = isDynamic;
    reallocate = realloc;
    if (initialCapacity > 0) {
        items = static_cast<uint32_t*>(TAllocFunc(uint64_t(initialCapacity) * 4));
        capacity = initialCapacity;
    }
}

// Call before taking any pointer into items, as the block may move. An empty array starts at 128
// indices, then grows to 384.
void TIndexData::makeRoom(uint32_t k)
{
    if (count + k > capacity)
        setCapacity(2 * capacity + 128 >= count + k ? 2 * capacity + 128 : count + k);
}

void TIndexData::addIndex(uint32_t a)
{
    makeRoom(1);
    items[count++] = a;
}

void TIndexData::addLine(uint32_t a, uint32_t b)
{
    makeRoom(2);
    items[count++] = a;
    items[count++] = b;
}

void TIndexData::addTriangle(uint32_t a, uint32_t b, uint32_t c)
{
    makeRoom(3);
    items[count++] = a;
    items[count++] = b;
    items[count++] = c;
}

void TIndexData::addQuad(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    // Two triangles sharing the a-c diagonal, both wound in the order the corners are given.
    makeRoom(6);
    uint32_t* p = items + count;
    p[0] = a;
    p[1] = b;
    p[2] = c;
    p[3] = c;
    p[4] = d;
    p[5] = a;
    count += 6;
}

// Entries gained here are not initialised; the caller has to fill them. Shrinking keeps the block.
void TIndexData::resize(uint32_t n)
{
    if (capacity < n)
        setCapacity(2 * n);
    count = n;
}

void TIndexData::setCapacity(uint32_t n)
{
    items = static_cast<uint32_t*>(TReallocFunc(items, uint64_t(n) * 4));
    capacity = n;
    if (count > n)
        count = n;
}

void TIndexData::freeItems()
{
    TFreeFunc(items);
    items = nullptr;
    count = capacity = 0;
}

// ---- TMesh -----------------------------------------------------------------------------------

TMesh::TMesh()
{
    vertices.init(0, nullptr, false, false);
}

TMesh::~TMesh()
{
    // Either pointer is still null if that buffer was never uploaded. The CPU arrays are released
    // by their own destructors.
    deleteIndexBufferDeferred(indexBuffer);
    deleteVertexBufferDeferred(vertexBuffer);
}

// The vertex block stays at the size the old stride gave it, so initialise the vertices again
// after refilling the format. Nulling the buffer pointers keeps the destructor from handing them
// over twice.
void TMesh::clear()
{
    format.attributeCount = 0;
    format.stride = 0;
    vertices.clear();
    deleteVertexBufferDeferred(vertexBuffer);
    vertexBuffer = nullptr;
    indices.clear();
    deleteIndexBufferDeferred(indexBuffer);
    indexBuffer = nullptr;
}

// ---- TVertexLayout ---------------------------------------------------------------------------

void TVertexLayout::addElement(uint32_t semantic, uint32_t semanticIndex, uint32_t type, uint16_t count)
{
    const uint32_t size = vertexTypeSize(type);
    Element e;
    e.semantic = semantic;
    e.semanticIndex = semanticIndex;
    e.type = type;
    e.count = count;
    // Offsets follow the order of the calls, not the sorted order. Three position floats, then two
    // texcoord floats: the texcoord gets offset 12 and the stride is 20, yet it sorts first
    // because its semantic is lower.
    e.offset = uint16_t(size > 1 ? (runningOffset + size - 1) / size * size : runningOffset);
    runningOffset = e.offset + count * size;
    insertSorted(e);
    elementCount = uint32_t(elements.count());
    stride = (runningOffset + 3) & ~3u;
}

namespace {

bool lessPair(uint32_t s0, uint32_t i0, uint32_t s1, uint32_t i1)
{
    return s0 < s1 || (s0 == s1 && i0 < i1);
}

} // namespace

void TVertexLayout::insertSorted(const Element& element)
{
    int32_t lo = 0, hi = elements.count();
    // Ends with lo at the first element not below the new one, which is either its duplicate or
    // the place to insert.
    while (lo < hi) {
        const int32_t mid = (lo + hi) / 2;
        const Element& m = elements[mid];
        if (lessPair(m.semantic, m.semanticIndex, element.semantic, element.semanticIndex))
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < elements.count() && elements[lo].semantic == element.semantic &&
        elements[lo].semanticIndex == element.semanticIndex)
        return;
    elements.insertAt(lo, element);
    elementCount = uint32_t(elements.count());
}

// Relies on the order insertSorted keeps; elements appended any other way could be missed.
int32_t TVertexLayout::find(uint32_t semantic, uint32_t semanticIndex) const
{
    int32_t lo = 0, hi = elements.count();
    while (lo < hi) {
        const int32_t mid = (lo + hi) / 2;
        const Element& m = elements[mid];
        if (m.semantic == semantic && m.semanticIndex == semanticIndex)
            return mid;
        if (lessPair(m.semantic, m.semanticIndex, semantic, semanticIndex))
            lo = mid + 1;
        else
            hi = mid;
    }
    return -1;
}

uint32_t vertexSemanticFromName(const char* name, int64_t length)
{
    static const char* const kNames[] = {"TEXCOORD", "POSITION", "NORMAL", "COLOR"};
    // The length is compared first, so the name needs no terminator and is not read past its end.
    // "TEXCOORD0" with length 9 matches nothing; pass length 8 to leave out the digit. The table
    // order must follow the Semantic values from 1.
    for (uint32_t i = 0; i < 4; i++)
        if (int64_t(strlen(kNames[i])) == length && memcmp(kNames[i], name, size_t(length)) == 0)
            return i + 1;
    return TVertexLayout::kNone;
}
