// The level editor as a new user meets it, through the real game on the software driver: the
// menu's Editor button opens the demo level, a click on the crate selects it, a drag of the
// move gizmo's X arrow moves it by what the camera gives, F5 plays the edited level with the
// crate at its new place, F4 comes back, and the document saves with the move.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/game.h"
#include "editor/editor.h"
#include "editor/entities/entity.h"
#include "editor/view/editor_view.h"
#include "game_test_support.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tresource.h"
#include "world/entity/shape.h"
#include "world/scene/scene.h"

namespace {

class PlayEditorViewTest : public HeadlessGameTest {
protected:
    void moveMouseTo(const TVec2& p)
    {
        input.onMousePos(int(std::lround(p.x)), int(std::lround(p.y)));
        input.onMouseMove(1, 0);
        // The frame that reads the position, then the picker's frame of settling.
        for (int i = 0; i < 3; i++)
            frame();
    }
    TVec2 screenOf(Editor& editor, const TVec3& world)
    {
        return editor.view().viewCamera().projectToScreen(world, kWidth, kHeight);
    }
    void leftClick()
    {
        input.onButtonDown(1);
        frame();
        input.onButtonUp(1);
        frame();
    }
};

EditorEntities::Entity* childNamed(EditorEntities::Entity* parent, const char* name)
{
    for (EditorEntities::Entity* c : parent->children)
        if (c->props.getValue("name") == name)
            return c;
    return nullptr;
}

// The point of the axis line nearest to the view ray through a pixel.
TVec3 axisPointUnderPixel(const TCamera& camera, const TVec3& eye, const TVec2& pixel, int w, int h,
                          const TVec3& origin, const TVec3& axis)
{
    const TVec3 d = camera.screenToDirection(pixel.x, pixel.y, w, h);
    const TVec3 off = origin - eye;
    const float f = d.dot(d), m = axis.dot(axis), o = d.dot(axis);
    const float v = (off.dot(d) * o - off.dot(axis) * f) / (f * m - o * o);
    return origin + axis * v;
}

} // namespace

TEST_F(PlayEditorViewTest, EditorButtonSelectAndMoveTheCrateThenTestPlayShowsIt)
{
    enterEditorFromMenu();
    if (HasFatalFailure())
        return;

    Editor& editor = *game->getEditor();
    ASSERT_NE(editor.root(), nullptr);
    EditorEntities::Entity* crate = childNamed(editor.root(), "crate");
    ASSERT_NE(crate, nullptr) << "the demo level is open";
    EditorEntities::Entity* box = crate->children[0];
    ASSERT_GT(editor.view().shapeCount(), 3) << "the level's shapes are drawn";

    // The house stands between the opening view and the crate: turn the camera half round with
    // the right button held, as a user orbits.
    input.onMousePos(kWidth / 2, kHeight / 2);
    input.onButtonDown(3);
    frame();
    input.onMouseMove(-785, 0); // pi at 0.004 rad a pixel
    frame();
    input.onButtonUp(3);
    frame();

    // The crate's middle on screen, as the view's camera shows it.
    const TAabb bounds = box->getBounds().transformed(box->getWorldTransform());
    const TVec2 onCrate = screenOf(editor, bounds.center());
    ASSERT_TRUE(onCrate.x > 0 && onCrate.x < kWidth && onCrate.y > 0 && onCrate.y < kHeight);
    moveMouseTo(onCrate);
    leftClick();
    ASSERT_EQ(editor.current(), box) << "the click selects the crate's voxel box";

    // Grab the X arrow of the gizmo and drag it 100 pixels along its direction on screen; the
    // move goes in whole 0.1 m steps.
    const TVec3 start = box->getWorldTransform().pos;
    const TVec4 eye4 = editor.view().viewCamera().view() * TVec4{start.x, start.y, start.z, 1.0f};
    const float arrow = 0.1f * TVec3{eye4.x, eye4.y, eye4.z}.length();
    const TQuat axes = crate->getWorldTransform().rot;
    const TVec3 xAxis = TQuat::rotate(axes, TVec3{1.0f, 0.0f, 0.0f});
    TVec2 grab = screenOf(editor, start + xAxis * (arrow * 0.8f));
    grab = TVec2{std::round(grab.x), std::round(grab.y)};
    moveMouseTo(grab);
    ASSERT_EQ(editor.view().gizmoHandle(), 0) << "the pointer is on the X arrow";
    input.onButtonDown(1);
    frame();
    const TVec2 tip = screenOf(editor, start + xAxis * arrow);
    TVec2 along = tip - screenOf(editor, start);
    along = along * (1.0f / std::sqrt(along.dot(along)));
    const TVec2 to{std::round(grab.x + along.x * 100.0f), std::round(grab.y + along.y * 100.0f)};
    input.onMousePos(int(to.x), int(to.y));
    input.onMouseMove(int(to.x - grab.x), int(to.y - grab.y));
    frame();
    input.onButtonUp(1);
    frame();
    const TCamera& camera = editor.view().viewCamera();
    const TVec3 eye = editor.cameraTransform().pos;
    float moved = (axisPointUnderPixel(camera, eye, to, kWidth, kHeight, start, xAxis) -
                   axisPointUnderPixel(camera, eye, grab, kWidth, kHeight, start, xAxis)).dot(xAxis);
    moved -= std::fmod(moved, 0.1f);
    ASSERT_GT(moved, 0.05f);
    const TVec3 end = box->getWorldTransform().pos;
    EXPECT_NEAR((end - start).dot(xAxis), moved, 2e-3f);
    EXPECT_NEAR((end - start - xAxis * (end - start).dot(xAxis)).length(), 0.0f, 1e-4f);

    // F5 plays the edited document: the crate's shape sits where it was moved to.
    // Leaving the editor drops its tree: keep what the play is compared with.
    const TVec3 localBox = box->localTransform.pos;
    const int32_t crateId = crate->persistentId;
    input.onKeyDown(TInput::kKeyF1 + 4);
    frame();
    input.onKeyUp(TInput::kKeyF1 + 4);
    ASSERT_TRUE(runUntil(GAME_STATE_PLAY, 60));
    bool found = false;
    for (const auto& entry : game->getScene()->editorIds) {
        if (entry.second != crateId || entry.first->kind != EntityKind::Body)
            continue;
        TArray<Entity*> shapes;
        entry.first->getChildrenOfKind(shapes, EntityKind::Shape, false);
        ASSERT_EQ(shapes.count(), 1);
        found = true;
        const TVec3 played = static_cast<const Shape*>(shapes[0])->localTransform.pos;
        EXPECT_NEAR((played - localBox).length(), 0.0f, 1e-4f) << "the played crate has the moved shape";
    }
    EXPECT_TRUE(found);
    input.onKeyDown(TInput::kKeyF1 + 3);
    frame();
    input.onKeyUp(TInput::kKeyF1 + 3);
    ASSERT_TRUE(runUntil(GAME_STATE_EDIT, 60));

    // Back in the editor the move is still there, and it saves with the document (to a copy:
    // the checkout's demo level stays as it is).
    Editor& back = *game->getEditor();
    EditorEntities::Entity* again = childNamed(back.root(), "crate");
    ASSERT_NE(again, nullptr);
    EXPECT_NEAR((again->children[0]->localTransform.pos - localBox).length(), 0.0f, 1e-4f);
    const TString copy = ResourceManager::get().getSettingsFolder() + "/edited_demo.xml";
    ASSERT_TRUE(back.saveLevel(copy, true));
    TFileInputStream in(copy);
    std::string text(size_t(in.getSize()), '\0');
    in.read(&text[0], int64_t(text.size()));
    EXPECT_NE(text.find("voxbox pos=\""), std::string::npos) << "the moved box writes its position";
    game->requestState(GAME_STATE_MENU, false, false);
    ASSERT_TRUE(runUntil(GAME_STATE_MENU, 30));
    ResourceManager::get().setLevelFolder(TString());
}
