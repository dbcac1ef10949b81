// Haptic effect files and the sound envelopes their "file" keys are made of.
#include <cmath>

#include "audio/twav.h"
#include "game/haptics.h"
#include "game/tools.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"
#include "tlib/base/txml.h"

const char* const kBuiltinHapticEffects[55] = {
    "haptic/blowtorch_hit_metal.xml",      "haptic/blowtorch_hit_wood.xml",     "haptic/blowtorch_tool.xml",
    "haptic/boat_damage.xml",              "haptic/boat_ground_water.xml",      "haptic/boat_tool.xml",
    "haptic/bomb_explode.xml",             "haptic/bomb_throw.xml",             "haptic/damage_fall.xml",
    "haptic/damage_explosion.xml",         "haptic/drag.xml",                   "haptic/extinguisher_start.xml",
    "haptic/extinguisher_use.xml",         "haptic/extinguisher_tool.xml",      "haptic/gun_fire.xml",
    "haptic/gun_hit.xml",                  "haptic/gun_tool.xml",               "haptic/leafblower_start.xml",
    "haptic/leafblower_use.xml",           "haptic/leafblower_tool.xml",        "haptic/rifle_fire.xml",
    "haptic/rifle_hit.xml",                "haptic/rifle_tool.xml",             "haptic/rocket_fire.xml",
    "haptic/rocket_hit.xml",               "haptic/rocket_tool.xml",            "haptic/shotgun_fire.xml",
    "haptic/shotgun_hit.xml",              "haptic/shotgun_tool.xml",           "haptic/sledge_hit_dirt.xml",
    "haptic/sledge_hit_glass.xml",         "haptic/sledge_hit_masonry.xml",     "haptic/sledge_hit_metal.xml",
    "haptic/sledge_hit_wood.xml",          "haptic/steroid_use.xml",            "haptic/vehicle_brake.xml",
    "haptic/vehicle_damage.xml",           "haptic/vehicle_damage_explosion.xml", "haptic/vehicle_damage_heavy.xml",
    "haptic/vehicle_ground_grass.xml",     "haptic/vehicle_ground_snow.xml",    "haptic/vehicle_rocket.xml",
    "haptic/vehicle_start.xml",            "haptic/vehicle_slip.xml",           "haptic/vehicle_tracks.xml",
    "haptic/vehicle_turbo.xml",            "haptic/vehicle_crane_hook.xml",     "haptic/vehicle_crane_drag.xml",
    "haptic/vehicle_turbo_tool.xml",       "haptic/vehicle_tracks_tool.xml",    "haptic/vehicle_truck_tool.xml",
    "haptic/vehicle_suv_tool.xml",         "haptic/vehicle_sport_tool.xml",     "haptic/vehicle_default_tool.xml",
    "haptic/ground_snow.xml",
};

const char* const kVehicleHapticEffects[15] = {
    "haptic/boat_damage.xml",          "haptic/boat_ground_water.xml",     "haptic/vehicle_brake.xml",
    "haptic/vehicle_damage.xml",       "haptic/vehicle_damage_explosion.xml", "haptic/vehicle_damage_heavy.xml",
    "haptic/vehicle_ground_grass.xml", "haptic/vehicle_ground_snow.xml",   "haptic/vehicle_rocket.xml",
    "haptic/vehicle_start.xml",        "haptic/vehicle_slip.xml",          "haptic/vehicle_tracks.xml",
    "haptic/vehicle_turbo.xml",        "haptic/vehicle_crane_hook.xml",    "haptic/vehicle_crane_drag.xml",
};

namespace {

// One key per millisecond: a sound longer than this (about 17 minutes), or one whose sample rate
// makes a short file span that long, is refused rather than sized into a huge envelope.
constexpr int64_t kMaxEnvelopeKeys = int64_t(1) << 20;

// The text of the current element (its first text node).
TString elementText(TXmlReader& xml)
{
    TString text;
    if (xml.enter()) {
        if (xml.isValid())
            text = xml.getValue();
        xml.leave();
    }
    return text;
}

// The "index" attribute as 0 or 1; false for anything else, a missing index included.
bool readIndex(const TXmlReader& xml, int& index)
{
    TString text;
    if (!xml.getAttribute("index", text) || !text.isInteger())
        return false;
    const int64_t v = text.toInt64();
    if (v != 0 && v != 1)
        return false;
    index = int(v);
    return true;
}

// Sets the parameter bytes that the children of an "adaptive_trigger" element give.
void readTriggerCommand(TXmlReader& xml, const TString& type, TriggerCommand& command)
{
    struct Param {
        const char* name;
        int byte;
        int lo, hi;
    };
    static const Param kFeedback[] = {{"position", 0, 0, 9}, {"strength", 1, 0, 8}};
    static const Param kWeapon[] = {{"start_position", 0, 2, 7}, {"end_position", 1, 3, 8}, {"strength", 2, 0, 8}};
    static const Param kVibration[] = {{"position", 0, 0, 9}, {"amplitude", 1, 0, 8}, {"frequency", 2, 0, 255}};

    const Param* params;
    int count;
    if (type == "feedback") {
        command.mode = TRIGGER_EFFECT_FEEDBACK;
        params = kFeedback;
        count = 2;
    } else if (type == "weapon") {
        command.mode = TRIGGER_EFFECT_WEAPON;
        params = kWeapon;
        count = 3;
    } else if (type == "vibration") {
        command.mode = TRIGGER_EFFECT_VIBRATION;
        params = kVibration;
        count = 3;
    } else {
        return;  // an unknown type changes nothing
    }
    for (bool more = xml.enter(); more && xml.isValid(); more = xml.next()) {
        const TString name = xml.getName();
        for (int i = 0; i < count; i++) {
            if (name != params[i].name)
                continue;
            const TString text = elementText(xml);
            // Read wide, so that a huge number clamps instead of wrapping.
            const int64_t v = text.toInt64();
            const int64_t value = v < params[i].lo ? params[i].lo : (v > params[i].hi ? params[i].hi : v);
            command.parameters[params[i].byte] = uint8_t(value);
        }
    }
    xml.leave();
}

}  // namespace

// ---- The library -------------------------------------------------------------------------------

void HapticLibrary::loadAll()
{
    for (const char* name : kBuiltinHapticEffects)
        loadFile(name);
    for (int id = 0; id < kToolCount; id++) {
        const TString tool = getToolId(id);
        mOwner->mToolEffects.set(tool, ToolHapticBinding{tool, "haptic/" + tool + "_tool.xml", 1.0f});
    }
    mOwner->mCurrentToolEffect = TString();
}

bool HapticLibrary::loadFile(const TString& name)
{
    if (name.isEmpty())
        return false;
    if (effects.contains(name))
        return true;
    const TString path = resolveResourcePath(name);
    if (path.isEmpty())
        return false;
    TFileInputStream file(path);
    if (!file.isOpen())
        return false;
    HapticEffect effect;
    if (!parse(file, int(file.getSize()), name, effect)) {
        TLog::printf(LOG_WARNING, "Haptic effect file does not parse: %s", path.c_str());
        return false;
    }
    effects.set(name, effect);
    return true;
}

bool HapticLibrary::parse(TInputStream& stream, int byteCount, const TString& name, HapticEffect& out)
{
    TXmlReader xml;
    if (!xml.parse(stream, byteCount) || !xml.isValid())
        return false;

    // "src" names a sound beside the effect file: joined to the folder of the effect's resource
    // path and resolved like any content path, so that it stays in the data or mod folder.
    const int slash = name.findLast("/");
    const TString folder = slash >= 0 ? name.substring(0, slash + 1) : TString();

    HapticEffect effect;
    for (bool more = xml.enter(); more && xml.isValid(); more = xml.next()) {
        const TString element = xml.getName();
        if (element == "lifetime") {
            const float v = elementText(xml).toFloat();
            effect.lifetime = std::isfinite(v) ? v : 0.0f;
        } else if (element == "keypoints") {
            TString type;
            xml.getAttribute("type", type);
            int index = 0;
            if ((type != "motor" && type != "trigger") || !readIndex(xml, index))
                continue;
            TArray<TVec2> keys;
            for (bool inner = xml.enter(); inner && xml.isValid(); inner = xml.next()) {
                const TString child = xml.getName();
                if (child == "point") {
                    float pos[2] = {0.0f, 0.0f};
                    xml.getAttributeFloats("pos", pos, 2);
                    keys.push(TVec2(pos[0], pos[1]));
                } else if (child == "file") {
                    TString src;
                    xml.getAttribute("src", src);
                    int channel = 0;
                    xml.getAttributeInt("channel", channel);
                    if (src.isEmpty() || isAbsolutePath(src) || src.startsWith("\\") || src.contains(":")) {
                        TLog::printf(LOG_WARNING, "Haptic sound file refused: \"%s\" in %s", src.c_str(), name.c_str());
                        continue;
                    }
                    const TString sound = resolveResourcePath(folder + src);
                    if (sound.isEmpty())
                        continue;
                    const TCurve envelope = mOwner->soundEnvelope(sound, channel);
                    keys.appendRange(envelope.keys().data(), envelope.keyCount());
                }
            }
            xml.leave();
            TCurve& curve = type == "motor" ? effect.motor[index] : effect.trigger[index];
            curve = TCurve(keys);
        } else if (element == "adaptive_trigger") {
            TString type;
            xml.getAttribute("type", type);
            int index = 0;
            if (!readIndex(xml, index))
                continue;
            readTriggerCommand(xml, type, effect.triggerCommand[index]);
        }
    }
    out = effect;
    return true;
}

// ---- Sound envelopes ------------------------------------------------------------------------------

bool HapticManager::decodeSound(const TString& path, DecodedSound& out)
{
    TFileInputStream file(path);
    if (!file.isOpen()) {
        TLog::printf(LOG_WARNING, "Haptic sound file not found: %s", path.c_str());
        return false;
    }
    // The reader checks the header: channels, a rate above 0, 16 bits, and a data chunk that the
    // file really holds, so the sample buffer below is never sized by a field alone.
    TWavReader wav;
    if (!wav.open(file, file.getSize())) {
        TLog::printf(LOG_WARNING, "Haptic sound file is no usable WAV file: %s", path.c_str());
        return false;
    }
    const int32_t count = wav.dataBytes / 2;
    out.samples.resize(count);
    if (count > 0 && !file.readBytes(out.samples.data(), uint64_t(count) * 2)) {
        TLog::printf(LOG_WARNING, "Haptic sound file ends early: %s", path.c_str());
        return false;
    }
    out.channels = wav.channels;
    out.sampleRate = wav.sampleRate;
    out.envelopes.resize(out.channels);
    return true;
}

TCurve HapticManager::soundEnvelope(const TString& path, int channel)
{
    DecodedSound* sound = mWavCache.findValue(path);
    if (!sound) {
        DecodedSound decoded;
        if (!decodeSound(path, decoded))
            return TCurve();
        sound = &mWavCache.insert(path, static_cast<DecodedSound&&>(decoded))->second;
    }
    const int32_t channels = sound->channels;
    const int64_t rate = sound->sampleRate;
    if (channels <= 0 || rate <= 0)
        return TCurve();
    const int c = channel < 0 ? 0 : (channel >= channels ? channels - 1 : channel);
    if (sound->envelopes[c].keyCount() > 0)
        return sound->envelopes[c];

    // Frame counts and millisecond positions in 64 bits: frames × 1000 overflows 32 bits from
    // about 36 minutes at 1 kHz, long before a file is too large to read.
    const int64_t sampleCount = sound->samples.count();
    const int64_t frames = sampleCount / channels;
    const int64_t keyCount = frames * 1000 / rate;
    if (keyCount > kMaxEnvelopeKeys) {
        TLog::printf(LOG_WARNING, "Haptic sound file too long for an envelope: %s", path.c_str());
        return TCurve();
    }
    TArray<TVec2> keys;
    keys.reserve(int32_t(keyCount));
    const int16_t* samples = sound->samples.data();
    for (int64_t i = 0; i < keyCount; i++) {
        const int64_t first = c + channels * (i * rate / 1000);
        int64_t end = c + channels * ((i + 1) * rate / 1000);
        if (end > sampleCount)
            end = sampleCount;
        float peak = 0.0f;
        for (int64_t s = first; s < end; s += channels) {
            const float v = std::fabs(float(samples[s])) / 32767.0f;
            if (v > peak)
                peak = v;
        }
        keys.push(TVec2(float(i) / float(keyCount), peak));
    }
    sound->envelopes[c] = TCurve(keys);
    return sound->envelopes[c];
}
