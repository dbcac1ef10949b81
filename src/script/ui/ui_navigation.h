// ScriptUiNavigation: focus navigation over what the scripts' UIs drew. Every navigable item
// (buttons, bare boxes of UiNavComponent, nested groups) registers a rectangle in target pixels
// while the scripts draw; once per frame, after every script has drawn, update links each
// component to its nearest neighbour in the four directions within its group, and the menu
// direction actions move the focus along those links. Widgets ask isInFocus, against the
// tables built at the end of the previous frame. One context per process, made on first use
// and shared by every UI; main thread only (the first-use construction is thread-safe).
//
//   ScriptUiNavigation& nav = ScriptUiNavigation::instance();
//   TString id = nav.registerGeneratedComponent(rect, ui);   // while drawing
//   nav.update(gameInput);                                   // the game frame, after drawing
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tstring.h"

class GameInput;

// Width, height, x, y in target pixels (y down).
struct UiNavRect {
    int32_t width = 0;
    int32_t height = 0;
    int32_t x = 0;
    int32_t y = 0;

    bool hasArea() const { return width != 0 && height != 0; }
    // Both have area and they overlap, touching edges included.
    bool overlaps(const UiNavRect& other) const;
    void centre(float& cx, float& cy) const;
};

class ScriptUiNavigation {
public:
    // The group stack holds the root and 31 open groups.
    static constexpr int32_t kGroupStackSize = 32;

    struct ComponentNode {
        TString id;
        UiNavRect rect;
        int32_t depth = 0;  // the depth of its group + 1
        TString up, down, right, left;
        int32_t groupId = 0;
        int32_t childGroupId = -1;  // the nested group a group component stands for
    };

    struct GroupNode {
        int32_t id = 0;
        TString name;
        uint8_t actions[4] = {37, 38, 39, 40};  // menu_left, menu_right, menu_up, menu_down
        UiNavRect rect;
        int32_t componentCount = 0;
        int32_t depth = 0;
    };

    static ScriptUiNavigation& instance();

    // The root group alone, the group stack at the root.
    void reset();

    // ---- While the scripts draw ----------------------------------------------------------------
    // Registers a plain component "NAV_COMP_" + the counter into the open group and returns its
    // id (also when registration is closed; the counter then stays).
    TString registerGeneratedComponent(const UiNavRect& rect);
    // Opens a group; false (nothing changed) when the stack is full. `name` is the group's name.
    bool beginGroup(const TString& name, TString& openName);
    // Closes the open group; false when none is open.
    bool endGroup();
    // Sets the rectangle of the open group (the root when none is open); false when the stack
    // names no group.
    bool setGroupRect(const UiNavRect& rect);
    void setSkipUpdate() { skipUpdate = true; }
    void setRegistrationClosed(bool closed) { registrationClosed = closed; }
    void clearComponents() { components.clear(); }
    void forceFocus(const TString& id);

    // ---- Queries -------------------------------------------------------------------------------
    bool isInFocus(const TString& id) const;
    // The focused component's rectangle, or that of the group component `level` groups up;
    // false (all zeros) when there is none.
    bool focusedRect(int32_t level, UiNavRect& out) const;
    const TString& getFocusedId() const { return focusedId; }
    const GroupNode* findGroup(int32_t id) const;
    const ComponentNode* findComponent(const TString& id) const;
    int32_t openGroupId() const { return groupStack[groupTop]; }
    int32_t groupStackTop() const { return groupTop; }

    // ---- Once per frame ------------------------------------------------------------------------
    void update(const GameInput& input);

    // ---- State ---------------------------------------------------------------------------------
    TArray<ComponentNode> components;
    int32_t componentCounter = 0;
    THashMap<int32_t, THashMap<TString, ComponentNode>> componentTables;
    TString focusedId;
    ComponentNode focusedNode;
    TString forcedFocusId;
    bool skipUpdate = false;
    bool registrationClosed = false;
    TArray<GroupNode> groups;  // sorted by id
    int32_t groupCounter = 0;
    int32_t groupStack[kGroupStackSize] = {};
    int32_t groupTop = 0;

private:
    ScriptUiNavigation() { reset(); }

    GroupNode* findGroupMutable(int32_t id);
    void insertGroup(const GroupNode& group);
    void removeGroup(int32_t id);
    // The component of a group that stands for a nested group.
    const ComponentNode* groupComponentOf(int32_t groupId) const;
    void link(ComponentNode& c, int32_t direction);
    void moveFocus(const GameInput& input);
    void setFocus(const ComponentNode& c);
    void focusIntoGroup(int32_t groupId);
    // Gives the focus to a component found by id: a plain one takes it, a group passes it on.
    void focusComponent(const ComponentNode& c);
};
