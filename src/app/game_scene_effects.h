// GameSceneEffects: the game's answer to what the scene's holes, shots and explosions ask of
// the subsystems above the world. The game object makes one with the scene and hands it to it;
// main thread only (the haptic calls, which explosion jobs may make, do nothing yet). Sounds go
// to the sound manager's built-in banks; the player, camera, rumble and debug lines join as the
// gameplay, input and renderer sides offer them.
#pragma once

#include "world/scene/sceneeffects.h"

class SoundManager;

class GameSceneEffects : public SceneEffects {
public:
    GameSceneEffects(SoundManager* sound, Registry* keys) : m_sound(sound) { registry = keys; }

    void playBreakSound(int32_t soundGroup, int32_t size, const TVec3& at) override;
    void playImpactSound(int32_t soundGroup, const TVec3& at, float volume) override;
    void playExplosionSound(int32_t size, const TVec3& at, float volume) override;
    void playBulletHitSound(const TVec3& at) override;
    void playBulletPassSound(const TVec3& at, float volume) override;

private:
    SoundManager* m_sound;
};
