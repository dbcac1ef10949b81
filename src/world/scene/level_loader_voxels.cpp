// The voxel shape elements of the level loader: "vox" (models of a .vox file), "voxbox" and
// "voxprism" (boxes and extruded polygons filled from a brush or a material), "voxscript" and
// "compound" (child voxels merged into one grid and cut into tiles).
#include <climits>
#include <cmath>

#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"
#include "world/entity/body.h"
#include "world/entity/compound_raster.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/propertynames/propertynames.h"
#include "world/scene/level_loader.h"
#include "world/scene/scene.h"
#include "world/scene/scene_spawn_grids.h"
#include "world/vox/brushcache.h"
#include "world/vox/palette.h"
#include "world/vox/palettemanager.h"
#include "world/vox/voxcache.h"
#include "world/vox/voxscript.h"

namespace {

// The voxel size every shape that collides has.
constexpr float kStandardVoxelSize = 0.1f;
// The largest scale of a vox element: voxels of 10 m. Past it a model's mass and inertia leave
// what a float can hold long before anyone could see the model whole.
constexpr float kMaxVoxScale = 100.0f;

// "index weight": the first word as an int, the second as a number (1 when absent).
void parseTexture(const TString& text, int16_t& index, float& weight)
{
    index = int16_t(text.word(0).toInt());
    weight = 1.0f;
    if (text.wordCount() > 1) {
        const float w = text.word(1).toFloat();
        if (std::isfinite(w))
            weight = w;
    }
}

// The shape settings every voxel element carries.
struct ShapeSettings {
    float density = 1.0f;
    float strength = 1.0f;
    bool collide = true;
    int16_t texture = 0;
    float textureWeight = 1.0f;
    int16_t blendTexture = 0;
    float blendTextureWeight = 1.0f;
};

// Gives a new shape the element's settings.
void applySettings(Shape* shape, const ShapeSettings& s)
{
    shape->source = SHAPE_SOURCE_SCENE_XML;
    shape->texture = s.texture;
    shape->textureWeight = s.textureWeight;
    shape->blendTexture = s.blendTexture;
    shape->blendTextureWeight = s.blendTextureWeight;
    shape->density = s.density;
    shape->strength = s.strength;
    if (!s.collide)
        shape->shapeFlags &= uint16_t(~ShapeFlag::Physical);
}

} // namespace

namespace {

// Reads density, strength, collide, texture and blendtexture of the current element.
ShapeSettings readShapeSettings(LevelLoader& r)
{
    ShapeSettings s;
    r.readDensity(shapePropertyToString(ShapeProperty::density), s.density);
    r.readFloatIn(shapePropertyToString(ShapeProperty::strength), s.strength, 0.0f, Shape::kMaxStrength);
    r.readBool(shapePropertyToString(ShapeProperty::collide), s.collide);
    TString text;
    if (r.readText(shapePropertyToString(ShapeProperty::texture), text))
        parseTexture(text, s.texture, s.textureWeight);
    if (r.readText(shapePropertyToString(ShapeProperty::blendtexture), text))
        parseTexture(text, s.blendTexture, s.blendTextureWeight);
    return s;
}

// "color": up to four words, the fourth only when there are four (default 1 1 1 1).
bool readColour(const TString& text, TColor& out)
{
    const int n = text.wordCount();
    if (n < 1)
        return false;
    TColor c(text.word(0).toFloat(), n > 1 ? text.word(1).toFloat() : 0.0f, n > 2 ? text.word(2).toFloat() : 0.0f,
             n > 3 ? text.word(3).toFloat() : 1.0f);
    if (!std::isfinite(c.r) || !std::isfinite(c.g) || !std::isfinite(c.b) || !std::isfinite(c.a)) {
        TLog::print(LOG_WARNING, "Level: a color is not made of finite numbers");
        return false;
    }
    out = c;
    return true;
}

} // namespace

// ---- compound ---------------------------------------------------------------------------------

Shape* LevelLoader::readCompound(ElementContext& c)
{
    const ShapeSettings settings = readShapeSettings(*this);
    int32_t tile = 0;
    readInt(compoundPropertyToString(CompoundProperty::tilesize), tile);
    mTileSize = tile < 1 ? maxVoxelObjectSize() : tile;

    Shape* shape = new Shape(c.shapeParent);
    applySettings(shape, settings);
    shape->localTransform = c.bodyLocal;
    if (!c.description.isEmpty() && mScene)
        mScene->descriptions.set({shape, c.description});
    c.created = shape;
    c.createdCompound = shape;
    c.compound = shape;
    return shape;
}

void LevelLoader::mergeCompound(Shape* compound)
{
    TArray<VoxelObject*> tiles;
    TArray<TVec3> offsets;
    rasterizeCompound(mCompoundVoxels, mCompoundPlacements, compound->localTransform, mTileSize, tiles, offsets,
                      maxElementVoxels);
    for (int32_t i = 0; i < tiles.count(); i++) {
        Shape* shape = compound;
        if (i > 0) {
            shape = new Shape(compound->parent);
            shape->source = compound->source;
            shape->texture = compound->texture;
            shape->textureWeight = compound->textureWeight;
            shape->blendTexture = compound->blendTexture;
            shape->blendTextureWeight = compound->blendTextureWeight;
            shape->density = compound->density;
            shape->strength = compound->strength;
            shape->shapeFlags = compound->shapeFlags;
            shape->localTransform = compound->localTransform;
            if (mScene)
                if (TString* description = mScene->descriptions.findValue(compound))
                    mScene->descriptions.set({shape, TString(*description)});
            shape->copyTagsFrom(compound);
            mCreated.push(shape);
        }
        shape->grid = tiles[i];
        shape->localTransform.pos = shape->localTransform.pos + offsets[i];
    }
    for (VoxelObject* grid : mCompoundVoxels)
        destroyVoxelObject(grid);
    mCompoundVoxels.clear();
    mCompoundPlacements.clear();
}

// ---- vox, voxbox, voxprism, voxscript -------------------------------------------------------

bool LevelLoader::listModelFiles(TInputStream& in, int64_t byteCount, TArray<ModelFile>& out,
                                 TArray<VoxElement>* elements)
{
    out.clear();
    if (elements)
        elements->clear();
    if (byteCount < 0 || byteCount > INT_MAX || !mReader.parse(in, int(byteCount)))
        return false;
    // Shapes outside any body go to the world body, whose other shapes the content cannot see:
    // none of them counts as the first of its body.
    int32_t shapesOutsideBodies = 1;
    listModelFilesAt(0, false, shapesOutsideBodies, out, elements);
    return true;
}

void LevelLoader::listModelFilesAt(int32_t depth, bool insideCompound, int32_t& shapesOfBody, TArray<ModelFile>& out,
                                   TArray<VoxElement>* elements)
{
    const TString name = mReader.getName();
    if (name == "vox") {
        // Read as readVox reads them, without its lines: the walk tells of what is wrong.
        TString file, text;
        float scale = 1.0f;
        mReader.getAttribute(voxPropertyToString(VoxProperty::file).c_str(), file);
        if (mReader.getAttribute(voxPropertyToString(VoxProperty::scale).c_str(), text))
            scale = clampf(text.toFloat(), -kMaxVoxScale, kMaxVoxScale);
        if (!file.isEmpty() && scale > 0.0f && std::isfinite(scale * kStandardVoxelSize)) {
            const ModelFile model{resolveResourcePath(file, "vox"), scale};
            bool listed = false;
            for (const ModelFile& m : out)
                listed = listed || (m.path == model.path && m.scale == model.scale);
            if (!listed)
                out.push(model);
            if (elements && !insideCompound) {
                VoxElement element{model, TString(), shapesOfBody == 0};
                mReader.getAttribute(voxPropertyToString(VoxProperty::object).c_str(), element.object);
                elements->push(element);
            }
        }
    }
    const bool makesShapes =
        name == "vox" || name == "voxbox" || name == "voxprism" || name == "voxscript" || name == "compound";
    if (makesShapes && !insideCompound)
        shapesOfBody++;
    insideCompound = insideCompound || name == "compound";
    // A body's shapes are counted from its start: those of an outer body are not its own. The
    // hole voxels of a body tagged "nomerge" stay (the spawn leaves its shapes as they are): no
    // shape of it counts as the first.
    int32_t shapesOfInnerBody = 0;
    TString tags;
    if (name == "body" && mReader.getAttribute(entityPropertyToString(EntityProperty::tags).c_str(), tags) &&
        tags.contains("nomerge"))
        shapesOfInnerBody = 1;
    int32_t& shapesBelow = name == "body" ? shapesOfInnerBody : shapesOfBody;
    if (depth + 1 < kMaxDepth && mReader.enter()) {
        for (; mReader.isValid(); mReader.next())
            listModelFilesAt(depth + 1, insideCompound, shapesBelow, out, elements);
        mReader.leave();
    }
}

void LevelLoader::readVox(VoxelOutput& out)
{
    using P = VoxProperty;
    TString file, object;
    float scale = 1.0f;
    readText(voxPropertyToString(P::file), file);
    readText(voxPropertyToString(P::object), object);
    readFloatIn(voxPropertyToString(P::scale), scale, -kMaxVoxScale, kMaxVoxScale);
    // The voxel size is 0.1 × scale: a scale of 0 or below would make grids without size.
    if (!(scale > 0.0f) || !std::isfinite(scale * kStandardVoxelSize)) {
        TLog::printf(LOG_ERROR, "Level: vox %s has the unusable scale %g", file.c_str(), double(scale));
        return;
    }
    if (useWinterModels && file.startsWith("nature/")) {
        const TString winter = file.replaceAll(".vox", "_winter.vox");
        if (fileExists(resolveResourcePath(winter, "vox")))
            file = winter;
    }
    TColor colour(1.0f, 1.0f, 1.0f, 1.0f);
    TString text;
    if (readText(voxPropertyToString(P::color), text))
        readColour(text, colour);
    float pbr[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    readFloats(voxPropertyToString(P::pbr), pbr, 4);

    const int32_t first = out.objects.count();
    const TString path = resolveResourcePath(file, "vox");
    // Grids built ahead are taken as they are (a spawn's); the rest are built here.
    if (!(builtGrids && !out.insideCompound && builtGrids->take(path, object, scale, out.objects, out.placements)))
        loadVoxObjects(path, object, out.objects, out.placements, nullptr, scale);
    PaletteManager* palettes = getPaletteManager();
    if (out.objects.count() == first || !palettes)
        return;
    Palette palette = palettes->getPalette(out.objects[first]->paletteId);
    const bool tint = !(colour.r == 1.0f && colour.g == 1.0f && colour.b == 1.0f && colour.a == 1.0f);
    const bool add = pbr[0] != 0.0f || pbr[1] != 0.0f || pbr[2] != 0.0f || pbr[3] != 0.0f;
    if (!tint && !add)
        return;
    for (int i = 1; i <= 255; i++) {
        Material& e = palette.entries[i];
        if (tint)
            e.color = TColor(e.color.r * colour.r, e.color.g * colour.g, e.color.b * colour.b, e.color.a * colour.a);
        if (add) {
            e.reflectivity += pbr[0];
            e.shininess += pbr[1];
            e.metallic += pbr[2];
            e.emissive += pbr[3];
        }
    }
    const int32_t id = palettes->addPalette(palette);
    for (int32_t i = first; i < out.objects.count(); i++)
        out.objects[i]->paletteId = id;
}

namespace {

// The fill of a brushless box or prism: {kind, colour, pbr, 0}.
Material readFillMaterial(LevelLoader& loader, const TString& materialName, const TString& colourName,
                          const TString& pbrName)
{
    Material m;
    TString text;
    if (loader.reader().getAttribute(materialName.c_str(), text))
        m.kind = materialTypeFromName(text);
    m.color = TColor(1.0f, 1.0f, 1.0f, 1.0f);
    if (loader.reader().getAttribute(colourName.c_str(), text))
        readColour(text, m.color);
    float pbr[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (loader.readFloats(pbrName, pbr, 4)) {
        m.reflectivity = pbr[0];
        m.shininess = pbr[1];
        m.metallic = pbr[2];
        m.emissive = pbr[3];
    }
    m.generated = false;
    return m;
}

// "brush", or "brush:object" when an object is named.
TString brushName(const TString& brush, const TString& object)
{
    return object.isEmpty() ? brush : brush + ":" + object;
}

} // namespace

void LevelLoader::readVoxBox(VoxelOutput& out)
{
    using P = VoxBoxProperty;
    TString brush, object, text;
    readText(voxBoxPropertyToString(P::brush), brush);
    readText(voxBoxPropertyToString(P::object), object);
    int32_t size[3] = {0, 0, 0};
    if (readText(voxBoxPropertyToString(P::size), text))
        for (int i = 0; i < 3; i++)
            size[i] = text.word(i).toInt();
    float offset[3] = {0.0f, 0.0f, 0.0f};
    readPlace(voxBoxPropertyToString(P::offset), offset, 3);
    const Material fill = readFillMaterial(*this, voxBoxPropertyToString(P::material),
                                           voxBoxPropertyToString(P::color), voxBoxPropertyToString(P::pbr));
    BrushCache* cache = brushes ? brushes : getBrushCache();
    if (!cache) {
        TLog::print(LOG_ERROR, "Level: no brush cache for a voxbox");
        return;
    }
    buildVoxBox(*cache, size[0], size[1], size[2], brushName(brush, object), TVec3(offset[0], offset[1], offset[2]),
                fill, out.objects, out.placements, maxElementVoxels);
}

void LevelLoader::readVoxprism(VoxelOutput& out)
{
    using P = VoxprismProperty;
    TString brush, object, text;
    readText(voxprismPropertyToString(P::brush), brush);
    readText(voxprismPropertyToString(P::object), object);
    int32_t axis = 2;
    if (readText(voxprismPropertyToString(P::axis), text))
        axis = text == "x" ? 0 : (text == "y" ? 1 : 2);
    int32_t extrude = 1;
    readInt(voxprismPropertyToString(P::extrude), extrude);
    float offset[3] = {0.0f, 0.0f, 0.0f};
    readPlace(voxprismPropertyToString(P::offset), offset, 3);

    TInlineArray<TVec2, 32> polygon;
    if (mReader.enter()) {
        for (; mReader.isValid(); mReader.next()) {
            if (mReader.getName() != "vertex")
                continue;
            float p[2] = {0.0f, 0.0f};
            readFloats(entityPropertyToString(EntityProperty::pos), p, 2);
            polygon.push(TVec2(p[0], p[1]));
        }
        mReader.leave();
    }
    const Material fill = readFillMaterial(*this, voxprismPropertyToString(P::material),
                                           voxprismPropertyToString(P::color), voxprismPropertyToString(P::pbr));
    BrushCache* cache = brushes ? brushes : getBrushCache();
    if (!cache) {
        TLog::print(LOG_ERROR, "Level: no brush cache for a voxprism");
        return;
    }
    buildVoxprism(*cache, axis, polygon, brushName(brush, object), TVec3(offset[0], offset[1], offset[2]), extrude,
                  fill, out.objects, out.placements, maxElementVoxels);
}

void LevelLoader::readVoxScript(VoxelOutput& out)
{
    TString file;
    readText(voxScriptPropertyToString(VoxScriptProperty::file), file);
    VoxScriptContext context;
    // A level's voxel script runs here once; spawned content's is made again in later attempts.
    context.runsOnceInLoad = !spawnMode;
    // Only a first child named "parameters" holds them, one per attribute.
    if (mReader.enter()) {
        if (mReader.isValid() && mReader.getName() == "parameters") {
            boundAttributes();
            const int n = mReader.getAttributeCount();
            for (int i = 0; i < n; i++)
                context.params.set(mReader.getAttributeName(i), mReader.getAttributeValue(i));
        }
        mReader.leave();
    }
    if (!context.load(resolveResourcePath(file, "voxscript"))) {
        // Once per file and load: spawned content may hold a voxel script many times over.
        if (!mReportedVoxScripts.contains(file) && mReportedVoxScripts.count() < 64) {
            mReportedVoxScripts.push(file);
            TLog::printf(LOG_WARNING, "Level: the voxel script %s did not load; its element makes no shape",
                         file.c_str());
        }
        return;
    }
    context.run();
    // The grids are the element's now; the context keeps only its brushes and images.
    for (int32_t i = 0; i < context.objects.count(); i++) {
        out.objects.push(context.objects[i]);
        out.placements.push(context.placements[i]);
    }
    out.voxScript = true;
}

// ---- Shapes from the output -------------------------------------------------------------------

void LevelLoader::makeShapes(ElementContext& c, VoxelOutput& out, TArray<Entity*>& made)
{
    if (out.objects.isEmpty())
        return;
    if (c.compound) {
        for (int32_t i = 0; i < out.objects.count(); i++) {
            mCompoundVoxels.push(out.objects[i]);
            mCompoundPlacements.push(c.bodyLocal.toParent(out.placements[i]));
        }
        return;
    }
    const ShapeSettings settings = readShapeSettings(*this);
    for (int32_t i = 0; i < out.objects.count(); i++) {
        Shape* shape = new Shape(c.shapeParent);
        applySettings(shape, settings);
        shape->localTransform = c.bodyLocal.toParent(out.placements[i]);
        shape->grid = out.objects[i];
        // Grids of any other voxel size (scaled models) never collide.
        if (std::fabs(shape->grid->voxelSize - kStandardVoxelSize) > 0.001f)
            shape->shapeFlags &= uint16_t(~ShapeFlag::Physical);
        if (out.voxScript)
            shape->flags |= EntityFlag::voxScriptMade;
        if (!c.description.isEmpty() && mScene)
            mScene->descriptions.set({shape, c.description});
        made.push(shape);
        c.created = shape;
    }
}
