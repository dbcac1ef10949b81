// EditorView: the level editor's 3D view and the frame around it. Each EDIT frame the editor
// hands it the game input twice: beginFrame (the camera and the mouse ray, before the menus and
// panels) and viewportInput (selection, gizmo drags and nudges, after them). render draws the
// tree (voxel objects, entity visuals, the gizmo) and, as a side effect of drawing, finds what
// lies under the mouse pointer for the next frame's input. The GPU part is the EditorRenderer;
// without a renderer context everything except the pixels still runs (tests, benchmarks).
// Owned by the Editor; main thread only.
//
//   view.setViewportSize(1280, 720);
//   view.beginFrame(input);   view.viewportInput(input);   view.render(nullptr);
#pragma once

#include <cstdint>
#include <functional>

#include "tlib/base/tarray.h"
#include "tlib/base/tcamera.h"
#include "tlib/base/tmath.h"
#include "tlib/base/tstring.h"
#include "editor/view/editor_pick_view.h"

class Editor;
class EditorRenderer;
class ImGuiBackend;
class TInput;
class TRendererContext;
struct TFbo;
struct TAabb;
struct TTexture;
struct VoxelObject;

namespace EditorEntities {
class Entity;
}

// A line vertex as the line shader reads it: position, then the colour as r, g, b, a bytes.
struct EditorLineVertex {
    float x, y, z;
    uint32_t rgba;
};

// One voxel object to draw: its grid, its world placement, a colour it is multiplied by and the
// colour of a one-pixel outline around it (alpha 0: none; hovered and selected shapes get one).
struct EditorVoxDraw {
    const VoxelObject* object;
    TTransform world;
    TColor color;
    TColor outline;
};

// One corner of a lit triangle (water surfaces), in world space.
struct EditorLitVertex {
    float x, y, z;
    float nx, ny, nz;
    uint32_t rgba;
};

class EditorView {
public:
    // Gizmo modes of drawGizmo.
    enum GizmoMode : int32_t { kGizmoMove = 0, kGizmoRotate = 1, kGizmoResize = 2 };
    // Viewport edit modes.
    enum EditMode : int32_t { kEditNone = 0, kEditMove = 1, kEditRotate = 2, kEditResize = 3, kEditVertex = 5 };

    EditorView(Editor& editor, TRendererContext* context);
    ~EditorView();
    EditorView(const EditorView&) = delete;
    EditorView& operator=(const EditorView&) = delete;

    // ---- Frame ---------------------------------------------------------------------------------------
    // The viewport size in pixels; by default the renderer context's output size.
    void setViewportSize(int width, int height);
    int viewportWidth() const { return mWidth; }
    int viewportHeight() const { return mHeight; }
    // Whether the immediate-mode UI wants the mouse or the keyboard this frame (then the 3D view
    // ignores them). The frame asks the UI library itself when it has a context.
    void setUiWants(bool mouse, bool keyboard)
    {
        mUiWantsMouse = mouse;
        mUiWantsKeyboard = keyboard;
    }
    // The editor's panels (scene explorer, properties, layers, dialogs): drawn once per frame
    // inside the UI frame, after the menu bar.
    void setPanelDrawer(std::function<void()> drawer) { mPanelDrawer = std::move(drawer); }
    // Camera and mouse ray of this frame.
    void beginFrame(const TInput& input);
    // Calls the panel drawer (when any).
    void drawPanels();
    // Camera movement and viewport editing with this frame's input.
    void viewportInput(const TInput& input);
    // Draws the view into the target (null: the back buffer) and prepares the picking of the
    // next frame. Without a renderer context only the picking runs.
    void render(TFbo* target);
    // The output size changed: the renderer's targets follow.
    void onDisplayChange();

    // The entity is being deleted: nothing may point at it afterwards.
    void forget(EditorEntities::Entity* entity)
    {
        if (mHovered == entity)
            mHovered = nullptr;
        if (mHoverCandidate == entity)
            mHoverCandidate = nullptr;
    }
    // A scene reset ends any running drag.
    void resetEditing()
    {
        mEditMode = kEditNone;
        mSelectedVertex = mHoveredEdge = mDragVertex = -1;
        mVertexSelection.clear();
    }

    // ---- What the frame found ---------------------------------------------------------------------
    const TCamera& viewCamera() const { return mViewCamera; }
    const TVec3& rayOrigin() const { return mRayOrigin; }
    const TVec3& rayDir() const { return mRayDir; }
    EditorEntities::Entity* hovered() const { return mHovered; }
    const TVec3& hoveredPoint() const { return mHoveredPoint; }
    int32_t gizmoHandle() const { return mGizmoHandle; }
    int32_t editMode() const { return mEditMode; }
    int32_t selectedVertex() const { return mSelectedVertex; }
    int32_t hoveredEdge() const { return mHoveredEdge; }
    // Move snap in voxels (0.1 m each; 0 moves freely) and rotation snap in degrees.
    float moveSnap() const { return mMoveSnap; }
    void setMoveSnap(float voxels) { mMoveSnap = voxels; }
    float rotSnap() const { return mRotSnap; }
    void setRotSnap(float degrees) { mRotSnap = degrees; }
    bool typeVisible(int32_t type) const;
    void setTypeVisible(int32_t type, bool visible);
    // The number of shapes the level will have, counted by the last render.
    int32_t shapeCount() const { return mShapeCount; }
    // This frame's recorded lines (emptied when the renderer draws them).
    const TArray<EditorLineVertex>& thinLines() const { return mThinLines; }
    const TArray<EditorLineVertex>& fatLines() const { return mFatLines; }
    const TArray<EditorVoxDraw>& voxDraws() const { return mVoxDraws; }
    const TArray<EditorLitVertex>& litTriangles() const { return mLitTriangles; }
    EditorRenderer* renderer() const { return mRenderer; }
    // The game's UI back end, whose font the Font window chooses; null: the window shows nothing.
    void setUiBackend(ImGuiBackend* ui) { mUiBackend = ui; }
    // Asks the next render for a picture of the entity alone (not part of the tree), turned by
    // `turns` of a full turn around its centre, in the renderer's preview target.
    void requestPreview(EditorEntities::Entity* entity, float turns);
    // The colour texture of the last preview picture; null without a renderer.
    TTexture* previewTexture() const;
    // The camera the preview of an entity with these local bounds is drawn with.
    TCamera previewCamera(const TAabb& bounds, float turns) const;

    // ---- Ray casts ----------------------------------------------------------------------------------
    // The nearest voxel of a visible entity along the ray (unit direction), within 1000 m.
    bool raycastVoxels(const TVec3& origin, const TVec3& dir, EditorEntities::Entity*& entity, float& distance);

    // ---- Tool overlays ------------------------------------------------------------------------------
    // While the map editor is open it draws and picks through these in place of the viewport pass.
    bool uiWantsMouse() const { return mUiWantsMouse; }
    bool uiWantsKeyboard() const { return mUiWantsKeyboard; }
    void overlayLine(const TVec3& a, const TVec3& b, const TColor& c, bool fat) { drawLine(a, b, c, fat); }
    void overlayCircle(const TVec3& centre, float radius, const TColor& c, bool fat) { drawSphere(centre, radius, c, fat); }
    bool overlayPickSphere(const TVec3& centre, float radius) { return pickSphere(centre, radius, true); }
    void overlayVox(const EditorVoxDraw& d) { mVoxDraws.push(d); }
    // Every entity of the document as the viewport shows it, without gizmos.
    void drawSceneEntities();
    // Only the camera's part of viewportInput.
    void cameraInput(const TInput& input);

    // ---- Helpers shared with the tests ---------------------------------------------------------------
    // floor(c / s + 0.5) * s per component with s the move snap in metres; unchanged for s = 0.
    TVec3 snapToMoveGrid(const TVec3& v) const;

private:
    // Drawing and picking primitives.
    void drawLine(const TVec3& a, const TVec3& b, const TColor& c, bool fat);
    void drawBox(const TTransform& t, const TVec3& half, const TColor& c, bool fat);
    void drawPolygon(const TArray<TVec3>& points, const TColor& c, bool fat);
    void drawSphere(const TVec3& centre, float radius, const TColor& c, bool fat);
    void drawCone(const TTransform& t, float length, float halfAngle, const TColor& c, bool fat);
    // Lines on the box's bottom face (in the frame t) every `step` metres along x and z.
    void drawTileGrid(const TTransform& t, const TAabb& box, float step);
    // 32 points of radius r in the frame's xy plane, closed.
    void drawCircle(const TTransform& t, float radius, const TColor& c, bool fat);
    // Two rings of 16 points at z = ±h, joined by the two lines of the silhouette the camera sees.
    void drawCylinder(const TTransform& t, float radius, float halfLength, const TColor& c, bool fat);
    // An n-sided prism (n at most 16) around z: both rings closed, each corner joined to its twin.
    void drawPrism(const TTransform& t, int32_t sides, float radius, float halfLength, const TColor& c, bool fat);
    void drawArrow(const TVec3& from, const TVec3& to, float headLength, float headAngle, const TColor& c, bool fat);
    bool pickBox(const TTransform& t, const TVec3& half, bool priority);
    bool pickPolyline(const TArray<TVec3>& points, bool closed, bool priority);
    bool pickSphere(const TVec3& centre, float radius, bool priority);

    // The viewport pass: the tree, the gizmo.
    void drawViewport();
    void drawEntity(const TTransform& parentWorld, EditorEntities::Entity* e);
    // Hands the entity's voxel objects to the renderer and counts them as shapes.
    void collectVoxels(EditorEntities::Entity* e, const TTransform& t, float alpha, const TColor& outline);
    void drawTypeVisuals(EditorEntities::Entity* e, const TTransform& t, const TColor& c, bool fat);
    void drawGroundGrid();
    // The current entity's polygon: its edges and vertex handles, picked.
    void drawPolygonHandles(EditorEntities::Entity* e, const TTransform& t, const TColor& c);
    void dragVertex();
    void releaseVertex();
    // The reach of the current light: how far its light goes, by its type.
    void drawLightReach(EditorEntities::Entity* e, const TTransform& t, const TString& type, const TVec2& size,
                        const TColor& c, bool fat);
    // With `flip` all three arrows point the other way (the far corner of a resize box).
    void drawGizmo(const TTransform& t, int32_t mode, bool flip = false);
    // The size text of a current voxel box, "" for other entities.
    TString resizableSize(EditorEntities::Entity* e) const;
    void finishResize();
    // The current entity trades places with the next (1) or previous (-1) sibling; one snapshot.
    void swapCurrentWithSibling(int32_t step);
    // A tooltip at the pointer while the UI library has a frame.
    void showTooltip(const TString& text);
    void showMoveTooltip(const TVec3& worldOffset);

    // Viewport editing.
    void leftPress(const TInput& input);
    void drag(const TInput& input);
    void nudge(const TInput& input);
    void updateCamera(const TInput& input);
    bool closestOnAxis(TVec3& out) const;
    bool rayPlane(const TVec3& point, const TVec3& normal, TVec3& out) const;

    bool isSelected(EditorEntities::Entity* e) const;
    bool isSelectedOrBelowSelected(EditorEntities::Entity* e) const;
    bool allInstancesSelected(EditorEntities::Entity* e) const;
    TTransform cameraTransform() const;

    Editor& mEditor;
    TRendererContext* mContext;
    EditorRenderer* mRenderer = nullptr;
    std::function<void()> mPanelDrawer;
    int mWidth = 0, mHeight = 0;
    bool mSizeGiven = false;
    bool mUiWantsMouse = false, mUiWantsKeyboard = false;

    TCamera mViewCamera;
    TVec3 mRayOrigin, mRayDir{0.0f, 0.0f, -1.0f};
    TVec2 mMouse{0.0f, 0.0f};
    bool mCtrl = false, mShift = false, mAlt = false, mKeyM = false, mKeyR = false, mKeyP = false;
    EditorPickView mPicker;

    EditorEntities::Entity* mHovered = nullptr;
    EditorEntities::Entity* mHoverCandidate = nullptr;
    TVec3 mHoveredPoint;
    int32_t mGizmoHandle = -1;
    TVec3 mGizmoOrigin, mGizmoAxis;
    int32_t mEditMode = kEditNone;
    TVec3 mDragStart;
    TTransform mDragSaved;
    bool mGizmoSide = false;
    TVec3 mEntitySize, mSizeDelta, mResizeShift;
    bool mKeyS = false;
    // Polygon editing of the current entity: the vertex and edge under the pointer, the extra
    // vertices picked with Ctrl+click, and the vertex being dragged.
    int32_t mSelectedVertex = -1, mHoveredEdge = -1, mDragVertex = -1;
    TArray<int32_t> mVertexSelection;
    int32_t mRotateAxis = 1;
    float mRotateRemainder = 0.0f, mRotateTotal = 0.0f;
    float mMoveSnap = 1.0f;
    float mRotSnap = 10.0f;
    bool mTypeVisible[27];
    int32_t mShapeCount = 0;
    // The outermost compound being counted and the shapes collected for its tile count.
    EditorEntities::Entity* mCountingCompound = nullptr;
    TArray<VoxelObject*> mCompoundShapes;
    TArray<TTransform> mCompoundPlacements;

    TArray<EditorLineVertex> mThinLines, mFatLines;
    TArray<EditorVoxDraw> mVoxDraws;
    TArray<EditorLitVertex> mLitTriangles;
    ImGuiBackend* mUiBackend = nullptr;
    // A water entity's surface, placed by t, into mLitTriangles.
    void collectSurface(EditorEntities::Entity* e, const TTransform& t, float alpha);
    EditorEntities::Entity* mPreviewEntity = nullptr;
    float mPreviewTurns = 0.0f;
    void renderPreview();
};
