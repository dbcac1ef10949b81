// Parsing and walking a level-sized XML file: the cost a level load pays before the scene
// builds anything. The text is about 5 MB of nested entities with typed attributes, made here
// with the writer so that it has the shape the editor saves. The peer is the bare parser on
// the same text, which shows what the reader adds (the copy into its own text, the nesting
// guard and the cursor walk).
#include "tlib/base/tstream.h"
#include "tlib/base/tstring.h"
#include "tlib/base/txml.h"

#include <benchmark/benchmark.h>

#include <rapidxml/rapidxml.hpp>

#include <cstring>
#include <vector>

namespace {

const TMemoryStream& levelText()
{
    static TMemoryStream text;
    if (text.getSize() > 0)
        return text;
    TXmlWriter w;
    w.addNode("scene");
    w.addAttribute("version", "1.5.4");
    w.addAttribute("shadowVolume", "200 100 200");
    int group = 0;
    while (true) {
        w.addNode("group");
        w.addAttributeInt("id", group);
        w.addAttribute("name", TString::format("building_%d", group).c_str());
        for (int b = 0; b < 8; b++) {
            w.addNode("body");
            float pos[3] = {group * 1.5f, b * 0.25f, -3.125f};
            float rot[4] = {0, 0.7071f, 0, 0.7071f};
            w.addAttributeFloats("pos", pos, 3);
            w.addAttributeFloats("rot", rot, 4);
            w.addAttributeBool("dynamic", b % 3 == 0);
            for (int s = 0; s < 3; s++) {
                w.addNode("vox");
                w.addAttribute("file", "MOD/vox/building.vox");
                w.addAttribute("object", TString::format("wall_%d", s).c_str());
                w.addAttributeFloat("density", 1.25f);
                w.addAttribute("tags", "breakable unbreakable=false");
                w.leave();
            }
            w.leave();
        }
        w.addNode("script");
        w.addAttribute("file", "script/door.lua");
        w.setValue("open = false");
        w.leave();
        w.leave();
        group++;
        if (group % 64 == 0) {
            TMemoryStream probe;
            w.save(probe);
            if (probe.getSize() >= 5u * 1024 * 1024) {
                text = probe;
                return text;
            }
        }
    }
}

// Visits every node and reads the attributes a loader would.
int64_t walk(TXmlReader& xml)
{
    int64_t nodes = 0;
    float floats[4];
    int i = 0;
    bool b = false;
    TString s;
    for (; xml.isValid(); xml.next()) {
        nodes++;
        xml.getAttributeFloats("pos", floats, 3);
        xml.getAttributeFloats("rot", floats, 4);
        xml.getAttributeBool("dynamic", b);
        xml.getAttributeInt("id", i);
        xml.getAttribute("file", s);
        if (xml.enter()) {
            nodes += walk(xml);
            xml.leave();
        }
    }
    return nodes;
}

void BM_XmlReaderParseAndWalkLevel(benchmark::State& state)
{
    const TMemoryStream& text = levelText();
    TXmlReader xml;
    TMemoryStream source(text);
    for (auto _ : state) {
        source.setReadPos(0);
        if (!xml.parse(source, (int)text.getSize()))
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(walk(xml));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.getSize()));
}
BENCHMARK(BM_XmlReaderParseAndWalkLevel)->Unit(benchmark::kMillisecond);

void BM_XmlReaderParseOnly(benchmark::State& state)
{
    const TMemoryStream& text = levelText();
    TXmlReader xml;
    TMemoryStream source(text);
    for (auto _ : state) {
        source.setReadPos(0);
        benchmark::DoNotOptimize(xml.parse(source, (int)text.getSize()));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.getSize()));
}
BENCHMARK(BM_XmlReaderParseOnly)->Unit(benchmark::kMillisecond);

// Peer: the bare parser on a fresh copy of the same text, with no cursor and no guard.
void BM_XmlBareParserPeer(benchmark::State& state)
{
    const TMemoryStream& text = levelText();
    std::vector<char> copy(text.getSize() + 1);
    auto* doc = new rapidxml::xml_document<char>();
    for (auto _ : state) {
        memcpy(copy.data(), text.getData(), text.getSize());
        copy[text.getSize()] = 0;
        doc->clear();
        doc->parse<0>(copy.data());
        benchmark::DoNotOptimize(doc->first_node());
    }
    delete doc;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.getSize()));
}
BENCHMARK(BM_XmlBareParserPeer)->Unit(benchmark::kMillisecond);

} // namespace
