/*
 * Calls one anchor function from each file of natives so that the linker keeps them all, and holds
 * the conversion by which natives turn script numbers into integers within a range.
 */
#include "script/script_natives.h"

#include "script/script_userdata.h"
#include "script/ui/ui_natives.h"
#include "tlib/script/tluastack.h"

void linkScriptNatives()
{
    registerScriptUserdataTypes();
    linkCoreNatives();
    linkEntityNatives();
    linkLightNatives();
    linkScreenNatives();
    linkEventNatives();
    linkRegistryNatives();
    linkMathNatives();
    linkInputNatives();
    linkPlatformNatives();
    linkFlowNatives();
    linkJointNatives();
    linkBodyNatives();
    linkShapeNatives();
    linkShapeEditNatives();
    linkQueryNatives();
    linkPropertyNatives();
    linkSpawnNatives();
    linkPathNatives();
    linkPlayerNatives();
    linkCameraNatives();
    linkEnvironmentNatives();
    linkSavedShapeNatives();
    linkDebugNatives();
    linkVehicleNatives();
    linkSoundNatives();
    linkHapticNatives();
    linkParticleNatives();
    linkExplosionNatives();
    linkVolumeQueryNatives();
    linkFrameNatives();
    linkEffectNatives();
    linkRobotNatives();
    linkRadioNatives();
    linkUiCoreNatives();
}

int32_t scriptInt(double value, int32_t lo, int32_t hi)
{
    // NaN fails every comparison, so it would pass both bounds tests below and reach the cast,
    // which is undefined for it. A range of 1 to 15 gives 1, and -5 to -1 gives -1.
    if (value != value)
        return lo > 0 ? lo : hi < 0 ? hi : 0;
    if (value <= double(lo))
        return lo;
    if (value >= double(hi))
        return hi;
    // Only values strictly between the bounds get here: 3.9 becomes 3 and -3.9 becomes -3.
    return int32_t(value);
}

int32_t scriptIntArg(const TLuaStack& args, int32_t i, int32_t lo, int32_t hi)
{
    // getInt has already truncated and saturated the double, and NaN became 0.
    return scriptInt(double(args.getInt(i)), lo, hi);
}
