// A mod's ordinary files, used as docs/modding.md shows them, while one, three or twelve mods
// share the frame: fonts of Debian's DejaVu families through UiFont and UiText at every size with
// long texts, Ogg sounds of a fifth of a second to three minutes through LoadSound and PlaySound,
// tracks through PlayMusic, an effect file with its WAV recording through LoadHaptic, real .vox
// models spawned with a prefab, and a picture the size of each common screen through UiImage and
// LoadSprite. The choices (file, size, length, how many at once, the mods sharing the frame, the
// callback that asks) are drawn from a seeded generator: a few dozen in the suite, twelve levels of
// thirty with SKV_SWEEP=all (about three minutes). Each item must show or play within a bound of
// frames, without a WARNING or ERROR in the log. The clocks are driven (DrivenClocksPlayTest), so
// a decode costs by its steps on any machine. The fonts are the system's own (the test fails,
// naming the package, when one is missing); the models are the shared test data's.
#include <gtest/gtest.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../support/long_track_ogg.h"
#include "../support/passes_for_share.h"
#include "../support/scratch_folder.h"
#include "../support/test_data.h"
#include "../support/wav_header.h"
#include "app/game.h"
#include "audio/soundbank.h"
#include "audio/soundmanager.h"
#include "audio/taudiochannel.h"
#include "game/haptics.h"
#include "platform/mods/mod_manager.h"
#include "game_test_support.h"
#include "play_driven_clocks_support.h"
#include "script/scriptcore.h"
#include "script/ui/script_ui.h"
#include "script/ui/ui_game_link.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tstream.h"
#include "tlib/gfx/text/tfont.h"
#include "tlib/gfx/text/tfont_registry.h"
#include "tlib/gfx/tgpu_resource.h"
#include "tlib/gfx/timage.h"
#include "tlib/gfx/timagecoder_png.h"
#include "tlib/script/tluascript.h"

namespace {

// The mod: what it asks for in init comes in `initPlan` (written into the file before the level
// starts), what it asks for later the test puts into `want`, each item with the callback that
// asks ("tick", "update", "draw"). A sound is loaded once and played until it plays, a track
// asked for once, an effect file loaded and played at every ask (as a mod that retries does), a
// prefab asked for again until its handles come, a sprite loaded once and drawn, a picture and a
// text drawn at every draw.
const char* const kOrdinaryMain = R"(
want = {}
function start(w)
	if w.kind == "sound" then
		w.handle = LoadSound(w.file)
	elseif w.kind == "music" then
		PlayMusic(w.file)
	elseif w.kind == "spawn" then
		w.made = Spawn(w.file, Transform(Vec(w.x, 4, -12)))
	elseif w.kind == "sprite" then
		w.handle = LoadSprite(w.file)
	end
	w.started = true
end
function use(w)
	if w.kind == "sound" then
		if (w.voice or 0) == 0 then
			w.voice = PlaySound(w.handle)
		end
		w.ok = w.voice ~= 0
	elseif w.kind == "haptic" then
		w.handle = LoadHaptic(w.file)
		PlayHaptic(w.handle, 1)
		w.ok = w.ok or HapticIsPlaying(w.handle)
	elseif w.kind == "spawn" then
		if w.at ~= "init" and #w.made == 0 then
			w.made = Spawn(w.file, Transform(Vec(w.x, 4, -12)))
		end
		w.copies = #FindShapes(w.tag, true)
		w.ok = w.copies > 0
		w.firstCopies = w.firstCopies or (w.ok and w.copies or nil)
	elseif w.kind == "sprite" then
		DrawSprite(w.handle, Transform(Vec(0, 2, 0)), 1, 1)
	elseif w.kind == "image" then
		UiImage(w.file)
		w.ok = UiGetImageSize(w.file) == w.width
	elseif w.kind == "font" then
		UiPush()
		UiFont(w.file, w.size)
		UiWordWrap(1800)
		UiText(w.text)
		UiPop()
	end
end
-- An item asked for in init is used in tick, or in draw when it is drawn.
function usedIn(w)
	if w.at ~= "init" then
		return w.at
	end
	return (w.kind == "image" or w.kind == "font") and "draw" or "tick"
end
function step(at)
	for _, list in ipairs({initPlan, want}) do
		for _, w in ipairs(list) do
			if usedIn(w) == at then
				if not w.started and w.at ~= "init" then
					start(w)
				end
				use(w)
			end
		end
	end
end
function init()
	for _, w in ipairs(initPlan) do
		start(w)
	end
end
function tick()
	step("tick")
end
function update()
	step("update")
end
function draw()
	step("draw")
end
)";

// A long text of the kind a mod shows (a briefing, a help page): Latin, Latin-1, Greek and
// Cyrillic, which the DejaVu fonts cover.
const char* const kLongText =
    "The crates in the old warehouse are stacked three high, and the night shift leaves at 22:00. "
    "Bring the blue keycard (#4471), walk past the loading bay, and mind the forklift! "
    "Äpfel, Birnen & Käse für die Straße; café crème à la façon de Noël; ¿Dónde está el baño? "
    "Ελληνικά γράμματα: αβγδεζηθικλμνξοπρστυφχψω. Кириллица: съешь же ещё этих мягких булок. "
    "0123456789 +-*/=<>()[]{} \"quotes\" 'apostrophes' ... the end of a long, long line of text.";

// The folders a Debian system keeps its fonts in: $XDG_DATA_DIRS (by default /usr/local/share
// and /usr/share), each with fonts/truetype/<family>.
std::string systemFontFile(const std::string& folder, const std::string& file)
{
    const char* dirs = getenv("XDG_DATA_DIRS");
    std::stringstream list(dirs && *dirs ? dirs : "/usr/local/share:/usr/share");
    for (std::string dir; std::getline(list, dir, ':');) {
        const std::string path = dir + "/fonts/truetype/" + folder + "/" + file;
        if (std::ifstream(path).good())
            return path;
    }
    return std::string();
}

// A 16-bit WAV of `seconds` of `channels` at `rate`: noise of a steady level, as a rumble's
// recording.
std::string wavRecording(double seconds, uint16_t channels, uint32_t rate)
{
    const uint32_t frames = uint32_t(seconds * rate);
    const uint32_t dataBytes = frames * channels * 2;
    std::string out = wavHeader(channels, rate, dataBytes);
    uint32_t noise = 777;
    for (uint32_t i = 0; i < frames * channels; i++) {
        noise = noise * 1664525u + 1013904223u;
        const int16_t sample = int16_t((float(noise >> 8) / float(1u << 24) * 2.0f - 1.0f) * 0.6f * 32767.0f);
        out.append(reinterpret_cast<const char*>(&sample), 2);
    }
    return out;
}

// A picture of photo-like rows, without alpha (as screenshots and photos are).
std::string picturePng(int32_t width, int32_t height)
{
    std::string rgb(size_t(width) * size_t(height) * 3, '\0');
    for (size_t i = 0; i < rgb.size(); i++)
        rgb[i] = char(uint8_t(i * 7 + i / 4093));
    TMemoryStream out;
    TPngEncoder encoder;
    encoder.setAlpha(false);
    EXPECT_TRUE(encoder.begin(&out, width, height) &&
                encoder.encode(reinterpret_cast<const uint8_t*>(rgb.data()), false));
    return std::string(reinterpret_cast<const char*>(out.getData()), size_t(out.getSize()));
}

// The code points of UTF-8 text.
std::vector<uint32_t> codePointsOf(const std::string& text)
{
    std::vector<uint32_t> out;
    for (size_t i = 0; i < text.size();) {
        const uint8_t c = uint8_t(text[i]);
        const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        uint32_t cp = length == 1 ? c : c & (0xFF >> (length + 1));
        for (int k = 1; k < length; k++)
            cp = (cp << 6) | (uint8_t(text[i + size_t(k)]) & 0x3F);
        out.push_back(cp);
        i += size_t(length);
    }
    return out;
}

// One thing the mod uses: its kind, its file in the mod ("MOD/..."), what it is, and how it is
// asked for.
struct Item {
    std::string kind;
    std::string file;
    std::string what;  // the file as a sentence, for the failure's trace
    std::string at;    // "init", "tick", "update" or "draw"
    int mods = 1;      // mods sharing the frame while it is asked for
    int size = 0;      // a font's size, a picture's width
    std::string tag;   // a prefab's bodies' tag
    double seconds = 0.0;  // a sound's length
};

// The sweep's choices and the files they need, written into the mod's folder as they are drawn.
class OrdinarySweep {
public:
    OrdinarySweep(const TString& folder, uint32_t seed) : rng(seed), modFolder(folder) {}

    // A font of the DejaVu families (fonts-dejavu-core, fonts-dejavu-extra), at a UI size.
    Item font()
    {
        static const char* const kFonts[] = {"DejaVuSans.ttf",          "DejaVuSans-Bold.ttf",
                                             "DejaVuSerif.ttf",         "DejaVuSansMono.ttf",
                                             "DejaVuSansCondensed.ttf", "DejaVuSerif-Italic.ttf",
                                             "DejaVuSans-ExtraLight.ttf"};
        const std::string name = pick(kFonts);
        Item item{"font", "MOD/fonts/" + name};
        item.size = std::uniform_int_distribution<int>(12, 100)(rng);
        item.what = name + " at size " + std::to_string(item.size);
        if (written.insert(name).second) {
            const std::string path = systemFontFile("dejavu", name);
            EXPECT_FALSE(path.empty()) << name << " missing: scripts/setup installs fonts-dejavu-core and "
                                       << "fonts-dejavu-extra";
            write("fonts/" + name, ScratchFolder::readFile(path));
        }
        return item;
    }
    // An Ogg sound of LoadSound: a click to a whole song, mono or stereo, at 44.1 or 48 kHz.
    Item sound()
    {
        static const double kSeconds[] = {0.2, 0.5, 1.5, 4.0, 12.0, 45.0, 100.0, 180.0};
        const double seconds = pick(kSeconds);
        const int channels = coin() ? 2 : 1;
        const int rate = coin() ? 48000 : 44100;
        return ogg("sound", seconds, channels, rate);
    }
    // A track of PlayMusic: half a minute to three minutes of stereo.
    Item music()
    {
        static const double kSeconds[] = {30.0, 95.0, 180.0};
        return ogg("music", pick(kSeconds), 2, coin() ? 48000 : 44100);
    }
    // An effect file whose motors follow a recording of a fifth of a second to a minute.
    Item haptic()
    {
        static const double kSeconds[] = {0.2, 1.0, 5.0, 20.0, 60.0};
        const double seconds = pick(kSeconds);
        const uint16_t channels = coin() ? 2 : 1;
        const uint32_t rate = coin() ? 48000 : 22050;
        const std::string base = "haptic/rumble-" + std::to_string(int(seconds * 10)) + "-" +
                                 std::to_string(channels) + "-" + std::to_string(rate);
        Item item{"haptic", "MOD/" + base + ".xml"};
        item.what = "an effect of " + std::to_string(seconds) + " s of " + std::to_string(channels) +
                    " channels at " + std::to_string(rate) + " Hz";
        if (written.insert(base).second) {
            const std::string wav = base.substr(base.find('/') + 1) + ".wav";
            std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<haptic>\n\t<lifetime>" +
                              std::to_string(int(seconds) + 1) + "</lifetime>\n";
            for (int motor = 0; motor < channels; motor++)
                xml += "\t<keypoints type=\"motor\" index=\"" + std::to_string(motor) + "\">\n\t\t<file src=\"" + wav +
                       "\" channel=\"" + std::to_string(motor) + "\"/>\n\t</keypoints>\n";
            write(base + ".xml", xml + "</haptic>\n");
            write("haptic/" + wav, wavRecording(seconds, channels, rate));
        }
        return item;
    }
    // A prefab of a real model of the shared test data, as a prop (without the shared folder, of
    // the demo level's models of the same collection).
    Item spawn(int index)
    {
        static const char* const kModels[] = {"chr_army1a.vox",   "obj_arcade2.vox", "obj_table3b.vox",
                                              "veh_police1.vox",  "veh_bus.vox",     "obj_house2b.vox",
                                              "scene_coffee.vox", "obj_store05.vox"};
        const std::string folder = testDataFolder("vox");
        std::string model, bytes;
        while (bytes.empty() && !folder.empty()) {
            model = pick(kModels);
            bytes = ScratchFolder::readFile(folder + "/" + model);
        }
        EXPECT_FALSE(bytes.empty()) << "no sample models: " << folder;
        Item item{"spawn", "MOD/prefabs/p" + std::to_string(index) + ".xml"};
        item.tag = "ordinary" + std::to_string(index);
        item.what = "a prefab of " + model;
        if (written.insert(model).second)
            write("vox/" + model, bytes);
        write("prefabs/p" + std::to_string(index) + ".xml",
              "<prefab version=\"1.5.4\">\n\t<vox tags=\"" + item.tag + "\" file=\"MOD/vox/" + model +
                  "\" prop=\"true\"/>\n</prefab>\n");
        return item;
    }
    // A picture the size of a common screen, drawn with UiImage or as a sprite.
    Item picture(bool sprite)
    {
        static const int kSizes[][2] = {{1280, 720}, {1920, 1080}, {2560, 1440}, {3840, 2160}};
        const auto& size = kSizes[std::uniform_int_distribution<int>(0, 3)(rng)];
        const std::string name = "pictures/screen-" + std::to_string(size[0]) + ".png";
        Item item{sprite ? "sprite" : "image", "MOD/" + name};
        item.size = size[0];
        item.what = "a picture of " + std::to_string(size[0]) + " x " + std::to_string(size[1]);
        if (written.insert(name).second)
            write(name, picturePng(size[0], size[1]));
        return item;
    }

    template <typename T, size_t N>
    const T& pick(const T (&list)[N])
    {
        return list[std::uniform_int_distribution<size_t>(0, N - 1)(rng)];
    }
    bool coin() { return std::uniform_int_distribution<int>(0, 1)(rng) == 1; }
    int mods()
    {
        static const int kMods[] = {1, 3, 12};
        return pick(kMods);
    }

    std::mt19937 rng;

private:
    Item ogg(const char* kind, double seconds, int channels, int rate)
    {
        const std::string name = std::string(kind) + "s/" + kind + "-" + std::to_string(int(seconds * 10)) + "-" +
                                 std::to_string(channels) + "-" + std::to_string(rate) + ".ogg";
        Item item{kind, "MOD/" + name};
        item.seconds = seconds;
        item.what = "an Ogg of " + std::to_string(seconds) + " s of " + std::to_string(channels) + " channels at " +
                    std::to_string(rate) + " Hz";
        if (written.insert(name).second) {
            const LongTrack track = longTrackOgg(seconds, std::min(seconds, 2.0), 4096, 0.3f, channels, rate);
            write(name, std::string(track.bytes.begin(), track.bytes.end()));
        }
        return item;
    }
    void write(const std::string& name, const std::string& bytes)
    {
        const std::string path = std::string(modFolder.c_str()) + "/" + name;
        createFolder(TString(path.substr(0, path.rfind('/')).c_str()));
        ScratchFolder::writeFile(path.c_str(), bytes);
    }

    TString modFolder;
    std::set<std::string> written;
};

// An item as a Lua table of the mod's lists.
std::string luaItem(const Item& item, int x)
{
    std::string t = "{kind = '" + item.kind + "', file = '" + item.file + "', at = '" + item.at +
                    "', x = " + std::to_string(x);
    if (item.kind == "image")
        t += ", width = " + std::to_string(item.size);
    if (item.kind == "font")
        t += ", size = " + std::to_string(item.size) + ", text = longText";
    if (!item.tag.empty())
        t += ", tag = '" + item.tag + "'";
    return t + "}";
}

class PlayModOrdinaryFilesTest : public DrivenClocksPlayTest {
protected:
    static constexpr int64_t kFrameOfAllMods = 100'000'000;
    // Frames within which an ordinary item shows or plays: a second at 60 frames a second (a 4K
    // picture takes about 22 when twelve mods share the frame), and a sound's decode, whose
    // slices are what the mod has left of its share, half a frame more for each second of it (a
    // song of three minutes among two more sounds took 95 with twelve mods). SKV_SWEEP_FRAMES
    // sets another bound, to measure with.
    const int kMostFrames = getenv("SKV_SWEEP_FRAMES") ? atoi(getenv("SKV_SWEEP_FRAMES")) : 60;
    int mostFramesFor(const std::vector<Item>& items) const
    {
        double seconds = 0.0;
        for (const Item& item : items)
            if (item.kind == "sound")
                seconds = std::max(seconds, item.seconds);
        return kMostFrames + int(seconds / 2.0);
    }

    // Starts the game again with only the mod on, plays from the menu and drives the clocks at a
    // twelve-mod share; the mod's script (null after a failure). The log keeps what the play told.
    ScriptCore* playOnlyModAtATwelfth(const char* id, const char* script, LogCapture& log)
    {
        startAgainAndPlayOnlyMod(id, &log);
        if (HasFatalFailure())
            return nullptr;
        ScriptCore* core = sceneScriptNamed(*game->getScene(), script);
        driveClocks();
        TLuaScript::setFrameProcessorLimit(kFrameOfAllMods / 12);
        return core;
    }

    // Whether the item shows or plays now.
    bool shown(const Item& item, const std::string& lua)
    {
        if (item.kind == "font")
            return fontDrawn(item);
        if (item.kind == "music") {
            SoundManager* sound = game->getSoundManager();
            return sound->musicCurrent.endsWith(item.file.substr(4).c_str()) && sound->musicVoice &&
                   sound->musicVoice->playing;
        }
        if (item.kind == "sprite") {
            mod->mLua.runString(("spriteHandle = (" + lua + ").handle or 0").c_str());
            const TTexture* texture = static_cast<const TTexture*>(
                mod->resourceObject(mod->mLua.getGlobalInt("spriteHandle"), ScriptResource::Sprite));
            return texture && int32_t(texture->desc.width) == item.size;
        }
        mod->mLua.runString(("itemShown = (" + lua + ").ok and 1 or 0").c_str());
        return mod->mLua.getGlobalInt("itemShown") == 1;
    }
    // Every glyph of the text (the long text unless another is named) made and placed in the
    // font's atlas.
    bool fontDrawn(const Item& item, const std::string& text = kLongText)
    {
        ScriptUi* ui = static_cast<ScriptUi*>(mod->ui());
        const ScriptUi::FontFile* file = ui ? ui->fontPaths.findValue(TString(item.file.c_str())) : nullptr;
        FontRegistry* fonts = uiGameLink().fonts();
        if (!file || !fonts)
            return false;
        const int32_t pixels = std::max(
            1, int32_t(std::floor(float(item.size) * float(uiGameLink().outputHeight()) / 1080.0f + 0.5f)));
        const TFont* font = fonts->getFont(file->file, pixels);
        if (!font->isLoaded() || font->getGlyphsInProgress() > 0)
            return false;
        for (uint32_t cp : codePointsOf(text)) {
            const TGlyph* glyph = font->findGlyph(cp);
            if (!glyph)
                return false;
            if (glyph->width > 0 && !std::binary_search(font->placedCodePoints.begin(), font->placedCodePoints.end(), cp))
                return false;
        }
        return true;
    }

    // The sweep of `laterItems` items of `kinds` drawn from `seed`, after what the mod asks for in
    // init (a sound, a track, an effect, a sprite and a prefab or two) when `withInit`.
    void sweep(const std::vector<std::string>& kinds, bool withInit, int laterItems, uint32_t seed);

    static bool sweepAll()
    {
        const char* sweep = getenv("SKV_SWEEP");
        return sweep && std::string(sweep) == "all";
    }

    ScriptCore* mod = nullptr;
};

void PlayModOrdinaryFilesTest::sweep(const std::vector<std::string>& kinds, bool withInit, int laterItems, uint32_t seed)
{
    SCOPED_TRACE("seed " + std::to_string(seed));
    writeMod("ordinary", "Ordinary", "");
    OrdinarySweep draw(modFolder("ordinary"), seed);
    std::vector<Item> initItems;
    if (withInit)
        initItems = {draw.sound(), draw.music(), draw.haptic(), draw.picture(true), draw.spawn(0), draw.spawn(1)};
    if (getenv("SKV_SWEEP_KINDS"))
        initItems.clear();
    const int initMods = draw.mods();
    std::string plan = "longText = [[" + std::string(kLongText) + "]]\ninitPlan = {\n";
    for (size_t i = 0; i < initItems.size(); i++) {
        initItems[i].at = "init";
        initItems[i].mods = initMods;
        plan += "\t" + luaItem(initItems[i], int(i) * 4) + ",\n";
    }
    // Later items, each asked for in a callback that may ask for it, one to three at once.
    struct Round {
        std::vector<Item> items;
        int mods;
    };
    std::vector<Round> rounds;
    int spawned = 8;
    for (int n = 0; n < laterItems;) {
        Round round;
        round.mods = draw.mods();
        const std::string kind = kinds[std::uniform_int_distribution<size_t>(0, kinds.size() - 1)(draw.rng)];
        const int count = kind == "music" ? 1 : std::uniform_int_distribution<int>(1, 3)(draw.rng);
        for (int k = 0; k < count; k++, n++) {
            Item item = kind == "font"     ? draw.font()
                        : kind == "sound"  ? draw.sound()
                        : kind == "music"  ? draw.music()
                        : kind == "haptic" ? draw.haptic()
                        : kind == "spawn"  ? draw.spawn(spawned++)
                        : draw.picture(kind == "sprite");
            static const char* const kAnyCallback[] = {"tick", "update", "draw"};
            static const char* const kWorldCallback[] = {"tick", "update"};
            item.at = kind == "font" || kind == "image" ? "draw"
                      : kind == "spawn" || kind == "sprite" ? draw.pick(kWorldCallback)
                                                            : draw.pick(kAnyCallback);
            item.mods = round.mods;
            round.items.push_back(item);
        }
        rounds.push_back(round);
    }
    if (HasFailure())
        return;
    ScratchFolder::writeFile((modFolder("ordinary") + "/main.lua").c_str(), plan + "}\n" + kOrdinaryMain);

    driveClocks();
    TLuaScript::setFrameProcessorLimit(kFrameOfAllMods / initMods);
    // On from the Mods page once; a later sweep plays its new main.lua at the next level.
    if (!game->getModManager()->getActiveGlobalMods().contains("local-ordinary"))
        startAgainWithOnlyMod("local-ordinary");
    if (HasFatalFailure())
        return;
    LogCapture log(LOG_WARNING);
    playFromMenu();
    if (HasFatalFailure())
        return;
    mod = sceneScriptNamed(*game->getScene(), "ordinary/main.lua");
    ASSERT_NE(mod, nullptr);

    // Frames each item took, for the trace of a failure and the measure of the sweep.
    std::map<std::string, int> slowest;
    const auto waitFor = [&](const std::vector<Item>& items, const std::vector<std::string>& lua) {
        int frames = 0;
        const auto allShown = [&] {
            for (size_t i = 0; i < items.size(); i++)
                if (!shown(items[i], lua[i]))
                    return false;
            return true;
        };
        const int most = mostFramesFor(items);
        while (frames < most && !allShown()) {
            timedPass();
            frames++;
        }
        if (getenv("SKV_SWEEP_FRAMES"))
            for (size_t i = 0; i < items.size(); i++)
                std::printf("[ frames ] %s in %s, %d mods: %d\n", items[i].what.c_str(), items[i].at.c_str(), items[i].mods, frames);
        for (size_t i = 0; i < items.size(); i++) {
            EXPECT_TRUE(shown(items[i], lua[i]))
                << items[i].what << " (" << items[i].file << ") asked for in " << items[i].at << " with "
                << items[i].mods << " mods sharing the frame: not shown in " << frames << " frames";
            int& most = slowest[items[i].kind];
            most = std::max(most, frames);
        }
        ASSERT_EQ(game->getState(), GAME_STATE_PLAY);
    };
    {
        SCOPED_TRACE("asked for in init");
        std::vector<std::string> lua;
        for (size_t i = 0; i < initItems.size(); i++)
            lua.push_back("initPlan[" + std::to_string(i + 1) + "]");
        waitFor(initItems, lua);
        ASSERT_TRUE(mod->mLua.runString("for _, w in ipairs(initPlan) do if (w.voice or 0) ~= 0 then StopSound(w.voice) end end"));
    }
    for (size_t r = 0; r < rounds.size() && !HasFatalFailure(); r++) {
        const Round& round = rounds[r];
        SCOPED_TRACE("round " + std::to_string(r) + " with " + std::to_string(round.mods) + " mods");
        TLuaScript::setFrameProcessorLimit(kFrameOfAllMods / round.mods);
        std::string set = "want = {";
        std::vector<std::string> lua;
        for (size_t i = 0; i < round.items.size(); i++) {
            set += luaItem(round.items[i], int(i) * 4 - 4) + ", ";
            lua.push_back("want[" + std::to_string(i + 1) + "]");
        }
        ASSERT_TRUE(mod->mLua.runString((set + "}").c_str()));
        waitFor(round.items, lua);
        // The mod stops what it played, as it moves on: a voice plays on past its level (and
        // keeps its sound held for the mod) until it ends.
        ASSERT_TRUE(mod->mLua.runString("for _, w in ipairs(want) do if (w.voice or 0) ~= 0 then StopSound(w.voice) end end"));
        // A prefab asked for until its handles came is made once: its shapes are no more a few
        // frames later.
        for (int i = 0; i < 3; i++)
            timedPass();
        for (size_t i = 0; i < round.items.size(); i++)
            if (round.items[i].kind == "spawn") {
                mod->mLua.runString(("copies = " + lua[i] + ".copies or 0; firstCopies = " + lua[i] +
                                     ".firstCopies or 0").c_str());
                EXPECT_EQ(mod->mLua.getGlobalInt("copies"), mod->mLua.getGlobalInt("firstCopies"))
                    << round.items[i].what << ": shapes when it came, and now";
            }
    }
    std::string measured;
    for (const auto& [kind, frames] : slowest)
        measured += kind + " " + std::to_string(frames) + " frames; ";
    std::printf("[ measured ] slowest: %s\n", measured.c_str());
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

TEST_F(PlayModOrdinaryFilesTest, OrdinaryFilesShowOrPlayWithinAFewFramesHoweverManyModsShareTheFrame)
{
    std::vector<std::string> kinds = {"font", "sound", "sound", "music", "haptic", "spawn", "image", "sprite"};
    // SKV_SWEEP_KINDS=sound (font, music, haptic, spawn, image, sprite): one kind alone.
    if (getenv("SKV_SWEEP_KINDS"))
        kinds = {getenv("SKV_SWEEP_KINDS")};
    if (!sweepAll()) {
        sweep(kinds, true, 30, 20261217);
        return;
    }
    // A level of thirty items each: what the mod loads stays held until the level ends, and sixty
    // of the largest pass the 256 MB a mod may hold.
    for (uint32_t seed = 1; seed <= 12 && !HasFailure(); seed++) {
        sweep(kinds, true, 30, seed);
        if (!HasFatalFailure())
            leaveToMainMenu();
    }
}

// A mod that loads its sounds together in a tick, as on the first tick it needs them, and plays
// each in the ticks after until it plays: the third of them waits while two decode, and then
// decodes too when it is played, each within a few frames when twelve mods share the frame. No
// sound is told missing while it waits its turn.
const char* const kThreeSoundsMain = R"(
voices = {0, 0, 0}
function tick()
	if not sounds then
		sounds = {LoadSound("MOD/engine.ogg"), LoadSound("MOD/wind.ogg"), LoadSound("MOD/crowd.ogg")}
		return
	end
	for i = 1, 3 do
		if voices[i] == 0 then
			voices[i] = PlaySound(sounds[i])
		end
	end
	playing = (voices[1] ~= 0 and 1 or 0) + (voices[2] ~= 0 and 1 or 0) + (voices[3] ~= 0 and 1 or 0)
end
)";

TEST_F(PlayModOrdinaryFilesTest, SoundsLoadedTogetherEachPlayWhenPlayed)
{
    writeMod("three", "Three", kThreeSoundsMain);
    const LongTrack track = longTrackOgg(100.0, 2.0, 4096, 0.3f, 2, 48000);
    for (const char* name : {"engine.ogg", "wind.ogg", "crowd.ogg"})
        ScratchFolder::writeFile((modFolder("three") + "/" + name).c_str(),
                                 std::string(track.bytes.begin(), track.bytes.end()));
    LogCapture log(LOG_WARNING);
    mod = playOnlyModAtATwelfth("local-three", "three/main.lua", log);
    ASSERT_NE(mod, nullptr);
    int frames = 0;
    while (frames < 3 * kMostFrames && mod->mLua.getGlobalInt("playing") < 3) {
        timedPass();
        frames++;
    }
    EXPECT_EQ(mod->mLua.getGlobalInt("playing"), 3) << "in " << frames << " frames";
    EXPECT_FALSE(log.contains("couldn't find")) << log.text();
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

// A mod that loads two songs in a tick for a later scene and, meanwhile, plays a click: the songs
// decode only when asked for again, so the click, played at every tick until it plays, must not
// wait for them.
const char* const kLaterSongsMain = R"(
clickVoice = 0
function tick()
	if not songs then
		songs = {LoadSound("MOD/finale.ogg"), LoadSound("MOD/credits.ogg")}
		return
	end
	click = click or LoadSound("MOD/click.ogg")
	if clickVoice == 0 then
		clickVoice = PlaySound(click)
	end
end
)";

TEST_F(PlayModOrdinaryFilesTest, AClickPlaysWhileSongsLoadedForLaterWait)
{
    writeMod("later", "Later", kLaterSongsMain);
    const LongTrack song = longTrackOgg(100.0, 2.0, 4096, 0.3f, 2, 48000);
    for (const char* name : {"finale.ogg", "credits.ogg"})
        ScratchFolder::writeFile((modFolder("later") + "/" + name).c_str(), std::string(song.bytes.begin(), song.bytes.end()));
    const LongTrack click = longTrackOgg(0.2, 0.2, 4096, 0.3f, 1, 44100);
    ScratchFolder::writeFile((modFolder("later") + "/click.ogg").c_str(), std::string(click.bytes.begin(), click.bytes.end()));
    LogCapture log(LOG_WARNING);
    mod = playOnlyModAtATwelfth("local-later", "later/main.lua", log);
    ASSERT_NE(mod, nullptr);
    int frames = 0;
    while (frames < kMostFrames && mod->mLua.getGlobalInt("clickVoice") == 0) {
        timedPass();
        frames++;
    }
    EXPECT_NE(mod->mLua.getGlobalInt("clickVoice"), 0) << "not played in " << frames << " frames";
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

// A mod that plays its sounds and its rumble once, at a cue of its own (four seconds of ticks in,
// as a story's moment or an event comes), after loading them where mods do: a song of three
// minutes and a knock in init, a bell and an effect file with a recording of a minute in its
// first tick, and a horn in its first draw. Nothing asks for them again before the cue: each must be ready to
// play at that one ask, whole, as when a load decoded the file at once. With the clocks driven,
// all was loaded 10 frames in with one mod, 35 with three and 145 with twelve. A busy mod walks
// its records `passes` times in each tick first (the test sets them); `ended` counts the ticks
// that reached their end.
const std::string kCueMain = std::string(kBusyRecordsLua) + R"(
ticks = 0
heard = -1
ended = 0
passes = 0
cue = 240
makeRecords(1000)
function init()
	song = LoadSound("MOD/song.ogg")
	knock = LoadSound("MOD/knock.ogg")
end
function tick()
	walkRecords(passes)
	bell = bell or LoadSound("MOD/bell.ogg")
	quake = quake or LoadHaptic("MOD/haptic/quake.xml")
	ticks = ticks + 1
	if ticks == cue then
		voices = {PlaySound(song), PlaySound(knock), PlaySound(bell), PlaySound(horn or 0)}
		heard = 0
		for i = 1, 4 do
			if voices[i] ~= 0 then
				heard = heard + 1
			end
		end
		PlayHaptic(quake, 1)
		felt = HapticIsPlaying(quake) and 1 or 0
	end
	ended = ended + 1
end
function draw()
	horn = horn or LoadSound("MOD/horn.ogg")
end
)";

// The clock of a busy mod's script: a reading every kClockStep instructions at 5 ns each, the
// pace of ordinary Lua on a busy machine, so that its own Lua spends its share.
uint64_t busyScriptClock()
{
    thread_local uint64_t now = 0;
    return now += uint64_t(TLuaScript::kClockStep) * 5;
}

TEST_F(PlayModOrdinaryFilesTest, SoundsAndARumbleLoadedOnceAndPlayedOnceLaterPlayHoweverManyModsShareTheFrame)
{
    writeMod("cue", "Cue", kCueMain);
    const struct {
        const char* name;
        double seconds;
    } kSounds[] = {{"song.ogg", 180.0}, {"knock.ogg", 1.5}, {"bell.ogg", 12.0}, {"horn.ogg", 45.0}};
    std::map<std::string, int64_t> frames;
    for (const auto& sound : kSounds) {
        const LongTrack track = longTrackOgg(sound.seconds, std::min(sound.seconds, 2.0), 4096, 0.3f, 2, 48000);
        frames[sound.name] = track.frames;
        ScratchFolder::writeFile((modFolder("cue") + "/" + sound.name).c_str(),
                                 std::string(track.bytes.begin(), track.bytes.end()));
    }
    createFolder(modFolder("cue") + "/haptic");
    ScratchFolder::writeFile((modFolder("cue") + "/haptic/quake.wav").c_str(), wavRecording(60.0, 2, 48000));
    ScratchFolder::writeFile((modFolder("cue") + "/haptic/quake.xml").c_str(),
                             "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<haptic>\n\t<lifetime>61</lifetime>\n"
                             "\t<keypoints type=\"motor\" index=\"0\">\n\t\t<file src=\"quake.wav\" channel=\"0\"/>\n"
                             "\t</keypoints>\n\t<keypoints type=\"motor\" index=\"1\">\n\t\t<file src=\"quake.wav\" "
                             "channel=\"1\"/>\n\t</keypoints>\n</haptic>\n");
    // With twelve mods, also a busy mod whose own Lua takes about 70% of its share in each tick:
    // its loads take a small part of the share, within what it has left, so that it too is heard,
    // at a cue of twelve seconds (all was loaded 561 frames in; never before, for such a mod
    // never has anything left past half its share).
    constexpr int kBusyCue = 720;
    const struct {
        int mods;
        bool busy;
    } kRows[] = {{1, false}, {3, false}, {12, false}, {12, true}};
    for (const auto [mods, busy] : kRows) {
        SCOPED_TRACE(std::to_string(mods) + " mods sharing the frame" + (busy ? ", a busy mod" : ""));
        LogCapture log(LOG_WARNING);
        // On from the Mods page once; the next case plays the level again.
        if (!game->getModManager()->getActiveGlobalMods().contains("local-cue")) {
            startAgainWithOnlyMod("local-cue");
            if (HasFatalFailure())
                return;
        }
        driveClocks();
        TLuaScript::setFrameProcessorLimit(kFrameOfAllMods / mods);
        log.take();
        playFromMenu();
        if (HasFatalFailure())
            return;
        mod = sceneScriptNamed(*game->getScene(), "cue/main.lua");
        ASSERT_NE(mod, nullptr);
        const int64_t share = kFrameOfAllMods / mods;
        if (busy) {
            // Passes of the records that take about 70% of the share, measured on its clock in
            // the test's own calls.
            TLuaScript::setProcessorClock(&busyScriptClock);
            const auto walked = [&](int passes) {
                mod->mLua.pauseFrameBudget(true);
                const int64_t before = mod->mLua.processorUsedThisFrame();
                EXPECT_TRUE(mod->mLua.runString(("walkRecords(" + std::to_string(passes) + ")").c_str()));
                const int64_t used = mod->mLua.processorUsedThisFrame() - before;
                mod->mLua.pauseFrameBudget(false);
                return used;
            };
            const int passes = passesForProcessor(walked, share * 7 / 10, 20);
            ASSERT_GT(passes, 0);
            EXPECT_NEAR(double(walked(passes)), double(share) * 0.7, double(share) * 0.05);
            mod->mLua.pauseFrameBudget(true);
            mod->mLua.runString(("passes = " + std::to_string(passes) + " cue = " + std::to_string(kBusyCue)).c_str());
            mod->mLua.pauseFrameBudget(false);
        }
        int framesToCue = 0, framesToLoad = -1;
        int64_t busiest = 0;
        for (; framesToCue < (busy ? kBusyCue : 240) + 160 && mod->mLua.getGlobalInt("heard") < 0; framesToCue++) {
            timedPass();
            busiest = std::max(busiest, mod->mLua.processorUsedThisFrame());
            if (framesToLoad < 0 && mod->mSoundsUnderWay.isEmpty() && mod->mHapticsUnderWay.isEmpty())
                framesToLoad = framesToCue + 1;
        }
        std::printf("[ measured ] %d mods%s: all loaded in %d frames, the busiest frame %lld permille of the share\n",
                    mods, busy ? " (busy)" : "", framesToLoad, (long long)(busiest * 1000 / share));
        EXPECT_LE(busiest, share) << "within the mod's share";
        EXPECT_EQ(mod->mLua.getGlobalInt("ended"), mod->mLua.getGlobalInt("ticks")) << "ticks cut short";
        EXPECT_EQ(mod->mLua.getGlobalInt("heard"), 4) << "sounds played at the cue";
        EXPECT_EQ(mod->mLua.getGlobalInt("felt"), 1) << "the rumble at the cue";
        // Each whole, at the game's 48 kHz.
        for (const auto& sound : kSounds) {
            const std::string var = std::string(sound.name).substr(0, std::string(sound.name).find('.'));
            mod->mLua.runString(("handle = " + var + " or 0").c_str());
            const SoundBank* bank = static_cast<const SoundBank*>(
                mod->resourceObject(mod->mLua.getGlobalInt("handle"), ScriptResource::Sound));
            EXPECT_TRUE(bank && bank->variants.count() == 1) << sound.name << " not loaded";
            if (bank && bank->variants.count() == 1) {
                EXPECT_EQ(bank->variants[0]->frames, frames[sound.name]) << sound.name;
            }
        }
        EXPECT_TRUE(log.lines().empty()) << log.text();
        handBackClocks();
        leaveToMainMenu();
        if (HasFatalFailure())
            return;
    }
}

// Fonts on a 4K screen, where UiFont's sizes of 12 to 100 are glyphs of 24 to 200 pixels. The
// player keeps the graphics the README advises for a software driver (quality Low, a render scale
// of 25 %): the UI and its text are drawn at the screen's size whatever they say.
class PlayModOrdinaryFontsAt4kTest : public PlayModOrdinaryFilesTest {
protected:
    void SetUp() override
    {
        device.width = 3840;
        device.height = 2160;
        PlayModOrdinaryFilesTest::SetUp();
    }
    void writePlayersFiles() override
    {
        Registry file;
        file.setInt("options.gfx.renderscale", 25);
        file.setInt("options.gfx.quality", 1);
        file.saveXml("options", gameUserFile(false, "options.xml"));
    }
};

TEST_F(PlayModOrdinaryFontsAt4kTest, LongTextsShowWithinAFewFramesAtEverySizeHoweverManyModsShareTheFrame)
{
    sweep({"font"}, false, sweepAll() ? 60 : 12, 20261217);
}

// Text that takes a few frames to make its glyphs, in a draw that goes on to its own Lua work (a
// list it lays out) as mods' draws do: the glyphs' distance fields are made on the script's own
// thread, so they are time the script spends, read from the one processor clock both meter. The
// draw must reach its end in every frame without a WARNING while the glyphs are made over the
// frames, and the text shows within a few frames: a briefing of one long text, and a scoreboard
// of eight lines, each its own UiText that begins the glyph it needs first (each paced by what
// the draw has left after the lines before it).
const char* const kTextThenWorkMain = R"(
names = {"Ada", "Boris", "Chloé", "Dmitri", "Élodie", "Fatima", "Gustav", "Hiro"}
rows = {}
for i = 1, 2000 do rows[i] = {score = i % 97, place = 0} end
started, finished = 0, 0
function draw()
	if not size then
		return
	end
	started = started + 1
	UiPush()
	UiFont("DejaVuSans.ttf", size)
	UiWordWrap(1800)
	if board then
		for i, name in ipairs(names) do
			UiText(name .. " " .. (i * 37 % 100), true)
		end
	else
		UiText(longText)
	end
	UiPop()
	for pass = 1, 4 do
		for i = 1, #rows do
			local r = rows[i]
			r.place = (r.score * 31 + pass + i) % 2000
		end
	end
	finished = finished + 1
end
)";

// The thread's processor clock, which the scripts and the distance fields both read.
uint64_t oneProcessorClock()
{
    thread_local uint64_t now = 0;
    return now += 60'000;
}

TEST_F(PlayModOrdinaryFontsAt4kTest, TextWhoseGlyphsTakeFramesLeavesTheDrawItsShare)
{
    std::string board;
    int i = 1;
    for (const char* name : {"Ada", "Boris", "Chloé", "Dmitri", "Élodie", "Fatima", "Gustav", "Hiro"})
        board += std::string(name) + " " + std::to_string(i++ * 37 % 100);
    const struct {
        const char* what;
        bool board;
        int size;
        std::string text;
    } kCases[] = {{"a briefing at size 60", false, 60, kLongText}, {"a scoreboard at size 100", true, 100, board}};
    writeMod("texts", "Texts", std::string("longText = [[") + kLongText + "]]\n" + kTextThenWorkMain);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        LogCapture log(LOG_WARNING);
        // On from the Mods page once; the next case plays the level again.
        if (!game->getModManager()->getActiveGlobalMods().contains("local-texts")) {
            mod = playOnlyModAtATwelfth("local-texts", "texts/main.lua", log);
        } else {
            playFromMenu();
            if (HasFatalFailure())
                return;
            mod = sceneScriptNamed(*game->getScene(), "texts/main.lua");
            TLuaScript::setFrameProcessorLimit(kFrameOfAllMods / 12);
        }
        ASSERT_NE(mod, nullptr);
        TLuaScript::setProcessorClock(&oneProcessorClock);
        TCostAccount::setProcessorClock(&oneProcessorClock);
        mod->mLua.pauseFrameBudget(true);
        ASSERT_TRUE(mod->mLua.runString(("size = " + std::to_string(c.size) + " board = " + (c.board ? "true" : "false")).c_str()));
        mod->mLua.pauseFrameBudget(false);
        Item item{"font", "DejaVuSans.ttf"};
        item.size = c.size;
        const int startedBefore = mod->mLua.getGlobalInt("started"), finishedBefore = mod->mLua.getGlobalInt("finished");
        int frames = 0;
        while (frames < 4 * kMostFrames && !fontDrawn(item, c.text)) {
            timedPass();
            frames++;
        }
        std::printf("[ measured ] %s: %d frames\n", c.what, frames);
        EXPECT_TRUE(fontDrawn(item, c.text)) << "not shown in " << frames << " frames";
        EXPECT_LE(frames, kMostFrames);
        EXPECT_EQ(mod->mLua.getGlobalInt("finished") - finishedBefore, mod->mLua.getGlobalInt("started") - startedBefore)
            << "draws cut short";
        EXPECT_TRUE(log.lines().empty()) << log.text();
        handBackClocks();
        leaveToMainMenu();
        if (HasFatalFailure())
            return;
    }
}

}  // namespace
