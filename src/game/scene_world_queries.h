// SceneWorldQueries: what the player and the camera ask of the world, answered from the game's
// scene: the water the player stands in, the camera's collision casts, the map area and the
// transforms of attached entities, the vehicle the player drives, and the sound's acoustic rays.
// Main thread only, like the scene it reads.
//
//   SceneWorldQueries* world = new SceneWorldQueries(scene);
//   player->game.queries = world;  camera->game.world = world;
#pragma once

#include "audio/acoustic_probe.h"
#include "game/camera.h"
#include "game/player.h"

class Scene;

class SceneWorldQueries : public PlayerQueries, public CameraWorld, public AcousticWorld {
public:
    explicit SceneWorldQueries(Scene* scene) : mScene(scene) {}

    // ---- PlayerQueries ----
    bool isPointInWater(const TVec3& point, float& depth, Water*& water) override;

    // ---- CameraWorld ----
    bool getDrivenVehicle(CameraVehicle& out) override;
    void rejectDrivenVehicle(Filter& filter, bool bodies) override;
    bool getVehicleShapeBox(TTransform& renderTransform, TVec3& size) override;
    void outlineDrivenVehicle(const TColor& colour) override;
    bool raycast(const TVec3& origin, const TVec3& direction, float length, const Filter& filter,
                 float& distance) override;
    bool sphereCast(float radius, const TVec3& origin, const TVec3& direction, float length, const Filter& filter,
                    float& distance) override;
    // The play-area boundary's bounds widened by its map margins; without a boundary ± half
    // the level's shadow volume on x and z.
    void getMapArea(TVec3& min, TVec3& max) override;
    bool getAttachTransform(const Entity* entity, TTransform& out) override;
    bool getShapeRenderTransform(const Shape* shape, TTransform& out) override;
    bool shapeHasBody(const Shape* shape) override;
    // The shape's clip-near byte (SetPivotClipBody), cleared on reading.
    bool takeClipNear(Shape* shape) override;
    const Entity* vehicleOf(const Shape* shape) override;

    // The camera's last request to outline the driven vehicle hidden behind terrain; each
    // request also outlines its shapes through the scene's host for the frame.
    struct OutlineRequest {
        bool active = false;
        const Entity* vehicle = nullptr;
        TColor colour;
    } outlineRequest;
    // ---- AcousticWorld ----
    bool castAcousticRay(const TVec3& origin, const TVec3& direction, float maxDistance, float& distance,
                         TVec3& normal, int32_t& materialKind) override;

private:
    Scene* mScene;
};
