// The frame's depth of field: the focus measured every frame (so that it keeps easing while the
// blur is off), and the per-frame rule that picks the sharp range and whether the blur runs.
#include <algorithm>

#include "render/dof.h"
#include "render/renderer.h"
#include "render/renderer_passes.h"

void Renderer::measureDofFocus()
{
    if (mDepthOfField)
        mDepthOfField->measureFocus(colour0(mLinear16BitDepthFbo[mHistory[0]]));
}

void Renderer::renderDof()
{
    if (!mDepthOfField)
        return;
    Dof& dof = *mDepthOfField;
    bool run;
    if (mDofOverride) {
        // A request of the game or a script: its range as given, this frame only.
        dof.focusMin = mDof[0];
        dof.focusMax = mDof[1];
        dof.scale = mDof[2];
        dof.sharpCentre = false;
        mDofOverride = false;
        run = true;
    } else {
        dof.focusMin = -1.0f;
        dof.focusMax = -1.0f;
        dof.scale = 0.03f;
        dof.sharpCentre = true;
        const GameViewState& v = mView;
        auto range = [&dof](float nearLimit, float farLimit, float scale) {
            dof.focusMin = nearLimit;
            dof.focusMax = farLimit;
            dof.scale = scale;
            dof.sharpCentre = false;
        };
        bool forced = false;
        // The tool in the player's hand is nearer than anything the measured focus would keep.
        if (v.toolBody && v.toolShown)
            dof.focusMin = 0.1f;
        if (v.screenViewAmount > 0.0f)
            range(0.1f, 4.0f, dof.scale);
        // Chasing a vehicle: sharp from just before it, eased so that the range does not jump
        // as the camera swings.
        if (v.drivingChase) {
            mDofVehicleDistance = 0.03f * v.vehicleDistance + 0.97f * mDofVehicleDistance;
            range(0.8f * mDofVehicleDistance - 1.0f, 200.0f, 0.01f * mDofVehicleDistance + 0.01f);
        }
        if (v.grabbing)
            range(v.grabDistance - 0.3f, v.grabDistance + 0.3f, 0.015f * std::clamp(1.0f - v.grabFade, 0.0f, 1.0f));
        if (v.throwing)
            range(4.0f, 200.0f, 0.03f);
        // Hurt: the world beyond arm's length blurs, more the lower the health.
        if (v.cameraMode != 7 && v.health < 0.6f) {
            range(0.1f, std::clamp(v.health - 0.4f, 0.0f, 0.3f) * 30.0f + 0.1f, 0.015f);
            forced = true;
        }
        // Just up from under water the view clears over two seconds.
        if (v.cameraMode == 3 && v.headOutOfWaterTime < 2.0f) {
            const float t = 0.5f * v.headOutOfWaterTime;
            range(0.1f, t * t * 30.0f + 0.1f, 0.015f);
            forced = true;
        }
        run = forced || mSettings.dof != 0;
    }
    // A still picture keeps its noise while paused, so it does not shimmer.
    if (!mView.paused || mView.screenshot)
        mDofNoiseFrame = float(mFrameCounter % 64);
    mDofRan = run;
    if (run)
        dof.render(mCompositeFbo, colour0(mLinear16BitDepthFbo[mHistory[0]]), mBlueNoise, mFrameCamera.farPlane(),
                   mDofNoiseFrame, mView.screenshot);
}

TFbo* Renderer::dofFocusTarget() const
{
    return mDepthOfField ? mDepthOfField->focusTarget() : nullptr;
}
