// The "water" element: a Water with its outline, depth and surface looks. Outlines the water
// queries cannot answer for (too few points, crossing edges, numbers that are not finite) and
// depths that are not positive finite numbers leave the water out with a WARNING; the level
// loads on.
#include <algorithm>
#include <cmath>

#include "tlib/base/tlog.h"
#include "world/entity/water.h"
#include "world/physics/triangulator.h"
#include "world/propertynames/propertynames.h"
#include "world/scene/level_loader.h"

// Builds one Water from the current element and hands it over through c.created. Depth and outline
// are read and checked before anything is allocated, so each early return logs a warning and
// leaves c.created untouched. Only then is the Water made, given its transform, shape and looks,
// and meshed.
void LevelLoader::readWater(ElementContext& c)
{
    using P = WaterProperty;
    float depth = 10.0f;  // the constructor's depth
    const TString depthName = waterPropertyToString(P::depth);
    float raw = 0.0f;
    const bool depthGiven = mReader.getAttributeFloats(depthName.c_str(), &raw, 1);
    // A missing depth keeps 10, while a depth that is present but refused by readFloat drops the
    // water. Writing the test as !(depth > 0) also refuses a NaN.
    if (depthGiven && (!readFloat(depthName, depth) || !(depth > 0.0f))) {
        TString text;
        mReader.getAttribute(depthName.c_str(), text);
        TLog::printf(LOG_WARNING, "Level: water with depth \"%s\" is left out", text.c_str());
        return;
    }

    TInlineArray<TVec2, 16> outline;
    TString type;
    readText(waterPropertyToString(P::type), type);
    bool finite = true;
    if (type == "polygon") {
        if (mReader.enter()) {
            for (; mReader.isValid(); mReader.next()) {
                if (mReader.getName() != "vertex")
                    continue;
                float p[2] = {0.0f, 0.0f};
                float check[2];
                // A refused position still pushes (0, 0), but the cleared flag then rejects the
                // whole outline rather than just this vertex.
                if (mReader.getAttributeFloats(entityPropertyToString(EntityProperty::pos).c_str(), check, 2) &&
                    !readFloats(entityPropertyToString(EntityProperty::pos), p, 2))
                    finite = false;
                outline.push(TVec2(p[0], p[1]));
            }
            mReader.leave();
        }
    } else {
        // Any type other than "polygon", a missing one included, is a rectangle centred on the
        // origin: size 4 by 6 gives corners from (-2, -3) to (2, 3). Without a size all four
        // corners are (0, 0), which the repeated point check below has to catch.
        float size[2] = {0.0f, 0.0f};
        readFloats(waterPropertyToString(P::size), size, 2);
        const float w = size[0] * 0.5f, d = size[1] * 0.5f;
        outline.push(TVec2(-w, -d));
        outline.push(TVec2(w, -d));
        outline.push(TVec2(w, d));
        outline.push(TVec2(-w, d));
    }
    if (outline.count() < 3 || !finite) {
        TLog::printf(LOG_WARNING, "Level: water outline with %d usable points is left out (at least 3 are needed)",
                     finite ? outline.count() : 0);
        return;
    }
    if (!isPolygonSimple(outline)) {
        TLog::printf(LOG_WARNING, "Level: water outline crosses itself or repeats a point; the water is left out");
        return;
    }

    Water* water = new Water(nullptr);
    water->transform = c.world;
    water->depth = depth;
    water->polygon = outline;
    readFloat(waterPropertyToString(P::wave), water->wave);
    readFloat(waterPropertyToString(P::ripple), water->ripple);
    readFloat(waterPropertyToString(P::motion), water->motion);
    readFloat(waterPropertyToString(P::foam), water->foam);
    // Starts from the colour the Water already has; alpha is set to 1 because the element gives
    // three components only.
    float colour[3] = {water->color.r, water->color.g, water->color.b};
    if (readFloats(waterPropertyToString(P::color), colour, 3))
        water->color = TColor(colour[0], colour[1], colour[2], 1.0f);
    // The clamp applies only to a value that was read, so 250 becomes 100.
    if (readFloat(waterPropertyToString(P::visibility), water->visibility))
        water->visibility = std::clamp(water->visibility, 0.1f, 100.0f);
    // Has to follow the assignments above, so that the mesh is built from the final outline and
    // depth.
    water->rebuildMesh();
    c.created = water;
}
