// Runs the level loader over arbitrary bytes into a scene, as a level load (the first byte
// even) or as a spawn (odd), with a scratch data folder that holds one small model ("m.vox",
// also reached as "LEVEL/m.vox") and one brush ("b.vox"). The loader may refuse what it reads
// but must not crash, hang or run out of bounds, and no transform it makes may hold a number
// that is not finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "fuzz_scratch.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tstream.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/scene/level_loader.h"
#include "world/scene/scene.h"
#include "world/vox/brushcache.h"
#include "world/vox/palettemanager.h"
#include "world/vox/voxcache.h"

namespace {

// Sends "data/..." into the scratch folder, so "vox/m.vox" and "brush/b.vox" come from there.
class ScratchData : public TDataPathResolver {
public:
    explicit ScratchData(const std::string& root) : mRoot(root.c_str()) {}
    TString resolveDataPath(const TString& path) override
    {
        return path.startsWith("data/") ? mRoot + "/" + path : path;
    }

private:
    TString mRoot;
};

// A .vox file of one model of sx × sy × sz voxels, every voxel filled with a few indices.
void writeModel(const std::string& path, int sx, int sy, int sz)
{
    std::string voxels;
    int n = 0;
    for (int z = 0; z < sz; z++)
        for (int y = 0; y < sy; y++)
            for (int x = 0; x < sx; x++, n++)
                voxels += {char(x), char(y), char(z), char(1 + (x + y + z) % 4)};
    auto i32 = [](int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    const std::string size = "SIZE" + i32(12) + i32(0) + i32(sx) + i32(sy) + i32(sz);
    const std::string xyzi = "XYZI" + i32(int32_t(4 + voxels.size())) + i32(0) + i32(n) + voxels;
    const std::string file = "VOX " + i32(150) + "MAIN" + i32(0) + i32(int32_t(size.size() + xyzi.size())) + size + xyzi;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);
}

struct World {
    PaletteManager palettes{nullptr};
    BrushCache brushes;
    Scene scene{nullptr};

    World()
    {
        const std::string root = scratchFolder().c_str();
        for (const char* folder : {"/data", "/data/vox", "/data/brush", "/level"})
            mkdir((root + folder).c_str(), 0755);
        writeModel(root + "/data/vox/m.vox", 3, 2, 4);
        writeModel(root + "/level/m.vox", 3, 2, 4);
        writeModel(root + "/data/brush/b.vox", 4, 4, 2);
        static ScratchData redirect(root);
        ResourceManager::get().setDataPathResolver(&redirect);
        ResourceManager::get().setLevelFolder((root + "/level").c_str());
        createVoxCache();
        setPaletteManager(&palettes);
        setBrushCache(&brushes);
        setGameScene(&scene);
    }
};

bool finite(const TTransform& t)
{
    return std::isfinite(t.pos.x) && std::isfinite(t.pos.y) && std::isfinite(t.pos.z) && std::isfinite(t.rot.x) &&
           std::isfinite(t.rot.y) && std::isfinite(t.rot.z) && std::isfinite(t.rot.w);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World* world = new World();
    Scene& scene = world->scene;
    // Every input starts from nothing: palettes, brushes and models would otherwise pile up.
    scene.reset();
    world->brushes.clear();
    world->palettes.clear();
    clearVoxCache();
    scene.worldBody = new Body(nullptr);

    TMemoryStream in;
    in.write(data, size);
    LevelLoader loader;
    loader.spawnMode = size > 0 && (data[0] & 1);
    // Keeps one input to well under a millisecond of voxel work (32^3 an element, as the seeds'
    // shapes hold); the limit itself is tested elsewhere.
    loader.maxElementVoxels = int64_t(1) << 15;
    loader.parse(&scene, in, int64_t(size), TTransform());
    loader.finish(nullptr);

    for (Entity* e : scene.kindList(EntityKind::Body))
        if (!finite(static_cast<Body*>(e)->transform))
            __builtin_trap();
    for (Entity* e : scene.kindList(EntityKind::Shape)) {
        Shape* shape = static_cast<Shape*>(e);
        if (!finite(shape->getWorldTransform()))
            __builtin_trap();
        shape->updateWorldBounds(false, true);
    }
    return 0;
}
