/*
 * Stores completed palettes in a growing array, where a palette's index is its identity, and
 * mirrors them into two textures with one row per palette. Adding a palette first looks for a
 * stored one that can serve it, and only otherwise makes tint variants and tables. Changes to the
 * stored palettes set the dirty flag, and updateTextures does its work only when that flag is set.
 * The save record is read and written field by field in one fixed order. Storage starts inside the
 * object and moves to the heap when it outgrows that.
 */
#include "world/vox/palettemanager.h"

#include <cstring>
#include <new>

#include "tlib/base/tbinary.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tmem/tmem.h"
#include "tlib/gfx/tcolor_functions.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/trenderer_context.h"

// Set from outside and not owned; the destructor only resets it.
static PaletteManager* gPaletteManager = nullptr;

PaletteManager* getPaletteManager()
{
    return gPaletteManager;
}

void setPaletteManager(PaletteManager* manager)
{
    gPaletteManager = manager;
}

// Indexed by kind. Glass and ice have alpha 0.5, so palettes recoloured with them count as
// transparent.
const TColor PaletteManager::kindDebugColors[MATERIAL_KIND_COUNT] = {
    {0.9f, 0.0f, 0.0f, 1.0f}, // none
    {0.9f, 0.9f, 0.9f, 0.5f}, // glass
    {1.0f, 0.7f, 0.4f, 1.0f}, // wood
    {1.0f, 0.5f, 0.0f, 1.0f}, // masonry
    {1.0f, 1.0f, 1.0f, 1.0f}, // plaster
    {0.5f, 0.5f, 0.5f, 1.0f}, // metal
    {0.0f, 0.5f, 1.0f, 1.0f}, // heavymetal
    {1.0f, 0.0f, 0.0f, 1.0f}, // rock
    {0.4f, 0.3f, 0.2f, 1.0f}, // dirt
    {0.0f, 1.0f, 0.0f, 1.0f}, // foliage
    {1.0f, 0.5f, 1.0f, 1.0f}, // plastic
    {0.5f, 0.5f, 1.0f, 1.0f}, // hardmetal
    {1.0f, 0.5f, 0.5f, 1.0f}, // hardmasonry
    {1.0f, 1.0f, 1.0f, 0.5f}, // ice
    {0.0f, 1.0f, 1.0f, 1.0f}, // unphysical
};

PaletteManager::PaletteManager(TRendererContext* renderer_) : slots(inlineSlots), renderer(renderer_) {}

PaletteManager::~PaletteManager()
{
    deleteTextureDeferred(mColorTexture);
    deleteTextureDeferred(mMaterialTexture);
    // The inline slots are part of the object and must not go to TFreeFunc.
    if (slots != inlineSlots)
        TFreeFunc(slots);
    // Another manager may have been set since, and its pointer must stay.
    if (gPaletteManager == this)
        gPaletteManager = nullptr;
}

void PaletteManager::reserve(int32_t n)
{
    // Capacity only grows. Growing moves the palettes, so references into slots do not survive it.
    if (n <= capacity)
        return;
    // Palettes are plain values: they move as bytes.
    Palette* block = static_cast<Palette*>(TAllocFunc(uint64_t(n) * sizeof(Palette)));
    memcpy(static_cast<void*>(block), slots, uint64_t(count) * sizeof(Palette));
    if (slots != inlineSlots)
        TFreeFunc(slots);
    slots = block;
    capacity = n;
}

Palette& PaletteManager::addEmpty()
{
    // The + 1 lets growth work from a capacity of 0 as well.
    if (count >= capacity)
        reserve(2 * capacity + 1);
    // Heap slots are raw memory, so the palette is constructed in place. The dirty flag is left to
    // the caller.
    Palette* p = new (&slots[count]) Palette();
    count++;
    return *p;
}

void PaletteManager::clear()
{
    // The storage is kept for the next palettes; the textures follow at the next updateTextures.
    count = 0;
    dirty = true;
}

// Used entries of `wanted` that a stored palette must hold unchanged to serve it.
static bool servesPalette(const Palette& stored, const Palette& wanted)
{
    // The test runs one way: a stored palette may hold further entries that the wanted one leaves
    // free. Used entries must match at the same index, because voxels refer to them by index.
    for (int k = 1; k <= 255; k++) {
        const Material& w = wanted.entries[k];
        if (!(w.color.a > 0.0f) || w.generated)
            continue;
        const Material& s = stored.entries[k];
        if (s.generated || !s.isIdentical(w))
            return false;
    }
    return true;
}

// Returns the index of a stored palette that serves this one, or of a new one at the end. The
// parameter is a copy because it is changed before it is stored.
int32_t PaletteManager::addPalette(Palette palette)
{
    Material& unphysical = palette.entries[Palette::kUnphysicalIndex];
    // Entry 254 is replaced by the fixed unphysical material before the search, since stored
    // palettes went through the same step and would otherwise not match. Its generated flag is
    // carried over.
    bool generated = unphysical.generated;
    unphysical = Material();
    unphysical.kind = MATERIAL_UNPHYSICAL;
    unphysical.color = TColor(0.9f, 0.9f, 0.9f, 1.0f);
    unphysical.reflectivity = 0.1f;
    unphysical.shininess = 0.2f;
    unphysical.generated = generated;

    // The match looks only at used entries that the palette did not generate, and tint variants
    // only fill free entries and are marked generated: the variants cannot change the answer,
    // so a palette that is already stored is found before any tint work is done.
    for (int32_t i = 0; i < count; i++)
        if (servesPalette(slots[i], palette))
            return i;

    palette.addTintVariants();

    palette.hasTransparency = false;
    for (int k = 1; k <= 255; k++)
        if (palette.entries[k].color.a < 1.0f)
            palette.hasTransparency = true;

    // The tables hold entry indices, so they are built once the variants are in place.
    palette.buildTintTables();
    // Taken before addEmpty raises the count, so it is the new palette's index.
    int32_t index = count;
    addEmpty() = palette;
    dirty = true;
    return index;
}

// ---- The save record ----------------------------------------------------------------------

void PaletteManager::write(BinWriter& w) const
{
    // The order and width of everything written here must match read, which has no field markers
    // to go by.
    w.writeUInt32(uint32_t(count));
    for (int32_t i = 0; i < count; i++) {
        const Palette& p = slots[i];
        for (const Material& e : p.entries) {
            w.writeUInt8(uint8_t(e.kind));
            w.writeColor(e.color);
            w.writeFloat(e.reflectivity);
            w.writeFloat(e.shininess);
            w.writeFloat(e.metallic);
            w.writeFloat(e.emissive);
            w.writeBool(e.generated);
        }
        w.writeBool(p.hasTransparency);
        w.writeBytes(p.tintTable, sizeof p.tintTable);
    }
}

bool PaletteManager::read(BinReader& r)
{
    uint32_t n = 0;
    r.readUInt32(n);
    // Saves before 1.4.1 hold no tables for the custom tint.
    bool twoTargets = r.version <= TVersion(1, 4, 0);
    // Two targets take 2 × 4 × 256 = 2048 bytes, three take 3072.
    uint64_t tableBytes = twoTargets ? 2 * Palette::kStepCount * 256 : sizeof(Palette::tintTable);

    // Slots are made as records arrive, never in advance from the stored count, so a damaged
    // count cannot size an allocation.
    int32_t oldCount = count;
    count = 0;
    dirty = true;
    bool badKind = false;
    for (uint32_t i = 0; i < n && !r.hasError(); i++) {
        // Slot indices are signed 32-bit numbers, so the loop ends before the cast could overflow.
        if (i >= 0x7fffffffu)
            break;
        Palette* p;
        if (int32_t(i) < oldCount) {
            p = &slots[i];
            count++;
        } else {
            p = &addEmpty();
        }
        for (Material& e : p->entries) {
            uint8_t kind = 0;
            r.readUInt8(kind);
            // The kind is later used as a table index, so an unknown one is replaced. The flag
            // keeps this to a single warning for the whole record.
            if (kind >= MATERIAL_KIND_COUNT) {
                badKind = true;
                kind = MATERIAL_NONE;
            }
            e.kind = kind;
            r.readColor(e.color);
            r.readFloat(e.reflectivity);
            r.readFloat(e.shininess);
            r.readFloat(e.metallic);
            r.readFloat(e.emissive);
            r.readBool(e.generated);
        }
        r.readBool(p->hasTransparency);
        // A reused slot may still hold the third target's old table, which the shorter record does
        // not overwrite.
        if (twoTargets)
            memset(p->tintTable, 0, sizeof p->tintTable);
        r.readBytes(p->tintTable, tableBytes);
    }
    if (badKind)
        TLog::printf(LOG_WARNING, "Palette record names material kinds outside 0..14; read as none");
    if (r.hasError()) {
        // The palette cut short is not kept.
        if (count > 0)
            count--;
        TLog::printf(LOG_ERROR, "Palette record is cut short: %u palettes announced, %d read", n, count);
        return false;
    }
    return true;
}

// ---- GPU mirror ----------------------------------------------------------------------------

void PaletteManager::updateTextures()
{
    if (!dirty)
        return;
    // A texture needs at least one row, even when no palette is stored.
    int32_t rows = count > 0 ? count : 1;
    uint64_t texels = 256ull * uint64_t(rows);
    uint32_t* colors = static_cast<uint32_t*>(TAllocFunc(texels * 4));
    uint32_t* materials = static_cast<uint32_t*>(TAllocFunc(texels * 4));
    if (count == 0) {
        // Nothing refers to the single row; give it defined bytes all the same.
        memset(colors, 0, texels * 4);
        memset(materials, 0, texels * 4);
    }
    auto unit = [](float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); };
    for (int32_t i = 0; i < count; i++) {
        for (int j = 0; j < 256; j++) {
            const Material& e = slots[i].entries[j];
            // Texel (j, i) is entry j of palette i.
            colors[i * 256 + j] = colorToRgba8(e.color);
            // Emissive is scaled by 1/32 to fit a byte channel: 8 is stored as 0.25, and 32 or
            // more as 1. A reader of the texture has to multiply by 32.
            materials[i * 256 + j] = colorToRgba8(TColor(unit(e.reflectivity), unit(e.shininess),
                                                         unit(e.metallic), unit(e.emissive * 0.03125f)));
        }
    }

    if (renderer) {
        TTextureDesc desc;
        desc.type = TTextureDesc::kType2D;
        desc.width = 256;
        desc.height = uint32_t(rows);
        desc.depth = 1;
        desc.mips = 1;
        // Colours use the sRGB format, which is decoded when sampled; the material values below
        // are plain numbers and need the linear one.
        desc.format = TTextureDesc::kFormatRGBA8UnormSrgb;
        TTexture* color = renderer->createTexture(&desc, colors, "PaletteManager::mColorTexture");
        deleteTextureDeferred(mColorTexture);
        mColorTexture = color;

        desc.format = TTextureDesc::kFormatRGBA8Unorm;
        TTexture* material = renderer->createTexture(&desc, materials, "PaletteManager::mMaterialTexture");
        deleteTextureDeferred(mMaterialTexture);
        mMaterialTexture = material;
    }
    // Cleared without a renderer too, so such a manager does not repeat the work until the next
    // change.
    dirty = false;
    TFreeFunc(colors);
    TFreeFunc(materials);
}

void PaletteManager::colorByMaterialKind(bool indestructibleOnly)
{
    // The stored materials are overwritten and no copy is kept, so the original look only returns
    // by loading the palettes again.
    for (int32_t i = 0; i < count; i++) {
        Palette& p = slots[i];
        for (int j = 0; j < 255; j++) {
            Material& e = p.entries[j];
            // An out-of-range kind is shown as none, which keeps the colour lookup inside its
            // table.
            int32_t kind = e.kind >= 0 && e.kind < MATERIAL_KIND_COUNT ? e.kind : MATERIAL_NONE;
            bool holeProof = kind == MATERIAL_NONE || kind == MATERIAL_HEAVYMETAL || kind == MATERIAL_ROCK;
            // In this mode the remaining kinds turn half-transparent black, so that none,
            // heavymetal and rock stand out. Every colour assigned here has an alpha of at least
            // 0.5, so formerly free entries count as used afterwards.
            if (indestructibleOnly && !holeProof)
                e.color = TColor(0.0f, 0.0f, 0.0f, 0.5f);
            else
                e.color = kindDebugColors[kind];
            e.reflectivity = e.shininess = e.metallic = e.emissive = 0.0f;
        }
        // The alphas have changed, so the flag is worked out anew.
        p.hasTransparency = false;
        for (int j = 1; j <= 254; j++)
            if (p.entries[j].color.a < 1.0f)
                p.hasTransparency = true;
    }
    dirty = true;
}
