// The run's one store of palettes. A voxel grid names its palette by an index into it; every
// builder of grids hands its Palette to addPalette, which keeps identical palettes once and
// completes new ones (unphysical entry 254, tint variants, tint tables, transparency flag). The
// store is saved and loaded as one record of the binary save and mirrored to the GPU as two
// 256-wide textures with one row per palette. The game object owns it (about 3.3 MB, so it
// lives on the heap). No lock: the scene loading thread uses it while a level loads, the main
// thread otherwise; an add may move every palette, so getPalette references last until then.
#pragma once

#include <cstdint>

#include "world/vox/palette.h"

class BinReader;
class BinWriter;
class TRendererContext;
struct TTexture;

class PaletteManager {
public:
    static constexpr int32_t kInlineCount = 256;

    explicit PaletteManager(TRendererContext* renderer);
    ~PaletteManager();
    PaletteManager(const PaletteManager&) = delete;
    PaletteManager& operator=(const PaletteManager&) = delete;

    // Completes a copy of `palette` and stores it unless a stored palette already serves it;
    // returns the index of the palette to use.
    int32_t addPalette(Palette palette);
    // `index` must lie below getCount(); it is not checked.
    Palette& getPalette(int32_t index) { return slots[index]; }
    const Palette& getPalette(int32_t index) const { return slots[index]; }
    int32_t getCount() const { return count; }
    int32_t getCapacity() const { return capacity; }
    bool isValidIndex(int32_t index) const { return index >= 0 && index < count; }

    // Appends a new default palette and returns it.
    Palette& addEmpty();
    // Makes room for exactly n palettes when there is less.
    void reserve(int32_t n);
    // Forgets every palette; the storage and textures stay.
    void clear();

    void write(BinWriter& writer) const;
    // Replaces the store with the record. False (with a log line) when the record is short or
    // damaged; the palettes read whole up to that point are kept.
    bool read(BinReader& reader);

    // Rebuilds both textures when anything changed since the last call.
    void updateTextures();
    // Debug view: recolours every stored palette by material kind.
    void colorByMaterialKind(bool indestructibleOnly);

    TTexture* getColorTexture() const { return mColorTexture; }
    TTexture* getMaterialTexture() const { return mMaterialTexture; }
    bool isDirty() const { return dirty; }
    // Set by code that changed a stored palette in place (the coloured paint).
    void setDirty() { dirty = true; }

    // The debug colour of each material kind.
    static const TColor kindDebugColors[MATERIAL_KIND_COUNT];

private:
    int32_t count = 0;
    int32_t capacity = kInlineCount;
    Palette* slots;
    TTexture* mColorTexture = nullptr;
    TTexture* mMaterialTexture = nullptr;
    TRendererContext* renderer;
    bool dirty = false;
    Palette inlineSlots[kInlineCount];
};

// The game's palette manager, through which voxel grids find their palettes. The game object
// registers its manager when it is built and clears it when the manager ends.
PaletteManager* getPaletteManager();
void setPaletteManager(PaletteManager* manager);
