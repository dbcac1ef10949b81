// The frame's depth of field: the focus measured every frame (so that it keeps easing while the
// blur is off), and the per-frame rule that picks the sharp range and whether the blur runs.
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
        // The tool in the player's hand is nearer than anything the measured focus would keep.
        if (mView.toolBody)
            dof.focusMin = 0.1f;
        if (mView.screenViewAmount > 0.0f) {
            dof.focusMin = 0.1f;
            dof.focusMax = 4.0f;
            dof.sharpCentre = false;
        }
        run = mSettings.dof != 0;
    }
    // A still picture keeps its noise while paused, so it does not shimmer.
    if (!mView.paused || mView.screenshot)
        mDofNoiseFrame = float(mFrameCounter % 64);
    if (run)
        dof.render(mCompositeFbo, colour0(mLinear16BitDepthFbo[mHistory[0]]), mBlueNoise, mFrameCamera.farPlane(),
                   mDofNoiseFrame, mView.screenshot);
}

TFbo* Renderer::dofFocusTarget() const
{
    return mDepthOfField ? mDepthOfField->focusTarget() : nullptr;
}
