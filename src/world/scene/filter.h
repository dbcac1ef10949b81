// Filter: which shapes a world query may hit. Every scene query (rays, sphere casts, boxes,
// closest points, visibility, path queries) takes one; scripts build theirs up with the query
// functions before a query and their host resets it afterwards, and engine code makes its own.
// A plain value owned by whoever builds it; no locks.
//
//   Filter filter;                       // the query defaults: mask 0xffff, exclude 0x40
//   filter.mRequire |= SHAPE_QUERY_DYNAMIC;
//   filter.rejectBody(playerBody);
//   if (filter.accepts(shape->queryFlags, shape->collisionLayer, shape->body, shape)) ...
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"

class Body;
class Shape;

// The 16-bit query flags of a shape, as the query functions name them.
enum ShapeQueryFlag : uint32_t {
    SHAPE_QUERY_STATIC = 0x1,
    SHAPE_QUERY_DYNAMIC = 0x2,
    SHAPE_QUERY_LARGE = 0x4,
    SHAPE_QUERY_SMALL = 0x8,
    SHAPE_QUERY_PHYSICAL = 0x10,
    SHAPE_QUERY_VISIBLE = 0x20,
    SHAPE_QUERY_HELD_TOOL = 0x40,  // the model of the player's held tool
};

class Filter {
public:
    // The values every reset gives: all 16 flag bits, the held tool's shapes left out.
    static constexpr uint32_t kDefaultMask = 0xffff;
    static constexpr uint32_t kDefaultExclude = SHAPE_QUERY_HELD_TOOL;

    uint32_t mMask = kDefaultMask;        // a shape's flags must share a bit with it
    uint32_t mRequire = 0;                // a shape must have every one of these flags
    uint32_t mExclude = kDefaultExclude;  // a shape must have none of these
    uint8_t mLayers = 0;                  // 0, or a bit the shape's collision layer shares
    uint8_t mRejectTransparent = 0;       // ray tests pass through transparent voxels
    TInlineArray<Body*, 4> mRejectBodies;
    TInlineArray<Shape*, 4> mRejectShapes;

    Filter() = default;
    // Back to the defaults. Most queries reject nothing, and then only the values are set: the
    // empty lists keep their storage either way.
    void reset()
    {
        if (!mRejectBodies.isEmpty() || !mRejectShapes.isEmpty()) {
            *this = Filter();
            return;
        }
        mMask = kDefaultMask;
        mRequire = 0;
        mExclude = kDefaultExclude;
        mLayers = 0;
        mRejectTransparent = 0;
    }
    // The filter a script host starts with: every mask bit, nothing excluded.
    static Filter scriptHostStart();

    // Takes the temporary's values; heap lists are exchanged when neither side is inline,
    // otherwise the items are copied. The source is left for its owner to destroy.
    Filter& operator=(Filter&& other);
    Filter(Filter&& other) { *this = static_cast<Filter&&>(other); }
    // Copies the values and both lists item by item (never exchanging buffers).
    void copy(const Filter& other);
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    void rejectBody(Body* body) { mRejectBodies.push(body); }
    void rejectShape(Shape* shape) { mRejectShapes.push(shape); }

    // The accept rule every query applies to a candidate shape, given the shape's query flags,
    // collision-layer byte, parent body (may be null) and the shape itself.
    bool accepts(uint32_t flags, uint8_t collisionLayer, const Body* body, const Shape* shape) const;
};
