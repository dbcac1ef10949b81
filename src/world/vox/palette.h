// Materials, material kinds and palettes. Every voxel is one byte, an index into the palette of
// its grid; a palette holds 256 materials plus the tint tables that the paint operation reads
// to step a voxel's colour toward a tint target. A Palette is a plain value (about 13 KB) that
// owns no memory and is copied whole; builders make palettes and hand them to the palette
// manager, which stores completed copies. No locks: one thread at a time per palette.
#pragma once

#include <cstdint>

#include "tlib/base/tmath.h"

// The kind of matter of a palette entry. Files, palette notes and scripts name kinds by the
// texts of materialKindName only.
enum MaterialKind : int32_t {
    MATERIAL_NONE = 0,
    MATERIAL_GLASS = 1,
    MATERIAL_WOOD = 2,
    MATERIAL_MASONRY = 3,
    MATERIAL_PLASTER = 4,
    MATERIAL_METAL = 5,
    MATERIAL_HEAVYMETAL = 6,
    MATERIAL_ROCK = 7,
    MATERIAL_DIRT = 8,
    MATERIAL_FOLIAGE = 9,
    MATERIAL_PLASTIC = 10,
    MATERIAL_HARDMETAL = 11,
    MATERIAL_HARDMASONRY = 12,
    MATERIAL_ICE = 13,
    MATERIAL_UNPHYSICAL = 14, // never solid
    MATERIAL_KIND_COUNT = 15,
};

// "none" .. "unphysical"; "" for a value outside 0..14.
const char* materialKindName(int32_t kind);
// The kind whose name equals the `length` bytes of `name` exactly (case counts); -1 for none.
int32_t materialKindFromName(const char* name, int32_t length);

// One palette entry.
struct Material {
    int32_t kind = MATERIAL_NONE;
    TColor color{1.0f, 1.0f, 1.0f, 1.0f}; // alpha 0: a free entry; below 1: translucent
    float reflectivity = 0.0f;
    float shininess = 0.0f; // 1 - roughness
    float metallic = 0.0f;
    float emissive = 0.0f;
    bool generated = false; // a tint variant that the palette added itself

    // Every field equal bit for bit (so -0 differs from 0, and a NaN equals the same NaN).
    bool isIdentical(const Material& other) const;
};

struct Palette {
    static constexpr int kEmptyIndex = 0;
    static constexpr int kUnphysicalIndex = 254;
    static constexpr int kHoleIndex = 255;
    static constexpr int kTargetCount = 3;
    static constexpr int kStepCount = 4;

    bool hasTransparency = false;
    Material entries[256];
    // [target][step][entry]: the index entry i becomes at step s toward target t.
    uint8_t tintTable[kTargetCount][kStepCount][256];
    // r, g, b and the strength in the fourth component.
    TColor tintTarget[kTargetCount];

    // Every field zero (every entry free), tint targets at their defaults: darkening (0.1, 0.1,
    // 0.1; 0.45), the ordinary paint (0.9, 0.7, 0.1; 1) and the custom colour (0, 0, 0; 0).
    Palette();

    // Fills free entries with blended copies of the palette's own entries (see the .cpp).
    void addTintVariants();
    // Recomputes tintTable for entries 1..254 from the entries and targets.
    void buildTintTables();
    // Target 2 becomes `target` (its alpha is the strength); then variants and tables follow.
    void setCustomTint(const TColor& target);
    // Copies the used entries of `source` into this palette; remap[k] receives the index that
    // source index k has here (0 when there was no room, 255 for 255).
    void mergeInto(const Palette& source, uint8_t remap[256]);

    // The entry blended toward target t at step s (1..4); alpha moves toward 1 only when asked.
    Material blend(int entry, int target, int step, bool blendAlpha) const;
};

// Distance between two entries: the sum of absolute differences of r, g, b, reflectivity,
// shininess and metallic.
float materialDistance(const Material& a, const Material& b);
