// LevelLoader: the one-shot reader that turns pre-processed level XML into scene entities. Its
// input is the output of the level pre-processing pass (every element carries every property of
// its type), so it reads each property once by its name from the property-name enums. It walks
// the element tree depth first; each element makes at most one entity (voxel elements also make
// shapes) under which the element's children go. Level loads and spawns each make one, set the
// flags, parse, and destroy it. Runs on the thread that owns the scene.
//
//   LevelLoader loader;
//   loader.useWinterModels = winter;
//   if (!loader.parse(&scene, processed, processed.getSize(), TTransform())) ...  // "XML error"
//   loader.finish(nullptr);                             // joints, once every shape exists
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tquat.h"
#include "tlib/base/tstring.h"
#include "tlib/base/txml.h"

class BrushCache;
class Entity;
class Scene;
class Script;
class Shape;
class SpawnGrids;
class TInputStream;
struct VoxelObject;
class Light;
class Trigger;
class Screen;

class LevelLoader {
public:
    // Elements nested deeper than this are left out with an ERROR: the walk recurses, and the
    // loading thread's stack is small. (The XML reader refuses deeper documents anyway.)
    static constexpr int32_t kMaxDepth = 256;

    // What the attributes of one element may hold, by what each can mean (the loader reads every
    // one of them, and a few cost more than their bytes: each word of "tags" became a tag of its
    // own). Beyond its bound an attribute is left out with a WARNING naming the element and the
    // attribute. Tags are bounded as a script's SetTag bounds them.
    static constexpr int32_t kMaxTags = 256;             // tags of one element's entities
    static constexpr int32_t kMaxTagName = 256;
    static constexpr int32_t kMaxTagValue = 1024;
    static constexpr int32_t kMaxDescription = 4096;     // "desc" and "text"
    static constexpr int32_t kMaxPathText = 4096;        // file names: "file", "script", "sound" ...
    static constexpr int32_t kMaxAttributeText = 1024;   // numbers, names and any other attribute
    static constexpr int32_t kMaxAttributeName = 256;
    static constexpr int32_t kMaxAttributes = 256;       // of one element (its type has fewer)
    // The most text a "tags" attribute can mean.
    static constexpr int32_t kMaxTagsText = kMaxTags * (kMaxTagName + 1 + kMaxTagValue + 1);
    // The bound of an attribute of an element (level_loader_attributes.cpp).
    static int32_t attributeBound(const TString& element, const TString& attribute);

    // What one element hands to its children and what createEntity makes of it.
    struct ElementContext {
        Entity* parent = nullptr;          // in and out: where the element's entity goes
        TTransform world;                  // in: the parent's world transform; out: the element's
        Shape* compound = nullptr;         // in and out: the compound gathering voxels
        Entity* created = nullptr;         // the entity the element made
        Script* createdScript = nullptr;
        Shape* createdCompound = nullptr;
        Entity* shapeParent = nullptr;     // the body (or wheel) that shapes go under
        TTransform bodyLocal;              // the element's transform relative to its body
        TString description;
    };

    LevelLoader();
    ~LevelLoader();
    LevelLoader(const LevelLoader&) = delete;
    LevelLoader& operator=(const LevelLoader&) = delete;

    // Parses byteCount bytes of the stream and loads the whole tree under `root`. False, with
    // "XML error: ..." at ERROR and nothing created, when the text does not parse or (outside
    // spawn mode) its root is not "scene".
    bool parse(Scene* scene, TInputStream& in, int64_t byteCount, const TTransform& root);
    // A model file that "vox" elements name, as the walk loads it (path resolved, and scale).
    struct ModelFile {
        TString path;
        float scale = 1.0f;
    };
    // The model files the content's "vox" elements name, each once, in the order they come:
    // what a spawn reads ahead of its walk, in slices of its own. Nothing is made and nothing
    // logged; false when the text does not parse (the walk tells why).
    // With `elements`, also every "vox" element the walk builds grids for on its own (each
    // element, in the order they come; those inside a compound, which merges its grids, are left
    // out): what a spawn builds ahead of its walk (SpawnGrids).
    struct VoxElement {
        ModelFile model;
        TString object;
        bool firstShapeOfBody = false;  // no voxel element comes before it in its body
    };
    bool listModelFiles(TInputStream& in, int64_t byteCount, TArray<ModelFile>& out,
                        TArray<VoxElement>* elements = nullptr);
    // Loads the element at the reader's cursor and, recursively, its children.
    void loadElement(Entity* parent, const TTransform& world, Shape* compound);
    // The per-element step: creates the element's entity and shapes.
    void createEntity(ElementContext& context);
    // Attaches the joints read so far (only to the shapes of the list when one is given).
    void finish(TArray<Shape*>* shapes);
    // Where each joint and rope read so far will look for its shapes: a box round a joint, one
    // round each end of a rope (what a load that leaves bodies out drops with them).
    struct JointSearch {
        class Joint* joint;
        TVec3 points[2];
        int32_t pointCount;
        float size;
    };
    void jointSearches(TArray<JointSearch>& out) const;
    // Forgets the joints given (deleted by the caller): finish does not attach them.
    void forgetJoints(const TArray<class Joint*>& joints);

    TXmlReader& reader() { return mReader; }
    // Attribute readers over the element at the cursor; false (out untouched) when absent.
    // Numbers that are not finite are refused with a WARNING and leave the out value as it was.
    bool readFloats(const TString& name, float* out, int count);
    bool readFloat(const TString& name, float& out);
    // The readers of numbers that reach a body. A place: each number past the world's bound
    // (Physics::kMaxBodyCoordinate) is cut to it. A number held to [lo, hi]. A density: a
    // negative one is refused, 0 (weightless) kept, the rest held to the shapes' range
    // (Shape::kMinDensity ... kMaxDensity). Each cut or refusal is one WARNING per parse and
    // attribute naming both.
    bool readPlace(const TString& name, float* out, int count);
    bool readFloatIn(const TString& name, float& out, float lo, float hi);
    bool readDensity(const TString& name, float& out);
    bool readInt(const TString& name, int32_t& out);
    bool readBool(const TString& name, bool& out);
    bool readText(const TString& name, TString& out);
    // Every entity made by the last parse, in creation order.
    const TArray<Entity*>& created() const { return mCreated; }

    // ---- Flags, set between construction and parse ------------------------------------------
    bool spawnMode = false;          // spawning: scene-level elements ignored, any root taken
    bool attachToWorldBody = true;   // elements outside any body go to the scene's world body
    bool useWinterModels = false;    // "nature/" models replaced by their "_winter" variants
    bool startedFromEditor = false;  // bodies record their editor ids in Scene::editorIds
    TString fileName;                // the file read, as messages about it name it (empty: text)
    // The most voxels one voxel element may make (boxes, prisms, compounds): kMaxPrimitiveVoxels.
    int64_t maxElementVoxels = int64_t(1) << 27;
    // The grids of "vox" elements built ahead (a spawn's): each such element takes its grids
    // there instead of building them; null builds every one in the walk.
    SpawnGrids* builtGrids = nullptr;
    // The brushes voxel boxes and prisms use; null takes the game's (getBrushCache).
    BrushCache* brushes = nullptr;
    // The most entities one parse may make, and the most scripts among them; below 0 no limit.
    // Content that names more is refused before anything is made; otherwise the walk stops at
    // the element that passes either (overLimit() tells), leaving what it made for the caller
    // to throw away.
    int64_t maxEntities = -1;
    int64_t maxScripts = -1;
    bool overLimit() const { return mOverLimit; }
    // The entities the content's elements make, as counted against the room before the walk
    // (shapes are not among them); 0 when no room was given.
    int64_t entitiesCounted() const { return mEntitiesCounted; }

private:
    // A voxel element's output: grids and their placements relative to the element.
    struct VoxelOutput {
        TArray<VoxelObject*> objects;
        TArray<TTransform> placements;
        bool voxScript = false;
        bool insideCompound = false;  // in: the compound merges the grids (none built ahead)
    };

    void loadElementAt(Entity* parent, const TTransform& world, Shape* compound, int32_t depth);
    // Spends the work of making elements from the load's allowance, a batch at a time; false
    // once it is spent.
    bool payForElement();
    // Spends `units` and the elements not paid for yet at once; false once the allowance is spent.
    bool payNow(int64_t units);
    // Elements that are paid for with everything inside them before any of it is made: bodies,
    // vehicles and voxel elements, so that a stop never leaves half of one.
    static bool paysForWhatItHolds(const TString& name);
    // What making the element at the cursor and everything inside it costs, with what the
    // load does with its shapes afterwards; the cursor ends where it began.
    int64_t priceOfSubtree(int32_t depth);
    // Leaves out, with a WARNING, the attributes of the element at the cursor past their
    // bounds, and those past kMaxAttributes (level_loader_attributes.cpp).
    void boundAttributes();
    // The element's "tags" as name and value pairs, within kMaxTags and the lengths of a tag.
    void readTags(TArray<TString>& names, TArray<TString>& values);
    // One WARNING per parse and attribute name.
    void reportAttribute(const TString& element, const TString& attribute, const char* why);
    // Adds the elements at and below the cursor that make an entity of their own to `entities`,
    // and the script elements among them to `scripts` (each at most to its bound + 1); the
    // cursor ends where it began. False once either passes its bound.
    bool countEntityElements(int32_t depth, int64_t& entities, int64_t& scripts);
    void listModelFilesAt(int32_t depth, bool insideCompound, int32_t& shapesOfBody, TArray<ModelFile>& out,
                          TArray<VoxElement>* elements);
    void readSceneElement(const TString& name, ElementContext& context);
    // The play-area polygon and its margins (level_loader_boundary.cpp).
    void readBoundary(ElementContext& context);
    // Joint and rope elements (level_loader_joints.cpp): kept until finish attaches them.
    void readJoint(ElementContext& context);
    void readRope(ElementContext& context);
    Entity* readBody(ElementContext& context);
    void readScript(ElementContext& context);
    void readWater(ElementContext& context);
    // level_loader_vehicles.cpp: a wheel outside any vehicle makes nothing.
    void readVehicle(ElementContext& context);
    void readWheel(ElementContext& context);
    // level_loader_lights.cpp: null (with a WARNING) when the element is refused.
    Light* readLight(ElementContext& context);
    Trigger* readTrigger(ElementContext& context);
    Screen* readScreen(ElementContext& context);
    Shape* readCompound(ElementContext& context);
    void readVox(VoxelOutput& out);
    void readVoxBox(VoxelOutput& out);
    void readVoxprism(VoxelOutput& out);
    void readVoxScript(VoxelOutput& out);
    // Shapes from the output, or (inside a compound) the compound's gathered voxels.
    void makeShapes(ElementContext& context, VoxelOutput& out, TArray<Entity*>& made);
    void mergeCompound(Shape* compound);
    void registerWithOpenScripts(Entity* entity);
    void rememberEditorId(Entity* body);

    Scene* mScene = nullptr;
    TXmlReader mReader;
    // Lights the account refused in this parse, and the refusal of the first (readLight).
    int32_t mLightsLeftOut = 0;
    int64_t mEntitiesCounted = 0;
    // Elements walked since the work allowance was last spent from, and whether it ran out: the
    // rest of the content is then left out (the meter's WARNING names the file).
    int32_t mElementsUnpaid = 0;
    bool mWorkStopped = false;
    bool mInsidePaidSubtree = false;  // the walk is inside a body (or the like) paid for whole
    TString mFirstLightLeftOut;
    // Lights of the file refused for their values (a colour or size that is not a usable
    // number, an unknown type): one WARNING at the end names the first and counts them all,
    // so that a file of thousands of them does not flood the log.
    int32_t mBadLights = 0;
    // Set while a light element is read: its numbers that are not finite go into that count
    // instead of a WARNING each.
    bool mQuietNumbers = false;
    TString mFirstBadLight;
    TString mFirstBadLightFault;  // what was wrong with it, in a few words: spawned content's repeats go by it
    void noteBadLight(const TString& fault, const TString& what);
    TArray<VoxelObject*> mCompoundVoxels;
    TArray<TTransform> mCompoundPlacements;
    int32_t mTileSize = 0;
    TArray<Script*> mOpenScripts;
    TArray<Entity*> mCreated;
    int64_t mScriptsCreated = 0;
    bool mDepthReported = false;
    bool mOverLimit = false;
    TArray<TString> mReportedAttributes;
    TArray<TString> mReportedVoxScripts;  // the voxel scripts that did not load, said once

    // A joint or rope element read but not attached yet (shapes made later may hold it).
    struct DeferredJoint {
        class Joint* joint = nullptr;
        int32_t type = 1;
        TTransform transform;
        bool collide = false;
        float size = 0.1f;
        float rotStrength = 0.0f;
        float rotSpring = 0.0f;
        TVec3 endA;
        TVec3 endB;
        TColor color = TColor(1.0f, 1.0f, 1.0f, 1.0f);
        float slack = 0.0f;
        float strength = 1.0f;
        float maxStretch = 0.2f;
        float limits[2] = {0.0f, 0.0f};
        bool sound = false;
        bool autoDisable = false;
    };
    TArray<DeferredJoint> mDeferredJoints;
};
