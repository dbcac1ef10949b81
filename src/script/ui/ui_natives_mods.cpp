// UI natives of the mod lists: the installed mods of the mod manager and the PROS browser list,
// read into script tables field by field for the menus' mods screens, and the user's requests
// to the PROS service (filter, select, rate, subscribe). The mod manager and the PROS client
// hold all state. Internal only, apart from UiProsIsPreviewReady.
#include "platform/mods/mod_manager.h"
#include "platform/platform.h"
#include "platform/pros/pros_client.h"
#include "platform/workshop/workshop_interface.h"
#include "script/script_natives.h"
#include "script/scriptcore.h"
#include "script/ui/image_cache.h"
#include "script/ui/ui_game_link.h"
#include "script/ui/ui_natives.h"
#include "tlib/base/tregistry.h"
#include "tlib/script/tscript_registration.h"

namespace {

// Scripts enter through the natives registered at the end, and all but the preview check call
// requireInternal before they touch a mod. The list natives take their records from the manager or
// from ProsClient::getFilteredMods on each call, so nothing is cached here in between. The fill
// functions write one record into the table on top of the stack, which their caller must have put
// there. PROS positions are places in the list as filtered at that moment, so a count or index
// read before a filter change may not fit afterwards.
constexpr int32_t kLocalMods = 1;
// Scripts pass one of these two numbers as the type; UiGetModsList and UiGetModsNumber raise an
// error for other values.
constexpr int32_t kProsMods = 2;


// Gives null both when no registry hook is set and when the hook itself returns null, so callers
// test the pointer before they read.
Registry* registryOf()
{
    return scriptHostHooks().registry ? scriptHostHooks().registry() : nullptr;
}

// The fields of the local mod table of one mod, into the table on top of the stack.
void fillLocalMod(TLuaStack& results, const ModInfo& mod)
{
    Registry* registry = registryOf();
    // Prefix of the mod's registry values: for the id "demo" the switch is at
    // "mods.available.demo.active".
    const TString key = "mods.available." + mod.id + ".";
    results.setFieldString("id", mod.id);
    results.setFieldString("author", mod.author);
    results.setFieldString("description", mod.getLocalisedDescription());
    results.setFieldString("listname", mod.listName);
    results.setFieldBool("local", mod.local);
    results.setFieldString("name", mod.getLocalisedName());
    results.setFieldBool("options", mod.options);
    results.setFieldBool("override", mod.override);
    results.setFieldString("path", mod.folder);
    results.setFieldBool("playable", mod.playable);
    // The preview image, bold mark, subscribe time and active flag come from the registry, the
    // other fields from the manager's record. Without a registry they become empty text, false, 0
    // and false, so the script still finds all 17 fields.
    results.setFieldString("previewimage", registry ? registry->getString(key + "previewimage") : TString());
    results.setFieldBool("showbold", registry && registry->getBool(key + "showbold"));
    results.setFieldUInt("steamtime", uint32_t(mod.time));
    results.setFieldInt("subscribetime", registry ? registry->getInt(key + "subscribetime") : 0);
    results.setFieldString("tags", mod.tags);
    results.setFieldString("timestamp", mod.timeText);
    // Whether the mod is switched on for every level: what the mods screen's switch shows.
    results.setFieldBool("active", registry && registry->getBool(key + "active"));
}

// The fields of the PROS mod table of one entry of the browser list, into the table on top.
void fillProsMod(TLuaStack& results, const ProsModInfo& entry, ModManager* mods)
{
    Registry* registry = registryOf();
    results.setFieldString("id", entry.id);
    results.setFieldString("name", entry.name);
    results.setFieldString("icon", entry.icon);
    results.setFieldBool("subscribed", entry.subscribed);
    results.setFieldInt("likes", entry.likes);
    // The platform is tested before get() is called; a missing platform or a missing workshop both
    // give state 0.
    WorkshopInterface* workshop = Platform::exists() ? Platform::get()->getWorkshop(1) : nullptr;
    results.setFieldInt("state", workshop ? workshop->getItemState(entry.id) : 0);
    // The manager knows an installed PROS mod under a prefixed id: entry "42" is looked up as
    // "pros-42", and its registry values start with "mods.available.pros-42.".
    const TString localId = "pros-" + entry.id;
    const ModInfo* local = mods ? mods->findMod(localId) : nullptr;
    const TString key = "mods.available." + localId + ".";
    // This flag and the three after it need an installed copy. With no manager or no match they
    // are false, even if the registry still holds values under the key.
    results.setFieldBool("playable", local && local->playable);
    results.setFieldBool("override", local && local->override);
    // The same registry value that fillLocalMod reports as "active".
    results.setFieldBool("enabled", local && registry && registry->getBool(key + "active"));
    results.setFieldBool("options", local && registry && registry->getBool(key + "options"));
}

// Leaves one new table on the stack. The 17 is the number of named fields fillLocalMod writes, so
// the two change together.
void pushLocalMod(TLuaStack& results, const ModInfo& mod)
{
    results.pushNewTable(0, 17);
    fillLocalMod(results, mod);
}

// Makes room for the ten fields of fillProsMod and leaves the table on top, which
// luaUiSelectedProsModInfo relies on to add its own.
void pushProsMod(TLuaStack& results, const ProsModInfo& entry, ModManager* mods)
{
    results.pushNewTable(0, 10);
    fillProsMod(results, entry, mods);
}

// The mods of the manager in the order of its table.
TArray<const ModInfo*> localMods()
{
    // The pointers are borrowed: the records stay with the manager, so the array is meant for use
    // within the same call. Without a manager it stays empty.
    TArray<const ModInfo*> out;
    if (ModManager* mods = uiGameLink().modManager())
        for (const auto& entry : mods->getMods())
            out.push(entry.second);
    return out;
}

void luaUiGetModsList(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptCore& host = hostOf(owner);
    host.requireInternal("UiGetModsList");
    const int32_t type = args.getInt(0);
    if (type == kLocalMods) {
        const TArray<const ModInfo*> mods = localMods();
        results.pushNewTable(mods.count(), 0);
        for (int32_t i = 0; i < mods.count(); i++) {
            // Lua sequences start at 1, so mods[0] lands at key 1. The subtable has to be closed
            // before the next one is opened, because fillLocalMod writes to whatever table is on
            // top.
            results.beginSubtable(i + 1);
            fillLocalMod(results, *mods[i]);
            results.endSubtable();
        }
    } else if (type == kProsMods) {
        // One list object serves both the table size and the loop, so the two agree.
        const TArray<ProsModInfo> list = ProsClient::getFilteredMods();
        results.pushNewTable(list.count(), 0);
        for (int32_t i = 0; i < list.count(); i++) {
            results.beginSubtable(i + 1);
            fillProsMod(results, list[i], uiGameLink().modManager());
            results.endSubtable();
        }
    } else {
        host.raiseError("Unknown mods type");
    }
}

// Counts the same sources as UiGetModsList, so the number equals that table's length as long as
// the lists do not change between the two calls.
void luaUiGetModsNumber(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptCore& host = hostOf(owner);
    host.requireInternal("UiGetModsNumber");
    const int32_t type = args.getInt(0);
    if (type == kLocalMods)
        results.pushInt(localMods().count());
    else if (type == kProsMods)
        results.pushInt(ProsClient::getFilteredMods().count());
    else
        host.raiseError("Unknown mods type");
}

// Searches the installed mods first, then the filtered PROS list, and the source decides which
// fields the table has. An installed copy answers to "pros-42", while "42" reaches the browser
// entry unless an installed mod has exactly that id.
void luaUiGetModById(void* owner, TLuaStack& args, TLuaStack& results)
{
    hostOf(owner).requireInternal("UiGetModById");
    const TString id = args.getString(0);
    ModManager* mods = uiGameLink().modManager();
    if (const ModInfo* mod = mods ? mods->findMod(id) : nullptr) {
        pushLocalMod(results, *mod);
        return;
    }
    for (const ProsModInfo& entry : ProsClient::getFilteredMods())
        if (entry.id == id) {
            pushProsMod(results, entry, mods);
            return;
        }
    // An id found in neither place, including a PROS mod that the present filter leaves out, gives
    // an empty table instead of nil.
    results.pushNewTable();
}

void luaUiGetProsModNumber(void* owner, TLuaStack&, TLuaStack& results)
{
    hostOf(owner).requireInternal("UiGetProsModNumber");
    results.pushInt(ProsClient::getFilteredMods().count());
}

void luaUiGetProsModAt(void* owner, TLuaStack& args, TLuaStack& results)
{
    hostOf(owner).requireInternal("UiGetProsModAt");
    const int32_t index = scriptIntArg(args, 0, -kScriptIndexLimit, kScriptIndexLimit);
    const TArray<ProsModInfo> list = ProsClient::getFilteredMods();
    // Index 1 is list[0]. Zero, a negative index or one above the count gives an empty table, not
    // an error.
    if (index >= 1 && index <= list.count())
        pushProsMod(results, list[index - 1], uiGameLink().modManager());
    else
        results.pushNewTable();
}

void luaUiGetProsModRange(void* owner, TLuaStack& args, TLuaStack& results)
{
    hostOf(owner).requireInternal("UiGetProsModRange");
    const int32_t first = scriptIntArg(args, 0, -kScriptIndexLimit, kScriptIndexLimit);
    const int32_t last = scriptIntArg(args, 1, -kScriptIndexLimit, kScriptIndexLimit);
    const TArray<ProsModInfo> list = ProsClient::getFilteredMods();
    results.pushNewTable();
    // Keys count from first: with 6 entries, first 3 and last 10, the loop runs from 3 to 6 and
    // fills keys 1 to 4. If last is below first, the table stays empty.
    for (int32_t i = first < 1 ? 1 : first; i <= last && i <= list.count(); i++) {
        results.beginSubtable(i - first + 1);
        fillProsMod(results, list[i - 1], uiGameLink().modManager());
        results.endSubtable();
    }
}

void luaUiSetProsModFilter(void* owner, TLuaStack& args, TLuaStack&)
{
    hostOf(owner).requireInternal("UiSetProsModFilter");
    ProsModFilter filter;
    // Only the search text comes from the script. The other settings are written anew on each
    // call, so the client receives a complete filter.
    filter.sortMode = 0;
    filter.flag = true;
    filter.subscribedOnly = false;
    filter.search = args.getString(0);
    ProsClient::setModFilter(filter);
}

// The client keeps the selection; luaUiSelectedProsModInfo reads it back through getSelectedMod.
void luaUiSelectProsMod(void* owner, TLuaStack& args, TLuaStack&)
{
    hostOf(owner).requireInternal("UiSelectProsMod");
    ProsClient::selectMod(args.getString(0));
}

void luaUiSelectedProsModInfo(void* owner, TLuaStack&, TLuaStack& results)
{
    hostOf(owner).requireInternal("UiSelectedProsModInfo");
    const ProsModDetails d = ProsClient::getSelectedMod();
    // Has to come first: it creates the table with the ten common fields, and the eleven fields
    // below are added to that same table.
    pushProsMod(results, d, uiGameLink().modManager());
    results.setFieldBool("liked", d.liked);
    results.setFieldString("image", d.image);
    results.setFieldString("author", d.author);
    results.setFieldString("category", d.category);
    results.setFieldString("type", d.type);
    results.setFieldString("shortDesc", d.shortDescription);
    results.setFieldString("longDesc", d.longDescription);
    results.setFieldString("createDate", d.createDate);
    results.setFieldString("updateDate", d.updateDate);
    results.setFieldString("downloadSize", d.downloadSize);
    results.setFieldString("views", d.views);
}

// The scripts learn the outcome by reading the lists again.
void ignoreResult(bool, void*) {}

void luaUiLikeProsMod(void* owner, TLuaStack& args, TLuaStack&)
{
    hostOf(owner).requireInternal("UiLikeProsMod");
    // The first argument tells a like from a dislike. The null goes with ignoreResult, which reads
    // neither of its parameters.
    ProsClient::rateMod(true, args.getString(0), nullptr, ignoreResult);
}

void luaUiDislikeProsMod(void* owner, TLuaStack& args, TLuaStack&)
{
    hostOf(owner).requireInternal("UiDislikeProsMod");
    ProsClient::rateMod(false, args.getString(0), nullptr, ignoreResult);
}

void luaUiSubscribeToProsMod(void* owner, TLuaStack& args, TLuaStack&)
{
    hostOf(owner).requireInternal("UiSubscribeToProsMod");
    // The outcome ends in ignoreResult, so a refused subscription reaches the script neither as a
    // return value nor as an error from here.
    ProsClient::subscribeToMod(args.getString(0), nullptr, ignoreResult);
}

void luaUiUnsubscribeFromProsMod(void* owner, TLuaStack& args, TLuaStack&)
{
    hostOf(owner).requireInternal("UiUnsubscribeFromProsMod");
    ProsClient::unsubscribeFromMod(args.getString(0), nullptr, ignoreResult);
}

// Answers false both when there is no image cache and when the cache has no entry under the given
// text.
void luaUiProsIsPreviewReady(void*, TLuaStack& args, TLuaStack& results)
{
    ImageCache* cache = ImageCache::get();
    results.pushBool(cache && cache->find(args.getString(0)) != nullptr);
}

SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_UI, luaUiGetModsList, "UiGetModsList", "type (int) -> table of mod tables at keys 1..n");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_UI, luaUiGetModsNumber, "UiGetModsNumber", "type (int) -> integer");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_UI, luaUiGetModById, "UiGetModById", "id (text) -> table");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_UI, luaUiGetProsModNumber, "UiGetProsModNumber", "none -> integer");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_UI, luaUiGetProsModAt, "UiGetProsModAt", "index (int, 1-based) -> table");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_UI, luaUiGetProsModRange, "UiGetProsModRange",
                "first, last (int, 1-based, inclusive) -> table of PROS mod tables at keys 1..");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_UI, luaUiSetProsModFilter, "UiSetProsModFilter", "search text -> none");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_UI, luaUiSelectProsMod, "UiSelectProsMod", "id (text) -> none");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_UI, luaUiSelectedProsModInfo, "UiSelectedProsModInfo", "none -> table");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_UI, luaUiLikeProsMod, "UiLikeProsMod", "id (text) -> none");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_UI, luaUiDislikeProsMod, "UiDislikeProsMod", "id (text) -> none");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_UI, luaUiSubscribeToProsMod, "UiSubscribeToProsMod", "id (text) -> none");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_UI, luaUiUnsubscribeFromProsMod, "UiUnsubscribeFromProsMod", "id (text) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiProsIsPreviewReady, "UiProsIsPreviewReady",
                "image path or address (text) -> boolean");

}  // namespace

// The body is empty on purpose of linking: a reference to this symbol makes the linker take this
// object file, and the registrations above with it, out of a static library.
void linkUiModNatives() {}
