// The player's tools as data: the seventeen built-in tools with their fixed ids, text ids and
// display keys, the per-tool tuning read once from "data/tools_settings.xml" (one ToolSettings
// record per id, kept by the Player), and the record of a tool that a script registered.
// Everything else about tools lives in the key registry under "game.tool.<text id>".
// Plain values and pure functions; the player reads the settings file on the main thread.
//
//   ToolSettings settings[kToolCount];
//   loadToolSettingsFile("data/tools_settings.xml", settings);
//   int id = findToolIndex(registry.getString("game.player.tool"));   // 0 for none or a script tool
#pragma once

#include <cstdint>

#include "tlib/base/tquat.h"
#include "tlib/base/tstring.h"

class Registry;

enum ToolId : int32_t {
    TOOL_NONE = 0,
    TOOL_SLEDGE = 1,
    TOOL_SPRAYCAN = 2,
    TOOL_EXTINGUISHER = 3,
    TOOL_BLOWTORCH = 4,
    TOOL_SHOTGUN = 5,
    TOOL_PLANK = 6,
    TOOL_PIPEBOMB = 7,
    TOOL_GUN = 8,
    TOOL_BOMB = 9,
    TOOL_WIRE = 10,
    TOOL_ROCKET = 11,
    TOOL_BOOSTER = 12,
    TOOL_LEAFBLOWER = 13,
    TOOL_TURBO = 14,
    TOOL_EXPLOSIVE = 15,
    TOOL_RIFLE = 16,
    TOOL_STEROID = 17,
};
// Ids 0 ("none") to 17.
constexpr int kToolCount = 18;
// Script tools are published with index kFirstScriptToolIndex + their position in the list.
constexpr int kFirstScriptToolIndex = 18;

// The tuning of one built-in tool. Record 0 ("none") holds what applies while not zoomed.
struct ToolSettings {
    TString path;                           // resource path of the tool's voxel model
    float toolRecoil = 0.0f;                // kick of the held model after a shot
    float bodyRecoil = 0.0f;                // kick of the camera after a shot
    TVec3 pos;                              // held position relative to the view
    TQuat rot;                              // held rotation
    float cooldown = 0.0f;                  // seconds between two uses
    int32_t group = 0;                      // selection group 1..6; 0 puts it in none
    float targetZoom = 1.0f;                // zoom factor while zoomed; 1: cannot zoom
    float timeToZoom = 0.2f;                // length of the zoom transition
    float zoomMouseSensitivity = 1.0f;      // look sensitivity with the mouse while zoomed
    float zoomControllerSensitivity = 1.0f; // the same for gamepads
    bool holdAsRepeat = false;              // holding use repeats the tool
};

// A tool registered by a script.
struct ScriptTool {
    TString id;
    TString name;   // display name
    TString file;   // the model file to open, resolved once by the registering script; "" for none
    int32_t group = 6;
    TString owner;  // the mod whose script registered it (its id); "" for the game's and a level's
};

// "none", "sledge" ... "steroid" for 0..17; "" outside.
TString getToolId(int id);
// "TOOL_NAME_NONE" ... "TOOL_NAME_STEROID" for 0..17; "" outside.
TString getToolDisplayKey(int id);
// 1..17 when the text equals a built-in text id exactly (case-sensitive), else 0.
int findToolIndex(const TString& text);

// Reads a settings file into the records: a root element, one element per tool naming it by
// the attribute "name", one element per setting carrying "value". Unknown tool names (and
// "none") go to record 0; missing values keep what the record holds. A file that does not load
// leaves every record as it was, without a message.
void loadToolSettingsFile(const TString& path, ToolSettings settings[kToolCount]);

// "game.tool.wire.color" when the key exists, else (0.9, 0.8, 0.2, 1).
TColor getWireColor(Registry& registry);
