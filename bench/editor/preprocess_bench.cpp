// The level pre-processing pass on a generated level of about 20,000 entities: layered groups
// of bodies with voxel shapes, and instances of 10 prefab files (each a body with shapes and a
// lamp). The peer is the plain XML work the pass cannot avoid: the foundation's reader parsing
// the same input and its writer printing the same output. The pass on top builds the entity
// tree, expands the prefabs from their files and resolves every property's effective value.
//
// Counters: MB/s of level input, entities/s of the expanded tree, and the pass's time over the
// peer's (goal: at most 2.0).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "editor/editor.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tstream.h"
#include "tlib/base/txml.h"

namespace {

constexpr int kGroups = 540;
constexpr int kPrefabs = 10;

struct Level {
    std::string folder;
    std::string text;
    std::string processed;
    int entities = 0;
};

void writeFile(const std::string& path, const std::string& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

const char* const kLayers[] = {"", "night", "-night", "rain night", "-rain"};

// Built once: the prefab files in a temporary level folder, the level text, and the pass's
// output (whose element count is the entity count).
Level& level()
{
    static Level* made = nullptr;
    if (made)
        return *made;
    made = new Level;
    char pattern[] = "/tmp/skv-preprocess-XXXXXX";
    made->folder = mkdtemp(pattern);
    for (int p = 0; p < kPrefabs; p++) {
        std::string prefab = "<prefab version=\"1.5.4\">\n<group name=\"prop" + std::to_string(p) + "\">\n";
        prefab += "\t<body dynamic=\"true\" tags=\"prop\">\n";
        for (int s = 0; s < 3; s++)
            prefab += "\t\t<vox file=\"LEVEL/vox/prop" + std::to_string(p) + ".vox\" object=\"part" +
                      std::to_string(s) + "\" pos=\"0 " + std::to_string(s * 0.4) + " 0\" density=\"0.8\"/>\n";
        prefab += "\t</body>\n\t<light type=\"sphere\" color=\"1 0.8 0.6\" scale=\"2\" pos=\"0 1.5 0\"/>\n";
        prefab += "</group>\n</prefab>\n";
        writeFile(made->folder + "/prop" + std::to_string(p) + ".xml", prefab);
    }
    std::string& t = made->text;
    t = "<scene version=\"1.5.4\" shadowVolume=\"400 60 400\">\n"
        "\t<environment skybox=\"cloudy.dds\" sunBrightness=\"3\" fogParams=\"50 200 0.9 3\"/>\n";
    for (int g = 0; g < kGroups; g++) {
        t += "\t<group name=\"block" + std::to_string(g) + "\" layer=\"" + kLayers[g % 5] + "\" pos=\"" +
             std::to_string(g % 30 * 12) + " 0 " + std::to_string(g / 30 * 12) + "\"";
        if (g % 7 == 0)
            t += " prop0=\"strength=2\"";
        t += ">\n";
        for (int b = 0; b < 4; b++) {
            t += "\t\t<body pos=\"" + std::to_string(b * 2) + " 0 1.5\" rot=\"0 " + std::to_string(b * 15) +
                 " 0\"" + (b % 2 ? " dynamic=\"true\"" : "") + ">\n";
            for (int s = 0; s < 5; s++)
                t += "\t\t\t<vox file=\"LEVEL/vox/wall" + std::to_string((g + s) % 17) + ".vox\" pos=\"0 " +
                     std::to_string(s) + " 0\" color=\"_ 0.9 _\" " + (s == 4 ? "template=\"heavy\" " : "") + "/>\n";
            t += "\t\t</body>\n";
        }
        for (int i = 0; i < 2; i++)
            t += "\t\t<instance file=\"LEVEL/prop" + std::to_string((g * 2 + i) % kPrefabs) + ".xml\" pos=\"" +
                 std::to_string(i * 3) + " 0 5\"/>\n";
        t += "\t</group>\n";
    }
    t += "\t<layers><layer name=\"night\" visible=\"true\"/></layers>\n</scene>\n";
    return *made;
}

// Runs the pass once with every layer visible, so the whole tree is written; the output stays in
// `out`, as the level loader would take it.
void runPass(Editor& editor, TMemoryStream& out)
{
    Level& l = level();
    ResourceManager::get().setLevelFolder(l.folder.c_str());
    TMemoryStream in;
    in.write(l.text.data(), l.text.size());
    editor.setUseLayers(false);
    editor.processLevel(in, int64_t(l.text.size()), "night rain", out, false);
}

uint64_t runPass(Editor& editor)
{
    TMemoryStream out;
    runPass(editor, out);
    return out.getSize();
}

// The output as a plain list the writer can replay: node opens with attributes, and closes.
struct WriterStep {
    bool open;
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
};

void flatten(TXmlReader& xml, std::vector<WriterStep>& steps, int& elements)
{
    WriterStep s{true, xml.getName().c_str(), {}};
    for (int i = 0; i < xml.getAttributeCount(); i++)
        s.attributes.emplace_back(xml.getAttributeName(i).c_str(), xml.getAttributeValue(i).c_str());
    steps.push_back(std::move(s));
    elements++;
    if (xml.enter()) {
        for (; xml.isValid(); xml.next())
            flatten(xml, steps, elements);
        xml.leave();
    }
    steps.push_back(WriterStep{false, {}, {}});
}

const std::vector<WriterStep>& outputSteps()
{
    static std::vector<WriterStep>* steps = nullptr;
    if (steps)
        return *steps;
    steps = new std::vector<WriterStep>;
    Editor editor;
    Level& l = level();
    TMemoryStream out;
    runPass(editor, out);
    l.processed.assign(reinterpret_cast<const char*>(out.getData()), out.getSize());
    TMemoryStream in;
    in.write(l.processed.data(), l.processed.size());
    TXmlReader xml;
    if (!xml.parse(in, int(l.processed.size())))
        abort();
    int elements = 0;
    flatten(xml, *steps, elements);
    l.entities = 0;
    for (const WriterStep& s : *steps)
        if (s.open && s.name != "vertex" && s.name != "parameters" && s.name != "layers" && s.name != "layer" &&
            s.name != "overrides" && s.name != "filter")
            l.entities++;
    return *steps;
}

// The peer: parse the input, then build and print the output with the writer.
void plainXml(const std::vector<WriterStep>& steps)
{
    Level& l = level();
    TMemoryStream in;
    in.write(l.text.data(), l.text.size());
    TXmlReader reader;
    benchmark::DoNotOptimize(reader.parse(in, int(l.text.size())));
    TXmlWriter writer;
    for (const WriterStep& s : steps) {
        if (!s.open) {
            writer.leave();
            continue;
        }
        writer.addNode(s.name.c_str());
        for (const auto& a : s.attributes)
            writer.addAttribute(a.first.c_str(), a.second.c_str());
    }
    TMemoryStream out;
    writer.save(out);
    benchmark::DoNotOptimize(out.getSize());
}

void setCounters(benchmark::State& state)
{
    Level& l = level();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(l.text.size()));
    state.counters["entities/s"] = benchmark::Counter(double(l.entities) * double(state.iterations()),
                                                      benchmark::Counter::kIsRate);
    state.counters["entities"] = l.entities;
    state.counters["in_MB"] = double(l.text.size()) / 1e6;
    state.counters["out_MB"] = double(l.processed.size()) / 1e6;
}

void BM_ProcessLevel(benchmark::State& state)
{
    outputSteps();
    Editor editor;
    for (auto _ : state)
        benchmark::DoNotOptimize(runPass(editor));
    setCounters(state);
}
BENCHMARK(BM_ProcessLevel)->Unit(benchmark::kMillisecond);

void BM_PlainXmlPeer(benchmark::State& state)
{
    const std::vector<WriterStep>& steps = outputSteps();
    for (auto _ : state)
        plainXml(steps);
    setCounters(state);
}
BENCHMARK(BM_PlainXmlPeer)->Unit(benchmark::kMillisecond);

// Both in turn within each iteration; "pass/peer" is the ratio of their summed times.
void BM_PassOverPeer(benchmark::State& state)
{
    const std::vector<WriterStep>& steps = outputSteps();
    Editor editor;
    double pass = 0, peer = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(runPass(editor));
        auto t1 = std::chrono::steady_clock::now();
        plainXml(steps);
        auto t2 = std::chrono::steady_clock::now();
        pass += std::chrono::duration<double>(t1 - t0).count();
        peer += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["pass/peer"] = pass / peer;
}
BENCHMARK(BM_PassOverPeer)->Unit(benchmark::kMillisecond);

} // namespace
