// The viewport pass of the editor view: the entity visuals of the tree, the ground grid and the
// transform gizmo, drawn as thin and fat lines, with the picking of the next frame's input done
// while the pickable lines are drawn. Voxel objects are collected for the renderer.
#include <cmath>

#include "editor/editor.h"
#include "editor/entities/entitytypes.h"
#include "editor/entities/voxobj.h"
#include "editor/view/editor_renderer.h"
#include "editor/view/editor_view.h"
#include "tlib/gfx/trenderer_context.h"
#include "world/entity/compound_raster.h"
#include "world/entity/voxelobject.h"

using namespace EditorEntities;

namespace {

constexpr float kTwoPi = 6.2831853f;

const TColor kWhite{1.0f, 1.0f, 1.0f, 1.0f};
const TColor kRed{1.0f, 0.0f, 0.0f, 1.0f};
const TColor kGreen{0.0f, 1.0f, 0.0f, 1.0f};
const TColor kYellow{1.0f, 1.0f, 0.0f, 1.0f};
const TColor kCyan{0.0f, 1.0f, 1.0f, 1.0f};
const TColor kMagenta{1.0f, 0.0f, 1.0f, 1.0f};

// Packs red into the lowest byte and alpha into the highest, the order EditorLineVertex and
// EditorLitVertex carry.
uint32_t packColor(const TColor& c)
{
    // The clamp matters because highlighted colours are multiplied by 1.2 and can pass 1.
    // Unclamped, 1.2 would become 306 and spill into the neighbouring channel's byte. The added
    // 0.5 rounds to nearest: 0.5 gives 127.5 + 0.5 = 128.
    auto byte = [](float v) { return uint32_t(clampf(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    return byte(c.r) | (byte(c.g) << 8) | (byte(c.b) << 16) | (byte(c.a) << 24);
}

TVec3 vec3Of(Entity* e, const char* name)
{
    return PropertyRef(&e->props, name).getVec3();
}

float floatOf(Entity* e, const char* name)
{
    return PropertyRef(&e->props, name).getFloat();
}

// A nonzero "reach" property wins; zero means no explicit limit, and the distance is worked out
// from colour and scale.
float lightReach(Entity* light)
{
    const float reach = floatOf(light, "reach");
    if (reach != 0.0f)
        return reach;
    // Where the light's brightness falls to a twentieth of the eye's threshold.
    const TVec3 color = vec3Of(light, "color");
    const float peak = std::max(color.x, std::max(color.y, color.z));
    // Solves peak * scale / (d * d + 0.1) = 0.05 for d. With peak 1 and scale 1 that is sqrt(20 -
    // 0.1), about 4.46 m. The floor of 0.1 keeps the root real for dim or black lights, whose
    // reach is then about 0.32 m.
    return std::sqrt(std::max(0.1f, peak * floatOf(light, "scale") / 0.05f - 0.1f));
}

} // namespace

// ---- Primitives ------------------------------------------------------------------------------------------

void EditorView::drawLine(const TVec3& a, const TVec3& b, const TColor& c, bool fat)
{
    // The lists hold plain vertex pairs with no strip or index, so each push of two must stay
    // together or every later line in the list would join the wrong points.
    TArray<EditorLineVertex>& lines = fat ? mFatLines : mThinLines;
    const uint32_t rgba = packColor(c);
    lines.push(EditorLineVertex{a.x, a.y, a.z, rgba});
    lines.push(EditorLineVertex{b.x, b.y, b.z, rgba});
}

namespace {

// The twelve edges of a box, in the order both the drawing and the picking use: the face at
// -z, the face at +z, then the four edges joining them.
void boxEdges(const TTransform& t, const TVec3& h, TVec3 (&from)[12], TVec3 (&to)[12])
{
    // Corners 0 to 3 go round the -z face as (-,-), (+,-), (+,+), (-,+) in x and y; corners 4 to 7
    // repeat that order at +z. Neighbouring indices therefore share an edge, and corner i lies
    // opposite corner i + 4 along z.
    TVec3 c[8];
    for (int i = 0; i < 8; i++) {
        const int k = i % 4;
        const TVec3 local{(k == 1 || k == 2) ? h.x : -h.x, k >= 2 ? h.y : -h.y, i >= 4 ? h.z : -h.z};
        c[i] = t.transformPoint(local);
    }
    // Each pass writes one edge of the -z face, one of the +z face and one joining edge. The % 4
    // closes each face: for i = 3 the edges are 3 to 0 and 7 to 4.
    for (int i = 0; i < 4; i++) {
        from[i] = c[i];
        to[i] = c[(i + 1) % 4];
        from[4 + i] = c[4 + i];
        to[4 + i] = c[4 + (i + 1) % 4];
        from[8 + i] = c[i];
        to[8 + i] = c[4 + i];
    }
}

} // namespace

void EditorView::drawBox(const TTransform& t, const TVec3& half, const TColor& c, bool fat)
{
    TVec3 from[12], to[12];
    boxEdges(t, half, from, to);
    for (int i = 0; i < 12; i++)
        drawLine(from[i], to[i], c, fat);
}

// Only the edges are tested, so pointing through the middle of a box does not pick it. The search
// stops at the first edge that hits. Callers pass the same frame and half size to drawBox, which
// keeps what is picked equal to what is seen.
bool EditorView::pickBox(const TTransform& t, const TVec3& half, bool priority)
{
    TVec3 from[12], to[12];
    boxEdges(t, half, from, to);
    for (int i = 0; i < 12; i++)
        if (mPicker.pickSegment(from[i], to[i], priority))
            return true;
    return false;
}

// Draws a closed outline, the last point joined to the first. Fewer than two points draw nothing;
// exactly two draw the same line in both directions.
void EditorView::drawPolygon(const TArray<TVec3>& points, const TColor& c, bool fat)
{
    const int32_t n = points.count();
    for (int32_t i = 0; i < n && n > 1; i++)
        drawLine(points[i], points[(i + 1) % n], c, fat);
}

// Tests the open chain first and the closing segment only when `closed` is set. The gizmo's
// quarter rings pass false, since a segment between their ends would be pickable but not drawn.
bool EditorView::pickPolyline(const TArray<TVec3>& points, bool closed, bool priority)
{
    const int32_t n = points.count();
    for (int32_t i = 1; i < n; i++)
        if (mPicker.pickSegment(points[i - 1], points[i], priority))
            return true;
    return closed && n > 1 && mPicker.pickSegment(points[n - 1], points[0], priority);
}

// A sphere is shown as one circle turned to face the camera, so it looks round from any side and
// costs 32 lines.
void EditorView::drawSphere(const TVec3& centre, float radius, const TColor& c, bool fat)
{
    const TQuat facing = cameraTransform().rot;
    TVec3 prev;
    for (int i = 0; i <= 32; i++) {
        // The 33rd step wraps to angle 0, so the last line ends exactly on the first point instead
        // of on a rounded 2 pi.
        const float a = float(i % 32) * kTwoPi / 32.0f;
        const TVec3 p = centre + TQuat::rotate(facing, TVec3{std::cos(a) * radius, std::sin(a) * radius, 0.0f});
        if (i > 0)
            drawLine(prev, p, c, fat);
        prev = p;
    }
}

// Picks the rim of the camera-facing circle that drawSphere draws, not its inside. It uses 16
// chords against the 32 drawn ones; at their middle these run about 2 % of the radius inside the
// true circle.
bool EditorView::pickSphere(const TVec3& centre, float radius, bool priority)
{
    const TQuat facing = cameraTransform().rot;
    for (int i = 0; i < 16; i++) {
        const float a0 = float(i) * kTwoPi / 16.0f, a1 = float(i + 1) * kTwoPi / 16.0f;
        const TVec3 p0 = centre + TQuat::rotate(facing, TVec3{std::cos(a0) * radius, std::sin(a0) * radius, 0.0f});
        const TVec3 p1 = centre + TQuat::rotate(facing, TVec3{std::cos(a1) * radius, std::sin(a1) * radius, 0.0f});
        if (mPicker.pickSegment(p0, p1, priority))
            return true;
    }
    return false;
}

// The apex is at t.pos and the cone opens along the frame's +z. `length` is measured along the
// slanted side, not the axis: with length 4 and a half angle of 30 degrees the rim has radius 2
// and lies at z = 3.46.
void EditorView::drawCone(const TTransform& t, float length, float halfAngle, const TColor& c, bool fat)
{
    TVec3 rim[16];
    for (int i = 0; i < 16; i++) {
        const float th = float(i) * kTwoPi / 16.0f;
        rim[i] = t.transformPoint(TVec3{std::sin(halfAngle) * length * std::cos(th),
                                        std::sin(halfAngle) * length * std::sin(th), std::cos(halfAngle) * length});
    }
    for (int i = 0; i < 16; i++) {
        drawLine(rim[i], rim[(i + 1) % 16], c, fat);
        drawLine(t.pos, rim[i], c, fat);
    }
}

void EditorView::drawCircle(const TTransform& t, float radius, const TColor& c, bool fat)
{
    TArray<TVec3> ring;
    for (int i = 0; i < 32; i++) {
        const float a = float(i) * kTwoPi / 32.0f;
        ring.push(t.transformPoint(TVec3{std::sin(a) * radius, std::cos(a) * radius, 0.0f}));
    }
    drawPolygon(ring, c, fat);
}

void EditorView::drawCylinder(const TTransform& t, float radius, float halfLength, const TColor& c, bool fat)
{
    TArray<TVec3> top, bottom;
    for (int i = 0; i < 16; i++) {
        const float a = float(i) * kTwoPi / 16.0f;
        top.push(t.transformPoint(TVec3{std::sin(a) * radius, std::cos(a) * radius, halfLength}));
        bottom.push(t.transformPoint(TVec3{std::sin(a) * radius, std::cos(a) * radius, -halfLength}));
    }
    drawPolygon(top, c, fat);
    drawPolygon(bottom, c, fat);
    // The side lines stand where the rim looks farthest from the axis on screen: the outline.
    const int w = mWidth > 0 ? mWidth : 1, h = mHeight > 0 ? mHeight : 1;
    // Projecting needs a nonzero viewport, hence the fallback to 1 above. The centre of the top
    // ring serves as the axis point that the rim's distances are measured from.
    const TVec2 axis = mViewCamera.projectToScreen(t.transformPoint(TVec3{0.0f, 0.0f, halfLength}), w, h);
    int32_t far = 0;
    float farthest = -1.0f;
    for (int32_t i = 0; i < 16; i++) {
        const TVec2 d = mViewCamera.projectToScreen(top[i], w, h) - axis;
        // Squared distances are enough to find the largest, so no root is taken.
        if (d.dot(d) > farthest) {
            farthest = d.dot(d);
            far = i;
        }
    }
    // Rim points are 22.5 degrees apart, so eight further on is the point straight across: far =
    // 11 pairs with 3.
    for (int32_t i : {far, (far + 8) % 16})
        drawLine(top[i], bottom[i], c, fat);
}

void EditorView::drawPrism(const TTransform& t, int32_t sides, float radius, float halfLength, const TColor& c, bool fat)
{
    // At least one side keeps the angle division below valid, and 16 caps the line count. Slider
    // joints pass 3 and get a triangular prism.
    sides = std::max(1, std::min(sides, 16));
    TArray<TVec3> top, bottom;
    for (int32_t i = 0; i < sides; i++) {
        const float a = float(i) * kTwoPi / float(sides);
        top.push(t.transformPoint(TVec3{std::sin(a) * radius, std::cos(a) * radius, halfLength}));
        bottom.push(t.transformPoint(TVec3{std::sin(a) * radius, std::cos(a) * radius, -halfLength}));
        drawLine(top[i], bottom[i], c, fat);
    }
    drawPolygon(top, c, fat);
    drawPolygon(bottom, c, fat);
}

// `step` must be above zero, since it divides the box size; drawEntity calls this only for a
// positive tile size.
void EditorView::drawTileGrid(const TTransform& t, const TAabb& box, float step)
{
    const TColor grey{0.5f, 0.5f, 0.5f, 0.25f};
    const TVec3 size = box.max - box.min;
    const float y = box.min.y;
    for (int32_t k = 1; k <= int32_t(std::floor(size.x / step)); k++) {
        const float x = box.min.x + float(k) * step;
        drawLine(t.transformPoint(TVec3{x, y, box.min.z}), t.transformPoint(TVec3{x, y, box.max.z}), grey, false);
    }
    for (int32_t k = 1; k <= int32_t(std::floor(size.z / step)); k++) {
        const float z = box.min.z + float(k) * step;
        drawLine(t.transformPoint(TVec3{box.min.x, y, z}), t.transformPoint(TVec3{box.max.x, y, z}), grey, false);
    }
}

void EditorView::drawArrow(const TVec3& from, const TVec3& to, float headLength, float headAngle, const TColor& c,
                           bool fat)
{
    drawLine(from, to, c, fat);
    // The head's cone opens from the tip back toward the tail.
    TTransform head(to, TQuat());
    head.lookAt(to + (to - from));
    head.rot = head.rot * TQuat::fromAxisAngle(TVec3{0.0f, 1.0f, 0.0f}, 3.1415927f);
    // Four lines of the head are enough to read its direction at gizmo size.
    for (int i = 0; i < 4; i++) {
        // The four points are 90 degrees apart, each headLength away from the tip, so headAngle
        // alone sets how wide the head spreads.
        const float th = float(i) * kTwoPi / 4.0f;
        const TVec3 p = head.transformPoint(TVec3{std::sin(headAngle) * headLength * std::cos(th),
                                                  std::sin(headAngle) * headLength * std::sin(th),
                                                  -std::cos(headAngle) * headLength});
        drawLine(to, p, c, fat);
    }
}

// ---- Selection tests ------------------------------------------------------------------------------------

bool EditorView::isSelected(Entity* e) const
{
    for (Entity* s : mEditor.selection())
        if (s == e)
            return true;
    return false;
}

// The entity itself counts too. drawEntity passes the parent, to ask whether something above the
// entity is selected.
bool EditorView::isSelectedOrBelowSelected(Entity* e) const
{
    for (; e; e = e->parent)
        if (isSelected(e))
            return true;
    return false;
}

// True when every instance on the path from the entity up to the root is selected, the entity
// included, and so also when there is none. Lights, locations, joints, ropes and screens inside an
// instance stay undrawn and unpickable as lines until then.
bool EditorView::allInstancesSelected(Entity* e) const
{
    for (; e; e = e->parent)
        if (e->typeId == InstanceType && !isSelected(e))
            return false;
    return true;
}

// ---- Ray cast -------------------------------------------------------------------------------------------

bool EditorView::raycastVoxels(const TVec3& origin, const TVec3& dir, Entity*& entity, float& distance)
{
    entity = nullptr;
    // Serves as both the range limit and the best distance so far. After a miss the caller finds
    // 1000 here and a null entity.
    distance = 1000.0f;
    Entity* root = mEditor.root();
    if (!root)
        return false;
    EditorUpdateScope scope(&mEditor);
    // An explicit stack replaces recursion. The visiting order affects only ties, because the
    // nearest hit is kept whatever order the entities come in.
    TArray<Entity*> stack;
    stack.reserve(32);
    stack.push(root);
    while (!stack.isEmpty()) {
        Entity* e = stack.last();
        stack.pop();
        // Skipping before the children are pushed drops the whole subtree. Hidden entities are
        // passed over here even while the editor shows them, so their voxels cannot be hovered.
        if (e->hidden || !mEditor.passesLayerFilter(e))
            continue;
        for (Entity* c : e->children)
            stack.push(c);
        VoxObj* vox = e->getVoxObject();
        if (!vox)
            continue;
        const TTransform world = e->getWorldTransform();
        // The ray is moved into the entity's frame once and then into each shape's own frame,
        // which is cheaper than placing every shape in the world. Rotating the direction keeps its
        // unit length, so hits in different shapes compare directly as distances along the one
        // ray.
        const TVec3 o = world.inverseTransformPoint(origin);
        const TVec3 d = TQuat::rotateInverse(world.rot, dir);
        for (int32_t i = 0; i < vox->shapes.count(); i++) {
            const VoxelObject* shape = vox->shapes[i];
            if (!shape || shape->isEmpty())
                continue;
            const TTransform& p = vox->placements[i];
            float hit = 0.0f;
            if (shape->raycast(p.inverseTransformPoint(o), TQuat::rotateInverse(p.rot, d), 1000.0f, &hit, nullptr,
                               false, nullptr, nullptr, !mEditor.showHoles()) &&
                hit < distance) {
                distance = hit;
                entity = e;
            }
        }
    }
    return entity != nullptr;
}

// ---- Viewport pass ----------------------------------------------------------------------------------------

void EditorView::drawViewport()
{
    // The hover candidate is settled in stages, later ones overriding earlier: the voxel under the
    // ray, then pickable lines found while the tree is drawn, then the gizmo, which clears it.
    // Changing the order of these steps changes what a click selects.
    mHoverCandidate = nullptr;
    Entity* hit = nullptr;
    float distance = 0.0f;
    if (raycastVoxels(mRayOrigin, mRayDir, hit, distance)) {
        mHoveredPoint = mRayOrigin + mRayDir * distance;
        const TArray<Entity*>& sel = mEditor.selection();
        if (mCtrl && !sel.isEmpty()) {
            // Ctrl adds to the selection: only entities at the level of the selection count.
            Entity* level = sel[0]->parent;
            mHoverCandidate = nullptr;
            // Climbs from the voxel that was hit to the ancestor that is a sibling of the first
            // selected entity, or that entity itself. With a child of group G selected, a voxel
            // three levels below G yields its ancestor directly under G; a hit outside G yields no
            // candidate.
            for (Entity* e = hit; e && e->parent; e = e->parent)
                if (e->parent == level) {
                    mHoverCandidate = e;
                    break;
                }
        } else {
            mHoverCandidate = hit;
        }
    }
    if (Entity* root = mEditor.root())
        drawEntity(TTransform(), root);

    // While a drag runs the handle must survive even if the pointer leaves it, so it is reset only
    // between edits. drawGizmo sets it again when a handle is hit.
    if (mEditMode == kEditNone)
        mGizmoHandle = -1;
    const TArray<Entity*>& sel = mEditor.selection();
    if (sel.isEmpty() || sel[0] == mEditor.root() || mKeyM || mKeyR)
        return;
    Entity* target = sel[0];
    const TTransform w = target->getWorldTransform();
    // The gizmo's axes are those in which "pos" is written: the parent's.
    const TTransform p(w.pos, target->parent ? target->parent->getWorldTransform().rot : TQuat());
    Entity* current = mEditor.current();
    // An empty text means there is nothing to resize: no current entity, mKeyS up, Shift held, or
    // a type without a size.
    const TString size = current && mKeyS && !mShift ? resizableSize(current) : TString();
    // A running resize keeps its handles after mKeyS goes up. The size text is then empty and
    // mEntitySize keeps the value last read.
    if (!size.isEmpty() || mEditMode == kEditResize) {
        // Resize handles on two opposite corners of the box, arrows pointing into it.
        if (!size.isEmpty())
            mEntitySize = TVec3{size.word(0).toFloat(), size.word(1).toFloat(), size.word(2).toFloat()} * 0.1f;
        const TTransform cw = current->getWorldTransform();
        const TTransform corner(cw.transformPoint(mResizeShift), cw.rot);
        drawGizmo(corner, kGizmoResize);
        // The second gizmo sits at the opposite corner, including the change made so far, and is
        // flipped so that its arrows point back into the box.
        drawGizmo(TTransform(corner.transformPoint(mEntitySize + mSizeDelta), cw.rot), kGizmoResize, true);
        // The size the entity will get.
        const TVec3 half = (mEntitySize + mSizeDelta) * 0.5f;
        // The box is drawn around its centre, hence the half size added to the shifted corner. A
        // size of 2 m with a delta of 0.5 m along x gives a half of 1.25, so the box runs from 0
        // to 2.5 from that corner.
        drawBox(TTransform(cw.transformPoint(mResizeShift + half), cw.rot), half, kYellow, false);
        return;
    }
    // Alt switches to the entity's own axes; both frames share the same origin, so only the arrows
    // turn.
    drawGizmo(mAlt ? w : p, mShift ? kGizmoRotate : kGizmoMove);
}

// Returns the size as text of three numbers in voxels. The caller splits it and multiplies by 0.1:
// "20 10 5" becomes 2 x 1 x 0.5 m.
TString EditorView::resizableSize(Entity* e) const
{
    // A voxel box keeps its size as a property, a voxel script as its script's "size" parameter.
    if (e && e->typeId == VoxBoxType)
        return e->props.getValue("size");
    if (e && e->typeId == VoxScriptType)
        return static_cast<EditorEntities::VoxScript*>(e)->getParamValue("size");
    return TString();
}

// Draws the entity, then its children with the world transform handed down. Each pickable line
// that is hit overwrites mHoverCandidate, so a child wins over its parent and a later sibling over
// an earlier one. An early return drops the whole subtree, including its voxels and its part of
// the shape count.
void EditorView::drawEntity(const TTransform& parentWorld, Entity* e)
{
    if (!mEditor.passesLayerFilter(e) || (e->hidden && !mEditor.showHidden()))
        return;
    Entity* current = mEditor.current();
    // The end points of a rope appear only while the rope, or something below it, is the current
    // entity.
    if (e->typeId == LocationType && e->parent && e->parent->typeId == RopeType) {
        bool editing = false;
        for (Entity* c = current; c; c = c->parent)
            editing |= c == e->parent;
        if (!editing)
            return;
    }
    const TTransform t = parentWorld.toParent(e->localTransform);
    const bool selected = isSelected(e);
    // The range test guards the 27 entries of mTypeVisible. A type switched off still shows when
    // it or an ancestor is selected. Otherwise the else branch draws just its voxels and water,
    // with no lines, line picking or outline.
    const bool gate = (e->typeId >= 0 && e->typeId < 27 && mTypeVisible[e->typeId]) || selected ||
                      (e->parent && isSelectedOrBelowSelected(e->parent));
    if (gate) {
        TColor c = kWhite;
        if (selected) {
            if (e->typeId == GroupType)
                c = kYellow;
            if (e->isShape())
                c = e->typeId == VoxScriptType ? TColor{1.0f, 0.5f, 0.0f, 1.0f} : kCyan;
        }
        // Runs after the selection colours, so the types listed here keep their own colour when
        // selected and only become brighter.
        switch (e->typeId) {
        case CommentType:
        case SpawnPointType:
        case LocationType: c = kGreen; break;
        case CompoundType: c = TColor{1.0f, 0.7f, 0.5f, 1.0f}; break;
        case LightType: c = kMagenta; break;
        case JointType: c = TColor{0.0f, 0.5f, 1.0f, 1.0f}; break;
        case WaterType: c = TColor{0.0f, 0.2f, 1.0f, 1.0f}; break;
        case RopeType: c = TColor{0.5f, 0.7f, 0.4f, 1.0f}; break;
        case BoundaryType: c = kYellow; break;
        case TriggerType: c = TColor{0.5f, 1.0f, 0.0f, 1.0f}; break;
        default: break;
        }
        const bool highlighted = e == mHovered || selected;
        // Brightening also decides the outline further down: a hovered white entity becomes 1.2 in
        // each channel, no longer equals kWhite and so gets one, although its lines still pack to
        // plain white.
        if (highlighted) {
            c.r *= 1.2f;
            c.g *= 1.2f;
            c.b *= 1.2f;
        }
        c.a = e->hidden ? 0.5f : 1.0f;

        // Bounds box of selected entities and of the children of the current one.
        const bool childOfCurrent = e->parent && e->parent == current;
        // A compound around the current entity shows its box and the tiles it is cut into.
        bool compoundAround = false;
        if (e->typeId == CompoundType)
            for (Entity* a = current; a && !compoundAround; a = a->parent)
                compoundAround = a == e;
        if (e != mEditor.root() && !e->hidden && (selected || childOfCurrent || compoundAround)) {
            const TAabb box = e->getBounds();
            const TVec3 size = box.max - box.min;
            // Entities without volume, such as those with empty bounds, get no box.
            if (size.x > 0.0f && size.y > 0.0f && size.z > 0.0f) {
                const TTransform bt(t.transformPoint((box.min + box.max) * 0.5f), t.rot);
                TColor bc = c;
                bc.a = 0.5f;
                // A box shown just because its entity is selected is not pickable; those of the
                // current entity's children and of surrounding compounds are, and turn fully
                // opaque under the pointer.
                if ((childOfCurrent || compoundAround) && pickBox(bt, size * 0.5f, false)) {
                    mHoverCandidate = e;
                    bc.a = 1.0f;
                }
                drawBox(bt, size * 0.5f, bc, false);
                // Tile sizes are in voxels of 0.1 m, so 256 gives a grid step of 25.6 m.
                const int32_t tile = e->props.getValue("tilesize").toInt();
                if (compoundAround && tile > 0)
                    drawTileGrid(t, box, float(tile) * 0.1f);
            }
        }
        drawTypeVisuals(e, t, c, highlighted);
        if (e == current && e->getPolygon())
            drawPolygonHandles(e, t, c);

        // A colour other than white (hovered, selected, typed) outlines the shapes in it.
        const TColor opaque{c.r, c.g, c.b, 1.0f};
        collectVoxels(e, t, c.a, opaque == kWhite ? TColor{0.0f, 0.0f, 0.0f, 0.0f} : opaque);
        collectSurface(e, t, c.a);
        // Tags above the entity: all with "Toggle tags", the current entity's always.
        const bool isCurrent = e == current;
        if ((mEditor.showTags() || isCurrent) && mRenderer) {
            const TString tags = e->props.getValue("tags");
            float depth = 0.0f;
            // The label is placed in viewport pixels, so it stays the same size at any distance.
            // The current entity's tag is raised by 60 pixels.
            const TVec2 pixel = mViewCamera.projectToScreen(t.pos, mWidth, mHeight, &depth);
            if (!tags.isEmpty() && depth < 1.0f)
                mRenderer->addLabel(TVec2{pixel.x, pixel.y - (isCurrent ? 60.0f : 0.0f)}, isCurrent ? kYellow : kWhite,
                                    tags.c_str());
        }
        // Entities in error get a red cube with 0.4 m sides around their origin, pickable even
        // where the entity has nothing else to click.
        if (e->error) {
            if (pickBox(t, TVec3{0.2f, 0.2f, 0.2f}, false))
                mHoverCandidate = e;
            drawBox(t, TVec3{0.2f, 0.2f, 0.2f}, kRed, false);
        }
    } else {
        collectVoxels(e, t, e->hidden ? 0.5f : 1.0f, TColor{0.0f, 0.0f, 0.0f, 0.0f});
        collectSurface(e, t, e->hidden ? 0.5f : 1.0f);
    }
    // A compound counts as the tiles its content fills, nested compounds with the outermost.
    if (e->typeId == CompoundType && !mCountingCompound)
        mCountingCompound = e;
    // The compound has to be marked before this loop, because collectVoxels looks at
    // mCountingCompound to decide whether a child's shapes are counted singly or gathered for the
    // tile count.
    for (Entity* c : e->children)
        drawEntity(t, c);
    // Only the outermost compound matches, so nested ones add nothing themselves; their shapes are
    // already in the gathered lists.
    if (e == mCountingCompound) {
        Compound* compound = static_cast<Compound*>(e);
        // A tileCount of -1 means not counted yet. The result is kept in the compound and later
        // frames just add it, so anything that changes the content must set it back to -1 to be
        // counted afresh.
        if (compound->tileCount == -1) {
            int32_t tileSize = e->props.getValue("tilesize").toInt();
            // Without a usable tile size the largest 3D texture of the renderer sets it, or 256
            // when there is no context or it reports none.
            if (tileSize < 1)
                tileSize = mContext && mContext->getCaps().maxTextureSize3D > 0 ? int32_t(mContext->getCaps().maxTextureSize3D)
                                                                               : 256;
            compound->tileCount = countCompoundTiles(mCompoundShapes, mCompoundPlacements, t, tileSize);
        }
        mShapeCount += compound->tileCount;
        // Reset so that the next compound in the tree starts its own count with empty lists.
        mCountingCompound = nullptr;
        mCompoundShapes.clear();
        mCompoundPlacements.clear();
    }
}

// Shapes and placements are parallel arrays, one placement in the entity's frame for each shape.
// Every shape is queued for drawing; the count has three cases. Outside a compound each shape adds
// one, inside an uncounted compound it is gathered for countCompoundTiles, and inside a counted
// one it is left alone.
void EditorView::collectVoxels(Entity* e, const TTransform& t, float alpha, const TColor& outline)
{
    VoxObj* vox = e->getVoxObject();
    if (!vox)
        return;
    for (int32_t i = 0; i < vox->shapes.count(); i++) {
        const TTransform placed = t.toParent(vox->placements[i]);
        mVoxDraws.push(EditorVoxDraw{vox->shapes[i], placed, TColor{1.0f, 1.0f, 1.0f, alpha}, outline});
        if (!mCountingCompound) {
            mShapeCount++;
        } else if (static_cast<Compound*>(mCountingCompound)->tileCount == -1) {
            mCompoundShapes.push(vox->shapes[i]);
            mCompoundPlacements.push(placed);
        }
    }
}

void EditorView::collectSurface(Entity* e, const TTransform& t, float alpha)
{
    if (e->typeId != WaterType)
        return;
    // The whole sheet shares the entity's up direction as its normal, which suits a surface lying
    // flat in the entity's frame.
    const TVec3 up = TQuat::rotate(t.rot, TVec3{0.0f, 1.0f, 0.0f});
    // Water shows as a half-transparent blue sheet; a hidden one fainter still.
    const uint32_t rgba = packColor(TColor{0.5f, 0.5f, 1.0f, 0.5f * alpha});
    for (const TVec3& p : static_cast<Water*>(e)->surface) {
        const TVec3 w = t.transformPoint(p);
        mLitTriangles.push(EditorLitVertex{w.x, w.y, w.z, up.x, up.y, up.z, rgba});
    }
}

// Draws the lines that stand for each type and tests the pointer against the same geometry first,
// recording the entity as hover candidate. `fat` is set for hovered or selected entities. These
// picks pass priority false, unlike the gizmo's.
void EditorView::drawTypeVisuals(Entity* e, const TTransform& t, const TColor& c, bool fat)
{
    switch (e->typeId) {
    case SceneType: {
        // The volume stands on the scene's origin instead of being centred on it, hence the lift
        // by half its height. It ignores the entity's rotation.
        const TVec3 size = vec3Of(e, "shadowVolume");
        drawBox(TTransform(t.pos + TVec3{0.0f, size.y * 0.5f, 0.0f}, TQuat()), size * 0.5f,
                TColor{1.0f, 1.0f, 1.0f, 0.2f}, fat);
        break;
    }
    case LightType: {
        if (!allInstancesSelected(e))
            break;
        const TString type = e->props.getValue("type");
        const TVec2 size = PropertyRef(&e->props, "size").getVec2();
        if (type == "capsule" || type == "area") {
            // An area light is a flat rectangle of size.x by size.y. For a capsule size.x is the
            // straight length along z and size.y the radius: 1 and 0.1 give half sizes of 0.1, 0.1
            // and 0.6, the rounded ends included.
            const TVec3 half = type == "area" ? TVec3{size.x * 0.5f, size.y * 0.5f, 0.0f}
                                              : TVec3{size.y, size.y, size.x * 0.5f + size.y};
            if (pickBox(t, half, false))
                mHoverCandidate = e;
            drawBox(t, half, c, fat);
        } else {
            const float r = floatOf(e, "size");
            if (pickSphere(t.pos, r, false))
                mHoverCandidate = e;
            if (type == "cone")
                drawCone(t, r, floatOf(e, "angle") * 3.1415927f / 360.0f, c, fat);
            else
                drawSphere(t.pos, r, c, fat);
        }
        if (e == mEditor.current())
            drawLightReach(e, t, type, size, c, fat);
        break;
    }
    // Spawn points skip the instance test and use a fixed green, thin even when highlighted.
    case SpawnPointType:
        if (pickSphere(t.pos, 0.3f, false))
            mHoverCandidate = e;
        drawSphere(t.pos, 0.3f, kGreen, false);
        break;
    case LocationType:
        if (!allInstancesSelected(e))
            break;
        if (pickBox(t, TVec3{0.1f, 0.1f, 0.1f}, false))
            mHoverCandidate = e;
        drawBox(t, TVec3{0.1f, 0.1f, 0.1f}, c, false);
        // The stroke along -z shows which way the location faces, which the cube alone cannot.
        drawLine(t.pos, t.transformPoint(TVec3{0.0f, 0.0f, -0.5f}), c, fat);
        break;
    case JointType: {
        if (!allInstancesSelected(e))
            break;
        const float r = floatOf(e, "size");
        if (pickSphere(t.pos, r, false))
            mHoverCandidate = e;
        const TString type = e->props.getValue("type");
        const bool hinge = type == "hinge", slider = type == "slider" || type == "prismatic";
        // The symbol says how the joint moves: a hinge turns about its axis, a slider runs along it.
        if (hinge)
            drawCylinder(t, r, r, c, fat);
        else if (slider)
            drawPrism(t, 3, r, r, c, fat);
        else
            drawSphere(t.pos, r, c, fat);
        // The joint's axis is its local z. Limits are drawn for a hinge or slider only, and only
        // when the property is not empty.
        if (e == mEditor.current() && (hinge || slider)) {
            drawLine(t.pos, t.transformPoint(TVec3{0.0f, 0.0f, 1.0f}), kYellow, true);
            if (!e->props.getValue("limits").isEmpty()) {
                const TVec2 limits = PropertyRef(&e->props, "limits").getVec2();
                for (float a : {limits.x, limits.y}) {
                    if (hinge) {
                        // Hinge limits are degrees around the axis, measured from local x: 90
                        // draws a 2 m line along +y.
                        const float rad = a * 3.1415927f / 180.0f;
                        drawLine(t.pos, t.transformPoint(TVec3{2.0f * std::cos(rad), 2.0f * std::sin(rad), 0.0f}), c, false);
                    } else {
                        // Slider limits are distances along the axis, so each is a 1 m tick along
                        // x at that z.
                        drawLine(t.transformPoint(TVec3{0.0f, 0.0f, a}), t.transformPoint(TVec3{1.0f, 0.0f, a}), c, false);
                    }
                }
            }
        }
        break;
    }
    case RopeType: {
        if (!allInstancesSelected(e))
            break;
        TArray<Entity*> ends;
        e->collectByType(LocationType, ends, false);
        // A rope needs two end points to be drawn; further ones are ignored. The rope appears as
        // the straight line between them, without sag.
        if (ends.count() < 2)
            break;
        const TVec3 a = t.transformPoint(ends[0]->localTransform.pos);
        const TVec3 b = t.transformPoint(ends[1]->localTransform.pos);
        if (mPicker.pickSegment(a, b, false))
            mHoverCandidate = e;
        drawLine(a, b, c, fat);
        if (e == mEditor.current()) {
            const float r = floatOf(e, "size");
            drawSphere(a, r, c, fat);
            drawSphere(b, r, c, fat);
        }
        break;
    }
    case BoundaryType:
    case TriggerType: {
        TArray<TVec2>* polygon = e->getPolygon();
        const TString type = e->props.getValue("type");
        if (e->typeId == TriggerType && type == "sphere") {
            const float r = floatOf(e, "size");
            if (pickSphere(t.pos, r, false))
                mHoverCandidate = e;
            drawSphere(t.pos, r, c, fat);
        } else if (e->typeId == TriggerType && type == "box") {
            const TVec3 size = vec3Of(e, "size");
            // A trigger box stands on its position: the centre is lifted by half the height along
            // the entity's own up axis, so a tilted trigger lifts along its tilt.
            const TTransform bt(t.pos + TQuat::rotate(t.rot, TVec3{0.0f, size.y * 0.5f, 0.0f}), t.rot);
            if (pickBox(bt, size * 0.5f, false))
                mHoverCandidate = e;
            drawBox(bt, size * 0.5f, c, fat);
        } else if (polygon && polygon->count() > 1) {
            TArray<TVec3> points;
            // Polygon points are stored as 2D pairs on the entity's ground plane: x stays x, and
            // the pair's y becomes local z.
            for (const TVec2& p : *polygon)
                points.push(t.transformPoint(TVec3{p.x, 0.0f, p.y}));
            if (pickPolyline(points, true, false))
                mHoverCandidate = e;
            drawPolygon(points, c, fat);
            const float top = e->typeId == BoundaryType ? floatOf(e, "maxheight") : 0.0f;
            if (top > 0.0f) {
                // The lower ring has already been recorded by value, so the points can be raised
                // in place for the second ring at "maxheight".
                for (TVec3& p : points)
                    p = p + TQuat::rotate(t.rot, TVec3{0.0f, top, 0.0f});
                drawPolygon(points, c, fat);
            }
        }
        break;
    }
    case ScreenType: {
        if (!allInstancesSelected(e))
            break;
        const TVec2 size = PropertyRef(&e->props, "size").getVec2();
        const TVec3 half{size.x * 0.5f, size.y * 0.5f, 0.0f};
        if (pickBox(t, half, false))
            mHoverCandidate = e;
        drawBox(t, half, c, fat);
        // The stroke along +z marks the side the screen's frame faces.
        drawLine(t.pos, t.transformPoint(TVec3{0.0f, 0.0f, 0.5f}), c, fat);
        break;
    }
    default:
        break;
    }
}

// Shows how far the current light goes, with a shape that follows its type. The capsule's sphere
// adds its radius to the reach, because the light starts at its surface and not at its axis.
void EditorView::drawLightReach(Entity* e, const TTransform& t, const TString& type, const TVec2& size, const TColor& c,
                                bool fat)
{
    const float reach = lightReach(e);
    const TColor grey{0.2f, 0.2f, 0.2f, 1.0f}, darkRed{0.4f, 0.0f, 0.0f, 1.0f};
    if (type == "capsule") {
        drawSphere(t.pos, reach + size.y, darkRed, false);
    } else if (type == "cone") {
        drawSphere(t.pos, floatOf(e, "unshadowed"), darkRed, false);
        drawCone(t, reach, floatOf(e, "angle") * 3.1415927f / 360.0f, grey, fat);
    } else if (type == "area") {
        // Each corner line runs diagonally by `out` in all three axes, and dividing by the root of
        // 3 makes its length equal the reach. A reach of 3 gives 1.73 per axis.
        const float out = reach / std::sqrt(3.0f);
        for (int i = 0; i < 4; i++) {
            const float sx = (i & 1) ? 1.0f : -1.0f, sy = (i & 2) ? 1.0f : -1.0f;
            const TVec3 corner{sx * size.x * 0.5f, sy * size.y * 0.5f, 0.0f};
            drawLine(t.transformPoint(corner), t.transformPoint(corner + TVec3{sx * out, sy * out, out}), c, false);
        }
    } else {
        drawSphere(t.pos, reach, grey, fat);
    }
}

// The entity must have a polygon; drawEntity checks that before calling. Edge i joins point i to
// the next, the last edge going back to point 0, and mHoveredEdge uses the same numbering.
void EditorView::drawPolygonHandles(Entity* e, const TTransform& t, const TColor& c)
{
    const TArray<TVec2>& polygon = *e->getPolygon();
    const int32_t n = polygon.count();
    // Half the side of a vertex handle, growing with the camera distance so that it stays
    // grabbable from afar: 0.1 m at a distance of 50 m.
    const float s = mEditor.cameraDistance() * 0.002f;
    TArray<TVec3> points;
    for (const TVec2& p : polygon)
        points.push(t.transformPoint(TVec3{p.x, 0.0f, p.y}));
    // Hover results are refreshed only between edits, so a drag keeps its vertex even when the
    // pointer runs ahead of it.
    if (mEditMode == kEditNone) {
        mSelectedVertex = -1;
        mHoveredEdge = -1;
        for (int32_t i = 0; i < n && n > 1; i++)
            if (mPicker.pickSegment(points[i], points[(i + 1) % n], false))
                mHoveredEdge = i;
        // Vertices are tested after the edges and clear the edge, since an edge ends in the middle
        // of a handle and both would be hit there. When several handles overlap, the highest index
        // wins.
        for (int32_t i = 0; i < n; i++)
            if (pickBox(TTransform(points[i], t.rot), TVec3{s, s, s}, false)) {
                mSelectedVertex = i;
                mHoveredEdge = -1;
            }
    }
    for (int32_t i = 0; i < n && n > 1; i++)
        drawLine(points[i], points[(i + 1) % n], c, i == mHoveredEdge);
    for (int32_t i = 0; i < n; i++) {
        const bool picked = i == mSelectedVertex || mVertexSelection.contains(i);
        drawBox(TTransform(points[i], t.rot), TVec3{s, s, s}, picked ? kRed : c, false);
    }
}

void EditorView::drawGroundGrid()
{
    Entity* root = mEditor.root();
    if (!root)
        return;
    const TVec3 size = vec3Of(root, "shadowVolume");
    const float a = size.x * 0.5f, b = size.z * 0.5f;
    const TColor grid{1.0f, 1.0f, 1.0f, 0.1f};
    // The cast cuts toward zero, so lines fall on whole metres inside the volume: for a = 12.5
    // they run from -12 to 12. The loops rely on the exact step of 1.
    for (float d = float(int(-a)); d <= a; d += 1.0f)
        drawLine(TVec3{d, 0.0f, -b}, TVec3{d, 0.0f, b}, grid, false);
    for (float d = float(int(-b)); d <= b; d += 1.0f)
        drawLine(TVec3{-a, 0.0f, d}, TVec3{a, 0.0f, d}, grid, false);
    // The two centre lines are drawn over the grid lines at zero, so the origin stands out.
    const TColor axis{1.0f, 1.0f, 1.0f, 0.2f};
    drawLine(TVec3{-a, 0.0f, 0.0f}, TVec3{a, 0.0f, 0.0f}, axis, false);
    drawLine(TVec3{0.0f, 0.0f, -b}, TVec3{0.0f, 0.0f, b}, axis, false);
}

// ---- Gizmo ----------------------------------------------------------------------------------------------

void EditorView::drawGizmo(const TTransform& t, int32_t mode, bool flip)
{
    // Constant size on screen: a tenth of the distance from the eye.
    const TVec4 eye = mViewCamera.view() * TVec4{t.pos.x, t.pos.y, t.pos.z, 1.0f};
    float size = 0.1f * TVec3{eye.x, eye.y, eye.z}.length();
    if (mEditor.isIsometric())
        size /= 2.25f;
    // Flipping negates the arrows' local end points only. The axis recorded for a hit stays
    // positive, and mGizmoSide tells the drag which corner was taken.
    const float sign = flip ? -size : size;
    const TVec3 axes[3] = {TVec3{sign, 0.0f, 0.0f}, TVec3{0.0f, sign, 0.0f}, TVec3{0.0f, 0.0f, sign}};
    auto at = [&](const TVec3& local) { return t.transformPoint(local); };
    const TVec3 tips[3] = {at(axes[0]), at(axes[1]), at(axes[2])};

    // Plane squares (move) and quarter rings (rotate), by the axis that is their normal.
    TArray<TVec3> shapes[3];
    for (int k = 0; k < 3; k++) {
        // The other two axes in cyclic order: for k = 0, the x normal, u is y and v is z.
        const TVec3& u = axes[(k + 1) % 3];
        const TVec3& v = axes[(k + 2) % 3];
        if (mode == kGizmoMove) {
            // The square starts a tenth of the way out and ends at 0.38, leaving a gap to the
            // arrows so that the two can be picked apart.
            shapes[k].push(at(u * 0.1f + v * 0.1f));
            shapes[k].push(at(u * 0.38f + v * 0.1f));
            shapes[k].push(at(u * 0.38f + v * 0.38f));
            shapes[k].push(at(u * 0.1f + v * 0.38f));
        } else if (mode == kGizmoRotate) {
            for (int i = 0; i < 4; i++) {
                // Four points from 9 to 81 degrees, at half the arrow length, stop short of the
                // axes on both sides.
                const float phi = (float(i) * 0.26666668f + 0.1f) * 1.5707964f;
                const float s = std::sin(phi) * 0.5f, co = std::cos(phi) * 0.5f;
                const TVec3 local = k == 0   ? TVec3{0.0f, s * size, co * size}
                                    : k == 1 ? TVec3{s * size, 0.0f, co * size}
                                             : TVec3{s * size, co * size, 0.0f};
                shapes[k].push(at(local));
            }
        }
    }

    // Stays -1 during an edit, so nothing is tinted then; the handle being dragged is in
    // mGizmoHandle.
    int32_t hot = -1;
    if (mEditMode == kEditNone) {
        // Handles 0 to 2 are the axes and 3 to 5 the planes with those normals. Clearing the hover
        // candidate lets the gizmo win over any entity behind it, which works because the gizmo is
        // drawn after the tree.
        auto hit = [&](int32_t handle, const TVec3& axis) {
            hot = handle;
            if (handle < 3)
                mGizmoSide = flip;
            mGizmoHandle = handle;
            mGizmoAxis = axis;
            mGizmoOrigin = t.pos;
            mHoverCandidate = nullptr;
        };
        // The first hit wins, so arrows come before the plane squares. In rotate mode x and y are
        // picked by their rings, while z takes its arrow here and its ring last.
        for (int k = 0; k < 3 && hot < 0; k++) {
            const bool picked = mode == kGizmoRotate && k < 2 ? pickPolyline(shapes[k], false, true)
                                                              : mPicker.pickSegment(t.pos, tips[k], true);
            if (picked)
                hit(k, t.rotateVector(TVec3{k == 0 ? 1.0f : 0.0f, k == 1 ? 1.0f : 0.0f, k == 2 ? 1.0f : 0.0f}));
        }
        for (int k = 0; k < 3 && hot < 0 && mode == kGizmoMove; k++)
            if (pickPolyline(shapes[k], true, true))
                hit(3 + k, t.rotateVector(TVec3{k == 0 ? 1.0f : 0.0f, k == 1 ? 1.0f : 0.0f, k == 2 ? 1.0f : 0.0f}));
        if (hot < 0 && mode == kGizmoRotate && pickPolyline(shapes[2], false, true))
            hit(2, t.rotateVector(TVec3{0.0f, 0.0f, 1.0f}));
    }

    const TColor base[3] = {TColor{0.7f, 0.0f, 0.0f, 1.0f}, TColor{0.0f, 0.7f, 0.0f, 1.0f}, TColor{0.0f, 0.0f, 0.7f, 1.0f}};
    const TColor tint[3] = {TColor{1.0f, 0.5f, 0.5f, 1.0f}, TColor{0.5f, 1.0f, 0.5f, 1.0f}, TColor{0.5f, 0.5f, 1.0f, 1.0f}};
    for (int k = 0; k < 3; k++)
        drawArrow(t.pos, tips[k], 0.17f * size, 0.314159f, hot == k ? tint[k] : base[k], true);
    // Squares are drawn closed, rings as open chains, matching how each was picked above.
    for (int k = 0; k < 3; k++) {
        if (mode == kGizmoMove)
            drawPolygon(shapes[k], hot == 3 + k ? tint[k] : base[k], true);
        else if (mode == kGizmoRotate)
            for (int32_t i = 1; i < shapes[k].count(); i++)
                drawLine(shapes[k][i - 1], shapes[k][i], hot == k ? tint[k] : base[k], true);
    }
}
