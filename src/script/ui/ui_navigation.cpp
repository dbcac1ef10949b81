/*
 * Gathers the rectangles of one frame's widgets and groups, then turns them into a graph along
 * which directional input moves a single focus. During the frame, registration fills a flat list
 * of components, and a closing group adds itself to its parent as one more component. update()
 * sorts that list into one table per group, links neighbours, moves the focus and empties the
 * lists for the next frame. The tables outlive that cleanup, so focus queries made while the next
 * frame registers are answered from the previous one.
 */
#include "script/ui/ui_navigation.h"

#include <mutex>

#include "game/input/gameinput.h"
#include "script/ui/ui_game_link.h"

namespace {

// The values pair up so that direction ^ 1 is the opposite: 0 and 1 swap left and right, 2 and 3
// swap up and down. They also index a group's actions, so the order must stay.
enum Direction : int32_t { kLeft = 0, kRight = 1, kUp = 2, kDown = 3 };

TString& linkOf(ScriptUiNavigation::ComponentNode& c, int32_t direction)
{
    switch (direction) {
    case kLeft:
        return c.left;
    case kRight:
        return c.right;
    case kUp:
        return c.up;
    default:
        return c.down;
    }
}

const TString& linkOf(const ScriptUiNavigation::ComponentNode& c, int32_t direction)
{
    // The cast lets both overloads share one switch; the result goes out as const again, so
    // nothing is written through it.
    return linkOf(const_cast<ScriptUiNavigation::ComponentNode&>(c), direction);
}

// Squared distance between centres; comparing needs no square root, but limits held against it
// must be squared too.
float distanceSquared(const UiNavRect& a, const UiNavRect& b)
{
    float ax, ay, bx, by;
    a.centre(ax, ay);
    b.centre(bx, by);
    return (ax - bx) * (ax - bx) + (ay - by) * (ay - by);
}

// K lies in direction d of C: beyond C's centre by a tenth of C's size.
bool liesTowards(const UiNavRect& c, const UiNavRect& k, int32_t direction)
{
    float cx, cy, kx, ky;
    c.centre(cx, cy);
    k.centre(kx, ky);
    switch (direction) {
    case kLeft:
        return cx - 0.1f * float(c.width) > kx;
    case kRight:
        return kx > cx + 0.1f * float(c.width);
    case kUp:
        // Up means the smaller y. With a centre at 100 and a height of 50, the other centre must
        // be below 95, so items in nearly the same row are not taken as being above.
        return cy - 0.1f * float(c.height) > ky;
    default:
        return ky > cy + 0.1f * float(c.height);
    }
}

}  // namespace

bool UiNavRect::overlaps(const UiNavRect& o) const
{
    // Touching edges count as overlap: a box at x 0 of width 10 meets one at x 10. A rectangle
    // without area overlaps nothing.
    return hasArea() && o.hasArea() && o.x + o.width >= x && x + width >= o.x && o.y + o.height >= y &&
           y + height >= o.y;
}

void UiNavRect::centre(float& cx, float& cy) const
{
    // Integer halves: x 10 and width 5 give 12, not 12.5.
    cx = float(x + width / 2);
    cy = float(y + height / 2);
}

ScriptUiNavigation& ScriptUiNavigation::instance()
{
    // Built on first use by whichever UI native asks first; the construction is guarded.
    static ScriptUiNavigation* navigation = new ScriptUiNavigation();
    return *navigation;
}

// Leaves just the root group, id 0, open at the bottom of the stack. Components and the counters
// are not touched here; update() clears those itself.
void ScriptUiNavigation::reset()
{
    groups.clear();
    GroupNode root;
    root.id = 0;
    root.name = "GROUP_0";
    groups.push(root);
    groupStack[0] = 0;
    groupTop = 0;
}

// ---- Groups --------------------------------------------------------------------------------------

const ScriptUiNavigation::GroupNode* ScriptUiNavigation::findGroup(int32_t id) const
{
    // Binary search, which relies on insertGroup keeping the array ordered by id.
    int32_t lo = 0, hi = groups.count() - 1;
    while (lo <= hi) {
        const int32_t mid = (lo + hi) / 2;
        if (groups[mid].id == id)
            return &groups[mid];
        if (groups[mid].id < id)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return nullptr;
}

ScriptUiNavigation::GroupNode* ScriptUiNavigation::findGroupMutable(int32_t id)
{
    // The pointer goes into the array, so don't hold it across an insertion or removal of groups.
    return const_cast<GroupNode*>(findGroup(id));
}

void ScriptUiNavigation::insertGroup(const GroupNode& group)
{
    int32_t at = 0;
    while (at < groups.count() && groups[at].id < group.id)
        at++;
    // An id already present keeps its first entry.
    if (at < groups.count() && groups[at].id == group.id)
        return;
    groups.insertAt(at, group);
}

void ScriptUiNavigation::removeGroup(int32_t id)
{
    for (int32_t i = 0; i < groups.count(); i++) {
        if (groups[i].id == id) {
            groups.removeAt(i);
            return;
        }
    }
}

bool ScriptUiNavigation::beginGroup(const TString& name, TString& openName)
{
    // A refused begin pushes nothing, so a matching endGroup would close the enclosing group
    // instead.
    if (groupTop + 1 >= kGroupStackSize)
        return false;
    groupCounter++;
    GroupNode group;
    group.id = groupCounter;
    group.name = name.isEmpty() ? TString::format("GROUP_%d", groupCounter) : name;
    groupStack[++groupTop] = group.id;
    // Depth is the stack position: a group opened directly in the root has depth 1.
    group.depth = groupTop;
    insertGroup(group);
    const GroupNode* top = findGroup(groupStack[groupTop]);
    openName = top ? top->name : group.name;
    return true;
}

bool ScriptUiNavigation::endGroup()
{
    // The root at position 0 can't be closed.
    if (groupTop < 1 || groupTop >= kGroupStackSize)
        return false;
    const GroupNode* found = findGroup(groupStack[groupTop]);
    if (!found)
        return false;
    // A copy, because removeGroup below shifts the array the pointer leads into.
    const GroupNode group = *found;

    UiNavRect rect = group.rect;
    // A rectangle set through setGroupRect wins; otherwise the group spans its direct components.
    // Nested groups count as well, since closing them added a component here.
    if (!rect.hasArea()) {
        rect = UiNavRect();
        bool any = false;
        int32_t x1 = 0, y1 = 0;
        for (const ComponentNode& c : components) {
            if (c.groupId != group.id)
                continue;
            if (!any) {
                rect.x = c.rect.x;
                rect.y = c.rect.y;
                x1 = c.rect.x + c.rect.width;
                y1 = c.rect.y + c.rect.height;
                any = true;
            } else {
                rect.x = c.rect.x < rect.x ? c.rect.x : rect.x;
                rect.y = c.rect.y < rect.y ? c.rect.y : rect.y;
                x1 = c.rect.x + c.rect.width > x1 ? c.rect.x + c.rect.width : x1;
                y1 = c.rect.y + c.rect.height > y1 ? c.rect.y + c.rect.height : y1;
            }
        }
        if (any) {
            // Boxes 20 by 10 at (10, 10) and 10 by 10 at (40, 5) give x 10, y 5, x1 50, y1 20,
            // hence 40 by 15.
            rect.width = x1 - rect.x;
            rect.height = y1 - rect.y;
        }
    }

    // Popped first, so that the top of the stack below names the parent.
    groupTop--;
    if (group.componentCount == 0)
        removeGroup(group.id);
    if (rect.hasArea() && group.componentCount > 0 && !registrationClosed) {
        GroupNode* parent = findGroupMutable(groupStack[groupTop]);
        ComponentNode c;
        c.id = group.name;
        c.rect = rect;
        c.depth = (parent ? parent->depth : 0) + 1;
        c.groupId = groupStack[groupTop];
        // This marks the component as standing for a group: focus given to it descends into that
        // group instead of resting on it.
        c.childGroupId = group.id;
        components.push(c);
        // Counted in the parent too, so that a parent holding nothing but groups isn't dropped as
        // empty.
        if (parent)
            parent->componentCount++;
        componentCounter++;
    }
    return true;
}

// Applies to the group open at the moment, so it has to come before that group's endGroup.
bool ScriptUiNavigation::setGroupRect(const UiNavRect& rect)
{
    if (groupTop < 0 || groupTop >= kGroupStackSize)
        return false;
    GroupNode* group = findGroupMutable(groupStack[groupTop]);
    if (!group)
        return false;
    group->rect = rect;
    return true;
}

// ---- Components ----------------------------------------------------------------------------------

TString ScriptUiNavigation::registerGeneratedComponent(const UiNavRect& rect)
{
    // The number follows the order of registration and restarts each frame, so a widget keeps its
    // id, and with it the focus, while the items before it stay the same. Once registration is
    // closed the id is still returned, but nothing is added.
    const TString id = TString::format("NAV_COMP_%d", componentCounter);
    if (registrationClosed)
        return id;
    componentCounter++;
    ComponentNode c;
    c.id = id;
    c.rect = rect;
    GroupNode* group = findGroupMutable(groupStack[groupTop]);
    c.depth = (group ? group->depth : 0) + 1;
    c.groupId = groupStack[groupTop];
    components.push(c);
    if (group)
        group->componentCount++;
    return id;
}

// The request waits for an update that has components and is dropped there, found or not. An empty
// id cancels a request and clears the current focus at once.
void ScriptUiNavigation::forceFocus(const TString& id)
{
    forcedFocusId = id;
    if (id.isEmpty())
        focusedId = TString();
}

const ScriptUiNavigation::ComponentNode* ScriptUiNavigation::findComponent(const TString& id) const
{
    if (id.isEmpty())
        return nullptr;
    for (const auto& table : componentTables)
        if (const ComponentNode* c = table.second.findValue(id))
            return c;
    return nullptr;
}

const ScriptUiNavigation::ComponentNode* ScriptUiNavigation::groupComponentOf(int32_t groupId) const
{
    // No component stands for the root, so climbing outwards ends there with null.
    for (const auto& table : componentTables)
        for (const auto& entry : table.second)
            if (entry.second.childGroupId == groupId)
                return &entry.second;
    return nullptr;
}

// ---- Queries -------------------------------------------------------------------------------------

bool ScriptUiNavigation::isInFocus(const TString& id) const
{
    if (!uiGameLink().focusNavigationActive())
        return false;
    const ComponentNode* c = findComponent(id);
    if (!c)
        return false;
    // A negative child group marks a plain component. For these a pending forced focus hides the
    // current one, so two of them don't both report focus in the meantime.
    if (c->childGroupId < 0)
        return !forcedFocusId.isEmpty() ? forcedFocusId == id : focusedId == id;
    if (forcedFocusId == id)
        return true;
    // A group holds the focus when one of its own components does. Groups nest at most as deep
    // as the stack, so the walk ends.
    const THashMap<TString, ComponentNode>* table = componentTables.findValue(c->childGroupId);
    if (!table)
        return false;
    for (const auto& entry : *table)
        if (entry.second.id != id && isInFocus(entry.second.id))
            return true;
    return false;
}

bool ScriptUiNavigation::focusedRect(int32_t level, UiNavRect& out) const
{
    out = UiNavRect();
    const ComponentNode* c = findComponent(focusedId);
    // Level 0 is the focused item itself; each further level goes out to the component of the
    // enclosing group, and going past the outermost gives false.
    for (int32_t i = 0; c && i < level; i++)
        c = groupComponentOf(c->groupId);
    if (!c)
        return false;
    out = c->rect;
    return true;
}

// ---- The frame's update --------------------------------------------------------------------------

void ScriptUiNavigation::link(ComponentNode& c, int32_t direction)
{
    THashMap<TString, ComponentNode>* table = componentTables.findValue(c.groupId);
    if (!table)
        return;
    ComponentNode* best = nullptr;
    // Compared with squared distances, so centres more than about 31,600 units apart are never
    // linked.
    float bestDistance = 1e9f;
    for (auto& entry : *table) {
        ComponentNode& k = entry.second;
        if (k.id == c.id || !liesTowards(c.rect, k.rect, direction))
            continue;
        const float d = distanceSquared(c.rect, k.rect);
        if (d < bestDistance) {
            bestDistance = d;
            best = &k;
        }
    }
    linkOf(c, direction) = best ? best->id : TString();
    if (!best)
        return;
    // The neighbour links back unless it already links to a nearer component.
    TString& back = linkOf(*best, direction ^ 1);
    // Take centres at 0, 100 and 200 in a row, registered as A, C, B. C first links with A; then B
    // finds A on its left at 10,000, nearer than C at 40,000, so A's right becomes B. C's left
    // changes to B the same way. On equal distances the older link stays.
    const ComponentNode* named = back.isEmpty() ? nullptr : table->findValue(back);
    if (!named || distanceSquared(best->rect, named->rect) > bestDistance)
        back = c.id;
}

void ScriptUiNavigation::update(const GameInput& input)
{
    componentTables.clear();
    for (ComponentNode& c : components) {
        ComponentNode node = c;
        // The table must exist before link(), which gives up without one.
        if (!componentTables.contains(node.groupId))
            componentTables.set(node.groupId, THashMap<TString, ComponentNode>());
        // The node isn't in the table yet, so it sees just the components registered before it;
        // links from those to this node come from the back links.
        for (int32_t d = kLeft; d <= kDown; d++)
            link(node, d);
        componentTables.findValue(node.groupId)->set(node.id, node);
    }

    if (!components.isEmpty()) {
        // A forced focus takes effect even when skipUpdate is set.
        if (!forcedFocusId.isEmpty()) {
            if (const ComponentNode* c = findComponent(forcedFocusId))
                focusComponent(*c);
            else
                moveFocus(input);
            forcedFocusId = TString();
        } else if (!skipUpdate) {
            moveFocus(input);
        }
    }

    components.clear();
    componentCounter = 0;
    // Groups are reset after the focus has moved, because moveFocus reads their actions.
    reset();
    groupCounter = 0;
    skipUpdate = false;
    registrationClosed = false;
}

void ScriptUiNavigation::setFocus(const ComponentNode& c)
{
    focusedId = c.id;
    // Kept as a copy since the tables are rebuilt every update; its rectangle tells where to look
    // for a successor if the item disappears.
    focusedNode = c;
}

void ScriptUiNavigation::focusComponent(const ComponentNode& c)
{
    if (c.childGroupId >= 0)
        focusIntoGroup(c.childGroupId);
    else
        setFocus(c);
}

void ScriptUiNavigation::focusIntoGroup(int32_t groupId)
{
    // Without a focused item the search starts from (0, 0), so the component whose centre is
    // nearest the origin wins.
    float rx = 0.0f, ry = 0.0f;
    if (const ComponentNode* focused = findComponent(focusedId))
        focused->rect.centre(rx, ry);
    // Each step descends one group; a group component can only name a group begun after its
    // own, but the walk is bounded all the same.
    for (int32_t step = 0; step < kGroupStackSize * 4; step++) {
        const THashMap<TString, ComponentNode>* table = componentTables.findValue(groupId);
        if (!table)
            return;
        const ComponentNode* best = nullptr;
        float bestDistance = 1e9f;
        for (const auto& entry : *table) {
            float cx, cy;
            entry.second.rect.centre(cx, cy);
            const float d = (cx - rx) * (cx - rx) + (cy - ry) * (cy - ry);
            if (d < bestDistance) {
                bestDistance = d;
                best = &entry.second;
            }
        }
        if (!best)
            return;
        if (best->childGroupId < 0) {
            setFocus(*best);
            return;
        }
        groupId = best->childGroupId;
    }
}

void ScriptUiNavigation::moveFocus(const GameInput& input)
{
    const UiGameLink& game = uiGameLink();
    const TVec2 motion = input.getMouseDelta();
    // Moving a visible cursor takes over from directional focus, and presses in that frame are
    // ignored.
    if ((motion.x != 0.0f || motion.y != 0.0f) && game.cursorShown()) {
        if (findComponent(focusedId))
            focusedId = TString();
        return;
    }
    if ((input.lastDevice == 2 || game.focusNavigationActive()) && focusedId.isEmpty()) {
        focusedId = TString();
        focusIntoGroup(0);
        return;
    }
    if (focusedId.isEmpty())
        return;

    if (!findComponent(focusedId)) {
        // The focused item is gone: the deepest item over its old place takes the focus.
        const ComponentNode* best = nullptr;
        for (const auto& table : componentTables)
            for (const auto& entry : table.second)
                if (entry.second.rect.overlaps(focusedNode.rect) && (!best || entry.second.depth > best->depth))
                    best = &entry.second;
        if (!best) {
            focusedId = TString();
            return;
        }
        focusComponent(*best);
    }

    // Looked up again, because the focus may just have passed to a replacement, which then handles
    // this frame's press.
    const ComponentNode* focused = findComponent(focusedId);
    if (!focused)
        return;
    const GroupNode* group = findGroup(focused->groupId);
    const uint8_t defaults[4] = {37, 38, 39, 40};
    const uint8_t* actions = group ? group->actions : defaults;
    int32_t direction = -1;
    // The first pressed direction in enum order wins: left and down together move left.
    for (int32_t d = kLeft; d <= kDown && direction < 0; d++)
        if (input.wasActionPressed(actions[d]))
            direction = d;
    if (direction < 0)
        return;

    TString target = linkOf(*focused, direction);
    int32_t groupId = focused->groupId;
    // With no neighbour inside the group, the search climbs: the last button of a column asks the
    // column's own component for its link, then the group around that, until a link is found or
    // the root is reached.
    for (int32_t step = 0; target.isEmpty() && groupId != 0 && step < kGroupStackSize * 4; step++) {
        const ComponentNode* groupComponent = groupComponentOf(groupId);
        if (!groupComponent)
            break;
        target = linkOf(*groupComponent, direction);
        groupId = groupComponent->groupId;
    }
    if (target.isEmpty())
        return;
    if (const ComponentNode* c = findComponent(target))
        focusComponent(*c);
    else
        focusedId = TString();
}
