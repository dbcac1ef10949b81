// EditorEntities::VoxObj: the voxel grids of one `.vox` request (all models of the file, or the
// models of one object name) at one scale and material setting, with each grid's placement
// relative to the entity and its object name. The editor's cache owns them and shares one
// between every entity that asks for the same combination; a voxel box, prism or voxel script
// embeds or owns its own. An object without grids is valid (a file that did not load).
#pragma once

#include "tlib/base/tarray.h"
#include "tlib/base/tquat.h"
#include "tlib/base/tstring.h"

struct VoxelObject;

namespace EditorEntities {

class VoxObj {
public:
    TInlineArray<VoxelObject*, 1> shapes;
    TInlineArray<TTransform, 1> placements;
    TInlineArray<TString, 1> names;

    VoxObj() = default;
    virtual ~VoxObj();
    VoxObj(const VoxObj&) = delete;
    VoxObj& operator=(const VoxObj&) = delete;

    // Releases every grid and empties the three lists.
    void clear();
};

} // namespace EditorEntities
