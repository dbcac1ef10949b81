// The grab: the player takes hold of a loose object under the crosshair with the grab action,
// it follows a hand body in front of him (the physics ties the two together), the use action
// lifts it to carry it, and letting go of use while carrying throws it. The hand body is a
// static body of its own that exists exactly while something is held; each fixed step it is
// driven toward the point in front of the eye, softly, so that a heavy object lags behind.
#include <algorithm>
#include <cmath>

#include "audio/soundmanager.h"
#include "game/camera.h"
#include "game/input/gameinput.h"
#include "game/player.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/scene/scene.h"
#include "world/scene/sceneeffects.h"

namespace {

// Heavier than this cannot be held; from this on it cannot be carried.
constexpr float kMaxHoldMass = 10000.0f;
constexpr float kMaxCarryMass = 1000.0f;
// The hold breaks when the held point drifts this far from the hand.
constexpr float kMaxHoldStretch = 3.0f;

float massOf(const Body& body)
{
    return body.invMass > 0.0f ? 1.0f / body.invMass : 0.0f;
}

bool bodyOrShapeTagged(const Body& body, const char* tag)
{
    if (body.hasTag(tag))
        return true;
    TArray<Shape*> shapes;
    body.getShapes(shapes);
    for (const Shape* s : shapes)
        if (s->hasTag(tag))
            return true;
    return false;
}

} // namespace

void Player::releaseHandBody()
{
    deleteOwnedBody(mHandBody);
    mGrabBody = nullptr;
    mGrabShape = nullptr;
    mHoldCarry = false;
}

void Player::updateGrab(const GameInput& input, float)
{
    SoundManager* sound = game.sound;
    const TVec3 eye = mCameraTransform.pos;
    const TQuat view = mCameraTransform.rot;
    const TVec3 forward = TQuat::rotate(view, TVec3(0.0f, 0.0f, -1.0f));

    // 1. Taking hold of what is under the crosshair.
    if (input.wasActionPressed(INPUT_ACTION_GRAB) && mPickShape && !mGrabBody) {
        Body* body = dynamic_cast<Body*>(mPickShape->parent);
        if (body && body->dynamic && body->invMass > 0.0f && massOf(*body) <= kMaxHoldMass) {
            mGrabShape = mPickShape;
            mGrabBody = body;
            mGrabLocalPoint = body->transform.inverseTransformPoint(mPickPoint);
            mGrabPlayerPoint = mTransform.inverseTransformPoint(mPickPoint);
            mHoldDistance = mPickDistance;
            mHoldDistanceTarget = std::max(1.5f, mPickDistance - 0.2f);
            mGrabRotation = body->transform.rot.conjugate() * view;
            mHandBody = new Body(nullptr);
            mHandBody->setTransform(TTransform(mPickPoint, view));
            mHandBody->invMass = 0.0f;
            mHandBody->invInertia = TVec3();
            mHandBody->setDynamic(false);
            if (sound)
                sound->grab.play(1.0f);
        } else if (sound) {
            sound->error.play(1.0f);
        }
    }

    // 2. Letting go: the grab released, or use released while carrying (a throw).
    const bool useReleased = input.actions[INPUT_ACTION_USETOOL].released;
    const bool grabReleased = input.actions[INPUT_ACTION_GRAB].released;
    if (mGrabBody && (grabReleased || (useReleased && mHoldCarry))) {
        Body* body = mGrabBody;
        if (mHoldCarry) {
            body->setAngularVelocity(TVec3());
            const float g = std::clamp(massOf(*body) / 1000.0f, 0.0f, 1.0f);
            body->setVelocity(forward * ((1.0f - g) * 15.0f + g * 5.0f));
            body->wake();
            if (bodyOrShapeTagged(*body, "explosive"))
                body->setTag("impactexplode");
            if (sound) {
                const int size = g > 0.6f ? 2 : g > 0.2f ? 1 : 0;
                sound->throwBanks[size].playAt(game.camera ? game.camera->mTransform.pos : eye, 1.0f, 1.0f, true);
            }
        }
        releaseHandBody();
        // The same release must not also fire the tool.
        mUsePressed = false;
        mUseDown = false;
    }

    // 3. An object that stopped being dynamic (welded, fixed by a script) is let go.
    if (mGrabBody && !mGrabBody->dynamic)
        releaseHandBody();

    // 4. Holding: use lifts it to carry it; the hold distance eases to its target; a hold that
    // stretched too far breaks.
    if (mHandBody && mGrabBody) {
        Body& body = *mGrabBody;
        if (mUsePressed) {
            if (massOf(body) < kMaxCarryMass) {
                mHoldCarry = true;
                mGrabLocalPoint = body.localCenterOfMass;
                mHoldDistanceTarget = 2.0f;
            } else if (sound) {
                sound->error.play(1.0f);
            }
            mUsePressed = false;
        }
        mHoldDistance += std::clamp((mHoldDistanceTarget - mHoldDistance) * 0.5f, -0.5f, 0.5f);
        if (!mHoldCarry) {
            const TVec3 held = body.transform.transformPoint(mGrabLocalPoint);
            if ((held - mHandBody->transform.pos).length() > kMaxHoldStretch) {
                if (sound)
                    sound->error.play(1.0f);
                releaseHandBody();
            } else if (game.scene && game.scene->effects) {
                game.scene->effects->drawLine(mHandBody->transform.pos, held, TVec4(1.0f, 1.0f, 1.0f, 0.2f));
            }
        }
    }
}

void Player::driveHandBody(float dt)
{
    if (!mGrabBody || !mHandBody || !(dt > 0.0f))
        return;
    Body& hand = *mHandBody;
    const TVec3 eye = mCameraTransform.pos;
    const TQuat view = mCameraTransform.rot;
    TVec3 target = eye + TQuat::rotate(view, TVec3(0.0f, 0.0f, -1.0f)) * mHoldDistance;
    if (mHoldCarry)
        target.y -= 0.3f;
    hand.setVelocity((target - hand.transform.pos) / dt * 0.2f + hand.velocity * 0.8f);
    // The shortest turn from the hand's rotation to the view's; the vertical axis turns twice
    // as fast as the other two.
    TQuat turn = view * hand.transform.rot.conjugate();
    if (turn.w < 0.0f)
        turn = TQuat(-turn.x, -turn.y, -turn.z, -turn.w);
    TVec3 axis;
    float angle = 0.0f;
    turn.toAxisAngle(axis, angle);
    const TVec3 old = hand.angularVelocity;
    hand.setAngularVelocity(TVec3(axis.x * angle / dt * 0.5f * 0.2f + old.x * 0.8f,
                                  axis.y * angle / dt * 0.2f + old.y * 0.8f,
                                  axis.z * angle / dt * 0.5f * 0.2f + old.z * 0.8f));
    hand.setTransform(TTransform(target, view));
    mGrabBody->wake();
}
