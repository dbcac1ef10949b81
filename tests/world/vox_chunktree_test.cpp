// The chunk tree: real sample models read into trees and written back load unchanged (through
// the conversion and through the independent Python chunk walk); the chunk classes keep what
// the format says; damaged files fail with an ERROR; voxel objects become trees cut and centred
// as the builder promises; conversion places, turns, remaps and names materials.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tlib/base/tmem/tmem.h"
#include "tlib/base/tpath.h"
#include "vox_test_support.h"
#include "world/vox/palette.h"
#include "world/vox/palettemanager.h"
#include "world/vox/voxchunkbuilder.h"
#include "world/vox/voxchunktree.h"
#include "world/vox/voxconvert.h"
#include "world/vox/voxgrid.h"

namespace {

// Trees come from createVoxChunkTree and must go back through destroyVoxChunkTree, not a plain
// delete.
struct TreeDeleter {
    void operator()(VoxChunkTree* tree) const { destroyVoxChunkTree(tree); }
};
using TreePtr = std::unique_ptr<VoxChunkTree, TreeDeleter>;

// Without ok a failed read fails the test; with ok the caller gets the result and judges it. The
// tree comes back in both cases, so after a failure it may hold only what was read so far.
TreePtr readTree(const std::vector<uint8_t>& bytes, bool* ok = nullptr)
{
    TreePtr tree(createVoxChunkTree(false, 9));
    MemoryReader reader(bytes.data(), bytes.size());
    const bool read = readVoxStream(tree.get(), reader, "test bytes");
    if (ok)
        *ok = read;
    else
        EXPECT_TRUE(read);
    return tree;
}

std::vector<uint8_t> fileBytes(const std::string& path)
{
    // A file that can't be opened gives an empty vector rather than an error, so a missing file
    // shows up as a mismatch in the caller.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Writes the tree through the real file writer and returns the file's bytes.
std::vector<uint8_t> writtenBytes(VoxChunkTree* tree, const std::string& name)
{
    const std::string path = voxScratchFolder() + "/" + name;
    EXPECT_TRUE(writeVoxFile(tree, path.c_str()));
    return fileBytes(path);
}

// Looks only at direct children of the root. The array parameter takes an id of exactly four
// letters plus its terminator, and the cast relies on T being the class the reader makes for that
// id, since nothing here checks it.
template <typename T>
const T* firstChild(const VoxChunkTree* tree, const char (&id)[5])
{
    for (const VoxChunk* c : tree->root->children)
        if (c->id == voxChunkId(id))
            return static_cast<const T*>(c);
    return nullptr;
}

// The game's palette manager for the duration of a test.
class ChunkTreeTest : public ::testing::Test {
protected:
    void SetUp() override { setPaletteManager(&mPalettes); }
    void TearDown() override { setPaletteManager(nullptr); }

    // A grid on the engine heap with the given palette; freed with the test.
    VoxelObject* makeObject(int32_t sx, int32_t sy, int32_t sz, const Palette* palette = nullptr)
    {
        VoxelObject* o = createVoxelObject();
        o->sizeX = sx, o->sizeY = sy, o->sizeZ = sz;
        // Zeroed, so a new grid is empty until fill or a conversion writes to it.
        o->voxels = static_cast<uint8_t*>(TAllocZeroedFunc(uint64_t(sx) * sy * sz + 1));
        // Entries 1 to 254 get distinct colours, red rising and blue falling with the index, so a
        // mixed-up index shows as a wrong colour. Entries 0 and 255 keep their defaults.
        Palette p;
        for (int i = 1; i < 255; i++)
            p.entries[i].color = TColor(float(i) / 255.0f, 0.5f, 1.0f - float(i) / 255.0f, 1.0f);
        o->paletteId = mPalettes.addPalette(palette ? *palette : p);
        mObjects.emplace_back(o, destroyVoxelObject);
        return o;
    }

    PaletteManager mPalettes{nullptr};
    std::vector<std::unique_ptr<VoxelObject, void (*)(VoxelObject*)>> mObjects;
};

// Both corners are inclusive: fill(o, 2, 2, 2, 7, 7, 7, 3) sets 6 × 6 × 6 = 216 voxels. Nothing
// checks the corners against the grid, so callers must stay inside it.
void fill(VoxelObject* o, int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1, uint8_t v)
{
    for (int32_t z = z0; z <= z1; z++)
        for (int32_t y = y0; y <= y1; y++)
            for (int32_t x = x0; x <= x1; x++)
                o->voxels[o->indexOf(x, y, z)] = v;
}

std::vector<std::string> sampleFiles()
{
    std::vector<std::string> out;
    const std::string folder = sampleVoxFolder();
    TArray<TString> names;
    if (!folder.empty())
        listFolder(TString(folder.c_str()), names, false);
    for (const TString& n : names)
        if (n.endsWith(".vox"))
            out.push_back(folder + "/" + n.c_str());
    return out;
}

} // namespace

// ---- Files through the tree ---------------------------------------------------------------------

TEST_F(ChunkTreeTest, SamplesWrittenFromTheTreeLoadUnchangedAndWalkTheSameInPython)
{
    // Each file is read and written three ways: straight, with its models compressed, and after
    // decompressing them again. All three results must convert to the same object as the original,
    // and the straight copies then go through the Python walk.
    std::vector<std::string> files = sampleFiles();
    if (files.empty()) {
        // Without the shared samples, a file of our own made by the builder stands in.
        VoxelObject* o = makeObject(20, 30, 12);
        // The block leaves empty margins in the grid and a second value sits inside it, so the
        // file has something to trim and more than one colour.
        fill(o, 2, 3, 1, 17, 25, 9, 12);
        fill(o, 5, 5, 5, 6, 6, 6, 200);
        files.push_back(voxScratchFolder() + "/built_for_tree.vox");
        ASSERT_TRUE(writeVoxObjectFile(TString(files.back().c_str()), *o, true, false, true));
    }
    std::string originals, copies;
    for (size_t k = 0; k < files.size(); k++) {
        const std::string& path = files[k];
        TreePtr tree(createVoxChunkTree(false, 9));
        ASSERT_TRUE(readVoxFile(tree.get(), path.c_str())) << path;
        // Numbered, because all copies are handed to the Python walk after the loop; the dense and
        // again files are compared at once and overwritten on the next pass.
        const std::string copy = voxScratchFolder() + "/tree_copy_" + std::to_string(k) + ".vox";
        ASSERT_TRUE(writeVoxFile(tree.get(), copy.c_str())) << path;
        originals += " '" + path + "'";
        copies += " '" + copy + "'";

        // The same object, palette and all, from the original and from the copy; and again after
        // the models went through the compressed form and back.
        VoxelObject* a = makeObject(1, 1, 1);
        ASSERT_TRUE(convertVoxFile(TString(path.c_str()), *a, true)) << path;
        ASSERT_TRUE(compressVoxTree(tree.get(), 6));
        EXPECT_TRUE(hasSkczChunk(tree.get()) || countVoxModels(tree.get()) == 0);
        const std::string dense = voxScratchFolder() + "/tree_dense.vox";
        ASSERT_TRUE(writeVoxFile(tree.get(), dense.c_str()));
        ASSERT_TRUE(decompressVoxTree(tree.get()));
        const std::string again = voxScratchFolder() + "/tree_again.vox";
        ASSERT_TRUE(writeVoxFile(tree.get(), again.c_str()));
        for (const std::string& written : {copy, dense, again}) {
            VoxelObject* b = makeObject(1, 1, 1);
            ASSERT_TRUE(convertVoxFile(TString(written.c_str()), *b, true)) << path;
            // Packs the three sizes into one number, which is unambiguous while the y and z sizes
            // are below 1000. An assert, because the memcmp below reads as many bytes from b as a
            // holds.
            ASSERT_EQ(a->sizeX * 1000000 + a->sizeY * 1000 + a->sizeZ, b->sizeX * 1000000 + b->sizeY * 1000 + b->sizeZ)
                << path;
            EXPECT_EQ(0, memcmp(a->voxels, b->voxels, uint64_t(a->getVoxelTotal()))) << path;
            // Index 0 is the empty voxel and has no material to compare.
            for (int i = 1; i < 256; i++)
                EXPECT_TRUE(a->getMaterial(i).isIdentical(b->getMaterial(i))) << path << " entry " << i;
        }
    }

    int status = 0;
    runCommand("python3 --version >/dev/null 2>&1", &status);
    if (status != 0)
        GTEST_SKIP() << "python3 is not installed; the independent chunk walk cannot run";
    // The walk prints per file what it found. Our palette chunk holds the 255 colours a file
    // can use (readers take the 256th as padding), so the colour count is left out.
    const auto walk = [&](const std::string& paths) {
        std::string printed = runCommand("python3 -S '" + std::string(SKV_SOURCE_DIR) +
                                             "/tests/world/vox_chunk_walk.py'" + paths, &status);
        EXPECT_EQ(status, 0) << printed;
        std::string kept;
        std::istringstream lines(printed);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("file ", 0) != 0 && line.rfind("colours ", 0) != 0)
                kept += line + "\n";
        return kept;
    };
    EXPECT_EQ(walk(originals), walk(copies));
}

TEST(ChunkTreeFormatTest, ChunksKeepWhatTheFormatSays)
{
    // An unknown chunk with children of its own comes back byte for byte.
    VoxBytes inner;
    inner.i32(7).i32(8).chunk("zKID");
    std::vector<uint8_t> kid = inner.file();
    // The first 20 bytes are the file's magic and version, 8 bytes, and the 12-byte header of
    // MAIN.
    kid.erase(kid.begin(), kid.begin() + 20); // the child chunk alone
    VoxBytes b;
    b.size(2, 2, 2).xyzi({{0, 0, 0, 3}, {1, 1, 1, 4}});
    // The id, a content size of 3, the children's size and then the three content bytes. Sizes are
    // little-endian; the child takes 12 + 8 = 20 bytes, so the lowest byte is enough for it.
    std::vector<uint8_t> unknown = {'z', 'U', 'N', 'K', 3, 0, 0, 0, uint8_t(kid.size()), 0, 0, 0, 9, 9, 9};
    unknown.insert(unknown.end(), kid.begin(), kid.end());
    std::vector<uint8_t> imap(255);
    for (int i = 0; i < 255; i++)
        imap[i] = uint8_t(255 - i);
    // 255 bytes and a four-byte 0 make 259 bytes of content, more than the 256 written back. The
    // first byte belongs to index 1, which is why map[1] is 255 below.
    b.bytes(imap.data(), imap.size()).i32(0).chunk("IMAP");
    // A transform frame with neither rotation nor translation nor frame index.
    b.i32(0).dict({{"_name", "_name"}}).i32(1).i32(-1).i32(0).i32(1).dict({}).chunk("nTRN");
    // A shape listing two models.
    b.i32(1).dict({}).i32(2).i32(0).dict({}).i32(1).dict({}).chunk("nSHP");
    // The unknown chunk goes at the end of MAIN, whose children size grows by its length.
    std::vector<uint8_t> file = b.file();
    file.insert(file.end(), unknown.begin(), unknown.end());
    // MAIN's children size sits at offset 16, after the magic, the version, MAIN's id and its
    // content size, four bytes each. Without the increase the appended chunk would lie outside
    // MAIN.
    int32_t children = 0;
    memcpy(&children, &file[16], 4);
    children += int32_t(unknown.size());
    memcpy(&file[16], &children, 4);
    TreePtr tree = readTree(file);

    const VoxChunk* raw = nullptr;
    for (const VoxChunk* c : tree->root->children)
        if (c->id != voxChunkId("SIZE") && c->id != voxChunkId("XYZI") && c->id != voxChunkId("IMAP") &&
            c->id != voxChunkId("nTRN") && c->id != voxChunkId("nSHP"))
            raw = c;
    ASSERT_NE(raw, nullptr);
    const std::vector<uint8_t> written = writtenBytes(tree.get(), "format.vox");
    EXPECT_NE(std::search(written.begin(), written.end(), unknown.begin(), unknown.end()), written.end())
        << "the unknown chunk and its child are written back byte for byte";

    const auto* map = firstChild<VoxChunk_IMAP>(tree.get(), "IMAP");
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->map[1], 255);
    // The id followed by 256 as a little-endian size: 0, 1, 0, 0. The map itself starts after the
    // 12-byte chunk header, so its last byte is at + 12 + 255.
    const char imapId[] = {'I', 'M', 'A', 'P', 0, 1, 0, 0};
    auto at = std::search(written.begin(), written.end(), imapId, imapId + 8);
    ASSERT_NE(at, written.end()) << "IMAP is written 256 bytes long";
    EXPECT_EQ(*(at + 12 + 255), 0) << "with its last byte 0";

    const auto* t = firstChild<VoxChunk_nTRN>(tree.get(), "nTRN");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->frames.count(), 1);
    EXPECT_TRUE(t->frames[0].isIdentityRotation());
    EXPECT_EQ(t->frames[0].translation[0] | t->frames[0].translation[1] | t->frames[0].translation[2], 0);
    EXPECT_EQ(t->frames[0].frameIndex, 0);
    ASSERT_NE(t->attributes.find("_name"), nullptr);
    EXPECT_TRUE(*t->attributes.find("_name") == "_name");

    const auto* shape = firstChild<VoxChunk_nSHP>(tree.get(), "nSHP");
    ASSERT_NE(shape, nullptr);
    // Of the two models the shape lists, the first is kept.
    EXPECT_EQ(shape->modelId, 0);
    TreePtr again = readTree(written);
    EXPECT_EQ(countVoxShapeNodes(again.get()), 1);
    EXPECT_EQ(countVoxModels(again.get()), 1);
}

TEST(ChunkTreeFormatTest, ScenelessFilesGetAShapeOnlyForASingleModel)
{
    VoxBytes one;
    one.size(1, 1, 1).xyzi({{0, 0, 0, 1}});
    TreePtr a = readTree(one.file());
    // The file has no scene chunks, so both nodes, one of them a shape, are made by the reader.
    ASSERT_EQ(a->root->nodes.count(), 2);
    EXPECT_TRUE(a->root->nodes[0]->name == "shape");
    EXPECT_EQ(countVoxShapeNodes(a.get()), 1);
    EXPECT_EQ(a->root->modelCount, 1);

    VoxBytes two;
    two.size(1, 1, 1).xyzi({{0, 0, 0, 1}}).size(1, 1, 1).xyzi({{0, 0, 0, 2}});
    TreePtr b = readTree(two.file());
    // With two models no scene is made up. The four children are two SIZE and two XYZI chunks,
    // which decompressing leaves in place.
    EXPECT_EQ(b->root->nodes.count(), 0);
    EXPECT_TRUE(decompressVoxTree(b.get())) << "no compressed model: nothing to do";
    EXPECT_EQ(b->root->children.count(), 4);
}

TEST(ChunkTreeFormatTest, SizeMeasuredWithoutWritingIsTheFileSize)
{
    VoxBytes b;
    b.size(3, 1, 1).xyzi({{0, 0, 0, 1}, {2, 0, 0, 5}});
    TreePtr tree = readTree(b.file());
    // The file actually written gives the reference size. The limit is exclusive, so a tree needs
    // at least one byte of headroom.
    const int64_t size = int64_t(writtenBytes(tree.get(), "measured.vox").size());
    EXPECT_FALSE(voxTreeFitsSize(tree.get(), size)) << "exactly the limit does not fit";
    EXPECT_TRUE(voxTreeFitsSize(tree.get(), size + 1));
}

TEST(ChunkTreeFormatTest, DamagedFilesFailWithAnErrorAndNeverCrash)
{
    // A valid file, from which the first three cases are made by a single damage each, so that a
    // failure points at that damage.
    VoxBytes good;
    good.size(2, 2, 2).xyzi({{0, 0, 0, 1}});
    good.transform(0, 1, "", "", "").shape(1, 0);
    const std::vector<uint8_t> bytes = good.file();

    struct Case {
        const char* what;
        std::vector<uint8_t> file;
    };
    std::vector<Case> cases;
    cases.push_back({"cut short", std::vector<uint8_t>(bytes.begin(), bytes.end() - 7)});
    std::vector<uint8_t> forged = bytes;
    // SIZE's header starts at byte 20, after the file header and MAIN's; its content size follows
    // the four id bytes, at 24. The bytes read 0x7fffffff, the largest int32_t, so adding it to a
    // position in 32 bits would overflow.
    forged[24] = 0xff, forged[25] = 0xff, forged[26] = 0xff, forged[27] = 0x7f; // SIZE's content size
    cases.push_back({"a content size past the end", forged});
    std::vector<uint8_t> magic = bytes;
    magic[0] = 'W';
    cases.push_back({"no magic", magic});
    VoxBytes hugeCount;
    // Both chunks have only four bytes of content but claim 2³¹ − 1 entries, so the reader has to
    // hold a count against the bytes that are left instead of allocating for it.
    hugeCount.size(2, 2, 2).i32(0x7fffffff).chunk("XYZI").i32(0x7fffffff).chunk("NOTE");
    cases.push_back({"a count larger than the file", hugeCount.file()});

    for (const Case& c : cases) {
        LogCapture log(LOG_ERROR);
        bool ok = true;
        TreePtr tree = readTree(c.file, &ok);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_TRUE(log.contains(".vox file") || log.contains("damaged")) << c.what;
    }

    // A transform that names itself as its child: the walk stops with a warning.
    VoxBytes loop;
    loop.size(1, 1, 1).xyzi({{0, 0, 0, 1}}).transform(0, 0, "", "", "");
    LogCapture log(LOG_WARNING);
    // Called without ok, so the read itself has to succeed: a loop costs a warning, not the file.
    TreePtr looped = readTree(loop.file());
    EXPECT_TRUE(log.contains("loops"));

    // A compressed model whose bytes do not inflate to its sizes gives no voxel list.
    VoxChunk_SKCZ bad;
    bad.sizeX = bad.sizeY = bad.sizeZ = 4;
    bad.compressedBytes = {1, 2, 3, 4};
    LogCapture quiet(LOG_ERROR);
    EXPECT_EQ(decompressSkczChunk(bad), nullptr);
    uint8_t dense[8] = {1, 0, 0, 0, 0, 0, 0, 9};
    // Compressed properly from 8 voxels and then made to claim 2 × 2 × 64 = 256, so here the bytes
    // are valid and only the length does not match.
    VoxChunk_SKCZ small(dense, 2, 2, 2, 9);
    small.sizeZ = 64; // claims more than it holds
    EXPECT_EQ(decompressSkczChunk(small), nullptr);
}

TEST(ChunkTreeFormatTest, AFailedWriteLeavesTheExistingFileAlone)
{
    const std::string path = voxScratchFolder() + "/kept.vox";
    writeScratchFile("kept.vox", {'o', 'l', 'd'});
    VoxBytes b;
    b.size(1, 1, 1).xyzi({{0, 0, 0, 1}});
    TreePtr tree = readTree(b.file());
    // A chunk whose children claim more than the format counts stops the write.
    VoxChunk* big = new VoxChunk(voxChunkId("zBIG"));
    big->raw.resize(16);
    tree->root->children.push(big);
    // Writes nothing but moves the position on by 2³¹ bytes, one more than an int32_t size can
    // hold, so the overflow is reached without using the memory.
    struct Huge : VoxChunk {
        Huge() : VoxChunk(voxChunkId("zHUG")) {}
        void write(ISerialize& s) override { s.seek(s.tell() + (int64_t(1) << 31)); }
    };
    big->children.push(new Huge());
    LogCapture log(LOG_ERROR);
    // The limit is as large as it can be, so the refusal comes from the chunk size alone.
    EXPECT_FALSE(voxTreeFitsSize(tree.get(), INT64_MAX));
    // release() hands the tree over, because writeVoxFileAndFree frees it; a TreePtr still holding
    // it would free it a second time.
    EXPECT_FALSE(writeVoxFileAndFree(TString(path.c_str()), tree.release()));
    EXPECT_EQ(fileBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_FALSE(fileExists(TString((path + ".tmp").c_str())));
}

// ---- Building trees from objects ------------------------------------------------------------------

TEST_F(ChunkTreeTest, ObjectsAreCutIntoModelsAndCentred)
{
    // Empty: no model, the palette, and the group with its transform.
    {
        TreePtr tree(buildVoxChunkTree(*makeObject(4, 4, 4), false, false, true, kMaxVoxFileSize));
        ASSERT_TRUE(tree);
        EXPECT_EQ(countVoxModels(tree.get()), 0);
        EXPECT_NE(firstChild<VoxChunk_RGBA>(tree.get(), "RGBA"), nullptr);
        // The node named grp is the transform, whose childId 1 is the group; the group's child
        // list is empty because there is no model.
        ASSERT_EQ(tree->root->nodes.count(), 2);
        EXPECT_TRUE(tree->root->nodes[0]->name == "grp");
        EXPECT_EQ(tree->root->nodes[0]->childId, 1);
        EXPECT_EQ(tree->root->nodes[1]->childIds.count(), 0);
    }
    // 300 long and full: two models, 256 and 44 wide.
    {
        // A model in the file holds at most 256 voxels along a side, so 300 is cut into 256 + 44.
        VoxelObject* o = makeObject(300, 2, 2);
        fill(o, 0, 0, 0, 299, 1, 1, 7);
        TreePtr tree(buildVoxChunkTree(*o, false, false, false, kMaxVoxFileSize));
        TreePtr read = readTree(writtenBytes(tree.get(), "long.vox"));
        TArray<TString> names;
        collectVoxShapeNames(read.get(), names); // shapes take their names from the file's walk
        ASSERT_EQ(names.count(), 2);
        EXPECT_TRUE(names[0] == "shape_0");
        EXPECT_TRUE(names[1] == "shape_1");
        TArray<int32_t> widths;
        for (const VoxChunk* c : read->root->children)
            if (c->id == voxChunkId("SIZE"))
                widths.push(static_cast<const VoxChunk_SIZE*>(c)->x);
        ASSERT_EQ(widths.count(), 2);
        EXPECT_EQ(widths[0], 256);
        EXPECT_EQ(widths[1], 44);
    }
    // 10 x 10 x 10 with voxels in 2..7: one model of 6, placed at (0, 0, 3).
    {
        VoxelObject* o = makeObject(10, 10, 10);
        fill(o, 2, 2, 2, 7, 7, 7, 3);
        TreePtr tree(buildVoxChunkTree(*o, false, false, false, kMaxVoxFileSize));
        const auto* size = firstChild<VoxChunk_SIZE>(tree.get(), "SIZE");
        ASSERT_NE(size, nullptr);
        EXPECT_EQ(size->x, 6);
        EXPECT_EQ(size->z, 6);
        TreePtr read = readTree(writtenBytes(tree.get(), "centred.vox"));
        const VoxSceneNode* shape = read->root->nodes.last();
        ASSERT_EQ(int(shape->kind), int(VoxSceneNodeKind::Shape));
        // x and y are centred on the origin, while z is half the model's height: 6 / 2 = 3 puts
        // its lowest layer at 0. The empty layers below the voxels do not count, or z would be 2 +
        // 3 = 5.
        EXPECT_EQ(shape->accumulated.translation[0], 0);
        EXPECT_EQ(shape->accumulated.translation[1], 0);
        EXPECT_EQ(shape->accumulated.translation[2], 3);
    }
    // The object's y becomes the file's z.
    {
        VoxelObject* o = makeObject(4, 6, 8);
        fill(o, 0, 0, 0, 3, 5, 7, 1);
        // The first flag swaps the axes, so 4 × 6 × 8 becomes 4 × 8 × 6 in the file; the second
        // asks for compressed models, which the last check looks for.
        TreePtr tree(buildVoxChunkTree(*o, true, true, false, kMaxVoxFileSize));
        const auto* size = firstChild<VoxChunk_SIZE>(tree.get(), "SIZE");
        EXPECT_EQ(size->y, 8);
        EXPECT_EQ(size->z, 6);
        EXPECT_TRUE(hasSkczChunk(tree.get()));
    }
    // A budget the file would reach is refused.
    {
        // 512 voxels at four bytes each need 2048 bytes in the voxel list alone, well past 600.
        VoxelObject* o = makeObject(8, 8, 8);
        fill(o, 0, 0, 0, 7, 7, 7, 1);
        EXPECT_EQ(buildVoxChunkTree(*o, false, false, false, 600), nullptr);
    }
}

TEST_F(ChunkTreeTest, PaletteEntriesBecomeColoursAndMaterials)
{
    Palette p;
    // Both emissions fit _emit × 10^(_flux − 1) with the values expected below: 32 × 1 = 32 for
    // entry 1 and 50 × 10 = 500 for entry 2.
    p.entries[1].emissive = 32.0f;
    p.entries[2].emissive = 500.0f;
    p.entries[3].generated = true;
    p.entries[3].color = TColor(0.5f, 0.5f, 0.5f, 1.0f);
    p.entries[4].color = TColor(0.2f, 0.4f, 0.6f, 0.5f);
    p.entries[4].shininess = 0.25f;
    p.entries[5].color = TColor(1.0f, 1.0f, 1.0f, 1.0f);
    p.entries[6].color = TColor(1.0f, 1.0f, 1.0f, 1.0f);
    p.entries[5].shininess = 0.5f;
    p.entries[5].reflectivity = 0.3f;
    p.entries[5].metallic = 1.0f;
    TreePtr tree(createVoxChunkTree(false, 9));
    addVoxPaletteChunks(tree.get(), p, true);

    const auto* rgba = firstChild<VoxChunk_RGBA>(tree.get(), "RGBA");
    EXPECT_EQ(rgba->colour[3], 0x01000000u) << "a generated entry: 0, 0, 0, 1";
    // Red is in the lowest byte. The channels are scaled by 255 and truncated: alpha 0.5 gives
    // 127.5 and so 127.
    EXPECT_EQ(rgba->colour[4], uint32_t(51 | 102 << 8 | 153 << 16 | 127u << 24));
    // Returns null for an index without a material. The value helper below uses the result
    // unchecked, so it is only for indices and keys that exist.
    auto matl = [&](int id) -> const VoxChunk_MATL* {
        for (const VoxChunk* c : tree->root->children)
            if (c->id == voxChunkId("MATL") && static_cast<const VoxChunk_MATL*>(c)->materialId == id)
                return static_cast<const VoxChunk_MATL*>(c);
        return nullptr;
    };
    auto value = [&](int id, const char* key) { return std::string(matl(id)->attributes.find(key)->c_str()); };
    EXPECT_EQ(value(1, "_type"), "_emit");
    EXPECT_EQ(atof(value(1, "_flux").c_str()), 1.0);
    EXPECT_EQ(atof(value(1, "_emit").c_str()), 32.0);
    EXPECT_EQ(atof(value(2, "_flux").c_str()), 2.0);
    EXPECT_EQ(atof(value(2, "_emit").c_str()), 50.0);
    EXPECT_EQ(matl(3), nullptr) << "generated entries get no material";
    EXPECT_EQ(value(4, "_type"), "_glass");
    EXPECT_EQ(value(5, "_type"), "_metal");
    // The expected _sp is 1 plus the reflectivity: 1 + 0.3.
    EXPECT_FLOAT_EQ(float(atof(value(5, "_sp").c_str())), 1.3f);
    EXPECT_EQ(value(6, "_type"), "_plastic");
}

// ---- Converting files into objects ---------------------------------------------------------------

TEST_F(ChunkTreeTest, ConversionPlacesTurnsAndRemapsLikeTheFileSays)
{
    // One model at the origin comes back unchanged; with the swap, (2, 3, 4) becomes (2, 4, 3).
    {
        VoxBytes b;
        b.size(2, 3, 4).xyzi({{0, 0, 0, 9}, {1, 2, 3, 10}});
        b.transform(0, 1, "", "", "0 0 0").shape(1, 0);
        const std::string path = writeScratchFile("convert_plain.vox", b.file());
        VoxelObject* plain = makeObject(1, 1, 1);
        ASSERT_TRUE(convertVoxFile(TString(path.c_str()), *plain, false));
        EXPECT_EQ(plain->sizeX * 100 + plain->sizeY * 10 + plain->sizeZ, 234);
        EXPECT_EQ(plain->voxels[plain->indexOf(0, 0, 0)], 9);
        EXPECT_EQ(plain->voxels[plain->indexOf(1, 2, 3)], 10);
        VoxelObject* swapped = makeObject(1, 1, 1);
        ASSERT_TRUE(convertVoxFile(TString(path.c_str()), *swapped, true));
        EXPECT_EQ(swapped->sizeX * 100 + swapped->sizeY * 10 + swapped->sizeZ, 243);
        // The swap is a turn, not a mirroring: object y is file z, and object z runs against file
        // y. File y 0 on a side of 3 lands at 3 − 1 − 0 = 2.
        EXPECT_EQ(swapped->voxels[swapped->indexOf(0, 0, 2)], 9);
        EXPECT_TRUE(swapped->getMaterial(255).color.r == 1.0f && swapped->getMaterial(255).color.a == 0.5f)
            << "index 255 is the translucent red of holes, used or not";
    }
    // Two overlapping shapes: the later one wins. A turned model: x runs along y.
    {
        VoxBytes b;
        b.size(2, 1, 1).xyzi({{0, 0, 0, 1}, {1, 0, 0, 1}});
        b.size(2, 1, 1).xyzi({{0, 0, 0, 2}, {1, 0, 0, 2}});
        // The group lists transform 2 before 4, so shape 5 with model 1 is placed last and its
        // value 2 stands in both voxels.
        b.transform(0, 1, "", "", "").group(1, {2, 4});
        b.transform(2, 3, "", "", "0 0 0").shape(3, 0);
        b.transform(4, 5, "", "", "0 0 0").shape(5, 1);
        const std::string path = writeScratchFile("convert_overlap.vox", b.file());
        VoxelObject* o = makeObject(1, 1, 1);
        ASSERT_TRUE(convertVoxFile(TString(path.c_str()), *o, false));
        EXPECT_EQ(o->voxels[0], 2);
        EXPECT_EQ(o->voxels[1], 2);

        VoxBytes t;
        t.size(2, 1, 1).xyzi({{0, 0, 0, 5}, {1, 0, 0, 6}});
        // Rotation byte 1: row 0 takes column 1 and row 1 column 0; a swap of x and y.
        t.transform(0, 1, "", "1", "0 0 0").shape(1, 0);
        const std::string turnedPath = writeScratchFile("convert_turned.vox", t.file());
        VoxelObject* turned = makeObject(1, 1, 1);
        ASSERT_TRUE(convertVoxFile(TString(turnedPath.c_str()), *turned, false));
        // The 2 × 1 × 1 model becomes 1 × 2 × 1, and the voxel at x = 1 must end at y = 1.
        EXPECT_EQ(turned->sizeX * 100 + turned->sizeY * 10 + turned->sizeZ, 121);
        EXPECT_EQ(turned->voxels[turned->indexOf(0, 0, 0)], 5);
        EXPECT_EQ(turned->voxels[turned->indexOf(0, 1, 0)], 6);
    }
    // The index map moves voxels with their colours; notes and materials name kinds and values.
    {
        VoxBytes b;
        b.size(1, 1, 3).xyzi({{0, 0, 0, 250}, {0, 0, 1, 3}, {0, 0, 2, 4}});
        b.transform(0, 1, "", "", "0 0 0").shape(1, 0);
        std::vector<uint8_t> rgba(1024, 0);
        // The chunk starts with the colour of index 1, so index i is at byte (i − 1) · 4. Each of
        // the three indices gets a different colour channel, so a mix-up would show.
        rgba[(250 - 1) * 4] = 200, rgba[(250 - 1) * 4 + 3] = 255;
        rgba[(3 - 1) * 4 + 1] = 100, rgba[(3 - 1) * 4 + 3] = 255;
        rgba[(4 - 1) * 4 + 2] = 50, rgba[(4 - 1) * 4 + 3] = 255;
        b.bytes(rgba.data(), 1020).chunk("RGBA");
        b.i32(1).str("$SK_ice").chunk("NOTE");
        // Index 3 has alpha 255 in the palette; the glass material's 0.5 overrides it and comes
        // out as 127/255.
        b.i32(3).dict({{"_type", "_glass"}, {"_alpha", "0.5"}}).chunk("MATL");
        b.i32(4).dict({{"_type", "_emit"}, {"_flux", "1"}, {"_emit", "32"}}).chunk("MATL");
        const std::string path = writeScratchFile("convert_materials.vox", b.file());
        VoxelObject* o = makeObject(1, 1, 1);
        ASSERT_TRUE(convertVoxFile(TString(path.c_str()), *o, false));
        EXPECT_EQ(o->getMaterial(250).kind, MATERIAL_ICE);
        EXPECT_FLOAT_EQ(o->getMaterial(250).color.r, 200.0f / 255.0f);
        EXPECT_FLOAT_EQ(o->getMaterial(3).color.a, 127.0f / 255.0f);
        EXPECT_FLOAT_EQ(o->getMaterial(4).emissive, 32.0f);
    }
}

TEST_F(ChunkTreeTest, AnObjectBuiltIntoATreeConvertsBackVoxelForVoxel)
{
    VoxelObject* o = makeObject(9, 14, 5);
    // x + y + z is at most 8 + 13 + 4 = 25, so the values written lie between 1 and 26. They
    // change with the position, so a shifted or turned result does not compare equal.
    for (int32_t z = 0; z < 5; z++)
        for (int32_t y = 0; y < 14; y++)
            for (int32_t x = 0; x < 9; x++)
                if ((x * 7 + y * 3 + z) % 4 == 0)
                    o->voxels[o->indexOf(x, y, z)] = uint8_t(1 + (x + y + z) % 200);
    fill(o, 0, 0, 0, 8, 0, 4, 17); // full faces so the tight box is the whole object
    fill(o, 0, 13, 0, 8, 13, 4, 17);
    for (bool compressed : {false, true}) {
        const std::string path = voxScratchFolder() + (compressed ? "/built_dense.vox" : "/built.vox");
        // The same swap flag is used for writing and for reading back, so the two turns cancel and
        // the bytes can be compared directly.
        ASSERT_TRUE(writeVoxObjectFile(TString(path.c_str()), *o, true, compressed, true));
        VoxelObject* back = makeObject(1, 1, 1);
        ASSERT_TRUE(convertVoxFile(TString(path.c_str()), *back, true));
        ASSERT_EQ(back->sizeX * 10000 + back->sizeY * 100 + back->sizeZ, 9 * 10000 + 14 * 100 + 5);
        EXPECT_EQ(0, memcmp(o->voxels, back->voxels, 9 * 14 * 5)) << (compressed ? "dense" : "plain");
        // Colours go through bytes, truncated: within one step of 1/255.
        for (int64_t v = 0; v < 9 * 14 * 5; v++)
            if (const uint8_t i = o->voxels[v]) {
                ASSERT_NEAR(back->getMaterial(i).color.b, o->getMaterial(i).color.b, 1.0f / 255.0f) << int(i);
            }
    }
}

TEST(VoxGridTest, PlaceGrowsTheGridAndKeepsWhatWasThere)
{
    VoxGrid grid(2, 2, 2);
    grid.voxels[grid.indexOf(1, 1, 1)] = 4;
    VoxGrid source(1, 1, 1);
    source.voxels[0] = 9;
    // x = −2 adds two columns in front, so the x size goes from 2 to 4, and z = 3 stretches z to
    // 4; y stays 2, hence 424. The old voxel moves from (1, 1, 1) to (3, 1, 1).
    ASSERT_TRUE(grid.place(source, VoxBounds{-2, 0, 3, -2, 0, 3}));
    EXPECT_EQ(grid.sizeX * 100 + grid.sizeY * 10 + grid.sizeZ, 424);
    EXPECT_EQ(grid.at(3, 1, 1), 4) << "old voxels move by the growth";
    EXPECT_EQ(grid.at(0, 0, 3), 9) << "a negative minimum counts as 0 after the growth";
    // The voxels now lie at z 1 and z 3, so trim cuts the empty layer 0: the z size falls to 3 and
    // the old voxel moves from (3, 1, 1) to (3, 1, 0).
    const VoxBounds tight = grid.trim();
    EXPECT_EQ(tight.minZ, 1) << "nothing below z = 1 after the growth";
    EXPECT_EQ(grid.sizeX * 100 + grid.sizeY * 10 + grid.sizeZ, 423);
    EXPECT_EQ(grid.at(3, 1, 0), 4);
    EXPECT_FALSE(grid.place(source, VoxBounds{1 << 21, 0, 0, 1 << 21, 0, 0})) << "too far to hold";
}
