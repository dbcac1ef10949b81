// Movement and collision: the player as one extra 25 kg point-mass body of the physics step.
// collide probes the ground and the water, pushes the feet out of static voxels and adds the
// player's rows (ground contact, floating, jump, walking, body spheres, the held object);
// postSolve reads the solved body back; update derives the body dimensions, speed, eye and
// camera position and the footsteps for the next step.
#include <cmath>

#include "audio/soundmanager.h"
#include "game/camera.h"
#include "game/haptics.h"
#include "game/player.h"
#include "tlib/base/trandom.h"
#include "tlib/base/tregistry.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelpaint.h"
#include "world/entity/water.h"
#include "world/entity/voxelobject.h"
#include "world/physics/physics.h"
#include "world/physics/solver.h"
#include "world/scene/environment.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"
#include "world/vox/material_sound.h"
#include "world/vox/palette.h"

namespace {

constexpr float kPlayerInvMass = 0.04f;  // 25 kg
constexpr float kMaxMass = 3.4028235e38f;
// The player's rows all go into one batch: they are added on the step's thread alone.
constexpr int32_t kPlayerBatch = 0;
constexpr uint32_t kPlayerRowKey = 0;
// How fast a swimmer heaves himself up onto a bank, in metres a second.
constexpr float kClimbOutSpeed = 2.0f;

// The material's index into the sound manager's per-material banks.
int32_t soundGroupOf(const PlayerMaterial& m)
{
    return materialSoundGroup(m.kind);
}

float bodyMass(const Body* body)
{
    return body->invMass > 0.0f ? 1.0f / body->invMass : kMaxMass;
}

// Flattened forward (−Z) or right (+X) axis of a rotation; (0, 0, 1) when it points straight up
// or down.
TVec3 flatAxis(const TQuat& rot, const TVec3& local)
{
    TVec3 v = TQuat::rotate(rot, local);
    v.y = 0.0f;
    return v.length() > 0.0f ? normalize(v) : TVec3(0.0f, 0.0f, 1.0f);
}

// The movement filter: large physical shapes, never what the player carries.
void movementFilter(Filter& filter, const TArray<Body*>& carried)
{
    filter.mMask = 0xffff;
    filter.mRequire = SHAPE_QUERY_LARGE | SHAPE_QUERY_PHYSICAL;
    filter.mRejectBodies.clear();
    for (Body* body : carried)
        filter.rejectBody(body);
}

// The nearest point on the surface of the shape's nearest solid voxel within maxDistance, and
// its distance. The shape's query gives the voxel's centre; the body keeps its distance from
// the voxel's faces, as the sphere casts that probe the ground see them.
bool closestVoxelPoint(const Shape* shape, const TVec3& from, float maxDistance, float& distance, TVec3& point,
                       TVec3* normal)
{
    const VoxelObject* grid = shape->grid;
    if (!grid)
        return false;
    const float half = 0.5f * grid->voxelSize;
    TVec3 centre;
    float d = 0.0f;
    if (!shape->getClosestPoint(from, maxDistance + 1.7320508f * half, &d, &centre, normal, false, nullptr, nullptr))
        return false;
    const TTransform world = shape->getWorldTransform();
    const TVec3 local = world.inverseTransformPoint(from);
    const TVec3 c = world.inverseTransformPoint(centre);
    TVec3 q;
    for (int i = 0; i < 3; i++)
        q[i] = clampf(local[i], c[i] - half, c[i] + half);
    point = world.transformPoint(q);
    distance = (from - point).length();
    return distance < maxDistance;
}

// The floating sound's level is shared by the whole program.
float gFloatLevel = 0.0f;

}  // namespace

void Player::getGrabConnectedBodies(TArray<Body*>& out) const
{
    out.clear();
    if (!mGrabBody)
        return;
    TInlineArray<Body*, 8> connected;
    Physics* physics = game.scene ? game.scene->physics() : nullptr;
    if (physics && mGrabBody->dynamic)
        physics->getJointedBodies(mGrabBody, connected, true);
    else
        connected.push(mGrabBody);
    for (Body* body : connected)
        if (body->invMass > 0.0f && 1.0f / body->invMass < 10000.0f)
            out.push(body);
}

void Player::setTransform(const TTransform& t, bool withPitch)
{
    mVelocity = TVec3();
    mPrevVelocity = TVec3();
    mTransform = t;
    mCameraTransform = t;
    mCameraTransform.pos.y += mEyeHeight;
    const TVec3 b = TQuat::rotate(t.rot, TVec3(0.0f, 0.0f, 1.0f));
    mYaw = std::atan2(b.x, b.z);
    mPitch = withPitch ? std::asin(clampf(-b.y, -1.0f, 1.0f)) : 0.0f;
}

void Player::setViewAngles(float pitch, float yaw)
{
    mPitch = pitch;
    mYaw = yaw;
}

void Player::probeGround(const Filter& filter)
{
    Scene* scene = game.scene;
    mGrounded = 0.0f;
    const float radius = mGroundProbeRadius;
    const float length = mStepHeight + 0.2f;
    const TVec3 start = mTransform.pos + TVec3(0.0f, mStepHeight + radius, 0.0f);
    const TVec3 down(0.0f, -1.0f, 0.0f);
    float distance = 0.0f;
    TVec3 point, normal;
    Shape* shape = nullptr;
    // A cast that starts inside voxels reports distance 0: that is the side of a ledge higher
    // than a step beside the feet, not ground to stand on.
    if (scene &&
        scene->sphereCast(radius, start, down, length, filter, &distance, &point, &normal, &shape, nullptr, nullptr) &&
        distance > 0.0f) {
        mGroundBody = shape->getBody();
        mGrounded = 1.0f;
        mGroundNormal = normal;
        mGroundPoint = point;
        mGroundMaterial.kind = 0;
        if (const VoxelObject* grid = shape->grid) {
            // The voxel under the feet, just inside the surface.
            const TVec3 local =
                shape->getWorldTransform().inverseTransformPoint(point - normal * 0.01f) / grid->voxelSize;
            const int32_t size[3] = {grid->sizeX, grid->sizeY, grid->sizeZ};
            int32_t v[3];
            for (int i = 0; i < 3; i++)
                {
                const int32_t k = int32_t(std::floor(local[i]));
                v[i] = k < 0 ? 0 : (k > size[i] - 1 ? size[i] - 1 : k);
            }
            const auto at = [&](int32_t x, int32_t y, int32_t z) {
                return grid->voxels[(int64_t(z) * size[1] + y) * size[0] + x];
            };
            const Material& m = grid->getMaterial(at(v[0], v[1], v[2]));
            mGroundMaterial.kind = m.kind;
            mGroundMaterial.color = m.color;
            const int32_t offsets[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
            for (const auto& o : offsets) {
                const int32_t x = v[0] + o[0], y = v[1] + o[1], z = v[2] + o[2];
                if (x >= 0 && y >= 0 && z >= 0 && x < size[0] && y < size[1] && z < size[2] &&
                    at(x, y, z) == Palette::kUnphysicalIndex)
                    mOnSnow = true;
            }
        }
        mStepOffset = mStepHeight - distance;
        mAirTime = 0.0f;
        return;
    }
    // At an edge: the steepest-up normal of four casts around the feet.
    if (scene) {
        const TVec3 offsets[4] = {{-0.1f, 0.0f, 0.0f}, {0.1f, 0.0f, 0.0f}, {0.0f, 0.0f, -0.1f}, {0.0f, 0.0f, 0.1f}};
        for (const TVec3& o : offsets) {
            if (scene->sphereCast(radius, start + o, down, length, filter, &distance, &point, &normal, nullptr,
                                  nullptr, nullptr) &&
                distance > 0.0f && normal.y > mGroundNormal.y)
                mGroundNormal = normal;
        }
    }
    mGroundNormal = normalize(mGroundNormal);
}

// Afloat, the feet hang about a metre under the surface, out of the ground probe's reach of a bank
// that stands above the water, and the body spheres only push sideways: swimming against the
// bank alone would never take the player out. So a swimmer who swims at a bank whose top lies no
// higher than a step above the surface finds it here: a sphere cast down just ahead of the body,
// from a step above the surface, that starts in free air (room to climb into) and meets walkable
// ground above the reach of a step from the feet. Once lifted out of the water he keeps climbing
// the same bank while he keeps swimming at it.
bool Player::findBankToClimb(const Filter& filter, const TVec3& direction, float& top) const
{
    Scene* scene = game.scene;
    if (!scene)
        return false;
    float highest = 0.0f;
    if (mWaterDepth > 0.0f)
        highest = mTransform.pos.y + 0.2f + mWaterDepth + mStepHeight;
    else if (mClimbingOut)
        highest = mClimbTop + 0.05f;
    else
        return false;
    const float lowest = mTransform.pos.y + mStepHeight - 0.1f;
    if (highest <= lowest)
        return false;
    const TVec3 ahead = mTransform.pos + direction * (mBodyRadius + mGroundProbeRadius);
    const TVec3 start(ahead.x, highest + mGroundProbeRadius, ahead.z);
    float distance = 0.0f;
    TVec3 point, normal;
    if (!scene->sphereCast(mGroundProbeRadius, start, TVec3(0.0f, -1.0f, 0.0f), highest - lowest, filter, &distance,
                           &point, &normal, nullptr, nullptr, nullptr) ||
        distance <= 0.0f || normal.y <= 0.75f)
        return false;
    top = point.y;
    return true;
}

void Player::collide(TSolver& solver, float dt)
{
    mKnockback = clampf(mKnockback - dt, 0.0f, 1.0f);
    mOnSnow = false;
    if (game.driving || mFlyMode) {
        mWaterDepth = 0.0f;
        mClimbingOut = false;
        return;
    }
    Scene* scene = game.scene;
    Physics* physics = scene ? scene->physics() : nullptr;
    if (game.mapOpen)
        mMoveInput[0] = mMoveInput[1] = 0.0f;

    getGrabConnectedBodies(mCarried);
    movementFilter(mMoveFilter, mCarried);
    const TVec3 F = flatAxis(mAimTransform.rot, TVec3(0.0f, 0.0f, -1.0f));
    const TVec3 R = flatAxis(mAimTransform.rot, TVec3(1.0f, 0.0f, 0.0f));

    mTimeSinceJump += dt;
    mAirTime += dt;
    const float airTime = mAirTime;  // the probe below resets it on landing

    // Step smoothing: up a step by at most 0.1 per step, never pulled down after a jump or
    // while swimming.
    if (mGrounded == 1.0f) {
        float s = clampf(0.5f * mStepOffset, -0.1f, 0.1f);
        if (mWaterDepth > 0.5f || mTimeSinceJump < 0.5f)
            s = s > 0.0f ? s : 0.0f;
        mStepOffset = s;
        mTransform.pos.y += s;
    }

    // Push-out from static voxels around the knee.
    if (scene) {
        Filter overlap;
        overlap.mMask = 0xffff;
        overlap.mRequire = SHAPE_QUERY_STATIC | SHAPE_QUERY_PHYSICAL;
        mOverlapShapes.clear();
        const TVec3 one(1.0f, 1.0f, 1.0f);
        scene->queryAabbShapes(&mOverlapShapes, mTransform.pos - one, mTransform.pos + one, overlap);
        for (int pass = 0; pass < 8; pass++) {
            bool moved = false;
            for (Shape* shape : mOverlapShapes) {
                const TVec3 knee = mTransform.pos + TVec3(0.0f, 0.7f, 0.0f);
                float d = 0.0f;
                TVec3 point, normal;
                if (closestVoxelPoint(shape, knee, 0.25f, d, point, &normal) && d > 0.0f && d < 0.25f) {
                    mTransform.pos += normal * ((0.25f - d) * 0.5f);
                    moved = true;
                }
            }
            if (!moved)
                break;
        }
    }

    // Air control.
    if (mOnWalkable == 0.0f) {
        const float inputs[2] = {mMoveInput[0], mMoveInput[1]};
        const TVec3 axes[2] = {F, R};
        float components[2];
        for (int i = 0; i < 2; i++) {
            TVec3 axis = axes[i];
            float want = mSpeed * inputs[i];
            if (want < 0.0f) {
                axis = -axis;
                want = -want;
            }
            const float c = mVelocity.dot(axis);
            const float moved = c + clampf(want - c, -0.15f, 0.15f);
            components[i] = axis.dot(axes[i]) * moved;
        }
        const float vy = mVelocity.y;
        mVelocity = F * components[0] + R * components[1];
        mVelocity.y = vy;
    }

    mSolverIndex = solver.addBody(mTransform, mMassFrame, kPlayerInvMass, TVec3(), mVelocity, mAngularVelocity,
                                  TTransform(), mFriction, mFrictionMode, mRestitution, mRestitutionMode, -1, nullptr);

    mGroundBody = nullptr;
    probeGround(mMoveFilter);

    if (mGrounded == 0.0f || mGroundNormal.y <= 0.75f) {
        mOnWalkable = 0.0f;
        mTimeSinceWalkable += dt;
    } else {
        mOnWalkable = 1.0f;
        mTimeSinceWalkable = 0.0f;
    }

    // Water.
    mWater = nullptr;
    float depth = 0.0f;
    Water* water = nullptr;
    if (game.queries && game.queries->isPointInWater(mTransform.pos + TVec3(0.0f, 0.2f, 0.0f), depth, water)) {
        mWater = water;
        if (depth > 0.0f && mWaterDepth == 0.0f && game.playTime > 1.0f && game.sound) {
            if (mVelocity.y < -10.0f)
                game.sound->splashBanks[2].playAt(mTransform.pos, 1.0f, 1.0f, false);
            else if (mVelocity.y < -5.0f)
                game.sound->splashBanks[1].playAt(mTransform.pos, 1.0f, 1.0f, false);
        }
    } else {
        depth = 0.0f;
    }
    mWaterDepth = depth;

    // Light dynamic ground: stand on something firmer underneath when there is one.
    if (scene && mGroundBody && mGroundBody->dynamic && bodyMass(mGroundBody) < 500.0f) {
        Filter rays;
        rays.mMask = SHAPE_QUERY_LARGE;
        for (int i = 0; i < 16; i++) {
            const TVec3 direction = normalize(randomDirection(0.8f) - TVec3(0.0f, 1.0f, 0.0f));
            Shape* shape = nullptr;
            if (!scene->raycast(mGroundPoint + TVec3(0.0f, 0.5f, 0.0f), direction, 1.0f, rays, nullptr, nullptr,
                                &shape, nullptr, nullptr))
                continue;
            Body* other = shape->getBody();
            if (!other || other == mGroundBody)
                continue;
            if (!other->dynamic) {
                mGroundBody = other;
                break;
            }
            if (bodyMass(other) > bodyMass(mGroundBody))
                mGroundBody = other;
        }
    }

    const auto wakeBody = [&](Body* body) {
        if (!body || !body->dynamic)
            return;
        if (physics)
            physics->activateBody(body);
        body->wake();
    };
    wakeBody(mGroundBody);
    const bool groundInStep = mGroundBody && physics && physics->isValidSolverIndex(mGroundBody->solverIndex);

    if (mGrounded == 1.0f && groundInStep) {
        const TVec3 n = mOnWalkable == 1.0f ? TVec3(0.0f, 1.0f, 0.0f) : mGroundNormal;
        solver.addLinearRow(kPlayerBatch, mSolverIndex, mGroundBody->solverIndex, TVec3(),
                            mGroundBody->transform.inverseTransformPoint(mGroundPoint), -n, 0.0f, 0.0f, 25.0f,
                            kPlayerRowKey);
    }

    // Floating: about a metre deep, less for a second after a jump in water.
    if (mWaterDepth > 0.0f) {
        const int32_t anchor = solver.addBody(TTransform(), TTransform(), 0.0f, TVec3(), TVec3(), TVec3(), TTransform(),
                                              mFriction, mFrictionMode, mRestitution, mRestitutionMode, -1, nullptr);
        const float wanted = 1.0f + 0.1f * std::sin(game.playTime) - mWaterJumpTime;
        const float target = clampf(5.0f * (mWaterDepth - wanted), -2.0f, 2.0f);
        solver.addLinearRow(kPlayerBatch, mSolverIndex, anchor, TVec3(), TVec3(), TVec3(0.0f, -1.0f, 0.0f), target,
                            0.0f, clampf(0.3f * mWaterDepth, 0.0f, 1.0f) * 25.0f, kPlayerRowKey);
        if (mJumpRequest && mWaterDepth > 0.5f) {
            mWaterJumpTime = 1.0f;
            mJumpRequest = false;
        }
        mWaterJumpTime = clampf(mWaterJumpTime - dt, 0.0f, 1.0f);
    } else {
        mWaterJumpTime = 0.0f;
    }

    // Climbing out of water onto a bank: lifted at a climber's pace until the bank is within a
    // step of the feet; the swimming carries him over its edge, where the ground probe takes him.
    const TVec3 wish = F * mMoveInput[0] + R * mMoveInput[1];
    float bankTop = 0.0f;
    const bool climbing = wish.length() > 0.1f && findBankToClimb(mMoveFilter, normalize(wish), bankTop);
    if (climbing) {
        const int32_t anchor = solver.addBody(TTransform(), TTransform(), 0.0f, TVec3(), TVec3(), TVec3(), TTransform(),
                                              mFriction, mFrictionMode, mRestitution, mRestitutionMode, -1, nullptr);
        solver.addLinearRow(kPlayerBatch, mSolverIndex, anchor, TVec3(), TVec3(), TVec3(0.0f, -1.0f, 0.0f),
                            kClimbOutSpeed, 0.0f, 25.0f, kPlayerRowKey);
        mClimbTop = bankTop;
    }
    mClimbingOut = climbing;

    // Jump.
    if (groundInStep && mJumpRequest && mTimeSinceWalkable < 0.2f && mTimeSinceJump > 0.4f && game.playTime > 0.1f) {
        solver.addLinearRow(kPlayerBatch, mSolverIndex, mGroundBody->solverIndex, TVec3(),
                            mGroundBody->transform.inverseTransformPoint(mGroundPoint), TVec3(0.0f, -1.0f, 0.0f),
                            mJumpSpeed, 0.0f, 250.0f, kPlayerRowKey);
        mTimeSinceJump = 0.0f;
        mJumpRequest = false;
        if (SoundManager* sound = game.sound) {
            const float k = 0.5f * mCrouch + (1.0f - mCrouch);
            SoundBank& bank = mOnSnow ? sound->snowJump : sound->jumpBanks[soundGroupOf(mGroundMaterial)];
            bank.playAt(mTransform.pos, k, 1.0f, false);
            if (mWetFeet != 0.0f)
                sound->waterJump.playAt(mTransform.pos, mWetFeet * k, 1.0f, false);
        }
    }

    // Walking.
    if (groundInStep && mTimeSinceWalkable < 0.1f) {
        float limit = 12.5f, accelerate = 0.4f, brake = 1.0f;
        if (mGrabBody) {
            accelerate = 0.28f;
            brake = 0.7f;
        }
        if (mKnockback > 0.0f) {
            const float w = clampf(1.0f - mKnockback, 0.0f, 1.0f) * clampf(1.0f - mKnockback, 0.0f, 1.0f);
            limit = 12.5f * w;
            accelerate *= w;
            brake *= w;
        }
        const TVec3 rv = mVelocity - (mGroundBody->getVelocityAtPoint(mGroundPoint) + mGroundVelocity);
        if (rv.y < -2.0f) {
            mLandDipTarget = clampf(std::min(mLandDipTarget, 0.05f * (rv.y + 2.0f)), -0.5f, 0.0f);
            const float v = std::min((-rv.y - 2.0f) / 5.0f, 1.0f);
            if (SoundManager* sound = game.sound) {
                SoundBank& bank = mOnSnow ? sound->snowLand : sound->landBanks[soundGroupOf(mGroundMaterial)];
                bank.playAt(mTransform.pos, v, 1.0f, false);
                if (mWetFeet != 0.0f)
                    sound->waterLand.playAt(mTransform.pos, mWetFeet * v, 1.0f, false);
            }
        }
        if (rv.y < -10.0f && mFallDamageCooldown <= 0.0f && airTime > 1.0f)
            applyFallDamage(rv.y);

        const TVec3 axes[2] = {F, R};
        const float inputs[2] = {mMoveInput[0], mMoveInput[1]};
        const TVec3 groundAnchor = mGroundBody->transform.inverseTransformPoint(mGroundPoint);
        const TVec3 playerAnchor = mTransform.inverseTransformPoint(mGroundPoint);
        const float grabLength = mGrabOffset.length();
        for (int i = 0; i < 2; i++) {
            const float want = mSpeed * inputs[i] * mGroundNormal.y;
            const float c = rv.dot(axes[i]);
            const float change = c > 0.0f ? clampf(want - c, -brake, accelerate) : clampf(want - c, -accelerate, brake);
            float target = c + change;
            if (mGrabBody && grabLength > 0.2f) {
                const float g = clampf(grabLength / 0.8f, 0.0f, 1.0f);
                const TVec3 o = normalize(mGrabOffset);
                const float sign = target > 0.0f ? 1.0f : (target < 0.0f ? -1.0f : 0.0f);
                const float m = sign * axes[i].dot(o) - 0.2f;
                if (m > 0.0f)
                    target *= clampf(1.0f - 1.1f * m * g, 0.0f, 1.0f);
            }
            solver.addLinearRow(kPlayerBatch, mSolverIndex, mGroundBody->solverIndex, playerAnchor, groundAnchor,
                                -axes[i], target + mGroundVelocity.dot(axes[i]), -limit, limit, kPlayerRowKey);
        }
    }
    mGroundVelocity = TVec3();

    // Body spheres keep the body out of what it walks into.
    if (scene && physics) {
        for (int j = 0; j < 2; j++) {
            if (j == 0 && mWaterDepth > 0.0f)
                continue;
            const TVec3 c = mTransform.pos + TVec3(0.0f, j == 0 ? mBodyLowHeight : mBodyHighHeight, 0.0f);
            const float reach = mBodyRadius + 0.1f;
            const TVec3 half(reach, reach, reach);
            mSphereShapes.clear();
            scene->queryAabbShapes(&mSphereShapes, c - half, c + half, mMoveFilter);
            for (Shape* shape : mSphereShapes) {
                float d = 0.0f;
                TVec3 p;
                if (!closestVoxelPoint(shape, c, reach, d, p, nullptr))
                    continue;
                Body* body = shape->getBody();
                if (!body)
                    continue;
                wakeBody(body);
                if (!physics->isValidSolverIndex(body->solverIndex))
                    continue;
                // Standing and stepping up are the ground probe's work: what lies below the step
                // height is left to it, and an edge below a sphere's centre pushes sideways only,
                // so that it never lifts the player onto a ledge higher than a step.
                if (p.y < mTransform.pos.y + mStepHeight)
                    continue;
                TVec3 n = p - c;
                if (n.y < 0.0f)
                    n.y = 0.0f;
                n = normalize(n);
                const float target = clampf(0.1f * (mBodyRadius - d) / dt, -5.0f, 5.0f);
                solver.addLinearRow(kPlayerBatch, mSolverIndex, body->solverIndex, mTransform.inverseTransformPoint(p),
                                    body->transform.inverseTransformPoint(p), n, target, 0.0f, kMaxMass,
                                    kPlayerRowKey);
            }
        }
    }

    // The held object follows the hand.
    if (mGrabBody && mHandBody && physics && physics->isValidSolverIndex(mHandBody->solverIndex)) {
        wakeBody(mGrabBody);
        if (physics->isValidSolverIndex(mGrabBody->solverIndex)) {
            const TVec3 q = mGrabBody->transform.transformPoint(mGrabLocalPoint);
            const TVec3 d = mHandBody->transform.pos - q;
            const float m = clampf(bodyMass(mGrabBody), 10.0f, 200.0f);
            const float limit = (clampf(d.length() / 0.8f, 0.0f, 1.0f) + 1.0f) * m;
            const TVec3 axes[3] = {kAxisX, kAxisY, kAxisZ};
            for (int i = 0; i < 3; i++)
                solver.addLinearRow(kPlayerBatch, mHandBody->solverIndex, mGrabBody->solverIndex, TVec3(),
                                    mGrabLocalPoint, axes[i], clampf(0.1f * d[i] / dt, -50.0f, 50.0f), -limit, limit,
                                    kPlayerRowKey);
            mGrabOffset = d;
            for (int i = 0; i < 3; i++)
                solver.addAngularRow(kPlayerBatch, mHandBody->solverIndex, mGrabBody->solverIndex, axes[i], 0.0f,
                                     -0.5f * m, 0.5f * m, kPlayerRowKey);
        }
    }
    mJumpRequest = false;
}

void Player::applyFallDamage(float landingSpeed)
{
    const float d = clampf(0.03f * (-landingSpeed - 10.0f), 0.0f, 0.8f);
    applyDamage(d);
    if (game.haptics)
        game.haptics->playDirectional("haptic/damage_fall.xml", mCameraTransform, TVec3(0.0f, -1.0f, 0.0f), d);
    mFallDamageCooldown = 0.5f;
}

void Player::postSolve(TSolver& solver)
{
    if (game.driving || mFlyMode)
        return;
    TTransform anchor;
    solver.getBodyState(mSolverIndex, mTransform, mVelocity, mAngularVelocity, anchor);
    // Keep the body upright: the solver body has no inverse inertia, but its frame must not drift.
    mTransform.rot = TQuat();

    // Head check against what the player carries while it hangs from something static.
    Scene* scene = game.scene;
    if (scene && mGrabBody) {
        Filter filter;
        filter.mMask = 0xffff;
        filter.mRequire = SHAPE_QUERY_LARGE | SHAPE_QUERY_PHYSICAL;
        const TVec3 h = mTransform.pos + TVec3(0.0f, mBodyLowHeight, 0.0f);
        TVec3 p;
        Shape* shape = nullptr;
        if (scene->queryClosestPoint(h, 0.25f, filter, &p, nullptr, &shape, nullptr, nullptr)) {
            Body* body = shape->getBody();
            bool carried = false;
            for (Body* b : mCarried)
                carried = carried || b == body;
            const float distance = (h - p).length();
            Physics* physics = scene->physics();
            if (carried && physics && physics->isJointedToStatic(body) && distance > 0.01f)
                mTransform.pos += (h - p) / distance * (0.25f - distance);
        }
    }
    if (mTimeSinceJump == 0.0f)
        mVelocity.y = mJumpSpeed;
}

void Player::update(float dt)
{
    // Crouch and the body's dimensions.
    mCrouch = 0.25f * (mCrouchInput ? 1.0f : 0.0f) + 0.75f * mCrouch;
    const float c = mCrouch;
    mBodyLowHeight = 0.8f * (1.0f - c) + 0.4f * c;
    mBodyHighHeight = 1.2f * (1.0f - c) + 0.6f * c;
    mStepHeight = 0.5f * (1.0f - c) + 0.25f * c;
    mEyeHeight = 1.7f * (1.0f - c) + 0.85f * c;

    const float b = 5.0f * mSteroid;
    mSpeed = (b + mWalkingSpeed) * (1.0f - c) + 3.0f * c;

    updateHealth(dt);

    const float h = mHealth;
    mSpeed = (1.0f - h) * (b + 2.0f) + h * mSpeed;
    if (mGrabBody)
        mSpeed = std::min(mSpeed, b + 5.0f);

    // Swimming slows walking.
    float splash = 0.0f;
    if (mWaterDepth > 0.0f && game.camera && game.camera->mMode == Camera::PlayerView) {
        const float t = mGrounded == 0.0f ? 1.0f : clampf(mWaterDepth, 0.0f, 1.0f);
        mSpeed *= 0.4f * t + (1.0f - t);
        const TVec3 flat(mVelocity.x, 0.0f, mVelocity.z);
        splash = clampf(flat.length() * t, 0.0f, 1.0f);
        // Wading and swimming leave rings ahead of the player, stronger the faster he moves.
        if (game.frameCount % 4 == 0 && splash > dt && mWater && t > 0.0f)
            mWater->addRing(mTransform.pos + mVelocity * 0.2f, 4.0f * splash);
    }
    gFloatLevel = std::min(std::max(gFloatLevel - dt, splash), 1.0f);
    if (game.sound && gFloatLevel > 0.0f)
        game.sound->waterFloatLoop.playAt(mTransform.pos, gFloatLevel, 1.0f, false);

    // Diagonal input walks no faster than straight.
    const float u = clampf(std::fabs(mMoveInput[0]) + std::fabs(mMoveInput[1]) - 1.0f, 0.0f, 1.0f);
    mSpeed *= u / std::sqrt(2.0f) + (1.0f - u);

    // The eye, lowered under a ceiling.
    float e = mEyeHeight;
    if (mHealth == 0.0f)
        e *= 0.5f;
    if (Scene* scene = game.scene) {
        getGrabConnectedBodies(mCarried);
        movementFilter(mMoveFilter, mCarried);
        const float base = mBodyLowHeight + mBodyRadius - mHeadProbeRadius;
        float distance = 0.0f;
        if (scene->sphereCast(mHeadProbeRadius, mTransform.pos + TVec3(0.0f, base, 0.0f), TVec3(0.0f, 1.0f, 0.0f),
                              mEyeHeight - (mBodyLowHeight + mBodyRadius), mMoveFilter, &distance, nullptr, nullptr,
                              nullptr, nullptr, nullptr)) {
            e = base + distance;
            if (mVelocity.y > 0.0f)
                mVelocity.y = 0.0f;
        }
    }
    mEyeOffset = mFlyMode ? mEyeHeight : e;

    mPrevCameraTransform = mCameraTransform;

    if (!game.driving) {
        const TVec3 target = mTransform.pos + TVec3(0.0f, mEyeOffset, 0.0f) + mCameraOffsetPos;
        mCameraOffsetPos = TVec3();
        const float y = clampf(0.25f * target.y + 0.75f * mCameraTransform.pos.y, target.y - 0.2f, target.y + 0.2f);
        mCameraTransform.pos = TVec3(target.x, y, target.z);
        mAimTransform.pos = mCameraTransform.pos;

        mLandDipTarget *= 0.96f;
        mLandDip += 0.2f * (mLandDipTarget - mLandDip);
        if (mHealth == 0.0f)
            mToolLower = 1.0f;
    }

    if (mWaterDepth > 0.0f)
        mTimeOutOfWater = 0.0f;
    else
        mTimeOutOfWater += dt;
    if (mHeadUnderWater) {
        mTimeSinceSubmerged = 0.0f;
        mSubmergedTime += dt;
    } else {
        mTimeSinceSubmerged += dt;
        mSubmergedTime = 0.0f;
    }
    mWetFeet = 1.0f - clampf(mTimeOutOfWater, 0.0f, 1.0f);
    mSnowAmount = clampf(mSnowAmount + (mOnSnow ? 0.05f : -0.05f), 0.0f, 1.0f);

    // Footsteps.
    if (mGrounded == 1.0f && mGroundBody) {
        const float before = mStepDistance;
        mStepDistance += 0.45f * dt * (mVelocity - mGroundBody->getVelocityAtPoint(mGroundPoint)).length();
        if (game.scene && game.scene->snowApplied)
            leaveFootprints(*game.scene, before);
        if (mStepDistance > 1.0f) {
            mStepDistance -= 1.0f;
            const float k = 0.5f * mCrouch + (1.0f - mCrouch);
            if (SoundManager* sound = game.sound) {
                if (mSnowAmount < 1.0f)
                    sound->stepBanks[soundGroupOf(mGroundMaterial)].playAt(mTransform.pos, (1.0f - mSnowAmount) * k,
                                                                            1.0f, false);
                if (mSnowAmount > 0.0f)
                    sound->snowStep.playAt(mTransform.pos, mSnowAmount * k, 1.0f, false);
                if (mWetFeet != 0.0f)
                    sound->waterStep.playAt(mTransform.pos, mWetFeet * k, 1.0f, false);
            }
            if (HapticManager* haptics = game.haptics) {
                if (mSnowAmount <= 0.0f)
                    haptics->stop("haptic/ground_snow.xml");
                else if (!haptics->isPlaying("haptic/ground_snow.xml"))
                    haptics->play("haptic/ground_snow.xml", mSnowAmount);
            }
        }
    }
}

// Snow keeps the player's track: the left foot halfway through a stride, the right one at its end,
// each pressed into the snow beside the path.
void Player::leaveFootprints(Scene& scene, float strideBefore)
{
    TVec3 right = mAimTransform.rotateVector(TVec3(1.0f, 0.0f, 0.0f));
    right.y = 0.0f;
    right = normalizedOr(right, TVec3(0.0f, 0.0f, 1.0f));
    if (strideBefore < 0.5f && mStepDistance >= 0.5f)
        scene.paint(mGroundPoint + right * 0.2f, randomFloat(0.15f, 0.3f), PAINT_CLEAR_SNOW, 1.0f);
    if (strideBefore <= 1.0f && mStepDistance > 1.0f)
        scene.paint(mGroundPoint - right * 0.2f, randomFloat(0.15f, 0.3f), PAINT_CLEAR_SNOW, 1.0f);
}
