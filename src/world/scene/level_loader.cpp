// The walk over the level XML, the steps every element shares, the scene-level elements,
// bodies, locations and scripts. The voxel elements are in level_loader_voxels.cpp.
#include "world/scene/level_loader.h"

#include <climits>
#include <cmath>

#include "tlib/base/tcost_account.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tlog_repeats.h"
#include "tlib/base/tstream.h"
#include "world/entity/body.h"
#include "world/entity/light.h"
#include "world/entity/location.h"
#include "world/entity/script.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/physics/physics.h"
#include "world/propertynames/propertynames.h"
#include "world/scene/environment.h"
#include "world/scene/scene.h"
#include "world/vox/voxscript_image_loads.h"

namespace {


bool isFinite(const TVec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool isFinite(const TTransform& t)
{
    return isFinite(t.pos) && std::isfinite(t.rot.x) && std::isfinite(t.rot.y) && std::isfinite(t.rot.z) &&
           std::isfinite(t.rot.w);
}

bool isVoxelElement(const TString& name)
{
    return name == "vox" || name == "voxbox" || name == "voxprism" || name == "compound" || name == "voxscript";
}

// The nearest entity of a kind: the entity itself when it has the kind, else an ancestor.
Entity* selfOrAncestor(Entity* e, EntityKind kind)
{
    if (!e)
        return nullptr;
    return e->kind == kind ? e : e->findAncestorOfKind(kind);
}

} // namespace

LevelLoader::LevelLoader() = default;

LevelLoader::~LevelLoader()
{
    // A walk that stopped inside a compound leaves gathered grids nobody took.
    for (VoxelObject* grid : mCompoundVoxels)
        destroyVoxelObject(grid);
}

// ---- Attributes -------------------------------------------------------------------------------

bool LevelLoader::readFloats(const TString& name, float* out, int count)
{
    float v[16];
    if (count > 16)
        count = 16;
    for (int i = 0; i < count; i++)
        v[i] = 0.0f;
    if (!mReader.getAttributeFloats(name.c_str(), v, count))
        return false;
    for (int i = 0; i < count; i++)
        if (!std::isfinite(v[i])) {
            if (!mQuietNumbers)
                TLog::printf(LOG_WARNING, "Level: %s of a %s element is not a finite number", name.c_str(),
                             mReader.getName().c_str());
            return false;
        }
    for (int i = 0; i < count; i++)
        out[i] = v[i];
    return true;
}

bool LevelLoader::readFloat(const TString& name, float& out)
{
    return readFloats(name, &out, 1);
}

bool LevelLoader::readPlace(const TString& name, float* out, int count)
{
    if (!readFloats(name, out, count))
        return false;
    const float bound = Physics::kMaxBodyCoordinate;
    bool cut = false;
    for (int i = 0; i < count; i++) {
        if (fabsf(out[i]) > bound) {
            out[i] = clampf(out[i], -bound, bound);
            cut = true;
        }
    }
    if (cut)
        reportAttribute(mReader.getName(), name,
                        TString::format("lies past the world's bound of %g m; it is cut to it", bound).c_str());
    return true;
}

bool LevelLoader::readFloatIn(const TString& name, float& out, float lo, float hi)
{
    float v = out;
    if (!readFloat(name, v))
        return false;
    if (v < lo || v > hi) {
        reportAttribute(mReader.getName(), name,
                        TString::format("holds %g, outside %g ... %g; it is cut to that range", v, lo, hi).c_str());
        v = clampf(v, lo, hi);
    }
    out = v;
    return true;
}

bool LevelLoader::readDensity(const TString& name, float& out)
{
    float v = out;
    if (!readFloat(name, v))
        return false;
    if (v < 0.0f) {
        reportAttribute(mReader.getName(), name,
                        TString::format("holds the negative %g; the default %g is kept", v, out).c_str());
        return false;
    }
    if (v == 0.0f) {
        out = 0.0f;
        return true;
    }
    if (v < Shape::kMinDensity || v > Shape::kMaxDensity) {
        reportAttribute(mReader.getName(), name,
                        TString::format("holds %g, outside %g ... %g; it is cut to that range", v, Shape::kMinDensity,
                                        Shape::kMaxDensity)
                            .c_str());
        v = clampf(v, Shape::kMinDensity, Shape::kMaxDensity);
    }
    out = v;
    return true;
}

bool LevelLoader::readInt(const TString& name, int32_t& out)
{
    int value = out;
    if (!mReader.getAttributeInt(name.c_str(), value))
        return false;
    out = value;
    return true;
}

bool LevelLoader::readBool(const TString& name, bool& out)
{
    return mReader.getAttributeBool(name.c_str(), out);
}

bool LevelLoader::readText(const TString& name, TString& out)
{
    return mReader.getAttribute(name.c_str(), out);
}

// ---- The walk -------------------------------------------------------------------------------

bool LevelLoader::parse(Scene* scene, TInputStream& in, int64_t byteCount, const TTransform& root)
{
    mCreated.clear();
    mScriptsCreated = 0;
    mEntitiesCounted = 0;
    mScene = scene;
    mDepthReported = false;
    mOverLimit = false;
    mElementsUnpaid = 0;
    mWorkStopped = false;
    mInsidePaidSubtree = false;
    mReportedAttributes.clear();
    mReportedVoxScripts.clear();
    if (byteCount < 0 || byteCount > INT_MAX) {
        TLog::printf(LOG_ERROR, "XML error: a level of %lld bytes is more than the reader takes", (long long)byteCount);
        return false;
    }
    // What the content's models and lights hold is charged to the account the load runs under:
    // a mod's, when its script spawns; otherwise the level's own. A level's load (not nested in
    // a script's block) has the larger allowance of a load for the work of reading its files.
    TChargeTo charge(TCostAccount::current() ? TCostAccount::current() : &TCostAccount::level(),
                     TCostAccount::kLoadWorkAllowances * TCostAccount::workUnitsAllowance(),
                     TCostAccount::kLoadWorkAllowances * TCostAccount::workNsAllowance());
    // The work is named by the content's file, which its owner refuses from then on once the work
    // is stopped for its cost. XML text a script spawns has no file: it is named for the WARNING
    // only, since one name for all text would refuse every later spawn after one costly one.
    const bool fromFile = !fileName.isEmpty();
    const TString workName =
        fromFile ? fileName : TString(spawnMode ? "the XML text given to Spawn" : "the level's XML");
    const TWorkOn::Source workSource = fromFile ? TWorkOn::Source::File : TWorkOn::Source::Text;
    bool parsed, refusedBefore;
    {
        TWorkOn workingOn(workName, workSource);
        // A file stopped for its cost before (a mod spawning it again) is not read again.
        refusedBefore = workingOn.refused();
        parsed = !refusedBefore && mReader.parse(in, int(byteCount));
    }
    if (!parsed) {
        // A stop for the cost, a refusal of it repeated and a cut-short spawn were told by the
        // account's WARNING and its counts.
        if (!refusedBefore && !TCostAccount::workRefused() && !TCostAccount::workCutShort())
            TLog::printf(LOG_ERROR, "XML error: %s", mReader.getError().c_str());
        return false;
    }
    if (mReader.getName() == "scene" || spawnMode) {
        // Content that names more entities than it may make is refused before anything is made
        // (each made and deleted entity would still take a handle of the scene for good).
        int64_t entities = 0, scripts = 0;
        if ((maxEntities >= 0 || maxScripts >= 0) && !countEntityElements(0, entities, scripts)) {
            mOverLimit = true;
            return true;
        }
        mEntitiesCounted = entities;
        mLightsLeftOut = 0;
        mBadLights = 0;
        {
            // Making the content is work of the load as reading it is: a level of a hundred
            // thousand one-voxel bodies is stopped where the allowance runs out, and the level
            // plays with what was made by then, as a file whose lights or chunks are past their
            // bounds keeps the rest. The meter's one WARNING names the file.
            TWorkOn building(workName, workSource);
            loadElement(nullptr, root, nullptr);
            payNow(0);  // the last batch
        }
        if (mBadLights > 0) {
            const TString text = TString::format("%s; %d light%s of the file unusable in all", mFirstBadLight.c_str(),
                                                 mBadLights, mBadLights == 1 ? "" : "s");
            // Content spawned again and again (a script's every tick) is one line and its counts
            // for each fault, so that a flood of one kind leaves a later, different one told;
            // spawns run on the main thread only.
            static TLogRepeats spawnedBadLights;
            if (spawnMode)
                spawnedBadLights.print(LOG_WARNING, text, "spawned content's lights with " + mFirstBadLightFault);
            else
                TLog::print(LOG_WARNING, text);
        }
        if (mLightsLeftOut > 0)
            Light::reportLeftOut(TCostAccount::current(),
                                 TString::format("%s; %d light%s left out in all", mFirstLightLeftOut.c_str(),
                                                 mLightsLeftOut, mLightsLeftOut == 1 ? "" : "s"));
        return true;
    }
    TLog::print(LOG_ERROR, "XML error: root element is not scene");
    return false;
}

bool LevelLoader::countEntityElements(int32_t depth, int64_t& entities, int64_t& scripts)
{
    static const char* const kMaking[] = {"body",  "location", "script",  "water",  "vehicle",
                                          "joint", "rope",     "light",   "trigger", "screen"};
    const TString name = mReader.getName();
    for (const char* making : kMaking)
        if (name == making) {
            entities++;
            break;
        }
    if (name == "script")
        scripts++;
    const auto within = [&] {
        return (maxEntities < 0 || entities <= maxEntities) && (maxScripts < 0 || scripts <= maxScripts);
    };
    if (depth + 1 < kMaxDepth && within() && mReader.enter()) {
        for (; mReader.isValid() && within(); mReader.next())
            countEntityElements(depth + 1, entities, scripts);
        mReader.leave();
    }
    return within();
}

void LevelLoader::loadElement(Entity* parent, const TTransform& world, Shape* compound)
{
    loadElementAt(parent, world, compound, 0);
}

void LevelLoader::loadElementAt(Entity* parent, const TTransform& world, Shape* compound, int32_t depth)
{
    if (depth >= kMaxDepth) {
        if (!mDepthReported)
            TLog::printf(LOG_ERROR, "Level: elements nested deeper than %d are left out", kMaxDepth);
        mDepthReported = true;
        return;
    }
    if (mOverLimit || mWorkStopped)
        return;
    // A spawn whose picture is still decoding is made in a later attempt: the rest of this one
    // would be thrown away.
    if (VoxScriptImageLoads* images = VoxScriptImageLoads::current(); images && images->waiting())
        return;
    // A body, vehicle or voxel element is paid for with everything inside it before any of it is
    // made, so that the allowance never runs out half-way through one: what the level keeps is
    // whole bodies. What lies inside one paid for is not charged again.
    const bool paysForSubtree = !mInsidePaidSubtree && paysForWhatItHolds(mReader.getName());
    if (paysForSubtree) {
        if (!payNow(priceOfSubtree(depth)))
            return;
        mInsidePaidSubtree = true;
    } else if (!mInsidePaidSubtree && !payForElement()) {
        return;
    }
    ElementContext c;
    c.parent = parent;
    c.world = world;
    c.compound = compound;
    boundAttributes();
    createEntity(c);
    if (c.createdScript)
        mScriptsCreated++;
    if ((maxEntities >= 0 && mCreated.count() > maxEntities) || (maxScripts >= 0 && mScriptsCreated > maxScripts)) {
        mOverLimit = true;
        return;
    }

    // A script's children go under the script's own parent; elements that make nothing pass
    // their parent through.
    Entity* childParent = c.created && c.created->kind != EntityKind::Script ? c.created : c.parent;
    const bool joint = c.created && c.created->kind == EntityKind::Joint;
    if (mReader.enter()) {
        for (; mReader.isValid(); mReader.next()) {
            const TString name = mReader.getName();
            if (name == "parameters" || name == "vertex" || (joint && name == "location"))
                continue;
            loadElementAt(childParent, c.world, c.compound, depth + 1);
        }
        mReader.leave();
    }

    if (c.createdScript) {
        for (int32_t i = mOpenScripts.count() - 1; i >= 0; i--)
            if (mOpenScripts[i] == c.createdScript)
                mOpenScripts.removeAtSwap(i);
    }
    if (c.createdCompound)
        mergeCompound(c.createdCompound);
    if (paysForSubtree)
        mInsidePaidSubtree = false;
}

// What making one element costs, in work units (about 40 ns each): an entity, its transform and
// attributes; its model files spend their own reading. Paid every kElementBatch elements, so
// that the processor clock is read once a batch, not per element.
constexpr int64_t kElementWorkUnits = 250;
constexpr int32_t kElementBatch = 16;
// What a level's load does with each shape of a voxel element once the walk is over: its
// collision data, its entry in the broad phase, its texture and its share of its body's mass.
// Measured at about 60 us a one-voxel shape on an idle core with the software GL driver, three
// times that on a busy machine; priced here, where the walk can still stop before it makes what
// the steps could not finish (a level of two hundred thousand boxes made whole and then mostly
// taken back held half as much memory again). The steps meter what the price cannot know as they
// run (Scene's LevelLoadMeter): their processor time, and the cells of a large model's grids. A
// shipped level spends less than a thousandth of the load's allowance in all; a level of a
// hundred thousand one-voxel bodies or two hundred thousand boxes passes it two-thirds of the
// way through.
constexpr int64_t kShapeWorkUnits = 2500;

bool LevelLoader::paysForWhatItHolds(const TString& name)
{
    return name == "body" || name == "vehicle" || isVoxelElement(name);
}

int64_t LevelLoader::priceOfSubtree(int32_t depth)
{
    int64_t units = kElementWorkUnits;
    // A spawn is bounded by the entities it may make (maxEntities); its shapes keep the price of
    // their elements alone, so that what ordinary mods spawn in a tick costs what it did.
    if (!spawnMode && isVoxelElement(mReader.getName()))
        units += kShapeWorkUnits;
    if (depth + 1 < kMaxDepth && mReader.enter()) {
        for (; mReader.isValid(); mReader.next())
            units += priceOfSubtree(depth + 1);
        mReader.leave();
    }
    return units;
}

bool LevelLoader::payForElement()
{
    if (++mElementsUnpaid < kElementBatch)
        return !mWorkStopped;
    return payNow(0);
}

bool LevelLoader::payNow(int64_t units)
{
    if (mWorkStopped)
        return false;
    units += int64_t(mElementsUnpaid) * kElementWorkUnits;
    mElementsUnpaid = 0;
    if (units > 0 && !TCostAccount::spendWork(units))
        mWorkStopped = true;
    return !mWorkStopped;
}

void LevelLoader::registerWithOpenScripts(Entity* entity)
{
    for (Script* script : mOpenScripts)
        if (ScriptEntityHost* host = script->host())
            host->addEntity(entity->handle);
}

void LevelLoader::rememberEditorId(Entity* body)
{
    if (!startedFromEditor || !mScene)
        return;
    int32_t id = 0;
    readInt("id_", id);
    mScene->editorIds.set({body, id});
}

void LevelLoader::createEntity(ElementContext& c)
{
    const TString name = mReader.getName();

    // 1. The body, vehicle and wheel this element lies in.
    Entity* body = selfOrAncestor(c.parent, EntityKind::Body);
    Entity* vehicle = selfOrAncestor(c.parent, EntityKind::Vehicle);
    Entity* wheel = selfOrAncestor(c.parent, EntityKind::Wheel);

    // 2. Transform: "pos" in the parent's frame, "rot" in degrees.
    float pos[3] = {0.0f, 0.0f, 0.0f}, rot[3] = {0.0f, 0.0f, 0.0f};
    readPlace(entityPropertyToString(EntityProperty::pos), pos, 3);
    readFloats(entityPropertyToString(EntityProperty::rot), rot, 3);
    const TQuat localRot =
        TQuat::fromEuler(TVec3(rot[0] * kDegreesToRadians, rot[1] * kDegreesToRadians, rot[2] * kDegreesToRadians));
    const TTransform world = c.world.toParent(TTransform(TVec3(pos[0], pos[1], pos[2]), localRot));
    // Huge but finite numbers can still overflow once combined; such a place is never taken.
    if (isFinite(world)) {
        c.world = world;
        // Each place within the bound can still add up past it (a spawn near the edge, nested
        // elements): what is made is held inside the world.
        const float bound = Physics::kMaxBodyCoordinate;
        if (fabsf(world.pos.x) > bound || fabsf(world.pos.y) > bound || fabsf(world.pos.z) > bound) {
            reportAttribute(name, entityPropertyToString(EntityProperty::pos),
                            TString::format("adds up past the world's bound of %g m; it is cut to it", bound).c_str());
            for (int k = 0; k < 3; k++)
                c.world.pos[k] = clampf(world.pos[k], -bound, bound);
        }
    } else {
        TLog::printf(LOG_WARNING, "Level: a %s element lies beyond any usable position; it keeps its parent's",
                     name.c_str());
    }

    // 3. Loose elements attach to the world body.
    if (!body && attachToWorldBody && mScene)
        body = mScene->worldBody;
    if (body) {
        c.bodyLocal = static_cast<Body*>(body)->transform.toLocal(c.world);
        c.shapeParent = body;
    }
    if (wheel)
        c.shapeParent = wheel;

    // 4. A voxel element outside a compound that is a prop, or has no body, gets its own.
    if (isVoxelElement(name) && !c.compound) {
        bool prop = false;
        readBool(shapePropertyToString(ShapeProperty::prop), prop);
        if (prop || !body) {
            Body* own = new Body(vehicle);
            own->transform = c.world;
            own->frameTransform = c.world;
            own->setDynamic(true);
            registerWithOpenScripts(own);
            mCreated.push(own);
            rememberEditorId(own);
            body = own;
            c.shapeParent = own;
            c.parent = own;
            c.bodyLocal = TTransform();
        }
    }

    // 5. Description, with "//" for a line break.
    if (readText(entityPropertyToString(EntityProperty::desc), c.description))
        c.description = c.description.replaceAll("//", "\n");

    // 6. Scene-level elements.
    if (!spawnMode)
        readSceneElement(name, c);

    // 7. and 8. The element's own entity, and shapes from voxel output.
    TInlineArray<Entity*, 8> made;
    if (name == "body") {
        if (!c.compound)
            body = readBody(c);
    } else if (name == "location") {
        Location* location = new Location(c.parent);
        location->transform = c.world;
        c.created = location;
    } else if (name == "script") {
        readScript(c);
    } else if (name == "water") {
        readWater(c);
    } else if (name == "vehicle") {
        readVehicle(c);
    } else if (name == "wheel") {
        readWheel(c);
    } else if (name == "joint") {
        readJoint(c);
    } else if (name == "rope") {
        readRope(c);
    } else if (name == "light") {
        readLight(c);
    } else if (name == "trigger") {
        readTrigger(c);
    } else if (name == "screen") {
        readScreen(c);
    } else if (name == "compound") {
        if (body && !c.compound)
            readCompound(c);
    } else if (name == "vox" || name == "voxbox" || name == "voxprism" || name == "voxscript") {
        if (body) {
            VoxelOutput out;
            out.insideCompound = c.compound != nullptr;
            if (name == "vox")
                readVox(out);
            else if (name == "voxbox")
                readVoxBox(out);
            else if (name == "voxprism")
                readVoxprism(out);
            else
                readVoxScript(out);
            makeShapes(c, out, made);
        }
    }

    // 9. Tags, open scripts and the created list for the element's entities.
    if (c.created && !made.contains(c.created))
        made.insertAt(0, c.created);
    if (!made.isEmpty()) {
        TArray<TString> tagNames, tagValues;
        readTags(tagNames, tagValues);
        for (Entity* e : made) {
            for (int32_t i = 0; i < tagNames.count(); i++)
                e->setTag(TStringView(tagNames[i]), TStringView(tagValues[i]));
            registerWithOpenScripts(e);
            mCreated.push(e);
        }
    }

    // 10. A script collects every entity made inside its element.
    if (c.createdScript)
        mOpenScripts.push(c.createdScript);

    // 11. Everything a level puts on a body starts asleep; loading wakes the "awake" ones.
    if (body)
        static_cast<Body*>(body)->activeCountdown = 0;
}

void LevelLoader::readSceneElement(const TString& name, ElementContext& c)
{
    if (!mScene)
        return;
    if (name == "scene") {
        float size[3];
        if (readFloats(scenePropertyToString(SceneProperty::shadowVolume), size, 3))
            mScene->shadowVolumeSize =
                TVec3(size[0] < 1.0f ? 1.0f : size[0], size[1] < 1.0f ? 1.0f : size[1], size[2] < 1.0f ? 1.0f : size[2]);
    } else if (name == "overrides") {
        if (mReader.enter()) {
            for (; mReader.isValid(); mReader.next()) {
                if (mReader.getName() != "filter")
                    continue;
                boundAttributes();
                TString type, path;
                readText("type", type);
                readText("mod_path", path);
                mScene->modFilters.set({path, type == "enable"});
            }
            mReader.leave();
        }
    } else if (name == "environment") {
        mScene->environment().readXml(mReader);
    } else if (name == "postprocessing") {
        using P = PostProcessingProperty;
        Scene::PostProcessing& pp = mScene->postProcessing;
        float v[4];
        if (readFloats(postProcessingPropertyToString(P::colorbalance), v, 4))
            pp.colourBalance = TColor(v[0], v[1], v[2], v[3]);
        readFloat(postProcessingPropertyToString(P::saturation), pp.saturation);
        readFloat(postProcessingPropertyToString(P::gamma), pp.gamma);
        readFloat(postProcessingPropertyToString(P::brightness), pp.brightness);
        readFloat(postProcessingPropertyToString(P::bloom), pp.bloom);
    } else if (name == "boundary") {
        readBoundary(c);
    } else if (name == "spawnpoint") {
        TTransform spawn = c.world;
        spawn.rot = spawn.rot * TQuat::fromAxisAngle(TVec3(0.0f, 1.0f, 0.0f), 3.14159265358979f);
        mScene->spawnTransform = spawn;
    }
}

Entity* LevelLoader::readBody(ElementContext& c)
{
    Entity* vehicle = selfOrAncestor(c.parent, EntityKind::Vehicle);
    Body* body = new Body(vehicle);
    body->transform = c.world;
    body->frameTransform = c.world;
    bool dynamic = true;
    if (attachToWorldBody) {
        dynamic = false;
        readBool(bodyPropertyToString(BodyProperty::dynamic), dynamic);
    }
    body->setDynamic(dynamic);
    rememberEditorId(body);
    if (!c.description.isEmpty() && mScene)
        mScene->descriptions.set({body, c.description});
    c.created = body;
    c.shapeParent = body;
    c.bodyLocal = TTransform();
    return body;
}

void LevelLoader::readScript(ElementContext& c)
{
    Script* script = new Script(nullptr);
    TString file;
    readText(scriptPropertyToString(ScriptProperty::file), file);
    script->setPath(file);
    const int n = mReader.getAttributeCount();
    for (int i = 0; i < n; i++) {
        const TString attribute = mReader.getAttributeName(i);
        if (!attribute.startsWith("param"))
            continue;
        const TString value = mReader.getAttributeValue(i);
        const int eq = value.findChar('=');
        if (eq >= 0 && script->host())
            script->host()->setParam(value.substring(0, eq), value.mid(eq + 1));
    }
    c.createdScript = script;
    c.created = script;
}
