// Haptic effect files and the sound envelopes their "file" keys are made of.
#include <algorithm>
#include <cmath>

#include "audio/twav.h"
#include "game/haptics.h"
#include "game/tools.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tresumable_work.h"
#include "tlib/base/txml.h"
#include "tlib/gfx/tresource_image.h"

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

namespace {

// What parsing holds while it runs, for each byte of the file: the text's copy and the reader's
// nodes and attributes.
constexpr int64_t kParseBytesPerFileByte = 4;
// Work units (TCostAccount::spendWork, a few tens of ns each): one for every four keys copied into
// a curve, every sixteen bytes of samples read, and every eight comparisons of sorting the keys.
constexpr int64_t kKeysPerWorkUnit = 4;
constexpr int64_t kSampleBytesPerWorkUnit = 16;
constexpr int64_t kSortComparesPerWorkUnit = 8;
// Past this many keys a curve's keys are put in order first, so that the curve's own quicksort
// sees ordered keys whatever order the file gives its points (an order crafted against its pivot
// would make it quadratic). Below it the curve sorts them alone, as it always has.
constexpr int32_t kPresortKeys = 4096;

int64_t sortWorkUnits(int64_t keys)
{
    int64_t depth = 1;
    while ((int64_t(1) << depth) < keys)
        depth++;
    return 1 + keys * depth / kSortComparesPerWorkUnit;
}

// Curve keys by x, keys whose x is not a number last: an order for any bytes a file gives.
bool keyBefore(const TVec2& a, const TVec2& b)
{
    return !std::isnan(a.x) && (std::isnan(b.x) || a.x < b.x);
}

}  // namespace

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

// One load of an effect file: what its work read, kept until the library files it. The work
// runs on the caller's thread at one go, or on a thread of its own in slices; only one of the two
// threads runs at a time, so the work reads the library and the manager's sounds as the caller
// would.
struct HapticLibrary::PendingLoad {
    TCostAccount* account;  // who pays: the file's owner, else whoever asked
    TString path;
    ParseEnd end = ParseEnd::Stopped;
    int64_t fileBytes = 0;
    HapticEffect effect;
    // Last, so that work still going on is stopped before what it writes to goes.
    TResumableWork work;

    PendingLoad(HapticLibrary& library, const TString& name, const TString& ownFolder, const TString& file,
                TCostAccount* payer)
        : account(payer), path(file), work(payer, [this, &library, name, ownFolder] {
              end = library.readEffect(name, ownFolder, path, fileBytes, effect);
              return end == ParseEnd::Parsed;
          })
    {
    }
};

HapticLibrary::~HapticLibrary()
{
    dropPendingLoads();
}

void HapticLibrary::dropPendingLoads()
{
    for (auto& entry : mPending)
        delete entry.second;
    mPending.clear();
}

void HapticLibrary::clear()
{
    dropPendingLoads();
    for (auto& entry : mHeld)
        entry.second.account->release(entry.second.bytes);
    mHeld.clear();
    effects.clear();
    mRefused.clear();
}

void HapticLibrary::refuse(const TString& name, const TString& why)
{
    TLog::printf(LOG_WARNING, "%s", why.c_str());
    Refusal refusal;
    refusal.why = why;
    refusal.count = 1;
    mRefused.set(name, refusal);
}

bool HapticLibrary::refusedBefore(const TString& name)
{
    Refusal* refusal = mRefused.findValue(name);
    if (!refusal)
        return false;
    if (++refusal->count >= refusal->nextTold) {
        refusal->nextTold = refusal->nextTold > INT64_MAX / 10 ? INT64_MAX : refusal->nextTold * 10;
        TLog::printf(LOG_WARNING, "%s (the same %lld times so far)", refusal->why.c_str(), (long long)refusal->count);
    }
    return true;
}

bool HapticLibrary::loadFile(const TString& name, const TString& ownFolder)
{
    return load(name, ownFolder, 0) == Load::Loaded;
}

HapticLibrary::Load HapticLibrary::load(const TString& name, const TString& ownFolder, int64_t sliceNs,
                                        int64_t* spentNs)
{
    if (spentNs)
        *spentNs = 0;
    if (name.isEmpty())
        return Load::Failed;
    if (effects.contains(name)) {
        // Made meanwhile under the same name (CreateHaptic): a load of it has nothing to add.
        if (PendingLoad** going = mPending.findValue(name)) {
            delete *going;
            mPending.remove(name);
        }
        return Load::Loaded;
    }
    PendingLoad* pending = nullptr;
    if (PendingLoad** going = mPending.findValue(name)) {
        pending = *going;
    } else {
        if (refusedBefore(name))
            return Load::Failed;
        // A script's own file is opened as it stands; anything else by the resource rules, which
        // keep it inside the game's content (absolute paths are refused there).
        const TString path = ownFolder.isEmpty() ? resolveResourcePath(name) : name.mid(4);
        if (path.isEmpty())
            return Load::Failed;
        // The file's owner pays: a data override's mod, else whoever runs the load (a mod's
        // script, a level), else nobody (the game's own files).
        TCostAccount* owner = contentAccountOf(path);
        TCostAccount* payer = owner ? owner : TCostAccount::current();
        // A file that is not there, or whose work was stopped for its cost before (its refusal
        // counted here), starts no load: a script asking for it every tick costs a look-up.
        if (!fileExists(path))
            return Load::Failed;
        {
            TChargeTo charge(payer);
            if (TCostAccount::refusedBefore(path))
                return Load::Failed;
        }
        if (sliceNs > 0) {
            int32_t going = 0;
            for (const auto& entry : mPending)
                going += entry.second->account == payer ? 1 : 0;
            if (going >= kMaxLoadsInSlicesPerOwner)
                return Load::Loading;  // its turn comes at a later ask
        }
        pending = new PendingLoad(*this, name, ownFolder, path, payer);
        mPending.set(name, pending);
    }
    if (pending->work.resume(sliceNs > 0 ? sliceNs : INT64_MAX, spentNs) == TResumableWork::State::Working)
        return Load::Loading;
    mPending.remove(name);
    const bool loaded = finishLoad(name, *pending);
    delete pending;
    return loaded ? Load::Loaded : Load::Failed;
}

HapticLibrary::ParseEnd HapticLibrary::readEffect(const TString& name, const TString& ownFolder, const TString& path,
                                                  int64_t& fileBytes, HapticEffect& out)
{
    TCostAccount* account = TCostAccount::current();
    TWorkOn on(path);
    if (on.refused())
        return ParseEnd::Stopped;
    TFileInputStream file(path);
    if (!file.isOpen())
        return ParseEnd::Missing;
    fileBytes = int64_t(file.getSize());
    if (fileBytes > maxFileBytes)
        return ParseEnd::TooLarge;
    const int64_t parsing = fileBytes * kParseBytesPerFileByte;
    if (account &&
        !account->admit(parsing, "Haptic effect " + path, TString::format("%lld bytes", (long long)fileBytes)))
        return ParseEnd::Stopped;
    const ParseEnd end = parseBounded(file, int(fileBytes), name, ownFolder, out);
    if (account)
        account->release(parsing);
    return end;
}

bool HapticLibrary::finishLoad(const TString& name, const PendingLoad& load)
{
    const TString& path = load.path;
    switch (load.end) {
    case ParseEnd::Missing:
    case ParseEnd::Stopped:
        return false;  // nothing to refuse for: not there, or the allowance's WARNING named the file
    case ParseEnd::TooLarge:
        refuse(name, TString::format("Haptic effect %s refused: the file has %lld bytes, more than the %lld an effect "
                                     "file may have",
                                     path.c_str(), (long long)load.fileBytes, (long long)maxFileBytes));
        return false;
    case ParseEnd::Damaged:
        refuse(name, "Haptic effect file does not parse: " + path);
        return false;
    case ParseEnd::TooManyKeys:
        refuse(name, TString::format("Haptic effect %s refused: its curves have more than the %lld keys an effect may "
                                     "have",
                                     path.c_str(), (long long)maxEffectKeys));
        return false;
    case ParseEnd::Parsed:
        break;
    }
    // The definition's keys are held until the library is reloaded.
    const HapticEffect& effect = load.effect;
    int64_t keys = 0;
    for (int i = 0; i < 2; i++)
        keys += effect.motor[i].keyCount() + effect.trigger[i].keyCount();
    const int64_t held = keys * int64_t(sizeof(TVec2));
    TCostAccount* account = load.account;
    if (account && held > 0) {
        if (!account->admit(held, "Haptic effect " + path, TString::format("%lld keys", (long long)keys)))
            return false;
        mHeld.set(name, Held{account, held});
    }
    effects.set(name, effect);
    return true;
}

TString HapticLibrary::soundFileOf(const TString& name, const TString& ownFolder, const TString& src)
{
    if (src.isEmpty() || isAbsolutePath(src) || src.startsWith("\\") || src.contains(":")) {
        mOwner->warnSound(TString::format("Haptic sound file refused: \"%s\" in %s", src.c_str(), name.c_str()),
                          name + "\n" + src);
        return TString();
    }
    // "src" names a sound beside the effect file: joined to the folder of the effect's resource
    // path and resolved like any content path, so that it stays in the data or mod folder; for a
    // script's own file, joined inside the script's own folder.
    const int slash = name.findLast("/");
    const TString folder = slash >= 0 ? name.substring(0, slash + 1) : TString();
    if (ownFolder.isEmpty())
        return resolveResourcePath(folder + src);
    // The effect's own folder below the script's folder (resolvePath gave the effect's path in
    // the clean form of that folder); the sound is joined there and must not climb out.
    const TString root = cleanPath(ownFolder);
    const TString effectFolder = folder.mid(4);
    const TString below = effectFolder.startsWith(root + "/") ? effectFolder.mid(root.length()) : TString("/");
    return resolvePathInsideFolder(root, below + src);
}

bool HapticLibrary::parse(TInputStream& stream, int byteCount, const TString& name, HapticEffect& out)
{
    return parseBounded(stream, byteCount, name, TString(), out) == ParseEnd::Parsed;
}

HapticLibrary::ParseEnd HapticLibrary::parseBounded(TInputStream& stream, int byteCount, const TString& name,
                                                    const TString& ownFolder, HapticEffect& out)
{
    TXmlReader xml;
    if (!xml.parse(stream, byteCount) || !xml.isValid())
        return TCostAccount::workRefused() ? ParseEnd::Stopped : ParseEnd::Damaged;

    HapticEffect effect;
    int64_t effectKeys = 0;  // of every curve of the effect, later ones replacing earlier included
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
                    if (++effectKeys > maxEffectKeys) {
                        xml.leave();
                        return ParseEnd::TooManyKeys;
                    }
                    float pos[2] = {0.0f, 0.0f};
                    xml.getAttributeFloats("pos", pos, 2);
                    keys.push(TVec2(pos[0], pos[1]));
                } else if (child == "file") {
                    TString src;
                    xml.getAttribute("src", src);
                    int channel = 0;
                    xml.getAttributeInt("channel", channel);
                    const TString sound = soundFileOf(name, ownFolder, src);
                    if (sound.isEmpty())
                        continue;
                    const int32_t before = keys.count();
                    const HapticManager::Envelope got =
                        mOwner->appendEnvelope(sound, channel, keys, maxEffectKeys - effectKeys);
                    effectKeys += keys.count() - before;
                    if (got != HapticManager::Envelope::Appended) {
                        xml.leave();
                        return got == HapticManager::Envelope::Stopped ? ParseEnd::Stopped : ParseEnd::TooManyKeys;
                    }
                }
            }
            xml.leave();
            if (!TCostAccount::spendWork(sortWorkUnits(keys.count())))
                return ParseEnd::Stopped;
            if (keys.count() > kPresortKeys)
                std::stable_sort(keys.begin(), keys.end(), keyBefore);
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
    return ParseEnd::Parsed;
}

// ---- Sound envelopes ------------------------------------------------------------------------------

void HapticManager::warnSound(const TString& text, const TString& path)
{
    mSoundWarnings.print(LOG_WARNING, text, path);
}

bool HapticManager::decodeSound(const TString& path, DecodedSound& out, int64_t room, Envelope& end)
{
    end = Envelope::Appended;
    TFileInputStream file(path);
    if (!file.isOpen()) {
        warnSound("Haptic sound file not found: " + path, path);
        return false;
    }
    // The reader checks the header: channels, a rate above 0, 16 bits, and a data chunk that the
    // file really holds, so the sample buffer below is never sized by a field alone.
    TWavReader wav;
    if (!wav.open(file, file.getSize())) {
        warnSound("Haptic sound file is no usable WAV file: " + path, path);
        return false;
    }
    // The keys its envelope will have, known from the header before a sample is read (frame
    // counts and millisecond positions in 64 bits: frames × 1000 overflows 32 bits from about 36
    // minutes at 1 kHz, long before a file is too large to read).
    const int32_t count = wav.dataBytes / 2;
    const int64_t keyCount = int64_t(count) / wav.channels * 1000 / wav.sampleRate;
    if (keyCount > kMaxEnvelopeKeys) {
        warnSound("Haptic sound file too long for an envelope: " + path, path);
        return false;
    }
    if (keyCount > room) {
        end = Envelope::TooManyKeys;
        return false;
    }
    // The samples are held until the sounds are forgotten, charged to whoever loads them, and
    // read a piece at a time, each paid for from the running allowance before it is read.
    TCostAccount* account = TCostAccount::current();
    const int64_t held = int64_t(count) * 2;
    if (account && !account->admit(held, "Haptic sound file " + path, TString::format("%d samples", count)))
        return false;
    out.samples.resize(count);
    constexpr int64_t kPieceBytes = 64 << 10;
    uint8_t* to = reinterpret_cast<uint8_t*>(out.samples.data());
    for (int64_t done = 0; done < held;) {
        const int64_t piece = std::min(kPieceBytes, held - done);
        const bool paid = TCostAccount::spendWork(1 + piece / kSampleBytesPerWorkUnit);
        if (!paid || !file.readBytes(to + done, uint64_t(piece))) {
            if (paid)
                warnSound("Haptic sound file ends early: " + path, path);
            else
                end = Envelope::Stopped;
            if (account)
                account->release(held);
            return false;
        }
        done += piece;
    }
    out.channels = wav.channels;
    out.sampleRate = wav.sampleRate;
    out.envelopes.resize(out.channels);
    out.account = account;
    out.heldBytes = held;
    return true;
}

const TCurve* HapticManager::envelopeOf(const TString& path, int channel, int64_t room, Envelope& end)
{
    end = Envelope::Appended;
    DecodedSound* sound = mWavCache.findValue(path);
    if (!sound) {
        TWorkOn on(path);
        if (on.refused()) {
            end = Envelope::Stopped;
            return nullptr;
        }
        DecodedSound decoded;
        if (!decodeSound(path, decoded, room, end))
            return nullptr;
        // Another effect's load, run while this one paused between slices, may have decoded the
        // same sound: that one is kept, and what this decode held goes back.
        sound = mWavCache.findValue(path);
        if (sound) {
            if (decoded.account)
                decoded.account->release(decoded.heldBytes);
        } else {
            sound = &mWavCache.insert(path, static_cast<DecodedSound&&>(decoded))->second;
        }
    }
    const int32_t channels = sound->channels;
    const int64_t rate = sound->sampleRate;
    if (channels <= 0 || rate <= 0)
        return nullptr;
    const int c = channel < 0 ? 0 : (channel >= channels ? channels - 1 : channel);
    const int64_t sampleCount = sound->samples.count();
    const int64_t frames = sampleCount / channels;
    const int64_t keyCount = frames * 1000 / rate;
    if (keyCount > room) {
        end = Envelope::TooManyKeys;
        return nullptr;
    }
    if (sound->envelopes[c].keyCount() > 0)
        return &sound->envelopes[c];

    // The keys are held with the samples, for the same account.
    const int64_t keyBytes = keyCount * int64_t(sizeof(TVec2));
    if (sound->account && !sound->account->admit(keyBytes, "Haptic sound file " + path,
                                                 TString::format("%lld envelope keys", (long long)keyCount)))
        return nullptr;
    // A block of keys at a time pays for itself before it is made: a unit for each key and for
    // every eight samples it reads.
    constexpr int64_t kKeysPerBlock = 4096;
    const int64_t unitsPerKey = 1 + (rate / 1000) / 8;
    TCostAccount* account = sound->account;
    TArray<TVec2> keys;
    keys.reserve(int32_t(keyCount));
    const int16_t* samples = nullptr;
    for (int64_t i = 0; i < keyCount; i++) {
        if (i % kKeysPerBlock == 0) {
            if (!TCostAccount::spendWork(std::min(kKeysPerBlock, keyCount - i) * unitsPerKey)) {
                if (account)
                    account->release(keyBytes);
                end = Envelope::Stopped;
                return nullptr;
            }
            // The work may have paused there, and another load decoded a sound meanwhile: the
            // cache's entries may have moved.
            sound = mWavCache.findValue(path);
            samples = sound->samples.data();
        }
        const int64_t first = c + channels * (i * rate / 1000);
        int64_t last = c + channels * ((i + 1) * rate / 1000);
        if (last > sampleCount)
            last = sampleCount;
        float peak = 0.0f;
        for (int64_t s = first; s < last; s += channels) {
            const float v = std::fabs(float(samples[s])) / 32767.0f;
            if (v > peak)
                peak = v;
        }
        keys.push(TVec2(float(i) / float(keyCount), peak));
    }
    sound->envelopes[c] = TCurve(keys);
    sound->heldBytes += keyBytes;
    return &sound->envelopes[c];
}

TCurve HapticManager::soundEnvelope(const TString& path, int channel)
{
    Envelope end;
    const TCurve* envelope = envelopeOf(path, channel, kMaxEnvelopeKeys, end);
    return envelope ? *envelope : TCurve();
}

HapticManager::Envelope HapticManager::appendEnvelope(const TString& path, int channel, TArray<TVec2>& keys,
                                                      int64_t room)
{
    Envelope end;
    const TCurve* envelope = envelopeOf(path, channel, room, end);
    if (!envelope)
        return end;  // no keys: the sound said why, or a bound or the allowance ended the effect
    const int32_t count = envelope->keyCount();
    if (!TCostAccount::spendWork(1 + count / kKeysPerWorkUnit))
        return Envelope::Stopped;
    // Found again: the work may have paused at the spend while another load moved the cache's
    // entries. The envelope is made by now, so this spends nothing.
    envelope = envelopeOf(path, channel, room, end);
    keys.appendRange(envelope->keys().data(), count);
    return Envelope::Appended;
}

void HapticManager::dropSounds()
{
    // A load going on may hold a sound of the cache between its slices.
    mLibrary.dropPendingLoads();
    for (auto& entry : mWavCache)
        if (entry.second.account)
            entry.second.account->release(entry.second.heldBytes);
    mWavCache.clear();
}
