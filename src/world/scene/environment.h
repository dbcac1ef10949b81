// Environment: a level's sky, sun, ambient light, fog, exposure, wetness, rain, snow, wind,
// ambience sound and two gameplay values (slippery ground, water that hurts). The scene owns
// one; a level sets it from its "environment" element, binary saves store it as one record,
// scripts change single values and set `changed`. apply loads the sky image and derives the
// sky, ambient and sun colours the renderer reads. Angles are radians here, degrees only in
// the XML. Used by whichever thread owns the scene (loader, then main thread).
//
//   env.reset();                        // a level load starts from the defaults
//   env.readXml(xml);                   // the "environment" element's properties
//   env.apply();                        // sky image, sky/ambient/sun colours
#pragma once

#include <cstdint>
#include <memory>

#include "tlib/base/tarray.h"
#include "tlib/base/tmat.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tvec.h"
#include "world/scene/environment_asked_sky.h"

class BinReader;
class BinWriter;
class TCostAccount;
class TRendererContext;
class TXmlReader;

class Environment {
public:
    // The sky of every level that names none, and the one a failed load falls back to.
    static constexpr const char* kDefaultSkybox = "cloudy.dds";
    static constexpr const char* kFallbackSkyboxPath = "data/env/cloudy.dds";

    // The sky comes from the installed skybox factory (setSkyboxFactory), given `renderer`.
    explicit Environment(TRendererContext* renderer = nullptr);
    ~Environment();
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    // The reset values; the skybox name, skyRotation, ambientSkyColor, snow speed and changed
    // keep theirs. Does not load the sky (apply does).
    void reset();
    // Loads the sky (falling back to kFallbackSkyboxPath) and recomputes skyColor,
    // skyRotation, ambientSkyColor, sunColor and, with autoSunDirection, sunDirection.
    void apply();

    // A sky a script asks for (`name` as a saved game keeps it, `path` its resolution): read as
    // the script's work, in slices `payer` gives and pays (AskedSky), while the sky shown stays.
    // Asked for again while it is read, it goes on; another ask replaces it. A level's load and
    // a saved game's drop it.
    void askSky(const TString& name, const TString& path, TCostAccount* account, SkyPayer payer);
    // At each frame's update: the asked sky goes on for a slice; once read it is installed and
    // `changed` set, so that apply derives the colours and the sun from it. One that cannot be
    // read (logged) or is too costly (the meter's WARNING) falls back as a level's sky would,
    // and asked for again is not read again until the next level or saved game is loaded.
    void advanceAskedSky();
    bool skyAsked() const { return mAskedSky != nullptr; }
    // The sky last asked for: the one being read, else the one shown.
    const TString& skyboxPathAsked() const { return mAskedSky ? mAskedSky->path() : skyboxPath; }
    // Reads the properties of the element at the cursor; a property overwrites its member only
    // when present. Numbers that are not finite are refused (WARNING) and keep the member.
    void readXml(const TXmlReader& xml);

    // ---- Files of a mod's folder in a saved game -------------------------------------------------
    // A mod's script that sets the sky or the ambience to a file of its folder ("MOD/sky.dds",
    // "MOD/wind.ogg", or a file beside the script) leaves a "RAW:" path of this machine in the
    // environment, which names nothing once the game or the mod lies elsewhere (another player's
    // save, a moved game folder). The record keeps such a file as kModFilePrefix + the mod's id +
    // "/" + its path inside the mod's folder, and a saved game's reader finds it in that mod's
    // folder again (ModFileFinder). A level's own sky and ambience and the data folder's are kept
    // as they stand.
    static constexpr const char* kModFilePrefix = "MOD:";
    // The text the record keeps for a path, given the mods known (ids and their folders, in
    // pairs): the mod-relative form for a "RAW:" path inside a mod's folder (the deepest folder
    // that holds it), else the path as it stands.
    static TString pathForRecord(const TString& path, const TArray<TString>& modIds, const TArray<TString>& modFolders);
    // Splits a record's mod-relative path into the mod's id and the path inside its folder;
    // false for any other text.
    static bool splitModFile(const TString& text, TString& modId, TString& inFolder);

    // What the record holds in place of skyboxName and ambiencePath (pathForRecord).
    struct RecordPaths {
        TString skybox;
        TString ambience;
    };
    RecordPaths pathsForRecord(const TArray<TString>& modIds, const TArray<TString>& modFolders) const;

    // The reader's way to a file of a mod's folder that a record names: in the mod-relative form,
    // or as this machine's "RAW:" path, which earlier builds kept.
    class ModFileFinder {
    public:
        virtual ~ModFileFinder() = default;
        // False when `saved` names no file of a mod's folder: it is read as it stands. True when
        // it does: `file` is then where the file lies now (a path of this machine, without a
        // prefix) and `modId` its mod, or both are empty when it is not to be had, told in one
        // line naming `what` ("Sky", "Ambience") that is not `used` ("shown", "played").
        virtual bool find(const char* what, const char* used, const TString& saved, TString& file, TString& modId) = 0;
    };

    // The binary record of 36 fields (no version gate); read applies at the end.
    // `inRecord`: the texts the record holds in place of skyboxName and ambiencePath
    // (pathsForRecord); null: both as they stand. `modFiles`: finds the files of a mod's folder
    // the record names again (a sky not found shows the fallback one, an ambience not found
    // leaves none); null: every name is resolved as it stands.
    void write(BinWriter& writer, const RecordPaths* inRecord = nullptr) const;
    void read(BinReader& reader, ModFileFinder* modFiles = nullptr);

    SkyboxCubemap* skybox() const { return mSkybox; }

    // The developer window "Environment" (environment_window.cpp), which the game's developer
    // tools open: a widget per setting, every change applied at once. `open` is its close box.
    // True while the window is hovered, so that the game keeps that input from the player. Call
    // between the UI's newFrame and render.
    bool showWindow(bool* open);

    // ---- Members, in record order where they are saved ------------------------------------
    TMat3 skyRotation;             // derived: rotation by skyboxRotation about y
    TString skyboxName;            // as the level wrote it
    TString skyboxPath;            // its resolution as an "env" resource
    TColor skyboxTint{1.0f, 1.0f, 1.0f, 1.0f};
    float skyboxBrightness = 1.0f;
    float skyboxRotation = 0.0f;   // radians about y
    TColor skyColor{1.0f, 1.0f, 1.0f, 1.0f}; // derived
    TVec3 sunColor;                // derived
    TColor sunColorTint{1.0f, 1.0f, 1.0f, 1.0f};
    TVec3 sunDirection;
    float sunBrightness = 0.0f;
    float sunSpread = 0.0f;        // ray variance of sun shadows
    float sunLength = 32.0f;       // longest sun ray
    float sunFogScale = 1.0f;
    float sunGlare = 1.0f;
    bool autoSunDirection = true;  // the sun direction comes from the sky image
    TColor ambientConstant{0.003f, 0.003f, 0.003f, 1.0f};
    TVec3 ambientSkyColor;         // derived
    float ambient = 1.0f;
    float ambientExponent = 1.3f;
    TVec2 exposure{0.0f, 10.0f};   // min, max
    float exposureScale = 1.0f;
    TColor fogColor{1.0f, 1.0f, 1.0f, 1.0f};
    TVec4 fogParams;               // start, range, clamp, vertical clamp
    float fogScale = 1.0f;
    float wetness = 0.0f;
    float puddleAmount = 0.0f;
    float puddleFrequency = 0.02f;
    bool nightLight = true;        // lights tagged "night" are on
    TString ambiencePath{"outdoor/field.ogg"};
    float ambienceVolume = 1.0f;
    // The mod a saved game gave ambiencePath back to (a file of its folder): the game claims the
    // ambience for that mod once the scene plays, as the mod's script claimed it when it set it.
    // Not saved; a reset empties it.
    TString ambienceMod;
    float rain = 0.0f;
    TVec3 snowDirection{0.0f, -1.0f, 0.0f};
    float snowSpread = 0.0f;
    float snowAmount = 0.0f;
    float snowSpeed = 0.0f;
    bool snowOnGround = false;     // snow is laid when the level loads
    TVec3 wind;
    float slippery = 0.0f;
    float waterHurt = 0.0f;
    bool changed = false;          // set by the environment script functions

private:
    SkyboxCubemap* mSkybox;
    std::unique_ptr<AskedSky> mAskedSky;  // reads from mSkybox: goes before it
    TString mRefusedSky;                  // the last asked sky that could not be read, until a load
};
