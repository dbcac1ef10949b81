// Tool use: one use of the current built-in tool - the firearms, the thrown pipe bomb, the
// charges fixed onto the picked surface, the sledge swing and its blow, the steroid.
#include <cmath>

#include "audio/soundmanager.h"
#include "game/camera.h"
#include "game/haptics.h"
#include "game/player.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tmat.h"
#include "tlib/base/trandom.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"
#include "world/entity/body.h"
#include "world/entity/script.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"
#include "world/vox/material_sound.h"
#include "world/vox/palette.h"
#include "world/vox/voxcache.h"

namespace {

// Without a registry the value is 0, and the clamps applied to the tool settings then pick the
// lowest setting, such as a gun range of 40.
float registryFloat(Registry* registry, const char* key)
{
    return registry ? registry->getFloat(key) : 0.0f;
}

// Null means that the material has no effect, and sledgeImpact then plays none.
const char* sledgeHaptic(int32_t kind)
{
    switch (kind) {
    case MATERIAL_GLASS:
        return "haptic/sledge_hit_glass.xml";
    case MATERIAL_WOOD:
        return "haptic/sledge_hit_wood.xml";
    case MATERIAL_MASONRY:
    case MATERIAL_PLASTER:
        return "haptic/sledge_hit_masonry.xml";
    case MATERIAL_METAL:
        return "haptic/sledge_hit_metal.xml";
    case MATERIAL_DIRT:
        return "haptic/sledge_hit_dirt.xml";
    default:
        return nullptr;
    }
}

// The model of a thrown or placed object, or null (logged) when it does not load.
VoxelObject* loadToolModel(const char* path)
{
    // The caller owns the grid it gets and must hand it to addModelShape or destroy it. An
    // unresolved path, a failed load and a model without voxels all end as null, so callers have
    // one case to test.
    const TString resolved = resolveResourcePath(TString(path));
    VoxelObject* grid = resolved.isEmpty() ? nullptr : loadVoxObject(resolved, TString(), 1.0f);
    if (grid && grid->isEmpty()) {
        destroyVoxelObject(grid);
        grid = nullptr;
    }
    if (!grid)
        TLog::printf(LOG_ERROR, "Tool model \"%s\" could not be loaded", path);
    return grid;
}

// Needs a grid that is not null. Mass is not brought up to date here, so callers run updateMass
// once the shape has its place.
Shape* addModelShape(Body* body, VoxelObject* grid)
{
    Shape* shape = new Shape(body);
    shape->grid = grid;
    shape->source = SHAPE_SOURCE_ENGINE;
    grid->createTexture(true);
    grid->rebuildCaches();
    return shape;
}

TString floatText(float v)
{
    TString s;
    s += v;
    return s;
}

}  // namespace

// The setting is a percentage: 50 gives 0.5, 0 turns the tools' camera shake off, and anything
// above 100 counts as 100.
float Player::cameraShakeScale() const
{
    return clampf(float(game.headbob) / 100.0f, 0.0f, 1.0f);
}

void Player::playToolSound(SoundBank& bank, const TVec3& at, float volume)
{
    bank.playAt(at, volume, 1.0f, true);
}

void Player::playToolHaptic(const char* effect, bool clone)
{
    HapticManager* haptics = game.haptics;
    if (!haptics)
        return;
    const TString name(effect);
    // A clone lets a new shot start while the last one still rumbles.
    haptics->play(clone ? haptics->cloneEffect(name) : name, 1.0f);
}

// The offset is in the tool's own space, so the glare follows the barrel, while its rotation is
// the camera's, so it faces the view.
void Player::muzzleGlare(const TVec3& offset, float size)
{
    mGlare.active = true;
    mGlare.position = mToolTransform.transformPoint(offset);
    mGlare.rotation = mCameraTransform.rot;
    mGlare.size = size;
    mGlare.colour = TColor(1.0f, 0.8f, 0.6f, 10.0f);
}

// A running cooldown returns silently, and missing ammunition returns with a click for firearms;
// neither starts a new cooldown. Past both checks the cooldown starts before the tool acts, so it
// also runs when a throw or a placement then fails.
void Player::fireTool()
{
    const int id = getCurrentTool();
    if (mCooldown > 0.0f)
        return;
    SoundManager* sound = game.sound;
    if (id != TOOL_SLEDGE && id != TOOL_PLANK && getToolAmmo() <= 0) {
        const bool firearm = id == TOOL_SHOTGUN || id == TOOL_GUN || id == TOOL_ROCKET || id == TOOL_RIFLE;
        if (firearm && sound)
            sound->dryFire.playAt(mTransform.pos, 1.0f, 1.0f, true);
        return;
    }

    const TVec3 e = mCameraTransform.pos;
    const TQuat q = mCameraTransform.rot;
    // The aim is taken before a shot raises mPitch, so the kick does not bend the shot that causes
    // it.
    const TVec3 f = TQuat::rotate(q, TVec3(0.0f, 0.0f, -1.0f));
    const TVec3 m = e + f * 0.3f;
    const float S = cameraShakeScale();
    const TVec3 c = game.camera ? game.camera->mTransform.pos : e;
    Scene* scene = game.scene;
    Camera* camera = game.camera;
    mCooldown = mToolSettings[id].cooldown;

    switch (id) {
    case TOOL_SLEDGE:
        if (camera)
            camera->shake(0.4f * S, 0.5f);
        if (sound)
            playToolSound(sound->sledge, c, 1.0f);
        // This only starts the swing. The blow is struck by sledgeImpact, which sets mSledgeHit if
        // it meets something, so the flag has to be cleared for each swing.
        mSledgeTimer = 0.01f;
        mSledgeHit = false;
        break;
    case TOOL_GUN: {
        mRecoil = 1.0f;
        mPitch += 0.02f;
        if (camera)
            camera->shake(0.3f * S, 0.4f);
        const float v = registryFloat(game.registry, "game.tool.gun.range");
        // Works out as the setting held between 40 and 100: 70 gives 0.5 * 60 + 40 = 70, and 0
        // gives 40.
        if (scene)
            scene->addProjectile(m, f, 0, clampf((v - 40.0f) / 60.0f, 0.0f, 1.0f) * 60.0f + 40.0f, 1.0f);
        if (sound)
            playToolSound(sound->gun, c, 5.0f);
        if (scene)
            scene->addTimedLight(m, 0.08f, TColor(5.0f, 4.0f, 3.0f, 1.0f), 5.0f, 0.0f);
        useAmmo();
        muzzleGlare(TVec3(0.0f, 0.35f, -0.75f), 4.0f);
        playToolHaptic("haptic/gun_fire.xml", true);
        break;
    }
    case TOOL_SHOTGUN: {
        mRecoil = 1.0f;
        mPitch += 0.03f;
        if (camera)
            camera->shake(0.5f * S, 0.5f);
        const float range = registryFloat(game.registry, "game.tool.shotgun.range");
        const float damage = registryFloat(game.registry, "game.tool.shotgun.damage");
        // Settings from 20 to 60 are mapped onto 25 to 60, so 40 gives 0.5 * 35 + 25 = 42.5.
        // Damage from 3 to 5 becomes a factor from 1 to about 1.67.
        if (scene)
            scene->shootShotgun(m, f, clampf((range - 20.0f) / 40.0f, 0.0f, 1.0f) * 35.0f + 25.0f,
                                clampf(damage, 3.0f, 5.0f) / 3.0f);
        if (sound)
            playToolSound(sound->shotgun, c, 8.0f);
        if (scene)
            scene->addTimedLight(m, 0.14f, TColor(10.0f, 8.0f, 6.0f, 1.0f), 10.0f, 1.0f);
        useAmmo();
        muzzleGlare(TVec3(0.0f, 0.0f, -2.0f), 8.0f);
        playToolHaptic("haptic/shotgun_fire.xml", true);
        break;
    }
    case TOOL_PIPEBOMB:
        throwPipeBomb(e, q);
        break;
    case TOOL_ROCKET:
        mRecoil = 1.0f;
        if (scene)
            scene->addProjectile(m, f, 2, 200.0f, 1.0f);
        if (sound)
            playToolSound(sound->launcher, c, 1.0f);
        playToolHaptic("haptic/rocket_fire.xml", true);
        useAmmo();
        break;
    case TOOL_BOMB:
    case TOOL_BOOSTER:
    case TOOL_TURBO:
    case TOOL_EXPLOSIVE:
        placeCharge(id);
        break;
    case TOOL_RIFLE:
        fireRifle(m, f);
        break;
    case TOOL_STEROID:
        if (sound)
            playToolSound(sound->steroid, e, 1.0f);
        // Assigned and not added, so a second dose starts the time afresh instead of stacking.
        // updateSteroid counts it down.
        mSteroidTime = clampf(registryFloat(game.registry, "game.tool.steroid.time"), 4.0f, 6.0f);
        mTimeSinceSteroid = 0.0f;
        useAmmo();
        break;
    default:
        break;
    }
}

// Builds the bomb in order: model, shape and tags, mass, then position and velocity. The
// ammunition is taken last, when nothing can stop the throw any more.
void Player::throwPipeBomb(const TVec3& e, const TQuat& q)
{
    SoundManager* sound = game.sound;
    VoxelObject* grid = loadToolModel("vox/pipebomb.vox");
    if (!grid) {
        // Nothing to throw: no empty body, and the ammunition stays.
        if (sound)
            sound->error.play(1.0f);
        return;
    }
    Body* body = new Body(nullptr);
    Shape* shape = addModelShape(body, grid);
    shape->setTag("bomb", "1.5");
    shape->setTag("bombstrength", "1.0");
    shape->setTag("smoke");
    const TVec3 size = TVec3(float(grid->sizeX), float(grid->sizeY), float(grid->sizeZ)) * grid->voxelSize;
    // Moves the grid back by half its size, so that its middle lies on the body's origin.
    shape->localTransform.pos = -(size * 0.5f);
    body->setDynamic(true);
    body->updateMass();

    // The starting point turns with mYaw alone, so looking up or down does not swing it overhead
    // or under the feet. The velocity uses the full view rotation.
    const TQuat r = TQuat::fromAxisAngle(kAxisY, mYaw);
    TVec3 t = e + TQuat::rotate(r, TVec3(0.4f, -0.7f, -0.7f));
    const float reach = (t - e).length();
    // If something stands between the eye and the starting point, the bomb starts where the swept
    // sphere stopped, not inside or beyond the obstacle.
    if (reach > 0.0f && game.scene) {
        Filter filter;
        filter.mMask = SHAPE_QUERY_LARGE;
        float distance = 0.0f;
        const TVec3 direction = (t - e) / reach;
        if (game.scene->sphereCast(0.3f, e, direction, reach, filter, &distance, nullptr, nullptr, nullptr, nullptr,
                                   nullptr))
            t = e + direction * distance;
    }
    body->setTransform(TTransform(t, TQuat()));
    // 20 along the view plus 4 straight up in world space, which gives a level throw an arc. The
    // player's own velocity is not added.
    body->velocity = TQuat::rotate(q, TVec3(0.0f, 0.0f, -20.0f)) + TVec3(0.0f, 4.0f, 0.0f);
    body->angularVelocity = randomDirection(8.0f);
    mToolLower = 1.0f;
    if (sound)
        playToolSound(sound->throwBanks[0], game.camera ? game.camera->mTransform.pos : e, 1.0f);
    useAmmo();
}

// Works on the pick that Player::interact stored, so shape, point and normal belong together. Each
// failure plays the error sound and returns before useAmmo, so no charge is spent.
void Player::placeCharge(int id)
{
    SoundManager* sound = game.sound;
    Shape* picked = mPickShape;
    // A turbo needs a vehicle among the ancestors of the picked shape; the other charges have no
    // such condition.
    if (!picked || (id == TOOL_TURBO && !picked->findAncestorOfKind(EntityKind::Vehicle))) {
        if (sound)
            sound->error.play(1.0f);
        return;
    }
    const char* model = id == TOOL_BOMB      ? "vox/bomb.vox"
                        : id == TOOL_BOOSTER ? "vox/booster.vox"
                        : id == TOOL_TURBO   ? "vox/turbo.vox"
                                             : "vox/explosive.vox";
    VoxelObject* grid = loadToolModel(model);
    Body* body = picked->getBody();
    if (!grid || !body) {
        // The model may have loaded although the body is missing. No shape holds it yet, so it has
        // to be destroyed here.
        if (grid)
            destroyVoxelObject(grid);
        if (sound)
            sound->error.play(1.0f);
        return;
    }
    // Point and directions are turned into the body's space, because the charge becomes a shape of
    // that body and has to move with it.
    const TVec3 h = body->transform.inverseTransformPoint(mPickPoint);
    TVec3 up(0.0f, 1.0f, 0.0f);
    // On a surface that faces up, within about 26 degrees of level, world up nearly coincides with
    // the normal and cannot tell which way to turn the charge. The view direction is used instead.
    if (mPickNormal.y >= 0.9f && game.camera)
        up = TQuat::rotate(game.camera->mTransform.rot, TVec3(0.0f, 0.0f, -1.0f));
    TMat3 basis;
    toolBasis(basis, TQuat::rotateInverse(body->transform.rot, -mPickNormal),
              TQuat::rotateInverse(body->transform.rot, up));
    const TQuat r = TQuat::fromMat3(basis);

    Shape* shape = addModelShape(body, grid);
    shape->localTransform.rot = r;
    // Steps back by half the width and height along the model's own axes, so that its middle and
    // not its corner sits on the picked point. At 0.1 m per voxel, a model 6 voxels wide moves by
    // 0.3 m.
    shape->localTransform.pos = h - TQuat::rotate(r, kAxisX) * (float(grid->sizeX) * 0.1f * 0.5f) -
                                TQuat::rotate(r, kAxisY) * (float(grid->sizeY) * 0.1f * 0.5f);
    Registry* registry = game.registry;
    switch (id) {
    case TOOL_BOMB: {
        const float v = registryFloat(registry, "game.tool.bomb.damage");
        shape->setTag("unbreakable");
        shape->setTag("bomb", "3.0");
        // Damage from 4 to 6 becomes a strength from 1.5 to 2: a setting of 5 gives 0.5 * 0.5 +
        // 1.5 = 1.75.
        shape->setTag("bombstrength", floatText(clampf((v - 4.0f) * 0.5f, 0.0f, 1.0f) * 0.5f + 1.5f));
        break;
    }
    case TOOL_BOOSTER:
        shape->setTag("booster", "0");
        // carriesInteract looks for this tag, so a placed booster becomes something the player can
        // interact with.
        shape->setTag("interact", "loc@OBJ_INTERACT_IGNITE");
        shape->flags |= 0x100;
        break;
    case TOOL_TURBO:
        shape->setTag("turbo");
        shape->flags |= 0x100;
        break;
    default: {
        const float v = registryFloat(registry, "game.tool.explosive.damage");
        // Damage from 5 to 8 becomes a value from 2 to 3: a setting of 6.5 gives 2.5.
        shape->setTag("explosive", floatText(clampf((v - 5.0f) / 3.0f, 0.0f, 1.0f) + 2.0f));
        shape->setTag("nocull");
        shape->flags |= 0x100;
        break;
    }
    }
    // Comes after the shape has its transform, since mass and bounds depend on where it sits on
    // the body.
    body->updateMass();
    body->updateShapeBounds(false, true);
    if (sound) {
        if (id == TOOL_BOMB)
            playToolSound(sound->timebomb, game.camera ? game.camera->mTransform.pos : mCameraTransform.pos, 1.0f);
        else
            playToolSound(sound->hitBanks[SOUND_MATERIAL_METAL][0], mPickPoint, 1.0f);
    }
    if (id == TOOL_BOMB)
        playToolHaptic("haptic/bomb_throw.xml", true);
    mToolLower = 1.0f;
    useAmmo();
}

void Player::fireRifle(const TVec3& muzzle, const TVec3& f)
{
    Scene* scene = game.scene;
    mRecoil = 1.0f;
    mPitch += 0.01f;
    if (game.camera)
        game.camera->shake(0.2f * cameraShakeScale(), 0.7f);
    if (scene) {
        Filter filter;
        filter.mMask = SHAPE_QUERY_PHYSICAL;
        TVec3 o = muzzle;
        float first = 1000.0f;
        TInlineArray<Body*, 8> loose;
        // Each pass starts at the last hit point, makes a hole there and casts again, so the shot
        // passes through what it breaks. It ends when a cast finds nothing or after the tenth hit,
        // when i is 9.
        for (int i = 0;; i++) {
            float d = 0.0f;
            TVec3 n;
            Shape* s = nullptr;
            Material material;
            if (!scene->raycast(o, f, 1000.0f, filter, &d, &n, &s, &material, nullptr))
                break;
            const TVec3 p = o + f * d;
            if (Body* body = s->getBody(); body && body->dynamic)
                body->applyImpulse(p, f * 1000.0f, 10.0f, true);
            // The counter is read before the hole, so that its growth tells the impact effect
            // whether anything broke.
            const int32_t before = scene->brokenVoxels;
            loose.clear();
            scene->makeHole(p, 0.4f, 0.3f, 0.0f, &loose);
            // Pieces broken loose by this hole are left out of the later casts, which could
            // otherwise strike the debris at the same spot and use up the remaining hits.
            for (Body* b : loose)
                filter.rejectBody(b);
            if (i == 0) {
                scene->spawnImpactEffect(p, n, f, material, 0.3f, scene->brokenVoxels > before);
                playToolHaptic("haptic/rifle_hit.xml", true);
            }
            o = p;
            // 1000 stands for no hit so far. Only the first distance is kept, and a shot that hits
            // nothing leaves the full range for the rope and the water below.
            if (first == 1000.0f)
                first = d;
            if (i == 0) {
                // Scripts get the word shot, the number 1, the hit position and the direction
                // times 100, separated by spaces. Only the first hit is announced.
                TString command("shot ");
                command += 1.0f;
                for (float v : {p.x, p.y, p.z, 100.0f * f.x, 100.0f * f.y, 100.0f * f.z}) {
                    command += " ";
                    command += v;
                }
                // The scene's walk: a script may delete entities, other scripts among them.
                Script::commandAll(*scene, command);
            } else if (i + 1 >= 10) {
                break;
            }
        }
        // A rope across the shot's first stretch is cut, and water along it splashes.
        scene->cutRopeAlongRay(0.04f, muzzle, f, first + 0.1f);
        scene->splashWaterAlong(muzzle, f, first + 0.1f, 1.0f);
        scene->addTimedLight(muzzle, 0.08f, TColor(5.0f, 4.0f, 3.0f, 1.0f), 5.0f, 0.0f);
    }
    if (game.sound)
        playToolSound(game.sound->rifle, game.camera ? game.camera->mTransform.pos : muzzle, 5.0f);
    playToolHaptic("haptic/rifle_fire.xml", true);
    useAmmo();
    muzzleGlare(TVec3(0.0f, 0.35f, -0.75f), 4.0f);
}

void Player::sledgeImpact()
{
    Scene* scene = game.scene;
    if (!scene)
        return;
    const TVec3 e = mCameraTransform.pos;
    const TVec3 f = TQuat::rotate(mCameraTransform.rot, TVec3(0.0f, 0.0f, -1.0f));
    Filter filter;
    filter.mMask = SHAPE_QUERY_PHYSICAL;
    float d = 0.0f;
    TVec3 n;
    Shape* s = nullptr;
    Material material;
    // A 0.3 m sphere swept over 2.7 m reaches 3 m from the eye, the same length the splash uses on
    // a miss.
    const bool struck = scene->sphereCast(0.3f, e, f, 2.7f, filter, &d, nullptr, &n, &s, &material, nullptr);
    // A swing into water splashes whether or not it strikes anything.
    scene->splashWaterAlong(e, f, struck ? d : 3.0f, 1.0f);
    if (!struck)
        return;
    // The cast gives the distance to the sphere's centre, so the radius is added to bring the
    // point forward to the struck surface.
    const TVec3 p = e + f * (d + 0.3f);
    if (s->grid) {
        // Read before the hole, so the sound fits the object as it was struck: 99 voxels choose
        // the first bank, 100 to 399 the second, 400 or more the third.
        const int32_t count = s->grid->voxelCount;
        const int32_t size = count < 100 ? 0 : (count < 400 ? 1 : 2);
        if (game.sound)
            playToolSound(game.sound->hitBanks[materialSoundGroup(material.kind)][size], p, 1.0f);
        if (const char* effect = sledgeHaptic(material.kind))
            playToolHaptic(effect, false);
    }
    const int32_t before = scene->brokenVoxels;
    scene->makeHole(p, 1.0f, 0.0f, 0.0f, nullptr);
    scene->spawnImpactEffect(p, n, f, material, 0.4f, scene->brokenVoxels > before);

    TInlineArray<Body*, 16> bodies;
    const TVec3 one(1.0f, 1.0f, 1.0f);
    // Queried after the hole, in a 2 m cube around the hit. The push runs from the player's
    // position to the hit point and not along the view.
    scene->queryAabbBodies(&bodies, p - one, p + one, filter);
    for (Body* body : bodies)
        if (body->dynamic)
            body->applyImpulse(p, normalize(p - mTransform.pos) * 200.0f, 5.0f, true);
    // Reached only after a strike; a miss leaves the flag as fireTool cleared it.
    mSledgeHit = true;
    if (game.camera)
        game.camera->shake(0.6f * cameraShakeScale(), 0.7f);
}
