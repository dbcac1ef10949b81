// The editor's camera: the game's camera controller in its orbit mode, with one turn of the
// editor's own (Ctrl with the right button turns the view around the eye). Compiled on its own:
// the gameplay headers name the world's entities, which the editor's files know by other names.
#include "editor/editor.h"

#include "game/camera.h"
#include "game/input/gameinput.h"

Camera* Editor::createEditorCamera()
{
    Camera* camera = new Camera();
    camera->setMode(Camera::Orbit, false);
    return camera;
}

void Editor::destroyEditorCamera(Camera* camera)
{
    delete camera;
}

void Editor::updateCamera(const TInput& input)
{
    // With Ctrl the pivot follows the turn, so that the eye stays where it is.
    const bool freeRotate = input.isButtonDown(3) && input.isKeyDown(TInput::kKeyCtrl);
    const TVec3 eye = cameraTransform().pos;
    GameInput cameraInput;
    cameraInput = input;
    mCamera->update(1.0f / 60.0f, cameraInput);
    if (freeRotate)
        mCamera->mOrbitTarget = eye - TQuat::rotate(cameraTransform().rot, TVec3{0.0f, 0.0f, mCamera->mOrbitDistance});
}

float Editor::cameraPitch() const
{
    return mCamera->mPitch;
}

float Editor::cameraYaw() const
{
    return mCamera->mYaw;
}

TVec3 Editor::cameraPivot() const
{
    return mCamera->mOrbitTarget;
}

float Editor::cameraDistance() const
{
    return mCamera->mOrbitDistance;
}

void Editor::setCameraView(const TVec3& pivot, float yaw, float pitch, float distance)
{
    mCamera->mOrbitTarget = pivot;
    mCamera->mYaw = yaw;
    mCamera->mPitch = pitch;
    mCamera->mOrbitDistance = distance;
}

TTransform Editor::cameraTransform() const
{
    // From the angles as they stand (the controller's own transform follows a frame later).
    const TQuat rot = TQuat::fromAxisAngle(TVec3{0.0f, 1.0f, 0.0f}, mCamera->mYaw) *
                      TQuat::fromAxisAngle(TVec3{1.0f, 0.0f, 0.0f}, mCamera->mPitch) *
                      TQuat::fromAxisAngle(TVec3{0.0f, 0.0f, 1.0f}, mCamera->mRoll);
    return TTransform(mCamera->mOrbitTarget + TQuat::rotate(rot, TVec3{0.0f, 0.0f, mCamera->mOrbitDistance}), rot);
}
