// Feeds arbitrary bytes to the haptic effect reader: the input is cut at the first "@@@\n" into an
// effect XML and the WAV file "sound.wav" beside it in a scratch folder (reached as a level
// folder), the effect is loaded, played plainly, directionally and as a clone, and two updates mix
// it into the output record; the load is charged to an account as a mod's file is. Broken files
// must give a failed load or an effect without keys, never a crash, a hang, an allocation sized
// by a header field, or a read outside the folder.
#include "fuzz_scratch.h"
#include "game/haptics.h"
#include "game/input/gameinput.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tstring.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Sends every relative data path nowhere, so that the built-in effects are not found and each
// run starts from an empty library (the scratch folder's paths are absolute and stay as they are).
class NoDataFolder : public TDataPathResolver {
public:
    TString resolveDataPath(const TString& path) override { return "/nonexistent-skv-data/" + path; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static NoDataFolder noData;
    static const std::string folder = [] {
        const std::string root = scratchFolder().c_str();
        createFolder((root + "/fx").c_str());
        ResourceManager::get().setLevelFolder(TString(root.c_str()) + "/fx");
        ResourceManager::get().setDataPathResolver(&noData);
        return root + "/fx";
    }();

    const uint8_t* end = data + size;
    const uint8_t* cut = end;
    for (const uint8_t* p = data; p + 4 <= end; p++)
        if (memcmp(p, "@@@\n", 4) == 0) {
            cut = p;
            break;
        }
    const uint8_t* wav = cut == end ? end : cut + 4;
    {
        TFileOutputStream effect(TString((folder + "/effect.xml").c_str()), false);
        effect.writeRaw(data, uint64_t(cut - data));
        TFileOutputStream sound(TString((folder + "/sound.wav").c_str()), false);
        sound.writeRaw(wav, uint64_t(end - wav));
    }

    // One manager for the whole run: making one loads the built-in library, which cost more
    // than the input. After each input it is put back to the state it had when made: no effect
    // playing, the library and tool bindings as built, the output scales and vibration as they
    // were, and no decoded sound kept (the sound file is rewritten for every input), so that
    // the next input meets a new manager and this one ends holding what it began with.
    static HapticManager& haptics = *new HapticManager();
    static const HapticManager::GameState noGame = haptics.game;
    static const THashMap<TString, HapticEffect> builtEffects = haptics.mLibrary.effects;
    static const THashMap<TString, ToolHapticBinding> builtTools = haptics.mToolEffects;
    static const uint8_t builtVibration = haptics.mVibration;
    const auto putBack = [] {
        haptics.game = noGame;
        haptics.mPlaying.clear();
        haptics.mLibrary.clear();  // the refusals too: the next input comes under the same name
        haptics.mLibrary.effects = builtEffects;
        haptics.mToolEffects = builtTools;
        haptics.mCurrentToolEffect = TString();
        haptics.mVibration = builtVibration;
        haptics.mLeftMotorScale = haptics.mRightMotorScale = 1.0f;
        haptics.forgetSounds();
        TCostAccount::of("fuzz").forgetRefusedWork();
    };

    Registry registry;
    GameInput input;
    haptics.game.registry = &registry;
    haptics.game.input = &input;
    const TString name("LEVEL/effect.xml");
    bool loaded = false;
    {
        // Charged as a mod's file is: admitted, bounded and metered, stopped with the allowance.
        TChargeTo charge(TCostAccount::of("fuzz"));
        loaded = haptics.mLibrary.loadFile(name);
    }
    if (loaded) {
        haptics.play(name, 1.0f);
        haptics.update(1.0f / 60.0f);
        haptics.playDirectional(haptics.cloneEffect(name), TTransform(), TVec3(1.0f, 0.0f, 0.0f), 0.7f);
        haptics.update(0.5f);
    }
    putBack();
    return 0;
}
