// Core natives that connect scripts to the platform and small services: achievements,
// activities and presence, which platform the game runs on, the user's nickname, the game
// version and whether a data file exists. The platform ones are internal only: a script of a
// Steam, local or PROS mod gets the internal-usage error and the call does not return.
#include "platform/services/achievement_manager.h"
#include "platform/services/user_manager.h"
#include "script/script_natives.h"
#include "script/script_platform.h"
#include "script/scriptcore.h"
#include "script/ui/ui_natives.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tversion.h"
#include "tlib/script/tscript_registration.h"
#include "world/entity/script.h"
#include "world/scene/scene.h"

namespace {

ScriptPlatformLink gPlatform;


AchievementManager* achievements()
{
    return gPlatform.achievements;
}

// The achievement calls count only from the level's own achievements script: a level or mod
// script must not unlock anything.
bool isAchievementScript(const ScriptCore& host)
{
    const Scene* scene = gameScene();
    return scene && scene->achievementsScript && scriptCoreOf(*scene->achievementsScript) == &host;
}

TArray<TString> words(const TLuaStack& args, int32_t i)
{
    return args.getString(i).splitWords(' ');
}

// ---- Achievements, activities, presence (internal only) ----------------------------------------

void luaCompleteAchievement(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = hostOf(owner);
    host.requireInternal("CompleteAchievement");
    if (isAchievementScript(host) && achievements())
        achievements()->completeAchievement(args.getString(0), 0);
}

void luaIndicateAchievementProgress(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = hostOf(owner);
    host.requireInternal("IndicateAchievementProgress");
    if (isAchievementScript(host) && achievements())
        achievements()->indicateAchievementProgress(args.getString(0), uint32_t(scriptIntArg(args, 1, 0, INT32_MAX)),
                                                    uint32_t(scriptIntArg(args, 2, 0, INT32_MAX)), 0);
}

// IsAchievementCompleted (name) -> boolean; nothing at all from any other script
void luaIsAchievementCompleted(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptCore& host = hostOf(owner);
    host.requireInternal("IsAchievementCompleted");
    if (isAchievementScript(host))
        results.pushBool(achievements() && achievements()->isAchievementCompleted(args.getString(0), 0));
}

void luaActivityAvailabilityChange(void* owner, TLuaStack& args, TLuaStack&)
{
    hostOf(owner).requireInternal("ActivityAvailabilityChange");
    if (achievements())
        achievements()->activityAvailabilityChange(words(args, 0), words(args, 1), args.getBool(2) ? 1 : 0);
}

void luaActivityStart(void* owner, TLuaStack& args, TLuaStack&)
{
    hostOf(owner).requireInternal("ActivityStart");
    if (achievements())
        achievements()->activityStart(args.getString(0));
}

void luaActivityEnd(void* owner, TLuaStack& args, TLuaStack&)
{
    hostOf(owner).requireInternal("ActivityEnd");
    if (achievements())
        achievements()->activityEnd(args.getString(0), args.count < 2 ? 0 : args.getInt(1));
}

void luaActivityResume(void* owner, TLuaStack& args, TLuaStack&)
{
    hostOf(owner).requireInternal("ActivityResume");
    if (achievements())
        achievements()->activityResume(args.getString(0), words(args, 1));
}

void luaActivityTerminate(void* owner, TLuaStack&, TLuaStack&)
{
    hostOf(owner).requireInternal("ActivityTerminate");
    if (achievements())
        achievements()->activityTerminate();
}

void luaSetPresence(void* owner, TLuaStack& args, TLuaStack&)
{
    hostOf(owner).requireInternal("SetPresence");
    if (achievements())
        achievements()->setPresence(args.getString(0), args.getString(1));
}

// ---- Platform queries (internal only) -----------------------------------------------------------

// One native per question; the table of answers keeps them side by side.
template <bool (*answer)(), const char* const* name>
void platformQuery(void* owner, TLuaStack&, TLuaStack& results)
{
    hostOf(owner).requireInternal(*name);
    results.pushBool(answer());
}

bool yes()
{
    return true;
}
bool no()
{
    return false;
}
bool steamDeck()
{
    return gPlatform.runningOnSteamDeck;
}

#define PLATFORM_QUERY(function, answer)                                         \
    constexpr const char* kName##function = #function;                           \
    SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_CORE, (platformQuery<answer, &kName##function>), #function, "none -> boolean")

PLATFORM_QUERY(IsRunningOnPC, yes);
PLATFORM_QUERY(IsRunningOnSteam, yes);
PLATFORM_QUERY(IsRunningOnSteamDeck, steamDeck);
PLATFORM_QUERY(IsRunningOnApple, no);
PLATFORM_QUERY(IsRunningOnEgs, no);
PLATFORM_QUERY(IsRunningOnIOS, no);
PLATFORM_QUERY(IsRunningOnMac, no);
PLATFORM_QUERY(IsRunningOnPlaystation, no);
PLATFORM_QUERY(IsRunningOnPlaystation5, no);
PLATFORM_QUERY(IsRunningOnSwitch, no);
PLATFORM_QUERY(IsRunningOnXbox, no);
PLATFORM_QUERY(IsRunningOnXboxS, no);
PLATFORM_QUERY(IsRunningOnXboxX, no);

// ---- User, version, files -----------------------------------------------------------------------

// GetUserNickname (player = 0) -> the user's name, "" without one
void luaGetUserNickname(void*, TLuaStack& args, TLuaStack& results)
{
    TUser* user = gPlatform.users ? gPlatform.users->getUserForPlayer(uint8_t(scriptIntArg(args, 0, 0, 255))) : nullptr;
    results.pushString(user ? user->name : TString());
}

// GetVersion () -> "1.5.4"
void luaGetVersion(void*, TLuaStack&, TLuaStack& results)
{
    results.pushString(TVersion::dataVersion().text);
}

// HasVersion (version) -> whether the game is at least that version
void luaHasVersion(void*, TLuaStack& args, TLuaStack& results)
{
    TVersion wanted;
    wanted.parse(args.getString(0));
    results.pushBool(TVersion::dataVersion() >= wanted);
}

// HasFile (path) -> whether the path names a data or mod file. A path that climbs out of its
// folder answers false: the resource paths refuse it by its text (one WARNING, then a count),
// before the disk outside the game's content is probed.
void luaHasFile(void* owner, TLuaStack& args, TLuaStack& results)
{
    const TString path = args.getString(0);
    if (path.isEmpty()) {
        results.pushBool(false);
        return;
    }
    const TString file = hostOf(owner).resolveFile(path, TString());
    results.pushBool(!file.isEmpty() && ResourceManager::get().exists(file));
}

SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_CORE, luaCompleteAchievement, "CompleteAchievement", "name -> none");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_CORE, luaIndicateAchievementProgress, "IndicateAchievementProgress",
                "name, current, max (integers) -> none");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_CORE, luaIsAchievementCompleted, "IsAchievementCompleted", "name -> boolean (in the achievement script; nothing elsewhere)");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_CORE, luaActivityAvailabilityChange, "ActivityAvailabilityChange",
                "first ids, second ids, flag -> none");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_CORE, luaActivityStart, "ActivityStart", "activity id -> none");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_CORE, luaActivityEnd, "ActivityEnd", "activity id, value = 0 -> none");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_CORE, luaActivityResume, "ActivityResume", "activity id, ids -> none");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_CORE, luaActivityTerminate, "ActivityTerminate", "none -> none");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_CORE, luaSetPresence, "SetPresence", "presence id, arguments -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaGetUserNickname, "GetUserNickname", "player = 0 -> string");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaGetVersion, "GetVersion", "none -> string \"1.5.4\"");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaHasVersion, "HasVersion", "version -> boolean");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaHasFile, "HasFile", "path -> boolean");

}  // namespace

void setScriptPlatformLink(const ScriptPlatformLink& link)
{
    gPlatform = link;
}

const ScriptPlatformLink& scriptPlatformLink()
{
    return gPlatform;
}

void linkPlatformNatives() {}
