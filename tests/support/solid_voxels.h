// Walks the solid voxels of a body, for tests that measure where its voxels are: how deep one
// went into another body, how much room is left under a floor.
#pragma once

#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"

// Calls visit(centre, size) for each solid voxel of the body's shapes, its centre in the world.
template <class Visit>
void forEachSolidVoxel(const Body* body, Visit visit)
{
    for (const Entity* e = body->firstChild; e; e = e->nextSibling) {
        if (e->kind != EntityKind::Shape)
            continue;
        const Shape* shape = static_cast<const Shape*>(e);
        const VoxelObject& g = *shape->grid;
        const TTransform world = shape->getWorldTransform();
        for (int32_t z = 0; z < g.sizeZ; z++)
            for (int32_t y = 0; y < g.sizeY; y++)
                for (int32_t x = 0; x < g.sizeX; x++)
                    if (g.collisionFlags[g.indexOf(x, y, z)] & VoxelObject::kSolid) {
                        const TVec3 local = (TVec3(float(x), float(y), float(z)) + TVec3(0.5f, 0.5f, 0.5f)) * g.voxelSize;
                        visit(world.transformPoint(local), g.voxelSize);
                    }
    }
}
