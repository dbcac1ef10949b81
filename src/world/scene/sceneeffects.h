// SceneEffects: what the scene's holes, shots and explosions ask of the subsystems above the
// world (sounds, gamepad effects, the player and camera, debug lines). The world may not reach
// up to them, so the game object hands the scene an implementation (Scene::effects) and fills
// each call in with its own services; every call does nothing by default, so a scene without
// one (tools, tests) still makes its holes. Main thread only, like the scene's updates, except
// playHaptic, which explosion jobs may call and the implementation must make safe.
//
//   class GameEffects : public SceneEffects { void playBreakSound(...) override { ... } };
//   scene.effects = &gameEffects;
#pragma once

#include <cstdint>

#include "tlib/base/tvec.h"

class Body;
class Registry;
struct WaterParticle;

// The player as the scene's shots and explosions see it.
struct ScenePlayerState {
    TVec3 position;     // feet
    TVec3 eye;          // camera position of the player view
    TVec3 up{0.0f, 1.0f, 0.0f};
    TVec3 velocity;
    bool playerCamera = false; // the camera is in player mode
};

class SceneEffects {
public:
    virtual ~SceneEffects() = default;

    // ---- Sounds (size: 0 small, 1 medium, 2 large; all offered as the loudest of the frame) --
    // The break bank of a sound material ("break-s0" ...) at a position, volume 1, pitch 1.
    virtual void playBreakSound(int32_t soundGroup, int32_t size, const TVec3& at) {}
    // The impact bank of a sound material at a position.
    virtual void playImpactSound(int32_t soundGroup, const TVec3& at, float volume) {}
    // The hit bank of a sound material and size class, at a volume and pitch.
    virtual void playHitSound(int32_t soundGroup, int32_t size, const TVec3& at, float volume, float pitch) {}
    // The slide loop of a sound material and size class, kept sounding for this step.
    virtual void playSlideLoop(int32_t soundGroup, int32_t size, const TVec3& at, float volume) {}
    // The creak loop of a sound material's joints (wood and metal have one), kept sounding for
    // this step.
    virtual void playSqueakLoop(int32_t soundGroup, const TVec3& at, float volume) {}
    // "rope-break0" of a rope letting go, volume 1, pitch 1.
    virtual void playRopeBreakSound(const TVec3& at) {}
    // "vehicle/hydraulic-loop" of a tool vehicle's moving parts, kept sounding for this step.
    virtual void playHydraulicLoop(const TVec3& at, float volume, float pitch) {}
    // "explosion/s0", "explosion/m0" or "explosion/l0".
    virtual void playExplosionSound(int32_t size, const TVec3& at, float volume) {}
    virtual void playBulletHitSound(const TVec3& at) {}
    virtual void playBulletPassSound(const TVec3& at, float volume) {}

    // The crackle of a fire light, asked for every step it burns (volume 0..1).
    virtual void playFireLoop(const TVec3& at, float volume) {}
    // The hiss of a fire being doused, volume 1, offered as the loudest of the frame.
    virtual void playFireOutLoop(const TVec3& at) {}

    // ---- Lights -------------------------------------------------------------------------------
    // The hum a lamp names (a loop of the "snd/light" folder, path without ".ogg"), kept
    // sounding this frame at a position with a volume and its distance of full gain. Lamps far
    // from the camera are left out by the implementation.
    virtual void playLightHum(const char* path, const TVec3& at, float volume, float range) {}
    // "light/spark0" of a lamp that goes out with its broken shape, volume 1, offered as the
    // loudest of the frame.
    virtual void playLightSpark(const TVec3& at) {}

    // ---- Gamepad effects ------------------------------------------------------------------
    virtual void playHaptic(const char* effect, float strength) {}
    // A gamepad effect kept going at strength 1: started unless it already plays, or stopped.
    virtual void setHaptic(const char* effect, bool on) {}
    // A gamepad effect started again from its beginning at strength 1 (no overlapping copy).
    virtual void restartHaptic(const char* effect) {}
    // The gamepad rumble of dragging a held body along something: started (unless it already
    // plays) or stopped.
    virtual void setDragRumble(bool on) {}
    // The gamepad rumble of a crane dragging what hangs on its hook: started (unless it already
    // plays) or stopped.
    virtual void setCraneDragRumble(bool on) {}
    // Strength from the haptic manager's attenuation curve for a squared distance.
    virtual void playHapticAttenuated(const char* effect, float squaredDistance) {}
    // Positioned by the camera, from a world direction.
    virtual void playHapticDirectional(const char* effect, const TVec3& direction, float strength) {}

    // ---- The player, the camera and the driven vehicle ---------------------------------------
    // False when there is no player in the scene.
    virtual bool getPlayer(ScenePlayerState& out) { return false; }
    virtual void damagePlayer(float amount) {}
    // Adds to the player's velocity and raises his knockback to at least `knockback`.
    virtual void pushPlayer(const TVec3& velocityChange, float knockback) {}
    // Puts the player's feet at a position with a new velocity (the play-area boundary).
    virtual void placePlayer(const TVec3& position, const TVec3& velocity) {}
    virtual void shakeCamera(const TVec3& from, float scale) {}
    virtual bool isDrivenVehicleBody(const Body* body) { return false; }
    // The body the player holds; null when he holds nothing.
    virtual const Body* heldBody() { return nullptr; }

    // ---- Water ----------------------------------------------------------------------------
    // "water/splash-s0", "water/splash-m0" or "water/splash-l0" (size 0, 1, 2), pitch 1.
    virtual void playSplashSound(int32_t size, const TVec3& at, float volume) {}
    // The "water/float-loop" of a surface ring, asked for every step it sounds.
    virtual void playWaterFloatLoop(const TVec3& at, float volume) {}
    // One spray or bubble particle of a water.
    virtual void spawnWaterParticle(const WaterParticle& particle) {}

    // ---- Debug drawing ----------------------------------------------------------------------
    virtual void drawLine(const TVec3& from, const TVec3& to, const TVec4& colour) {}

    // The game's key registry ("game.explosion.*", tool damage values); null without one.
    Registry* registry = nullptr;
};
