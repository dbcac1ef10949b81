// Shared by the entity, scene and tag tests: a reset scene that entities register with, a
// plain entity of any kind, and the log capture their ERROR checks use.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/log_capture.h"
#include "tlib/base/tlog.h"
#include "world/entity/entity.h"
#include "world/scene/scene.h"

// An entity of any kind without the behaviour of its class, for tree and registry tests.
class PlainEntity : public Entity {
public:
    PlainEntity(EntityKind kind, Entity* parent) : Entity(kind, parent) {}
};

// A scene that is the game's scene for the life of the test, reset once so handles start at 1.
class SceneFixture : public testing::Test {
protected:
    SceneFixture() : scene(nullptr)
    {
        setGameScene(&scene);
        scene.reset();
    }
    ~SceneFixture() override
    {
        scene.reset();
        setGameScene(nullptr);
    }

    // The handles of a list, for readable comparisons.
    static std::vector<int> handles(const TArray<Entity*>& list)
    {
        std::vector<int> out;
        for (const Entity* e : list)
            out.push_back(e ? e->handle : 0);
        return out;
    }

    Scene scene;
};
