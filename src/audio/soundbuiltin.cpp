// The built-in sound set: the banks and loops that engine code plays without any script, queued
// for loading on job workers when the game starts.
#include "audio/soundmanager.h"
#include "audio/taudio.h"
#include "tlib/base/tresource.h"
#include "world/vox/material_sound.h"

namespace {

// Queues the load of each built-in bank and loop, opens the under-water stream, and lists the
// whole set for callers. loadBanks goes through the materials by size, then through two tables of
// single sounds, and sets the spacing, range or fade rate of those that differ from the defaults.
// builtInBanks and builtInLoops name the same members again by hand, so a sound added to loadBanks
// has to be added there too, or whoever walks the lists will miss it.
const char* const kSizeSuffix[SoundManager::kSizes] = {"s", "m", "l"};
// Metres of full gain, by the same index as the suffixes: 6 for s, 8 for m, 10 for l, the last
// being a bank's default anyway.
const float kSizeRange[SoundManager::kSizes] = {6.0f, 8.0f, 10.0f};

}  // namespace

void SoundManager::loadBanks()
{
    const TString snd("snd");
    const TString none;
    // The paths are built from the material's name: for one named wood, size 0 gives
    // "wood/break-s0" and "wood/slide-s-loop". The 0 at the end of a bank's path makes its load
    // look for numbered siblings; a loop has one sample and no number.
    for (int m = 0; m < kMaterials; m++) {
        const TString name(soundMaterialName(m));
        for (int s = 0; s < kSizes; s++)
            queueBankLoad(&breakBanks[m][s], name + "/break-" + kSizeSuffix[s] + "0", snd, none);
        for (int s = 0; s < kSizes; s++)
            queueBankLoad(&hitBanks[m][s], name + "/hit-" + kSizeSuffix[s] + "0", snd, none);
        for (int s = 0; s < kSizes; s++)
            queueLoopLoad(&slideLoops[m][s], name + "/slide-" + kSizeSuffix[s] + "-loop", snd, none);
        // Only these two materials have a squeak. The other entries of squeakLoops are not queued
        // here and keep their default fade rate.
        if (m == SOUND_MATERIAL_WOOD || m == SOUND_MATERIAL_METAL) {
            queueLoopLoad(&squeakLoops[m], name + "/squeak-loop", snd, none);
            squeakLoops[m].fadeRate = 0.3f;
        }
        for (int s = 0; s < kSizes; s++) {
            // Set after the queue calls, as are the spacings and fade rates below, so a load has
            // to leave these fields alone for the values to last.
            hitBanks[m][s].range = kSizeRange[s];
            breakBanks[m][s].range = kSizeRange[s];
        }
        queueBankLoad(&stepBanks[m], name + "/step0", snd, none);
        // With no spacing pickVariant never refuses a step for coming too soon; jumps and landings
        // keep the default of 0.2 s.
        stepBanks[m].minInterval = 0.0f;
        queueBankLoad(&jumpBanks[m], name + "/jump0", snd, none);
        queueBankLoad(&landBanks[m], name + "/land0", snd, none);
    }

    struct BankEntry {
        SoundBank* bank;
        const char* path;
        float minInterval;  // < 0: the default
    };
    // A path ending in 0 loads a numbered family, one without it a single file: "tools/gun0" can
    // have variants, "tools/timebomb" has none. The array index is the size, 0 for s, 1 for m and
    // 2 for l, whatever the order of the rows.
    const BankEntry banks[] = {
        {&waterStep, "water/step0", 0.0f},
        {&waterJump, "water/jump0", -1.0f},
        {&waterLand, "water/land0", -1.0f},
        {&snowStep, "snow/step0", 0.0f},
        {&snowJump, "snow/jump0", -1.0f},
        {&snowLand, "snow/land0", -1.0f},
        {&gun, "tools/gun0", 0.0f},
        {&shotgun, "tools/shotgun0", -1.0f},
        {&launcher, "tools/launcher0", -1.0f},
        {&sledge, "tools/sledge0", -1.0f},
        {&plankAttach, "tools/plank-attach0", -1.0f},
        {&plankDetach, "tools/plank-detach0", -1.0f},
        {&wireAttach, "tools/wire-attach0", -1.0f},
        {&wireDetach, "tools/wire-detach0", -1.0f},
        {&timebomb, "tools/timebomb", -1.0f},
        {&boosterIgnition, "tools/booster-ignition", -1.0f},
        {&steroid, "tools/steroid", -1.0f},
        {&rifle, "tools/rifle0", -1.0f},
        {&scope, "tools/scope0", -1.0f},
        {&bulletPass, "bullet-pass0", -1.0f},
        {&bulletHit, "bullet-hit0", -1.0f},
        {&dryFire, "tools/dryfire0", 0.05f},
        {&grab, "grab0", -1.0f},
        {&throwBanks[0], "throw/s0", -1.0f},
        {&throwBanks[1], "throw/m0", -1.0f},
        {&throwBanks[2], "throw/l0", -1.0f},
        {&error, "error", -1.0f},
        {&toolSelect, "tool-select", 0.0f},
        {&toolSelectFail, "tool-select-fail", 0.0f},
        {&splashBanks[2], "water/splash-l0", -1.0f},
        {&splashBanks[1], "water/splash-m0", -1.0f},
        {&splashBanks[0], "water/splash-s0", -1.0f},
        {&lightSpark, "light/spark0", -1.0f},
        {&pickup, "pickup", -1.0f},
        {&clickDown, "clickdown", -1.0f},
        {&clickUp, "clickup", -1.0f},
        {&explosionBanks[0], "explosion/s0", -1.0f},
        {&explosionBanks[1], "explosion/m0", -1.0f},
        {&explosionBanks[2], "explosion/l0", -1.0f},
        {&outOfGas, "vehicle/outofgas", -1.0f},
        {&gearShift, "vehicle/gearshift0", -1.0f},
        {&ropeBreak, "rope-break0", -1.0f},
        {&screenOn, "screen-on", -1.0f},
        {&screenOff, "screen-off", -1.0f},
    };
    for (const BankEntry& e : banks) {
        queueBankLoad(e.bank, e.path, snd, none);
        // Zero is a spacing of its own (none at all), so the default is marked by a negative
        // number: gun gets 0, dryFire 0.05 s, and shotgun keeps 0.2 s.
        if (e.minInterval >= 0.0f)
            e.bank->minInterval = e.minInterval;
    }

    struct LoopEntry {
        SoundLoop* loop;
        const char* path;
        float fadeRate;  // < 0: the default
    };
    const LoopEntry loopList[] = {
        {&plankStretchLoop, "tools/plank-stretch-loop", -1.0f},
        {&wireStretchLoop, "tools/wire-stretch-loop", -1.0f},
        {&sprayLoop, "tools/spray-loop", -1.0f},
        {&extinguisherLoop, "tools/extinguisher-loop", -1.0f},
        {&blowtorchLoop, "tools/blowtorch-loop", -1.0f},
        {&blowtorchHitLoop, "tools/blowtorch-hit-loop", -1.0f},
        {&boosterLoop, "tools/booster-loop", -1.0f},
        {&leafblowerLoop, "tools/leafblower-loop", -1.0f},
        {&waterFloatLoop, "water/float-loop", 0.05f},
        {&fireLoop, "fire-loop", -1.0f},
        {&fireOutLoop, "fire-out-loop", 0.02f},
        {&reverseLoop, "vehicle/reverse-loop", -1.0f},
        {&reverseBeepLoop, "vehicle/reverse-beep-loop", -1.0f},
        {&gravelLoop, "vehicle/gravel-loop", -1.0f},
        {&skidLoop, "vehicle/skid-loop", -1.0f},
        {&skidGravelLoop, "vehicle/skid-gravel-loop", -1.0f},
        {&hydraulicLoop, "vehicle/hydraulic-loop", -1.0f},
        {&suspensionLoop, "vehicle/suspension-loop", -1.0f},
        {&brakeSqueakLoop, "vehicle/brake-squeak-loop", -1.0f},
    };
    for (const LoopEntry& e : loopList) {
        queueLoopLoad(e.loop, e.path, snd, none);
        // The rate is the largest change per fixed step, so fireOutLoop at 0.02 takes fifty steps
        // from silence to full gain, where a loop left at the default 0.1 takes ten.
        if (e.fadeRate >= 0.0f)
            e.loop->fadeRate = e.fadeRate;
    }

    // The under-water ambience is long: it streams, opened here and filed at once.
    underwaterLoop.openStream(resolveResourcePath("snd/ambience/underwater.ogg", none), worldGroup);
    underwaterLoop.fadeRate = 0.05f;
    fileLoop(&underwaterLoop);

    // The table's negative rate left this loop at its default, so the value set here holds: full
    // gain in two fixed steps, for a sound that has to follow its trigger closely.
    sprayLoop.fadeRate = 0.5f;
}

// Appends to `out` without clearing it, so a caller can gather several sets in one array. The
// pointers are to the manager's own members: they are not the caller's to delete and last no
// longer than the manager.
void SoundManager::builtInBanks(TArray<SoundBank*>& out)
{
    for (int m = 0; m < kMaterials; m++) {
        for (int s = 0; s < kSizes; s++) {
            out.push(&hitBanks[m][s]);
            out.push(&breakBanks[m][s]);
        }
        out.push(&stepBanks[m]);
        out.push(&jumpBanks[m]);
        out.push(&landBanks[m]);
    }
    SoundBank* singles[] = {&waterStep, &waterJump, &waterLand, &snowStep, &snowJump, &snowLand, &gun, &shotgun,
                            &launcher, &sledge, &plankAttach, &plankDetach, &wireAttach, &wireDetach, &timebomb,
                            &boosterIgnition, &steroid, &rifle, &scope, &bulletPass, &bulletHit, &dryFire, &grab,
                            &throwBanks[0], &throwBanks[1], &throwBanks[2], &error, &toolSelect, &toolSelectFail,
                            &splashBanks[0], &splashBanks[1], &splashBanks[2], &lightSpark, &pickup, &clickDown,
                            &clickUp, &explosionBanks[0], &explosionBanks[1], &explosionBanks[2], &outOfGas,
                            &gearShift, &ropeBreak, &screenOn, &screenOff};
    for (SoundBank* b : singles)
        out.push(b);
}

void SoundManager::builtInLoops(TArray<SoundLoop*>& out)
{
    for (int m = 0; m < kMaterials; m++) {
        for (int s = 0; s < kSizes; s++)
            out.push(&slideLoops[m][s]);
        // Pushed for every material, though loadBanks queues only wood's and metal's, so a caller
        // has to expect loops here that hold no sample.
        out.push(&squeakLoops[m]);
    }
    // The table's loops and underwaterLoop, which plays from a file stream: code that walks this
    // list cannot count on `sample` being set.
    SoundLoop* singles[] = {&plankStretchLoop, &wireStretchLoop, &sprayLoop, &extinguisherLoop, &blowtorchLoop,
                            &blowtorchHitLoop, &boosterLoop, &leafblowerLoop, &waterFloatLoop, &fireLoop,
                            &fireOutLoop, &reverseLoop, &reverseBeepLoop, &gravelLoop, &skidLoop, &skidGravelLoop,
                            &hydraulicLoop, &suspensionLoop, &brakeSqueakLoop, &underwaterLoop};
    for (SoundLoop* l : singles)
        out.push(l);
}
