// Shapes and bodies from pieces: every connected part of a debris grid becomes a dynamic body of
// its own, and every part split off a damaged shape's grid becomes a shape on the same body,
// which the detached-piece pass may later move to a body of its own.
#include <cstring>

#include "world/destruction/destruction_work.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/scene/scene.h"

namespace {

void dropPiece(SplitPiece& piece)
{
    destroyVoxelObject(piece.grid);
    piece.grid = nullptr;
}

// What is left of a damaged shape after the split, when none of it is physical, goes the way
// of a piece without a physical voxel: kept, it would weigh its body down with nothing to
// collide with, and the body would fall through the world. Its voxels leave the shapes, so
// they count as broken. The whole grid is the changed box, so that the crop and the caches
// see it emptied.
void dropUnphysicalRest(Scene& scene, ShapeDamage& record)
{
    VoxelObject& grid = *record.grid;
    if (grid.hasSolidVoxel())
        return;
    const int32_t left = grid.countNonEmptyVoxels();
    if (left == 0)
        return;
    memset(grid.voxels, 0, size_t(grid.getVoxelTotal()));
    record.removedCount += left;
    scene.brokenVoxels += left;
    record.changedBox = VoxelBox{Int3(0, 0, 0), Int3(grid.sizeX - 1, grid.sizeY - 1, grid.sizeZ - 1)};
}

} // namespace

Shape* DestructionStages::makePieceShape(const Shape& source, Body* parent, VoxelObject* grid, const TVec3& offset)
{
    Shape* shape = new Shape(parent);
    shape->flags |= EntityFlag::destructionMade;
    shape->localTransform = source.localTransform;
    shape->textureOffset = source.textureOffset;
    shape->translateLocal(offset);
    shape->density = source.density;
    shape->strength = source.strength;
    shape->texture = source.texture;
    shape->textureWeight = source.textureWeight;
    shape->blendTexture = source.blendTexture;
    shape->blendTextureWeight = source.blendTextureWeight;
    shape->collisionLayer = source.collisionLayer;
    // Pieces collide with every layer, whatever the source's mask was.
    shape->collisionMask = 0xff;
    shape->emissiveScale = 0.0f;
    shape->broken = true;
    shape->source = SHAPE_SOURCE_DESTRUCTION;
    if (source.hasFlag(EntityFlag::inheritTags))
        shape->copyTagsFrom(&source);
    shape->grid = grid;
    return shape;
}

void DestructionStages::makeDebrisBodies(Destruction& d, Shapes& shapes, Damage& damage)
{
    for (int32_t i = 0; i < shapes.count(); i++) {
        ShapeDamage& record = damage[i];
        if (!record.grid)
            continue;
        Shape* source = shapes[i];
        Body* model = source->getBody();
        for (HoleCut& cut : record.holeCuts) {
            record.removedCount += cut.carve.removed;
            if (!cut.debrisGrid)
                continue;
            splitVoxelComponents(*cut.debrisGrid, cut.debrisOrigin, nullptr, cut.debrisPieces);
            // What stayed in the debris grid comes after the parts cut out of it.
            cut.debrisPieces.push(SplitPiece{cut.debrisGrid, cut.debrisOrigin});
            cut.debrisGrid = nullptr;
            const int32_t n = cut.debrisPieces.count();
            cut.debrisBodies.resize(n);
            cut.debrisShapes.resize(n);
            for (int32_t p = 0; p < n; p++) {
                SplitPiece& piece = cut.debrisPieces[p];
                cut.debrisBodies[p] = nullptr;
                cut.debrisShapes[p] = nullptr;
                if (!model || !piece.grid->hasSolidVoxel()) {
                    dropPiece(piece);
                    continue;
                }
                Body* body = d.newBodyLike(model);
                cut.debrisBodies[p] = body;
                cut.debrisShapes[p] = makePieceShape(*source, body, piece.grid, piece.offset);
            }
        }
    }
}

void DestructionStages::trimDebrisShapes(Damage& damage)
{
    TInlineArray<Shape*, 64> list;
    // The pieces the labeller cut out were made at their component's box and have nothing to
    // trim; only the last, the rest of the debris grid, may have.
    TInlineArray<bool, 64> cutToSize;
    int64_t volume = 0;
    for (ShapeDamage& record : damage)
        for (HoleCut& cut : record.holeCuts)
            for (int32_t p = 0; p < cut.debrisPieces.count(); p++)
                if (cut.debrisPieces[p].grid) {
                    list.push(cut.debrisShapes[p]);
                    cutToSize.push(p + 1 < cut.debrisPieces.count());
                    volume += cut.debrisShapes[p]->grid->getVoxelTotal();
                }
    if (Destruction::useJobs(volume >= Destruction::kTrimJobVoxels)) {
        trimShapesJobs(list);
        return;
    }
    for (int32_t i = 0; i < list.count(); i++) {
        Shape* shape = list[i];
        TVec3 offset;
        if (!cutToSize[i] && shape->grid->trimToContent(offset))
            shape->translateLocal(offset);
        shape->grid->rebuildSolidFlagsAndCount();
    }
}

void DestructionStages::finishDebrisBodies(Damage& damage, TArray<Body*>* newBodies)
{
    TInlineArray<Body*, 128> bodies;
    for (ShapeDamage& record : damage) {
        if (!record.grid)
            continue;
        for (HoleCut& cut : record.holeCuts)
            for (int32_t p = 0; p < cut.debrisPieces.count(); p++) {
                if (!cut.debrisPieces[p].grid)
                    continue;
                Body* body = cut.debrisBodies[p];
                Shape* shape = cut.debrisShapes[p];
                shape->grid->markTextureDirty();
                shape->updateWorldBounds(false, true);
                record.soundGroup = shape->getSoundMaterial();
                body->setDynamic(true);
                bodies.push(body);
                if (newBodies)
                    newBodies->push(body);
            }
    }
    if (Destruction::useJobs(bodies.count() >= Destruction::kDebrisMassJobBodies)) {
        updateBodyMassJobs(bodies);
        return;
    }
    for (Body* body : bodies)
        body->updateMass();
}

void DestructionStages::splitBrokenShapes(Destruction& d, Shapes& shapes, Damage& damage, TArray<Body*>& splitBodies)
{
    Scene* scene = d.scene();
    int64_t volume = 0;
    for (int32_t i = 0; i < shapes.count(); i++) {
        ShapeDamage& record = damage[i];
        Shape* shape = shapes[i];
        record.grid = shape->grid;
        if (!record.isDamaged())
            continue;
        scene->brokenVoxels += record.removedCount;
        const Body* body = shape->getBody();
        if (body && body->isAwake())
            scene->addDirtyRegion(shape->worldBounds);
        // A damaged shape stops glowing.
        shape->broken = true;
        shape->emissiveScale = 0.0f;
        record.growDirtyBox = record.grid->disconnected != 0;
        volume += record.grid->getVoxelTotal();
    }

    if (Destruction::useJobs(volume >= Destruction::kSplitJobVoxels && shapes.count() >= 2)) {
        splitBrokenShapesJobs(shapes, damage);
    } else {
        for (ShapeDamage& record : damage)
            if (record.isDamaged())
                splitVoxelComponentsNear(*record.grid, TVec3(), VoxelBox(record.changedBox), &record.changedBox,
                                         record.splitPieces);
    }

    for (int32_t i = 0; i < shapes.count(); i++) {
        ShapeDamage& record = damage[i];
        if (!record.isDamaged())
            continue;
        Shape* shape = shapes[i];
        Body* body = shape->getBody();
        if (body && (!record.splitPieces.isEmpty() || !body->hasSingleShape()))
            insertSortedUnique(splitBodies, body);
        const int32_t n = record.splitPieces.count();
        record.splitShapes.resize(n);
        for (int32_t p = 0; p < n; p++) {
            SplitPiece& piece = record.splitPieces[p];
            record.splitShapes[p] = nullptr;
            const int32_t voxels = piece.grid->countNonEmptyVoxels();
            record.movedCount += voxels;
            if (!body || !piece.grid->hasSolidVoxel()) {
                // Its voxels left the shape and go to none: they are broken.
                scene->brokenVoxels += voxels;
                dropPiece(piece);
                continue;
            }
            record.splitShapes[p] = makePieceShape(*shape, body, piece.grid, piece.offset);
        }
        dropUnphysicalRest(*scene, record);
    }
}

void DestructionStages::rebuildPieceShapeCaches(Damage& damage)
{
    TInlineArray<VoxelObject*, 64> grids;
    int64_t volume = 0;
    for (ShapeDamage& record : damage) {
        if (!record.isDamaged())
            continue;
        for (int32_t p = 0; p < record.splitPieces.count(); p++) {
            if (!record.splitPieces[p].grid || !record.splitShapes[p])
                continue;
            VoxelObject* grid = record.splitShapes[p]->grid;
            grid->allocRowSpans();
            grids.push(grid);
            volume += grid->getVoxelTotal();
        }
    }
    if (Destruction::useJobs(volume >= Destruction::kPieceCacheJobVoxels)) {
        rebuildVoxelCachesJobs(grids);
        return;
    }
    for (VoxelObject* grid : grids) {
        if (grid->collisionFlags) {
            grid->updateSolidFlagsAndCount();
            grid->updateFaceFlags(0, grid->sizeZ);
        }
        grid->allocRowSpans();
        grid->updateRowSpansAll(grid->rowSpans);
    }
}
