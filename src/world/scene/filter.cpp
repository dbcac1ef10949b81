#include "world/scene/filter.h"

namespace {

// The operator='s treatment of one reject list: exchange heap buffers, else copy the items.
template <typename T>
void takeList(TArray<T>& to, TArray<T>& from)
{
    to = static_cast<TArray<T>&&>(from);
}

}  // namespace

Filter Filter::scriptHostStart()
{
    Filter filter;
    filter.mMask = 0xffffffffu;
    filter.mExclude = 0;
    return filter;
}

Filter& Filter::operator=(Filter&& other)
{
    if (this == &other)
        return *this;
    mMask = other.mMask;
    mRequire = other.mRequire;
    mExclude = other.mExclude;
    mLayers = other.mLayers;
    mRejectTransparent = other.mRejectTransparent;
    // TArray's move does what the reset needs: it exchanges buffers only when neither list
    // uses inline storage, so an inline default empties a grown list and keeps its heap block.
    takeList(mRejectBodies, other.mRejectBodies);
    takeList(mRejectShapes, other.mRejectShapes);
    return *this;
}

void Filter::copy(const Filter& other)
{
    if (this == &other)
        return;
    mMask = other.mMask;
    mRequire = other.mRequire;
    mExclude = other.mExclude;
    mLayers = other.mLayers;
    mRejectTransparent = other.mRejectTransparent;
    mRejectBodies.clear();
    for (Body* body : other.mRejectBodies)
        mRejectBodies.push(body);
    mRejectShapes.clear();
    for (Shape* shape : other.mRejectShapes)
        mRejectShapes.push(shape);
}

bool Filter::accepts(uint32_t flags, uint8_t collisionLayer, const Body* body, const Shape* shape) const
{
    if ((mMask & flags) == 0)
        return false;
    if (mLayers != 0 && (mLayers & collisionLayer) == 0)
        return false;
    if ((mRequire & flags) != mRequire)
        return false;
    if ((mExclude & flags) != 0)
        return false;
    for (const Body* rejected : mRejectBodies)
        if (rejected == body && body)
            return false;
    for (const Shape* rejected : mRejectShapes)
        if (rejected == shape)
            return false;
    return true;
}
