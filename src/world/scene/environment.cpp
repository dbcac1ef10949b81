/*
 * Keeps a level's sky, sun, ambient light, fog and weather settings and derives the light colours
 * from the sky image. Settings come from level XML, which changes only what it names, or from a
 * binary record whose fields are read in the order they were written. apply() then loads the sky
 * and computes the derived values; read() calls it itself, readXml() leaves it to the caller. A
 * sky asked for while running takes another path: askSky() opens a request and advanceAskedSky()
 * polls it until the sky is installed or refused. skyboxName keeps what was asked for, skyboxPath
 * what is shown.
 */
#include "world/scene/environment.h"

#include <cmath>
#include <cstring>

#include "tlib/base/tbinary.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tquat.h"
#include "tlib/base/tresource.h"
#include "tlib/base/txml.h"
#include "world/propertynames/propertynames.h"
#include "world/scene/skybox_cubemap.h"

namespace {

// Read once by each Environment as it is constructed, so a factory set later does not change
// environments that already exist.
SkyboxFactory gSkyboxFactory = nullptr;

// The sky of a build without a renderer: nothing loads, every direction is white.
class WhiteSky : public SkyboxCubemap {
public:
    // With this result apply() ends on the fallback path and still goes on to compute its colours
    // from the white samples below.
    bool load(const TString&) override { return false; }
    TColor sampleColor(const TVec3&) const override { return TColor(1.0f, 1.0f, 1.0f, 1.0f); }
    TColor sunColor() const override { return TColor(1.0f, 1.0f, 1.0f, 1.0f); }
    // With an automatic sun, apply() turns this zero vector and so leaves sunDirection at zero.
    TVec3 sunDirection() const override { return TVec3(0.0f, 0.0f, 0.0f); }
};

TString name(EnvironmentProperty p)
{
    return environmentPropertyToString(p);
}

// Reads up to n numbers of a property; false (member untouched) when it is absent or, with a
// WARNING, when a number is not finite.
bool readNumbers(const TXmlReader& xml, EnvironmentProperty p, float* out, int n)
{
    // Four slots, so n must not exceed 4. The zeros give a defined value to any entry the reader
    // does not fill.
    float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    const TString key = name(p);
    if (!xml.getAttributeFloats(key.c_str(), v, n))
        return false;
    // The whole set is checked before anything is copied, so one bad number cannot leave a colour
    // or vector half replaced.
    for (int i = 0; i < n; i++)
        if (!std::isfinite(v[i])) {
            TLog::printf(LOG_WARNING, "Environment property %s is not a finite number", key.c_str());
            return false;
        }
    for (int i = 0; i < n; i++)
        out[i] = v[i];
    return true;
}

bool readNumber(const TXmlReader& xml, EnvironmentProperty p, float& out)
{
    return readNumbers(xml, p, &out, 1);
}

bool readBool(const TXmlReader& xml, EnvironmentProperty p, bool& out)
{
    // The temporary string lives to the end of this expression, so the pointer is good for the
    // call but must not be kept.
    return xml.getAttributeBool(name(p).c_str(), out);
}

float largest(const TVec3& v)
{
    float m = v.x > v.y ? v.x : v.y;
    return m > v.z ? m : v.z;
}

} // namespace

void setSkyboxFactory(SkyboxFactory factory)
{
    gSkyboxFactory = factory;
}

SkyboxFactory skyboxFactory()
{
    return gSkyboxFactory;
}

// The sky object is owned by this environment. A missing factory, or one that returns null, gives
// the white sky, so mSkybox is not null and the other methods use it without a test.
Environment::Environment(TRendererContext* renderer)
{
    mSkybox = gSkyboxFactory ? gSkyboxFactory(renderer) : nullptr;
    if (!mSkybox)
        mSkybox = new WhiteSky();
}

Environment::~Environment()
{
    // The request was built with a reference to *mSkybox, so it has to go before the sky is
    // deleted.
    mAskedSky.reset();
    delete mSkybox;
}

// This version does no file work: it only carries the path along, and the whole load happens in
// install().
std::unique_ptr<SkyboxCubemap::Read> SkyboxCubemap::read(const TString& path)
{
    auto read = std::make_unique<Read>();
    read->path = path;
    return read;
}

bool SkyboxCubemap::install(std::unique_ptr<Read> read)
{
    // A null read counts as a failed install, which sends advanceAskedSky() to the fallback sky.
    return read && load(read->path);
}

// Meant to be called repeatedly with the same path. It starts a read only when the path differs
// from the one in progress, the one last refused and the one shown.
void Environment::askSky(const TString& name, const TString& path, TCostAccount* account, SkyPayer payer)
{
    if (mAskedSky && mAskedSky->path() == path)
        return;  // asked again at every tick: the read goes on
    if (path == mRefusedSky)
        return;  // it could not be read: the sky it fell back to stays, not read again each tick
    // A different sky replaces the request in progress; only one exists at a time.
    mAskedSky.reset();
    if (path == skyboxPath) {
        // The sky shown: nothing to read.
        skyboxName = name;
        changed = true;
        return;
    }
    mAskedSky = std::make_unique<AskedSky>(*mSkybox, name, path, account, std::move(payer));
}

// Polls the request and returns while it is still reading. Once it ends, name, path and `changed`
// are updated together; the derived colours are not recomputed here, that is apply()'s work.
void Environment::advanceAskedSky()
{
    if (!mAskedSky)
        return;
    const AskedSky::State state = mAskedSky->advance();
    if (state == AskedSky::State::Reading)
        return;
    // The asked name stays even if the sky fails below, so a save records what was wanted and not
    // the fallback.
    skyboxName = mAskedSky->name();
    skyboxPath = mAskedSky->path();
    // The state is tested first, so the result is taken only from a request that did not fail. An
    // install that fails is treated like a failed read.
    if (state == AskedSky::State::Failed || !mSkybox->install(mAskedSky->take())) {
        skyboxPath = kFallbackSkyboxPath;
        // Remembered so that askSky() ignores further asks for this path; reset() and read() clear
        // it. It must be copied before the request is dropped.
        mRefusedSky = mAskedSky->path();
    }
    mAskedSky.reset();
    changed = true;
}

// Sets the values that stand when the level XML omits an attribute, so it belongs before
// readXml(). It loads no image: the derived colours stay at these placeholders until apply().
void Environment::reset()
{
    mAskedSky.reset();
    mRefusedSky = TString();
    // The name is saved with the level and resolved again when it is read: a level that names
    // no sky keeps the default one by name.
    skyboxName = kDefaultSkybox;
    skyboxPath = resolveResourcePath(skyboxName, "env");
    skyboxTint = TColor(1.0f, 1.0f, 1.0f, 1.0f);
    skyboxBrightness = 1.0f;
    skyboxRotation = 0.0f;
    skyColor = TColor(1.0f, 1.0f, 1.0f, 1.0f);
    sunColor = TVec3(0.0f, 0.0f, 0.0f);
    sunColorTint = TColor(1.0f, 1.0f, 1.0f, 1.0f);
    sunDirection = TVec3(0.0f, 0.0f, 0.0f);
    // At 0 the sun gives no light: apply() multiplies the sun colour by this, so a level has to
    // set sunBrightness to get one.
    sunBrightness = 0.0f;
    sunSpread = 0.0f;
    sunLength = 32.0f;
    sunFogScale = 1.0f;
    sunGlare = 1.0f;
    // Lets apply() replace the zero direction above with the sky's own.
    autoSunDirection = true;
    ambientConstant = TColor(0.003f, 0.003f, 0.003f, 1.0f);
    ambient = 1.0f;
    ambientExponent = 1.3f;
    exposure = TVec2(0.0f, 10.0f);
    exposureScale = 1.0f;
    fogColor = TColor(1.0f, 1.0f, 1.0f, 1.0f);
    fogParams = TVec4(0.0f, 0.0f, 0.0f, 0.0f);
    fogScale = 1.0f;
    wetness = 0.0f;
    puddleAmount = 0.0f;
    puddleFrequency = 0.02f;
    nightLight = true;
    ambiencePath = "outdoor/field.ogg";
    ambienceVolume = 1.0f;
    ambienceMod = TString();
    rain = 0.0f;
    snowDirection = TVec3(0.0f, -1.0f, 0.0f);
    snowSpread = 0.0f;
    snowAmount = 0.0f;
    snowOnGround = false;
    wind = TVec3(0.0f, 0.0f, 0.0f);
    slippery = 0.0f;
    waterHurt = 0.0f;
}

// Overlays the attributes present on the current values. Some reads depend on earlier ones: sunDir
// uses the sky rotation and puddleamount uses wetness, so their order matters.
void Environment::readXml(const TXmlReader& xml)
{
    using P = EnvironmentProperty;
    if (xml.getAttribute(name(P::skybox).c_str(), skyboxName))
        skyboxPath = resolveResourcePath(skyboxName, "env");

    float v[4];
    // Only three numbers are taken; the tint's alpha keeps its value and passes on to skyColor.
    if (readNumbers(xml, P::skyboxtint, v, 3)) {
        skyboxTint.r = v[0];
        skyboxTint.g = v[1];
        skyboxTint.b = v[2];
    }
    readNumber(xml, P::skyboxbrightness, skyboxBrightness);
    if (readNumber(xml, P::skyboxrot, v[0]))
        skyboxRotation = v[0] * kDegreesToRadians;

    if (readNumbers(xml, P::constant, v, 4))
        ambientConstant = TColor(v[0], v[1], v[2], v[3]);
    readNumber(xml, P::ambient, ambient);
    // The number is stored first and then limited, so 0 becomes 0.1 and 50 becomes 10.
    if (readNumber(xml, P::ambientexponent, ambientExponent))
        ambientExponent = clampf(ambientExponent, 0.1f, 10.0f);

    if (readNumbers(xml, P::fogColor, v, 4))
        fogColor = TColor(v[0], v[1], v[2], v[3]);
    // The level gives start and end; the member keeps start and range.
    if (readNumbers(xml, P::fogParams, v, 4))
        fogParams = TVec4(v[0], v[1] - v[0], v[2], v[3]);

    if (readNumbers(xml, P::sunColorTint, v, 3)) {
        sunColorTint.r = v[0];
        sunColorTint.g = v[1];
        sunColorTint.b = v[2];
    }

    TString text;
    if (xml.getAttribute(name(P::sunDir).c_str(), text)) {
        if (text == "auto") {
            autoSunDirection = true;
        } else {
            // A written direction switches the automatic sun off, otherwise apply() would
            // overwrite it.
            autoSunDirection = false;
            TVec3 d(text.word(0).toFloat(), text.word(1).toFloat(), text.word(2).toFloat());
            if (!std::isfinite(d.x) || !std::isfinite(d.y) || !std::isfinite(d.z)) {
                TLog::print(LOG_WARNING, "Environment property sunDir is not a finite number");
                d = TVec3(0.0f, 0.0f, 0.0f);
            }
            // The inverse sky rotation is applied, as apply() does for the image's own sun, so a
            // written sun turns with the sky. skyboxRotation must already be in radians here.
            const TQuat q = TQuat::fromAxisAngle(kAxisY, skyboxRotation);
            sunDirection = TQuat::rotateInverse(q, normalize(d));
        }
    }

    readNumber(xml, P::sunFogScale, sunFogScale);
    readNumber(xml, P::sunBrightness, sunBrightness);
    readNumber(xml, P::sunSpread, sunSpread);
    readNumber(xml, P::sunLength, sunLength);
    readNumber(xml, P::sunGlare, sunGlare);

    if (readNumbers(xml, P::exposure, v, 2))
        exposure = TVec2(v[0], v[1]);
    readNumber(xml, P::brightness, exposureScale);

    readNumber(xml, P::wetness, wetness);
    // A fully wet level has no separate puddles: wetness 1 with puddleamount 0.5 stores 0. The
    // test runs only when puddleamount is given.
    if (readNumber(xml, P::puddleamount, puddleAmount) && wetness >= 1.0f)
        puddleAmount = 0.0f;
    // A size of 0.5 gives 0.01 / 0.5 = 0.02, the same frequency that reset() sets.
    if (readNumber(xml, P::puddlesize, v[0])) {
        // 0.01 / size: a size of 0 would make the frequency infinite, which the renderer would
        // carry into every wet surface. Such a size keeps the frequency it had.
        const float frequency = 0.01f / v[0];
        if (std::isfinite(frequency))
            puddleFrequency = frequency;
        else
            TLog::printf(LOG_WARNING, "Environment puddlesize %g is unusable; puddle frequency stays %g", double(v[0]),
                         double(puddleFrequency));
    }

    readNumber(xml, P::rain, rain);
    readBool(xml, P::nightlight, nightLight);

    if (xml.getAttribute(name(P::ambience).c_str(), text)) {
        ambiencePath = text.word(0);
        // Set before the optional second word is looked at, so a new sound does not inherit the
        // volume of the one before; a non-finite volume also ends at 1.
        ambienceVolume = 1.0f;
        if (text.wordCount() > 1) {
            const float volume = text.word(1).toFloat();
            if (std::isfinite(volume))
                ambienceVolume = volume;
        }
    }

    readNumber(xml, P::slippery, slippery);
    readNumber(xml, P::fogscale, fogScale);

    if (readNumbers(xml, P::snowdir, v, 4)) {
        snowDirection = normalize(TVec3(v[0], v[1], v[2]));
        snowSpread = v[3];
    }
    if (readNumbers(xml, P::snowamount, v, 2)) {
        snowAmount = v[0];
        // "0.5 2" gives speed 2, while "0.5 0" gives speed 0.5, so falling snow is not left
        // without a speed.
        snowSpeed = v[1] != 0.0f ? v[1] : v[0];
    }
    readBool(xml, P::snowonground, snowOnGround);
    if (readNumbers(xml, P::wind, v, 3))
        wind = TVec3(v[0], v[1], v[2]);
    if (readNumber(xml, P::waterhurt, waterHurt))
        waterHurt = clampf(waterHurt, 0.0f, 10.0f);
}

// Recomputes everything that depends on the sky image, the tint or the rotation. Run it after
// changing any of these; it works from the settings and not from its own earlier results, so it
// can be repeated.
void Environment::apply()
{
    // On failure the path itself is changed, so skyboxPath names the sky in use. The second result
    // is not tested: the sampling below runs either way.
    if (!mSkybox->load(skyboxPath)) {
        skyboxPath = kFallbackSkyboxPath;
        mSkybox->load(skyboxPath);
    }
    skyColor = TColor(skyboxTint.r * skyboxBrightness, skyboxTint.g * skyboxBrightness,
                      skyboxTint.b * skyboxBrightness, skyboxTint.a);
    const TQuat q = TQuat::fromAxisAngle(kAxisY, skyboxRotation);
    skyRotation = TMat3::fromQuat(q);

    // Four directions slanting upwards and one straight down stand for the whole sky; their
    // average, scaled by `ambient`, is the ambient light.
    static const TVec3 kSamples[5] = {TVec3(-1.0f, 1.0f, -1.0f), TVec3(1.0f, 1.0f, -1.0f), TVec3(1.0f, 1.0f, 1.0f),
                                      TVec3(-1.0f, 1.0f, 1.0f), TVec3(0.0f, -1.0f, 0.0f)};
    TVec3 sum(0.0f, 0.0f, 0.0f);
    for (const TVec3& d : kSamples) {
        // World directions are turned by q to look into the image. Directions that come out of it,
        // such as the sun's, are turned by the inverse.
        const TColor c = mSkybox->sampleColor(TQuat::rotate(q, normalize(d)));
        sum = sum + TVec3(c.r, c.g, c.b) * ambient;
    }
    sum = sum * (1.0f / 5.0f);
    ambientSkyColor = TVec3(sum.x * skyColor.r, sum.y * skyColor.g, sum.z * skyColor.b);

    if (autoSunDirection)
        sunDirection = TQuat::rotateInverse(q, mSkybox->sunDirection());

    const TColor sun = mSkybox->sunColor();
    sunColor = TVec3(sun.r * skyColor.r * sunColorTint.r, sun.g * skyColor.g * sunColorTint.g,
                     sun.b * skyColor.b * sunColorTint.b);
    // Only the sun's hue is kept; its strength is tied to the ambient light. A colour of (4, 2, 1)
    // with a largest ambient channel of 0.5 is scaled by 0.125 to (0.5, 0.25, 0.125), and a
    // sunBrightness of 2 then gives (1, 0.5, 0.25). The test for 0 avoids dividing by a black sun.
    const float m = largest(sunColor);
    if (m > 0.0f)
        sunColor = sunColor * (largest(ambientSkyColor) / m);
    else
        sunColor = TVec3(0.0f, 0.0f, 0.0f);
    sunColor = sunColor * sunBrightness;
}

// Turns a "RAW:" path inside a mod's folder into a mod id plus the path within that folder, so the
// record does not depend on where the mod is installed. For id "m" with folder "C:/mods/rain",
// "RAW:C:/mods/rain/sky/a.dds" becomes the prefix plus "m/sky/a.dds". Other paths come back
// unchanged.
TString Environment::pathForRecord(const TString& path, const TArray<TString>& modIds, const TArray<TString>& modFolders)
{
    if (!path.startsWith("RAW:"))
        return path;
    // Compared in their clean forms: a folder named with a trailing or doubled slash holds the
    // same files.
    const TString file = cleanPath(path.mid(4));
    int32_t found = -1;
    TString foundFolder;
    // The lists are parallel: entry i of each describes the same mod. The loop ends with the
    // shorter one.
    for (int32_t i = 0; i < modIds.count() && i < modFolders.count(); i++) {
        const TString folder = cleanPath(modFolders[i]);
        // The folder ends at a path component: a sibling whose name begins with it is another.
        if (modIds[i].isEmpty() || folder.isEmpty() || !file.startsWith(folder + "/"))
            continue;
        // When one mod's folder lies inside another's, the longer, more exact match wins; equal
        // lengths keep the first.
        if (found < 0 || folder.length() > foundFolder.length()) {
            found = i;
            foundFolder = folder;
        }
    }
    if (found < 0)
        return path;
    return TString(kModFilePrefix) + modIds[found] + "/" + file.mid(foundFolder.length() + 1);
}

// The reverse of pathForRecord()'s naming: "m/sky/a.dds" after the prefix splits at the first
// slash into "m" and "sky/a.dds". The outputs are written only on success.
bool Environment::splitModFile(const TString& text, TString& modId, TString& inFolder)
{
    const int32_t prefix = int32_t(strlen(kModFilePrefix));
    if (!text.startsWith(kModFilePrefix))
        return false;
    // A mod's id is a prefix and a folder's name: it holds no "/".
    const TString rest = text.mid(prefix);
    const int32_t slash = rest.findChar('/');
    // Refuses a text with no slash (-1), an empty id (0) and an id with nothing after its slash.
    if (slash <= 0 || slash + 1 >= rest.length())
        return false;
    modId = rest.substring(0, slash);
    inFolder = rest.mid(slash + 1);
    return true;
}

Environment::RecordPaths Environment::pathsForRecord(const TArray<TString>& modIds, const TArray<TString>& modFolders) const
{
    return RecordPaths{pathForRecord(skyboxName, modIds, modFolders), pathForRecord(ambiencePath, modIds, modFolders)};
}

// The order and types of these fields are the format: read() must take them in the same sequence,
// or every later field is misread. Null inRecord writes the names as they stand.
void Environment::write(BinWriter& w, const RecordPaths* inRecord) const
{
    w.writeString(inRecord ? inRecord->skybox : skyboxName);
    w.writeColor(skyboxTint);
    w.writeFloat(skyboxBrightness);
    w.writeFloat(skyboxRotation);
    w.writeVec3(sunColor);
    w.writeColor(sunColorTint);
    w.writeVec3(sunDirection);
    w.writeFloat(sunBrightness);
    w.writeFloat(sunSpread);
    w.writeFloat(sunLength);
    w.writeFloat(sunFogScale);
    w.writeFloat(sunGlare);
    w.writeBool(autoSunDirection);
    w.writeColor(ambientConstant);
    w.writeFloat(ambient);
    w.writeFloat(ambientExponent);
    w.writeVec2(exposure);
    w.writeFloat(exposureScale);
    w.writeColor(fogColor);
    w.writeVec4(fogParams);
    w.writeFloat(wetness);
    w.writeFloat(puddleAmount);
    w.writeFloat(puddleFrequency);
    w.writeFloat(rain);
    w.writeBool(nightLight);
    w.writeString(inRecord ? inRecord->ambience : ambiencePath);
    w.writeFloat(ambienceVolume);
    w.writeFloat(slippery);
    w.writeFloat(fogScale);
    w.writeVec3(snowDirection);
    w.writeFloat(snowSpread);
    w.writeFloat(snowAmount);
    w.writeFloat(snowSpeed);
    w.writeBool(snowOnGround);
    w.writeVec3(wind);
    w.writeFloat(waterHurt);
}

void Environment::read(BinReader& r, ModFileFinder* modFiles)
{
    // A request or refusal from the earlier state must not replace or block the sky of this
    // record.
    mAskedSky.reset();
    mRefusedSky = TString();
    r.readString(skyboxName);
    // Earlier builds saved an empty name for a level that named no sky: the default one.
    if (skyboxName.isEmpty())
        skyboxName = kDefaultSkybox;
    TString file, modId;
    if (modFiles && TVersion(1, 5, 2) < r.version && modFiles->find("Sky", "shown", skyboxName, file, modId)) {
        // A sky of a mod's folder, named again as the mod's script named it; one not found keeps
        // its name for the next save and shows the fallback sky.
        if (!file.isEmpty())
            skyboxName = "RAW:" + file;
        skyboxPath = file.isEmpty() ? TString(kFallbackSkyboxPath) : file;
    } else {
        // Names saved by 1.5.2 or older were paths already: they come back as "RAW:" paths.
        TString stored = skyboxName, resolved;
        resolveSavedResourcePath(skyboxName, stored, resolved, r.version, "env");
        // When the saved-path lookup finds nothing, the name is resolved like one from a level.
        skyboxPath = resolved.isEmpty() ? resolveResourcePath(stored, "env") : resolved;
    }
    r.readColor(skyboxTint);
    r.readFloat(skyboxBrightness);
    r.readFloat(skyboxRotation);
    r.readVec3(sunColor);
    r.readColor(sunColorTint);
    r.readVec3(sunDirection);
    r.readFloat(sunBrightness);
    r.readFloat(sunSpread);
    r.readFloat(sunLength);
    r.readFloat(sunFogScale);
    r.readFloat(sunGlare);
    r.readBool(autoSunDirection);
    r.readColor(ambientConstant);
    r.readFloat(ambient);
    r.readFloat(ambientExponent);
    r.readVec2(exposure);
    r.readFloat(exposureScale);
    r.readColor(fogColor);
    r.readVec4(fogParams);
    r.readFloat(wetness);
    r.readFloat(puddleAmount);
    r.readFloat(puddleFrequency);
    r.readFloat(rain);
    r.readBool(nightLight);
    r.readString(ambiencePath);
    // Cleared first, so an ambience that belongs to no mod does not keep the previous owner.
    ambienceMod = TString();
    if (modFiles && modFiles->find("Ambience", "played", ambiencePath, file, modId)) {
        // Given back to its mod as the mod's script gave it.
        ambiencePath = file.isEmpty() ? TString() : "RAW:" + file;
        ambienceMod = modId;
    }
    r.readFloat(ambienceVolume);
    r.readFloat(slippery);
    r.readFloat(fogScale);
    r.readVec3(snowDirection);
    r.readFloat(snowSpread);
    r.readFloat(snowAmount);
    r.readFloat(snowSpeed);
    r.readBool(snowOnGround);
    r.readVec3(wind);
    r.readFloat(waterHurt);
    // Comes last because it needs the tint, rotation, ambient and sun fields read above. It
    // replaces the stored sun colour, and the stored direction too when the sun is automatic.
    apply();
}
