/*
 * Compares, blends and merges palette materials, and prepares the tables that step a voxel toward
 * a tint target. An entry with alpha 0 is free, and most loops here skip or fill entries by that
 * mark. Tinting goes in a fixed order: the targets are set, addTintVariants fills free entries
 * with blended colours, and buildTintTables then picks the nearest entry for each step. Entries 0
 * and 255 take no part in tinting.
 */
#include "world/vox/palette.h"

#include <cmath>
#include <cstring>

#include "tlib/base/tarray.h"

// Indexed by MaterialKind, so the order must match the enum.
static const char* const kMaterialKindNames[MATERIAL_KIND_COUNT] = {
    "none", "glass", "wood", "masonry", "plaster", "metal", "heavymetal", "rock",
    "dirt", "foliage", "plastic", "hardmetal", "hardmasonry", "ice", "unphysical",
};

const char* materialKindName(int32_t kind)
{
    if (kind < 0 || kind >= MATERIAL_KIND_COUNT)
        return "";
    return kMaterialKindNames[kind];
}

int32_t materialKindFromName(const char* name, int32_t length)
{
    if (!name || length < 0)
        return -1;
    for (int32_t k = 0; k < MATERIAL_KIND_COUNT; k++) {
        const char* candidate = kMaterialKindNames[k];
        // The length is compared first, so name needs no terminator and a mere prefix does not
        // match.
        if (int32_t(strlen(candidate)) == length && memcmp(candidate, name, size_t(length)) == 0)
            return k;
    }
    return -1;
}

static bool sameBits(float a, float b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

bool Material::isIdentical(const Material& o) const
{
    // Fields are compared one by one because the struct may hold padding bytes with arbitrary
    // values.
    return kind == o.kind && sameBits(color.r, o.color.r) && sameBits(color.g, o.color.g) &&
           sameBits(color.b, o.color.b) && sameBits(color.a, o.color.a) &&
           sameBits(reflectivity, o.reflectivity) && sameBits(shininess, o.shininess) &&
           sameBits(metallic, o.metallic) && sameBits(emissive, o.emissive) && generated == o.generated;
}

float materialDistance(const Material& a, const Material& b)
{
    // Kind, alpha and emissive do not count here; the searches below check the kind themselves.
    return std::fabs(a.color.r - b.color.r) + std::fabs(a.color.g - b.color.g) + std::fabs(a.color.b - b.color.b) +
           std::fabs(a.reflectivity - b.reflectivity) + std::fabs(a.shininess - b.shininess) +
           std::fabs(a.metallic - b.metallic);
}

Palette::Palette()
{
    for (Material& e : entries) {
        e = Material();
        // A default Material has alpha 1 and would count as used, so alpha is set to 0 to mark the
        // entry free.
        e.color = TColor(0.0f, 0.0f, 0.0f, 0.0f);
    }
    memset(tintTable, 0, sizeof tintTable);
    tintTarget[0] = TColor(0.1f, 0.1f, 0.1f, 0.45f);
    tintTarget[1] = TColor(0.9f, 0.7f, 0.1f, 1.0f);
    tintTarget[2] = TColor(0.0f, 0.0f, 0.0f, 0.0f);
}

Material Palette::blend(int entry, int target, int step, bool blendAlpha) const
{
    const Material& src = entries[entry];
    const TColor& t = tintTarget[target];
    // The share of the target is a quarter per step, scaled by its strength. Step 2 toward target
    // 0 gives 0.5 × 0.45 = 0.225, so a red of 0.5 becomes 0.775 × 0.5 + 0.225 × 0.1 = 0.41.
    float f = float(step) * 0.25f * t.a;
    float k = 1.0f - f;
    Material m = src;
    m.color.r = k * src.color.r + f * t.r;
    m.color.g = k * src.color.g + f * t.g;
    m.color.b = k * src.color.b + f * t.b;
    // These three fade toward 0, while kind and emissive stay those of the source entry.
    m.reflectivity = k * src.reflectivity;
    m.shininess = k * src.shininess;
    m.metallic = k * src.metallic;
    if (blendAlpha)
        m.color.a = k * src.color.a + f;
    return m;
}

void Palette::addTintVariants()
{
    // Candidates are made from the entries as they are before any variant of this run lands,
    // so the list is fixed first and placed afterwards.
    TArray<Material> candidates;
    candidates.reserve(kTargetCount * 254 * kStepCount);
    for (int t = 0; t < kTargetCount; t++) {
        for (int i = 1; i <= 254; i++) {
            // Generated entries are not blended again, so repeated runs do not make variants of
            // variants.
            if (entries[i].generated || !(entries[i].color.a > 0.0f))
                continue;
            for (int s = 1; s <= kStepCount; s++) {
                Material m = blend(i, t, s, true);
                m.generated = true;
                candidates.push(m);
            }
        }
    }

    // Translucent variants go first so that they win the free entries when room is short.
    for (int pass = 0; pass < 2; pass++) {
        for (const Material& c : candidates) {
            bool translucent = c.color.a < 0.99f;
            if (translucent != (pass == 0))
                continue;
            float best = INFINITY;
            for (int k = 1; k <= 254; k++) {
                const Material& e = entries[k];
                if (e.kind != c.kind || !(e.color.a > 0.0f))
                    continue;
                float d = materialDistance(c, e);
                if (d < best)
                    best = d;
            }
            // A used entry of the same kind is already close enough, which includes variants
            // placed earlier in this run. A target of strength 0 therefore adds nothing: its
            // blends equal their sources, at distance 0.
            if (best < 0.1f)
                continue;
            // When no entry is free the candidate is dropped without a message.
            for (int k = 1; k <= 254; k++) {
                if (entries[k].color.a == 0.0f) {
                    entries[k] = c;
                    break;
                }
            }
        }
    }
}

void Palette::buildTintTables()
{
    for (int t = 0; t < kTargetCount; t++) {
        for (int i = 1; i <= 254; i++) {
            const Material& e = entries[i];
            if (!(e.color.a > 0.0f))
                continue;
            for (int s = 1; s <= kStepCount; s++) {
                // A glowing entry maps to itself, and below it is never chosen as the result for
                // another entry.
                if (e.emissive != 0.0f) {
                    tintTable[t][s - 1][i] = uint8_t(i);
                    continue;
                }
                Material b = blend(i, t, s, false);
                // Starting at i leaves the entry unchanged should no distance compare as smaller.
                // On a tie the lowest index wins, because the test is strict.
                int bestIndex = i;
                float bestDistance = INFINITY;
                for (int k = 1; k <= 254; k++) {
                    const Material& c = entries[k];
                    if (c.kind != e.kind || !(c.color.a > 0.0f) || c.emissive != 0.0f)
                        continue;
                    float d = materialDistance(b, c);
                    if (d < bestDistance) {
                        bestDistance = d;
                        bestIndex = k;
                    }
                }
                tintTable[t][s - 1][i] = uint8_t(bestIndex);
            }
        }
    }
}

void Palette::setCustomTint(const TColor& target)
{
    // The target must be set first because both calls read it, and the tables come last because
    // they index the entries that the variants add.
    tintTarget[2] = target;
    addTintVariants();
    buildTintTables();
}

void Palette::mergeInto(const Palette& source, uint8_t remap[256])
{
    // Entry 0 and source entries that are free or generated keep this 0.
    memset(remap, 0, 255);
    remap[255] = 255;
    for (int k = 1; k <= 254; k++) {
        const Material& s = source.entries[k];
        if (!(s.color.a > 0.0f) || s.generated)
            continue;
        int found = 0;
        // An identical entry is reused, so equal source materials share one index here.
        for (int d = 1; d <= 254 && !found; d++)
            if (entries[d].isIdentical(s))
                found = d;
        if (!found) {
            for (int d = 1; d <= 254; d++) {
                // Generated variants may be overwritten, as they can be made again. The tint
                // tables are not touched here, so they have to be rebuilt after a merge that
                // changes entries.
                if (entries[d].color.a == 0.0f || entries[d].generated) {
                    entries[d] = s;
                    found = d;
                    break;
                }
            }
        }
        remap[k] = uint8_t(found);
    }
}
