// The level's "boundary" element: the play-area polygon from its "vertex" children, placed by
// the element's transform, with the map margins and the ceiling height.
#include "tlib/base/tlog.h"
#include "world/propertynames/propertynames.h"
#include "world/scene/level_loader.h"
#include "world/scene/scene.h"

void LevelLoader::readBoundary(ElementContext& c)
{
    using P = BoundaryProperty;
    Boundary& boundary = mScene->boundary;
    boundary.polygon.clear();
    float left = 0.0f, right = 0.0f, top = 0.0f, bottom = 0.0f;
    readFloat(boundaryPropertyToString(P::padleft), left);
    readFloat(boundaryPropertyToString(P::padright), right);
    readFloat(boundaryPropertyToString(P::padtop), top);
    readFloat(boundaryPropertyToString(P::padbottom), bottom);
    readFloat(boundaryPropertyToString(P::maxheight), boundary.maxHeight);
    // The map view adds the first pair to the polygon's minimum: left and top are kept negated.
    boundary.pad[0] = TVec2(-left, -top);
    boundary.pad[1] = TVec2(right, bottom);
    if (!mReader.enter())
        return;
    for (; mReader.isValid(); mReader.next()) {
        if (mReader.getName() != "vertex")
            continue;
        float p[2] = {0.0f, 0.0f};
        readFloats(entityPropertyToString(EntityProperty::pos), p, 2);
        const TVec3 world = c.world.transformPoint(TVec3(p[0], 0.0f, p[1]));
        boundary.polygon.push(TVec2(world.x, world.z));
    }
    mReader.leave();
    if (!boundary.isActive())
        TLog::printf(LOG_WARNING, "Level: a boundary with %d points holds nothing in (at least 3 are needed)",
                     boundary.polygon.count());
}
