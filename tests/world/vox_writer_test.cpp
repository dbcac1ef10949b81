// The .vox writer: what it writes loads back unchanged through our reader (every real sample
// model, plain and with dense compressed grids) and through an independent Python chunk walk;
// what the format cannot hold is refused with an ERROR and leaves an existing file alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tlib/base/tpath.h"
#include "vox_test_support.h"
#include "world/vox/voxfile.h"
#include "world/vox/voxwriter.h"

namespace {

// A file of our own with every node kind, a turned and mirrored transform and a negative
// translation, for when the real samples are absent and as a fixture the samples may not cover.
std::vector<uint8_t> builtModel()
{
    VoxBytes b;
    // The voxel at (2, 1, 3) sits in the far corner of the 3 × 2 × 4 model, and 255 is the highest
    // colour index a byte can hold.
    b.size(3, 2, 4).xyzi({{0, 0, 0, 1}, {2, 1, 3, 200}, {1, 0, 2, 255}});
    // 256 is the widest model the writer accepts, so x = 255 exercises the last coordinate; the
    // refusal test below tries 257.
    b.size(256, 1, 2).xyzi({{255, 0, 1, 7}, {0, 0, 0, 8}});
    // 256 colours of four bytes. The values wrap at 256, so byte 37 holds 259 - 256 = 3, and
    // neighbouring colours differ, which exposes a palette shifted by one entry.
    std::vector<uint8_t> rgba(1024);
    for (size_t i = 0; i < rgba.size(); i++)
        rgba[i] = uint8_t(i * 7);
    b.bytes(rgba.data(), rgba.size()).chunk("RGBA");
    // Node 0 leads to group 1, whose children are the transforms 2 and 4; these place shapes 3 and
    // 5, which show models 0 and 1. The refusal test looks up nodes 2 and 5 by these ids, so
    // renumbering them here breaks it.
    b.transform(0, 1, "", "4", "0 0 0").group(1, {2, 4});
    b.transform(2, 3, "door", "20", "-5 7 -130").shape(3, 0);
    b.transform(4, 5, "beam", "41", "3 0 1").shape(5, 1);
    return b.file();
}

struct Sample {
    std::string name;
    std::vector<uint8_t> bytes;
};

// The built model is appended whether or not a sample folder exists, so the loops over this list
// run at least once.
std::vector<Sample> samples()
{
    std::vector<Sample> out;
    std::string folder = sampleVoxFolder();
    TArray<TString> names;
    if (!folder.empty())
        listFolder(TString(folder.c_str()), names, false);
    for (const TString& n : names)
        if (n.endsWith(".vox")) {
            // Binary mode keeps the bytes as they are on disk, with no newline translation.
            std::ifstream in(folder + "/" + n.c_str(), std::ios::binary);
            out.push_back({n.c_str(), std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {})});
        }
    out.push_back({"built", builtModel()});
    return out;
}

// A failed load is recorded without stopping the test, because gtest's ASSERT macros cannot be
// used in a function that returns a value. Callers get the object either way.
std::unique_ptr<VoxFile> load(const uint8_t* data, uint64_t size, const std::string& name)
{
    auto f = std::make_unique<VoxFile>();
    EXPECT_TRUE(f->loadFromMemory(data, size, 1.0f, name.c_str())) << name;
    return f;
}

// Models, palette and scene graph equal, and so the placed instances.
void expectSameContent(const VoxFile& a, const VoxFile& b, const std::string& what)
{
    // The loops below index b with a's counts, so a difference in count has to end the comparison
    // here. ASSERT leaves this helper alone; the calling test carries on.
    ASSERT_EQ(a.models.count(), b.models.count()) << what;
    for (int32_t k = 0; k < a.models.count(); k++) {
        const VoxModel &ma = *a.models[k], &mb = *b.models[k];
        EXPECT_EQ(ma.sizeX, mb.sizeX) << what << " model " << k;
        EXPECT_EQ(ma.sizeY, mb.sizeY) << what << " model " << k;
        EXPECT_EQ(ma.sizeZ, mb.sizeZ) << what << " model " << k;
        // A dense grid gives the voxels back in storage order, so compare as grids.
        std::vector<uint8_t> ga(size_t(ma.sizeX) * ma.sizeY * ma.sizeZ), gb(ga.size());
        // x runs fastest, then y, then z: in a 3 × 2 × 4 model the voxel (2, 1, 3) lands at 2 + 3
        // * (1 + 2 * 3) = 23, the last of 24 cells. Cells without a voxel stay 0, so a voxel of
        // index 0 compares equal to an empty cell.
        for (const VoxVoxel& v : ma.voxels)
            ga[v.x + size_t(ma.sizeX) * (v.y + size_t(ma.sizeY) * v.z)] = v.index;
        // Both grids have a's size, and a size mismatch above does not stop the test, so b's
        // voxels are checked against a's bounds before they are stored.
        for (const VoxVoxel& v : mb.voxels)
            if (v.x < ma.sizeX && v.y < ma.sizeY && v.z < ma.sizeZ)
                gb[v.x + size_t(ma.sizeX) * (v.y + size_t(ma.sizeY) * v.z)] = v.index;
        EXPECT_TRUE(ga == gb) << what << " model " << k << " voxels differ";
    }
    // Entry 0 is left out because index 0 stands for an empty cell.
    for (int i = 1; i < 256; i++) {
        EXPECT_EQ(a.colors[i].r, b.colors[i].r) << what << " colour " << i;
        EXPECT_EQ(a.colors[i].g, b.colors[i].g) << what << " colour " << i;
        EXPECT_EQ(a.colors[i].b, b.colors[i].b) << what << " colour " << i;
    }
    EXPECT_EQ(a.rootNode, b.rootNode) << what;
    ASSERT_EQ(a.nodes.count(), b.nodes.count()) << what;
    // Nodes are matched by id, so the writer has to keep the ids. With equal counts, finding all
    // of a's ids in b also shows that b has no extra ones.
    for (const auto& e : a.nodes) {
        auto* other = b.nodes.find(e.first);
        ASSERT_NE(other, nullptr) << what << " node " << e.first;
        const VoxNode &na = *e.second, &nb = *other->second;
        EXPECT_EQ(int(na.kind), int(nb.kind)) << what << " node " << e.first;
        EXPECT_STREQ(na.name.c_str(), nb.name.c_str()) << what << " node " << e.first;
        EXPECT_EQ(0, memcmp(na.transform, nb.transform, sizeof na.transform)) << what << " node " << e.first;
        ASSERT_EQ(na.children.count(), nb.children.count()) << what << " node " << e.first;
        // The order of the children counts, not just which ones they are.
        for (int32_t c = 0; c < na.children.count(); c++)
            EXPECT_EQ(na.children[c], nb.children[c]) << what << " node " << e.first;
        EXPECT_EQ(na.model, nb.model) << what << " node " << e.first;
    }
    ASSERT_EQ(a.getModelCount(), b.getModelCount()) << what;
    for (int32_t k = 0; k < a.getModelCount(); k++) {
        TTransform pa, pb;
        const VoxModel* ma = a.getModel(k, &pa);
        const VoxModel* mb = b.getModel(k, &pb);
        EXPECT_EQ(ma->voxels.count(), mb->voxels.count()) << what << " instance " << k;
        // Only the position is compared here; the turn and mirroring were covered by the node
        // transforms above.
        EXPECT_EQ(pa.pos.x, pb.pos.x) << what << " instance " << k;
        EXPECT_EQ(pa.pos.y, pb.pos.y) << what << " instance " << k;
        EXPECT_EQ(pa.pos.z, pb.pos.z) << what << " instance " << k;
    }
}

// What the independent chunk walk prints for `file` as written.
std::string expectedWalk(const VoxFile& file)
{
    // This text has to match the script's output character for character. The built model begins
    // with "model 3 2 4 3" and "model 256 1 2 2" and ends with "voxels 5".
    std::ostringstream s;
    int64_t total = 0;
    for (const VoxModel* m : file.models) {
        int64_t n = 0;
        for (const VoxVoxel& v : m->voxels)
            n += v.index != 0; // a dense grid cannot hold a voxel of index 0
        s << "model " << m->sizeX << " " << m->sizeY << " " << m->sizeZ << " " << n << "\n";
        total += n;
    }
    // The node kind is used directly as an index, so its values must stay within 0 to 2 and in the
    // order in which the script prints them.
    int counts[3] = {0, 0, 0};
    for (const auto& e : file.nodes)
        counts[int(e.second->kind)]++;
    s << "colours 255\nnodes " << counts[0] << " " << counts[1] << " " << counts[2] << "\nvoxels " << total << "\n";
    return s.str();
}

} // namespace

// The parameter is the compress option; the two instantiations below run the tests once with it
// off and once with it on.
class VoxWriterTest : public ::testing::TestWithParam<bool> {};

TEST_P(VoxWriterTest, EverySampleReadsBackUnchanged)
{
    VoxWriteOptions options;
    options.compress = GetParam();
    for (const Sample& s : samples()) {
        auto original = load(s.bytes.data(), s.bytes.size(), s.name);
        VoxWriteBuffer bytes;
        ASSERT_TRUE(writeVoxFileToMemory(*original, bytes, options, s.name.c_str())) << s.name;
        auto again = load(bytes.data(), bytes.size(), s.name + " written");
        expectSameContent(*original, *again, s.name);
        // Written once more, the bytes are the same: nothing drifts from one save to the next.
        VoxWriteBuffer second;
        ASSERT_TRUE(writeVoxFileToMemory(*again, second, options, s.name.c_str()));
        // The sizes are compared first, so memcmp never reads past the end of a shorter second
        // buffer.
        EXPECT_TRUE(second.size() == bytes.size() && memcmp(second.data(), bytes.data(), bytes.size()) == 0) << s.name;
    }
}

TEST_P(VoxWriterTest, AnIndependentChunkWalkReadsWhatWeWrite)
{
    int status = 0;
    runCommand("python3 --version >/dev/null 2>&1", &status);
    if (status != 0)
        GTEST_SKIP() << "python3 is not installed; the independent chunk walk cannot run";
    VoxWriteOptions options;
    options.compress = GetParam();
    std::string script = std::string(SKV_SOURCE_DIR) + "/tests/world/vox_chunk_walk.py";
    // One command collects all the files and runs once after the loop, so paths and expected text
    // must be added in the same order. The quotes keep a path with spaces in one piece, and -S
    // starts Python without its site module.
    std::string command = "python3 -S '" + script + "'", expected;
    for (const Sample& s : samples()) {
        auto original = load(s.bytes.data(), s.bytes.size(), s.name);
        // The suffix keeps the plain and the dense run from overwriting each other's files.
        std::string name = "written_" + s.name + (options.compress ? ".dense.vox" : ".vox");
        std::string path = voxScratchFolder() + "/" + name;
        ASSERT_TRUE(writeVoxFile(*original, TString(path.c_str()), options)) << s.name;
        command += " '" + path + "'";
        expected += "file " + name + "\n" + expectedWalk(*original);
    }
    std::string printed = runCommand(command, &status);
    EXPECT_EQ(status, 0) << printed;
    EXPECT_EQ(printed, expected);
}

INSTANTIATE_TEST_SUITE_P(Plain, VoxWriterTest, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(DenseGrids, VoxWriterTest, ::testing::Values(true));

TEST(VoxWriterTest, WhatTheFormatCannotHoldIsRefusedAndLeavesTheFileAlone)
{
    // spoil is a plain function pointer, so the lambdas below cannot capture anything. message is
    // a fragment of the error expected in the log.
    struct Case {
        const char* what;
        void (*spoil)(VoxFile&);
        const char* message;
    };
    // Each change breaks one rule of the built model: shrinking model 0 to a width of 2, for
    // example, leaves its voxel at x = 2 outside the valid 0 to 1.
    const Case cases[] = {
        {"a model wider than 256", [](VoxFile& f) { f.models[0]->sizeX = 257; }, "1 to 256 per axis"},
        {"an empty model", [](VoxFile& f) { f.models[1]->sizeZ = 0; }, "1 to 256 per axis"},
        {"a voxel outside its model", [](VoxFile& f) { f.models[0]->sizeX = 2; }, "outside its size"},
        {"a shape showing no model", [](VoxFile& f) { f.nodes.find(5)->second->model = 9; }, "does not exist"},
        {"a transform without its child", [](VoxFile& f) { f.nodes.find(2)->second->children.clear(); },
         "not one"},
        {"nothing at all",
         [](VoxFile& f) {
             // The containers hold raw pointers, so the objects are deleted first and the
             // containers then cleared, leaving no dangling pointer for the writer to follow.
             for (auto& e : f.nodes)
                 delete e.second;
             f.nodes.clear();
             for (VoxModel* m : f.models)
                 delete m;
             f.models.clear();
         },
         "no model and no scene"},
    };
    std::vector<uint8_t> bytes = builtModel();
    std::string path = writeScratchFile("kept.vox", bytes);
    for (const Case& c : cases) {
        // A fresh load per case keeps one case's damage out of the next.
        auto f = load(bytes.data(), bytes.size(), c.what);
        c.spoil(*f);
        // Capturing starts after the load, so the message has to come from one of the two write
        // attempts.
        LogCapture log(LOG_ERROR);
        VoxWriteBuffer out;
        EXPECT_FALSE(writeVoxFileToMemory(*f, out, VoxWriteOptions(), c.what)) << c.what;
        EXPECT_EQ(out.size(), 0u) << c.what;
        EXPECT_FALSE(writeVoxFile(*f, TString(path.c_str()), VoxWriteOptions())) << c.what;
        EXPECT_TRUE(log.contains(c.message)) << c.what;
        // The file is read back after each refusal, so a changed byte is reported under the case
        // that caused it.
        std::ifstream in(path, std::ios::binary);
        EXPECT_TRUE(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}) == bytes) << c.what;
    }
}
