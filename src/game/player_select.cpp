// Tool selection: the number keys 1 to 6 (one per tool group), the group step actions and the
// mouse wheel change "game.player.tool" among the enabled tools.
#include "audio/soundmanager.h"
#include "game/input/gameinput.h"
#include "game/player.h"
#include "tlib/base/tregistry.h"

namespace {

// Changes the selected tool through the registry key "game.player.tool", the one place the choice
// is kept here. updateToolSelection runs once per step: group keys and step actions first, then
// the display timer and its published flag, then the wheel, and last the group of whatever tool
// ended up selected. Both input paths build their lists with appendGroupList, so number keys and
// wheel agree on the order of tools. They share mToolSelectTime, the time since the last
// selection, which decides whether the display shows and whether a repeated key cycles.
constexpr float kSelectDisplayTime = 1.3f;
constexpr int kGroupCount = 6;

using ToolList = TInlineArray<TString, 24>;

bool scriptToolEnabled(Registry& registry, const ScriptTool& tool)
{
    return registry.getBool("game.tool." + tool.id + ".enabled");
}

int indexOf(const ToolList& list, const TString& id)
{
    for (int i = 0; i < list.count(); i++)
        if (list[i] == id)
            return i;
    return -1;
}

}  // namespace

// Only writes the registry key: the display timer is not restarted and no sound plays. Whether the
// tool is enabled is not checked.
void Player::selectTool(int id)
{
    if (game.registry)
        game.registry->setString("game.player.tool", getToolId(id));
}

void Player::selectToolByName(const TString& name)
{
    if (game.registry)
        game.registry->setString("game.player.tool", name);
}

void Player::playSelectSound(bool success)
{
    if (game.sound)
        (success ? game.sound->toolSelect : game.sound->toolSelectFail).play(1.0f);
}

// The enabled built-in tools of a group in id order, then the enabled script tools of that
// group in registration order.
static void appendGroupList(const Player& player, Registry& registry, int group, ToolList& out)
{
    // Id 0 is skipped, since findToolIndex uses it to mean "not a built-in tool".
    for (int id = 1; id < kToolCount; id++)
        if (player.mToolSettings[id].group == group && player.isToolEnabled(id))
            out.push(getToolId(id));
    for (const ScriptTool& tool : player.mScriptTools)
        if (tool.group == group && scriptToolEnabled(registry, tool))
            out.push(tool.id);
}

void Player::selectFromGroupKeys(const GameInput& input)
{
    Registry& registry = *game.registry;
    // Read once, before any write, so every group handled in this call is compared with the tool
    // held at its start.
    const TString current = registry.getString("game.player.tool");

    // The group actions step to the neighbouring group that has an enabled tool.
    int stepped = -1;
    const bool prev = input.wasActionPressed(INPUT_ACTION_TOOL_GROUP_PREV);
    const bool next = input.wasActionPressed(INPUT_ACTION_TOOL_GROUP_NEXT);
    if (prev || next) {
        TInlineArray<int32_t, 24> groups;
        // Keeps the groups ascending and without duplicates, which the neighbour search below
        // relies on. Adding 3, 1, 3 gives 1, 3.
        const auto addGroup = [&groups](int32_t g) {
            int i = 0;
            while (i < groups.count() && groups[i] < g)
                i++;
            if (i == groups.count() || groups[i] != g)
                groups.insertAt(i, g);
        };
        for (const ScriptTool& tool : mScriptTools)
            if (scriptToolEnabled(registry, tool))
                addGroup(tool.group);
        for (int id = 1; id < kToolCount; id++)
            if (isToolEnabled(id))
                addGroup(mToolSettings[id].group);
        if (!groups.isEmpty()) {
            bool currentEnabled = false;
            const int builtIn = findToolIndex(current);
            if (builtIn != 0) {
                currentEnabled = isToolEnabled(builtIn);
            } else {
                for (const ScriptTool& tool : mScriptTools)
                    if (tool.id == current)
                        currentEnabled = scriptToolEnabled(registry, tool);
            }
            // A current tool that is not enabled counts as group 1, so stepping starts from there.
            const int c = currentEnabled ? getToolGroup(current) : 1;
            // With no neighbour on that side the step stays in its own group; it does not wrap.
            // For groups 1, 3, 6 and current group 3, next gives 6 and previous gives 1; from 6,
            // next stays at 6. If both actions are pressed, next wins.
            stepped = c;
            if (next) {
                for (int g : groups)
                    if (g > c) {
                        stepped = g;
                        break;
                    }
            } else {
                for (int g : groups)
                    if (g < c)
                        stepped = g;
            }
        }
    }

    for (int g = 1; g <= kGroupCount; g++) {
        if (!input.wasKeyPressed('0' + g) && g != stepped)
            continue;
        ToolList list;
        appendGroupList(*this, registry, g, list);
        if (list.isEmpty()) {
            playSelectSound(false);
        } else {
            // While the display shows, the key cycles through its group; after it has gone the
            // group's first tool comes first. Stepping keeps the current tool when it is there.
            const int n = list.count();
            // An index of -1, from a hidden display or a tool of another group, makes the key
            // choose entry 0. With three tools and the display showing, index 2 gives (2 + 1) % 3
            // = 0, back to the first.
            const int i = mToolSelectTime < kSelectDisplayTime || stepped >= 0 ? indexOf(list, current) : -1;
            const int chosen = stepped >= 0 ? (i < 0 ? 0 : (i > n - 1 ? n - 1 : i)) : (i + 1) % n;
            registry.setString("game.player.tool", list[chosen]);
            playSelectSound(true);
        }
        // Restarted after a failure too, so pressing the key of an empty group also brings up the
        // display.
        mToolSelectTime = 0.0f;
    }
}

void Player::selectFromWheel(const GameInput& input)
{
    const int w = input.getMouseWheel();
    // While a body is held the wheel sets its distance instead, 0.25 per notch between 1.5 and
    // 3.0, and the tool stays as it is.
    if (mGrabBody) {
        mHoldDistanceTarget = clampf(mHoldDistanceTarget + 0.25f * float(w), 1.5f, 3.0f);
        return;
    }
    Registry& registry = *game.registry;
    // Holding a group's key keeps the wheel inside that group.
    int held = 0;
    // Counts down, so of several held keys the highest group wins: 2 and 5 together give 5.
    for (int g = kGroupCount; g >= 1 && held == 0; g--)
        if (input.isKeyDown('0' + g))
            held = g;
    ToolList list;
    for (int g = 1; g <= kGroupCount; g++)
        if (held == 0 || g == held)
            appendGroupList(*this, registry, g, list);
    const int n = list.count();
    if (n == 0)
        return;
    int i = indexOf(list, registry.getString("game.player.tool"));
    if (i < 0)
        i = 0;
    // A positive wheel value moves towards the start of the list, and the ends stop it rather than
    // wrap. At index 1 of five tools, a value of 3 gives -2, held to 0.
    int chosen = i - w;
    chosen = chosen < 0 ? 0 : (chosen > n - 1 ? n - 1 : chosen);
    registry.setString("game.player.tool", list[chosen]);
    if (chosen != i)
        playSelectSound(true);
    mToolSelectTime = 0.0f;
}

void Player::updateToolSelection(float dt, const GameInput& input)
{
    if (!game.registry)
        return;
    Registry& registry = *game.registry;
    // The lock lasts for one call: it is cleared as it is read, so whoever wants to keep selection
    // blocked must set it again each step. The display timer stands still meanwhile.
    if (registry.getBool("game.input.locktool")) {
        registry.clearKey("game.input.locktool");
        return;
    }
    const bool zoomed = mZoom != unzoomed();
    if (!zoomed)
        selectFromGroupKeys(input);

    // Advanced after the group keys, so a fresh selection counts from this step, and before the
    // flag is published. Using the tool jumps the timer to its limit, which hides the display at
    // once.
    mToolSelectTime += dt;
    if (input.wasActionPressed(INPUT_ACTION_USETOOL))
        mToolSelectTime = kSelectDisplayTime;
    registry.setBool("game.player.toolselect", mToolSelectTime < kSelectDisplayTime);

    if (!zoomed && input.getMouseWheel() != 0)
        selectFromWheel(input);

    // Comes last so that it reflects a change made by the keys or the wheel in this same step. An
    // unknown tool id gives group 0.
    registry.setInt("game.player.tool.group", getToolGroup(registry.getString("game.player.tool")));
}
