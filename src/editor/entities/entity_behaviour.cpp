// What the editor entities compute from their properties when the editor updates them (only in
// the EDIT state): the voxel objects of the shape types, the default shapes of triggers and
// water, and the local bounds of every entity that the viewport frames and picks with.
#include <cmath>

#include "editor/editor.h"
#include "editor/editor_host.h"
#include "tlib/base/tresource.h"
#include "editor/entities/entitytypes.h"
#include "tlib/base/tlog.h"
#include "world/entity/voxelobject.h"
#include "world/physics/triangulator.h"
#include "world/vox/brushcache.h"
#include "world/vox/voxscript.h"

namespace EditorEntities {

namespace {

// The material record the voxel builders and the editor's cache take, from "material", "color"
// and "pbr".
Material materialOf(Entity* e)
{
    // The names are read as plain text keys, so they have to match the names the types declare.
    // The four "pbr" numbers are positional: "0.5 0.2 0 4" gives reflectivity 0.5, shininess 0.2,
    // metallic 0 and emissive 4.
    Material m;
    m.kind = materialTypeFromName(e->props.getValue("material"));
    TColor c = PropertyRef(&e->props, "color").getColor();
    m.color = c;
    TVec4 pbr = PropertyRef(&e->props, "pbr").getVec4();
    m.reflectivity = pbr.x;
    m.shininess = pbr.y;
    m.metallic = pbr.z;
    m.emissive = pbr.w;
    m.generated = false;
    return m;
}

void setSquare(TArray<TVec2>& polygon, float h)
{
    // Half the side length goes in, so 5 gives a 10 by 10 square. The corners run in order around
    // the outline, and whatever it held before is dropped.
    polygon.clear();
    polygon.push(TVec2{-h, -h});
    polygon.push(TVec2{h, -h});
    polygon.push(TVec2{h, h});
    polygon.push(TVec2{-h, h});
}

TString brushName(Entity* e)
{
    // Joins the file and the sub-object with a colon, so "a.vox" with object "door" becomes
    // "a.vox:door". This joined text is the key for both the size lookup and the builders.
    TString brush = e->props.getValue("brush");
    const TString object = e->props.getValue("object");
    if (!object.isEmpty())
        brush = brush + ":" + object;
    return brush;
}

// Fills an embedded voxel object from a builder's output.
void takeGrids(VoxObj& into, TArray<VoxelObject*>& grids, TArray<TTransform>& placements, bool upload)
{
    // The three arrays must stay the same length, because getBounds reads a placement by the index
    // of its shape. A grid without a placement therefore gets a default transform instead of being
    // skipped.
    for (int32_t i = 0; i < grids.count(); i++) {
        if (upload)
            grids[i]->createTexture(true);
        into.shapes.push(grids[i]);
        into.placements.push(i < placements.count() ? placements[i] : TTransform());
        into.names.push(TString());
    }
}

// A boundary lower than the player stands is drawn flat: it could not hold anyone in.
constexpr float kStandingHeight = 1.7f;

// Rebuilds an embedded voxel object with one of the brush builders; the error flag says whether
// it made anything.
template <class Build>
void rebuildVoxels(Entity* e, VoxObj& voxels, Build build)
{
    // Clearing comes first, so without a brush cache the object ends up empty and the error flag
    // below is set, rather than the voxels of an earlier update staying on show.
    voxels.clear();
    if (BrushCache* brushes = getBrushCache()) {
        TArray<VoxelObject*> grids;
        TArray<TTransform> placements;
        build(*brushes, materialOf(e), grids, placements);
        Editor* editor = EditorUpdateScope::current();
        takeGrids(voxels, grids, placements, editor && editor->hasRenderer());
    }
    e->error = voxels.shapes.isEmpty();
}

TAabb symmetric(float f)
{
    // The argument is a half extent: 0.3 gives a cube of side 0.6 around the origin.
    return TAabb(TVec3{-f, -f, -f}, TVec3{f, f, f});
}

} // namespace

void Group::update()
{
    Entity::update();
    Editor* editor = EditorUpdateScope::current();
    // Outside an editor update, or while a level is loaded in bulk, only the group's own transform
    // is refreshed and nothing below it is touched.
    if (!editor || editor->isBulkLoading())
        return;
    // The inherited values have to be in place before the descendants update, since their update
    // computes voxels and transforms from those properties.
    applyGroupOverrides(this);
    TArray<Entity*> below;
    collectAll(below);
    for (Entity* e : below)
        e->update();
}

void Script::update()
{
    Entity::update();
    Editor* editor = EditorUpdateScope::current();
    EditorHost* host = editor ? editor->host() : nullptr;
    const TString file = props.getValue("file");
    // Without a host or a file the list from the last successful query stays as it is; it is
    // cleared only once a new one has been recorded.
    if (!host || file.isEmpty())
        return;
    TArray<EditorHost::ScriptParamInfo> recorded;
    host->listScriptParams(resolveResourcePath(file, "script"), recorded);
    params.clear();
    for (const EditorHost::ScriptParamInfo& p : recorded)
        params.push(ScriptParam{p.name, p.defaultValue, TString(), uint32_t(p.kind)});
}

void Trigger::update()
{
    Entity::update();
    const TString type = props.getValue("type");
    // The word count tells whether "size" fits the type. Switching a box of "4 2 4" to a sphere
    // finds three words where one is expected, so the size falls back to "10". A size with the
    // right count is kept.
    const int words = props.getValue("size").wordCount();
    if (type == "polygon") {
        // Fewer than three points enclose no area, so a starting square is put in. An outline that
        // is already usable survives switching the type away and back.
        if (polygon.count() < 3)
            setSquare(polygon, 5.0f);
        if (words != 1)
            props.setValue("size", "10");
    } else if (type == "box") {
        if (words != 3)
            props.setValue("size", "10 10 10");
    } else if (type == "sphere") {
        if (words != 1)
            props.setValue("size", "10");
    }
}

void Water::update()
{
    Entity::update();
    surface.clear();
    if (props.getValue("type") == "polygon") {
        if (polygon.count() < 3)
            setSquare(polygon, 50.0f);
        // The triangulator works on a copy, so the stored polygon stays untouched whatever happens
        // to its input. The indices refer to that copy, which is why the vertices are read from
        // it. When it fails, the surface stays empty.
        TArray<TVec2> outline;
        for (const TVec2& p : polygon)
            outline.push(p);
        TArray<int32_t> indices;
        if (triangulatePolygonMesh(outline, indices))
            for (int32_t i : indices)
                surface.push(TVec3{outline[i].x, 0.0f, outline[i].y});
        return;
    }
    // Any other type is a rectangle of "size" (x and z) around the origin.
    const TString size = props.getValue("size");
    // "1000 1000" gives half extents of 500, so the rectangle runs from -500 to 500 on both axes.
    const float hx = size.word(0).toFloat() * 0.5f, hz = size.word(1).toFloat() * 0.5f;
    const TVec3 corners[4] = {{-hx, 0.0f, -hz}, {hx, 0.0f, -hz}, {hx, 0.0f, hz}, {-hx, 0.0f, hz}};
    // Two triangles that share the diagonal from corner 0 to corner 2, as a flat list of three
    // vertices each, the same layout the polygon branch produces.
    for (int k : {0, 1, 2, 2, 3, 0})
        surface.push(corners[k]);
}

void Vox::update()
{
    Shape::update();
    // The material has to be current before the lookup, because getVoxObject passes a pointer to
    // it to the editor.
    material = materialOf(this);
    getVoxObject();
}

VoxObj* Vox::getVoxObject()
{
    Editor* editor = EditorUpdateScope::current();
    const TString file = props.getValue("file");
    // No file is a legitimate state, not an error. With a file but no editor update in progress,
    // null is returned and the error flag keeps its last value.
    if (file.isEmpty()) {
        error = false;
        return nullptr;
    }
    if (!editor)
        return nullptr;
    VoxObj* obj = editor->getVoxObject(file, props.getValue("object"), props.getValue("scale").toFloat(), &material);
    error = obj->shapes.isEmpty();
    return obj;
}

void VoxBox::update()
{
    Shape::update();
    const TString brush = brushName(this);
    TString size = props.getValue("size");
    int32_t x = size.word(0).toInt(), y = size.word(1).toInt(), z = size.word(2).toInt();
    BrushCache* brushes = getBrushCache();
    // Only a missing own size is taken from the brush, so a size set on the entity itself wins
    // over the model's. A brush measuring 10 by 20 by 30 writes "10 30 20", with the last two axes
    // swapped.
    if (props.getOwnValue("size").isEmpty()) {
        int32_t bx, by, bz;
        if (brushes && brushes->getSize(brush, bx, by, bz)) {
            // The model's vertical axis is its third.
            x = bx;
            y = bz;
            z = by;
            props.setValue("size", TString::format("%d %d %d", x, y, z));
        }
    } else if (x == 0 || y == 0 || z == 0) {
        // A zero side would leave no voxels, so it becomes one and is written back for the user to
        // see: "0 5 0" turns into "1 5 1".
        x = x == 0 ? 1 : x;
        y = y == 0 ? 1 : y;
        z = z == 0 ? 1 : z;
        props.setValue("size", TString::format("%d %d %d", x, y, z));
    }
    const TVec3 offset = PropertyRef(&props, "offset").getVec3();
    rebuildVoxels(this, voxels, [&](BrushCache& b, const Material& m, TArray<VoxelObject*>& g, TArray<TTransform>& p) {
        buildVoxBox(b, x, y, z, brush, offset, m, g, p);
    });
}

void Voxprism::update()
{
    Shape::update();
    const TString brush = brushName(this);
    const TVec3 offset = PropertyRef(&props, "offset").getVec3();
    const TString axisText = props.getValue("axis");
    // Anything other than "x" or "y" counts as z, including an empty text.
    const int32_t axis = axisText == "x" ? 0 : axisText == "y" ? 1 : 2;
    int32_t extrude = props.getValue("extrude").toInt();
    BrushCache* brushes = getBrushCache();
    if (props.getOwnValue("extrude").isEmpty() && !brush.isEmpty() && brushes) {
        int32_t d[3];
        if (brushes->getSize(brush, d[0], d[1], d[2])) {
            // Here the axis indexes the model's own axes without the swap VoxBox makes: a brush of
            // 10 by 20 by 30 with axis "y" gives an extrusion of 20.
            extrude = d[axis];
            props.setValue("extrude", TString::format("%d", extrude));
        }
    }
    rebuildVoxels(this, voxels, [&](BrushCache& b, const Material& m, TArray<VoxelObject*>& g, TArray<TTransform>& p) {
        buildVoxprism(b, axis, polygon, brush, offset, extrude, m, g, p);
    });
}

VoxScript::~VoxScript()
{
    delete voxels;
}

TString VoxScript::stashKey() const
{
    // The file is followed by each parameter name and value without separators: "a.lua" with size
    // set to 3 gives "a.luasize3". Together with the persistent id it decides whether a stashed
    // result belongs to this entity.
    TString key = props.getValue("file");
    for (const auto& v : paramValues) {
        key += v.first;
        key += v.second;
    }
    return key;
}

void VoxScript::update()
{
    Shape::update();
    Editor* editor = EditorUpdateScope::current();
    // The stash is tried only while there is no voxel object yet. A hit takes over the stored
    // object, which the destructor later deletes, and returns without running the script.
    if (editor && !voxels && editor->hasVoxScriptStash()) {
        Editor::VoxScriptStashEntry entry;
        if (editor->takeVoxScriptStash(persistentId, stashKey(), entry)) {
            voxels = entry.object;
            params = entry.params;
            paramValues = entry.values;
            heightMap = entry.heightMap;
            error = entry.error;
            return;
        }
    }
    VoxScriptContext context;
    // The values must be set before loading, because top-level script code already runs during the
    // load and may ask for them.
    for (const auto& v : paramValues)
        context.params.set(v.first, v.second);
    TArray<ScriptParamDecl> declared;
    const bool loaded = context.load(resolveResourcePath(props.getValue("file"), "voxscript"), &declared);
    if (loaded)
        context.run();
    error = !loaded;
    // What the script asked for, also when it failed part way: the panel lists these.
    params.clear();
    for (const ScriptParamDecl& p : declared)
        params.push(ScriptParam{p.name, p.defaultValue, p.hint, uint32_t(p.kind)});
    delete voxels;
    voxels = new VoxObj;
    if (loaded) {
        takeGrids(*voxels, context.objects, context.placements, editor && editor->hasRenderer());
    } else {
        // Grids drawn by top-level code before the failure are nobody's: a failed script shows nothing.
        for (VoxelObject* grid : context.objects)
            destroyVoxelObject(grid);
    }
    // By now the grids belong to the voxel object or have been destroyed, so the context must not
    // keep pointers to them.
    context.objects.clear();
    context.current = nullptr;
    // A script that read images built a height map: the map editor can paint it.
    heightMap = loaded && context.imagesLoaded;
}

// ---- Bounds -------------------------------------------------------------------------------------

TAabb Entity::getBounds()
{
    // Collects in this entity's own space: voxels first, then the extent of its type, then the
    // children. Starting from an empty box lets the end detect that nothing contributed.
    TAabb box = TAabb::empty();
    if (VoxObj* v = getVoxObject())
        for (int32_t i = 0; i < v->shapes.count(); i++)
            box.merge(v->shapes[i]->getLocalBounds().transformed(v->placements[i]));
    const TString s = props.getValue("size");
    auto polygonBox = [&](const TArray<TVec2>& poly, float y0, float y1) {
        TAabb b = TAabb::empty();
        for (const TVec2& p : poly) {
            b.include(TVec3{p.x, y0, p.y});
            b.include(TVec3{p.x, y1, p.y});
        }
        return b;
    };
    switch (typeId) {
    case LightType: {
        const TString type = props.getValue("type");
        if (type == "area") {
            const float w = s.word(0).toFloat() * 0.5f, h = s.word(1).toFloat() * 0.5f;
            box = TAabb(TVec3{-w, -h, 0.0f}, TVec3{w, h, 0.0f});
        } else if (type == "capsule") {
            // The length excludes the round ends, so "2 0.5" reaches from -1.5 to 1.5 along z.
            const float l = s.word(0).toFloat(), r = s.word(1).toFloat();
            box = TAabb(TVec3{-r, -r, -l * 0.5f - r}, TVec3{r, r, l * 0.5f + r});
        } else {
            box = symmetric(s.toFloat());
        }
        break;
    }
    case SpawnPointType:
        box = symmetric(0.3f);
        break;
    case LocationType:
        box = symmetric(0.1f);
        break;
    case JointType:
        box = symmetric(s.toFloat());
        break;
    case WaterType: {
        const float d = props.getValue("depth").toFloat();
        if (props.getValue("type") != "polygon") {
            const float x = s.word(0).toFloat() * 0.5f, z = s.word(1).toFloat() * 0.5f;
            box = TAabb(TVec3{-x, -d, -z}, TVec3{x, 0.0f, z});
        } else {
            box = polygonBox(static_cast<Water*>(this)->polygon, -d, 0.0f);
        }
        break;
    }
    case TriggerType: {
        const TString type = props.getValue("type");
        if (type == "sphere") {
            box = symmetric(s.toFloat());
        } else if (type == "box") {
            // The box stands on its origin instead of being centred on it: "10 10 10" spans -5 to
            // 5 in x and z, but 0 to 10 in y.
            const TVec3 v = PropertyRef(&props, "size").getVec3();
            box = TAabb(TVec3{-v.x * 0.5f, 0.0f, -v.z * 0.5f}, TVec3{v.x * 0.5f, v.y, v.z * 0.5f});
        } else if (type == "polygon") {
            box = polygonBox(static_cast<Trigger*>(this)->polygon, 0.0f, s.toFloat());
        }
        break;
    }
    case ScreenType: {
        const float w = s.word(0).toFloat() * 0.5f, h = s.word(1).toFloat() * 0.5f;
        box = TAabb(TVec3{-w, -h, 0.0f}, TVec3{w, h, 0.0f});
        break;
    }
    case BoundaryType: {
        float m = props.getValue("maxheight").toFloat();
        // A height that is not finite, or is 1.7 or less, is drawn at ground level; 5 is drawn at
        // 5.
        if (!std::isfinite(m) || !(m > kStandingHeight))
            m = 0.0f;
        for (const TVec2& p : static_cast<Boundary*>(this)->polygon)
            box.include(TVec3{p.x, m, p.y});
        break;
    }
    default:
        break;
    }
    for (Entity* c : children) {
        // The recursion already covers everything below the child, so only its local transform is
        // applied. A child without any extent still returns the small default box and so widens
        // its parent.
        TAabb b = c->getBounds();
        if (b.isValid())
            box.merge(b.transformed(c->localTransform));
    }
    if (!box.isValid())
        box = symmetric(0.2f);
    return box;
}

} // namespace EditorEntities
