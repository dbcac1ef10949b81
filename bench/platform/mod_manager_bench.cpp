// The mod manager's two costs that grow with the mods a player has, each against its peer in the
// same run:
// - ModManager::resolveDataPath with three active mods of 10,000 data files each (half of the
//   requests hit a mod file, half fall through to the game's own), against
//   ResourceManager::resolvePath of the same paths without a resolver.
// - ModManager::refresh over 200 local mods, against listing the same folders and reading each
//   mod's "info.txt".
// The "...Ratio" benchmarks run ours and the peer alternately and report ratio = ours / peer.
// Everything lives in a temporary folder that stands in for the user's folders.
#include "platform/mods/mod_manager.h"
#include "tlib/base/tfilemanager.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kDataMods = 3;
constexpr int kFilesPerMod = 10000;
constexpr int kLocalMods = 200;
constexpr int kRequests = 1024;

void writeFile(const std::string& path, const std::string& bytes)
{
    if (FILE* f = fopen(path.c_str(), "wb")) {
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
}

// The temporary user folders, the working folder with three built-in data mods, and 200 local
// mods; made once per process.
struct World {
    std::string root;
    Registry registry;
    FileManagerWinPc* files = nullptr;
    ModManager* mods = nullptr;
    std::vector<TString> requests;       // "data/..." paths
    std::vector<TString> plainRequests;  // the same without "data/"

    World()
    {
        char pattern[] = "/tmp/skv-mod-bench-XXXXXX";
        root = mkdtemp(pattern);
        setenv("XDG_DATA_HOME", (root + "/data-home").c_str(), 1);
        setenv("XDG_DOCUMENTS_DIR", (root + "/documents").c_str(), 1);
        if (chdir(root.c_str()) != 0)
            abort();
        TJobManager::create(2);
        files = new FileManagerWinPc();
        ResourceManager::get().initUserFolders();

        for (int m = 0; m < kDataMods; m++) {
            const std::string mod = "mods/Data" + std::to_string(m);
            createFolder((mod + "/data/vox").c_str());
            writeFile(mod + "/info.txt", "name = Data " + std::to_string(m) + "\nauthor = Bench\n");
            for (int i = 0; i < kFilesPerMod; i++) {
                if (i % 100 == 0)
                    createFolder((mod + "/data/vox/set" + std::to_string(i / 100)).c_str());
                writeFile(mod + "/data/vox/set" + std::to_string(i / 100) + "/m" + std::to_string(m) + "_" +
                              std::to_string(i) + ".vox",
                          "");
            }
        }
        const std::string local = std::string(ResourceManager::get().getDocumentsPath("mods").c_str());
        for (int i = 0; i < kLocalMods; i++) {
            const std::string mod = local + "/Local Mod " + std::to_string(i);
            createFolder(mod.c_str());
            writeFile(mod + "/info.txt", "name = Local mod " + std::to_string(i) +
                                             "\nauthor = Bench\ndescription = A mod of the benchmark\ntags = Map, Tools\n");
            if (i % 2 == 0)
                writeFile(mod + "/main.xml", "<scene/>");
        }

        std::string settings = "<mods version=\"1.5.4\">\n";
        for (int m = 0; m < kDataMods; m++)
            settings += "<mod id=\"builtin-data" + std::to_string(m) + "\" active=\"true\"/>\n";
        settings += "</mods>\n";
        writeFile(std::string(ResourceManager::get().getSettingsPath("mods.xml").c_str()), settings);

        mods = new ModManager(&registry);
        mods->refresh();
        mods->activateForLevel("");
        mods->setGameState(5);

        for (int i = 0; i < kRequests; i++) {
            const int m = i % kDataMods;
            const int file = (i * 7919) % kFilesPerMod;
            std::string path = "vox/set" + std::to_string(file / 100) + "/";
            path += i % 2 == 0 ? "m" + std::to_string(m) + "_" + std::to_string(file) : "missing_" + std::to_string(file);
            path += ".vox";
            plainRequests.push_back(path.c_str());
            requests.push_back(("data/" + path).c_str());
        }
    }

    ~World()
    {
        delete mods;
        delete files;
        TJobManager::destroy();
        nftw(root.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
             FTW_DEPTH | FTW_PHYS);
    }
};

World& world()
{
    static World w;
    return w;
}

// A refresh forgets the activation; the redirection benchmarks need the three mods active.
void activateDataMods()
{
    World& w = world();
    if (w.mods->getActiveDataMods().count() != kDataMods)
        w.mods->activateForLevel("");
}

void resolveOurs(benchmark::State* state)
{
    World& w = world();
    for (const TString& path : w.requests) {
        TString out = w.mods->resolveDataPath(path);
        (void)state;
        benchmark::DoNotOptimize(out);
    }
}

void resolvePeer(benchmark::State* state)
{
    World& w = world();
    ResourceManager& resources = ResourceManager::get();
    for (const TString& path : w.plainRequests) {
        TString out = resources.resolvePath(path);
        (void)state;
        benchmark::DoNotOptimize(out);
    }
}

// The save at the end goes to the file manager's write queue, as in the game: the main thread
// only prints it. The queue is drained outside the measured time.
void refreshOurs()
{
    world().mods->refresh();
}

void drainWrites()
{
    world().files->drainWriteQueue();
}

void refreshPeer()
{
    const TString local = ResourceManager::get().getDocumentsPath("mods");
    TArray<TString> names;
    listFolder(local, names, true);
    for (const TString& name : names) {
        TFileInputStream in;
        if (!in.open(local + "/" + name + "/info.txt"))
            continue;
        while (!in.atEnd())
            benchmark::DoNotOptimize(in.readLine());
    }
}

void BM_ResolveDataPath(benchmark::State& state)
{
    activateDataMods();
    for (auto _ : state)
        resolveOurs(&state);
    state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(BM_ResolveDataPath);

void BM_ResolvePathWithoutResolver(benchmark::State& state)
{
    world();
    for (auto _ : state)
        resolvePeer(&state);
    state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(BM_ResolvePathWithoutResolver);

void BM_Refresh(benchmark::State& state)
{
    world();
    for (auto _ : state) {
        refreshOurs();
        state.PauseTiming();
        drainWrites();
        state.ResumeTiming();
    }
    state.counters["mods"] = double(world().mods->getMods().count());
}
BENCHMARK(BM_Refresh)->Unit(benchmark::kMillisecond);

void BM_ListAndReadInfo(benchmark::State& state)
{
    world();
    for (auto _ : state)
        refreshPeer();
}
BENCHMARK(BM_ListAndReadInfo)->Unit(benchmark::kMillisecond);

// Ours and the peer in turns, so that both see the same caches; reports ours / peer.
template <typename Ours, typename Peer>
void ratio(benchmark::State& state, Ours ours, Peer peer, void (*between)() = nullptr)
{
    using Clock = std::chrono::steady_clock;
    world();
    double oursSeconds = 0.0;
    double peerSeconds = 0.0;
    for (auto _ : state) {
        auto a = Clock::now();
        ours();
        auto b = Clock::now();
        peer();
        auto c = Clock::now();
        oursSeconds += std::chrono::duration<double>(b - a).count();
        peerSeconds += std::chrono::duration<double>(c - b).count();
        if (between)
            between();
    }
    state.counters["ratio"] = peerSeconds > 0.0 ? oursSeconds / peerSeconds : 0.0;
    state.counters["goal"] = 1.5;
}

void BM_ResolveDataPathRatio(benchmark::State& state)
{
    activateDataMods();
    ratio(state, [] { resolveOurs(nullptr); }, [] { resolvePeer(nullptr); });
}
BENCHMARK(BM_ResolveDataPathRatio);

void BM_RefreshRatio(benchmark::State& state)
{
    ratio(state, refreshOurs, refreshPeer, drainWrites);
}
BENCHMARK(BM_RefreshRatio)->Unit(benchmark::kMillisecond);

} // namespace
