// The editor's voxel objects: one per distinct (file, object, scale, material) request, loaded
// once through the game's voxel loader and shared by every entity that asks for it, until the
// cache is cleared (opening a level, leaving EDIT, "Reload vox objects").
#include "editor/editor.h"

#include "editor/entities/entitytypes.h"
#include "editor/entities/voxobj.h"
#include "tlib/base/tresource.h"
#include "world/entity/voxelobject.h"
#include "world/vox/brushcache.h"
#include "world/vox/palette.h"
#include "world/vox/palettemanager.h"
#include "world/vox/voxcache.h"

using namespace EditorEntities;

namespace EditorEntities {

// Destruction and an explicit clear() share one path, so the shapes are destroyed exactly once:
// clear() empties the list it has walked.
VoxObj::~VoxObj()
{
    clear();
}

// Shapes are owned here and destroyed one by one. The three arrays run in parallel, index i
// describing the same shape in each, so they are emptied together.
void VoxObj::clear()
{
    for (VoxelObject* s : shapes)
        destroyVoxelObject(s);
    shapes.clear();
    placements.clear();
    names.clear();
}

} // namespace EditorEntities

// Without a material the key ends after the scale, so a request with none never shares an object
// with one whose material changes nothing. In the material part a red of 0.5 reads "0.500000.2f".
TString Editor::voxObjectKey(const TString& file, const TString& object, float scale, const Material* material)
{
    TString key = file + ":" + object + ":" + TString::fromFloat(scale, 5);
    if (material) {
        // Six decimals and the literal ".2f" after each number: the key format that saved
        // caches and tools compare against.
        TString m = TString::format(":%s:(%f.2f %f.2f %f.2f %f.2f):%f.2f:%f.2f:%f.2f:%f.2f",
                                    materialKindName(material->kind), material->color.r, material->color.g,
                                    material->color.b, material->color.a, material->reflectivity,
                                    material->shininess, material->metallic, material->emissive);
        // Only the material part is cut, so file, object and scale stay whole in the key.
        if (m.length() > 255)
            m = m.substring(0, 255);
        key += m;
    }
    return key;
}

// Never returns null: an empty file name or a failed load gives an object without shapes, which is
// cached like any other and so not loaded again for the same key. The cache keeps ownership;
// callers must not delete the result.
VoxObj* Editor::getVoxObject(const TString& file, const TString& object, float scale, const Material* material)
{
    const TString key = voxObjectKey(file, object, scale, material);
    if (VoxObj** hit = mVoxObjectKeys.findValue(key))
        return *hit;
    VoxObj* obj = new VoxObj;
    mVoxObjectCache.push(obj);
    if (!file.isEmpty()) {
        const TString path = resolveResourcePath(file, "vox");
        TArray<VoxelObject*> grids;
        TArray<TTransform> placements;
        TArray<TString> names;
        if (loadVoxObjects(path, object, grids, placements, &names, scale)) {
            for (int32_t i = 0; i < grids.count(); i++) {
                obj->shapes.push(grids[i]);
                // A grid without a placement or name of its own gets a default one, which keeps
                // the three arrays equally long.
                obj->placements.push(i < placements.count() ? placements[i] : TTransform());
                obj->names.push(i < names.count() ? names[i] : TString());
            }
        }
    }
    PaletteManager* palettes = getPaletteManager();
    for (VoxelObject* shape : obj->shapes) {
        if (mRenderer)
            shape->createTexture(true);
        if (!material || !palettes)
            continue;
        // The material is worked into a copy, so other shapes that use the same palette id keep
        // their look; this shape is then pointed at the id addPalette returns.
        Palette copy = palettes->getPalette(shape->paletteId);
        const TColor& f = material->color;
        const bool tint = f.r != 1.0f || f.g != 1.0f || f.b != 1.0f || f.a != 1.0f;
        const bool add = material->reflectivity != 0.0f || material->shininess != 0.0f ||
                         material->metallic != 0.0f || material->emissive != 0.0f;
        // Colours multiply and the other values add: a red of 0.5 under a factor of 0.5 becomes
        // 0.25, a reflectivity of 0.2 plus 0.3 becomes 0.5. Entry 0 is left as it is.
        for (int32_t i = 1; i < 256; i++) {
            Material& e = copy.entries[i];
            if (tint) {
                e.color.r *= f.r;
                e.color.g *= f.g;
                e.color.b *= f.b;
                e.color.a *= f.a;
            }
            if (add) {
                e.reflectivity += material->reflectivity;
                e.shininess += material->shininess;
                e.metallic += material->metallic;
                e.emissive += material->emissive;
            }
        }
        shape->paletteId = palettes->addPalette(copy);
    }
    mVoxObjectKeys.set(key, obj);
    return obj;
}

// Every pointer getVoxObject has handed out is invalid after this, so entities must ask again, as
// reloadVoxObjects makes them do through update().
void Editor::clearVoxObjectCache(bool clearPalettes)
{
    if (clearPalettes && getPaletteManager())
        getPaletteManager()->clear();
    for (VoxObj* obj : mVoxObjectCache)
        delete obj;
    mVoxObjectCache.clear();
    // The key map only points at the objects deleted above; left filled, the next lookup would
    // return a freed one.
    mVoxObjectKeys.clear();
    if (getBrushCache())
        getBrushCache()->clear();
}

// ---- Voxel script results across an undo restore ---------------------------------------------------

void Editor::stashVoxScriptResults()
{
    TArray<Entity*> scripts;
    collectEntitiesOfType(VoxScriptType, scripts);
    for (Entity* e : scripts)
        stashVoxScript(static_cast<VoxScript*>(e));
}

// The stash owns the voxel object taken here, until takeVoxScriptStash hands it on or the stash is
// cleared.
void Editor::stashVoxScript(VoxScript* vs)
{
    VoxScriptStashEntry entry;
    entry.object = vs->takeVoxObject();
    entry.key = vs->stashKey();
    entry.params = vs->params;
    entry.values = vs->paramValues;
    entry.heightMap = vs->heightMap;
    entry.error = vs->error;
    // A second stash under the same id replaces the first entry, whose object would leak if it
    // were not deleted here.
    if (VoxScriptStashEntry* old = mVoxScriptStash.findValue(vs->persistentId))
        delete old->object;
    mVoxScriptStash.set(vs->persistentId, entry);
}

// Frees the results nobody took back. restoreSnapshot calls this after its updates, since those
// are what may still claim an entry.
void Editor::clearVoxScriptStash()
{
    for (auto& e : mVoxScriptStash)
        delete e.second.object;
    mVoxScriptStash.clear();
}

// On a match the object's ownership passes to the caller. With another key the entry stays in the
// stash, to be freed by clearVoxScriptStash.
bool Editor::takeVoxScriptStash(int32_t persistentId, const TString& key, VoxScriptStashEntry& out)
{
    VoxScriptStashEntry* entry = mVoxScriptStash.findValue(persistentId);
    if (!entry || entry->key != key)
        return false;
    // Copied before the removal, because entry points into the map.
    out = *entry;
    mVoxScriptStash.remove(persistentId);
    return true;
}

// The caches are emptied before any entity updates; otherwise an update could be served the old
// data again.
void Editor::reloadVoxObjects()
{
    if (getBrushCache())
        getBrushCache()->clear();
    if (getVoxCache())
        getVoxCache()->clear();
    clearVoxObjectCache(true);
    TArray<Entity*> list;
    for (int32_t type : {int32_t(VoxType), int32_t(VoxBoxType), int32_t(VoxprismType), int32_t(VoxScriptType)})
        collectEntitiesOfType(type, list);
    EditorUpdateScope scope(this);
    for (Entity* e : list)
        e->update();
}
