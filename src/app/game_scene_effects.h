// GameSceneEffects: the game's answer to what the scene's holes, shots and explosions ask of
// the subsystems above the world: sounds from the sound manager's built-in banks, rumble from
// the haptic manager, and the player and camera. The game object makes one with the scene and
// hands it to it; main thread only (the scene calls the haptics from explosion jobs only for a
// driven vehicle, which the vehicles bring with them). Debug lines join with the renderer's
// line requests.
#pragma once

#include <cstdint>

#include "world/scene/sceneeffects.h"

class Camera;
class TString;
class HapticManager;
class Player;
class Renderer;
class Scene;
class SoundManager;

class GameSceneEffects : public SceneEffects {
public:
    struct Services {
        SoundManager* sound = nullptr;
        HapticManager* haptics = nullptr;
        Player* player = nullptr;
        Camera* camera = nullptr;
        Registry* registry = nullptr;
        Scene* scene = nullptr;  // its particle systems take the water's spray
        // The renderer of the moment (the game remakes it when the graphics change).
        Renderer* (*renderer)() = nullptr;
    };

    explicit GameSceneEffects(const Services& services) : m_game(services) { registry = services.registry; }

    void playBreakSound(int32_t soundGroup, int32_t size, const TVec3& at) override;
    void playImpactSound(int32_t soundGroup, const TVec3& at, float volume) override;
    void playHitSound(int32_t soundGroup, int32_t size, const TVec3& at, float volume, float pitch) override;
    void playSlideLoop(int32_t soundGroup, int32_t size, const TVec3& at, float volume) override;
    void playSqueakLoop(int32_t soundGroup, const TVec3& at, float volume) override;
    void playRopeBreakSound(const TVec3& at) override;
    void playHydraulicLoop(const TVec3& at, float volume, float pitch) override;
    void playExplosionSound(int32_t size, const TVec3& at, float volume) override;
    void playBulletHitSound(const TVec3& at) override;
    void playBulletPassSound(const TVec3& at, float volume) override;

    void playHaptic(const char* effect, float strength) override;
    void setHaptic(const char* effect, bool on) override;
    void restartHaptic(const char* effect) override;
    void playHapticAttenuated(const char* effect, float squaredDistance) override;
    void playHapticDirectional(const char* effect, const TVec3& direction, float strength) override;
    void setDragRumble(bool on) override;
    void setCraneDragRumble(bool on) override;

    void playSplashSound(int32_t size, const TVec3& at, float volume) override;
    void playWaterFloatLoop(const TVec3& at, float volume) override;
    void playFireLoop(const TVec3& at, float volume) override;
    void playFireOutLoop(const TVec3& at) override;
    // Lamps farther than kLightHumRange from the camera are not heard.
    static constexpr float kLightHumRange = 16.0f;
    void playLightHum(const char* path, const TVec3& at, float volume, float range) override;
    void playLightSpark(const TVec3& at) override;
    // Spray and bubbles go into the scene's non-colliding particle system, which draws them.
    void spawnWaterParticle(const WaterParticle& particle) override;

    bool getPlayer(ScenePlayerState& out) override;
    void damagePlayer(float amount) override;
    void pushPlayer(const TVec3& velocityChange, float knockback) override;
    void placePlayer(const TVec3& position, const TVec3& velocity) override;
    void shakeCamera(const TVec3& from, float scale) override;
    bool isDrivenVehicleBody(const Body* body) override;

    // The scene's lines (projectile tracers) become the renderer's world lines for the frame,
    // hidden behind walls.
    void drawLine(const TVec3& from, const TVec3& to, const TVec4& colour) override;
    const Body* heldBody() override;

private:
    // Starts a gamepad effect unless it already plays, or stops it.
    void switchRumble(const TString& effect, bool on);

    Services m_game;
};
