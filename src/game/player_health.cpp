// Health: damage and healing with the campaign factor, respawn, and the player's record in the
// binary save.
#include <cmath>

#include "game/player.h"
#include "tlib/base/tbinary.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tregistry.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"

// Moves mHealth between 1, full, and 0, where regeneration stops. Single hits go through
// applyDamage, while updateHealth, run from update, and updateDrowning, run from handleInput,
// apply a rate times dt. campaignHealthFactor divides hits, drowning and regeneration, but not
// cold water. respawn uses up the one-shot spawn health and tool. save and load must keep the same
// field order, since the record carries no tags.
void Player::applyDamage(float amount)
{
    if (mGodMode)
        return;
    const float health = mHealth - amount / campaignHealthFactor();
    mHealth = health > 0.0f ? health : 0.0f;
}

float Player::campaignHealthFactor() const
{
    if (!game.registry || !game.registry->getBool("level.campaign"))
        return 1.0f;
    return clampf(game.registry->getFloat("options.game.campaign.health") / 100.0f + 1.0f, 0.1f, 10.0f);
}

void Player::updateHealth(float dt)
{
    const float w = game.waterHurt;
    if (w > 0.0f && mWaterDepth > 0.5f) {
        // Cold water hurts everyone alike: no god mode, no campaign factor.
        const float before = mHealth;
        const float after = before - 0.05f * w * dt;
        mHealth = after > 0.0f ? after : 0.0f;
        // True just in the step that passes a threshold downward: 0.76 to 0.74 notifies, 0.74 to
        // 0.72 does not.
        const bool crossed = (before >= 0.75f && mHealth < 0.75f) || (before >= 0.25f && mHealth < 0.25f);
        if (crossed && game.registry)
            game.registry->setString("hud.notification", "loc@NOTE_HURT_COLD_WATER");
        return;
    }
    // Health of 0 stays there. At factor 2 the rate drops from 0.1 to 0.05 a second.
    if (mRegeneration && mHealth > 0.0f && mTimeSinceSubmerged > 1.0f)
        mHealth = clampf(mHealth + 0.1f * dt / campaignHealthFactor(), 0.0f, 1.0f);
}

void Player::updateDrowning(float dt)
{
    // update zeroes mSubmergedTime once the head is out, so one breath restores the full 10
    // seconds. Past them, full health lasts 5 more at factor 1.
    if (mSubmergedTime > 10.0f && !mGodMode) {
        const float health = mHealth - 0.2f * dt / campaignHealthFactor();
        mHealth = health > 0.0f ? health : 0.0f;
    }
}

void Player::respawn()
{
    mHealth = mSpawnHealth;
    mSpawnHealth = 1.0f;
    // With the flag clear, update resets mSubmergedTime instead of counting on.
    mHeadUnderWater = false;

    if (!mSpawnTool.isEmpty()) {
        selectToolByName(mSpawnTool);
        mSpawnTool = TString();
    } else {
        selectTool(TOOL_NONE);
        for (int id = 1; id < kToolCount; id++) {
            if (isToolEnabled(id)) {
                selectTool(id);
                break;
            }
        }
    }

    // The feet go to the ground under the spawn point, or 0.5 above it over nothing.
    const TTransform spawn = game.scene ? game.scene->spawnTransform : TTransform();
    TVec3 feet = spawn.pos;
    // With the spawn at height 2 and ground at 1.5, the ray starts at 2.5, hits after 1 and puts
    // the feet at 1.5.
    feet.y += 0.5f;
    if (game.scene) {
        Filter filter;
        filter.mMask = SHAPE_QUERY_PHYSICAL;
        filter.mExclude = 0;
        float distance = 0.0f;
        if (game.scene->raycast(feet, TVec3(0.0f, -1.0f, 0.0f), 200.0f, filter, &distance, nullptr, nullptr, nullptr,
                                nullptr))
            feet.y -= distance;
    }

    mVelocity = TVec3();
    mPrevVelocity = TVec3();
    mTransform = TTransform(feet, spawn.rot);
    mCameraTransform = TTransform(feet + TVec3(0.0f, mEyeHeight, 0.0f), spawn.rot);
    // updateView rebuilds the rotation from mYaw and mPitch, so without this the old heading would
    // return.
    const TVec3 v = spawn.rot * TVec3(0.0f, 0.0f, 1.0f);
    mYaw = std::atan2(v.x, v.z);
    mPitch = 0.0f;
}

void Player::save(BinWriter& writer) const
{
    writer.writeTransform(mTransform);
    writer.writeFloat(mPitch);
    writer.writeFloat(mYaw);
    writer.writeVec3(mVelocity);
    writer.writeFloat(mHealth);
    writer.writeFloat(mFallDamageCooldown);
    writer.writeFloat(mSubmergedTime);
    writer.writeFloat(mSteroidTime);
    writer.writeFloat(mSteroid);
}

bool Player::load(BinReader& reader)
{
    // Reading into locals first means a refused record changes nothing on the player.
    TTransform transform;
    float pitch = 0.0f, yaw = 0.0f;
    TVec3 velocity;
    float health = 0.0f, fallCooldown = 0.0f, submerged = 0.0f, steroidTime = 0.0f, steroid = 0.0f;
    reader.readTransform(transform);
    reader.readFloat(pitch);
    reader.readFloat(yaw);
    reader.readVec3(velocity);
    reader.readFloat(health);
    reader.readFloat(fallCooldown);
    reader.readFloat(submerged);
    reader.readFloat(steroidTime);
    reader.readFloat(steroid);
    if (reader.hasError()) {
        TLog::printf(LOG_ERROR, "Player record is short");
        return false;
    }
    // A NaN or infinity here would reach the solver and the camera: the record is refused.
    const float values[] = {transform.pos.x, transform.pos.y, transform.pos.z, transform.rot.x,
                            transform.rot.y, transform.rot.z, transform.rot.w, pitch,
                            yaw,             velocity.x,      velocity.y,      velocity.z,
                            health,          fallCooldown,    submerged,       steroidTime,
                            steroid};
    bool finite = true;
    for (float v : values)
        finite = finite && std::isfinite(v);
    if (!finite) {
        TLog::printf(LOG_ERROR, "Player record holds a number that is not finite; the player is left as he was");
        return false;
    }
    // A trial read stops after the checks, leaving the player untouched.
    if (reader.trial)
        return true;
    mTransform = transform;
    mPitch = pitch;
    mYaw = yaw;
    mVelocity = velocity;
    // Finite does not mean in range: a stored 1.5 becomes 1.
    mHealth = clampf(health, 0.0f, 1.0f);
    mFallDamageCooldown = fallCooldown;
    mSubmergedTime = submerged;
    mSteroidTime = steroidTime;
    mSteroid = steroid;
    return true;
}
