#include "script/scriptcore.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <strings.h>

#include "os/os_stop.h"
#include "script/script_natives.h"
#include "script/ui/ui_natives.h"
#include "tlib/base/tbinary.h"
#include "tlib/base/tcompressed.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tstream.h"
#include "tlib/base/tthread.h"
#include "tlib/gfx/tresource_image.h"
#include "tlib/base/tcost_account.h"
#include "tlib/script/tscript_images.h"
#include "tlib/script/tscript_registration.h"
#include "world/entity/script.h"
#include "world/particles/particlesystem.h"
#include "world/scene/scene.h"
#include "world/scene/scene_spawn_preparation.h"

namespace {

// A script whose load failed because the run's stop cut it short is no fault of the script's:
// the line is news, not an error.
int32_t failedLoadLevel()
{
    return osStopRequested() ? LOG_INFO : LOG_ERROR;
}

ScriptHostHooks gHooks;
std::atomic<int64_t> gInstructionLimit{ScriptCore::kInstructionLimit};
// The rights scripts loading on this thread take (ScriptRightsScope); null for their own. The
// same for the spawn account they are charged to.
thread_local const ScriptMod* tSpawnRights = nullptr;
thread_local const std::shared_ptr<ScriptSpawnAccount>* tSpawnAccount = nullptr;

// Raises the host's log tags for the length of a script call and lowers only those it raised.
class HostTagScope {
public:
    explicit HostTagScope(const ScriptCore& host) : mRaised(host.logTag() & ~TLog::setTags(host.logTag())) {}
    ~HostTagScope() { TLog::clearTags(mRaised); }
    HostTagScope(const HostTagScope&) = delete;
    HostTagScope& operator=(const HostTagScope&) = delete;

private:
    uint32_t mRaised;
};

// Declared first in a callback, so that it runs last: deletions that a script asked for on its
// own entity happen once no script call is left on the thread. The host itself may be gone
// afterwards, so nothing of it may be touched after this has run.
class DeferredDeleteScope {
public:
    DeferredDeleteScope() = default;
    ~DeferredDeleteScope()
    {
        if (!TLuaScript::current())
            runDeferredScriptDeletes();
    }
    DeferredDeleteScope(const DeferredDeleteScope&) = delete;
    DeferredDeleteScope& operator=(const DeferredDeleteScope&) = delete;
};

// Loading a script and its init when a level starts are no frame's work: they are not charged
// to the frame budget. A script spawned by another script's call during play loads and starts
// inside that call, in the frame: there both are charged, or twenty spawned scripts whose init
// each ran to the call limit would make one frame of many seconds.
class FrameBudgetPause {
public:
    explicit FrameBudgetPause(TLuaScript& lua) : mLua(lua), mPaused(TLuaScript::current() == nullptr)
    {
        if (mPaused)
            mLua.pauseFrameBudget(true);
    }
    ~FrameBudgetPause()
    {
        if (mPaused)
            mLua.pauseFrameBudget(false);
    }
    FrameBudgetPause(const FrameBudgetPause&) = delete;
    FrameBudgetPause& operator=(const FrameBudgetPause&) = delete;

private:
    TLuaScript& mLua;
    bool mPaused;
};

// An include name that stays inside the folders it is joined to: relative, no drive or prefix,
// no ".." component.
bool isConfinedIncludeName(const TString& name)
{
    if (name.isEmpty() || name.contains(":") || name.startsWith("/") || name.startsWith("\\"))
        return false;
    const TString slashed = name.replaceAll("\\", "/");
    for (const TString& part : slashed.split("/"))
        if (part == "..")
            return false;
    return isContainedRelativePath(slashed);
}

TString joinPath(const TString& folder, const TString& name)
{
    return folder.isEmpty() ? name : folder + "/" + name;
}

TString folderOf(const TString& path)
{
    const int slash = path.findLast("/");
    return slash < 0 ? TString() : path.substring(0, slash);
}

bool readWholeFile(TFileInputStream& in, TArray<char>& bytes)
{
    const uint32_t size = in.getSize();
    bytes.resize(int32_t(size));
    return size == 0 || in.readBytes(bytes.data(), size);
}

}  // namespace

void setScriptHostHooks(const ScriptHostHooks& hooks)
{
    gHooks = hooks;
}

const ScriptHostHooks& scriptHostHooks()
{
    return gHooks;
}

// ---- Life ---------------------------------------------------------------------------------------

ScriptCore::ScriptCore() : mFilter(Filter::scriptHostStart())
{
    mLua.owner = this;
    mLua.setInstructionLimit(gInstructionLimit.load(std::memory_order_relaxed));
}

void ScriptCore::setDefaultInstructionLimit(int64_t count)
{
    gInstructionLimit.store(count, std::memory_order_relaxed);
}

ScriptCore::~ScriptCore()
{
    // What unload does, without the fresh state that would die with the host at once.
    dropLoadedScript();
}

void ScriptCore::registerFunctions()
{
    linkScriptNatives();
    registerScriptFunctions(mLua, SCRIPT_LIST_CORE);
    registerScriptFunctions(mLua, SCRIPT_LIST_MATHS);
    registerScriptFunctions(mLua, SCRIPT_LIST_GAME);
}

bool ScriptCore::load(const TString& path)
{
    DeferredDeleteScope deletes;
    if (mLoaded)
        unload();
    mPath = path;
    mHasMod = gHooks.findModByPath && gHooks.findModByPath(path, mMod);
    if (!mHasMod)
        mMod = ScriptMod();
    mFileModId = mHasMod ? mMod.id : TString();
    mRightsLent = false;
    if (tSpawnRights && !(mHasMod && mMod.id == tSpawnRights->id)) {
        const TString folder = mHasMod ? mMod.folder : tSpawnRights->folder;
        mMod = *tSpawnRights;
        mMod.folder = folder;
        mHasMod = true;
        mRightsLent = true;
    }
    // All the scripts of one mod share what they may run in a frame.
    mLua.setGroupBudget(mHasMod ? TLuaGroupBudget::forGroup(mMod.id) : nullptr);
    mSpawnAccount = tSpawnAccount ? *tSpawnAccount : nullptr;
    mTickClock = mUpdateClock = 0.0f;
    mFolder = folderOf(path);
    registerFunctions();
    mLoadedFiles.clear();
    mSourceBytes = 0;
    {
        HostTagScope tag(*this);
        FrameBudgetPause loading(mLua);
        mLoaded = loadSource(path);
    }
    if (mLoaded) {
        mHasInit = mLua.hasGlobalFunction("init");
        mHasTick = mLua.hasGlobalFunction("tick");
        mHasUpdate = mLua.hasGlobalFunction("update");
        mHasDraw = mLua.hasGlobalFunction("draw");
        mHasHandleCommand = mLua.hasGlobalFunction("handleCommand");
    } else {
        mHasInit = mHasTick = mHasUpdate = mHasDraw = mHasHandleCommand = false;
        mLua.reset();
    }
    if (mHasDraw && !mUi && gHooks.createUi) {
        mUi = gHooks.createUi(*this);
        if (mUi) {
            mUi->registerFunctions();
            mUi->preloadSounds(path);
            for (const TString& file : mLoadedFiles)
                mUi->preloadSounds(file);
        }
    }
    return mLoaded;
}

void ScriptCore::describeOrigin(const TString& storedPath, TString& pathMod, TString& rightsMod) const
{
    pathMod = storedPath.startsWith("MOD") ? mFileModId : TString();
    rightsMod = mRightsLent ? mMod.id : TString();
}

bool ScriptCore::loadSaved(const TString& storedPath, const TString& pathMod, const TString& rightsMod,
                           TString& resolvedPath)
{
    // What the saved game says is checked against the mods installed and active now: a record
    // may bring back only what the game itself could have made.
    TString why;
    if (!pathMod.isEmpty()) {
        ScriptMod files;
        if (!storedPath.startsWith("MOD"))
            why = "the saved game names mod " + pathMod + " for a path that is no mod path";
        else if (!gHooks.findModById || !gHooks.findModById(pathMod, files))
            why = "mod " + pathMod + ", whose folder holds it, is not installed";
        else if ((resolvedPath = resolvePathInsideFolder(files.folder, storedPath.mid(3))).isEmpty())
            why = "it lies outside the folder of mod " + pathMod;
    }
    ScriptMod lender;
    if (why.isEmpty() && !rightsMod.isEmpty()) {
        if (!gHooks.findModById || !gHooks.findModById(rightsMod, lender))
            why = "it ran with the rights of mod " + rightsMod + ", which is not installed";
        else if (lender.sourceKind == 0 || lender.sourceKind == 1)
            why = "the saved game gives it the rights of mod " + rightsMod + ", which a spawn never lends";
        else if (!gHooks.isModActive || !gHooks.isModActive(lender.id))
            why = "it ran with the rights of mod " + rightsMod + ", which is not active";
    }
    if (!why.isEmpty()) {
        TLogFlagScope script(LOG_TAG_SCRIPT);
        TLog::printf(LOG_ERROR, "Script %s is not restored: %s", storedPath.c_str(), why.c_str());
        if (mLoaded)
            unload();
        mPath = resolvedPath;
        return false;
    }
    if (rightsMod.isEmpty())
        return load(resolvedPath);
    const ScriptMod* outer = tSpawnRights;
    tSpawnRights = &lender;
    const bool loaded = load(resolvedPath);
    tSpawnRights = outer;
    return loaded;
}

void ScriptCore::unload()
{
    dropLoadedScript();
    mLua.reset();
}

void ScriptCore::dropLoadedScript()
{
    if (mNumbersRefused > 1) {
        HostTagScope tag(*this);
        TLogFlagScope script(LOG_TAG_SCRIPT);
        TLog::printf(LOG_WARNING, "%s: %lld numbers no body can hold were refused or cut in all", mPath.c_str(),
                     (long long)mNumbersRefused);
    }
    mNumbersRefused = 0;
    delete mParticleRecord;
    mParticleRecord = nullptr;
    mParticleType = TString();
    mTweens.clear();
    // The table tweens hold references into the state that goes now; kept, they would name
    // whatever the next state files under the same numbers.
    mTableTweens.clear();
    mLoadedFiles.clear();
    mResources.clear();
    mResourceIndex.clear();
    mResolvedPaths.clear();
    for (SpawnPreparation* spawn : mSpawnsUnderWay)
        delete spawn;
    mSpawnsUnderWay.clear();
    mSpawnAsks.clear();
    mStateToken = std::make_shared<int>(0);  // work done for the old state sees that it went
    mBrush.stopReading();
    mPaletteReads.clear();
    mToolModelReads.clear();
    delete mUi;
    mUi = nullptr;
    removeListeners();
    mLoaded = false;
}

void ScriptCore::stopIfRunAway()
{
    if (!mLua.hasRunAway() || mLua.isActive())
        return;
    {
        HostTagScope tag(*this);
        TLogFlagScope script(LOG_TAG_SCRIPT);
        TLog::printf(LOG_ERROR, "Script stopped, a call of it did not return: %s", mPath.c_str());
    }
    dropLoadedScript();
    mLua.reset();
    mHasInit = mHasTick = mHasUpdate = mHasDraw = mHasHandleCommand = false;
}

void ScriptCore::removeListeners()
{
    ScriptEventRegistry::instance().removeListeners(this);
}

// ---- Source -------------------------------------------------------------------------------------

TString ScriptCore::resolveIncludePath(const TString& name, const TString& currentFile, const TString& folder) const
{
    if (!isConfinedIncludeName(name))
        return TString();
    // The name is confined as text; a symbolic link on the way must not lead out either. The
    // first file found must lie, as the file system resolves it, inside the folder it was joined
    // to (the script's mod, when it has one) or the data folder: a file that links out is
    // refused rather than passed over for the next place.
    auto rootFor = [this](const TString& joinedTo) {
        return mHasMod ? mMod.folder : joinedTo.isEmpty() ? TString(".") : joinedTo;
    };
    const TString beside = joinPath(folder, name);
    if (fileExists(beside))
        return isRealPathInside(beside, rootFor(folder)) ? beside : TString();
    const TString currentFolder = folderOf(currentFile);
    const TString besideCurrent = joinPath(currentFolder, name);
    if (fileExists(besideCurrent))
        return isRealPathInside(besideCurrent, rootFor(currentFolder)) ? besideCurrent : TString();
    const TString data = TString(getDataFolderName()) + "/" + name;
    if (fileExists(data) && !isRealPathInside(data, getDataFolderName()))
        return TString();
    return data;
}

bool ScriptCore::loadSource(const TString& path)
{
    for (const TString& loaded : mLoadedFiles)
        if (loaded == path)
            return true;
    // A script and its includes are read whole before any of it runs: their number and their
    // bytes are bounded before each file is read, so that no chain of includes or file packed
    // in an archive keeps the loading call for long.
    if (mLoadedFiles.count() >= kMaxSourceFiles) {
        TLog::printf(LOG_ERROR, "Script %s refused: its includes go past %d files at %s", mPath.c_str(),
                     kMaxSourceFiles, path.c_str());
        return false;
    }
    mLoadedFiles.push(path);
    const auto fits = [this, &path](uint32_t size) {
        if (int64_t(size) <= kMaxSourceBytes - mSourceBytes) {
            mSourceBytes += size;
            return true;
        }
        TLog::printf(LOG_ERROR, "Script %s refused: with %s its sources hold more than %lld bytes", mPath.c_str(),
                     path.c_str(), (long long)kMaxSourceBytes);
        return false;
    };

    TArray<char> bytes;
    {
        TFileInputStream in;
        bool read = false;
        if (!path.isEmpty() && in.open(path)) {
            if (!fits(in.getSize()))
                return false;
            read = readWholeFile(in, bytes);
        } else {
            EncryptedFileInputStream twin;
            if (!path.isEmpty() && twin.open(path + ".skv")) {
                if (!fits(twin.getSize()))
                    return false;
                read = readWholeFile(twin, bytes);
            } else {
                TLog::printf(LOG_ERROR, "Script not found: %s", path.c_str());
                return false;
            }
        }
        if (!read) {
            TLog::printf(LOG_ERROR, "Script not found: %s", path.c_str());
            return false;
        }
    }

    // "#" lines become blanks, so line numbers of the rest stay; includes load first.
    int32_t lineStart = 0;
    for (int32_t i = 0; i < bytes.count(); i++) {
        if (bytes[i] != '\n' && bytes[i] != '\r')
            continue;
        if (lineStart < i && bytes[lineStart] == '#') {
            const TString line(bytes.data() + lineStart, i - lineStart);
            memset(bytes.data() + lineStart, ' ', size_t(i - lineStart));
            if (line.startsWith("#include")) {
                TString name = line.word(1).replaceAll("\"", "");
                name.trim();
                const TString resolved = resolveIncludePath(name, path, mFolder);
                if (resolved.isEmpty())
                    TLog::printf(LOG_ERROR, "Include refused, it names or links to a place outside the script folders: %s",
                                 name.c_str());
                if (resolved.isEmpty() || !loadSource(resolved)) {
                    TLog::printf(failedLoadLevel(), "Error loading include: %s in %s",
                                 resolved.isEmpty() ? name.c_str() : resolved.c_str(), path.c_str());
                    return false;
                }
            }
        }
        lineStart = i + 1;
    }

    // Luau analysis of scripts is not available in this build; loading does not depend on it.

    const TString chunkName = path.length() > 32 ? TString("...") + path.mid(path.length() - 32) : path;
    if (!mLua.runBuffer(chunkName, bytes.data(), uint64_t(bytes.count()))) {
        // The chunk compiles, then runs: say which of the two failed.
        if (!mLua.lastChunkCompiled())
            TLog::printf(failedLoadLevel(), "Error compiling: %s", path.c_str());
        else if (mLua.lastRunStopped())
            TLog::printf(failedLoadLevel(), "Script stopped: the main chunk of %s did not return within its limits", path.c_str());
        else
            TLog::printf(failedLoadLevel(), "Error running the main chunk of %s", path.c_str());
        return false;
    }
    return true;
}

// ---- Callbacks ----------------------------------------------------------------------------------

void ScriptCore::timedCall(const char* name, bool numberArgument, float number, const TString& text)
{
    TTimer timer;
    if (!mLua.pushGlobalFunction(name))
        return;
    if (numberArgument)
        mLua.pushFloat(number);
    else
        mLua.pushString(text);
    if (mLua.pcall(1)) {
        mLua.lastCallTime = timer.elapsedSeconds() * 1000.0f;
        mLua.callTimeTotal += mLua.lastCallTime;
    }
}

void ScriptCore::init()
{
    DeferredDeleteScope deletes;
    mCallbacksBegun++;
    mTime = 0.0f;
    mTimeStep = kFixedStep;
    if (mHasInit) {
        HostTagScope tag(*this);
        FrameBudgetPause starting(mLua);
        mLua.callGlobal("init");
    }
    stopIfRunAway();
    for (auto& entry : mTableTweens)
        mLua.releaseRef(entry.second.ref);
    mTableTweens.clear();
}

void ScriptCore::tick(float dt, const GameInput& input)
{
    DeferredDeleteScope deletes;
    stopIfRunAway();
    if (!mLoaded || !mActive)
        return;
    mInput = input;
    mCallbacksBegun++;
    mTickClock += dt;
    mTime = mTickClock;
    mTimeStep = dt;
    mFilter = Filter();
    // Model files the script asked for go on being read in its share of each frame.
    mLua.runAsCurrent([this] {
        mBrush.goOn(*this);
        mPaletteReads.goOn();
        mToolModelReads.goOn();
        goOnWithSpawnsUnderWay(*this, SpawnsGoOn::BeforeTick);
    });
    if (mHasTick) {
        HostTagScope tag(*this);
        TTimer timer;
        timedCall("tick", true, dt, TString());
        mLastTickSeconds = timer.elapsedSeconds();
    }
    stopIfRunAway();
    // Sounds and effect files asked for once go on with what the tick left, then XML text kept
    // from earlier asks with what is left after them: what the tick asked for was given the
    // share first.
    if (mLoaded && mActive)
        mLua.runAsCurrent([this] {
            beginLoadsGoingOn();
            goOnWithSoundsUnderWay(*this);
            goOnWithHapticsUnderWay(*this);
            endLoadsGoingOn();
            goOnWithSpawnsUnderWay(*this, SpawnsGoOn::AfterTick);
        });
    if (mLoaded)
        advanceTweens(dt);
}

void ScriptCore::update(float dt)
{
    DeferredDeleteScope deletes;
    stopIfRunAway();
    if (!mLoaded || !mActive)
        return;
    mUpdateClock += dt;
    mUpdateSteps++;
    mCallbacksBegun++;
    mTime = mUpdateClock;
    mTimeStep = dt;
    mFilter = Filter();
    if (mHasUpdate) {
        HostTagScope tag(*this);
        TTimer timer;
        timedCall("update", true, dt, TString());
        mLastUpdateSeconds = timer.elapsedSeconds();
    }
    stopIfRunAway();
}

void ScriptCore::draw(TFbo* target, TFbo* texture, int width, int height, const TCamera& view)
{
    DeferredDeleteScope deletes;
    stopIfRunAway();
    if (!mLoaded || !mHasDraw || !mUi || !mActive)
        return;
    HostTagScope tag(*this);
    mTime = mTickClock;
    mCallbacksBegun++;
    const float frame = gHooks.frameTime ? gHooks.frameTime() : kFixedStep;
    mTimeStep = frame < 0.0f ? 0.0f : frame > 1.0f / 30.0f ? 1.0f / 30.0f : frame;
    mFilter = Filter();
    mUi->beginFrame(width, height, view);
    mInDraw = true;
    mUi->draw(target, texture);
    mInDraw = false;
    stopIfRunAway();
}

void ScriptCore::handleCommand(const TString& command)
{
    DeferredDeleteScope deletes;
    stopIfRunAway();
    if (!mHasHandleCommand)
        return;
    mCallbacksBegun++;
    {
        HostTagScope tag(*this);
        timedCall("handleCommand", false, 0.0f, command);
    }
    stopIfRunAway();
}

void ScriptCore::updateUiSoundLoops()
{
    if (mUi)
        mUi->updateSoundLoops();
}

// ---- Services -----------------------------------------------------------------------------------

uint32_t ScriptCore::logTag() const
{
    return mHasMod && mMod.id.startsWith("local-") ? LOG_TAG_LOCALMOD : 0u;
}

void ScriptCore::raiseError(const TString& text)
{
    mLua.raiseError(text);
}

void ScriptCore::warnOnce(const TString& text) const
{
    logOnce(LOG_WARNING, text);
}

void ScriptCore::errorOnce(const TString& text) const
{
    logOnce(LOG_ERROR, text);
}

void ScriptCore::logOnce(int level, const TString& text) const
{
    if (mWarnings.count() >= kMaxWarnings || mWarnings.contains(text))
        return;
    mWarnings.push(text);
    HostTagScope tag(*this);
    TLogFlagScope script(LOG_TAG_SCRIPT);
    TLog::printf(level, "%s: %s", mPath.c_str(), text.c_str());
}

ScriptRightsScope::ScriptRightsScope(const ScriptCore& spawner) : mSaved(tSpawnRights), mSavedAccount(tSpawnAccount)
{
    if (spawner.hasMod() && !spawner.isPrivileged()) {
        tSpawnRights = &spawner.mod();
        mRaised = true;
    }
    if (spawner.mSpawnAccount)
        tSpawnAccount = &spawner.mSpawnAccount;
}

ScriptRightsScope::~ScriptRightsScope()
{
    if (mRaised)
        tSpawnRights = mSaved;
    tSpawnAccount = mSavedAccount;
}

bool ScriptCore::isPrivileged() const
{
    return !mHasMod || mMod.sourceKind == 0 || mMod.sourceKind == 1;
}

void ScriptCore::requireInternal(const char* functionName)
{
    if (!isPrivileged())
        raiseError(TString(functionName) + " function is only for internal usage");
}

// ---- Parameters and registry keys ------------------------------------------------------------

TString ScriptCore::getParam(const TString& name, const TString& defaultText, int32_t kind)
{
    if (name.contains(" "))
        raiseError(TString("Don't use spaces in parameter name: ") + name);
    const TString* value = mParams.findValue(name);
    if (mParamListener)
        mParamListener->push({name, defaultText, kind});
    return value ? *value : defaultText;
}

bool ScriptCore::loadListingParams(const TString& path, TArray<ScriptParamDeclaration>& list)
{
    mParamListener = &list;
    const bool loaded = load(path);
    mParamListener = nullptr;
    return loaded;
}

TString ScriptCore::mapRegistryKey(const TString& key, bool restrict) const
{
    if (!mHasMod)
        return key;
    const char* k = key.c_str();
    const auto isOrUnder = [k](const char* branch) {
        const size_t n = strlen(branch);
        return strncasecmp(k, branch, n) == 0 && (k[n] == '\0' || k[n] == '.');
    };
    if (isOrUnder("savegame.mod"))
        return TString("savegame.mod.") + mMod.id + key.mid(12);
    if (restrict && (isOrUnder("savegame") || isOrUnder("options")))
        return TString();
    return key;
}

void ScriptCore::requireStoredLength(const char* function, const char* what, const TString& text, int32_t maxLength)
{
    if (text.length() > maxLength)
        raiseError(TString::format("%s: %s longer than %d bytes", function, what, maxLength));
}

// ---- Paths --------------------------------------------------------------------------------------

TString ScriptCore::resolvePath(const TString& path) const
{
    if (const TString* known = mResolvedPaths.findValue(path))
        return *known;
    // Refused outright: carried on, such a path costs every step below and opens nothing.
    if (isPathTooLong(path)) {
        TLog::printf(LOG_WARNING, "Refused script path of %lld bytes, longer than the file system takes",
                     (long long)path.length());
        return TString();
    }
    // The mod's folder by the resource manager's rule: neither ".." nor a link leads out of it.
    // Not remembered: the answer follows the mod's folder.
    if (mHasMod && path.startsWith("MOD/")) {
        const TString file = resolvePathInsideFolder(mMod.folder, path.mid(3));
        return file.isEmpty() ? TString() : "RAW:" + file;
    }
    // Beside the script, for names that stay inside its folder (its mod's folder, when it has
    // one) also as the file system resolves them.
    TString result = path;
    if (!mFolder.isEmpty() && isContainedRelativePath(path) && !path.contains("..")) {
        const TString beside = mFolder + "/" + path;
        const TString found = fileExists(beside) ? beside : (fileExists(beside + ".skv") ? beside + ".skv" : TString());
        if (!found.isEmpty() && isRealPathInside(found, mHasMod ? mMod.folder : mFolder))
            result = "RAW:" + beside;
    }
    if (mResolvedPaths.count() < kMaxResolvedPaths)
        mResolvedPaths.set(path, result);
    return result;
}

TString ScriptCore::toScriptPath(const TString& path, const TString& subfolder) const
{
    const TString prefix = subfolder.isEmpty() ? TString("data/") : "data/" + subfolder + "/";
    // The folder must end at a path component: a sibling folder whose name merely begins with
    // the mod's is not the mod's.
    if (mHasMod && !mMod.folder.isEmpty() && path.startsWith(mMod.folder + "/"))
        return "MOD" + path.mid(mMod.folder.length());
    if (path.startsWith(prefix))
        return path.mid(prefix.length());
    return "RAW:" + path;
}

bool ScriptCore::isOwnFile(const TString& resolved) const
{
    if (!resolved.startsWith("RAW:"))
        return false;
    const TString& root = mHasMod ? mMod.folder : mFolder;
    // The folder decides (stored sound paths carry no extension, so the file itself may not be
    // there under that name), and a file there that a link leads out of is none of the script's.
    const TString file = resolved.mid(4);
    const TString folder = getPathFolder(file);
    if (root.isEmpty() || folder.isEmpty() || !isRealPathInside(folder, root))
        return false;
    for (const TString& name : {file, file + ".ogg"})
        if (fileExists(name) && !isRealPathInside(name, root))
            return false;
    return true;
}

TString ScriptCore::fileOf(const TString& resolved, const TString& subfolder) const
{
    if (resolved.isEmpty())
        return TString();
    return isOwnFile(resolved) ? resolved.mid(4) : resolveResourcePath(resolved, subfolder);
}

TString ScriptCore::resolveFile(const TString& path, const TString& subfolder) const
{
    return fileOf(resolvePath(path), subfolder);
}

// ---- Resources ----------------------------------------------------------------------------------

int32_t ScriptCore::loadResource(const TString& path, int32_t kind)
{
    const bool sound = kind == ScriptResource::Sound || kind == ScriptResource::Loop;
    const bool known = sound || kind == ScriptResource::Sprite;
    const TString resolved = known ? resolvePath(path) : TString();
    // Sounds are named without their extension: the sound manager adds it and finds the
    // numbered variants of a name ending in "0".
    const TString stored = sound ? resolved.replaceAll(".ogg", "") : resolved;
    // Found by the index, not by a walk of the list: a script may ask every frame.
    const TString indexKey = TString::format("%d:", kind) + stored;
    if (const int32_t* handle = mResourceIndex.findValue(indexKey)) {
        ScriptResource& entry = mResources[*handle - 1];
        // The same handle again; a sound or loop that UnloadSound or UnloadLoop released (or a
        // level change dropped) is loaded anew behind it.
        if (sound)
            loadSoundAgain(entry, path);
        if (entry.loading)
            spriteObject(*handle);
        return *handle;
    }
    // Every new name costs a load (and, for a missing file, the loader's line in the log): a
    // script asking for ever new names is refused past the cap, once in the log.
    if (mResources.count() >= kMaxResources) {
        warnOnce(TString::format("%s refused: the script holds %d sounds, loops and sprites already",
                                 kind == ScriptResource::Sprite ? "LoadSprite" : sound ? "LoadSound" : "Load",
                                 kMaxResources));
        return 0;
    }
    ScriptResource entry;
    entry.kind = kind;
    entry.path = stored;
    entry.ownFile = isOwnFile(stored);
    // A sprite asked for when the frame's pictures took their part of the script's time
    // (pictureSliceNs) is read, admitted and loaded when it is drawn in a later frame.
    const bool later = kind == ScriptResource::Sprite && !stored.isEmpty() && gHooks.loadResource && pictureSliceNs() < 0;
    if (later) {
        entry.loading = true;
        entry.unadmitted = true;
    } else if (!stored.isEmpty() && gHooks.loadResource &&
               (kind != ScriptResource::Sprite || admitSprite(stored, entry.ownFile))) {
        // What the load holds is charged to the mod's account (the level's for its own scripts).
        TChargeTo charge(chargedAccount(), 0, loadProcessorAllowance());
        // (Its header's read may have spent the part: then one step, as a load with nothing left.)
        const int64_t slice = kind == ScriptResource::Sprite ? pictureSliceNs() : 0;
        sPictureSliceNs = slice < 0 ? 1 : slice;
        entry.object = gHooks.loadResource(kind, stored, entry.ownFile);
        sPictureSliceNs = 0;
        // A sprite whose decoding needs more than the frame gave it goes on when it is drawn.
        entry.loading = kind == ScriptResource::Sprite && !entry.object;
        if (sound && !entry.object && entry.ownFile)
            warnMissingSound(path, stored, kind);
    }
    mResources.push(entry);
    mResourceIndex.set(indexKey, mResources.count());
    return mResources.count();
}

void ScriptCore::loadSoundAgain(ScriptResource& entry, const TString& asWritten)
{
    if (entry.path.isEmpty() || !gHooks.loadResource)
        return;
    TChargeTo charge(chargedAccount(), 0, loadProcessorAllowance());
    entry.object = gHooks.loadResource(entry.kind, entry.path, entry.ownFile);
    if (!entry.object && entry.ownFile)
        warnMissingSound(asWritten, entry.path, entry.kind);
}

void ScriptCore::askSoundAgain(int32_t handle, int32_t kind)
{
    if ((kind != ScriptResource::Sound && kind != ScriptResource::Loop) || !resourceEntry(handle, kind))
        return;
    ScriptResource& entry = mResources[handle - 1];
    // Told by the path as the author knows it, in the mod's folder or below the script's.
    const TString file = entry.path.mid(4) + ".ogg";
    const TString& root = mHasMod ? mMod.folder : mFolder;
    const TString below =
        !root.isEmpty() && file.startsWith(root + "/") ? file.mid(root.length() + 1) : getPathFileName(file);
    loadSoundAgain(entry, (mHasMod ? "MOD/" : "") + below);
}

void ScriptCore::warnMissingSound(const TString& asWritten, const TString& stored, int32_t kind) const
{
    // The file looked for as the author knows it: in the mod's folder, or below the script's;
    // never the machine's own path. Sounds are Ogg files, so ".ogg" is what was added.
    const TString file = stored.mid(4) + ".ogg";
    const TString& root = mHasMod ? mMod.folder : mFolder;
    const TString below = !root.isEmpty() && file.startsWith(root + "/") ? file.mid(root.length() + 1) : getPathFileName(file);
    const TString lookedFor = (mHasMod ? "MOD/" : "") + below;
    HostTagScope tag(*this);
    TLogFlagScope script(LOG_TAG_SCRIPT);
    chargedAccount()->warnRefused(TString::format("%s of %s: couldn't find \"%s\" (a sound is an Ogg file; looked for %s)",
                                                  kind == ScriptResource::Sound ? "LoadSound" : "LoadLoop",
                                                  mHasMod ? ("mod " + mMod.id).c_str() : "the level", asWritten.c_str(),
                                                  lookedFor.c_str()));
}

TString ScriptCore::spriteFileOf(const TString& stored, bool ownFile, ResourceOrigin& origin)
{
    origin = ownFile ? ResourceOrigin::User : ResourceOrigin::Content;
    return ownFile ? stored.mid(4) : stored;
}

TCostAccount* ScriptCore::chargedAccount() const
{
    return mHasMod ? &TCostAccount::of(mMod.id) : &TCostAccount::level();
}

int64_t ScriptCore::loadProcessorAllowance()
{
    const int64_t left = TLuaScript::processorLeftForCurrent();
    if (left == INT64_MAX)
        return 0;
    // A script that has spent its allowance starts nothing that decodes (1 ns is spent at once).
    return std::max<int64_t>(1, std::min(left, TCostAccount::workNsAllowance()));
}

// The running script's share and what it has left of it now (its clock read), with what it
// has left past half the share: work that goes on over frames in the script's frame (loads,
// glyphs) takes from that spare, so that the rest of the script's call runs whole. False when
// no metered script runs.
namespace {
struct ShareNow {
    const TLuaScript* script = nullptr;
    int64_t shareNs = 0;
    int64_t leftNs = 0;
    int64_t pastHalfNs = 0;
};

bool readShareNow(ShareNow& now)
{
    now.leftNs = TLuaScript::processorLeftForCurrentNow();
    if (now.leftNs == INT64_MAX)
        return false;
    now.script = TLuaScript::current();
    now.shareNs = now.script ? now.script->processorLimit() : 0;
    now.pastHalfNs = now.shareNs > 0 ? now.leftNs - now.shareNs / 2 : now.leftNs;
    return true;
}
}  // namespace

int64_t ScriptCore::spareForLoadsNs()
{
    ShareNow now;
    if (!readShareNow(now))
        return 0;
    // The pass's small part less what the pass has spent of it (0 outside a pass).
    const int64_t part = sLoadsPartNs > 0 && now.script
                             ? sLoadsPartNs - (now.script->processorUsedThisFrame() - sLoadsUsedAtStart)
                             : 0;
    return std::max<int64_t>(0, std::min(std::max(now.pastHalfNs, part), TCostAccount::workNsAllowance()));
}

int64_t ScriptCore::smallPartOfShareNs(int64_t shareNs, int64_t leftNs, int64_t parts)
{
    return shareNs > 0 && parts > 0 ? std::max<int64_t>(0, std::min(shareNs / parts, leftNs / 2)) : 0;
}

void ScriptCore::beginLoadsGoingOn()
{
    const int64_t left = TLuaScript::processorLeftForCurrentNow();
    const TLuaScript* script = TLuaScript::current();
    if (left == INT64_MAX || !script) {
        sLoadsPartNs = 0;
        return;
    }
    // A script whose calls asked for a slice in this frame had its loads go on at those asks,
    // as before: only one that asked for none (sounds loaded once, played later) takes the part.
    const bool asked = sAskedSliceScript == script && sAskedSliceFrame == TLuaScript::frameNumber();
    sLoadsPartNs = asked ? 0 : smallPartOfShareNs(script->processorLimit(), left, kLoadShareParts);
    sLoadsUsedAtStart = script->processorUsedThisFrame();
}

void ScriptCore::endLoadsGoingOn()
{
    sLoadsPartNs = 0;
}

int64_t ScriptCore::loadSliceNs()
{
    if (sGoingOnUnasked) {
        const int64_t spare = spareForLoadsNs();
        return spare > 0 ? std::max<int64_t>(1, spare / 2) : 1;
    }
    // A slice a call of the script asked for in this frame (beginLoadsGoingOn).
    sAskedSliceScript = TLuaScript::current();
    sAskedSliceFrame = TLuaScript::frameNumber();
    const int64_t allowance = loadProcessorAllowance();
    const int64_t slice = allowance > 0 ? std::max<int64_t>(1, allowance / 2) : 0;
    return slice > 0 && sPictureSliceNs > 0 ? std::min(slice, sPictureSliceNs) : slice;
}

int64_t ScriptCore::pictureSliceNs()
{
    const int64_t left = TLuaScript::processorLeftForCurrentNow();
    if (left == INT64_MAX || TLuaScript::current() != &mLua || sGoingOnUnasked)
        return loadSliceNs();
    const int64_t asked = loadSliceNs();  // marks the script's ask of the frame
    if (asked <= 0)
        return asked;
    // Half of what is left now, the clock read: the last picture's texture was made in the call.
    const int64_t half = std::max<int64_t>(0, std::min(left, TCostAccount::workNsAllowance()) / 2);
    const int64_t used = mLua.processorUsedThisFrame();
    const uint64_t frame = TLuaScript::frameNumber();
    if (!mPicturesPaced || frame != mPicturesFrame) {
        mPicturesPaced = true;
        mPicturesFrame = frame;
        mPicturesAllowanceNs = half;
        mPicturesUsedAtStartNs = used;
    }
    const int64_t slice = std::min(half, mPicturesAllowanceNs - (used - mPicturesUsedAtStartNs));
    return slice > 0 ? slice : -1;
}

int64_t ScriptCore::glyphProcessorAllowance()
{
    ShareNow now;
    if (!readShareNow(now))
        return 0;
    // What is left past half the share alone: a script whose own code takes more than half its
    // share (a busy mod beside eleven others) would then never make a glyph, and its text would
    // never show: its glyphs take a small part of the share instead, at most half of what it has left.
    const int64_t part = smallPartOfShareNs(now.shareNs, now.leftNs, kGlyphShareParts);
    const int64_t allowance = std::min(std::max(now.pastHalfNs, part), TCostAccount::workNsAllowance());
    return allowance > 0 ? allowance : -1;
}

bool ScriptCore::admitSprite(const TString& stored, bool ownFile)
{
    // Admitted by the size its header declares (read by the decoder that will decode it) before
    // the renderer decodes it, from the file the renderer loads (spriteFileOf); a file whose
    // header no decoder reads is refused.
    ResourceOrigin origin = ResourceOrigin::Content;
    const TString file = spriteFileOf(stored, ownFile, origin);
    TImageSize size;
    bool found = false;
    if (!readImageFileSize(file, origin, size, &found)) {
        if (!found)
            return true;  // nothing to decode: the renderer reports the missing file
        warnOnce("LoadSprite refused: " + stored + ": no image decoder can read its header");
        return false;
    }
    TString refusal;
    if (admitScriptImage(mLua.groupBudget(), size.pixels, file, refusal))
        return true;
    warnOnce(TString::format("LoadSprite refused: %s (%d x %d): ", stored.c_str(), size.width, size.height) + refusal);
    return false;
}

void* ScriptCore::resourceObject(int32_t handle, int32_t kind) const
{
    if (handle < 1 || handle > mResources.count() || mResources[handle - 1].kind != kind)
        return nullptr;
    return mResources[handle - 1].object;
}

void* ScriptCore::spriteObject(int32_t handle)
{
    if (handle < 1 || handle > mResources.count() || mResources[handle - 1].kind != ScriptResource::Sprite)
        return nullptr;
    ScriptResource& entry = mResources[handle - 1];
    if (entry.loading && gHooks.loadResource) {
        if (pictureSliceNs() < 0)
            return nullptr;  // the frame's pictures took their part: in a later frame
        if (entry.unadmitted) {
            entry.unadmitted = false;
            if (!admitSprite(entry.path, entry.ownFile)) {
                entry.loading = false;
                return nullptr;
            }
        }
        const int64_t slice = pictureSliceNs();
        if (slice < 0)
            return nullptr;
        TChargeTo charge(chargedAccount(), 0, loadProcessorAllowance());
        sPictureSliceNs = slice;
        entry.object = gHooks.loadResource(ScriptResource::Sprite, entry.path, entry.ownFile);
        sPictureSliceNs = 0;
        entry.loading = !entry.object;
    }
    return entry.object;
}

void ScriptCore::releaseResource(int32_t handle, int32_t kind)
{
    if (handle < 1 || handle > mResources.count() || mResources[handle - 1].kind != kind)
        return;
    const ScriptResource& entry = mResources[handle - 1];
    if ((kind == ScriptResource::Sound || kind == ScriptResource::Loop) && gHooks.unloadResource)
        gHooks.unloadResource(kind, entry.path, entry.ownFile);
}

// ---- Tweens -------------------------------------------------------------------------------------

void ScriptCore::startTween(const TString& global, float target, int32_t kind, float duration)
{
    requireStoredLength("SetValue", "a global's name", global, kMaxStoredName);
    if (mTweens.count() >= kMaxTweens && !mTweens.contains(global))
        raiseError(TString::format("SetValue: more than %d running tweens", kMaxTweens));
    const float current = mLua.getGlobalFloat(global);
    const ScriptTween tween = ScriptTween::start(current, target, kind, duration);
    mTweens.set(global, tween);
    mLua.setGlobalFloat(global, tween.value());
}

void ScriptCore::startTableTween(int32_t ref, const TString& field, float target, int32_t kind, float duration)
{
    if (field.length() > kMaxStoredName || mTableTweens.count() >= kMaxTweens) {
        mLua.releaseRef(ref);
        requireStoredLength("SetValueInTable", "a field's name", field, kMaxStoredName);
        raiseError(TString::format("SetValueInTable: more than %d running tweens", kMaxTweens));
    }
    const float current = mLua.getRefFieldFloat(ref, field);
    ScriptTableTween entry;
    entry.ref = ref;
    entry.field = field;
    entry.tween = ScriptTween::start(current, target, kind, duration);
    const TString key = TString::format("%d", ref) + field;
    mTableTweens.set(key, entry);
    mLua.setRefFieldFloat(ref, field, entry.tween.value());
}

void ScriptCore::advanceTweens(float dt)
{
    TArray<TString> names;
    mTweens.keys(names);
    for (const TString& name : names) {
        ScriptTween* tween = mTweens.findValue(name);
        if (!tween)
            continue;
        const bool done = tween->advance(dt);
        const float value = tween->value();
        mLua.setGlobalFloat(name, value);
        if (done)
            mTweens.remove(name);
    }
    TArray<TString> keys;
    mTableTweens.keys(keys);
    for (const TString& key : keys) {
        ScriptTableTween* entry = mTableTweens.findValue(key);
        if (!entry)
            continue;
        const bool done = entry->tween.advance(dt);
        mLua.setRefFieldFloat(entry->ref, entry->field, entry->tween.value());
        if (done) {
            mLua.releaseRef(entry->ref);
            mTableTweens.remove(key);
        }
    }
}

// ---- Saved state --------------------------------------------------------------------------------

void ScriptCore::saveState(BinWriter& writer)
{
    writer.writeFloat(mTickClock);
    writer.writeFloat(mUpdateClock);
    TMemoryStream globals;
    mLua.saveGlobals(globals);
    if (globals.getSize() > uint64_t(kMaxSavedGlobalsBytes)) {
        TLog::printf(LOG_ERROR, "Script %s holds %llu bytes of saved globals, more than the %d a saved game keeps",
                     mPath.c_str(), (unsigned long long)globals.getSize(), kMaxSavedGlobalsBytes);
        writer.refuse();
        globals.clear();
        globals.writeInt32(0);
    }
    writer.writeInt32(int32_t(globals.getSize()));
    writer.writeBytes(globals.getData(), globals.getSize());
    writer.writeInt32(mEntities.count());
    for (int32_t handle : mEntities)
        writer.writeInt32(handle);
    writer.writeInt32(mResources.count());
    for (const ScriptResource& resource : mResources) {
        writer.writeInt32(resource.kind);
        writer.writeString(resource.path);
    }
    TArray<TString> names;
    mTweens.keys(names);
    writer.writeInt32(names.count());
    for (const TString& name : names) {
        const ScriptTween& t = *mTweens.findValue(name);
        writer.writeString(name);
        writer.writeInt8(int8_t(t.kind));
        writer.writeFloat(t.duration);
        writer.writeFloat(t.elapsed);
        writer.writeFloat(t.from);
        writer.writeFloat(t.to);
    }
}

void ScriptCore::loadState(BinReader& reader)
{
    // Counts are checked against the bytes a record of that many entries needs at least, so a
    // damaged record cannot size an allocation. One past the bound fails the read: what follows
    // it cannot be found.
    const auto countFits = [&](int32_t count, int32_t minimumBytes, const char* what) {
        if (reader.hasError())
            return false;
        if (count >= 0 && count <= kMaxSavedGlobalsBytes / (minimumBytes > 0 ? minimumBytes : 1))
            return true;
        TLog::printf(LOG_ERROR, "Script %s: saved %s count %d is out of range", mPath.c_str(), what, count);
        reader.fail();
        return false;
    };
    reader.readFloat(mTickClock);
    reader.readFloat(mUpdateClock);
    int32_t size = 0;
    reader.readInt32(size);
    if (!countFits(size, 1, "globals byte"))
        return;
    TArray<uint8_t> blob;
    blob.resize(size);
    reader.readBytes(blob.data(), uint64_t(size));
    if (reader.hasError())
        return;
    TMemoryStream globals;
    globals.writeBytes(blob.data(), uint64_t(size));
    globals.setReadPos(0);
    mLua.loadGlobals(globals);

    int32_t entities = 0;
    reader.readInt32(entities);
    if (!countFits(entities, 4, "entity"))
        return;
    mEntities.resize(entities);
    for (int32_t i = 0; i < entities; i++)
        reader.readInt32(mEntities[i]);

    int32_t resources = 0;
    reader.readInt32(resources);
    if (!countFits(resources, 5, "resource"))
        return;
    // Paths are used as stored, without resolving them again; an entry of another kind keeps
    // the object it had.
    mResources.resize(resources);
    mResourceIndex.clear();
    for (int32_t i = 0; i < resources && !reader.hasError(); i++) {
        ScriptResource& resource = mResources[i];
        reader.readInt32(resource.kind);
        reader.readString(resource.path);
        // The first of equal entries answers, as the list's walk did.
        const TString indexKey = TString::format("%d:", resource.kind) + resource.path;
        if (!mResourceIndex.contains(indexKey))
            mResourceIndex.set(indexKey, i + 1);
        // A saved path is trusted no more than any other: it is opened as it stands only when
        // it names a file of this script's own folders.
        resource.ownFile = isOwnFile(resource.path);
        const bool known = resource.kind >= ScriptResource::Sound && resource.kind <= ScriptResource::Sprite;
        if (known && !reader.trial && !reader.hasError() && !resource.path.isEmpty())
            resource.object =
                gHooks.loadResource ? gHooks.loadResource(resource.kind, resource.path, resource.ownFile) : nullptr;
    }

    int32_t tweens = 0;
    reader.readInt32(tweens);
    if (!countFits(tweens, 18, "tween"))
        return;
    for (int32_t i = 0; i < tweens && !reader.hasError(); i++) {
        TString name;
        int8_t kind = 0;
        ScriptTween t;
        reader.readString(name);
        reader.readInt8(kind);
        t.kind = kind;
        reader.readFloat(t.duration);
        reader.readFloat(t.elapsed);
        reader.readFloat(t.from);
        reader.readFloat(t.to);
        if (!reader.hasError())
            mTweens.set(name, t);
    }
}

// ---- Hud ----------------------------------------------------------------------------------------

bool Hud::load(const TString& path)
{
    if (!ScriptCore::load(path))
        return false;
    init();
    return true;
}
