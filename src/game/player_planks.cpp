// The plank and wire tools: the use action pressed on a surface starts a placement there, the
// free end follows the crosshair (snapping to what it aims at within reach) with a preview, and
// releasing use makes the thing: a wooden plank of two halves jointed to what it touches, or a
// rope strung between two shapes. While a wire is being laid a short spool cable hangs from the
// first anchor and straightens as the wire tightens. Pause cancels a placement.
#include <algorithm>
#include <cmath>

#include "audio/soundmanager.h"
#include "game/input/gameinput.h"
#include "game/player.h"
#include "game/tools.h"
#include "tlib/base/tmat.h"
#include "tlib/base/trandom.h"
#include "tlib/base/tregistry.h"
#include "world/entity/body.h"
#include "world/entity/joint.h"
#include "world/entity/rope.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/scene/scene.h"
#include "world/scene/sceneeffects.h"
#include "world/vox/palette.h"
#include "world/vox/palettemanager.h"

namespace {

// The half-voxel and two-voxel steps of the plank code (0.05 and 0.2) are written out as plain
// numbers, so a change here has to be carried into updatePlank and makePlank too.
constexpr float kPlankVoxel = 0.1f;
constexpr float kWireRestLength = 3.0f;
// updateWire and updateCable write this many entries of mCablePoints and mCablePrevPoints, and the
// preview divides by 31.0f, one less than this count. All of these have to change together.
constexpr int kCablePoints = 32;
constexpr float kCableSegment = kWireRestLength / float(kCablePoints);

void drawPreviewLine(Scene* scene, const TVec3& a, const TVec3& b, const TVec4& colour)
{
    if (scene && scene->effects)
        scene->effects->drawLine(a, b, colour);
}

// A plank half: a slab of width × 1 × length voxels of one wooden palette entry.
VoxelObject* plankHalf(int32_t width, int32_t length, int32_t paletteId)
{
    // Every voxel gets value 1, the palette entry that makePlank fills with wood. The texture and
    // caches are built once, after the last voxel is in.
    VoxelObject* grid = createVoxelObject();
    grid->setSize(width, 1, length);
    for (int32_t z = 0; z < length; z++)
        for (int32_t x = 0; x < width; x++)
            grid->setVoxel(x, 0, z, 1, nullptr, false);
    grid->paletteId = paletteId;
    grid->createTexture(true);
    grid->rebuildCaches();
    return grid;
}

// A joint of a plank: a ball between a shape it touches and one of its halves.
void jointPlank(Shape* anchor, Shape* half, const TVec3& at)
{
    Joint* joint = new Joint(nullptr);
    joint->setTag("plank");
    joint->type = Joint::TYPE_BALL;
    joint->rotStrength = 0.01f;
    joint->pointStrength = 3000.0f;
    joint->breakDistance = 0.8f;
    joint->sound = 1;
    // The one world point is handed over in each shape's own space, so both shapes need their
    // final transforms before this call.
    joint->attach(anchor, half, anchor->getWorldTransform().inverseTransformPoint(at),
                  half->getWorldTransform().inverseTransformPoint(at));
}

} // namespace

// The aim's end of a placement from its start, as both tools find it.
void Player::updatePlank(const GameInput& input)
{
    SoundManager* sound = game.sound;
    Registry* registry = game.registry;
    const int tool = getCurrentTool();
    // Changing tools in the middle of a placement drops it before anything below can use its
    // state.
    if (mPlankActive && tool != TOOL_PLANK)
        clearPlankState();
    const bool released = input.actions[INPUT_ACTION_USETOOL].released;

    if (!mGrabBody && mUsePressed && tool == TOOL_PLANK && !mPlankActive && getToolAmmo() > 0) {
        if (mPickShape) {
            mPlankActive = true;
            mPlankStartDistance = mPickDistance;
            mPlankStartShape = mPickShape;
            // The anchor is kept in the shape's local space and turned back to world space on each
            // update, so it stays on a shape that moves during the placement.
            mPlankStartPoint = mPickShape->getWorldTransform().inverseTransformPoint(mPickPoint);
            mPlankStartNormal = mPickNormal;
            mPlankEndShape = nullptr;
            if (sound)
                sound->plankAttach.play(1.0f);
        } else if (sound) {
            sound->error.play(1.0f);
        }
    }

    if (mPlankActive && mPlankStartShape) {
        if (registry) {
            registry->setBool("game.disablepause", true);
            registry->setBool("game.disablemap", true);
        }
        const TVec3 eye = mCameraTransform.pos;
        const TQuat q = mCameraTransform.rot;
        const TVec3 S = mPlankStartShape->getWorldTransform().transformPoint(mPlankStartPoint);
        // With nothing to snap to, the free end floats straight ahead of the eye at the distance
        // the start was picked from.
        TVec3 E = eye + TQuat::rotate(q, TVec3(0.0f, 0.0f, -mPlankStartDistance));
        Shape* endShape = nullptr;
        TVec3 endNormal;
        // Surfaces well behind the start are ignored. With a start distance of 2.0, a hit at 2.4
        // takes the end and one at 2.6 leaves it floating.
        if (mPickShape && mPickDistance < mPlankStartDistance + 0.5f) {
            E = mPickPoint;
            endShape = mPickShape;
            endNormal = mPickNormal;
        }
        float L = (E - S).length();
        const float lengthSetting = registry ? registry->getFloat("game.tool.plank.length") : 40.0f;
        // Maps the setting from 40..64 to a longest plank of 4.0..6.4: 40 gives 4.0, 52 gives 5.2,
        // and values outside the range are held at its ends.
        const float M = std::clamp((lengthSetting - 40.0f) / 24.0f, 0.0f, 1.0f) * 2.4f + 4.0f;
        if (L > M) {
            // The end shape survives a small overshoot although E is pulled back to the limit.
            // With M at 4.0, an aim 4.1 away still attaches, while one 4.3 away does not.
            if (L > M + 0.2f)
                endShape = nullptr;
            E = S + normalizedOr(E - S, TVec3(0.0f, 0.0f, 1.0f)) * M;
            L = M;
        }
        // The plank creaks as it is drawn out: louder the faster its length changes.
        if (sound)
            sound->plankStretchLoop.request(fabsf(std::min(L, M) - mPlankPrevLength) * 10.0f, 1.0f, 0.0f, 0.0f);
        mPlankPrevLength = std::min(L, M);
        if (L > 0.0f) {
            if (L > 0.2f && sound) {
                if (!mPlankEndShape && endShape)
                    sound->plankAttach.play(1.0f);
                else if (mPlankEndShape && !endShape && mPlankEndShape != mPlankStartShape)
                    sound->plankDetach.play(1.0f);
            }
            // Under 0.2 the previous end shape is kept, so tiny movements around the start neither
            // change the attachment nor play its sounds.
            if (L > 0.2f)
                mPlankEndShape = endShape;
            // The plank's frame: its Z axis runs from S to E; it lies flat on two faces that
            // point the same way, and a steep plank turns its face toward the player.
            const TVec3 d = normalizedOr(S - E, TVec3(0.0f, 0.0f, 1.0f));
            const TVec3 v = normalizedOr(eye - E, TVec3(0.0f, 0.0f, 1.0f));
            TVec3 up(0.0f, 1.0f, 0.0f);
            // A dot product above 0.8 means the two normals are within about 37 degrees of each
            // other. Their sum then gives the shared facing.
            if (endNormal.dot(mPlankStartNormal) > 0.8f) {
                up = normalizedOr(mPlankStartNormal + endNormal, up);
            } else if (std::fabs(d.y) > 0.8f) {
                // World up cannot fix the roll of a vertical plank, so it fades out as the plank
                // steepens. k is 0 at 0.8, 0.5 at 0.9 and 1 at 1.0, which avoids a jump where this
                // case begins.
                const float k = (std::fabs(d.y) - 0.8f) / 0.2f;
                TMat3 basis;
                // A trial frame built with plain up shows which side faces the eye. Picking the
                // sign of v from it keeps the plank from flipping over as the blend grows.
                toolBasis(basis, d, TVec3(0.0f, 1.0f, 0.0f));
                const TVec3 Y = basis.column(1);
                up = Y.dot(v) > 0.0f ? TVec3(0.0f, 1.0f, 0.0f) * (1.0f - k) + v * k
                                     : TVec3(0.0f, 1.0f, 0.0f) * (1.0f - k) - v * k;
            }
            TMat3 basis;
            toolBasis(basis, d, up);
            const TQuat r = TQuat::fromMat3(basis);
            const int32_t widthSetting = registry ? registry->getInt("game.tool.plank.width") : 3;
            const int32_t N = std::clamp(widthSetting, 3, 5);
            // Length of one half in voxels, rounded, so the whole plank grows in steps of 0.2. An
            // L of 1.27 gives 6.85, cut to 6, and a plank 1.2 long. The minimum of 1 keeps a very
            // short plank from being empty.
            const int32_t n = std::max(1, int32_t(L * 0.5f / kPlankVoxel + 0.5f));
            if (released) {
                // An end shape is not required: without one the plank is still made and hangs from
                // its start joint alone.
                makePlank(S, r, N, n);
            } else {
                // The outline uses the rounded n and the clamped N, so it shows the size that
                // would be built and not the exact aim point.
                const TVec3 corners[4] = {S + TQuat::rotate(r, TVec3(-0.05f * float(N), 0.0f, 0.0f)),
                                          S + TQuat::rotate(r, TVec3(0.05f * float(N), 0.0f, 0.0f)),
                                          S + TQuat::rotate(r, TVec3(0.05f * float(N), 0.0f, 0.2f * float(n))),
                                          S + TQuat::rotate(r, TVec3(-0.05f * float(N), 0.0f, 0.2f * float(n)))};
                for (int i = 0; i < 4; i++)
                    drawPreviewLine(game.scene, corners[i], corners[(i + 1) % 4], TVec4(1.0f, 1.0f, 1.0f, 1.0f));
            }
        }
    }
    // This has to follow makePlank, which reads the start and end shapes from the members.
    if (released)
        clearPlankState();

    const bool canStart = mPickShape && getToolAmmo() > 0;
    if (mPlankActive && input.actions[INPUT_ACTION_PAUSE].released) {
        clearPlankState();
        mToolUsable = canStart;
    } else if (tool == TOOL_PLANK) {
        // While a plank is held out the tool counts as usable only with an end shape, though
        // releasing without one still builds it.
        mToolUsable = mPlankActive ? mPlankEndShape != nullptr : canStart;
    }
}

void Player::makePlank(const TVec3& S, const TQuat& r, int32_t N, int32_t n)
{
    // Leaving here spends no ammo, since useAmmo comes last.
    PaletteManager* palettes = getPaletteManager();
    if (!palettes || !game.scene)
        return;
    Palette wood;
    wood.entries[1].kind = MATERIAL_WOOD;
    wood.entries[1].color = TColor(0.4f, 0.3f, 0.2f, 1.0f);
    wood.entries[1].shininess = 0.1f;
    const int32_t paletteId = palettes->addPalette(wood);

    // The slab is centred on the line from S to E, its top at the line.
    Body* body = new Body(nullptr);
    body->setDynamic(true);
    TTransform at(S, r);
    at.pos += TQuat::rotate(r, TVec3(0.0f, -0.05f, 0.0f));
    // Both shifts are turned by r, so they follow the plank's own axes. Width 3 moves the body
    // 0.15 sideways, which puts the line at the middle of the width.
    at.pos += TQuat::rotate(r, TVec3(-float(N) * kPlankVoxel * 0.5f, 0.0f, 0.0f));
    body->setTransform(at);
    Shape* halves[2];
    for (int i = 0; i < 2; i++) {
        Shape* shape = new Shape(body);
        shape->setTag("plank");
        shape->source = SHAPE_SOURCE_ENGINE;
        shape->texture = 2;
        shape->textureWeight = 0.8f;
        // The second half begins where the first ends: with n at 10 it sits 1.0 further along Z.
        shape->localTransform = TTransform(TVec3(0.0f, 0.0f, float(i * n) * kPlankVoxel), TQuat());
        shape->grid = plankHalf(N, n, paletteId);
        halves[i] = shape;
    }
    // Mass and bounds are worked out once both halves hang on the body, and before any joint is
    // attached.
    body->updateMass();
    body->updateShapeBounds(false, true);
    for (Shape* shape : halves)
        shape->updateWorldBounds(false, true);

    jointPlank(mPlankStartShape, halves[0], S);
    if (mPlankEndShape) {
        // The far joint goes at the end of the rounded plank, not at the aimed point, so it lies
        // on the second half.
        const TVec3 E = S + TQuat::rotate(r, TVec3(0.0f, 0.0f, 2.0f * float(n) * kPlankVoxel));
        jointPlank(mPlankEndShape, halves[1], E);
    }
    useAmmo();
}

void Player::updateWire(const GameInput& input)
{
    SoundManager* sound = game.sound;
    Registry* registry = game.registry;
    const int tool = getCurrentTool();
    if (mWireActive && tool != TOOL_WIRE)
        clearWireState();
    const bool released = input.actions[INPUT_ACTION_USETOOL].released;

    if (!mGrabBody && mUsePressed && tool == TOOL_WIRE && !mWireActive && getToolAmmo() > 0) {
        if (mPickShape) {
            mWireActive = true;
            mWireStartDistance = mPickDistance;
            mWirePrevLength = mPickDistance;
            mWireStartShape = mPickShape;
            mWireStartPoint = mPickShape->getWorldTransform().inverseTransformPoint(mPickPoint);
            mWireStartNormal = mPickNormal;
            mWireEndShape = nullptr;
            if (sound)
                sound->wireAttach.play(1.0f);
            for (int i = 0; i < kCablePoints; i++) {
                // The scatter gives each link a direction. Points lying exactly on each other
                // would have a zero difference, and updateCable could not push them apart. Equal
                // current and previous points mean the cable starts at rest.
                mCablePoints[i] = mPickPoint + randomDirection(0.1f);
                mCablePrevPoints[i] = mCablePoints[i];
            }
            // Both ends must be set before the steps below, because updateCable pins the cable to
            // them. The 16 steps let it settle before it is first drawn.
            mCableStart = mCableEnd = mPickPoint;
            for (int i = 0; i < 16; i++)
                updateCable();
        } else if (sound) {
            sound->error.play(1.0f);
        }
    }

    if (mWireActive && mWireStartShape) {
        if (registry) {
            registry->setBool("game.disablepause", true);
            registry->setBool("game.disablemap", true);
        }
        const TVec3 eye = mCameraTransform.pos;
        const TQuat q = mCameraTransform.rot;
        const TVec3 S = mWireStartShape->getWorldTransform().transformPoint(mWireStartPoint);
        TVec3 E = eye + TQuat::rotate(q, TVec3(0.0f, 0.0f, -mWireStartDistance));
        Shape* endShape = nullptr;
        if (mPickShape) {
            E = mPickPoint;
            endShape = mPickShape;
            // Unlike a plank, a wire snaps at whatever distance the pick reports and adopts it, so
            // the free end stays at that depth when the aim leaves the surface.
            mWireStartDistance = mPickDistance;
        }
        float C = (E - S).length();
        const float F = std::clamp(registry ? registry->getFloat("game.tool.wire.stretch") : 3.0f, 3.0f, 5.0f);
        // The longest wire is the rest length plus the allowed stretch, so between 6 and 8.
        const float G = F + kWireRestLength;
        // Past its rest length the wire hums under tension, higher the further it is drawn.
        const float m = std::min(C, G);
        if (m > kWireRestLength && sound) {
            const float tension = (m - kWireRestLength) / F;
            sound->wireStretchLoop.request(tension * fabsf(m - mWirePrevLength) * 10.0f, tension * 0.1f + 1.0f, 0.0f,
                                           0.0f);
        }
        mWirePrevLength = m;
        if (C > G) {
            E = S + normalizedOr(E - S, TVec3(0.0f, 0.0f, 1.0f)) * G;
            // Past the limit the end is dropped at once, without the small margin a plank has.
            endShape = nullptr;
            C = G;
        }
        if (C > 0.0f) {
            // Every wire rests at 3 m: a longer one is under tension.
            const float K = kWireRestLength - C;
            if (C > 0.2f && sound) {
                if (!mWireEndShape && endShape)
                    sound->wireAttach.play(1.0f);
                else if (mWireEndShape && !endShape && mWireEndShape != mWireStartShape)
                    sound->wireDetach.play(1.0f);
            }
            mWireEndShape = endShape;
            // A wire needs both ends. Releasing without an end shape makes nothing and spends no
            // ammo.
            if (endShape && released) {
                Joint* joint = new Joint(nullptr);
                joint->setTag("wire");
                TColor colour(0.9f, 0.8f, 0.2f, 1.0f);
                if (registry && registry->hasKey("game.tool.wire.color"))
                    colour = registry->getColor("game.tool.wire.color");
                joint->createRope(S, E, 0.3f, colour, K, 20.0f, 0.0f, nullptr);
                // createRope is given points, not shapes, so the rope is settled only if the joint
                // holds a shape at both ends.
                if (joint->rope && joint->shapeA && joint->shapeB)
                    joint->settleRope(1.0f / 60.0f);
                for (Shape* end : {mWireStartShape, endShape})
                    if (Body* body = dynamic_cast<Body*>(end->parent))
                        body->wake();
                useAmmo();
            } else {
                // The preview: yellow, turning red as the wire is stretched; the hanging spool
                // cable straightens as it tightens; a dashed line while no end is found.
                mCableStart = S;
                mCableEnd = E;
                TVec4 colour(1.0f, 1.0f, 0.0f, 1.0f);
                // Green falls with the stretch: with F at 3, a K of -1.5 leaves 0.5, and full
                // stretch leaves 0, pure red.
                if (K < 0.0f)
                    colour.y = K / F + 1.0f;
                // Blend from hanging cable to straight line: 0 up to a span of 2.5, 0.5 at 3.0,
                // and 1 from 3.5 on.
                const float O = std::clamp(0.5f - K, 0.0f, 1.0f);
                for (int j = 1; j < kCablePoints; j++) {
                    const TVec3 a = TVec3::lerp(mCablePoints[j - 1], S + (E - S) * (float(j - 1) / 31.0f), O);
                    const TVec3 b = TVec3::lerp(mCablePoints[j], S + (E - S) * (float(j) / 31.0f), O);
                    // Stopping each segment at its midpoint leaves the gaps of the dashed line.
                    drawPreviewLine(game.scene, a, endShape ? b : (a + b) * 0.5f, colour);
                }
            }
        }
    }
    if (released)
        clearWireState();

    const bool canStart = mPickShape && getToolAmmo() > 0;
    if (mWireActive && input.actions[INPUT_ACTION_PAUSE].released) {
        clearWireState();
        mToolUsable = canStart;
    } else if (tool == TOOL_WIRE) {
        mToolUsable = mWireActive ? mWireEndShape != nullptr : canStart;
    }
}

void Player::updateCable()
{
    for (int i = 0; i < kCablePoints; i++) {
        const TVec3 p = mCablePoints[i];
        // Verlet step: the speed is the difference from the previous position, so none is stored.
        // The fall of 0.01 and the damping apply per call, with no time step, so the motion
        // depends on how often this runs.
        mCablePoints[i] = p + (p - mCablePrevPoints[i] + TVec3(0.0f, -0.01f, 0.0f)) * 0.98f;
        mCablePrevPoints[i] = p;
    }
    for (int pass = 0; pass < 8; pass++) {
        for (int i = 0; i + 1 < kCablePoints; i++) {
            TVec3& a = mCablePoints[i];
            TVec3& b = mCablePoints[i + 1];
            const TVec3 d = b - a;
            const float length = d.length() + 0.00001f;
            // Each end takes half of the link's error. A link 0.2 too long moves both ends 0.1
            // inward, and one too short pushes them apart. The small amount added to the length
            // prevents a division by zero.
            const TVec3 move = d / length * ((length - kCableSegment) * 0.5f);
            a += move;
            b -= move;
        }
        // The link corrections also move the end points, so they are put back after each pass. The
        // cable therefore finishes exactly on its anchors.
        mCablePoints[0] = mCableStart;
        mCablePoints[kCablePoints - 1] = mCableEnd;
    }
}
