#include "world/entity/script.h"

#include <optional>

#include "tlib/base/tbinary.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tversion.h"
#include "tlib/base/tresource.h"
#include "tlib/script/tluascript.h"
#include "world/scene/scene.h"
#include "world/scene/scene_host.h"

namespace {

ScriptHostFactory gFactory = nullptr;

// Runs fn on every script of the scene in scene order. A script may spawn or delete others:
// one an earlier script deleted during the pass is skipped, and new ones wait for the next.
template <typename Fn>
void forEachScript(Scene& scene, Fn&& fn)
{
    scene.forEachOfKind(EntityKind::Script, [&](Entity* e) { fn(*static_cast<Script*>(e)); });
}

}  // namespace

void setScriptHostFactory(ScriptHostFactory factory)
{
    gFactory = factory;
}

ScriptHostFactory scriptHostFactory()
{
    return gFactory;
}

Script::Script(Entity* parent) : Entity(EntityKind::Script, parent)
{
    if (gFactory)
        mCore = gFactory(*this);
}

Script::~Script()
{
    delete mCore;
    mCore = nullptr;
}

void Script::setPath(const TString& path)
{
    mResolvedPath = resolveResourcePath(path, "script");
    mScriptPath = path;
}

void Script::setRawPath(const TString& resolvedPath)
{
    mResolvedPath = resolvedPath;
    mScriptPath = TString("RAW:") + resolvedPath;
}

namespace {

// A path that resolves to nothing (a "MOD" path of a mod that is gone or switched off) is named
// as the level or the save wrote it: the resolved one is empty.
bool loadCore(ScriptEntityHost& core, const TString& resolved, const TString& written)
{
    if (resolved.isEmpty() && !written.isEmpty()) {
        TLogFlagScope tag(LOG_TAG_SCRIPT);
        TLog::printf(LOG_ERROR, "Script not found: %s (it names no file of the game or of an active mod)",
                     written.c_str());
        return false;
    }
    return core.load(resolved);
}

} // namespace

bool Script::isBuiltin() const
{
    for (const char* name : kBuiltinScripts)
        if (mScriptPath == name)
            return true;
    return false;
}

bool Script::loadScript()
{
    if (!mCore)
        return false;
    if (!isBuiltin())
        return loadCore(*mCore, mResolvedPath, mScriptPath);
    TLuaOutsideLoad own;
    return loadCore(*mCore, mResolvedPath, mScriptPath);
}

void Script::init()
{
    if (!mCore)
        return;
    if (!isBuiltin()) {
        mCore->init(*this);
        return;
    }
    TLuaOutsideLoad own;
    mCore->init(*this);
}

void Script::tick(float dt, const GameInput& input)
{
    if (mCore)
        mCore->tick(dt, input);
}

void Script::update(float dt)
{
    if (mCore)
        mCore->update(dt);
}

void Script::quicksave()
{
    if (mCore)
        mCore->handleCommand("quicksave");
}

void Script::quickload()
{
    if (mCore)
        mCore->handleCommand("quickload");
}

void Script::save(BinWriter& writer)
{
    Entity::save(writer);
    // A "MOD" path means the folder of whichever mod was in force when the script was made (a
    // mod spawning another mod's prefab), and a spawned script may run with its spawner's rights:
    // neither follows from the path alone when the game is loaded again.
    TString written = mScriptPath, pathMod, rightsMod;
    if (mCore)
        mCore->describeOrigin(mScriptPath, pathMod, rightsMod);
    // The main.lua a level start gives each active mod by this machine's path (setRawPath) is
    // kept as that mod's "MOD/main.lua", found in the mod's folder again wherever the game and
    // the mod lie then.
    if (pathMod.isEmpty() && mScriptPath.startsWith("RAW:") && ResourceManager::get().isActiveModScript(mScriptPath.mid(4))) {
        const TString owner = ResourceManager::get().ownerOfFile(mScriptPath.mid(4));
        if (!owner.isEmpty()) {
            written = "MOD/main.lua";
            pathMod = owner;
        }
    }
    writer.writeString(written);
    TArray<TString> names, values;
    if (mCore)
        mCore->listParams(names, values);
    writer.writeInt32(names.count());
    for (int32_t i = 0; i < names.count(); i++) {
        writer.writeString(names[i]);
        writer.writeString(values[i]);
    }
    writer.writeString(pathMod);
    writer.writeString(rightsMod);
    if (mCore)
        mCore->saveState(writer);
}

bool Script::load(BinReader& reader)
{
    if (!Entity::load(reader))
        return false;
    TString stored;
    reader.readString(stored);
    mScriptPath = stored;
    mResolvedPath = stored;
    int32_t count = 0;
    reader.readInt32(count);
    // Each pair takes at least two bytes, so a count the record cannot hold is a damaged one.
    if (reader.hasError() || count < 0 || count > (1 << 20))
        return false;
    for (int32_t i = 0; i < count && !reader.hasError(); i++) {
        TString name, value;
        reader.readString(name);
        reader.readString(value);
        if (mCore)
            mCore->setParam(name, value);
    }
    TString pathMod, rightsMod;
    if (!(reader.version < TVersion(1, 5, 6))) {
        reader.readString(pathMod);
        reader.readString(rightsMod);
    }
    if (reader.hasError())
        return false;
    // A path in another mod's folder is found there, not in the folder in force now.
    if (pathMod.isEmpty())
        resolveSavedResourcePath(stored, mScriptPath, mResolvedPath, reader.version, "script");
    else
        mResolvedPath = TString();
    if (mCore) {
        // A trial read takes in the saved state as the load does, without running the script.
        if (reader.trial) {
            mCore->loadState(reader);
            return !reader.hasError();
        }
        std::optional<TLuaOutsideLoad> own;
        if (isBuiltin())
            own.emplace();
        if (pathMod.isEmpty() && rightsMod.isEmpty())
            loadCore(*mCore, mResolvedPath, mScriptPath);
        else
            mCore->loadSaved(mScriptPath, pathMod, rightsMod, mResolvedPath);
        own.reset();
        mCore->loadState(reader);
        mCore->attach(*this);
    }
    return !reader.hasError();
}

// ---- The scene's scripts ------------------------------------------------------------------------

const char* const Script::kBuiltinScripts[5] = {"explosion.lua", "spawn.lua", "creativemode.lua", "fx.lua",
                                                "achievements.lua"};

void Script::createBuiltins(Scene& scene)
{
    (void)scene;  // entities register with the game's scene on construction
    for (const char* name : kBuiltinScripts)
        (new Script(nullptr))->setPath(name);
}

void Script::loadAll(Scene& scene)
{
    forEachScript(scene, [](Script& s) { s.loadScript(); });
}

void Script::activateAll(Scene& scene)
{
    for (Entity* e : scene.kindList(EntityKind::Script))
        if (ScriptEntityHost* core = static_cast<Script*>(e)->host())
            core->setActive(true);
}

void Script::initAll(Scene& scene)
{
    forEachScript(scene, [](Script& s) { s.init(); });
}

void Script::tickAll(Scene& scene, float dt, const GameInput& input)
{
    SceneHost* host = scene.host();
    forEachScript(scene, [&](Script& s) {
        const GameInput* own = host ? host->scriptInput(s) : nullptr;
        s.tick(dt, own ? *own : input);
    });
}

void Script::updateAll(Scene& scene, float dt)
{
    forEachScript(scene, [&](Script& s) { s.update(dt); });
}

void Script::commandAll(Scene& scene, const TString& command)
{
    forEachScript(scene, [&](Script& s) {
        if (s.host())
            s.host()->handleCommand(command);
    });
}
