// The game's side of the depth of field: what the player does that moves the sharp range (the
// vehicle he chases, what he holds or throws, his health, his head coming up from the water).
// The renderer turns these into the frame's range.
#include "app/game.h"
#include "game/camera.h"
#include "game/player.h"
#include "render/renderer_inputs.h"
#include "tlib/base/tregistry.h"
#include "world/entity/body.h"
#include "world/entity/vehicle.h"
#include "world/scene/scene.h"

void Game::fillDofInputs(GameViewState& state)
{
    const Player& player = *mPlayer;
    state.toolShown = player.mToolLower < 0.5f;
    const Vehicle* vehicle = mScene ? mScene->drivenVehicle : nullptr;
    // A menu over the chase view (pause, map, a script's UI) leaves the range alone.
    const bool menuUp = mPaused || mMapOpen || mLastUiInteraction != 0;
    state.drivingChase = vehicle && mCamera->mMode == Camera::VehicleChase && !menuUp;
    state.vehicleDistance = vehicle ? (mCamera->mTransform.pos - vehicle->transform.pos).length() : 0.0f;
    state.grabbing = player.mGrabBody != nullptr;
    state.grabDistance = player.mHoldDistance;
    state.grabFade = 0.0f;
    state.throwing = mRegistry->getBool("game.player.throwing");
    state.health = player.mHealth;
    if (player.mHeadUnderWater) {
        mHeadWasUnder = true;
        mHeadUpTime = 1e9f;
    } else if (mHeadWasUnder) {
        mHeadWasUnder = false;
        mHeadUpTime = 0.0f;
    } else if (mHeadUpTime < 1e9f) {
        mHeadUpTime += mGameDt;
    }
    state.headOutOfWaterTime = mHeadUpTime;
}
