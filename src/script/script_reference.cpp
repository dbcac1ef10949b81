// Builds the script reference from the registration lists: one section per list, one table per
// group of natives (the file that registers them), functions sorted by name within a group, so
// the text depends on the lists alone and not on the order the linker put their nodes in.
#include "script/script_reference.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "script/script_natives.h"
#include "tlib/script/tscript_registration.h"

namespace {

struct Entry {
    std::string name, arguments, results;
    bool internalOnly = false;
};

// "src/script/ui/ui_natives_text.cpp" -> "text"; "script_saved_shape_natives.cpp" -> "saved shape".
std::string groupOf(const char* source)
{
    std::string file = source;
    const size_t slash = file.find_last_of("/\\");
    if (slash != std::string::npos)
        file = file.substr(slash + 1);
    const size_t dot = file.rfind('.');
    if (dot != std::string::npos)
        file = file.substr(0, dot);
    for (const char* prefix : {"ui_natives_", "script_", "ui_"})
        if (file.compare(0, strlen(prefix), prefix) == 0) {
            file = file.substr(strlen(prefix));
            break;
        }
    const std::string suffix = "_natives";
    if (file.size() > suffix.size() && file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0)
        file = file.substr(0, file.size() - suffix.size());
    std::replace(file.begin(), file.end(), '_', ' ');
    return file;
}

// A table cell: the bar and line breaks would end the cell.
std::string cell(std::string text)
{
    std::string out;
    for (char c : text) {
        if (c == '|')
            out += "\\|";
        else if (c == '\n')
            out += ' ';
        else
            out += c;
    }
    return out.empty() ? "?" : out;
}

Entry entryOf(const ScriptFunctionRegistration& node)
{
    Entry e;
    e.name = node.name;
    e.internalOnly = node.internalOnly;
    const std::string signature = node.signature;
    const size_t arrow = signature.find(" -> ");
    if (arrow == std::string::npos) {
        e.arguments = signature.empty() ? "?" : signature;
        e.results = "?";
    } else {
        e.arguments = signature.substr(0, arrow);
        e.results = signature.substr(arrow + 4);
    }
    return e;
}

const struct {
    ScriptFunctionList list;
    const char* title;
    const char* who;
} kLists[] = {
    {SCRIPT_LIST_CORE, "Core", "Every script gets these: the clock, tweens, events, the registry, parameters, input, game "
                               "flow, the platform and localisation."},
    {SCRIPT_LIST_MATHS, "Maths", "Every script gets these: vectors, quaternions and transforms (a vector is a table "
                                 "{x, y, z}, a quaternion {x, y, z, w}, a transform {pos = vector, rot = quaternion})."},
    {SCRIPT_LIST_GAME, "Game", "Scripts that play in a level get these: level, tool and mod scripts (a mod's main.lua)."},
    {SCRIPT_LIST_UI, "UI", "Scripts that define `draw` get these, for use inside `draw` (from the main chunk they are "
                           "not there yet). Text needs a font first: `UiFont(path, size)`, then `UiText`."},
};

}  // namespace

TString scriptReferenceMarkdown()
{
    linkScriptNatives();
    std::string out;
    out += "# Script reference\n\n";
    out += "<!-- Made from the engine's registration lists by tools/scriptref; do not edit by hand. Regenerate:\n";
    out += "     build/release/tools/scriptref/scriptref docs/script-reference.md -->\n\n";
    out += "Every function the engine offers to Lua 5.1 scripts, by list and group, with its arguments and results "
           "in order. An argument with a value in brackets, such as \"radius (number, 0)\", may be left out and then "
           "takes that value; \"none\" is no argument or no result. A handle is an entity's number (0 is none); a "
           "handle of the wrong kind gets the function's default answer and an ERROR in the log. The column \"mods\" "
           "says whether a local mod's script may call the function: \"no\" marks those for the game's own scripts, "
           "which fail a local mod's call with the error \"<name> function is only for internal usage\". How a mod "
           "is made and where its output goes: [modding.md](modding.md). A number given to a body, shape, joint or "
           "the world that is not finite is refused, and one past the world's bounds is cut to them, with one WARNING "
           "naming the function ([scripting.md](scripting.md), World scripting).\n";
    for (const auto& l : kLists) {
        std::map<std::string, std::vector<Entry>> groups;
        size_t count = 0;
        for (const ScriptFunctionRegistration* n = scriptFunctionList(l.list); n; n = n->next) {
            // Test programs register natives of their own, all named "Test...".
            if (std::string(n->name).compare(0, 4, "Test") == 0)
                continue;
            groups[groupOf(n->source)].push_back(entryOf(*n));
            count++;
        }
        out += "\n## " + std::string(l.title) + " (" + std::to_string(count) + ")\n\n" + l.who + "\n";
        for (auto& [group, entries] : groups) {
            std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
            out += "\n### " + std::string(l.title) + ": " + group + "\n\n";
            out += "| function | arguments | results | mods |\n|---|---|---|---|\n";
            for (const Entry& e : entries)
                out += "| `" + e.name + "` | " + cell(e.arguments) + " | " + cell(e.results) + " | " +
                       (e.internalOnly ? "no" : "yes") + " |\n";
        }
    }
    return TString(out.c_str(), int32_t(out.size()));
}
