// A player in the gameplay test level (tests/data/gameplay/gameplay.xml), stepped the way the
// game object steps play: per fixed step of 1/60 s the tools, the scene step (whose physics step
// runs the player's collide and postSolve), then the player's update. Tests write the player's
// input fields each step (the scripted input) and aim by yaw and pitch. The level's pool gets its
// water from here, a stand-in for the scene's water entities that the game's queries read.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "audio/soundmanager.h"
#include "audio/taudiodevice.h"
#include "game/player.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tregistry.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/physics/physics.h"
#include "world/scene/scene.h"
#include "world/scene/scene_levels.h"
#include "world/vox/brushcache.h"
#include "world/vox/palettemanager.h"
#include "world/vox/voxcache.h"

// Water 2 m deep over the pit of the level (x > 24), its surface at y = 0.
class PoolQueries : public PlayerQueries {
public:
    bool isPointInWater(const TVec3& point, float& depth, Water*& water) override
    {
        if (point.x <= 24.0f || point.y >= 0.0f || point.y <= -2.0f)
            return false;
        depth = -point.y;
        water = nullptr;
        return true;
    }
};

class SilentOutput : public TAudioDevice {
public:
    bool start(TAudioSource*) override { return true; }
    void stop() override {}
    int sampleRate(uint8_t, uint8_t) override { return 48000; }
    int channels(uint8_t, uint8_t) override { return 2; }
};

class GameplayRig : public testing::Test {
protected:
    static constexpr float kStep = 1.0f / 60.0f;

    explicit GameplayRig(const char* level = "tests/data/gameplay/gameplay.xml")
        : sound(new SilentOutput()), scene(nullptr)
    {
        TJobManager::create(2);
        createVoxCache();
        palettes = std::make_unique<PaletteManager>(nullptr);
        setPaletteManager(palettes.get());
        setBrushCache(&brushes);
        setGameScene(&scene);
        scene.reset();
        SceneLevelRequest request;
        request.id = "gameplay";
        request.path = level;
        loaded = scene.loadLevel(request);

        Player::GameState& g = player.game;
        g.registry = &registry;
        g.sound = &sound;
        g.scene = &scene;
        g.queries = &pool;
        scene.physics()->participant = &player;
        for (SoundBank* bank : {&sound.dryFire, &sound.error})
            sound.loadedSounds.push(bank);
        sound.dryFire.load("tools/dryfire0", "snd", true);
        sound.error.load("error", "snd", true);
        player.resetTools();
        player.mRegeneration = false;
        player.mJumpSpeed = 4.0f;
    }
    ~GameplayRig() override
    {
        scene.physics()->participant = nullptr;
        scene.reset();
        setGameScene(nullptr);
        setBrushCache(nullptr);
        brushes.clear();
        setPaletteManager(nullptr);
        destroyVoxCache();
        TJobManager::destroy();
    }

    // The view: yaw about +Y, then pitch; the eye follows the feet in the player's update.
    void aim(float yaw, float pitch)
    {
        player.mYaw = yaw;
        player.mPitch = pitch;
        const TQuat view = TQuat::fromAxisAngle(kAxisY, yaw) * TQuat::fromAxisAngle(kAxisX, pitch);
        player.mAimTransform.rot = view;
        player.mCameraTransform.rot = view;
    }
    // Aims the eye (as the next update places it) at a world point.
    void aimAt(const TVec3& target)
    {
        const TVec3 eye = player.mTransform.pos + TVec3(0.0f, player.mEyeHeight, 0.0f);
        player.mCameraTransform.pos = eye;
        player.mAimTransform.pos = eye;
        const TVec3 d = normalize(target - eye);
        aim(std::atan2(-d.x, -d.z), std::asin(d.y));
    }
    // Puts the feet somewhere, at rest, with the eye above them.
    void place(const TVec3& feet)
    {
        player.mTransform = TTransform(feet, TQuat());
        player.mVelocity = TVec3();
        player.mCameraTransform.pos = feet + TVec3(0.0f, player.mEyeHeight, 0.0f);
        player.mAimTransform.pos = player.mCameraTransform.pos;
    }

    // One fixed step, the input given.
    void step(float forward = 0.0f, float strafe = 0.0f, bool jump = false, bool crouch = false)
    {
        player.mMoveInput[0] = forward;
        player.mMoveInput[1] = strafe;
        if (jump)
            player.mJumpRequest = true;
        player.mCrouchInput = crouch;
        player.updateTools(kStep);
        scene.update(kStep);
        player.game.playTime += kStep;
        player.update(kStep);
        player.game.stepCount++;
        sound.game.stepCount++;
    }
    void steps(int n, float forward = 0.0f, float strafe = 0.0f, bool crouch = false)
    {
        for (int i = 0; i < n; i++)
            step(forward, strafe, false, crouch);
    }

    // The tool in the hand, with ammunition.
    void hold(const char* tool, int ammo)
    {
        registry.setString("game.player.tool", tool);
        registry.setInt(TString("game.tool.") + tool + ".ammo", ammo);
    }
    int ammo(const char* tool) { return registry.getInt(TString("game.tool.") + tool + ".ammo"); }
    bool played(const SoundBank& bank) const { return bank.lastTick == sound.game.stepCount; }

    // The first entity carrying the tag.
    Shape* shapeTagged(const char* tag) const
    {
        TArray<Entity*> found;
        scene.findTaggedEntitiesOfKind(tag, EntityKind::Shape, found);
        return found.isEmpty() ? nullptr : static_cast<Shape*>(found[0]);
    }
    Body* bodyTagged(const char* tag) const
    {
        TArray<Entity*> found;
        scene.findTaggedEntitiesOfKind(tag, EntityKind::Body, found);
        return found.isEmpty() ? nullptr : static_cast<Body*>(found[0]);
    }
    static int voxels(const Shape* shape) { return shape && shape->grid ? shape->grid->countNonEmptyVoxels() : -1; }
    // A static bar of the ground's rock, sx x sy x sz voxels from its corner: something to tie
    // ropes to.
    Shape* rockBar(const TVec3& corner, int32_t sx, int32_t sy, int32_t sz)
    {
        const VoxelObject& ground = *static_cast<Shape*>(scene.kindList(EntityKind::Shape)[0])->grid;
        Body* body = new Body(nullptr);
        body->transform = TTransform(corner, TQuat());
        body->frameTransform = body->transform;
        body->setDynamic(false);
        Shape* shape = new Shape(body);
        VoxelObject* grid = createVoxelObject();
        grid->setSize(sx, sy, sz);
        grid->paletteId = ground.paletteId;
        for (int32_t i = 0; i < sx * sy * sz; i++)
            grid->voxels[i] = ground.voxels[0];
        grid->rebuildCaches();
        shape->grid = grid;
        shape->updateWorldBounds(false, true);
        return shape;
    }

    Registry registry;
    SoundManager sound;
    BrushCache brushes;
    std::unique_ptr<PaletteManager> palettes;
    Scene scene;
    PoolQueries pool;
    Player player;
    int32_t loaded = -1;
};
