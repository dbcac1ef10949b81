#include "app/game_scene_effects.h"

#include "audio/soundmanager.h"

namespace {

bool validGroup(int32_t group)
{
    return group >= 0 && group < SoundManager::kMaterials;
}

int32_t validSize(int32_t size)
{
    return size < 0 ? 0 : (size >= SoundManager::kSizes ? SoundManager::kSizes - 1 : size);
}

} // namespace

void GameSceneEffects::playBreakSound(int32_t group, int32_t size, const TVec3& at)
{
    if (m_sound && validGroup(group))
        m_sound->breakBanks[group][validSize(size)].playAt(at, 1.0f, 1.0f, true);
}

void GameSceneEffects::playImpactSound(int32_t group, const TVec3& at, float volume)
{
    // The medium hit of the material: a bullet or pellet is neither a pebble nor a crate.
    if (m_sound && validGroup(group))
        m_sound->hitBanks[group][1].playAt(at, volume, 1.0f, true);
}

void GameSceneEffects::playExplosionSound(int32_t size, const TVec3& at, float volume)
{
    if (m_sound)
        m_sound->explosionBanks[validSize(size)].playAt(at, volume, 1.0f, false);
}

void GameSceneEffects::playBulletHitSound(const TVec3& at)
{
    if (m_sound)
        m_sound->bulletHit.playAt(at, 1.0f, 1.0f, false);
}

void GameSceneEffects::playBulletPassSound(const TVec3& at, float volume)
{
    if (m_sound)
        m_sound->bulletPass.playAt(at, volume, 1.0f, false);
}
