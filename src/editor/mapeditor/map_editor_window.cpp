// The user's side of the map editor: the "Map editor" window, the per-frame pointer and keys,
// the brush outline and the line tool's cubic curve with draggable control points.
#include <algorithm>
#include <cmath>

#include "editor/editor.h"
#include "editor/entities/entitytypes.h"
#include "editor/mapeditor/map_editor.h"
#include "editor/view/editor_view.h"
#include "game/input/tinput.h"
#include <imgui.h>
#include <imgui_internal.h>

using EditorEntities::ScriptParam;
using EditorEntities::VoxScript;

namespace {

constexpr int kLmb = 1;
const TColor kWhite{1.0f, 1.0f, 1.0f, 1.0f};
const TColor kHandle{0.0f, 1.0f, 1.0f, 0.5f};
const TColor kHandleDragged{0.0f, 1.0f, 1.0f, 1.0f};

// A script that doesn't declare the parameter gets no creation form for it: drawWindow asks this
// for "grass" and "file" before offering either one.
bool hasParam(const VoxScript& e, const char* name)
{
    for (const ScriptParam& p : e.params)
        if (p.name == name)
            return true;
    return false;
}

// A one-line field bound to a parameter of the terrain's script.
void paramField(VoxScript& e, const char* name)
{
    // Holds 255 characters and the terminator; snprintf cuts a longer value to fit.
    char buffer[256] = {};
    const TString v = e.getParamValue(name);
    snprintf(buffer, sizeof(buffer), "%s", v.c_str());
    // InputText returns true only in a frame where the text changed, so an untouched field never
    // writes to the script's values.
    if (ImGui::InputText(name, buffer, sizeof(buffer)))
        e.paramValues.set(name, TString(buffer));
}

bool radio(const char* label, int32_t& target, int32_t v)
{
    const bool clicked = ImGui::RadioButton(label, target == v);
    if (clicked)
        target = v;
    return clicked;
}

template <typename E>
void radioEnum(const char* label, E& target, E v)
{
    // The button works on a whole-number copy, and the enum is written back only on a click, so
    // drawing the row leaves the setting alone.
    int32_t t = int32_t(target);
    if (radio(label, t, int32_t(v)))
        target = v;
}

// Rounds each axis to the nearest cell border. Floor after adding a half sends ties upwards on
// both sides of zero: 2.5 cells becomes 3 and -2.5 becomes -2, so the steps stay even across the
// terrain's origin.
TVec3 snapCell(const TVec3& v)
{
    return TVec3(std::floor(v.x / MapEditor::kCellSize + 0.5f) * MapEditor::kCellSize,
                 std::floor(v.y / MapEditor::kCellSize + 0.5f) * MapEditor::kCellSize,
                 std::floor(v.z / MapEditor::kCellSize + 0.5f) * MapEditor::kCellSize);
}

float dot(const TVec3& a, const TVec3& b)
{
    return a.dot(b);
}

float length(const TVec3& v)
{
    return v.length();
}

// Gives the distance along the ray in units of dir. From 10 above a level plane, looking straight
// down, d is -1 and t is -10 / -1 = 10. A plane behind the origin returns false but has already
// written t, while a parallel one leaves t alone, so callers must reset their distance on false.
bool rayPlane(const TVec3& origin, const TVec3& dir, const TVec3& point, const TVec3& normal, float& t)
{
    const float d = dot(dir, normal);
    if (std::fabs(d) < 1e-6f)
        return false;
    t = dot(point - origin, normal) / d;
    return t > 0.0f;
}

} // namespace

// ---- The window --------------------------------------------------------------------------------------

void MapEditor::drawWindow()
{
    if (!entity)
        return;
    ImGuiContext* ui = ImGui::GetCurrentContext();
    // ImGui widgets may only be submitted between its NewFrame and EndFrame; outside that span, or
    // with no context at all, the window is skipped.
    if (!ui || !ui->WithinFrameScope)
        return;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // The smaller ratio wins, so the layout made for 1920x1080 fits in both directions: at
    // 2560x1080 the scale is min(1, 1.33) = 1.
    const float scale = std::min(display.y / 1080.0f, display.x / 1920.0f);
    // The bar height is taken back to layout units because the lines below multiply by scale
    // again. At 1280x720 with a 20 pixel bar this gives 30, and the window is (1080 - 30) * 0.667
    // = 700 pixels high, just what is left under the bar. A zero display size would otherwise
    // divide by zero.
    const float bar = ImGui::GetFrameHeight() / (scale > 0.0f ? scale : 1.0f);
    ImGui::SetNextWindowPos(ImVec2(0.0f, bar * scale), ImGuiCond_Once);
    ImGui::SetNextWindowSize(ImVec2(300.0f * scale, (1080.0f - bar) * scale), ImGuiCond_Once);
    // ImGui wants End after every Begin, even when Begin returns false for a collapsed window.
    if (!ImGui::Begin("Map editor", nullptr)) {
        ImGui::End();
        return;
    }
    // Closing waits until after End so that the window is always finished; until then the flag
    // also keeps both halves of the form below from being drawn.
    bool closeNow = false;
    if (ImGui::Button("Apply")) {
        saveMaps();
        closeNow = true;
    }
    // Hover is asked of the item submitted last, so this has to follow its button directly.
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Save and back to scene");
    ImGui::SameLine();
    if (ImGui::Button("Cancel"))
        closeNow = true;
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Discard changes and back to scene");

    if (!closeNow && loaded) {
        ImGui::SameLine();
        if (ImGui::Button("Save"))
            saveMaps();
        ImGui::Separator();
        if (!grassLoaded && hasParam(*entity, "grass")) {
            ImGui::TextUnformatted("Create grass map file:");
            paramField(*entity, "grass");
            // Read after the field, so a name typed in this very frame already enables the button.
            const bool named = !entity->getParamValue("grass").isEmpty();
            ImGui::BeginDisabled(!named);
            if (ImGui::Button("Create##grass")) {
                // This flag is what hides the creation form and brings up the "Grass material"
                // channel further down.
                grassLoaded = true;
                saveMaps();
            }
            ImGui::EndDisabled();
            ImGui::Separator();
        }
        // A preset replaces channel, function, size and value, and leaves tool, shape, fade and
        // limit as they were. "Tarmac" gives a brush 45 * 0.05 = 2.25 units to each side of its
        // centre.
        static const struct {
            const char* label;
            float size, value;
        } kPresets[] = {{"Tarmac", 45.0f, 255.0f}, {"Tarmac track", 5.0f, 20.0f}, {"Tarmac line", 2.0f, 10.0f}};
        for (int i = 0; i < 3; i++) {
            if (i > 0)
                ImGui::SameLine();
            if (ImGui::Button(kPresets[i].label)) {
                channel = MapChannel::Special;
                function = BrushFunction::Set;
                size = kPresets[i].size;
                value = kPresets[i].value;
            }
        }
        ImGui::Separator();
        ImGui::Checkbox("Show objects", &showObjects);
        ImGui::TextUnformatted("Channel:");
        radioEnum("Height##BrushChannel", channel, MapChannel::Height);
        radioEnum("Grass amount##BrushChannel", channel, MapChannel::GrassAmount);
        radioEnum("Special##BrushChannel", channel, MapChannel::Special);
        if (grassLoaded)
            radioEnum("Grass material##BrushChannel", channel, MapChannel::GrassMaterial);
        ImGui::TextUnformatted("Tool:");
        radioEnum("Draw##BrushTool", tool, MapTool::Draw);
        radioEnum("Line (Shift)##BrushTool", tool, MapTool::Line);
        radioEnum("Pick (Alt)##BrushTool", tool, MapTool::Pick);
        ImGui::TextUnformatted("Function:");
        radioEnum("Set (B)##BrushFunc", function, BrushFunction::Set);
        radioEnum("Add (N)##BrushFunc", function, BrushFunction::Add);
        radioEnum("Sub (M)##BrushFunc", function, BrushFunction::Sub);
        radioEnum("Avg (,)##BrushFunc", function, BrushFunction::Avg);
        ImGui::TextUnformatted("Shape:");
        radioEnum("Square##BrushShape", shape, BrushShape::Square);
        radioEnum("Circle##BrushShape", shape, BrushShape::Circle);
        ImGui::SliderFloat("Size##Brush", &size, 1.0f, 1000.0f, "%.0f");
        ImGui::SliderFloat("Value##Brush", &value, 1.0f, 255.0f, "%.0f");
        if (shape == BrushShape::Circle) {
            ImGui::SliderFloat("Fade##Brush", &fade, 0.0f, 1.0f, "%.2f");
            ImGui::SliderFloat("Soft##Brush", &soft, -5.0f, 5.0f, "%.1f");
        }
        // The limit belongs to the two functions that accumulate; its value is kept while the
        // controls are hidden.
        if (function == BrushFunction::Add || function == BrushFunction::Sub) {
            ImGui::Checkbox("Enable limit", &limitEnabled);
            ImGui::SliderFloat("Limit##Brush", &limit, 1.0f, 255.0f, "%.0f");
        }
        if (tool == MapTool::Line) {
            ImGui::TextUnformatted("Line:");
            ImGui::SliderInt("Detail##Line", &detail, 1, 100, "%d");
            ImGui::SliderFloat("Dash size##Line", &dashSize, 0.1f, 10.0f, "%.1f");
            ImGui::SliderFloat("Dash space#Line", &dashSpace, 0.0f, 10.0f, "%.1f");
            static const char* const kHelp[] = {"Line controls:", "Shift+LMB - add point", "Ctrl+LMB - drag points",
                                                "LMB - drag bezier tangents", "LMB click outside - finish draw",
                                                "Escape - clear all points"};
            for (const char* line : kHelp)
                ImGui::TextUnformatted(line);
        }
        // Typed values (Ctrl+click on a slider) may leave the ranges; the brush reads them as set.
        setSize(size);
        setValue(value);
        setLimit(limit);
        setFade(fade);
        setSoft(soft);
        // sampleCurve divides by detail, so a typed 0 would make its first sample 0 / 0.
        detail = std::clamp(detail, 1, 100);
        setDash(dashSize, dashSpace);
    } else if (!closeNow && hasParam(*entity, "file")) {
        ImGui::Separator();
        ImGui::TextUnformatted("Create map file:");
        ImGui::InputInt("size##width", &createWidth);
        ImGui::InputInt("size##height", &createHeight);
        paramField(*entity, "file");
        // InputInt accepts zero and negative numbers, so the sizes are checked here before they
        // can reach createMap.
        const bool ready = !entity->getParamValue("file").isEmpty() && createWidth > 0 && createHeight > 0;
        ImGui::BeginDisabled(!ready);
        // createMap runs only on a click, and when it fails nothing is saved, rebuilt or put in
        // the history.
        if (ImGui::Button("Create##map") && createMap(createWidth, createHeight)) {
            saveMaps();
            rebuildTiles(CellRect::whole(width, height));
            // Clear comes before push: the new map becomes the first undo state, and no step leads
            // back to what was there before it.
            mHistory->clear();
            mHistory->push();
        }
        ImGui::EndDisabled();
    }
    ImGui::End();
    // The window has been ended by now, so close may drop whatever the form was reading.
    if (closeNow)
        close();
}

// ---- Per frame --------------------------------------------------------------------------------------

void MapEditor::update(float frameTime)
{
    if (!entity || !entity->voxels)
        return;
    EditorView* view = mEditor ? &mEditor->view() : nullptr;
    const TTransform t = entity->getWorldTransform();
    // Without a loaded map or a view handleInput does not run, and applyTool must not find last
    // frame's action.
    action = 0;
    if (loaded && view) {
        // Input comes first, so the outline is drawn at this frame's pointer and tool, and
        // applyTool below gets the action chosen here.
        handleInput(t);
        drawCursor(t);
        const int32_t scale = intParam("scale", 63);
        // The map's width runs along the terrain's x and its height along z; y spans "scale"
        // cells, 63 by default. The vectors are rotated with the terrain, so the box tilts with
        // it.
        const TVec3 ax = t.rotateVector(TVec3(1.0f, 0.0f, 0.0f)) * (float(width) * kCellSize);
        const TVec3 ay = t.rotateVector(TVec3(0.0f, 1.0f, 0.0f)) * (float(scale) * kCellSize);
        const TVec3 az = t.rotateVector(TVec3(0.0f, 0.0f, 1.0f)) * (float(height) * kCellSize);
        const TColor c{1.0f, 1.0f, 1.0f, 0.5f};
        const TVec3 o = t.pos;
        const TVec3 corners[4] = {o, o + ax, o + ax + az, o + az};
        // Each corner gives one bottom edge, one top edge and one upright: 4 * 3 = 12 lines, the
        // whole box.
        for (int i = 0; i < 4; i++) {
            view->overlayLine(corners[i], corners[(i + 1) % 4], c, false);
            view->overlayLine(corners[i] + ay, corners[(i + 1) % 4] + ay, c, false);
            view->overlayLine(corners[i], corners[i] + ay, c, false);
        }
    }
    applyTool(t, frameTime);
    if (!view)
        return;
    if (showObjects) {
        view->drawSceneEntities();
    } else {
        EditorEntities::VoxObj* tiles = entity->voxels;
        // Tile placements are relative to the terrain, so each is carried into the world through
        // the entity's transform.
        for (int32_t i = 0; i < tiles->shapes.count(); i++)
            view->overlayVox(EditorVoxDraw{tiles->shapes[i], t.toParent(tiles->placements[i]), kWhite,
                                           TColor{0.0f, 0.0f, 0.0f, 0.0f}});
    }
}

// ---- Input --------------------------------------------------------------------------------------------

void MapEditor::handleInput(const TTransform& t)
{
    EditorView& view = mEditor->view();
    const TInput& in = mEditor->input();
    action = 0;
    const bool lmbDown = in.isButtonDown(kLmb);
    const bool lmbPressed = in.wasButtonPressed(kLmb);
    const bool lmbReleased = in.wasButtonReleased(kLmb);
    const bool heldBefore = mLmbHeldBefore;
    // Recorded before the interface check, so the held state stays true to the button even in
    // frames where the pointer is over a window.
    mLmbHeldBefore = lmbDown;
    if (view.uiWantsMouse() || view.uiWantsKeyboard())
        return;
    const bool alt = in.isKeyDown(TInput::kKeyAlt);
    const bool shift = in.isKeyDown(TInput::kKeyShift);
    const bool ctrl = in.isKeyDown(TInput::kKeyCtrl);
    const TVec3 origin = view.rayOrigin(), dir = view.rayDir();

    // The pointer: on the terrain, else on the level of its origin; a Height stroke keeps the
    // height of its first point so the brush does not climb the hill it raises.
    float dist = -1.0f;
    const TVec3 up = t.rotateVector(TVec3(0.0f, 1.0f, 0.0f));
    // On the frame of the press heldBefore is still false, so the first point comes from the
    // terrain itself. Later frames cut the level plane through lastHit, and as the new lastHit
    // lies in that plane too, the height carries on through the stroke.
    if (channel == MapChannel::Height && lmbDown && heldBefore && !alt) {
        if (!rayPlane(origin, dir, lastHit, TVec3(0.0f, 1.0f, 0.0f), dist))
            dist = -1.0f;
    } else {
        EditorEntities::Entity* hit = nullptr;
        float d = 0.0f;
        // Another entity in front of the terrain does not count as a hit; the pointer then falls
        // back to the plane at the terrain's origin.
        if (view.raycastVoxels(origin, dir, hit, d) && hit == entity)
            dist = d;
        else if (!rayPlane(origin, dir, t.pos, TVec3(0.0f, 1.0f, 0.0f), dist))
            dist = -1.0f;
    }
    // Looking above the horizon leaves dist at -1, and the brush stays where it last was.
    if (dist > 0.0f) {
        lastHit = origin + dir * dist;
        const TVec3 q = t.inverseTransformPoint(lastHit);
        // Half the brush's width. The corner is snapped rather than the centre, so the brush
        // covers whole cells for odd sizes too. With size 5 and cells of 0.1, a is 0.25: a pointer
        // at 1.03 puts the corner at 0.78, snapped to 0.8, and the centre at 1.05, covering 0.8 to
        // 1.3.
        const float a = size * 0.05f;
        brushCentre = snapCell(q - TVec3(a, 0.0f, a)) + TVec3(a, 0.0f, a);
    }

    if (in.wasKeyPressed('b'))
        function = BrushFunction::Set;
    if (in.wasKeyPressed('n'))
        function = BrushFunction::Add;
    if (in.wasKeyPressed('m'))
        function = BrushFunction::Sub;
    if (in.wasKeyPressed(','))
        function = BrushFunction::Avg;

    // One branch at most runs per frame, so their order decides which event wins. The action is 1
    // for a brush stroke, 2 for a finished line and 3 for a pick.
    if (tool == MapTool::Draw && lmbDown) {
        action = 1;
        if (lmbPressed)
            dirty = CellRect();
    } else if (tool == MapTool::Draw && lmbReleased) {
        // Recorded on release, so a whole stroke is one undo step and not one per frame.
        pushUndo();
    } else if (tool == MapTool::Draw && in.wasKeyPressed(TInput::kKeyAlt)) {
        // Alt borrows the Pick tool; savedTool is what its release goes back to.
        savedTool = MapTool::Draw;
        tool = MapTool::Pick;
    } else if (tool == MapTool::Pick && lmbPressed) {
        action = 3;
    } else if (tool == MapTool::Pick && in.wasKeyReleased(TInput::kKeyAlt)) {
        tool = savedTool;
    } else if (tool == MapTool::Draw && in.wasKeyPressed(TInput::kKeyShift)) {
        savedTool = MapTool::Draw;
        tool = MapTool::Line;
        linePoints.clear();
    } else if (tool == MapTool::Line &&
               (in.wasKeyPressed(TInput::kKeyEscape) || (in.wasKeyReleased(TInput::kKeyShift) && linePoints.count() <= 3))) {
        // Points number 1, 4, 7 and so on, so three or fewer means there is no segment yet and
        // letting go of Shift drops the line. With four or more the tool stays on Line, which
        // leaves time to drag the handles.
        tool = savedTool;
        linePoints.clear();
    } else if (tool == MapTool::Line && dragPoint < 0 && shift && lmbPressed) {
        // Every third point is an anchor, and the two between are tangent handles. A later click
        // adds a handle on the old anchor, a handle on the new one and the new anchor itself: A,
        // A, B, B, a straight piece until a handle is dragged.
        if (!linePoints.isEmpty()) {
            const TVec3 last = linePoints.last();
            linePoints.push(last);
            linePoints.push(lastHit);
            linePoints.push(lastHit);
        } else {
            linePoints.push(lastHit);
        }
    } else if (tool == MapTool::Line && dragPoint >= 0) {
        if (!lmbDown || dragPoint >= linePoints.count()) {
            // The release that ends a drag is used up here, so it does not reach the last branch,
            // which would finish the line.
            dragPoint = -1;
        } else {
            // An inner anchor belongs to the segment it starts, but the last one starts none: with
            // 7 points, index 6 gives 2 and is taken back to 1. A lone point would give -1, hence
            // the clamp.
            int32_t segment = dragPoint / 3;
            if (dragPoint == linePoints.count() - 1)
                segment--;
            segment = std::max(segment, 0);
            const int32_t a0 = segment * 3, a1 = std::min(segment * 3 + 3, linePoints.count() - 1);
            TVec3 chord = linePoints[a1] - linePoints[a0];
            const float cl = length(chord);
            TVec3 normal = up;
            if (cl > 1e-6f) {
                chord = chord * (1.0f / cl);
                // Takes the chord's share out of up, so the drag plane holds the segment's slope
                // and otherwise faces upwards. A chord of (0.8, 0.6, 0) leaves (-0.48, 0.64, 0),
                // which normalises to (-0.6, 0.8, 0). An upright chord leaves nothing, and the z
                // axis stands in.
                normal = up - chord * dot(up, chord);
            }
            const float nl = length(normal);
            normal = nl > 1e-6f ? normal * (1.0f / nl) : TVec3(0.0f, 0.0f, 1.0f);
            float d = 0.0f;
            if (rayPlane(origin, dir, linePoints[a0], normal, d)) {
                const TVec3 p = origin + dir * d;
                const TVec3 offset = p - linePoints[dragPoint];
                // Ctrl moves the neighbouring handles by the same offset, so the curve keeps its
                // tangents at the anchor. The offset was measured from the old position, which is
                // why the point itself is written last.
                if (ctrl) {
                    if (dragPoint > 0)
                        linePoints[dragPoint - 1] = linePoints[dragPoint - 1] + offset;
                    if (dragPoint + 1 < linePoints.count())
                        linePoints[dragPoint + 1] = linePoints[dragPoint + 1] + offset;
                }
                linePoints[dragPoint] = p;
            }
        }
    } else if (tool == MapTool::Line && dragPoint < 0 && !shift && lmbReleased) {
        // A single point makes no line and is just dropped. The points are cleared at once, as
        // painting can use the samples kept in curvePoints.
        if (linePoints.count() > 1)
            action = 2;
        tool = savedTool;
        linePoints.clear();
    }
}

// ---- Cursor and the line -------------------------------------------------------------------------------

void MapEditor::sampleCurve(const TVec3& cameraPos)
{
    EditorView& view = mEditor->view();
    const bool ctrl = mEditor->input().isKeyDown(TInput::kKeyCtrl);
    // 4 points make one segment and 7 make two; an empty list gives -1 / 3, which truncates to 0.
    const int32_t segments = (linePoints.count() - 1) / 3;
    // A line just finished keeps its samples for this frame's painting.
    if (segments > 0)
        curvePoints.clear();
    for (int32_t s = 0; s < segments; s++) {
        const TVec3 p0 = linePoints[s * 3], c0 = linePoints[s * 3 + 1], c1 = linePoints[s * 3 + 2],
                    p1 = linePoints[s * 3 + 3];
        // The radius grows with the distance from the camera, so handles look equally large near
        // and far: 0.2 units at a distance of 20.
        auto handleRadius = [&](const TVec3& p) { return 0.01f * length(p - cameraPos); };
        if (dragPoint < 0) {
            // Ctrl offers the anchors, otherwise the two tangent handles; -1 marks a place not on
            // offer. Segment 1 offers 6 with Ctrl and 4 and 5 without, its start having been
            // offered as the end of segment 0.
            const int32_t candidates[4] = {ctrl && s == 0 ? s * 3 : -1, ctrl ? s * 3 + 3 : -1, ctrl ? -1 : s * 3 + 1,
                                           ctrl ? -1 : s * 3 + 2};
            for (int32_t idx : candidates)
                if (idx >= 0 && view.overlayPickSphere(linePoints[idx], handleRadius(linePoints[idx]))) {
                    // handleInput has already run this frame, so the drag begins to move the point
                    // in the next one.
                    dragPoint = idx;
                    break;
                }
        }
        // Later segments skip their first sample, which is the end of the one before. Two segments
        // with a detail of 10 give 11 + 10 = 21 points, none doubled at the joint.
        for (int32_t i = s == 0 ? 0 : 1; i <= detail; i++) {
            const float u = float(i) / float(detail), v = 1.0f - u;
            // The cubic Bezier weights always add up to 1; halfway along they are 1/8, 3/8, 3/8
            // and 1/8.
            const TVec3 p = p0 * (v * v * v) + c0 * (3.0f * v * v * u) + c1 * (3.0f * v * u * u) + p1 * (u * u * u);
            curvePoints.push(p);
            view.overlayCircle(p, 0.002f * length(p - cameraPos), kWhite, true);
        }
        for (int32_t k = s == 0 ? 0 : 1; k < 4; k++) {
            const int32_t idx = s * 3 + k;
            view.overlayCircle(linePoints[idx], handleRadius(linePoints[idx]), idx == dragPoint ? kHandleDragged : kHandle,
                               idx == dragPoint);
        }
        view.overlayLine(p0, c0, kHandle, false);
        view.overlayLine(c0, c1, kHandle, false);
        view.overlayLine(c1, p1, kHandle, false);
    }
    for (int32_t i = 0; i + 1 < curvePoints.count(); i++)
        view.overlayLine(curvePoints[i], curvePoints[i + 1], kWhite, false);
    // With Shift held, a line from the last anchor to the pointer shows where the next click would
    // lead.
    if (mEditor->input().isKeyDown(TInput::kKeyShift) && !linePoints.isEmpty())
        view.overlayLine(linePoints.last(), lastHit, kWhite, false);
}

void MapEditor::drawCursor(const TTransform& t)
{
    EditorView& view = mEditor->view();
    const float a = tool == MapTool::Line ? 0.5f : 1.0f;
    TColor c{1.0f, 1.0f, 1.0f, 1.0f};
    if (tool != MapTool::Pick) {
        static const TColor kByFunction[4] = {{1, 1, 1, 1}, {0, 1, 1, 1}, {1, 1, 0, 1}, {1, 0, 1, 1}};
        // The mask keeps the index inside the table of four.
        c = kByFunction[int32_t(function) & 3];
        c.a = a;
    }
    // brushCentre is kept in the terrain's own space, so the outline turns and tilts with the
    // terrain.
    const TVec3 centre = t.transformPoint(brushCentre);
    const TVec3 ax = t.rotateVector(TVec3(1.0f, 0.0f, 0.0f)), az = t.rotateVector(TVec3(0.0f, 0.0f, 1.0f));
    auto ring = [&](float radius, bool fat) {
        for (int i = 0; i < 32; i++) {
            const float a0 = float(i) * 6.2831853f / 32.0f, a1 = float(i + 1) * 6.2831853f / 32.0f;
            view.overlayLine(centre + (ax * std::cos(a0) + az * std::sin(a0)) * radius,
                             centre + (ax * std::cos(a1) + az * std::sin(a1)) * radius, c, fat);
        }
    };
    // The same factor as in handleInput, so the outline matches the area that was snapped to the
    // cells.
    const float half = size * 0.05f;
    if (tool == MapTool::Pick) {
        // Picking ignores the brush size, hence a small fixed ring.
        ring(0.05f, true);
    } else if (shape == BrushShape::Circle) {
        ring(half, false);
        // The inner ring shows where the fade begins: size 40 and fade 0.25 give rings of 2.0 and
        // 1.5, and a fade of 1 shrinks it to the centre.
        ring((1.0f - fade) * half, false);
    } else {
        // The corners are listed in order around the square, so joining neighbours draws its sides
        // and not its diagonals.
        const TVec3 p[4] = {centre + (ax + az) * half, centre + (ax - az) * half, centre - (ax + az) * half,
                            centre + (az - ax) * half};
        for (int i = 0; i < 4; i++)
            view.overlayLine(p[i], p[(i + 1) % 4], c, false);
    }
    if (tool == MapTool::Line)
        sampleCurve(mEditor->cameraTransform().pos);
}
