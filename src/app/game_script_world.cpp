// The game's side of the script world natives: the player and the camera that they reach, for
// as long as the game exists.
#include "app/game.h"
#include "render/renderer.h"
#include "script/script_world_host.h"

namespace {

// Reads gGame afresh in each method and keeps no pointer of its own, so it can stay installed
// while no game exists: the getters then return null and the requests do nothing.
class GameScriptWorld final : public ScriptWorldHost {
public:
    Player* player() override { return gGame ? gGame->getPlayer() : nullptr; }
    Camera* camera() override { return gGame ? gGame->getCamera() : nullptr; }
    SoundManager* sound() override { return gGame ? gGame->getSoundManager() : nullptr; }
    HapticManager* haptics() override { return gGame ? gGame->getHaptics() : nullptr; }
    void useScreen(Screen* screen) override
    {
        if (gGame)
            gGame->useScreen(screen);
    }
    void requestRespawn() override
    {
        if (gGame)
            gGame->requestRespawn();
    }
    void requestTimeScale(float scale) override
    {
        if (gGame)
            gGame->requestTimeScale(scale);
    }
    // Gives 0 without a game, so a caller must not divide by it unchecked.
    float frameSeconds() override { return gGame ? gGame->rawFrameTime() : 0.0f; }
    void requestDof(float nearFocus, float farFocus, float strength) override
    {
        // One test covers both a missing game and a game without a renderer.
        if (Renderer* renderer = gGame ? gGame->getRenderer() : nullptr)
            renderer->setDof(nearFocus, farFocus, strength);
    }
};

// Has static storage, so the pointer handed to setScriptWorldHost stays valid between installs.
GameScriptWorld gScriptWorld;

}  // namespace

void installGameScriptWorld(bool installed)
{
    setScriptWorldHost(installed ? &gScriptWorld : nullptr);
}
