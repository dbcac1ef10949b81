// Scene and prefab XML: reading documents into the entity tree, writing the tree back in normal
// and export form, prefab instances and saving a subtree as a prefab.
#include "editor/editor.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <cmath>
#include <utility>

#include "editor/entities/entitytypes.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tstream.h"
#include "tlib/base/tversion.h"
#include "tlib/base/txml.h"
#include "editor/savefile.h"

using namespace EditorEntities;

// One prefab file of the current load: opened when first asked for, parsed when first expanded.
struct PrefabDocument {
    TString path;
    TFileInputStream file;
    bool opened = false;
    int64_t size = 0;
    int parsed = -1; // -1 not yet, then 0 or 1
    TXmlReader reader;
    TString error;

    bool parse()
    {
        if (parsed < 0) {
            parsed = size <= INT_MAX && reader.parse(file, int(size)) ? 1 : 0;
            if (!parsed)
                error = size > INT_MAX ? TString("file larger than 2 GB") : reader.getError();
            file.close();
        }
        return parsed == 1;
    }
};

namespace {

const char* const kDocumentVersion = "1.5.4";
// The versions whose conversions the reader applies; made once (a TVersion formats its text).
const TVersion& version010()
{
    static const TVersion v(0, 1, 0);
    return v;
}
const TVersion& version020()
{
    static const TVersion v(0, 2, 0);
    return v;
}
const TVersion& version030()
{
    static const TVersion v(0, 3, 0);
    return v;
}

// A decimal i32 ("id_"); anything else keeps the entity's random id.
bool parseId(const TString& text, int32_t& out)
{
    if (!text.isInteger() || text == "-" || text.length() > 11)
        return false;
    int64_t v = text.toInt64();
    if (v < INT32_MIN || v > INT32_MAX)
        return false;
    out = int32_t(v);
    return true;
}

// Decimal text of an i32 in `buffer` (at least 12 bytes); the id of every written element.
const char* formatInt(int32_t value, char* buffer)
{
    char digits[12];
    int n = 0;
    uint32_t v = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    char* out = buffer;
    if (value < 0)
        *out++ = '-';
    while (n)
        *out++ = digits[--n];
    *out = 0;
    return buffer;
}

// Moves the cursor from an element to its first child element (text between elements has no
// name); false, with the cursor back on the element, when there is none.
bool enterFirstElement(TXmlReader& xml)
{
    if (!xml.enter())
        return false;
    while (xml.isValid() && xml.getName().isEmpty())
        xml.next();
    if (xml.isValid())
        return true;
    xml.leave();
    return false;
}

// The entries of a map in byte order of their keys: a document lists its parameters, layers and
// filters in one order whatever the map's inner layout (which depends on its history), so the
// same document always writes the same bytes.
template <typename Map>
TArray<const typename Map::Entry*> entriesByKey(const Map& map)
{
    TArray<const typename Map::Entry*> out;
    out.reserve(map.count());
    for (const auto& entry : map)
        out.push(&entry);
    std::sort(out.begin(), out.end(), [](const typename Map::Entry* a, const typename Map::Entry* b) {
        return strcmp(a->first.c_str(), b->first.c_str()) < 0;
    });
    return out;
}

// Vertex coordinates: five decimals, trailing zeros dropped down to one decimal ("2.0", "1.5").
TString vertexNumber(float v)
{
    return TString::fromFloat(v, 5);
}

TString degreesText(float radians)
{
    return TString::fromFloat(radians * 180.0f / 3.1415927f, 5);
}

// Files older than 0.1.0 stored "rot" as angles applied x first, then y, then z: the rotation
// qZ(z) qY(y) qX(x). Re-expressed in today's euler convention.
void convertOldRotation(Entity* e)
{
    TString own = e->props.getOwnValue("rot");
    if (own.isEmpty())
        return;
    const float toRadians = 3.1415927f / 180.0f;
    TVec3 a = PropertyRef(&e->props, "rot").getVec3() * toRadians;
    TQuat qx(std::sin(a.x * 0.5f), 0.0f, 0.0f, std::cos(a.x * 0.5f));
    TQuat qy(0.0f, std::sin(a.y * 0.5f), 0.0f, std::cos(a.y * 0.5f));
    TQuat qz(0.0f, 0.0f, std::sin(a.z * 0.5f), std::cos(a.z * 0.5f));
    TQuat q = qz * (qy * qx);
    float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w + 1.1920929e-7f);
    q = TQuat(q.x / length, q.y / length, q.z / length, q.w / length);
    TVec3 e3 = q.toEuler();
    e->props.setValue("rot", degreesText(e3.x) + " " + degreesText(e3.y) + " " + degreesText(e3.z));
}

} // namespace

// ---- Reading --------------------------------------------------------------------------------------------

void Editor::beginLoad()
{
    mReadDepth = 0;
    mLoadEntities = 0;
    mLoadPrefabBytes = 0;
    mDepthReported = false;
    mEntitiesReported = false;
    mPrefabBytesReported = false;
    mBoundHits = 0;
}

bool Editor::admitEntity()
{
    if (mPassEntityBound >= 0 && mLoadEntities >= mPassEntityBound) {
        mPassOverBound = true;
        mBoundHits++;
        return false;
    }
    if (mLoadEntities >= kMaxLoadEntities) {
        reportBound(mEntitiesReported, "Level holds more than %d entities; the rest is left out", kMaxLoadEntities);
        return false;
    }
    mLoadEntities++;
    return true;
}

void Editor::reportBound(bool& reported, const char* format, int32_t bound)
{
    mBoundHits++;
    if (!reported)
        TLog::printf(LOG_ERROR, format, bound);
    reported = true;
}

Entity* Editor::emptyDocument()
{
    if (mInPass || mDetachedLoads > 0)
        return createEntity("scene");
    newScene();
    return mRoot;
}

static_assert(Editor::kMaxTreeDepth < TXmlReader::MaxDepth,
              "the editor's nesting rule must hold for every document the XML reader accepts");

Entity* Editor::loadDetached(TInputStream& in, int64_t byteCount)
{
    mDetachedLoads++;
    Entity* e = loadSceneXml(in, byteCount);
    mDetachedLoads--;
    return e;
}

Entity* Editor::loadSceneXml(TInputStream& in, int64_t byteCount)
{
    bool oldBulk = mBulkLoading;
    mBulkLoading = true;
    beginLoad();
    mLastLoadParsed = false;
    startPrefabCache();

    TXmlReader xml;
    if (byteCount < 0 || byteCount > INT_MAX || !xml.parse(in, int(byteCount))) {
        TString error = byteCount > INT_MAX ? TString("document larger than 2 GB") : xml.getError();
        // The reader's own nesting bound lies above the editor's (kMaxTreeDepth), so every
        // document it accepts loads with only its too-deep part left out; past the reader's
        // bound the document is refused, and the message names the line.
        TLog::printf(LOG_ERROR, "XML error: %s", error.c_str());
        endPrefabCache();
        Entity* empty = emptyDocument();
        mBulkLoading = oldBulk;
        return empty;
    }

    TVersion version = normalizeSceneVersion(kDocumentVersion);
    const TString top = xml.getName();
    const bool isPrefab = top == "prefab";
    TString versionText;
    if ((top == "scene" || isPrefab) && xml.getAttribute("version", versionText))
        version = normalizeSceneVersion(versionText);

    Entity* entity = nullptr;
    if (!isPrefab) {
        entity = readEntityElement(xml, version);
    } else if (enterFirstElement(xml)) {
        entity = readEntityElement(xml, version);
        xml.leave();
    }

    endPrefabCache();
    if (entity && isPrefab && entity->typeId == GroupType)
        entity->setLocalTransform(TTransform());

    if (!entity) {
        TLog::print(LOG_ERROR, "Entity loading error");
        entity = emptyDocument();
    } else {
        mLastLoadParsed = true;
        applyGroupOverrides(entity);
        updateEntities(entity);
    }
    mBulkLoading = oldBulk;
    return entity;
}

Entity* Editor::readEntityElement(TXmlReader& xml, const TVersion& version)
{
    // Spawned content past its room is refused whole: what follows is not read at all.
    if (mPassOverBound)
        return nullptr;
    if (mReadDepth >= kMaxTreeDepth) {
        mBoundHits++;
        if (!mDepthReported)
            TLog::printf(LOG_ERROR, "Level nesting deeper than %d entities at line %d; the deeper part is left out",
                         kMaxTreeDepth, xml.getLine());
        mDepthReported = true;
        return nullptr;
    }
    mReadDepth++;
    Entity* entity = readEntityAttributes(xml, version);
    if (entity && xml.enter()) {
        for (; xml.isValid() && !mPassOverBound; xml.next())
            if (Entity* child = readEntityElement(xml, version))
                entity->addChild(child, nullptr, false);
        xml.leave();
    }
    mReadDepth--;
    return entity;
}

Entity* Editor::readEntityAttributes(TXmlReader& xml, const TVersion& version)
{
    TString name = xml.getName();
    if (name == "overrides") {
        if (xml.enter()) {
            for (; xml.isValid(); xml.next()) {
                if (xml.getName() != "filter")
                    continue;
                TString path, type;
                xml.getAttribute("mod_path", path);
                xml.getAttribute("type", type);
                mOverrides.set(path, type == "enable");
            }
            xml.leave();
        }
        return nullptr;
    }
    if (name == "parameters" || name == "vertex")
        return nullptr;
    if (name == "script" && version < version030())
        name = "voxscript";
    if (name == "layers") {
        if (!mLoadingPrefab && xml.enter()) {
            for (; xml.isValid(); xml.next()) {
                if (xml.getName() != "layer")
                    continue;
                TString layer;
                bool visible = false;
                xml.getAttribute("name", layer);
                xml.getAttributeBool("visible", visible);
                mLayers.set(layer, visible);
            }
            xml.leave();
        }
        return nullptr;
    }

    const int32_t type = entityTypeFromName(name.c_str());
    Entity* entity = nullptr;
    if (type != Invalid && type != BaseEntity && type != ShapeType && type != EntityTypeCount) {
        if (!admitEntity())
            return nullptr;
        entity = createEntityOfType(type);
    }
    if (!entity)
        return nullptr;

    // "id_", "open_" and "hidden_" are read aside (the first of each counts); every attribute
    // is offered to the property set, which keeps the declared ones.
    bool seenId = false, seenOpen = false, seenHidden = false;
    const int32_t attributeCount = xml.getAttributeCount();
    if (attributeCount > 2)
        entity->props.own.reserve(attributeCount);
    for (int32_t i = 0; i < attributeCount; i++) {
        TString attribute = xml.getAttributeName(i);
        TString value = xml.getAttributeValue(i);
        const char first = attribute.c_str()[0];
        if (first != 'i' && first != 'o' && first != 'h') {
            entity->props.takeValue(std::move(attribute), std::move(value));
        } else if (attribute == "id_") {
            if (!seenId)
                parseId(value, entity->persistentId);
            seenId = true;
        } else if (attribute == "open_") {
            if (!seenOpen)
                entity->open = value == "true";
            seenOpen = true;
        } else if (attribute == "hidden_") {
            if (!seenHidden)
                entity->hidden = value == "true";
            seenHidden = true;
        } else {
            entity->props.takeValue(std::move(attribute), std::move(value));
        }
    }

    // While a document is read nothing is inherited yet and no template is set: the own value
    // is the effective one.
    TString templateName = entity->props.getOwnValue("template");
    if (!templateName.isEmpty())
        entity->props.setTemplate(templateName);

    if (type == InstanceType)
        loadPrefabInstance(entity);

    if (type == VoxScriptType) {
        VoxScript* vs = static_cast<VoxScript*>(entity);
        vs->paramValues.clear();
        if (enterFirstElement(xml)) {
            const int32_t n = xml.getAttributeCount();
            for (int32_t i = 0; i < n; i++)
                vs->paramValues.set(xml.getAttributeName(i), xml.getAttributeValue(i));
            xml.leave();
        }
    }

    if (type == ScriptType) {
        Script* script = static_cast<Script*>(entity);
        script->paramValues.clear();
        for (int32_t i = 0; i < attributeCount; i++) {
            TString attribute = xml.getAttributeName(i);
            if (!attribute.startsWith("param"))
                continue;
            TString value = xml.getAttributeValue(i);
            int at = value.findChar('=');
            if (at < 0)
                continue;
            script->paramValues.set(value.substring(0, at), value.mid(at + 1));
        }
    }

    if (TArray<TVec2>* polygon = entity->getPolygon()) {
        polygon->clear();
        if (xml.enter()) {
            for (; xml.isValid(); xml.next()) {
                if (xml.getName() != "vertex")
                    continue;
                TString pos;
                xml.getAttribute("pos", pos);
                polygon->push(TVec2{pos.word(0).toFloat(), pos.word(1).toFloat()});
            }
            xml.leave();
        }
    }

    if (version < version010())
        convertOldRotation(entity);
    if (version < version020() && type == RopeType) {
        // Old ropes kept their two ends as attributes; today they are two location children.
        float end[3] = {0.0f, 0.0f, 0.0f};
        xml.getAttributeFloats("pos1", end, 3);
        for (int32_t i = 0; i < 2; i++) {
            if (!admitEntity())
                break;
            Entity* location = createEntityOfType(LocationType);
            location->setLocalTransform(TTransform(i == 0 ? TVec3{} : TVec3{end[0], end[1], end[2]}, TQuat()));
            entity->addChild(location, nullptr, false);
        }
    }
    return entity;
}

// ---- Prefab instances -----------------------------------------------------------------------------------

void Editor::loadPrefabInstance(Entity* instance)
{
    instance->error = false;
    while (!instance->children.isEmpty())
        deleteEntity(instance->children.last());

    const TString file = instance->props.getValue("file");
    if (file.isEmpty())
        return;
    const TString path = resolvePrefabPath(file);
    const TString shown = path.isEmpty() ? file : path;
    for (const TString& open : mPrefabStack) {
        if (open == path) {
            instance->error = true;
            TLog::printf(LOG_WARNING, "Recursion detected in prefab: %s", shown.c_str());
            return;
        }
    }

    PrefabDocument* owned = nullptr;
    PrefabDocument* doc = findPrefab(path, owned);
    if (!doc->opened) {
        instance->error = true;
        TLog::printf(LOG_ERROR, "Could not find prefab: %s", shown.c_str());
        delete owned;
        return;
    }
    // Every expansion counts, cached or not: the bound is on the work a document can ask for.
    const int64_t prefabBytes = mSpawnPass ? kMaxSpawnPrefabBytes : kMaxPrefabBytes;
    if (mLoadPrefabBytes + doc->size > prefabBytes) {
        instance->error = true;
        reportBound(mPrefabBytesReported,
                    mSpawnPass ? "Spawned content reads more than %d MB of prefabs; the rest is left out"
                               : "Level reads more than %d MB of prefabs; the rest is left out",
                    int32_t(prefabBytes >> 20));
        delete owned;
        return;
    }
    mLoadPrefabBytes += doc->size;
    if (!doc->parse()) {
        instance->error = true;
        TLog::printf(LOG_ERROR, "XML error in prefab: %s", doc->error.c_str());
        delete owned;
        return;
    }

    mPrefabStack.push(path);
    const bool oldLoadingPrefab = mLoadingPrefab;
    mLoadingPrefab = true;
    const int32_t boundHits = mBoundHits;
    // The prefab's top entity stands in for the instance: its children land one level below.
    const int32_t oldDepth = mReadDepth;
    if (mReadDepth == 0)
        for (Entity* e = instance->parent; e; e = e->parent)
            mReadDepth++;
    else
        mReadDepth--;

    TXmlReader& xml = doc->reader;
    xml.rewind();
    Entity* read = nullptr;
    const TString top = xml.getName();
    TString versionText;
    if (top == "scene") {
        xml.getAttribute("version", versionText);
        read = readEntityElement(xml, normalizeSceneVersion(versionText));
    } else if (top == "group") {
        read = readEntityElement(xml, version020());
    } else {
        versionText = kDocumentVersion;
        xml.getAttribute("version", versionText);
        TVersion version = normalizeSceneVersion(versionText);
        if (enterFirstElement(xml)) {
            read = readEntityElement(xml, version);
            xml.leave();
        }
    }
    mReadDepth = oldDepth;
    mLoadingPrefab = oldLoadingPrefab;
    delete owned;

    // A bound passed while this prefab was read: its content is left out as if it had failed.
    if (mBoundHits != boundHits) {
        deleteEntity(read);
        read = nullptr;
        instance->error = true;
    }
    if (read) {
        if (!mBulkLoading)
            updateEntities(read);
        for (Entity* child : read->children) {
            child->parent = nullptr;
            instance->addChild(child, nullptr, !mBulkLoading);
        }
        read->children.clear();
        deleteEntity(read);
    }
    if (!mPrefabStack.isEmpty() && mPrefabStack.last() == path)
        mPrefabStack.pop();
}

TString Editor::resolvePrefabPath(const TString& file)
{
    // Prefab paths come from documents: they stay inside the folder their prefix names.
    if (!mCachePrefabs)
        return resolveResourcePath(file, "prefab");
    if (const TString* known = mPrefabPaths.findValue(file))
        return *known;
    TString path = resolveResourcePath(file, "prefab");
    mPrefabPaths.set(file, path);
    return path;
}

PrefabDocument* Editor::findPrefab(const TString& path, PrefabDocument*& owned)
{
    if (mCachePrefabs)
        for (PrefabDocument* doc : mPrefabCache)
            if (doc->path == path)
                return doc;
    PrefabDocument* doc = new PrefabDocument;
    doc->path = path;
    doc->opened = !path.isEmpty() && doc->file.open(path);
    doc->size = doc->opened ? int64_t(doc->file.getSize()) : 0;
    if (mCachePrefabs)
        mPrefabCache.push(doc);
    else
        owned = doc;
    return doc;
}

void Editor::startPrefabCache()
{
    endPrefabCache();
    mCachePrefabs = true;
}

void Editor::endPrefabCache()
{
    for (PrefabDocument* doc : mPrefabCache)
        delete doc;
    mPrefabCache.clear();
    mPrefabPaths.clear();
    mCachePrefabs = false;
}

// ---- Writing ----------------------------------------------------------------------------------------------

void Editor::writeEntityElement(TXmlWriter& xml, Entity* entity, bool exportMode, bool clean)
{
    xml.addNode(entityTypeName(entity->typeId));
    if (!clean) {
        char id[16];
        xml.addAttribute("id_", formatInt(entity->persistentId, id));
    }
    if (!exportMode && !clean) {
        if (entity->open)
            xml.addAttribute("open_", "true");
        if (entity->hidden)
            xml.addAttribute("hidden_", "true");
    }
    if (entity->typeId == SceneType)
        xml.addAttribute("version", kDocumentVersion);

    const PropertySet& props = entity->props;
    if (exportMode) {
        TInlineArray<const char*, 48> texts;
        TInlineArray<TString, 48> built;
        props.effectiveTexts(texts, built);
        for (int32_t i = 0; i < texts.count(); i++)
            xml.addAttribute(props.schema->decls[i].name.c_str(), texts[i]);
    } else {
        for (int32_t i = 0; i < props.declCount(); i++) {
            const char* name = props.schema->decls[i].name.c_str();
            TString own = props.getOwnValue(name);
            if (!own.isEmpty())
                xml.addAttribute(name, own.c_str());
        }
    }

    if (entity->typeId == VoxScriptType) {
        xml.addNode("parameters");
        for (const auto* p : entriesByKey(static_cast<VoxScript*>(entity)->paramValues))
            xml.addAttribute(p->first.c_str(), p->second.c_str());
        xml.leave();
    }
    if (entity->typeId == ScriptType) {
        int32_t index = 0;
        for (const auto* p : entriesByKey(static_cast<Script*>(entity)->paramValues)) {
            TString attribute = TString("param") + index++;
            xml.addAttribute(attribute.c_str(), (p->first + "=" + p->second).c_str());
        }
    }
    if (TArray<TVec2>* polygon = entity->getPolygon()) {
        for (const TVec2& v : *polygon) {
            xml.addNode("vertex");
            xml.addAttribute("pos", (vertexNumber(v.x) + " " + vertexNumber(v.y)).c_str());
            xml.leave();
        }
    }
}

void Editor::writeEntityTree(TXmlWriter& xml, Entity* entity, bool exportMode, bool clean)
{
    if (exportMode && !passesLayerFilter(entity))
        return;
    writeSubtree(xml, entity, exportMode, clean);
}

void Editor::writeSubtree(TXmlWriter& xml, Entity* entity, bool exportMode, bool clean)
{
    writeEntityElement(xml, entity, exportMode, clean);
    // An instance's content comes from its prefab file; only the export writes it out.
    if (exportMode || entity->typeId != InstanceType)
        for (Entity* c : entity->children)
            writeEntityTree(xml, c, exportMode, clean);
    writeLayers(xml, entity, exportMode, clean);
}

void Editor::writeLayers(TXmlWriter& xml, Entity* entity, bool exportMode, bool clean)
{
    (void)exportMode;
    if (entity->typeId == SceneType && !clean) {
        xml.addNode("layers");
        for (const auto* layer : entriesByKey(mLayers)) {
            xml.addNode("layer");
            xml.addAttribute("name", layer->first.c_str());
            xml.addAttributeBool("visible", layer->second);
            xml.leave();
        }
        xml.leave();
        xml.addNode("overrides");
        for (const auto* filter : entriesByKey(mOverrides)) {
            xml.addNode("filter");
            xml.addAttribute("type", filter->second ? "enable" : "disable");
            xml.addAttribute("mod_path", filter->first.c_str());
            xml.leave();
        }
        xml.leave();
    }
    xml.leave();
}

void Editor::writeDocument(TXmlWriter& xml, bool exportMode, bool clean)
{
    if (mRoot)
        writeSubtree(xml, mRoot, exportMode, clean);
}

// ---- Prefab files -----------------------------------------------------------------------------------------

bool Editor::saveAsPrefab(Entity* entity, const TString& path)
{
    if (!entity)
        return false;
    TXmlWriter xml;
    xml.addNode("prefab");
    xml.addAttribute("version", kDocumentVersion);
    writeSubtree(xml, entity, false, true);
    xml.leave();

    // The path comes from a document or a name typed in the editor: a content path, kept inside
    // the folder its prefix names.
    const TString file = resolveResourcePath(path, "prefab");
    TMemoryStream bytes;
    if (!xml.save(bytes) || !saveFileReplacing(file, bytes)) {
        TLog::printf(LOG_ERROR, "Could not save to prefab: %s", path.c_str());
        return false;
    }

    Entity* parent = entity->parent;
    if (!parent)
        return true; // the document's root stays what it is; the file is written
    Entity* instance = createEntityOfType(InstanceType);
    instance->setLocalTransform(entity->transformFromProperties());
    instance->props.setValue("file", path);
    parent->addChild(instance, entity, !mBulkLoading);
    deleteEntity(entity);

    TArray<Entity*> instances;
    collectEntitiesOfType(InstanceType, instances);
    beginLoad();
    startPrefabCache();
    for (Entity* e : instances)
        if (e->props.getValue("file") == path)
            loadPrefabInstance(e);
    endPrefabCache();

    TArray<Entity*> selected;
    selected.push(instance);
    setSelection(selected);
    return true;
}
