// The editor's 3D view without a GPU: the screen-space picker, clicking a voxel entity, dragging
// the move gizmo, nudging with the arrow keys. Input is injected as the window delivers it and
// every expectation comes from the view's own camera.
#include <gtest/gtest.h>

#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>

#include "editor/editor.h"
#include "editor/editor_host.h"
#include "editor/entities/entity.h"
#include "editor/entities/entitytypes.h"
#include "editor/entities/voxobj.h"
#include "editor/entities/propertyset.h"
#include "editor/view/editor_view.h"
#include "game/input/tinput.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tstream.h"
#include "../../support/scratch_folder.h"
#include "world/entity/voxelobject.h"
#include "world/vox/brushcache.h"
#include "world/vox/palettemanager.h"



namespace {

class EditingHost : public EditorHost {
public:
    bool isEditing() const override { return true; }
    bool isTestPlaying() const override { return false; }
    TString testPlayFile() const override { return TString(); }
};

// An editor with a crate (a body holding a 6-voxel box) and the camera looking at it.
struct ViewFixture {
    PaletteManager palettes{nullptr};
    BrushCache brushes;
    EditingHost host;
    Editor editor{nullptr, &host};
    TInput input;
    EditorEntities::Entity* crate = nullptr;

    explicit ViewFixture(const std::string& crateShape = "<voxbox size=\"6 6 6\"/>")
    {
        setPaletteManager(&palettes);
        setBrushCache(&brushes);
        const std::string text = "<scene version=\"1.5.4\"><body name=\"crate\" pos=\"2 0 -3\">" + crateShape +
                                 "</body></scene>";
        TMemoryStream in;
        in.write(text.data(), text.size());
        EXPECT_TRUE(editor.restoreState(in, int32_t(text.size())));
        crate = editor.root()->children[0];
        editor.setCameraView(TVec3{2.3f, 0.3f, -2.7f}, 0.5f, -0.5f, 6.0f);
        editor.view().setViewportSize(1280, 720);
    }

    ~ViewFixture()
    {
        setBrushCache(nullptr);
        setPaletteManager(nullptr);
    }

    void frame()
    {
        EditorView& v = editor.view();
        v.beginFrame(input);
        v.viewportInput(input);
        v.render(nullptr);
        input.clearFrameEdges();
    }
    void moveMouse(const TVec2& p)
    {
        input.onMousePos(int(std::lround(p.x)), int(std::lround(p.y)));
        // The frame that reads the new position, then the picker's one frame of settling.
        frame();
        frame();
        frame();
    }
    TVec2 screenOf(const TVec3& world) { return editor.view().viewCamera().projectToScreen(world, 1280, 720); }
};

// The point of the axis line nearest to the ray through a pixel, from the camera alone.
TVec3 axisPointUnder(const TCamera& camera, const TVec3& eye, const TVec2& pixel, const TVec3& origin, const TVec3& axis)
{
    const TVec3 d = camera.screenToDirection(pixel.x, pixel.y, 1280, 720);
    const TVec3 w = origin - eye;
    const float f = d.dot(d), m = axis.dot(axis), o = d.dot(axis);
    const float v = (w.dot(d) * o - w.dot(axis) * f) / (f * m - o * o);
    return origin + axis * v;
}

// How many recorded line segments have exactly this colour.
int countLines(const TArray<EditorLineVertex>& lines, const TColor& c)
{
    auto byte = [](float v) { return uint32_t(v * 255.0f + 0.5f); };
    const uint32_t rgba = byte(c.r) | (byte(c.g) << 8) | (byte(c.b) << 16) | (byte(c.a) << 24);
    int n = 0;
    for (int32_t i = 0; i + 1 < lines.count(); i += 2)
        n += lines[i].rgba == rgba ? 1 : 0;
    return n;
}

void selectEntity(Editor& editor, EditorEntities::Entity* e)
{
    TArray<EditorEntities::Entity*> one;
    one.push(e);
    editor.setSelection(one);
}

} // namespace

TEST(EditorPickView, NearestSegmentWinsOneFrameLaterAndHandlesAlwaysWin)
{
    TCamera camera;
    camera.setPerspective(1.0f, 90.0f, 0.1f, 1000.0f);
    camera.setView(TVec3{0.0f, 0.0f, 0.0f}, TQuat());
    EditorPickView picker;
    const TVec2 centre{50.0f, 50.0f};
    // Two segments across the centre of the view, the second nearer to the camera.
    const TVec3 farA{-1.0f, 0.0f, -10.0f}, farB{1.0f, 0.0f, -10.0f};
    const TVec3 nearA{-1.0f, 0.0f, -5.0f}, nearB{1.0f, 0.0f, -5.0f};

    picker.set(100, 100, camera, centre);
    EXPECT_TRUE(picker.pickSegment(farA, farB, false));   // first under the pointer
    EXPECT_FALSE(picker.pickSegment(nearA, nearB, false)); // nearer, but one segment per frame
    picker.set(100, 100, camera, centre);
    EXPECT_FALSE(picker.pickSegment(farA, farB, false));  // last frame's nearer one takes over
    EXPECT_TRUE(picker.pickSegment(nearA, nearB, false));

    // A gizmo handle behind the segment still wins.
    picker.set(100, 100, camera, centre);
    picker.pickSegment(nearA, nearB, false);
    picker.set(100, 100, camera, centre);
    EXPECT_TRUE(picker.pickSegment(nearA, nearB, false));
    EXPECT_FALSE(picker.pickSegment(TVec3{-1.0f, 0.0f, -20.0f}, TVec3{1.0f, 0.0f, -20.0f}, true) &&
                 picker.claimed && picker.claimedFrom == nearA); // claimed already: no second hit
    picker.set(100, 100, camera, centre);
    EXPECT_FALSE(picker.pickSegment(nearA, nearB, false));
    EXPECT_TRUE(picker.pickSegment(TVec3{-1.0f, 0.0f, -20.0f}, TVec3{1.0f, 0.0f, -20.0f}, true));

    // The pick radius follows the view height: 8 pixels at 1080, 16 at 2160.
    struct Case { uint32_t height; float offset; bool hit; };
    for (const Case& c : {Case{1080, 7.5f, true}, Case{1080, 8.5f, false}, Case{2160, 15.5f, true}, Case{2160, 16.5f, false}}) {
        TCamera tall;
        tall.setPerspective(1.0f, 90.0f, 0.1f, 1000.0f);
        EditorPickView p;
        const float mid = float(c.height) * 0.5f;
        p.set(c.height, c.height, tall, TVec2{mid, mid + c.offset});
        EXPECT_EQ(p.pickSegment(TVec3{-1.0f, 0.0f, -5.0f}, TVec3{1.0f, 0.0f, -5.0f}, false), c.hit)
            << c.height << " " << c.offset;
    }
}

TEST(EditorView, ClickOnTheCrateSelectsItAndIntoEmptySpaceClearsIt)
{
    ViewFixture f;
    EditorEntities::Entity* box = f.crate->children[0];
    f.frame();
    const TAabb bounds = box->getBounds().transformed(box->getWorldTransform());
    f.moveMouse(f.screenOf(bounds.center()));
    EXPECT_EQ(f.editor.view().hovered(), box);
    f.input.onButtonDown(1);
    f.frame();
    f.input.onButtonUp(1);
    f.frame();
    ASSERT_EQ(f.editor.selection().count(), 1);
    EXPECT_EQ(f.editor.current(), box);
    EXPECT_EQ(box->parent, f.crate);
    EXPECT_GE(f.editor.view().shapeCount(), 1);

    // The sky above: nothing under the pointer, no gizmo there.
    f.moveMouse(TVec2{640.0f, 5.0f});
    EXPECT_EQ(f.editor.view().hovered(), nullptr);
    f.input.onButtonDown(1);
    f.frame();
    f.input.onButtonUp(1);
    f.frame();
    EXPECT_TRUE(f.editor.selection().isEmpty());
}

TEST(EditorView, DraggingTheMoveArrowBy100PixelsMovesAsTheCameraSays)
{
    // Snap 0 follows the mouse; snap 1 moves in whole 0.1 m steps toward the start.
    for (float snap : {0.0f, 1.0f}) {
        ViewFixture f;
        TArray<EditorEntities::Entity*> one;
        one.push(f.crate);
        f.editor.setSelection(one);
        f.editor.view().setMoveSnap(snap);
        f.frame();
        const TVec3 start = f.crate->localTransform.pos;
        // A point on the X arrow, well away from the plane squares.
        const TVec4 eye4 = f.editor.view().viewCamera().view() * TVec4{start.x, start.y, start.z, 1.0f};
        const float arrow = 0.1f * TVec3{eye4.x, eye4.y, eye4.z}.length();
        const TVec2 grab = f.screenOf(start + TVec3{arrow * 0.8f, 0.0f, 0.0f});
        f.moveMouse(grab);
        ASSERT_EQ(f.editor.view().gizmoHandle(), 0) << snap;
        const int32_t serial = f.editor.currentSerial();
        f.input.onButtonDown(1);
        f.frame();
        const TVec2 to{grab.x + 100.0f, grab.y};
        f.input.onMousePos(int(std::lround(to.x)), int(std::lround(grab.y)));
        f.input.onMouseMove(100, 0);
        f.frame();
        f.input.onButtonUp(1);
        f.frame();

        const TCamera& camera = f.editor.view().viewCamera();
        const TVec3 eye = f.editor.cameraTransform().pos;
        const TVec2 from{std::round(grab.x), std::round(grab.y)};
        const TVec2 dest{std::round(to.x), std::round(grab.y)};
        const TVec3 axis{1.0f, 0.0f, 0.0f};
        float expected = axisPointUnder(camera, eye, dest, start, axis).x - axisPointUnder(camera, eye, from, start, axis).x;
        if (snap > 0.0f)
            expected -= std::fmod(expected, 0.1f);
        EXPECT_GT(expected, 0.2f);
        EXPECT_NEAR(f.crate->localTransform.pos.x - start.x, expected, 2e-3f) << snap;
        EXPECT_FLOAT_EQ(f.crate->localTransform.pos.y, start.y);
        EXPECT_FLOAT_EQ(f.crate->localTransform.pos.z, start.z);
        EXPECT_GT(f.editor.currentSerial(), serial); // the finished drag is one undo step
        EXPECT_EQ(f.editor.view().editMode(), 0);
    }
}

TEST(EditorView, ArrowKeysNudgeAlongTheAxesFacingTheCamera)
{
    ViewFixture f;
    // Looking straight down -Z: right is +X, up is +Y; Shift+Up is the parent's Y as well.
    f.editor.setCameraView(TVec3{0.0f, 0.0f, 0.0f}, 0.0f, 0.0f, 6.0f);
    TArray<EditorEntities::Entity*> one;
    one.push(f.crate);
    f.editor.setSelection(one);
    const TVec3 start = f.crate->localTransform.pos;
    struct Case { int key; TVec3 step; };
    TVec3 sum = start;
    for (const Case& c : {Case{266, {0.1f, 0.0f, 0.0f}}, Case{265, {-0.1f, 0.0f, 0.0f}}, Case{263, {0.0f, 0.1f, 0.0f}},
                          Case{264, {0.0f, -0.1f, 0.0f}}, Case{266, {0.1f, 0.0f, 0.0f}}}) {
        f.input.onKeyDown(c.key);
        f.frame();
        f.input.onKeyUp(c.key);
        f.frame();
        sum += c.step;
        EXPECT_NEAR((f.crate->localTransform.pos - sum).length(), 0.0f, 1e-5f) << c.key;
    }
    // The move is written to "pos", which the level file keeps.
    const TVec3 written = EditorEntities::PropertyRef(&f.crate->props, "pos").getVec3();
    EXPECT_NEAR((written - TVec3{2.1f, 0.0f, -3.0f}).length(), 0.0f, 1e-5f);
}

TEST(EditorView, PanelsAndTheSmallWindowsDrawInsideTheUiFrameOnly)
{
    ViewFixture f;
    int panelCalls = 0;
    f.editor.view().setPanelDrawer([&panelCalls] { panelCalls++; });
    f.editor.windows().snap = true;
    f.editor.windows().typeFilter = true;

    // Outside a UI frame nothing is drawn (and nothing asserts in the library).
    f.editor.view().drawPanels();
    EXPECT_EQ(panelCalls, 0);

    ImGuiContext* ui = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr; // no settings file in the working folder
    io.DisplaySize = ImVec2(1920.0f, 1080.0f);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ImGui::NewFrame();
    f.editor.view().drawPanels();
    EXPECT_EQ(panelCalls, 1);
    EXPECT_NE(ImGui::FindWindowByName("Snap"), nullptr);
    EXPECT_NE(ImGui::FindWindowByName("Type filtering"), nullptr);
    ImGui::EndFrame();
    ImGui::DestroyContext(ui);
}

TEST(EditorView, RotationAppliesWholeSnapStepsAndARightClickSnapsToAQuarterTurn)
{
    ViewFixture f;
    TArray<EditorEntities::Entity*> one;
    one.push(f.crate);
    f.editor.setSelection(one);
    f.editor.view().setRotSnap(90.0f);
    f.frame();
    // "r" and a press on the crate start a rotation about Y; 100 pixels is 1 radian, less than
    // a 90 degree step, so nothing turns yet; 60 more pass the step and one quarter turn applies.
    EditorEntities::Entity* box = f.crate->children[0];
    const TAabb bounds = box->getBounds().transformed(box->getWorldTransform());
    f.moveMouse(f.screenOf(bounds.center()));
    // Holding "r" takes the gizmo away, so that the press reaches the crate under it.
    f.input.onKeyDown('r');
    f.frame();
    f.input.onButtonDown(1);
    f.frame();
    ASSERT_EQ(f.editor.view().editMode(), 2);
    f.input.onMouseMove(100, 0);
    f.frame();
    EXPECT_NEAR(EditorEntities::PropertyRef(&f.crate->props, "rot").getVec3().y, 0.0f, 1e-3f);
    f.input.onMouseMove(60, 0);
    f.frame();
    EXPECT_NEAR(std::fabs(EditorEntities::PropertyRef(&f.crate->props, "rot").getVec3().y), 90.0f, 1e-2f);

    // A right click during the drag snaps the angle: -30 becomes 330 and then 360.
    f.crate->props.setValue("rot", "0 -30 0");
    f.crate->update();
    f.input.onButtonDown(3);
    f.frame();
    EXPECT_EQ(f.editor.view().editMode(), 0);
    EXPECT_NEAR(EditorEntities::PropertyRef(&f.crate->props, "rot").getVec3().y, 360.0f, 1e-3f);
    f.input.onButtonUp(3);
    f.input.onButtonUp(1);
    f.input.onKeyUp('r');
    f.frame();
}

TEST(EditorView, PHeldPlacesTheCurrentEntityOnThePointedVoxelOnTheGrid)
{
    ViewFixture f;
    EditorEntities::Entity* spawn = f.editor.createEntity("spawnpoint");
    f.editor.root()->addChild(spawn);
    spawn->setLocalPosition(TVec3{-3.0f, 0.0f, 3.0f}); // its gizmo away from the crate
    TArray<EditorEntities::Entity*> one;
    one.push(spawn);
    f.editor.setSelection(one);
    f.frame();
    EditorEntities::Entity* box = f.crate->children[0];
    const TAabb bounds = box->getBounds().transformed(box->getWorldTransform());
    f.input.onKeyDown('p');
    f.moveMouse(f.screenOf(bounds.center()));
    const TVec3 hit = f.editor.view().hoveredPoint();
    ASSERT_EQ(f.editor.view().hovered(), box);
    f.input.onButtonDown(1);
    f.frame();
    f.input.onButtonUp(1);
    f.input.onKeyUp('p');
    f.frame();
    EXPECT_EQ(f.editor.current(), spawn) << "placing keeps the placed entity selected";
    const TVec3 placed = spawn->localTransform.pos;
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(placed[i], std::floor(hit[i] / 0.1f + 0.5f) * 0.1f, 1e-4f) << i;
        EXPECT_NEAR(placed[i] / 0.1f, std::round(placed[i] / 0.1f), 1e-3f) << "on the 0.1 m grid";
    }
}

// A voxel box keeps its size as a property; a voxel script as its "size" parameter, and the
// script runs again with the new size.
TEST(EditorView, SHeldResizesVoxelBoxesAndScriptsByWholeVoxelsFromTheDraggedFace)
{
    ScratchFolder dir;
    ScratchFolder::writeFile(dir / "cube.lua", "local w, h, d = GetInt('size', 1, 1, 1)\n"
                                               "function init()\n  Vox(0, 0, 0)\n  Box(0, 0, 0, w, h, d)\nend\n");
    const struct {
        std::string shape;
        bool script;
    } cases[] = {{"<voxbox size=\"6 6 6\"/>", false},
                 {"<voxscript file=\"LEVEL/cube.lua\"><parameters size=\"6 6 6\"/></voxscript>", true}};
    ResourceManager::get().setLevelFolder(TString(dir.path().c_str()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        ViewFixture f(c.shape);
        EditorEntities::Entity* box = f.crate->children[0];
        if (c.script) {
            const EditorEntities::VoxObj* made = box->getVoxObject();
            ASSERT_TRUE(made && made->shapes.count() == 1) << "the script runs when the level opens";
            EXPECT_EQ(made->shapes[0]->sizeX, 6);
        }
        TArray<EditorEntities::Entity*> one;
        one.push(box);
        f.editor.setSelection(one);
        f.input.onKeyDown('s');
        f.frame();
        // The near corner's X arrow: dragging it along +X moves the box's -X face inward.
        const TTransform world = box->getWorldTransform();
        const TVec4 eye4 = f.editor.view().viewCamera().view() * TVec4{world.pos.x, world.pos.y, world.pos.z, 1.0f};
        const float arrow = 0.1f * TVec3{eye4.x, eye4.y, eye4.z}.length();
        const TVec3 xAxis = TQuat::rotate(world.rot, TVec3{1.0f, 0.0f, 0.0f});
        TVec2 grab = f.screenOf(world.pos + xAxis * (arrow * 0.8f));
        grab = TVec2{std::round(grab.x), std::round(grab.y)};
        f.moveMouse(grab);
        ASSERT_EQ(f.editor.view().gizmoHandle(), 0);
        TVec2 along = f.screenOf(world.pos + xAxis * arrow) - f.screenOf(world.pos);
        along = along * (12.0f / std::sqrt(along.dot(along)));
        const TVec2 to{std::round(grab.x + along.x), std::round(grab.y + along.y)};
        f.input.onButtonDown(1);
        f.frame();
        f.input.onMousePos(int(to.x), int(to.y));
        f.input.onMouseMove(int(to.x - grab.x), int(to.y - grab.y));
        f.frame();
        f.input.onButtonUp(1);
        f.frame();
        f.input.onKeyUp('s');
        f.frame();

        const TCamera& camera = f.editor.view().viewCamera();
        const TVec3 eye = f.editor.cameraTransform().pos;
        const float moved = (axisPointUnder(camera, eye, to, world.pos, xAxis) -
                             axisPointUnder(camera, eye, grab, world.pos, xAxis))
                                .dot(xAxis);
        const int voxels = int(std::floor(moved / 0.1f + 1e-4f));
        ASSERT_GE(voxels, 1);
        ASSERT_LT(voxels, 6);
        const TString size = TString::format("%d 6 6", 6 - voxels);
        EXPECT_NEAR(box->localTransform.pos.x, 0.1f * float(voxels), 1e-4f) << "the far face stays";
        if (c.script) {
            auto* script = static_cast<EditorEntities::VoxScript*>(box);
            EXPECT_EQ(script->getParamValue("size"), size);
            EXPECT_TRUE(box->props.getValue("size").isEmpty()) << "a script has no size property";
            const EditorEntities::VoxObj* made = box->getVoxObject();
            ASSERT_TRUE(made && made->shapes.count() == 1);
            EXPECT_EQ(made->shapes[0]->sizeX, 6 - voxels) << "the script ran again with the new size";
            EXPECT_EQ(made->shapes[0]->sizeY, 6);
        } else {
            EXPECT_EQ(box->props.getValue("size"), size);
            EXPECT_NEAR(EditorEntities::PropertyRef(&box->props, "offset").getVec3().x, float(voxels), 1e-3f);
        }
    }
    ResourceManager::get().setLevelFolder(TString());
}

TEST(EditorView, TheCurrentLightShowsItsReachFromItsColourAndScale)
{
    ViewFixture f;
    EditorEntities::Entity* light = f.editor.createEntity("light");
    f.editor.root()->addChild(light);
    light->props.setValue("type", "sphere");
    light->props.setValue("reach", "0");
    light->props.setValue("color", "1 0.5 0.5");
    light->props.setValue("scale", "1");
    light->setLocalPosition(TVec3{1.0f, 2.0f, 3.0f});
    // The reach circle is drawn in dark grey, only while the light is the current entity.
    auto reachRadius = [&f]() {
        float radius = 0.0f;
        const uint32_t grey = 51u | (51u << 8) | (51u << 16) | (255u << 24);
        for (const TArray<EditorLineVertex>* lines : {&f.editor.view().thinLines(), &f.editor.view().fatLines()})
            for (const EditorLineVertex& v : *lines)
                if (v.rgba == grey)
                    radius = std::max(radius, (TVec3{v.x, v.y, v.z} - TVec3{1.0f, 2.0f, 3.0f}).length());
        return radius;
    };
    f.frame();
    EXPECT_EQ(reachRadius(), 0.0f);
    TArray<EditorEntities::Entity*> one;
    one.push(light);
    f.editor.setSelection(one);
    f.frame();
    EXPECT_NEAR(reachRadius(), std::sqrt(19.9f), 1e-3f);
}

TEST(EditorView, CtrlDragMovesOnlyTheOriginAndTheChildrenStayInTheWorld)
{
    ViewFixture f;
    TArray<EditorEntities::Entity*> one;
    one.push(f.crate);
    f.editor.setSelection(one);
    f.frame();
    EditorEntities::Entity* box = f.crate->children[0];
    const TVec3 boxWorld = box->getWorldTransform().pos;
    const TVec3 start = f.crate->localTransform.pos;
    const TVec4 eye4 = f.editor.view().viewCamera().view() * TVec4{start.x, start.y, start.z, 1.0f};
    const float arrow = 0.1f * TVec3{eye4.x, eye4.y, eye4.z}.length();
    const TVec2 grab = f.screenOf(start + TVec3{arrow * 0.8f, 0.0f, 0.0f});
    f.moveMouse(grab);
    ASSERT_EQ(f.editor.view().gizmoHandle(), 0);
    f.input.onKeyDown(TInput::kKeyCtrl);
    f.input.onButtonDown(1);
    f.frame();
    f.input.onMousePos(int(std::lround(grab.x)) + 60, int(std::lround(grab.y)));
    f.input.onMouseMove(60, 0);
    f.frame();
    f.input.onButtonUp(1);
    f.input.onKeyUp(TInput::kKeyCtrl);
    f.frame();
    EXPECT_GT(f.crate->localTransform.pos.x - start.x, 0.05f) << "the origin moved";
    EXPECT_NEAR((box->getWorldTransform().pos - boxWorld).length(), 0.0f, 1e-4f) << "the box stayed";
}

TEST(EditorView, ACompoundCountsAsTheTilesItsContentFills)
{
    // Two 4-voxel boxes 1 m apart along X: with 8-voxel tiles they fill two tiles, with 20-voxel
    // tiles one; the crate beside them counts as one shape.
    struct Case { const char* tileSize; int32_t shapes; };
    for (const Case& c : {Case{"8", 3}, Case{"20", 2}}) {
        ViewFixture f;
        EditorEntities::Entity* compound = f.editor.createEntity("compound");
        f.editor.root()->addChild(compound);
        compound->props.setValue("tilesize", c.tileSize);
        for (float x : {0.0f, 1.0f}) {
            EditorEntities::Entity* box = f.editor.createEntity("voxbox");
            box->props.setValue("size", "4 4 4");
            compound->addChild(box);
            box->setLocalPosition(TVec3{x, 0.0f, 0.0f});
        }
        f.editor.updateEntities(compound);
        f.frame();
        EXPECT_EQ(f.editor.view().shapeCount(), c.shapes) << c.tileSize;
        f.frame();
        EXPECT_EQ(f.editor.view().shapeCount(), c.shapes) << "the count is kept until the compound changes";

        // With a box inside it current, the compound shows its tiles on its bottom face: grey
        // lines every tile size across its bounds.
        selectEntity(f.editor, compound->children[1]);
        f.frame();
        const TAabb box = compound->getBounds();
        const float step = float(atoi(c.tileSize)) * 0.1f;
        const int expected = int(std::floor((box.max.x - box.min.x) / step)) + int(std::floor((box.max.z - box.min.z) / step));
        EXPECT_EQ(countLines(f.editor.view().thinLines(), TColor{0.5f, 0.5f, 0.5f, 0.25f}), expected) << c.tileSize;
    }
}

// Joints draw how they move: a hinge a cylinder (two rings of 16 and the two silhouette lines),
// a slider a three-sided prism, anything else a ball.
TEST(EditorView, JointSymbolsFollowTheJointType)
{
    const struct {
        const char* type;
        int segments;
    } cases[] = {{"hinge", 34}, {"slider", 9}, {"prismatic", 9}, {"ball", 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        ViewFixture f;
        EditorEntities::Entity* joint = f.editor.createEntity("joint");
        f.editor.root()->addChild(joint);
        joint->props.setValue("type", c.type);
        joint->props.setValue("size", "0.5");
        joint->setLocalPosition(TVec3{2.0f, 0.5f, -3.0f});
        f.editor.updateEntities(joint);
        f.frame();
        EXPECT_EQ(countLines(f.editor.view().thinLines(), TColor{0.0f, 0.5f, 1.0f, 1.0f}), c.segments);
    }
}

TEST(EditorView, PolygonPointsDragOnTheGridInsertOnAnEdgeAndMergeIntoANeighbour)
{
    ViewFixture f;
    const std::string text = "<scene version=\"1.5.4\"><boundary><vertex pos=\"0 0\"/><vertex pos=\"4 0\"/>"
                             "<vertex pos=\"4 4\"/><vertex pos=\"0 4\"/></boundary></scene>";
    TMemoryStream in;
    in.write(text.data(), text.size());
    ASSERT_TRUE(f.editor.restoreState(in, int32_t(text.size())));
    EditorEntities::Entity* boundary = f.editor.root()->children[0];
    TArray<TVec2>& polygon = *boundary->getPolygon();
    ASSERT_EQ(polygon.count(), 4);
    f.editor.setCameraView(TVec3{2.0f, 0.0f, 2.0f}, 0.0f, -1.2f, 12.0f);
    TArray<EditorEntities::Entity*> one;
    one.push(boundary);
    f.editor.setSelection(one);
    f.frame();
    auto dragTo = [&f](const TVec3& from, const TVec3& to) {
        f.moveMouse(f.screenOf(from));
        f.input.onButtonDown(1);
        f.frame();
        const TVec2 p = f.screenOf(to);
        f.input.onMousePos(int(std::lround(p.x)), int(std::lround(p.y)));
        f.frame();
        f.input.onButtonUp(1);
        f.frame();
    };

    // The corner (4, 4) dragged toward (5.03, 4.98) lands on the 0.1 m grid.
    f.moveMouse(f.screenOf(TVec3{4.0f, 0.0f, 4.0f}));
    EXPECT_EQ(f.editor.view().selectedVertex(), 2);
    dragTo(TVec3{4.0f, 0.0f, 4.0f}, TVec3{5.03f, 0.0f, 4.98f});
    ASSERT_EQ(polygon.count(), 4);
    EXPECT_NEAR(polygon[2].x, 5.0f, 1e-4f);
    EXPECT_NEAR(polygon[2].y, 5.0f, 1e-4f);

    // A press on the middle of the first edge inserts a point there, dragged at once.
    dragTo(TVec3{2.0f, 0.0f, 0.0f}, TVec3{2.0f, 0.0f, -1.0f});
    ASSERT_EQ(polygon.count(), 5);
    EXPECT_NEAR(polygon[1].x, 2.0f, 1e-4f);
    EXPECT_NEAR(polygon[1].y, -1.0f, 1e-4f);

    // Dropped onto its neighbour (0, 0), the new point merges away again.
    dragTo(TVec3{2.0f, 0.0f, -1.0f}, TVec3{0.0f, 0.0f, 0.0f});
    EXPECT_EQ(polygon.count(), 4);
    EXPECT_NEAR(polygon[1].x, 4.0f, 1e-4f);
}
