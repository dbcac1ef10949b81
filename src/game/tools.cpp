/*
 * Keeps one table of the built-in tools' text ids and display keys, and turns an index into either
 * text or a text id back into an index. The loader walks a settings file on two levels: each outer
 * element's name is looked up in that table to choose a record, and the elements inside it
 * overwrite single fields there. Nothing is kept between calls, since the caller owns the records.
 * The wire colour comes from the registry, with a fixed fallback.
 */
#include "game/tools.h"

#include "tlib/base/tregistry.h"
#include "tlib/base/txml.h"

namespace {

struct ToolName {
    const char* id;
    const char* displayKey;
};

// The position of a row is the tool's id, so the rows must stay in the order of ToolId, with
// kToolCount rows in all.
const ToolName kToolNames[kToolCount] = {
    {"none", "TOOL_NAME_NONE"},
    {"sledge", "TOOL_NAME_SLEDGE"},
    {"spraycan", "TOOL_NAME_SPRAY_CAN"},
    {"extinguisher", "TOOL_NAME_FIRE_EXTINGUISHER"},
    {"blowtorch", "TOOL_NAME_BLOWTORCH"},
    {"shotgun", "TOOL_NAME_SHOTGUN"},
    {"plank", "TOOL_NAME_PLANK"},
    {"pipebomb", "TOOL_NAME_PIPE_BOMB"},
    {"gun", "TOOL_NAME_GUN"},
    {"bomb", "TOOL_NAME_BOMB"},
    {"wire", "TOOL_NAME_CABLE"},
    {"rocket", "TOOL_NAME_ROCKET_LAUNCHER"},
    {"booster", "TOOL_NAME_ROCKET_BOOSTER"},
    {"leafblower", "TOOL_NAME_LEAF_BLOWER"},
    {"turbo", "TOOL_NAME_VEHICLE_THRUSTER"},
    {"explosive", "TOOL_NAME_NITROGLYCERIN"},
    {"rifle", "TOOL_NAME_HUNTING_RIFLE"},
    {"steroid", "TOOL_NAME_STEROID"},
};

// The first n white-space separated words of the attribute as floats; false when absent.
bool readFloats(const TXmlReader& xml, float* out, int n)
{
    TString text;
    if (!xml.getAttribute("value", text))
        return false;
    // Blanks, tabs and line breaks all separate words.
    const TArray<TString> words = text.splitWords(' ');
    // Words that are missing count as 0 and surplus ones are ignored: "1 2" read as a position
    // gives (1, 2, 0).
    for (int i = 0; i < n; i++)
        out[i] = i < words.count() ? words[i].toFloat() : 0.0f;
    return true;
}

void readSetting(const TXmlReader& xml, const TString& element, ToolSettings& s)
{
    TString text;
    if (element == "path") {
        xml.getAttribute("value", s.path);
    } else if (element == "tool_recoil") {
        xml.getAttributeFloat("value", s.toolRecoil);
    } else if (element == "body_recoil") {
        xml.getAttributeFloat("value", s.bodyRecoil);
    } else if (element == "pos") {
        float v[3];
        if (readFloats(xml, v, 3))
            s.pos = TVec3(v[0], v[1], v[2]);
    } else if (element == "rot") {
        float v[4];
        if (readFloats(xml, v, 4))
            s.rot = TQuat(v[0], v[1], v[2], v[3]);
    } else if (element == "cooldown") {
        xml.getAttributeFloat("value", s.cooldown);
    } else if (element == "group") {
        xml.getAttributeInt("value", s.group);
    } else if (element == "target_zoom") {
        xml.getAttributeFloat("value", s.targetZoom);
    } else if (element == "time_to_zoom") {
        xml.getAttributeFloat("value", s.timeToZoom);
    } else if (element == "zoom_mouse_sensitivity") {
        xml.getAttributeFloat("value", s.zoomMouseSensitivity);
    } else if (element == "zoom_controller_sensitivity") {
        xml.getAttributeFloat("value", s.zoomControllerSensitivity);
    } else if (element == "hold_as_repeat") {
        // Just the exact text "true" switches it on; "1" or "True" switches it off.
        if (xml.getAttribute("value", text))
            s.holdAsRepeat = text == "true";
    }
}

}  // namespace

TString getToolId(int id)
{
    return id >= 0 && id < kToolCount ? TString(kToolNames[id].id) : TString();
}

TString getToolDisplayKey(int id)
{
    return id >= 0 && id < kToolCount ? TString(kToolNames[id].displayKey) : TString();
}

int findToolIndex(const TString& text)
{
    // Starts at 1 because 0 doubles as "not found", so "none" and an unknown id give the same
    // result.
    for (int id = 1; id < kToolCount; id++)
        if (text == kToolNames[id].id)
            return id;
    return 0;
}

void loadToolSettingsFile(const TString& path, ToolSettings settings[kToolCount])
{
    TXmlReader xml;
    if (!xml.load(path.c_str()) || !xml.isValid())
        return;
    for (bool more = xml.enter(); more && xml.isValid(); more = xml.next()) {
        TString name("none");
        xml.getAttribute("name", name);
        // Two elements with the same name fill the same record; where both carry a setting, the
        // later one wins.
        ToolSettings& record = settings[findToolIndex(name)];
        for (bool inner = xml.enter(); inner && xml.isValid(); inner = xml.next())
            readSetting(xml, xml.getName(), record);
        // Goes back up to the tool's element, so that the outer next() moves on to the following
        // tool and not within this one's settings.
        xml.leave();
    }
    xml.leave();
}

TColor getWireColor(Registry& registry)
{
    // Asks for the key first, so that a colour that was set is used as it is and the fallback
    // stands in just for an absent key.
    if (registry.hasKey("game.tool.wire.color"))
        return registry.getColor("game.tool.wire.color");
    return TColor(0.9f, 0.8f, 0.2f, 1.0f);
}
