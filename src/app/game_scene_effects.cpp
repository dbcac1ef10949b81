/*
 * Carries the scene's requests for sound, rumble, particles, lines and player changes to the
 * services held in m_game. Each method checks the pointers it needs when it is called and does
 * nothing, or answers false or null, when one is missing. Material sounds are picked by a group,
 * which must be in range or the sound is dropped, and mostly by a size, which is clamped instead.
 * The two drag rumbles share switchRumble, which leaves a running effect alone, so a repeated
 * request does not restart it.
 */
#include "app/game_scene_effects.h"

#include <cmath>

#include "audio/soundmanager.h"
#include "game/camera.h"
#include "game/haptics.h"
#include "game/player.h"
#include "render/renderer.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tstring.h"
#include "world/entity/vehicle.h"
#include "world/entity/water.h"
#include "world/particles/particlesystem.h"
#include "world/scene/scene.h"

namespace {

// The group becomes the first index into the material banks, so callers must pass this test before
// indexing. A bad group means silence, not the sound of some other material.
bool validGroup(int32_t group)
{
    return group >= 0 && group < SoundManager::kMaterials;
}

// Clamps where validGroup refuses: -1 becomes 0 and kSizes becomes kSizes - 1, so an odd size
// still sounds, from the nearest bank.
int32_t validSize(int32_t size)
{
    return size < 0 ? 0 : (size >= SoundManager::kSizes ? SoundManager::kSizes - 1 : size);
}

} // namespace

void GameSceneEffects::playBreakSound(int32_t group, int32_t size, const TVec3& at)
{
    // The order of the tests matters: && stops at the first false one, so neither the null manager
    // nor a bad group ever reaches the indexing.
    if (m_game.sound && validGroup(group))
        m_game.sound->breakBanks[group][validSize(size)].playAt(at, 1.0f, 1.0f, true);
}

void GameSceneEffects::playImpactSound(int32_t group, const TVec3& at, float volume)
{
    // The medium hit of the material: a bullet or pellet is neither a pebble nor a crate.
    if (m_game.sound && validGroup(group))
        m_game.sound->hitBanks[group][1].playAt(at, volume, 1.0f, true);
}

void GameSceneEffects::playHitSound(int32_t group, int32_t size, const TVec3& at, float volume, float pitch)
{
    if (m_game.sound && validGroup(group))
        m_game.sound->hitBanks[group][validSize(size)].playAt(at, volume, pitch, true);
}

void GameSceneEffects::playSlideLoop(int32_t group, int32_t size, const TVec3& at, float volume)
{
    if (m_game.sound && validGroup(group))
        m_game.sound->slideLoops[group][validSize(size)].playAt(at, volume, 1.0f, true);
}

void GameSceneEffects::playSqueakLoop(int32_t group, const TVec3& at, float volume)
{
    // Squeaks are kept per material only, so there is no size to clamp here.
    if (m_game.sound && validGroup(group))
        m_game.sound->squeakLoops[group].playAt(at, volume, 1.0f, true);
}

void GameSceneEffects::playRopeBreakSound(const TVec3& at)
{
    if (m_game.sound)
        m_game.sound->ropeBreak.playAt(at, 1.0f, 1.0f, true);
}

void GameSceneEffects::playHydraulicLoop(const TVec3& at, float volume, float pitch)
{
    if (m_game.sound)
        m_game.sound->hydraulicLoop.playAt(at, volume, pitch, false);
}

void GameSceneEffects::playExplosionSound(int32_t size, const TVec3& at, float volume)
{
    // Explosions have no material; the clamped size alone picks the bank, so no size value can
    // silence one.
    if (m_game.sound)
        m_game.sound->explosionBanks[validSize(size)].playAt(at, volume, 1.0f, false);
}

void GameSceneEffects::playSplashSound(int32_t size, const TVec3& at, float volume)
{
    if (m_game.sound)
        m_game.sound->splashBanks[validSize(size)].playAt(at, volume, 1.0f, false);
}

void GameSceneEffects::playWaterFloatLoop(const TVec3& at, float volume)
{
    if (m_game.sound)
        m_game.sound->waterFloatLoop.playAt(at, volume, 1.0f, false);
}

void GameSceneEffects::playFireLoop(const TVec3& at, float volume)
{
    if (m_game.sound)
        m_game.sound->fireLoop.playAt(at, volume, 1.0f, false);
}

void GameSceneEffects::playFireOutLoop(const TVec3& at)
{
    if (m_game.sound)
        m_game.sound->fireOutLoop.playAt(at, 1.0f, 1.0f, true);
}

void GameSceneEffects::playLightHum(const char* path, const TVec3& at, float volume, float range)
{
    if (!m_game.sound || !m_game.camera)
        return;
    // Compares squares to spare the root: the limit is 16 * 16 = 256, so a lamp 15 away (225) goes
    // on and one 17 away (289) stops here. Coming before the lookup, it also keeps distant lamps
    // from loading their loop.
    if ((at - m_game.camera->mTransform.pos).lengthSquared() > kLightHumRange * kLightHumRange)
        return;
    // The loop is looked up by its path; the first request of a path loads it.
    SoundLoop* loop = m_game.sound->loadLoop(TString(path), "snd/light");
    if (!loop)
        return;
    // The range is stored in the loop and not passed with the call, so it has to be set before
    // playAt.
    loop->range = range;
    // The ambience option is a percentage: a volume of 0.5 with the option at 80 plays at 0.4.
    loop->playAt(at, volume * float(m_game.sound->game.ambienceVolume) / 100.0f, 1.0f, true);
}

void GameSceneEffects::playLightSpark(const TVec3& at)
{
    if (m_game.sound)
        m_game.sound->lightSpark.playAt(at, 1.0f, 1.0f, true);
}

void GameSceneEffects::spawnWaterParticle(const WaterParticle& particle)
{
    Scene* scene = m_game.scene;
    // A missing scene, particle manager or system all end as nullptr here, and the particle is
    // then dropped.
    if (ParticleSystem* system = scene && scene->particles ? scene->particles->getSystem(2) : nullptr)
        system->spawn(waterParticleSettings(particle), particle.position, particle.velocity, particle.lifetime);
}

void GameSceneEffects::playBulletHitSound(const TVec3& at)
{
    if (m_game.sound)
        m_game.sound->bulletHit.playAt(at, 1.0f, 1.0f, false);
}

void GameSceneEffects::playBulletPassSound(const TVec3& at, float volume)
{
    if (m_game.sound)
        m_game.sound->bulletPass.playAt(at, volume, 1.0f, false);
}

void GameSceneEffects::playHaptic(const char* effect, float strength)
{
    // A copy when the effect is already playing, so that quick hits overlap.
    if (m_game.haptics)
        m_game.haptics->play(m_game.haptics->cloneEffect(TString(effect)), strength);
}

// Can be called repeatedly with the current state: the isPlaying test keeps a running effect from
// being started over. Unlike playHaptic it uses the named effect itself and not a clone, which is
// what lets a later call stop it by name.
void GameSceneEffects::setHaptic(const char* effect, bool on)
{
    if (!m_game.haptics)
        return;
    const TString name(effect);
    if (!on)
        m_game.haptics->stop(name);
    else if (!m_game.haptics->isPlaying(name))
        m_game.haptics->play(name, 1.0f);
}

void GameSceneEffects::restartHaptic(const char* effect)
{
    // No isPlaying test, in contrast to setHaptic: a repeated call goes through to play each time.
    if (m_game.haptics)
        m_game.haptics->play(TString(effect), 1.0f);
}

void GameSceneEffects::playHapticAttenuated(const char* effect, float squaredDistance)
{
    // The curve is evaluated on the squared distance as it comes in, so a caller 5 units away must
    // pass 25.
    if (m_game.haptics)
        m_game.haptics->play(TString(effect), m_game.haptics->mAttenuation.evaluate(squaredDistance));
}

void GameSceneEffects::playHapticDirectional(const char* effect, const TVec3& direction, float strength)
{
    // The player is needed as well as the haptics, because the direction is handed over together
    // with his camera transform.
    if (m_game.haptics && m_game.player)
        m_game.haptics->playDirectional(TString(effect), m_game.player->mCameraTransform, direction, strength);
}

void GameSceneEffects::switchRumble(const TString& effect, bool on)
{
    if (!m_game.haptics)
        return;
    if (!on)
        m_game.haptics->stop(effect);
    else if (!m_game.haptics->isPlaying(effect))
        m_game.haptics->play(effect, 1.0f);
}

void GameSceneEffects::setDragRumble(bool on)
{
    // Static, so the string is built on the first call only and then reused.
    static const TString kDrag("haptic/drag.xml");
    switchRumble(kDrag, on);
}

void GameSceneEffects::setCraneDragRumble(bool on)
{
    static const TString kCraneDrag("haptic/vehicle_crane_drag.xml");
    switchRumble(kCraneDrag, on);
}

const Body* GameSceneEffects::heldBody()
{
    return m_game.player ? m_game.player->mGrabBody : nullptr;
}

// On false, out is left untouched, so the caller must check the result before reading it.
bool GameSceneEffects::getPlayer(ScenePlayerState& out)
{
    if (!m_game.player)
        return false;
    out.position = m_game.player->mTransform.pos;
    out.eye = m_game.player->mCameraTransform.pos;
    // Up is the fixed world Y axis, not the tilt of the player's camera.
    out.up = TVec3(0.0f, 1.0f, 0.0f);
    out.velocity = m_game.player->mVelocity;
    out.playerCamera = m_game.camera && m_game.camera->mMode == Camera::PlayerView;
    return true;
}

bool GameSceneEffects::isDrivenVehicleBody(const Body* body)
{
    const Player* player = m_game.player;
    // The scene is reached through the player's own services and not m_game.scene, so without a
    // player no body counts as driven.
    const Scene* scene = player ? player->game.scene : nullptr;
    const Vehicle* v = scene ? scene->drivenVehicle : nullptr;
    // The const is cast away only for the lookup; nothing is written through the pointer here.
    return v && body && v->bodies.contains(const_cast<Body*>(body));
}

void GameSceneEffects::damagePlayer(float amount)
{
    if (m_game.player)
        m_game.player->applyDamage(amount);
}

void GameSceneEffects::pushPlayer(const TVec3& velocityChange, float knockback)
{
    if (!m_game.player)
        return;
    m_game.player->mVelocity += velocityChange;
    // Velocity changes add up, but knockback keeps the larger value: a push of 0.3 after one of
    // 0.5 leaves 0.5, so a weak push cannot cut a strong one short.
    m_game.player->mKnockback = std::fmax(m_game.player->mKnockback, knockback);
}

void GameSceneEffects::placePlayer(const TVec3& position, const TVec3& velocity)
{
    if (!m_game.player)
        return;
    // Position and velocity are replaced, not added to as in pushPlayer; the rotation stays as it
    // was.
    m_game.player->mTransform.pos = position;
    m_game.player->mVelocity = velocity;
}

void GameSceneEffects::shakeCamera(const TVec3& from, float scale)
{
    if (m_game.camera)
        m_game.camera->shakeFromExplosion(from, scale);
}

void GameSceneEffects::drawLine(const TVec3& from, const TVec3& to, const TVec4& colour)
{
    // Asked for on each call and not kept, since a stored pointer would dangle once the renderer
    // is remade. Both the function pointer and its result may be null.
    Renderer* renderer = m_game.renderer ? m_game.renderer() : nullptr;
    if (!renderer)
        return;
    const TColor c(colour.x, colour.y, colour.z, colour.w);
    renderer->drawLine(from, to, c, c, true);
}
