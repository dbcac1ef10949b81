/*
 * Checks palettes and the manager that stores them, using palettes built in memory. The palette
 * tests cover the tables that send an entry to its tinted counterpart, the variants generated into
 * free entries, and merging, which reports where each source index went. Where both calls are
 * made, variants are added before the tables are built, because a table can only point at an entry
 * that already exists. The manager tests then pass such palettes through addPalette and follow
 * them into shared storage, the save record, the two textures and the debug colours.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "../support/recording_renderer.h"
#include "tlib/base/tbinary.h"
#include "tlib/base/tstream.h"
#include "vox_test_support.h"
#include "world/vox/palette.h"
#include "world/vox/palettemanager.h"

namespace {

Material makeMaterial(int32_t kind, TColor color, float reflectivity = 0.0f, float emissive = 0.0f)
{
    Material m;
    m.kind = kind;
    m.color = color;
    m.reflectivity = reflectivity;
    m.emissive = emissive;
    return m;
}

// Adds the flag as 0 or 1 over entries 1 to 254; entries 0 and 255 stay out of the count.
int countGenerated(const Palette& p)
{
    int n = 0;
    for (int i = 1; i <= 254; i++)
        n += p.entries[i].generated;
    return n;
}

// An entry is free when its alpha is exactly 0, so glass at 0.5 already counts as used.
int countFree(const Palette& p)
{
    int n = 0;
    for (int i = 1; i <= 254; i++)
        n += p.entries[i].color.a == 0.0f;
    return n;
}

// Every entry 1..254 in use: alternating wood and metal along a grey ramp.
Palette fullPalette()
{
    Palette p;
    for (int i = 1; i <= 254; i++) {
        // Entry 127 gets grey 0.5 and entry 254 gets 1.0. No two entries share a grey, and alpha 1
        // throughout leaves no free place for a variant.
        float v = float(i) / 254.0f;
        p.entries[i] = makeMaterial(i % 2 ? MATERIAL_WOOD : MATERIAL_METAL, TColor(v, v, v, 1.0f));
    }
    return p;
}

} // namespace

TEST(PaletteTest, KindNamesAreExactAndCaseSensitive)
{
    EXPECT_STREQ(materialKindName(MATERIAL_HEAVYMETAL), "heavymetal");
    // Kind 15 is one past the last valid kind and must give an empty string; a null pointer would
    // fail this comparison too.
    EXPECT_STREQ(materialKindName(15), "");
    EXPECT_EQ(materialKindFromName("metal", 5), MATERIAL_METAL);
    EXPECT_EQ(materialKindFromName("Metal", 5), -1);
    // The length is passed along with the text, so a known name followed by one more letter must
    // not match on its prefix.
    EXPECT_EQ(materialKindFromName("metals", 6), -1);
    EXPECT_EQ(materialKindFromName("unphysical", 10), MATERIAL_UNPHYSICAL);
}

TEST(PaletteTest, NewPaletteIsFreeAndItsTablesAreLeftAlone)
{
    Palette p;
    EXPECT_EQ(countFree(p), 254);
    EXPECT_EQ(p.tintTarget[1], TColor(0.9f, 0.7f, 0.1f, 1.0f));
    // The 0xAB fill is a marker: with no entry in use the build has nothing to map, and a single
    // byte written anywhere in the tables would show up below.
    memset(p.tintTable, 0xAB, sizeof p.tintTable);
    p.buildTintTables();
    for (int t = 0; t < 3; t++)
        for (int s = 0; s < 4; s++)
            for (int i = 0; i < 256; i++)
                ASSERT_EQ(p.tintTable[t][s][i], 0xAB);
}

TEST(PaletteTest, TablesStayWithinKindAndPickTheNearestLowestEntry)
{
    Palette p = fullPalette();
    // Entry 1 blended all the way toward the ordinary paint target lands exactly on entry 3;
    // entry 4 holds the same colour but is metal, and entry 5 a wood duplicate of entry 3.
    p.entries[1] = makeMaterial(MATERIAL_WOOD, TColor(1, 1, 1, 1));
    p.entries[3] = makeMaterial(MATERIAL_WOOD, TColor(0.9f, 0.7f, 0.1f, 1));
    p.entries[4] = makeMaterial(MATERIAL_METAL, TColor(0.9f, 0.7f, 0.1f, 1));
    p.entries[5] = p.entries[3];
    // An emissive entry never moves.
    p.entries[7] = makeMaterial(MATERIAL_WOOD, TColor(0.2f, 0.2f, 0.2f, 1), 0.0f, 3.0f);
    Palette before = p;
    p.addTintVariants();
    EXPECT_EQ(memcmp(&before.entries, &p.entries, sizeof p.entries), 0) << "a full palette takes no variants";

    p.buildTintTables();
    // The indices are target, strength step and entry, so this is target 1 at its strongest step.
    // Entries 3 and 5 both match the blended colour exactly, and the lower index has to win the
    // tie.
    EXPECT_EQ(p.tintTable[1][3][1], 3);
    for (int t = 0; t < 3; t++)
        for (int s = 0; s < 4; s++) {
            EXPECT_EQ(p.tintTable[t][s][7], 7);
            for (int i = 1; i <= 254; i++)
                ASSERT_EQ(p.entries[p.tintTable[t][s][i]].kind, p.entries[i].kind) << t << " " << s << " " << i;
        }
}

TEST(PaletteTest, ZeroStrengthTargetsAddNothingAndMapEntriesToThemselves)
{
    Palette p;
    p.entries[10] = makeMaterial(MATERIAL_WOOD, TColor(0.5f, 0.2f, 0.1f, 1), 0.3f);
    p.entries[11] = makeMaterial(MATERIAL_ROCK, TColor(0.3f, 0.3f, 0.3f, 1));
    // A target's alpha is its strength. At 0 the blend returns the source colour unchanged, so
    // there is no new colour to add and the closest entry is the source itself.
    for (TColor& t : p.tintTarget)
        t.a = 0.0f;
    p.addTintVariants();
    EXPECT_EQ(countGenerated(p), 0);
    p.buildTintTables();
    for (int t = 0; t < 3; t++)
        for (int s = 0; s < 4; s++) {
            EXPECT_EQ(p.tintTable[t][s][10], 10);
            EXPECT_EQ(p.tintTable[t][s][11], 11);
        }
}

TEST(PaletteTest, TranslucentVariantsComeFirstAndAreMoreOpaque)
{
    Palette p = fullPalette();
    p.entries[1] = makeMaterial(MATERIAL_GLASS, TColor(0.2f, 0.6f, 0.9f, 0.5f));
    p.entries[2] = makeMaterial(MATERIAL_PLASTIC, TColor(0.9f, 0.1f, 0.1f, 1.0f));
    // Two free entries for many candidates: the translucent pass wins them.
    p.entries[200].color.a = 0.0f;
    // Clearing alpha alone frees an entry; its old kind and grey stay behind and must be
    // overwritten by the variant.
    p.entries[201].color.a = 0.0f;
    p.addTintVariants();
    for (int i : {200, 201}) {
        EXPECT_TRUE(p.entries[i].generated);
        EXPECT_EQ(p.entries[i].kind, MATERIAL_GLASS);
        EXPECT_GT(p.entries[i].color.a, 0.5f);
        // The variant lies between the source's 0.5 and full opacity: tinting makes glass denser
        // but leaves it translucent.
        EXPECT_LT(p.entries[i].color.a, 0.99f);
    }
}

TEST(PaletteTest, VariantsAreAddedOnceAndCustomTintsOnlyAddMore)
{
    Palette p;
    p.entries[1] = makeMaterial(MATERIAL_WOOD, TColor(0.6f, 0.4f, 0.2f, 1));
    p.addTintVariants();
    int first = countGenerated(p);
    EXPECT_GT(first, 0);
    Palette once = p;
    p.addTintVariants();
    EXPECT_EQ(memcmp(&once.entries, &p.entries, sizeof p.entries), 0) << "a second run adds nothing";

    int previous = first;
    for (TColor c : {TColor(0, 0, 1, 1), TColor(0, 1, 0, 1), TColor(1, 0, 1, 1)}) {
        Palette kept = p;
        p.setCustomTint(c);
        EXPECT_EQ(p.tintTarget[2], c);
        // A new tint may add nothing when no further variant is needed, so each step only rules
        // out a loss; the growth over all three tints is checked after the loop.
        EXPECT_GE(countGenerated(p), previous);
        previous = countGenerated(p);
        for (int i = 1; i <= 254; i++)
            if (kept.entries[i].generated) {
                // Earlier variants must keep both their index and their content, otherwise an
                // index recorded before the new tint would show another material.
                ASSERT_TRUE(kept.entries[i].isIdentical(p.entries[i]));
            }
    }
    EXPECT_GT(previous, first);
}

TEST(PaletteTest, MergeReusesIdenticalEntriesAndMapsTheRest)
{
    Palette source;
    source.entries[3] = makeMaterial(MATERIAL_WOOD, TColor(0.5f, 0.25f, 0.5f, 1));
    source.entries[4] = makeMaterial(MATERIAL_ROCK, TColor(0.1f, 0.1f, 0.1f, 1));
    source.entries[5] = source.entries[4];
    source.entries[5].generated = true; // variants are never merged
    source.entries[255] = makeMaterial(MATERIAL_NONE, TColor(1, 0, 0, 0.5f));

    Palette dest;
    dest.entries[9] = source.entries[4]; // already there
    dest.entries[1] = makeMaterial(MATERIAL_GLASS, TColor(1, 1, 1, 1));
    dest.entries[2] = makeMaterial(MATERIAL_GLASS, TColor(0, 1, 1, 1), 0, 0);
    dest.entries[2].generated = true; // a variant's place counts as free

    uint8_t remap[256];
    // A slot that the merge fails to write keeps 0x77 and cannot pass for the 0 that means empty.
    memset(remap, 0x77, sizeof remap);
    dest.mergeInto(source, remap);
    EXPECT_EQ(remap[0], 0);
    EXPECT_EQ(remap[255], 255);
    // Place 1 is held by glass and place 2 only by a variant, so source entry 3 lands in 2 and
    // replaces the variant.
    EXPECT_EQ(remap[3], 2);
    EXPECT_EQ(remap[4], 9);
    // Entry 5 equals entry 4 apart from its generated flag, so a 0 here instead of 9 shows that
    // the flag is checked before looking for a match.
    EXPECT_EQ(remap[5], 0);
    EXPECT_EQ(remap[100], 0);
    EXPECT_TRUE(dest.entries[2].isIdentical(source.entries[3]));

    // On a second merge both entries find their own copies, so the destination must not change.
    Palette again = dest;
    dest.mergeInto(source, remap);
    EXPECT_EQ(memcmp(&again.entries, &dest.entries, sizeof dest.entries), 0);

    // Here entries 1 to 254 are opaque greys of wood and metal: source entry 3 has neither a match
    // nor a free place.
    Palette full = fullPalette();
    full.mergeInto(source, remap);
    EXPECT_EQ(remap[3], 0) << "no room: voxels of that index become empty";
}

// ---- PaletteManager -----------------------------------------------------------------------------

namespace {

// The shade goes into entries 1 and 9, so equal shades give equal palettes and different shades
// give palettes that the manager must keep apart.
Palette modelPalette(float shade)
{
    Palette p;
    p.entries[1] = makeMaterial(MATERIAL_WOOD, TColor(shade, 0.3f, 0.2f, 1));
    p.entries[9] = makeMaterial(MATERIAL_FOLIAGE, TColor(0.1f, shade, 0.1f, 1));
    p.entries[255].color = TColor(1, 0, 0, 0.5f);
    return p;
}

// Without a renderer the manager still stores palettes, and updateTextures still clears the dirty
// flag, which the first test below relies on.
std::unique_ptr<PaletteManager> makeManager(TRendererContext* r = nullptr)
{
    return std::make_unique<PaletteManager>(r);
}

} // namespace

TEST(PaletteManagerTest, StoresEachPaletteOnceAndCompletesIt)
{
    auto m = makeManager();
    int32_t a = m->addPalette(modelPalette(0.5f));
    m->updateTextures(); // clears dirty
    // The flag was cleared just before, so it doubles as proof that finding an existing palette
    // changes nothing.
    EXPECT_EQ(m->addPalette(modelPalette(0.5f)), a);
    EXPECT_FALSE(m->isDirty());

    // Differences in free entries, tint targets or entry 254 do not make a new palette, nor
    // does a subset of the used entries.
    Palette variant = modelPalette(0.5f);
    variant.tintTarget[0] = TColor(1, 1, 1, 1);
    variant.entries[254] = makeMaterial(MATERIAL_ROCK, TColor(0, 0, 0, 1));
    EXPECT_EQ(m->addPalette(variant), a);
    Palette subset = modelPalette(0.5f);
    // The stored palette still has entry 9, so it can serve this smaller one without a new slot.
    subset.entries[9].color.a = 0.0f;
    EXPECT_EQ(m->addPalette(subset), a);

    int32_t b = m->addPalette(modelPalette(0.7f));
    EXPECT_NE(b, a);
    EXPECT_EQ(m->getCount(), 2);
    for (int32_t i : {a, b}) {
        // The manager writes entry 254 itself on adding, which is why the rock placed there in the
        // variant above made no difference.
        const Material& u = m->getPalette(i).entries[254];
        EXPECT_EQ(u.kind, MATERIAL_UNPHYSICAL);
        EXPECT_EQ(u.color, TColor(0.9f, 0.9f, 0.9f, 1));
        EXPECT_FLOAT_EQ(u.reflectivity, 0.1f);
        EXPECT_FLOAT_EQ(u.shininess, 0.2f);
        EXPECT_TRUE(m->getPalette(i).hasTransparency); // free entries and the hole entry
        EXPECT_GT(countGenerated(m->getPalette(i)), 0);
    }

    Palette opaque = fullPalette();
    // Entries 1 to 254 are opaque already, so with 255 at alpha 1 as well nothing is left to set
    // the transparency flag.
    opaque.entries[255].color = TColor(1, 1, 1, 1);
    EXPECT_FALSE(m->getPalette(m->addPalette(opaque)).hasTransparency);
}

TEST(PaletteManagerTest, GrowsPastTheInlineStorageKeepingIndices)
{
    auto m = makeManager();
    // The 257 different shades are one more than the 256 places held at first, so the last add
    // forces the storage to grow, to 513 = 2 × 256 + 1.
    for (int i = 0; i < 257; i++)
        ASSERT_EQ(m->addPalette(modelPalette(float(i) / 300.0f)), i);
    EXPECT_EQ(m->getCapacity(), 513);
    EXPECT_FLOAT_EQ(m->getPalette(0).entries[1].color.r, 0.0f);
    EXPECT_FLOAT_EQ(m->getPalette(256).entries[1].color.r, 256.0f / 300.0f);
    // The search for an equal palette must still work on the grown storage: shade 100/300 was
    // added as number 100.
    EXPECT_EQ(m->addPalette(modelPalette(100.0f / 300.0f)), 100);
}

namespace {
std::unique_ptr<TMemoryStream> writeRecord(const PaletteManager& m)
{
    auto s = std::make_unique<TMemoryStream>();
    BinWriter w(*s);
    m.write(w);
    return s;
}
} // namespace

TEST(PaletteManagerTest, SaveRecordRoundTripsAndHonoursOldVersions)
{
    auto m = makeManager();
    m->addPalette(modelPalette(0.2f));
    m->addPalette(modelPalette(0.4f));
    m->getPalette(1).setCustomTint(TColor(0, 0, 1, 0.8f));
    auto record = writeRecord(*m);
    // A 4-byte count, then for each palette 256 entries of 34 bytes, one more byte and 3 × 4 × 256
    // = 3072 table bytes: 11777 each, 23558 in all.
    EXPECT_EQ(record->getSize(), 4u + 2u * (256u * 34u + 1u + 3072u));

    auto fresh = makeManager();
    BinReader r(*record);
    // The version has to be set before reading, because it decides how many tint tables the reader
    // expects.
    r.version = TVersion::dataVersion();
    ASSERT_TRUE(fresh->read(r));
    ASSERT_EQ(fresh->getCount(), 2);
    for (int i = 0; i < 2; i++) {
        const Palette& a = m->getPalette(i);
        const Palette& b = fresh->getPalette(i);
        for (int k = 0; k < 256; k++)
            ASSERT_TRUE(a.entries[k].isIdentical(b.entries[k])) << i << " " << k;
        EXPECT_EQ(a.hasTransparency, b.hasTransparency);
        EXPECT_EQ(memcmp(a.tintTable, b.tintTable, sizeof a.tintTable), 0);
    }
    EXPECT_EQ(fresh->getPalette(1).tintTarget[2], TColor(0, 0, 0, 0)) << "targets are not saved";

    // A 1.4.0 record holds the tables of targets 0 and 1 only.
    auto one = makeManager();
    one->addPalette(modelPalette(0.3f));
    one->getPalette(0).setCustomTint(TColor(1, 0, 0, 1));
    auto full = writeRecord(*one);
    TMemoryStream old;
    // This keeps 10757 bytes: the count, the entries, the single byte and 2 × 4 × 256 = 2048 table
    // bytes. The last 1024, belonging to target 2, are left out.
    size_t cut = 4 + 256 * 34 + 1 + 2048;
    old.writeBytes(full->getData(), cut);
    old.writeUInt32(0xDEADBEEF); // whatever follows belongs to the next record
    BinReader oldReader(old);
    oldReader.version.parse("1.4.0");
    auto back = makeManager();
    ASSERT_TRUE(back->read(oldReader));
    // Getting the marker back shows that the reader stopped exactly at the end of the old record;
    // reading a third table would have swallowed it.
    EXPECT_EQ(old.readUInt32(), 0xDEADBEEFu);
    EXPECT_EQ(memcmp(back->getPalette(0).tintTable, one->getPalette(0).tintTable, 2048), 0);
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(back->getPalette(0).tintTable[2][0][i], 0);

    // Fewer palettes than held: the count drops, the storage stays.
    auto shorter = writeRecord(*one);
    BinReader again(*shorter);
    again.version = TVersion::dataVersion();
    ASSERT_TRUE(fresh->read(again));
    EXPECT_EQ(fresh->getCount(), 1);
    EXPECT_EQ(fresh->getCapacity(), 256);
}

TEST(PaletteManagerTest, DamagedRecordFailsWithoutTrustingItsCount)
{
    LogCapture log;
    auto m = makeManager();
    m->addPalette(modelPalette(0.2f));
    auto record = writeRecord(*m);
    // The record claims 2147483647 palettes but holds one. The capacity check below shows that no
    // storage is reserved on the strength of the claim.
    uint32_t huge = 0x7fffffff;
    memcpy(record->getData(), &huge, 4);
    // Entry 3 begins after the 4 count bytes and three entries of 34, at offset 106, and its kind
    // is its first byte.
    record->getData()[4 + 34 * 3] = 200; // kind byte of entry 3
    auto back = makeManager();
    BinReader r(*record);
    r.version = TVersion::dataVersion();
    EXPECT_FALSE(back->read(r));
    // The palette read before the data ran out is kept even though the read as a whole reports
    // failure.
    EXPECT_EQ(back->getCount(), 1);
    EXPECT_EQ(back->getCapacity(), 256);
    // A bad kind does not end the read: it is logged and the entry falls back to no material.
    EXPECT_EQ(back->getPalette(0).entries[3].kind, MATERIAL_NONE);
    EXPECT_TRUE(log.contains("cut short"));
    EXPECT_TRUE(log.contains("outside 0..14"));
}

TEST(PaletteManagerTest, TexturesMirrorThePalettes)
{
    RecordingRenderer gpu;
    // Declared after the renderer, so the manager is destroyed first, while the renderer it points
    // to still exists.
    auto m = makeManager(&gpu);
    m->clear();
    m->updateTextures();
    ASSERT_EQ(gpu.created.size(), 2u);
    EXPECT_EQ(gpu.created[0].name, "PaletteManager::mColorTexture");
    // The height is one row per palette but at least 1, so an empty manager still has textures.
    EXPECT_EQ(gpu.created[0].desc.height, 1u);
    EXPECT_EQ(gpu.created[0].desc.width, 256u);
    EXPECT_EQ(gpu.created[0].desc.format, TTextureDesc::kFormatRGBA8UnormSrgb);
    EXPECT_EQ(gpu.created[1].name, "PaletteManager::mMaterialTexture");
    EXPECT_EQ(gpu.created[1].desc.format, TTextureDesc::kFormatRGBA8Unorm);

    Palette p = modelPalette(0.5f);
    p.entries[1].emissive = 40.0f;
    p.entries[1].reflectivity = 0.5f;
    m->addPalette(p);
    m->addPalette(modelPalette(0.9f));
    m->updateTextures();
    m->updateTextures(); // nothing changed: nothing made
    // Two adds followed by one update make a single new pair, and the second update makes none: 2
    // + 2 = 4.
    ASSERT_EQ(gpu.created.size(), 4u);
    EXPECT_EQ(gpu.created[2].desc.height, 2u);
    // Row 0 is palette 0, and at 4 bytes per texel entry 1 starts at byte 4.
    const uint8_t* color = gpu.created[2].data.data() + 4 * 1;
    // Channels are cut off, not rounded: 0.5 × 255 = 127.5 gives 127, and 0.3 × 255 = 76.5 gives
    // 76.
    EXPECT_EQ(color[0], 127);
    EXPECT_EQ(color[1], 76);
    EXPECT_EQ(color[3], 255);
    const uint8_t* material = gpu.created[3].data.data() + 4 * 1;
    EXPECT_EQ(material[0], 127);
    EXPECT_EQ(material[3], 255) << "emissive 40 saturates";
    // Only the texture byte is limited; the palette keeps the full value.
    EXPECT_FLOAT_EQ(m->getPalette(0).entries[1].emissive, 40.0f);

    // The replaced textures are released once their frame is done.
    EXPECT_EQ(gpu.liveTextures, 4);
    gpu.finishFrame();
    EXPECT_EQ(gpu.liveTextures, 2);
    EXPECT_EQ(gpu.destroyed[0], "PaletteManager::mColorTexture");
}

TEST(PaletteManagerTest, DebugViewColoursByKind)
{
    auto m = makeManager();
    Palette p = modelPalette(0.5f);
    p.entries[20] = makeMaterial(MATERIAL_ROCK, TColor(0.3f, 0.3f, 0.3f, 1), 0.5f, 2.0f);
    m->addPalette(p);
    m->addPalette(modelPalette(0.8f));
    m->colorByMaterialKind(false);
    const Palette& a = m->getPalette(0);
    EXPECT_EQ(a.entries[1].color, PaletteManager::kindDebugColors[MATERIAL_WOOD]);
    EXPECT_EQ(a.entries[20].color, TColor(1, 0, 0, 1));
    EXPECT_EQ(a.entries[20].emissive, 0.0f);
    EXPECT_EQ(a.entries[255].color, TColor(1, 0, 0, 0.5f));
    EXPECT_EQ(a.entries[1].kind, MATERIAL_WOOD);

    // The second call works on palettes already recoloured, so it can tell wood from rock only
    // because the first call left the kinds alone.
    m->colorByMaterialKind(true);
    EXPECT_EQ(m->getPalette(1).entries[1].color, TColor(0, 0, 0, 0.5f)) << "wood breaks";
    EXPECT_EQ(m->getPalette(0).entries[20].color, TColor(1, 0, 0, 1)) << "rock does not";
    EXPECT_TRUE(m->getPalette(0).hasTransparency);
    EXPECT_TRUE(m->isDirty());
}
