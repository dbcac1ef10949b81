// The editor view's frame: the camera and the mouse ray, the panels' place in the UI frame, the
// camera controls and the viewport editing (select, move along a gizmo handle or freely, rotate,
// nudge with the arrow keys), and the hand-over of the drawn frame to the renderer.
#include <algorithm>
#include <cmath>
#include <functional>

#include "editor/editor.h"
#include "editor/entities/entitytypes.h"
#include "editor/entities/voxobj.h"
#include "editor/view/editor_renderer.h"
#include "editor/view/editor_view.h"
#include "editor/mapeditor/map_editor.h"
#include "game/input/tinput.h"
#include "tlib/gfx/imgui/imgui_backend.h"
#include "tlib/gfx/tgpu_resource.h"
#include "tlib/gfx/trenderer_context.h"
#include "world/vox/palettemanager.h"

#include <imgui.h>
#include <imgui_internal.h>

using namespace EditorEntities;

namespace {

// The clip range both viewport projections share, perspective and orthographic. The preview camera
// brings a nearer near plane of its own but the same far distance.
constexpr float kNear = 0.1f;
constexpr float kFar = 1000.0f;
constexpr int kLeft = 1, kMiddle = 2, kRight = 3;
constexpr int kKeyUp = 263, kKeyDown = 264, kKeyLeft = 265, kKeyRight = 266;

} // namespace

// The renderer is not made here: render() creates it once a context is there, so a view built
// without a context still works and just records what it would draw. Boundaries and triggers start
// hidden, the other types visible.
EditorView::EditorView(Editor& editor, TRendererContext* context) : mEditor(editor), mContext(context)
{
    for (bool& v : mTypeVisible)
        v = true;
    mTypeVisible[BoundaryType] = false;
    mTypeVisible[TriggerType] = false;
}

EditorView::~EditorView()
{
    delete mRenderer;
}

// Once a size has been given, beginFrame stops reading the context's output size, so the caller
// then has to report later changes itself.
void EditorView::setViewportSize(int width, int height)
{
    mWidth = width;
    mHeight = height;
    mSizeGiven = true;
}

// A type outside the table counts as hidden, so callers may pass an unchecked id.
bool EditorView::typeVisible(int32_t type) const
{
    return type >= 0 && type < 27 && mTypeVisible[type];
}

void EditorView::setTypeVisible(int32_t type, bool visible)
{
    if (type >= 0 && type < 27)
        mTypeVisible[type] = visible;
}

TTransform EditorView::cameraTransform() const
{
    return mEditor.cameraTransform();
}

// Rounds each component to the nearest grid step, where a step is mMoveSnap tenths of a world
// unit. With mMoveSnap 5 the step is 0.5: 0.74 becomes 0.5 and -0.3 becomes -0.5, since floor
// rather than truncation keeps the rounding even across zero. A snap of zero returns the input,
// which also avoids the division by zero.
TVec3 EditorView::snapToMoveGrid(const TVec3& v) const
{
    const float s = mMoveSnap * 0.1f;
    if (s == 0.0f)
        return v;
    TVec3 out;
    for (int i = 0; i < 3; i++)
        out[i] = float(int64_t(std::floor(v[i] / s + 0.5f))) * s;
    return out;
}

// ---- Frame --------------------------------------------------------------------------------------------

void EditorView::beginFrame(const TInput& input)
{
    // Settled before anything else, because the aspect ratio and the mouse ray below are both
    // derived from it.
    if (!mSizeGiven && mContext) {
        mWidth = mContext->getOutputWidth();
        mHeight = mContext->getOutputHeight();
    }
    // The UI library says whether a window or a text field has the pointer or the keyboard.
    if (ImGui::GetCurrentContext()) {
        const ImGuiIO& io = ImGui::GetIO();
        mUiWantsMouse = io.WantCaptureMouse;
        mUiWantsKeyboard = io.WantCaptureKeyboard;
        // A click into the 3D view ends typing in a text field.
        if (!mUiWantsMouse && (input.isButtonDown(kLeft) || input.isButtonDown(kRight) || input.isButtonDown(kMiddle))) {
            ImGui::SetWindowFocus(nullptr);
            // The flag was read before the focus was dropped, so it is cleared by hand; otherwise
            // this click would still find the modifier keys switched off below.
            mUiWantsKeyboard = false;
        }
    }
    // Held keys read as released while a text field has the keyboard, so typing an "m" or "r"
    // there cannot turn the next click into a move or a rotation.
    const bool keys = !mUiWantsKeyboard;
    mCtrl = keys && input.isKeyDown(TInput::kKeyCtrl);
    mShift = keys && input.isKeyDown(TInput::kKeyShift);
    mAlt = keys && input.isKeyDown(TInput::kKeyAlt);
    mKeyM = keys && input.isKeyDown('m');
    mKeyR = keys && input.isKeyDown('r');
    mKeyP = keys && input.isKeyDown('p');
    mKeyS = keys && input.isKeyDown('s');
    mMouse = input.getMousePos();

    // A size of zero, or one not yet known, counts as one pixel, which keeps the divisions by w, h
    // and the aspect valid.
    const int w = mWidth > 0 ? mWidth : 1, h = mHeight > 0 ? mHeight : 1;
    const float aspect = float(w) / float(h);
    const TTransform cam = cameraTransform();
    const float mx = mMouse.x, my = mMouse.y;
    if (mEditor.isIsometric()) {
        // The visible width follows the camera distance, so zooming works without perspective: a
        // distance of 10 gives a half width of 5.1. The added 0.1 keeps the box from collapsing at
        // distance 0.
        const float halfWidth = mEditor.cameraDistance() * 0.5f + 0.1f;
        mViewCamera.setOrthographicBox(aspect, halfWidth, kNear, kFar);
        // The eye stands one and a half distances behind the pivot along the camera's own z axis,
        // so that what lies between pivot and eye is still in front of the near plane.
        const TVec3 eye = mEditor.cameraPivot() + TQuat::rotate(cam.rot, TVec3{0.0f, 0.0f, 1.5f * mEditor.cameraDistance()});
        mViewCamera.setView(eye, cam.rot);
        // Parallel rays share one direction, so the mouse moves the ray's origin instead. On a
        // 1000 pixel wide view with a half width of 5.1, mouse x 750 gives (1.5 - 1) * 5.1 = 2.55
        // to the right. The vertical offset is negated because pixel rows count downwards.
        const float a = (2.0f * mx / float(w) - 1.0f) * halfWidth;
        const float b = (2.0f * my / float(h) - 1.0f) * halfWidth / aspect;
        mRayOrigin = eye + TQuat::rotate(cam.rot, TVec3{a, -b, 0.0f});
        mRayDir = TQuat::rotate(cam.rot, TVec3{0.0f, 0.0f, -1.0f});
    } else {
        // A vertical field of view of 90 degrees; the camera class takes the horizontal one.
        const float horizontal = 2.0f * std::atan(aspect) * 57.29578f;
        // With the vertical half angle at 45 degrees its tangent is 1, so the tangent of the
        // horizontal half angle is the aspect itself: 16:9 comes to about 121 degrees.
        mViewCamera.setPerspective(aspect, horizontal, kNear, kFar);
        mViewCamera.setView(cam.pos, cam.rot);
        mRayOrigin = cam.pos;
        mRayDir = mViewCamera.screenToDirection(mx, my, w, h);
    }
}

void EditorView::drawPanels()
{
    // Only inside the UI library's frame (the game begins one every frame; tests may not).
    ImGuiContext* ui = ImGui::GetCurrentContext();
    // The internal flag is set between the library's NewFrame and EndFrame; opening a window
    // outside that span would trip its assertions.
    if (!ui || !ui->WithinFrameScope)
        return;
    if (mPanelDrawer)
        mPanelDrawer();
    // Windows are placed on a 1920 x 1080 screen, scaled, the first time they show in a run.
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // The smaller of the two ratios, so the layout fits in both directions: a 2560 x 1080 display
    // gives min(1, 1.33) = 1.
    const float scale = std::min(display.y / 1080.0f, display.x / 1920.0f);
    // Divided by the scale here and multiplied by it again in the position, so the Snap window
    // starts one unscaled frame height below the top edge.
    const float menuBar = ImGui::GetFrameHeight() / (scale > 0.0f ? scale : 1.0f);
    Editor::WindowFlags& windows = mEditor.windows();
    if (windows.snap && !mEditor.mapEditor().isOpen()) {
        ImGui::SetNextWindowPos(ImVec2(400.0f * scale, menuBar * scale), ImGuiCond_Once);
        ImGui::SetNextWindowSize(ImVec2(350.0f * scale, 100.0f * scale), ImGuiCond_Once);
        if (ImGui::Begin("Snap", &windows.snap)) {
            ImGui::InputFloat("Move snap", &mMoveSnap, 0.0f, 0.0f, "%.3f");
            ImGui::InputFloat("Rot snap", &mRotSnap, 0.0f, 0.0f, "%.3f");
        }
        // End is called whether or not Begin returned true, as the library demands for windows; a
        // collapsed window merely skips its contents.
        ImGui::End();
    }
    if (windows.typeFilter) {
        ImGui::SetNextWindowPos(ImVec2(600.0f * scale, 300.0f * scale), ImGuiCond_Once);
        ImGui::SetNextWindowSize(ImVec2(150.0f * scale, 220.0f * scale), ImGuiCond_Once);
        if (ImGui::Begin("Type filtering", &windows.typeFilter)) {
            static const struct {
                const char* label;
                int32_t type;
            } kTypes[] = {{"Boundary", BoundaryType}, {"Joint", JointType},   {"Light", LightType},
                          {"Location", LocationType}, {"Rope", RopeType},     {"Screen", ScreenType},
                          {"Trigger", TriggerType}};
            // The boxes write straight into the visibility table. Types without a box here can
            // still be switched through setTypeVisible.
            for (const auto& t : kTypes)
                ImGui::Checkbox(t.label, &mTypeVisible[t.type]);
        }
        ImGui::End();
    }
    if (windows.font) {
        ImGui::SetNextWindowPos(ImVec2(600.0f * scale, 300.0f * scale), ImGuiCond_Once);
        ImGui::SetNextWindowSize(ImVec2(300.0f * scale, 70.0f * scale), ImGuiCond_Once);
        if (ImGui::Begin("Font", &windows.font) && mUiBackend) {
            // The back end switches the font at once and keeps the choice with its settings.
            static const char* const kSizes[] = {"Default", "8", "10", "12", "14", "16", "18", "20", "22"};
            // Clamped to the nine entries of kSizes, so a stored index out of range cannot make
            // the combo read past the array.
            int index = std::max(0, std::min(int(mUiBackend->getFontIndex()), 8));
            ImGui::SetNextItemWidth(-1.0f);
            if (ImGui::Combo("Size", &index, kSizes, 9))
                mUiBackend->setFontIndex(index);
        }
        ImGui::End();
    }
}

void EditorView::onDisplayChange()
{
    if (mRenderer)
        mRenderer->resize();
}

// Draws one frame in two stages: the viewport or the map editor first fills the per-frame lists,
// then the renderer consumes them. beginFrame must have run before, since the camera and mouse
// position used here come from it.
void EditorView::render(TFbo* target)
{
    // Vox entities find their voxel objects through the updating editor.
    EditorUpdateScope scope(&mEditor);
    mShapeCount = 0;
    mCountingCompound = nullptr;
    mCompoundShapes.clear();
    mCompoundPlacements.clear();
    mPicker.set(uint32_t(mWidth > 0 ? mWidth : 1), uint32_t(mHeight > 0 ? mHeight : 1), mViewCamera, mMouse);
    // Emptied at the start rather than the end of a frame, so that without a renderer the recorded
    // lists can still be read after render() returns.
    mVoxDraws.clear();
    mLitTriangles.clear();
    mThinLines.clear();
    mFatLines.clear();
    // Tried again on each frame as long as creation returns null; until it succeeds the frame
    // takes the path without a renderer.
    if (mContext && !mRenderer)
        mRenderer = EditorRenderer::create(mContext);
    if (mEditor.mapEditor().isOpen()) {
        // Without the UI library there is no measured frame time, so a steady 60 frames per second
        // is assumed.
        const float dt = ImGui::GetCurrentContext() ? ImGui::GetIO().DeltaTime : 1.0f / 60.0f;
        mEditor.mapEditor().update(dt);
    } else {
        drawViewport();
    }
    // The hovered entity is frozen while an edit runs, so whatever passes under the pointer during
    // a drag does not replace it.
    if (mEditMode == kEditNone)
        mHovered = mHoverCandidate;
    // Colours of materials changed in the properties reach the palette textures before drawing.
    if (mRenderer && getPaletteManager())
        getPaletteManager()->updateTextures();
    if (!mRenderer) {
        // Headless: the frame's lines and objects stay recorded until the next frame.
        drawGroundGrid();
        return;
    }
    renderPreview();
    // The voxels go first: the triangles and lines that follow are tested against the depth this
    // pass leaves in the target.
    mRenderer->renderScene(mViewCamera, mVoxDraws, mEditor.showHoles(), mEditor.isIsometric());
    mRenderer->renderLitTriangles(mViewCamera, mLitTriangles);
    // Gizmos, bounds and handles show darkened through voxels; the ground grid drawn afterwards
    // disappears behind them.
    mRenderer->renderLines(mViewCamera, mThinLines, mFatLines, true);
    // The call before has emptied both line lists, so the grid is alone in them and gets the other
    // treatment. Recording it earlier would mix it with the gizmos.
    drawGroundGrid();
    mRenderer->renderLines(mViewCamera, mThinLines, mFatLines, false);
    mRenderer->renderText();
    mRenderer->present(target);
}

// ---- Content preview -----------------------------------------------------------------------------------

void EditorView::requestPreview(Entity* entity, float turns)
{
    // The request holds for one render and the pointer is not owned: the entity must stay alive
    // until then, and a preview that should keep turning has to be requested again each frame.
    // `turns` counts full turns, so 0.25 is a quarter turn.
    mPreviewEntity = entity;
    mPreviewTurns = turns;
}

// Null until a renderer and its preview target exist, so callers have to cope with having no
// picture yet.
TTexture* EditorView::previewTexture() const
{
    return mRenderer && mRenderer->previewTarget() ? fboColour(mRenderer->previewTarget()) : nullptr;
}

TCamera EditorView::previewCamera(const TAabb& bounds, float turns) const
{
    const int w = mWidth > 0 ? mWidth : 1, h = mHeight > 0 ? mHeight : 1;
    const TVec3 centre = bounds.isValid() ? bounds.center() : TVec3{0.0f, 0.0f, 0.0f};
    // Invalid bounds, as of an entity without extent, fall back to the world origin and a diagonal
    // of four voxels, so the distance does not become zero.
    const float diagonal = bounds.isValid() ? bounds.extent().length() : 0.4f;
    // Far enough that the whole diagonal fits the 512 x 512 middle of the picture.
    const float distance = diagonal * std::sqrt(float(w) * float(w) + float(h) * float(h)) / 724.07733f;
    // The turn about the vertical axis is applied after a tilt of 30 degrees, so the camera
    // circles the centre at a constant height and looks down on it. The divisor above is the
    // diagonal of a 512 pixel square: at 1920 x 1080 a diagonal of 1 gives a distance of about
    // 3.04.
    const TQuat rot = TQuat::fromAxisAngle(TVec3{0.0f, 1.0f, 0.0f}, 6.2831853f * turns) *
                      TQuat::fromAxisAngle(TVec3{1.0f, 0.0f, 0.0f}, -0.5235988f);
    TCamera camera;
    const float aspect = float(w) / float(h);
    // The vertical field of view is 90 degrees as in the main view, but the near plane is closer
    // so that small objects seen from a short distance are not cut.
    camera.setPerspective(aspect, 2.0f * std::atan(aspect) * 57.29578f, 0.01f, kFar);
    camera.setView(centre + TQuat::rotate(rot, TVec3{0.0f, 0.0f, distance}), rot);
    return camera;
}

void EditorView::renderPreview()
{
    Entity* entity = mPreviewEntity;
    // Cleared before the early return, so a request is dropped rather than kept as a pointer that
    // may outlive its entity.
    mPreviewEntity = nullptr;
    if (!entity || !mRenderer)
        return;
    // The entity alone, at its own origin: its voxels and those of everything below it.
    TArray<EditorVoxDraw> draws;
    // A std::function because the lambda calls itself. `world` is handed down as the parent's
    // placement, and each child adds its own local transform to it.
    const std::function<void(Entity*, const TTransform&)> walk = [&](Entity* e, const TTransform& world) {
        if (const EditorEntities::VoxObj* v = e->getVoxObject())
            for (int32_t i = 0; i < v->shapes.count(); i++)
                draws.push(EditorVoxDraw{v->shapes[i], world.toParent(v->placements[i]),
                                         TColor{1.0f, 1.0f, 1.0f, 1.0f}, TColor{0.0f, 0.0f, 0.0f, 0.0f}});
        for (Entity* c : e->children)
            walk(c, world.toParent(c->localTransform));
    };
    // Starting from the identity leaves out the entity's own local transform; its bounds, used for
    // the camera, are taken as relative to that same origin.
    walk(entity, TTransform());
    mRenderer->renderPreview(previewCamera(entity->getBounds(), mPreviewTurns), draws);
}

// ---- Viewport input ------------------------------------------------------------------------------------

void EditorView::viewportInput(const TInput& input)
{
    // The keys are asked of the input directly, because mCtrl is forced to false while the UI has
    // the keyboard.
    if (mUiWantsMouse || mUiWantsKeyboard) {
        // Over the panels only Ctrl+Up/Down act: the scene explorer's row moves among its siblings.
        if (input.isKeyDown(TInput::kKeyCtrl) && input.wasKeyPressed(kKeyDown))
            swapCurrentWithSibling(1);
        else if (input.isKeyDown(TInput::kKeyCtrl) && input.wasKeyPressed(kKeyUp))
            swapCurrentWithSibling(-1);
        return;
    }
    updateCamera(input);
    if (input.wasButtonPressed(kLeft) && mEditMode == kEditNone)
        leftPress(input);
    if (input.isButtonDown(kLeft) && mEditMode != kEditNone)
        drag(input);
    // Resizing and point dragging have closing work of their own and push their undo step
    // themselves; moving and rotating have already changed the entities and just need the step
    // recorded.
    if (input.wasButtonReleased(kLeft) && mEditMode == kEditResize)
        finishResize();
    else if (input.wasButtonReleased(kLeft) && mEditMode == kEditVertex)
        releaseVertex();
    else if (input.wasButtonReleased(kLeft) && mEditMode != kEditNone) {
        mEditMode = kEditNone;
        mEditor.pushUndo();
    }
    nudge(input);
}

// The camera part of viewportInput alone, for callers that want to look around without selecting
// or editing.
void EditorView::cameraInput(const TInput& input)
{
    if (!mUiWantsMouse && !mUiWantsKeyboard)
        updateCamera(input);
}

void EditorView::drawSceneEntities()
{
    // Reset before the walk, so a frame in which nothing lies under the pointer leaves no stale
    // entity for render() to take over as hovered.
    mHoverCandidate = nullptr;
    if (Entity* root = mEditor.root())
        drawEntity(TTransform(), root);
}

void EditorView::updateCamera(const TInput& input)
{
    // The middle button with a left or right press centres the camera on the pointed voxel.
    if (input.isButtonDown(kMiddle) && (input.wasButtonPressed(kLeft) || input.wasButtonPressed(kRight))) {
        // Yaw, pitch and distance are passed back unchanged, so the view shifts to the new pivot
        // without turning or zooming.
        if (mHovered)
            mEditor.setCameraView(mHoveredPoint, mEditor.cameraYaw(), mEditor.cameraPitch(), mEditor.cameraDistance());
        // Returns even with nothing hovered, so the combined press does not also reach the
        // ordinary camera controls.
        return;
    }
    mEditor.updateCamera(input);
}

// Solves for the closest points of two lines. For a ray from (2, 0, 5) along -z and an x axis
// through the origin, w is (-2, 0, -5), r is 1 and v is 2, giving (2, 0, 0). Returns false and
// leaves `out` untouched when the lines are nearly parallel.
bool EditorView::closestOnAxis(TVec3& out) const
{
    // The point of the handle's axis line nearest to the mouse ray.
    const TVec3 dA = mRayDir, dB = mGizmoAxis;
    const TVec3 w = mGizmoOrigin - mRayOrigin;
    const float f = dA.dot(dA), m = dB.dot(dB), o = dA.dot(dB);
    // For unit directions this is the squared sine of the angle between the lines; near zero the
    // division below would throw the point far away.
    const float r = f * m - o * o;
    if (r < 1.1920929e-7f)
        return false;
    const float v = (w.dot(dA) * o - w.dot(dB) * f) / r;
    out = mGizmoOrigin + dB * v;
    return true;
}

// Intersects the mouse ray with a plane. A ray almost parallel to the plane, or a plane behind the
// ray's origin, returns false without touching `out`, so callers need a fallback. From height 3
// looking straight down on a plane at height 1, t is -2 / -1 = 2.
bool EditorView::rayPlane(const TVec3& point, const TVec3& normal, TVec3& out) const
{
    const float denom = normal.dot(mRayDir);
    if (std::fabs(denom) < 1e-6f)
        return false;
    const float t = normal.dot(point - mRayOrigin) / denom;
    if (t < 0.0f)
        return false;
    out = mRayOrigin + mRayDir * t;
    return true;
}

// Decides what a left press means, first match wins: a polygon point, a polygon edge, the hovered
// entity, then a gizmo handle, and at last empty space. For drags it merely sets the mode and
// starting values; drag() does the work.
void EditorView::leftPress(const TInput& input)
{
    (void)input;
    const TArray<Entity*>& sel = mEditor.selection();
    Entity* current = mEditor.current();
    TArray<TVec2>* polygon = current ? current->getPolygon() : nullptr;
    if (polygon && mSelectedVertex >= 0 && mSelectedVertex < polygon->count()) {
        // Ctrl collects points without moving them; a later plain press on a point keeps the
        // collection, and dragVertex moves those points along.
        if (mCtrl) {
            mVertexSelection.push(mSelectedVertex);
        } else {
            mEditMode = kEditVertex;
            mDragVertex = mSelectedVertex;
        }
        return;
    }
    // Needed before the insertion below too: a new point shifts the indices after it, and
    // collected ones would then name other points.
    mVertexSelection.clear();
    if (polygon && mHoveredEdge >= 0 && polygon->count() > 0) {
        // A click on an edge inserts a point there and drags it at once.
        const int32_t at = (mHoveredEdge + 1) % polygon->count();
        polygon->insertAt(at, TVec2{0.0f, 0.0f});
        // Four points and edge 3, the one closing the ring, give index 0, while edge 1 gives index
        // 2; either way the new point sits between the edge's two ends.
        mEditMode = kEditVertex;
        mDragVertex = at;
        dragVertex();
        return;
    }
    if (mHovered) {
        if (mKeyP && current && current->parent) {
            // "p": the current entity jumps to the pointed voxel, on the move grid of its parent.
            const TTransform parent = current->parent->getWorldTransform();
            // The snapping happens after the conversion into the parent's space, so the grid is
            // that of the parent and turns with it.
            current->setLocalPosition(snapToMoveGrid(parent.inverseTransformPoint(mHoveredPoint)));
            mEditor.select(current, false, true);
            mEditor.pushUndo();
        } else if (mKeyM && !sel.isEmpty()) {
            mEditMode = kEditMove;
            // A handle of -1 tells drag() to move freely in a plane through the pointed voxel
            // instead of along an axis.
            mGizmoHandle = -1;
            mDragStart = mHoveredPoint;
            mDragSaved = sel[0]->localTransform;
        } else if (mKeyR && !sel.isEmpty()) {
            mEditMode = kEditRotate;
            mRotateAxis = 1;
            mRotateRemainder = mRotateTotal = 0.0f;
        } else {
            mEditor.select(mHovered, mCtrl, true);
        }
        return;
    }
    if (mGizmoHandle < 0) {
        // A click into empty space clears the selection.
        mEditor.select(nullptr, false);
        return;
    }
    if (sel.isEmpty())
        return;
    if (mShift) {
        mEditMode = kEditRotate;
        // Handles 0 to 2 are the axes. Those from 3 up stand for planes and have no axis to turn
        // about here, so they rotate about y, as does the "r" key.
        mRotateAxis = mGizmoHandle < 3 ? mGizmoHandle : 1;
        mRotateRemainder = mRotateTotal = 0.0f;
        return;
    }
    if (mKeyS && current) {
        mEditMode = kEditResize;
        // With the axis pointing along the view no nearest point exists, and the gizmo's origin
        // serves as the start.
        if (!closestOnAxis(mDragStart))
            mDragStart = mGizmoOrigin;
        mDragSaved = current->localTransform;
        // Cleared so that a press and release without movement leaves the size and position as
        // they were.
        mSizeDelta = mResizeShift = TVec3{0.0f, 0.0f, 0.0f};
        return;
    }
    mEditMode = kEditMove;
    mDragSaved = sel[0]->localTransform;
    // For plane handles mGizmoAxis is the plane's normal, not a direction to move along.
    if (mGizmoHandle >= 3) {
        if (!rayPlane(mGizmoOrigin, mGizmoAxis, mDragStart))
            mDragStart = mGizmoOrigin;
    } else if (!closestOnAxis(mDragStart)) {
        mDragStart = mGizmoOrigin;
    }
}

// Runs each frame while the button is held. Moves and resizes are measured anew from the start of
// the drag, so rounding to the grid does not add up, while rotations are applied in steps and
// carry their remainder along.
void EditorView::drag(const TInput& input)
{
    if (mEditMode == kEditVertex) {
        dragVertex();
        return;
    }
    const TArray<Entity*>& sel = mEditor.selection();
    if (sel.isEmpty())
        return;
    Entity* first = sel[0];
    // Local positions are stored in the parent's axes, but the mouse gives world offsets; this
    // rotation converts between them. An entity without a parent uses the identity.
    const TQuat parentRot = first->parent ? first->parent->getWorldTransform().rot : TQuat();
    if (mEditMode == kEditMove) {
        // Stays zero when the ray misses the plane or axis, which puts the entity back at its
        // starting position for that frame.
        TVec3 d{0.0f, 0.0f, 0.0f};
        TVec3 p;
        if (mGizmoHandle < 0) {
            if (rayPlane(mDragStart, TQuat::rotate(parentRot, TVec3{0.0f, 1.0f, 0.0f}), p))
                d = snapToMoveGrid(p - mDragStart);
        } else if (mGizmoHandle < 3) {
            if (closestOnAxis(p)) {
                d = p - mDragStart;
                const float s = mMoveSnap * 0.1f;
                const float len = d.length();
                // Whole grid steps along the arrow.
                if (s != 0.0f && len > 0.0f)
                    d = d * ((len - std::fmod(len, s)) / len);
            }
        } else if (rayPlane(mDragStart, mGizmoAxis, p)) {
            d = snapToMoveGrid(p - mDragStart);
        }
        // The difference between where the first entity should be and where it is now. Started at
        // x = 1 with an offset of 0.3 and already at 1.2, it moves by another 0.1. The rest of the
        // selection receives the same change.
        const TVec3 change = (mDragSaved.pos + TQuat::rotateInverse(parentRot, d)) - first->localTransform.pos;
        showMoveTooltip(d);
        if (change == TVec3{0.0f, 0.0f, 0.0f})
            return;
        Entity* current = mEditor.current();
        if (mCtrl && current) {
            // Ctrl moves only the origin: the polygon and the children stay where they are.
            current->translate(change);
            // The change is in the parent's axes, while polygon points and children live in the
            // entity's own; they are moved back by the same amount there. The second polygon
            // coordinate is the entity's z.
            const TVec3 own = TQuat::rotateInverse(current->localTransform.rot, change);
            if (TArray<TVec2>* polygon = current->getPolygon()) {
                for (TVec2& p : *polygon)
                    p = TVec2{p.x - own.x, p.y - own.z};
                mEditor.updateEntities(current);
            }
            for (Entity* child : current->children)
                child->translate(-own);
            return;
        }
        for (Entity* e : sel)
            e->translate(change);
        return;
    }
    if (mEditMode == kEditResize) {
        Entity* current = mEditor.current();
        TVec3 p;
        if (!current || !closestOnAxis(p))
            return;
        TVec3 d = p - mDragStart;
        // Never finer than one voxel.
        const float g = std::max(1.0f, mMoveSnap) * 0.1f;
        const float len = d.length();
        if (len > 0.0f)
            d = d * ((len - std::fmod(len, g)) / len);
        // The sizes belong to the entity's own axes, so the world offset is turned into them
        // before it is used.
        const TVec3 o = TQuat::rotateInverse(current->getWorldTransform().rot, d);
        // On the far side the size simply grows by the offset. On the near side, pulling by -0.2
        // gives a shift of -0.2 and a size change of +0.2.
        if (mGizmoSide) {
            mSizeDelta = o;
        } else {
            // The near corner moves: the position follows it so that the far face stays.
            mResizeShift = o;
            mSizeDelta = -o;
        }
        // Keeps the resulting size at zero or above: an extent of 0.5 can shrink by no more than
        // 0.5.
        for (int i = 0; i < 3; i++)
            mSizeDelta[i] = std::max(mSizeDelta[i], -mEntitySize[i]);
        // During the drag the change is just shown, in voxels of 0.1 units; finishResize writes it
        // to the entity on release.
        showTooltip((mSizeDelta / 0.1f).toString());
        return;
    }
    if (mEditMode == kEditRotate) {
        Entity* current = mEditor.current();
        if (input.wasButtonPressed(kRight) && current) {
            // A right click ends the rotation on the nearest quarter turn of the turned angle.
            PropertyRef rot(&current->props, "rot");
            TVec3 angles = rot.getVec3();
            float a = angles[mRotateAxis];
            // Brought into the positive range before rounding: -100 becomes 260, which rounds to
            // three quarter turns, 270.
            if (a < 0.0f)
                a += 360.0f;
            angles[mRotateAxis] = std::floor(a / 90.0f + 0.5f) * 90.0f;
            rot.setVec3(angles);
            current->update();
            mEditor.select(current, false, true);
            mEditor.pushUndo();
            // Left here, so the later release of the left button finds no edit running and does
            // not push a second undo step.
            mEditMode = kEditNone;
            return;
        }
        const TVec2 md = input.getMouseDelta();
        // A hundred pixels make one radian. Moving right or up turns in the positive direction,
        // since the mouse's y counts downwards.
        mRotateRemainder += md.x * 0.01f;
        float angle = mRotateRemainder - md.y * 0.01f;
        const float sigma = mRotSnap * 3.1415927f / 180.0f;
        if (sigma > 0.0f) {
            // The part short of a whole step is kept for the next frame. With a 15 degree snap
            // (0.2618 radians), 20 pixels give 0.2 and no turn yet; 10 more make 0.3, which turns
            // by one step and keeps 0.038. Without this, slow movements would be lost.
            mRotateRemainder = std::fmod(angle, sigma);
            angle -= mRotateRemainder;
        } else {
            mRotateRemainder = 0.0f;
        }
        if (angle == 0.0f)
            return;
        mRotateTotal += angle;
        showTooltip(TString::format("%d", int(std::floor(mRotateTotal * 57.29578f + 0.5f))));
        TVec3 axis{0.0f, 0.0f, 0.0f};
        axis[mRotateAxis] = 1.0f;
        // The axis is normally one of the parent's; Alt takes the first entity's own axis instead.
        if (mAlt)
            axis = TQuat::rotate(first->localTransform.rot, axis);
        const TQuat turn = TQuat::fromAxisAngle(axis, angle);
        // Copied before the loop, as the first entity is itself in the selection. Its position
        // stays fixed and the others circle around it.
        const TVec3 centre = first->localTransform.pos;
        for (Entity* e : sel) {
            TTransform t = e->localTransform;
            t.pos = centre + TQuat::rotate(turn, t.pos - centre);
            t.rot = turn * t.rot;
            // Many small turns multiply up rounding errors; normalising keeps the quaternion a
            // pure rotation.
            t.rot.normalize();
            e->setLocalTransform(t);
        }
    }
}

void EditorView::showTooltip(const TString& text)
{
    ImGuiContext* ui = ImGui::GetCurrentContext();
    // Passing the text through "%s" keeps a percent sign in it from being read as a format.
    if (ui && ui->WithinFrameScope)
        ImGui::SetTooltip("%s", text.c_str());
}

void EditorView::showMoveTooltip(const TVec3& worldOffset)
{
    // The offset in voxels, in the current entity's own axes with Alt, else in its parent's.
    Entity* current = mEditor.current();
    // Without Alt the parent's axes are needed, so an entity that has no parent shows no tooltip.
    if (!current || (!mAlt && !current->parent))
        return;
    const TQuat axes = mAlt ? current->getWorldTransform().rot : current->parent->getWorldTransform().rot;
    showTooltip((TQuat::rotateInverse(axes, worldOffset) / 0.1f).toString());
}

// Puts the dragged point where the mouse ray meets the entity's own ground plane, the one through
// its origin at right angles to its y axis. The points are two-dimensional, holding local x and z.
void EditorView::dragVertex()
{
    Entity* current = mEditor.current();
    TArray<TVec2>* polygon = current ? current->getPolygon() : nullptr;
    if (!polygon || mDragVertex < 0 || mDragVertex >= polygon->count())
        return;
    const TTransform world = current->getWorldTransform();
    TVec3 hit;
    if (!rayPlane(world.pos, TQuat::rotate(world.rot, TVec3{0.0f, 1.0f, 0.0f}), hit))
        return; // the point stays where it is
    const TVec3 local = world.inverseTransformPoint(hit);
    const float s = mMoveSnap * 0.1f;
    auto snap = [s](float v) { return s != 0.0f ? float(int64_t(std::floor(v / s + 0.5f))) * s : v; };
    const TVec2 moved{snap(local.x), snap(local.z)};
    // Taken before the point is overwritten, so the collected points can be shifted by the same
    // amount and keep their arrangement; the loop skips the dragged one so it is not moved twice.
    const TVec2 change = moved - (*polygon)[mDragVertex];
    (*polygon)[mDragVertex] = moved;
    for (int32_t i : mVertexSelection)
        if (i != mDragVertex && i >= 0 && i < polygon->count())
            (*polygon)[i] = (*polygon)[i] + change;
    mEditor.updateEntities(current);
}

void EditorView::releaseVertex()
{
    mEditMode = kEditNone;
    Entity* current = mEditor.current();
    TArray<TVec2>* polygon = current ? current->getPolygon() : nullptr;
    if (polygon && mDragVertex >= 0 && mDragVertex < polygon->count() && polygon->count() > 3) {
        // Dropped onto a neighbour: the point merges away (a polygon keeps at least three).
        const int32_t n = polygon->count();
        const TVec2 p = (*polygon)[mDragVertex];
        // The neighbours wrap around the ring: for point 0 of 5 they are 1 and 4.
        for (int32_t k : {(mDragVertex + 1) % n, (mDragVertex + n - 1) % n}) {
            const TVec2 d = (*polygon)[k] - p;
            // A squared distance, so the limit is 0.1 units, one voxel.
            if (d.dot(d) < 0.01f) {
                polygon->removeAt(mDragVertex);
                // The indices no longer fit the shortened array after the removal, so the other
                // neighbour must not be looked at.
                break;
            }
        }
        mEditor.updateEntities(current);
    }
    mDragVertex = -1;
    mEditor.pushUndo();
}

// Moves the current entity by `step` places in its parent's list. At either end it does nothing
// rather than wrap around, and an undo step is pushed only when a swap took place.
void EditorView::swapCurrentWithSibling(int32_t step)
{
    Entity* current = mEditor.current();
    if (!current || current == mEditor.root() || !current->parent)
        return;
    TArray<Entity*>& siblings = current->parent->children;
    int32_t index = 0;
    while (index < siblings.count() && siblings[index] != current)
        index++;
    const int32_t other = index + step;
    if (index == siblings.count() || other < 0 || other >= siblings.count())
        return;
    siblings[index] = siblings[other];
    siblings[other] = current;
    mEditor.pushUndo();
}

// Turns the dragged size change into properties. The edit mode is cleared first, so the edit ends
// even when the current entity turns out not to be resizable.
void EditorView::finishResize()
{
    mEditMode = kEditNone;
    Entity* current = mEditor.current();
    if (current && !resizableSize(current).isEmpty()) {
        int32_t voxels[3];
        // Rounded rather than truncated, since (0.5 + 0.2) / 0.1 may come out just below 7 in
        // floating point and would lose a voxel.
        for (int i = 0; i < 3; i++)
            voxels[i] = int32_t(std::floor((mEntitySize[i] + mSizeDelta[i]) / 0.1f + 0.5f));
        const TString size = TString::format("%d %d %d", voxels[0], voxels[1], voxels[2]);
        // Scripted voxel entities keep their size among the script's parameters, the others in
        // their own properties.
        if (current->typeId == VoxScriptType)
            static_cast<EditorEntities::VoxScript*>(current)->paramValues.set("size", size);
        else
            current->props.setValue("size", size);
        const TTransform local = current->localTransform;
        // The shift is in the entity's own axes and is turned into the parent's, which hold the
        // position.
        current->setLocalPosition(local.pos + TQuat::rotate(local.rot, mResizeShift));
        if (current->typeId == VoxBoxType) {
            // The offset counts voxels, so a shift of -0.2 units changes it by -2.
            PropertyRef offset(&current->props, "offset");
            offset.setVec3(offset.getVec3() + mResizeShift / 0.1f);
        }
        mEditor.updateEntities(current);
    }
    mEditor.pushUndo();
    // Cleared once applied, so the change does not carry over beyond this edit.
    mSizeDelta = mResizeShift = TVec3{0.0f, 0.0f, 0.0f};
}

// Moves the selection one grid step per arrow press, in the direction that looks right on screen
// but along an axis of the first entity's parent, so entities stay on their grid.
void EditorView::nudge(const TInput& input)
{
    const TArray<Entity*>& sel = mEditor.selection();
    if (sel.isEmpty() || !sel[0]->parent || mCtrl)
        return;
    const TQuat parent = sel[0]->parent->getWorldTransform().rot;
    const TQuat camera = cameraTransform().rot;
    TVec3 h{0.0f, 0.0f, 0.0f}, v{0.0f, 0.0f, 0.0f};
    bool haveH = false, haveV = false;
    for (int k = 0; k < 3; k++) {
        TVec3 axis{0.0f, 0.0f, 0.0f};
        axis[k] = 1.0f;
        const TVec3 inCamera = TQuat::rotateInverse(camera, TQuat::rotate(parent, axis));
        // 0.7 is about the cosine of 45 degrees, so an axis has to point mostly sideways to be
        // taken. Seen from behind, the parent's x has -1 here and is flipped, so the right arrow
        // still moves to the right. If no axis qualifies, the direction stays zero and its keys do
        // nothing.
        if (!haveH && std::fabs(inCamera.x) > 0.7f) {
            h = inCamera.x > 0.0f ? axis : -axis;
            haveH = true;
        }
        if (!haveV && std::fabs(inCamera.y) > 0.7f) {
            v = inCamera.y > 0.0f ? axis : -axis;
            haveV = true;
        }
    }
    // With Shift, up and down follow the parent's y axis whatever the camera looks at, for
    // instance to raise an entity seen from above.
    if (mShift)
        v = TVec3{0.0f, 1.0f, 0.0f};
    // With the snap at zero the step is zero too, and the arrow keys have no effect.
    const float s = mMoveSnap * 0.1f;
    TVec3 sum{0.0f, 0.0f, 0.0f};
    if (input.wasKeyPressed(kKeyRight))
        sum += h * s;
    if (input.wasKeyPressed(kKeyLeft))
        sum -= h * s;
    if (input.wasKeyPressed(kKeyUp))
        sum += v * s;
    if (input.wasKeyPressed(kKeyDown))
        sum -= v * s;
    // Reached on most frames with no key pressed; returning here keeps empty steps out of the undo
    // history.
    if (sum == TVec3{0.0f, 0.0f, 0.0f})
        return;
    for (Entity* e : sel)
        e->translate(sum);
    mEditor.pushUndo();
}
