// The held tool view: the current tool as a real voxel body of the scene, placed every rendered
// frame in front of the camera - cooldown and recoil, lowering, the sledge swing and its blow,
// field-of-view correction, the script override, a spring-damped sway, and the pull-back out of
// walls. Also the per-step tool work (fall-damage cooldown).
#include <cmath>

#include "game/camera.h"
#include "game/player.h"
#include "tlib/base/tregistry.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"
#include "world/vox/voxcache.h"

namespace {

// Builds the held tool's body and poses it in front of the camera. Each drawToolView call rebuilds
// the body if the selected id has changed, forms a pose in view space from the settings record or
// the sledge keyframes, and adds lowering, override and field-of-view shift. The pose is then
// taken to world space, smoothed by the sway, and pulled back from whatever a sphere cast meets.
// Timers and spring state live in Player and carry over between calls, so the order of these
// stages matters. updateTools separately runs the work of the tools.
struct Pose {
    TVec3 pos;
    TQuat rot;
};

TQuat turn(const TVec3& axis, float angle)
{
    return TQuat::fromAxisAngle(axis, angle);
}

// The sledge's keyframes in view space: rest, raised and struck.
Pose sledgeRest()
{
    return {TVec3(0.3f, -0.7f, -0.4f), turn(kAxisX, 0.3f) * turn(kAxisY, -0.4f)};
}
Pose sledgeRaised()
{
    return {TVec3(0.7f, -0.4f, -0.4f), turn(kAxisY, -0.7f) * turn(kAxisX, 1.6f) * turn(kAxisZ, -1.0f)};
}
Pose sledgeStruck()
{
    return {TVec3(-0.3f, -0.6f, -0.4f), turn(kAxisY, 1.1f) * turn(kAxisX, -1.4f) * turn(kAxisZ, -1.0f)};
}

Pose blend(const Pose& a, const Pose& b, float w)
{
    Pose out;
    out.pos = a.pos + (b.pos - a.pos) * w;
    TQuat::slerp(a.rot, b.rot, w, true, out.rot);
    return out;
}

// Divides only when the length exceeds the limit, so with a limit above zero a zero vector comes
// back unchanged.
TVec3 limitLength(const TVec3& v, float limit)
{
    const float length = v.length();
    return length > limit ? v * (limit / length) : v;
}

}  // namespace

void Player::updateTools(float dt)
{
    driveHandBody(dt);
    // Cleared before the tool work, so that the last step's value does not linger when no
    // continuous tool runs.
    mToolLightSize = 0.0f;
    const bool playerView = !game.camera || game.camera->mMode == Camera::PlayerView;
    // A player working a screen has put his tool away.
    const bool atScreen = game.scene && game.scene->playerScreen();
    if (!mGrabBody && !game.driving && playerView && !atScreen)
        runContinuousTool(dt);
    mFallDamageCooldown = mFallDamageCooldown - dt > 0.0f ? mFallDamageCooldown - dt : 0.0f;
    if (mWireActive)
        updateCable();
}

bool Player::buildToolBody(const TString& id)
{
    // A body the scene took away left its file behind.
    mToolBodyFile = TString();
    // Script tools are looked up before built-in ones, so a script tool with a built-in id takes
    // its place. The search runs from the end, so the latest registration wins.
    for (int i = mScriptTools.count() - 1; i >= 0; i--)
        if (mScriptTools[i].id == id)
            return buildScriptToolBody(mScriptTools[i].file);
    const TString file = toolModelFile(id);
    if (file.isEmpty())
        return false;
    ToolViewGrids built;
    if (!loadVoxObjects(file, TString(), built.grids, built.placements, nullptr, kToolModelScale) ||
        built.grids.isEmpty())
        return false;
    for (VoxelObject* grid : built.grids)
        grid->rebuildCaches();
    makeToolBody(built);
    return true;
}

// Takes over the grids: each one passes to a shape under the new body, and the list is emptied
// afterwards. mToolBody is overwritten, so the previous body must have been put away first.
void Player::makeToolBody(ToolViewGrids& built)
{
    mToolBody = new Body(nullptr);
    for (int i = 0; i < built.grids.count(); i++) {
        Shape* shape = new Shape(mToolBody);
        shape->source = SHAPE_SOURCE_ENGINE;
        shape->localTransform = built.placements[i];
        shape->grid = built.grids[i];
        built.grids[i]->createTexture(true);
    }
    built.grids.clear();  // the shapes' now
    mToolBody->updateMass();
    // The tool is seen, never hit: only the held-tool flag, so that no query but its own finds it.
    for (Entity* child = mToolBody->firstChild; child; child = child->nextSibling)
        if (child->kind == EntityKind::Shape)
            static_cast<Shape*>(child)->shapeFlags = ShapeFlag::ToolModel;
    // Starts one unit below the camera and fully lowered, so a newly chosen tool rises into view
    // instead of popping up.
    TTransform start = mCameraTransform;
    if (game.camera)
        start = game.camera->mTransform;
    start.pos.y -= 1.0f;
    mToolBody->setTransform(start);
    mToolLower = 1.0f;
}

void Player::sledgePose(float dt, TVec3& pos, TQuat& rot)
{
    // The timer before this frame's advance. A swing runs only while it is above zero, and
    // comparing old with new makes the blow fall exactly once, in the frame that crosses 0.47. The
    // test precedes the reset at 1, so a long frame that jumps past both still strikes.
    const float p0 = mSledgeTimer;
    if (p0 > 0.0f) {
        mSledgeTimer += dt * (mSledgeHit ? 1.1f : 1.8f);
        if (mSledgeTimer >= 0.47f && p0 < 0.47f)
            sledgeImpact();
    }
    if (mSledgeTimer > 1.0f)
        mSledgeTimer = 0.0f;
    const float p = clampf(mSledgeTimer, 0.0f, 1.0f);
    const Pose a = sledgeRest(), b = sledgeRaised(), c = sledgeStruck();
    Pose pose = a;
    if (p == 0.0f) {
        pose = a;
    } else if (p < 0.2f) {
        // The square root makes the raise quick at first: at p = 0.05 the sledge is already
        // halfway up.
        pose = blend(a, b, std::sqrt(p / 0.2f));
    } else if (mSledgeHit && p > 0.47f) {
        // The pose the down-swing has reached at 0.47, as (0.47 - 0.2) / 0.4 = 0.675 and that
        // swing squares its weight. Starting the return here keeps the sledge from jumping when it
        // hits. If the strike's timing changes, this number must follow.
        const Pose h = blend(b, c, 0.675f * 0.675f);
        pose = blend(h, a, (1.0f - std::cos((p - 0.47f) / 0.53f * kPi)) * 0.5f);
    } else if (p > 0.2f && p < 0.6f) {
        // Squared, so the blow gathers speed: halfway through, at p = 0.4, it has covered only a
        // quarter of the way.
        const float w = (p - 0.2f) / 0.4f;
        pose = blend(b, c, w * w);
    } else if (p >= 0.6f) {
        pose = blend(c, a, (1.0f - std::cos((p - 0.4f) / 0.6f * kPi)) * 0.5f);
    }
    pos = pose.pos;
    rot = pose.rot;
}

void Player::drawToolView(float dt)
{
    mCooldown = mCooldown - dt > 0.0f ? mCooldown - dt : 0.0f;
    Camera* camera = game.camera;

    bool hidden = false;
    // Outside screenshots the tool also stays hidden while the camera is still blending back from
    // the map.
    if (!game.screenshot && camera)
        hidden = camera->mMode != Camera::PlayerView || (camera->mPrevMode == Camera::Map && camera->mBlend < 1.0f);
    // Working a screen puts the tool away, screenshot or not.
    if (game.scene && game.scene->playerScreen())
        hidden = true;
    if (hidden) {
        putToolAway();
        // Forgetting the id makes the next visible frame see a change and build the selected tool
        // again.
        mBuiltToolId = TString();
        mToolUsable = false;
        return;
    }

    const TString t = game.registry ? game.registry->getString("game.player.tool") : TString();
    if (mBuiltToolId != t) {
        putToolAway();
        buildToolBody(t);
        // Recorded even when the build fails, so a model that cannot be loaded is not tried again
        // every frame.
        mBuiltToolId = t;
        mSledgeTimer = 0.0f;
    }

    const int id = findToolIndex(t);
    const bool placed = id == TOOL_PLANK || id == TOOL_PIPEBOMB || id == TOOL_BOMB || id == TOOL_WIRE ||
                        id == TOOL_BOOSTER || id == TOOL_TURBO || id == TOOL_EXPLOSIVE;
    // The easing below still runs in this call. An empty placed tool therefore settles at 1 - 0.3
    // = 0.7 lowered, or stays at 1 while a body is held.
    if (placed && getToolAmmo() == 0)
        mToolLower = 1.0f;
    if (id == TOOL_BLOWTORCH && game.registry && game.registry->getFloat("game.tool.blowtorch.ammo") == 0.0f)
        mToolLower = 1.0f;
    if (camera && camera->mBlend < 1.0f)
        mToolLower = 1.0f;

    mRecoil = mRecoil - dt > 0.0f ? mRecoil - dt : 0.0f;
    if (mGrabBody || mPlankActive || mWireActive)
        mToolLower += (1.0f - mToolLower) * 0.1f;
    else
        mToolLower -= mToolLower * 0.3f;

    if (mToolBody) {
        const float l = mRecoil;
        // Turns the falling recoil timer into a sharp kick and a slower return: 0 at l = 1, full
        // at 0.95, and 0.25 at 0.475. The timer must not start above 1, or the root would be taken
        // of a negative number.
        const float r = l > 0.95f ? std::sqrt((1.0f - l) / 0.05f) : (l / 0.95f) * (l / 0.95f);
        TVec3 p;
        TQuat R;
        if (mBuiltToolId == "sledge") {
            sledgePose(dt, p, R);
        } else {
            // An id that is no built-in tool is 0, so script tools take their base pose and recoil
            // from record 0.
            const ToolSettings& s = mToolSettings[id];
            p = s.pos + TVec3(0.0f, 0.0f, r * s.toolRecoil);
            R = s.rot * turn(kAxisX, r * s.toolRecoil) * turn(kAxisY, -r * s.toolRecoil);
        }
        p.y -= mToolLower;
        // The override's offset is turned by the tool's rotation, so it moves along the tool's own
        // axes. It is reset once used, so a script has to supply it for each frame.
        p += TQuat::rotate(R, mToolTransformOverride.pos);
        R = R * mToolTransformOverride.rot;
        mToolTransformOverride = TTransform();
        // Shifts the tool by -0.25 at a field of view of 60 or less, 0 at 90 and +0.25 at 120 or
        // more.
        p.z += clampf((float(game.fov) - 60.0f) / 60.0f, 0.0f, 1.0f) * 0.5f - 0.25f;

        const TTransform view = camera ? camera->mTransform : mCameraTransform;
        const TQuat targetRot = view.rot * R;
        const TVec3 targetPos = view.transformPoint(p);

        // The sway spring follows the player's acceleration.
        const float h = 1.0f / 60.0f;
        TVec3 v = mToolSwayVelocity;
        TVec3 o = mToolSwayOffset;
        // The change in velocity pushes the tool the opposite way while the offset pulls it back
        // to rest.
        v -= (mVelocity - mPrevVelocity) * (dt * 12.0f) + o * (dt * 60.0f);
        // Raising 0.92 to dt / h gives the same damping per second at any frame rate: 0.92 for a
        // frame of 1/60 s, 0.92 * 0.92 for one of 1/30 s.
        v = limitLength(v, 5.0f) * std::pow(0.92f, dt / h);
        o = limitLength(o + v * dt, 0.3f);
        mToolSwayVelocity = v;
        mToolSwayOffset = o;
        if (game.toolSway == 0)
            mToolSway = 0.0f;
        TQuat rot;
        // At full sway the body turns 30% of the way from its last rotation to the target; at zero
        // sway it snaps there. The factor returns to 1 below, so a zero holds for one frame only.
        TQuat::slerp(mToolBody->transform.rot, targetRot, 1.0f - mToolSway * 0.7f, true, rot);
        const TVec3 pos = targetPos + o * mToolSway;
        mToolTransform = TTransform(pos, rot);
        mToolSway = 1.0f;

        // Out of walls: back along the tool's own axis.
        TVec3 final = pos;
        Shape* first = nullptr;
        for (Entity* child = mToolBody->firstChild; child && !first; child = child->nextSibling)
            if (child->kind == EntityKind::Shape)
                first = static_cast<Shape*>(child);
        if (first && first->grid) {
            const VoxelObject& g = *first->grid;
            // Only the first shape is measured, so it stands for the whole tool. The cast runs
            // through its middle along its Y axis, starting 0.1 behind its base.
            const TTransform W = mToolTransform.toParent(first->localTransform);
            const float ex = float(g.sizeX) * g.voxelSize, ey = float(g.sizeY) * g.voxelSize,
                        ez = float(g.sizeZ) * g.voxelSize;
            const TVec3 X = TQuat::rotate(W.rot, kAxisX), Y = TQuat::rotate(W.rot, kAxisY),
                        Z = TQuat::rotate(W.rot, kAxisZ);
            const float radius = 0.3f * (ex > ez ? ex : ez);
            float w = 0.0f;
            float distance = 0.0f;
            Filter filter;
            filter.mMask = SHAPE_QUERY_PHYSICAL;
            if (game.scene && game.scene->sphereCast(radius, W.pos + X * (ex / 2.0f) + Z * (ez / 2.0f) - Y * 0.1f, Y,
                                                     ey + 0.1f, filter, &distance, nullptr, nullptr, nullptr,
                                                     nullptr, nullptr)) {
                // How much of the tool's length does not fit. With ey = 1.0, a hit at 0.6 and
                // radius 0.1, it is 1.1 - 0.6 - 0.1 = 0.4.
                const float want = (ey + 0.1f) - distance - radius;
                w = want > 0.0f ? want : 0.0f;
            }
            // Pulls back faster than it comes forward again: a want of 0.4 from rest gives 0.1 in
            // the first frame. With nothing in the way w is 0 and the tool eases out.
            const float k = w > mToolRetract ? 0.25f : 0.1f;
            mToolRetract = clampf(mToolRetract * (1.0f - k) + w * k, 0.0f, 2.0f);
            final = pos - Y * mToolRetract;
        }
        // During the pause menu the body keeps its last transform, though the state above still
        // advances.
        if (!game.pauseMenu)
            mToolBody->setTransform(TTransform(final, rot));
    }

    // For the plank and the wire the flag is left as it stands.
    if (id != TOOL_PLANK && id != TOOL_WIRE)
        mToolUsable = mGrabBody == nullptr;
}
