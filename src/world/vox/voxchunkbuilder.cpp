/*
 * Turns a voxel grid into a chunk tree along two paths: model and palette chunks go straight into
 * the root's children, while scene nodes gather in root->nodes and become chunks only in
 * replaceVoxSceneChunks. buildVoxChunkTree runs the sequence: it cuts the tight box into blocks,
 * adds a model and a shape node for each block that holds voxels, then adds the palette and the
 * scene chunks. The size check comes last because it measures chunks, not nodes. The finished tree
 * belongs to the caller.
 */
#include "world/vox/voxchunkbuilder.h"

#include <algorithm>
#include <cmath>

#include "world/entity/voxelobject.h"
#include "world/vox/palette.h"
#include "world/vox/voxgrid.h"

namespace {

constexpr int32_t kBlock = 256;

uint8_t colourByte(float channel)
{
    // Truncates before clamping: 0.5 gives 127 (from 127.5), while 2.0 gives 510 and is held at
    // 255.
    return uint8_t(std::clamp(int32_t(channel * 255.0f), 0, 255));
}

VoxSceneNode* appendNode(VoxChunk_MAIN* root, VoxSceneNodeKind kind)
{
    auto* node = new VoxSceneNode();
    node->kind = kind;
    // The count before the push is the node's position in the list, so an id doubles as an index
    // into root->nodes.
    node->nodeId = root->nodes.count();
    root->nodes.push(node);
    return node;
}

// The transform node and the node below it; the transform joins the parent group's children.
int32_t addTransformAndChild(VoxChunkTree* tree, int32_t parent, const char* name, const VoxFrame& frame,
                             VoxSceneNodeKind childKind, int32_t model)
{
    VoxChunk_MAIN* root = tree->root;
    VoxSceneNode* transform = appendNode(root, VoxSceneNodeKind::Transform);
    transform->name = name;
    // Names the child before it exists, so the next node appended must be that child.
    transform->childId = transform->nodeId + 1;
    transform->local = frame;
    VoxSceneNode* child = appendNode(root, childKind);
    child->modelId = model;
    // With -1, or a parent that is not a group, the transform is still made but no group lists it.
    if (parent != -1 && parent >= 0 && parent < root->nodes.count() &&
        root->nodes[parent]->kind == VoxSceneNodeKind::Group)
        root->nodes[parent]->childIds.push(transform->nodeId);
    return child->nodeId;
}

VoxChunk* modelChunk(const VoxChunk_MAIN* root, const VoxGrid& grid, const VoxBounds& box)
{
    if (root->compressed)
        return new VoxChunk_SKCZ(grid, box, root->compressionLevel);
    return new VoxChunk_XYZI(grid, box);
}

// The "%f" attributes of one material, by the first rule that fits it.
void describeMaterial(VoxChunk_MATL& chunk, const Material& m)
{
    if (m.emissive > 0.0f) {
        // Picks the smallest power of ten that brings the emission to 100 or less: 250 gives p =
        // 1, so "_flux" is 2 and "_emit" is 25. Beyond 1,000,000 p stays 4 and the clamp holds
        // "_emit" at 100.
        int32_t p = 4;
        for (int32_t k = 0; k <= 4; k++)
            if (m.emissive / std::pow(10.0f, float(k)) <= 100.0f) {
                p = k;
                break;
            }
        chunk.setType("_emit");
        chunk.attributes.setFloat("_flux", float(p + 1));
        chunk.attributes.setFloat("_emit", std::clamp(m.emissive / std::pow(10.0f, float(p)), 0.0f, 100.0f));
    } else if (m.color.a < 1.0f) {
        chunk.setType("_glass");
        chunk.attributes.setFloat("_rough", 1.0f - m.shininess);
        // Every translucent material gets the same alpha; m.color.a only selects this branch.
        chunk.attributes.setFloat("_alpha", 0.5f);
    } else if (m.shininess > 0.0f || m.reflectivity > 0.0f) {
        chunk.setType("_metal");
        chunk.attributes.setFloat("_sp", m.reflectivity + 1.0f);
        chunk.attributes.setFloat("_rough", 1.0f - m.shininess);
        chunk.attributes.setFloat("_metal", m.metallic);
    } else if (m.reflectivity == 0.0f) {
        chunk.setType("_plastic");
        chunk.attributes.setFloat("_rough", 1.0f - m.shininess);
        chunk.attributes.setFloat("_metal", 0.0f);
    }
}

bool isSceneChunk(const VoxChunk* chunk)
{
    return chunk->id == voxChunkId("nTRN") || chunk->id == voxChunkId("nSHP") || chunk->id == voxChunkId("nGRP");
}

bool isModelChunk(const VoxChunk* chunk)
{
    return chunk->id == voxChunkId("SIZE") || chunk->id == voxChunkId("XYZI") || chunk->id == voxChunkId("SKCZ");
}

} // namespace

int32_t addVoxModelChunks(VoxChunkTree* tree, const VoxGrid& grid, const VoxBounds& box)
{
    VoxChunk_MAIN* root = tree->root;
    // The size comes from the box as passed, while the model chunk clips the box to the grid, so
    // the box must lie inside the grid for the two to agree. The size must also come first, since
    // compressVoxTree applies the last size it met.
    root->children.push(new VoxChunk_SIZE(box.extentX(), box.extentY(), box.extentZ()));
    root->children.push(modelChunk(root, grid, box));
    return root->modelCount++;
}

int32_t insertVoxModelChunks(VoxChunkTree* tree, const VoxGrid& grid)
{
    VoxChunk_MAIN* root = tree->root;
    TArray<VoxChunk*>& children = root->children;
    VoxChunk* size = new VoxChunk_SIZE(int32_t(grid.sizeX), int32_t(grid.sizeY), int32_t(grid.sizeZ));
    VoxChunk* model = modelChunk(root, grid, grid.whole());
    int32_t at = -1;
    for (int32_t i = 0; i < children.count(); i++)
        if (children[i]->id == voxChunkId("SIZE")) {
            at = i;
            break;
        }
    if (at >= 0) {
        // Steps over the whole run: for SIZE, XYZI, SIZE, XYZI, RGBA it stops at 4, and the new
        // pair takes places 4 and 5.
        while (at < children.count() && isModelChunk(children[at]))
            at++;
    }
    if (at < 0 || at >= children.count()) {
        children.push(size);
        children.push(model);
    } else {
        children.insertAt(at, size);
        children.insertAt(at + 1, model);
    }
    return root->modelCount++;
}

void addVoxPaletteChunks(VoxChunkTree* tree, const Palette& palette, bool materials)
{
    auto* rgba = new VoxChunk_RGBA();
    for (int32_t i = 0; i < 256; i++) {
        const Material& m = palette.entries[i];
        // Generated entries are written as black with alpha 1 of 255, whatever their material
        // says.
        const uint8_t c[4] = {m.generated ? uint8_t(0) : colourByte(m.color.r), m.generated ? uint8_t(0) : colourByte(m.color.g),
                              m.generated ? uint8_t(0) : colourByte(m.color.b), m.generated ? uint8_t(1) : colourByte(m.color.a)};
        // Red takes the lowest byte, so opaque red becomes 0xFF0000FF.
        rgba->colour[i] = uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | uint32_t(c[3]) << 24;
    }
    tree->root->children.push(rgba);
    if (!materials)
        return;
    for (int32_t i = 0; i < 256; i++) {
        // Materials keep their palette index as id, so skipping a generated entry leaves a gap and
        // does not shift the later ones.
        if (palette.entries[i].generated)
            continue;
        auto* matl = new VoxChunk_MATL();
        matl->materialId = i;
        describeMaterial(*matl, palette.entries[i]);
        tree->root->children.push(matl);
    }
}

int32_t addVoxGroupNode(VoxChunkTree* tree, int32_t parent, const char* name, int32_t tx, int32_t ty, int32_t tz)
{
    VoxFrame frame;
    frame.translation[0] = tx, frame.translation[1] = ty, frame.translation[2] = tz;
    return addTransformAndChild(tree, parent, name, frame, VoxSceneNodeKind::Group, 0);
}

int32_t addVoxShapeNode(VoxChunkTree* tree, int32_t parent, const char* name, int32_t model, const VoxFrame& frame)
{
    return addTransformAndChild(tree, parent, name, frame, VoxSceneNodeKind::Shape, model);
}

void appendVoxSceneChunks(VoxChunk_MAIN* root, int32_t position)
{
    for (const VoxSceneNode* node : root->nodes) {
        VoxChunk* chunk = nullptr;
        switch (node->kind) {
        case VoxSceneNodeKind::Transform: {
            auto* t = new VoxChunk_nTRN();
            t->nodeId = node->nodeId;
            t->childId = node->childId;
            t->attributes.setText("_name", node->name.c_str());
            // Only the transform carries the name into the file; walkVoxScene hands it down to the
            // group or shape on reading.
            t->frames.push(node->local);
            chunk = t;
            break;
        }
        case VoxSceneNodeKind::Group: {
            auto* g = new VoxChunk_nGRP();
            g->nodeId = node->nodeId;
            g->childIds = node->childIds;
            chunk = g;
            break;
        }
        case VoxSceneNodeKind::Shape: {
            auto* s = new VoxChunk_nSHP();
            s->nodeId = node->nodeId;
            s->modelId = node->modelId;
            chunk = s;
            break;
        }
        }
        // Advancing the position with each insertion keeps the chunks in node order; inserting at
        // a fixed place would reverse them.
        if (position == -1)
            root->children.push(chunk);
        else
            root->children.insertAt(position++, chunk);
    }
}

void replaceVoxSceneChunks(VoxChunkTree* tree)
{
    TArray<VoxChunk*>& children = tree->root->children;
    int32_t first = -1;
    for (int32_t i = 0; i < children.count();) {
        if (isSceneChunk(children[i])) {
            if (first < 0)
                first = i;
            // The next child slides into place i after the removal, so i must not advance here.
            // `first` stays valid because nothing before it is removed.
            delete children[i];
            children.removeAt(i);
        } else {
            i++;
        }
    }
    appendVoxSceneChunks(tree->root, first);
}

VoxChunkTree* buildVoxChunkTree(const VoxelObject& object, bool swapAxes, bool compressed, bool materials,
                                int64_t limit)
{
    const VoxGrid grid = VoxGrid::copySwapped(object.sizeX, object.sizeY, object.sizeZ, object.voxels, swapAxes);
    const VoxBounds b = grid.tightBounds(grid.whole());

    // One block per started 256 voxels on each axis; an empty object has none.
    const auto blocksAlong = [](int32_t extent) {
        // The factor is exactly 1/256, so 256 voxels give one block and 257 give two.
        return extent <= 0 ? 0 : int32_t(std::ceil(float(extent) * 0.00390625f));
    };
    // Zero blocks keep the loops below from using the bounds of an empty object; its tree holds
    // only the group and the palette.
    const int32_t nx = b.isEmpty() ? 0 : blocksAlong(b.extentX());
    const int32_t ny = b.isEmpty() ? 0 : blocksAlong(b.extentY());
    const int32_t nz = b.isEmpty() ? 0 : blocksAlong(b.extentZ());

    VoxChunkTree* tree = createVoxChunkTree(compressed, 9);
    const int32_t group = addVoxGroupNode(tree, -1, "grp", 0, 0, 0);
    const int32_t cx = (b.minX + b.maxX + 1) / 2, cy = (b.minY + b.maxY + 1) / 2;
    for (int32_t k = 0; k < nz; k++)
        for (int32_t j = 0; j < ny; j++)
            for (int32_t i = 0; i < nx; i++) {
                // Bounds are inclusive: with b.minX = 10 the first block covers 10 to 265 and the
                // second starts at 266.
                const VoxBounds block{b.minX + kBlock * i, b.minY + kBlock * j, b.minZ + kBlock * k,
                                      b.minX + kBlock * i + kBlock - 1, b.minY + kBlock * j + kBlock - 1,
                                      b.minZ + kBlock * k + kBlock - 1};
                // Shrinks the block to its voxels, so models can be smaller than 256 and blocks of
                // empty space make none.
                const VoxBounds t = grid.tightBounds(block.intersect(b));
                if (t.isEmpty())
                    continue;
                const int32_t model = addVoxModelChunks(tree, grid, t);
                char name[32];
                snprintf(name, sizeof name, "shape_%i", model);
                VoxFrame frame;
                // A shape is placed by its model's centre. For an object filling x = 0 to 299, cx
                // is 150: the block 0 to 255 has centre 128 and moves to -22, and the block 256 to
                // 299 has centre 278 and moves to 128.
                frame.translation[0] = (t.minX + t.maxX + 1) / 2 - cx;
                frame.translation[1] = (t.minY + t.maxY + 1) / 2 - cy;
                // Measured from the bottom of the object, so a model with z = 0 to 255 gets 128
                // and its base rests at 0.
                frame.translation[2] = (t.minZ + t.maxZ + 1) / 2 - b.minZ;
                addVoxShapeNode(tree, group, name, model, frame);
            }
    addVoxPaletteChunks(tree, object.getPalette(), materials);
    // The new tree has no scene chunks yet, so they are appended after the palette. This must
    // precede the size check, or their bytes would not count.
    replaceVoxSceneChunks(tree);
    if (!voxTreeFitsSize(tree, limit)) {
        destroyVoxChunkTree(tree);
        return nullptr;
    }
    return tree;
}

bool writeVoxObjectFile(const TString& path, const VoxelObject& object, bool swapAxes, bool compressed,
                        bool materials)
{
    VoxChunkTree* tree = buildVoxChunkTree(object, swapAxes, compressed, materials, kMaxVoxFileSize);
    if (!tree)
        return false;
    // Frees the tree on success and on failure, so it must not be used or destroyed afterwards.
    return writeVoxFileAndFree(path, tree);
}
