// Shared by the destruction tests: the entity world with a second palette that holds one entry
// per material kind, a job manager pinned to a worker count, a recording of the effects that
// holes and shots ask for, and a census of where every voxel of the scene sits in the world.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "../entity/entity_world.h"
#include "tlib/base/tjobs.h"
#include "world/destruction/destruction.h"
#include "world/scene/sceneeffects.h"
#include "world/vox/palette.h"

// The index of a material kind in the kind palette: kind k at index k, kind 0 at 15.
inline uint8_t kindIndex(int32_t kind)
{
    return kind == MATERIAL_NONE ? 15 : uint8_t(kind);
}

// A job manager with a fixed worker count for the life of a test.
class ScopedWorkers {
public:
    explicit ScopedWorkers(int workers) { EXPECT_TRUE(TJobManager::create(workers)); }
    ~ScopedWorkers() { TJobManager::destroy(); }
    ScopedWorkers(const ScopedWorkers&) = delete;
    ScopedWorkers& operator=(const ScopedWorkers&) = delete;
};

// Sets the destruction's fan-out mode for the life of a test.
class ScopedFanOut {
public:
    explicit ScopedFanOut(Destruction::FanOut mode) : m_old(Destruction::fanOut) { Destruction::fanOut = mode; }
    ~ScopedFanOut() { Destruction::fanOut = m_old; }

private:
    Destruction::FanOut m_old;
};

// Keeps what the scene asked of the game.
class RecordingEffects : public SceneEffects {
public:
    struct Sound {
        std::string kind;
        int32_t group;
        int32_t size;
        TVec3 at;
        float volume;
    };
    std::vector<Sound> sounds;
    std::vector<std::string> haptics;
    std::vector<float> damage;
    TVec3 pushed;
    float knockback = 0.0f;
    int shakes = 0;
    bool hasPlayer = false;
    ScenePlayerState player;

    void playBreakSound(int32_t group, int32_t size, const TVec3& at) override { sounds.push_back({"break", group, size, at, 1}); }
    void playImpactSound(int32_t group, const TVec3& at, float volume) override
    {
        sounds.push_back({"impact", group, 0, at, volume});
    }
    void playExplosionSound(int32_t size, const TVec3& at, float volume) override
    {
        sounds.push_back({"explosion", 0, size, at, volume});
    }
    void playBulletHitSound(const TVec3& at) override { sounds.push_back({"bullet-hit", 0, 0, at, 1}); }
    void playBulletPassSound(const TVec3& at, float volume) override { sounds.push_back({"bullet-pass", 0, 0, at, volume}); }
    void playHaptic(const char* effect, float) override { haptics.push_back(effect); }
    void playHapticAttenuated(const char* effect, float) override { haptics.push_back(effect); }
    void playHapticDirectional(const char* effect, const TVec3&, float) override { haptics.push_back(effect); }
    bool getPlayer(ScenePlayerState& out) override
    {
        out = player;
        return hasPlayer;
    }
    void damagePlayer(float amount) override { damage.push_back(amount); }
    void pushPlayer(const TVec3& dv, float k) override
    {
        pushed += dv;
        knockback = std::max(knockback, k);
    }
    void shakeCamera(const TVec3&, float) override { shakes++; }

    int count(const std::string& kind) const
    {
        int n = 0;
        for (const Sound& s : sounds)
            n += s.kind == kind;
        return n;
    }
};

class DestructionWorld : public EntityWorld {
protected:
    DestructionWorld()
    {
        Palette p;
        for (int32_t kind = 0; kind < MATERIAL_KIND_COUNT; kind++) {
            Material& m = p.entries[kindIndex(kind)];
            m.kind = kind;
            m.color = TColor(0.05f * float(kind), 0.4f, 0.6f, 1.0f);
        }
        kindPaletteId = palettes->addPalette(p);
        scene.effects = &effects;
    }
    ~DestructionWorld() override { scene.effects = nullptr; }

    Destruction& destruction() { return *scene.destruction(); }

    // A box of one palette index of the kind palette, caches built.
    VoxelObject* solidGrid(int32_t sx, int32_t sy, int32_t sz, uint8_t index)
    {
        VoxelObject* g = makeGrid(sx, sy, sz, [&](int32_t, int32_t, int32_t) { return index; });
        g->paletteId = kindPaletteId;
        g->rebuildCaches();
        return g;
    }
    VoxelObject* kindGrid(int32_t sx, int32_t sy, int32_t sz, const std::function<uint8_t(int32_t, int32_t, int32_t)>& fill)
    {
        VoxelObject* g = makeGrid(sx, sy, sz, fill);
        g->paletteId = kindPaletteId;
        g->rebuildCaches();
        return g;
    }
    // A body carrying one shape of the grid; the mass brought up to date.
    Body* bodyWith(VoxelObject* grid, bool dynamic, const TTransform& at = TTransform(), Shape** shapeOut = nullptr)
    {
        Body* body = makeBody(dynamic, at);
        Shape* shape = addShape(body, grid);
        body->updateMass();
        if (shapeOut)
            *shapeOut = shape;
        return body;
    }

public:
    // Every filled voxel of every shape of the scene by the world position of its centre
    // (rounded to a millimetre): the palette index found there and how many voxels claim it.
    using Census = std::map<std::tuple<long, long, long>, std::pair<uint8_t, int>>;

protected:
    Census census()
    {
        Census out;
        for (Entity* e : scene.kindList(EntityKind::Shape)) {
            const Shape* shape = static_cast<const Shape*>(e);
            const VoxelObject* g = shape->grid;
            if (!g || g->isEmpty())
                continue;
            const TTransform world = shape->getWorldTransform();
            for (int32_t z = 0; z < g->sizeZ; z++)
                for (int32_t y = 0; y < g->sizeY; y++)
                    for (int32_t x = 0; x < g->sizeX; x++) {
                        const uint8_t v = g->voxels[g->indexOf(x, y, z)];
                        if (!v)
                            continue;
                        const TVec3 p = world.transformPoint((TVec3(float(x), float(y), float(z)) + TVec3(0.5f, 0.5f, 0.5f)) *
                                                             g->voxelSize);
                        auto key = std::make_tuple(std::lround(p.x * 1000.0f), std::lround(p.y * 1000.0f),
                                                   std::lround(p.z * 1000.0f));
                        auto& slot = out[key];
                        slot.first = v;
                        slot.second++;
                    }
        }
        return out;
    }
    // Right after holes: every voxel still in a shape sits where the same index sat before and
    // no position is held twice; what left the shapes (gone, or carried off as debris) is the
    // growth of the broken-voxel counter.
    void expectConserved(const Census& before, const Census& after, int32_t brokenGrowth, int64_t debrisVoxels)
    {
        int64_t twice = 0, appeared = 0, changed = 0;
        for (const auto& [key, slot] : after) {
            twice += slot.second > 1;
            auto it = before.find(key);
            if (it == before.end())
                appeared++;
            else
                changed += it->second.first != slot.first;
        }
        EXPECT_EQ(twice, 0) << "voxel positions held twice";
        EXPECT_EQ(appeared, 0) << "voxels where there were none";
        EXPECT_EQ(changed, 0) << "voxels that changed their material";
        EXPECT_EQ(int64_t(brokenGrowth), int64_t(before.size()) - int64_t(after.size()) + debrisVoxels);
    }
    static int64_t voxelsOf(const TArray<Body*>& bodies)
    {
        int64_t n = 0;
        for (const Body* body : bodies)
            for (Entity* c = body->firstChild; c; c = c->nextSibling)
                if (c->kind == EntityKind::Shape && static_cast<Shape*>(c)->grid)
                    n += static_cast<Shape*>(c)->grid->countNonEmptyVoxels();
        return n;
    }

    RecordingEffects effects;
    int32_t kindPaletteId = 0;
};
