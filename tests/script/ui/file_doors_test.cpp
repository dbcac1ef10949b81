// The doors by which a mod or a level makes the game open a file, each with the bound its reader
// meets and the tests that show the bound. The list is taken from the code, not from memory:
//   - every native a script can call (game, UI and voxel scripts) is called with a path that
//     leads out of its mod's folder through a link, in each of its first argument slots; a
//     native that hands the path to the resource paths (ScriptCore::resolvePath,
//     resolveResourcePath) is refused there with "Refused resource path ... <the path>", and
//     that line marks it as a door; each row's own probe call (for a door behind a key, such as
//     SetEnvironmentProperty("skybox", path)) must still be refused so;
//   - every source file outside the editor that turns a path into a file (the resolver calls)
//     is the home of a door below, or is listed with the reason it opens no file a mod names;
//   - docs/modding.md's table "Files a mod or a level opens" names the same doors.
// To add a door: add its row to kDoors (its probe call, the file that resolves its path, the
// reader, the bound and the tests that show the bound), the same door to the doc's table, and a
// row to kOwnFiles that gives it a mod's own file.
// The test names the native or the file that is missing, the row whose door is gone and the
// test of a bound that does not exist.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../../support/declared_png.h"
#include "../../support/folder_events.h"
#include "../../support/silent_audio_device.h"
#include "../../support/test_data.h"
#include "../../world/entity/entity_world.h"
#include "audio/soundmanager.h"
#include "game/haptics.h"
#include "script/script_world_host.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tresource.h"
#include "tlib/script/tscript_registration.h"
#include "ui_test_support.h"
#include "world/entity/script.h"
#include "world/scene/environment.h"
#include "world/scene/skybox_cubemap.h"
#include "world/vox/palettemanager.h"
#include "world/vox/voxcache.h"
#include "world/vox/voxscript.h"

namespace {

enum class DoorKind { Script, VoxelScript, Level };

struct Door {
    const char* door;   // the native, or the level's element and attribute, as a modder writes it
    DoorKind kind;
    const char* probe;  // for a native: a call with P where the path goes ("" for level doors)
    const char* where;  // the source file that turns the path into a file
    const char* reader; // what reads the file
    const char* bound;  // what bounds the reading: the owner's account, the frame's share, sizes;
                        // "(open)" where a part of the rule is not met yet (the account or the share)
    const char* tests;  // tests that show the bound, "Suite.Name" separated by spaces
};

// clang-format off
const Door kDoors[] = {
    // ---- Game scripts (their UI natives too) ----
    {"LoadSprite", DoorKind::Script, "LoadSprite(P)", "src/script/script_debug_natives.cpp src/tlib/gfx/tresource_image.cpp",
     "image coders (PNG, JPEG)",
     "size its header declares admitted to the mod's account; decoded in slices of the frame's share, resumed after a cut",
     "ModImagesAndLightsTest.SpritesAreAdmittedByTheSizeTheirHeaderDeclares ShareCutTest.ALoadCutByTheFramesShareLoadsLaterAndOnlyAFilesOwnCostIsRemembered"},
    {"LoadSound", DoorKind::Script, "LoadSound(P)", "src/script/script_sound_natives.cpp src/audio/soundloading.cpp",
     "Ogg Vorbis and WAV decoders, every numbered variant",
     "length its header states admitted to the mod's account; pages, variants and pieces paid from the allowance; two decodes at once in slices",
     "SoundBudgetTest.ASoundStatingMinutesIsRefusedBeforeItIsDecoded SoundLoadingTest.EveryVariantIsPaidForFromTheLoadsAllowance ShareCutTest.AScriptDecodesAtMostTwoSoundsInSlicesAtOnce HostileOggTest.PagesAndPiecesArePaidForSoTheShareStopsTheLoadWithinSmallSteps"},
    {"LoadLoop", DoorKind::Script, "LoadLoop(P)", "src/script/script_sound_natives.cpp src/audio/soundloading.cpp",
     "Ogg Vorbis and WAV decoders",
     "as LoadSound",
     "SoundBudgetTest.TheSoundsOfAnAccountStayWithinItsBound ShareCutTest.AScriptDecodesAtMostTwoSoundsInSlicesAtOnce"},
    {"PlayMusic", DoorKind::Script, "PlayMusic(P)", "src/script/script_sound_natives.cpp",
     "Ogg Vorbis stream, one track at a time",
     "header pages bounded at 8 MB before the comments are parsed; opened in slices across frames, each paid from the asking script's share of its frame (at most half of it) and charged to its mod's account (a file too costly stopped once and remembered, one whose headers do not decode refused once, then counted); a script that goes leaves its track to open and play, a mod the player switches off has its track dropped or stopped with one line (its scripts' later asks refused, told once, until it is on again; so is the ambience it set), a mod that stays on keeps it across level loads; then streamed block by block, a loop reading no headers again (a zip's entry too: its next pass is read past them a chunk at a time), and `SetMusicProgress` moving by the pages' positions, a few pages read wherever it lands (a zip's entry is walked 256 KB at each refill, on to wherever the target lies, the track silent until it lands; a seek landing short, on pages whose positions lie, is told once)",
     "VorbisDecoderTest.HeadersBeyondTheirBoundAreRefusedWithoutParsingTheComments MusicTest.AMissingOrUndecodableTrackIsSilentWithOneLogLineAndNoRetry MusicOpeningTest.AModsTrackOpensInSlicesOfItsShareAndPlaysWithinABoundOfFrames MusicOpeningTest.ATrackWhoseHeadersCannotBeTakenIsRefusedOnceAndThenCounted MusicOpeningTest.ATrackTooCostlyForTheAllowanceIsStoppedOnceNamedAndRemembered StreamShareTest.AModsTrackIsOpenedWithinItsScriptsShareAndPlaysWithinABoundOfFrames StreamShareTest.AModsStreamSwitchedOffWhileItOpensIsDroppedWithALine StreamShareTest.AModsPlayingStreamStopsWhenTheModIsSwitchedOffAndPlaysWhenOnAndAskedAgain StreamShareTest.AStreamGoesOnAcrossTheReloadsOfOrdinaryPlayWhileItsModStaysOn StreamShareTest.SetMusicProgressIntoAnHourLongTrackReadsAFewPages AudioFileStreamTest.ASeekReadsAFewPagesWhereverItLandsInALongTrack AudioFileStreamTest.ATrackInAnArchiveLoopsWithoutReadingItsHeadersAgainInOneRead AudioFileStreamTest.ASeekIntoAnArchivesTrackWalksInBoundedStepsAndLandsOnItsFrame"},
    {"LoadHaptic", DoorKind::Script, "LoadHaptic(P)", "src/script/script_haptic_natives.cpp src/game/haptic_library.cpp",
     "haptic effect XML and the WAV envelopes it names",
     "file and envelope sizes bounded before the work; parsed in slices of the script's share; a hostile file refused once and remembered",
     "HapticNativesTest.BoundsRefuseBeforeTheWorkWithinTheScriptsShare HapticSlicesTest.AnEffectFileLongerThanAShareLoadsWithinABoundOfFrames HapticNativesTest.HostileEffectFilesOfADataOverrideAreRefusedOnceAndRemembered HapticNativesTest.AModsOwnEffectFilesLoadAndTheirEnvelopesSpendTheAllowance"},
    {"Spawn", DoorKind::Script, "Spawn(P .. '.xml', Transform())", "src/script/script_spawn_natives.cpp",
     "prefab XML and the .vox models and scripts it names",
     "elements and scripts per spawner and per level; XML and models paid from the spawner's allowance, cut across frames, a costly prefab remembered",
     "SpawnAccountTest.ASpawnerOwnsABoundedNumberOfScripts ShareCutTest.CostlyXmlTextIsStoppedWithoutRefusingLaterSpawns ShareCutTest.APrefabWhoseModelsPassTheAllowanceIsStoppedOnceAndRemembered SceneSpawnTest.ASpawnReadsBoundedPrefabs"},
    {"SetBrush", DoorKind::Script, "SetBrush('sphere', 1, P .. '.vox')", "src/script/script_shape_edit_natives.cpp src/script/script_support.cpp",
     ".vox reader",
     "the .vox reader's own limits (node depth, grid boxes bounded before they are made); read from the mod's allowance in slices of the script's share, going on at each later SetBrush and use of the brush; the pattern charged to the mod; a costly file stopped once and remembered",
     "ModelDoorsTest.SetBrushReadsItsPatternUnderTheModsAccount ModelDoorsTest.ABrushSetOnceIsReadOnAsItIsUsed VoxFileTest.ReadingSpendsTheLoadsAllowanceAndDeepChainsAreRefused VoxFileTest.PlacedGridsAreBoundedByTheirBoxesBeforeTheyAreMade"},
    {"CreateShape", DoorKind::Script, "CreateShape(BODY, Transform(), P .. '.vox')", "src/script/script_shape_edit_natives.cpp",
     ".vox reader (for its palette)",
     "read as SetBrush's pattern, going on in the script's later frames; the shape is made at once with palette 0 and takes the file's palette when it is read; at most 4 files under way per script",
     "ModelDoorsTest.CreateShapeTakesItsFilesPaletteOnceRead VoxFileTest.ReadingSpendsTheLoadsAllowanceAndDeepChainsAreRefused VoxFileTest.PlacedGridsAreBoundedByTheirBoxesBeforeTheyAreMade"},
    {"RegisterTool", DoorKind::Script, "RegisterTool('doorprobe', 'Door probe', P .. '.vox')", "src/script/script_player_natives.cpp src/game/player_tools.cpp",
     ".vox reader (the tool's model)",
     "tools per owner and in all; the model read as SetBrush's pattern at the held-tool view's scale, at most 4 at once, going on in the script's later frames; the held view's grids made from it the same way, in steps of a band of rows, charged to the mod once (the grids put away are the next ones shown), at most 256 parts (a larger model refused once and remembered, as is one larger than the mod's account); grids the account has no room for now wait for a frame with room (one WARNING); the view shows it only once made",
     "ToolRegistryTest.ScriptToolsAreBoundedPerOwnerAndInAll ModelDoorsTest.RegisterToolReadsItsModelUnderTheModsAccount ToolRegistryTest.AScriptToolsModelIsShownOnlyOnceItsScriptHasBuiltItsView ToolViewBuildTest.ALargeToolsViewIsBuiltInItsModsShareAndChargedToIt ToolViewBuildTest.AModelOfMorePartsThanAToolShowsIsRefusedOnceAndRemembered ToolViewBuildTest.NoStepOfALargeToolsBuildHoldsMoreThanASmallPartOfTheShare ToolViewBuildTest.AToolPutAwayKeepsItsGridsAsTheReadySetAndShowsAgainAtOnce ToolViewBuildTest.ASetTheAccountHasNoRoomForNowIsBuiltOnceThereIsRoom VoxFileTest.ReadingSpendsTheLoadsAllowanceAndDeepChainsAreRefused VoxFileTest.PlacedGridsAreBoundedByTheirBoxesBeforeTheyAreMade"},
    {"HasFile", DoorKind::Script, "HasFile(P)", "src/script/script_platform_natives.cpp",
     "none: asks whether the file exists",
     "nothing is read",
     "NativesHost.VersionAndFiles"},
    {"StartLevel", DoorKind::Script, "StartLevel('door', P)", "src/script/script_flow_natives.cpp",
     "the level loader (level XML, its models and scripts)",
     "the level load's allowance, stopped with one WARNING and played with what was made",
     "LoadAllowanceTest.HugeLevelsStopWhereTheAllowanceRunsOutAndPlayWithWhatWasMade HugeLevelTest.HundredThousandBodiesStopAtTheAllowanceAndPlay"},
    {"Command", DoorKind::Script, "Command('game.startui', P)", "src/script/script_flow_natives.cpp",
     "the script loader (a UI script of the mod's own)",
     "source size and include chain bounded before they are read",
     "ScriptHostTest.IncludeChainsAndSourcesAreBoundedBeforeTheyAreRead"},
    {"SetEnvironmentProperty", DoorKind::Script, "SetEnvironmentProperty('skybox', P)", "src/script/script_environment_natives.cpp src/world/scene/environment.cpp src/world/scene/scene_binary.cpp",
     "skybox image (DDS, PNG)",
     "read and uploaded a step of at most 64 KB at a time, in slices of the asking script's share of each frame while the sky before shows, charged to the file's owner by its header less what the owner's sky shown gives up for it (a level's own sky: at once); a file too costly stopped once and remembered, one that cannot be read refused once; a refused file keeps the sky before; a quicksave keeps a sky of the mod's own folder by the mod's id and the file's place in that folder, never by this machine's path, and F9 reads it from the mod's folder again at once, as a level's own sky, wherever the game and the mod lie (its mod switched off or not installed then, or a path leaving its folder: the fallback sky, told in the log)",
     "SkyboxTest.ALevelsSkyIsChargedToTheLevelUntilItGoes SkyboxTest.RefusedFilesKeepTheSkyBefore SkyShareTest.ASkyAModsScriptSetsIsReadWithinItsShareAndShowsWithinABoundOfFrames SkyShareTest.ASkyThatCannotBeReadIsRefusedOnceAndRemembered AskedSkyOnTheRenderer.EveryStepOfTheReadAndTheUploadIsSmall AskedSkyOnTheRenderer.ASkyShownIsNotChargedTwiceWhileTheOneReplacingItIsRead SceneBinaryTest.AModsSkyAndAmbienceAreKeptByTheModAndFoundInItsFolderAgain PlayModAmbienceTest.F9GivesBackTheAmbienceAndTheSkyAModSetOnceFromItsFolder"},
    {"SetEnvironmentProperty", DoorKind::Script, "SetEnvironmentProperty('ambience', P)", "src/script/script_environment_natives.cpp src/audio/ambience.cpp src/world/scene/scene_binary.cpp",
     "Ogg Vorbis stream",
     "opened once per level, in slices across frames, each paid from the share of the script that set it and charged to its mod's account (the level's own ambience: the level's share and account); header pages bounded at 8 MB before the comments are parsed (refused once, then counted); a mod the player switches off has the ambience it set dropped or stopped with one line (set again, refused, told once, until it is on again; the level's own ambience goes on), a mod that stays on keeps it across level loads; a quicksave keeps an ambience of the mod's own folder by the mod's id and the file's place in that folder, never by this machine's path, and F9 plays it from the mod's folder again, wherever the game and the mod lie, as the mod's (its mod switched off or not installed then, or a path leaving its folder: no ambience, told in the log; a quicksave of an earlier build, which kept the path, plays it while it is the file of a mod that is on); then streamed block by block",
     "AmbienceTest.APathOpensOncePerLevelAndTheLoudestRequestOfAFrameWins VorbisDecoderTest.HeadersBeyondTheirBoundAreRefusedWithoutParsingTheComments AmbienceOpeningTest.ALevelsAmbienceOpensInSlicesOfItsShareAndSoundsWithinABoundOfFrames AmbienceOpeningTest.AnAmbienceWhoseHeadersCannotBeTakenIsRefusedOnceAndThenCounted StreamShareTest.AmbienceAScriptSetsIsOpenedAsThatScriptsWork StreamShareTest.AModsStreamSwitchedOffWhileItOpensIsDroppedWithALine StreamShareTest.AModsPlayingStreamStopsWhenTheModIsSwitchedOffAndPlaysWhenOnAndAskedAgain StreamShareTest.AStreamGoesOnAcrossTheReloadsOfOrdinaryPlayWhileItsModStaysOn PlayModAmbienceTest.AModsAmbienceStopsWhenThePlayerSwitchesTheModOffWhileTheLevelPlays PlayModAmbienceTest.F9GivesBackTheAmbienceAndTheSkyAModSetOnceFromItsFolder SceneBinaryTest.AModsSkyAndAmbienceAreKeptByTheModAndFoundInItsFolderAgain"},
    {"UiImage", DoorKind::Script, "UiImage(P)", "src/script/ui/script_ui.cpp src/tlib/gfx/tresource_image.cpp",
     "image coders (PNG, JPEG)",
     "size its header declares admitted to the mod's account; decoding charged to the script's frame and resumed after a cut",
     "UiImageBoundsTest.ImagesAreAdmittedByTheSizeTheirHeaderDeclares UiImageBoundsTest.DecodingIsChargedToTheScriptsFrame UiImageBoundsTest.AnOrdinaryPictureShowsWithinAFewFramesHoweverManyModsShareTheFrame"},
    {"UiImageBox", DoorKind::Script, "UiImageBox(P, 10, 10, 1, 1)", "src/script/ui/script_ui.cpp",
     "as UiImage",
     "as UiImage",
     "UiImageBoundsTest.AModsImagesTogetherStayWithinItsBound"},
    {"UiImageAlpha", DoorKind::Script, "UiImageAlpha(P)", "src/script/ui/script_ui.cpp",
     "as UiImage (the same image loader)",
     "as UiImage",
     "FileDoorsTest.EveryPictureDoorAdmitsByTheDeclaredSize UiImageBoundsTest.DecodingIsChargedToTheScriptsFrame"},
    {"UiImageOverlayAlpha", DoorKind::Script, "UiImageOverlayAlpha(P)", "src/script/ui/script_ui.cpp",
     "as UiImage (the same image loader)",
     "as UiImage",
     "FileDoorsTest.EveryPictureDoorAdmitsByTheDeclaredSize UiImageBoundsTest.DecodingIsChargedToTheScriptsFrame"},
    {"UiImageButton", DoorKind::Script, "UiImageButton(P)", "src/script/ui/script_ui.cpp",
     "as UiImage (the same image loader)",
     "as UiImage",
     "FileDoorsTest.EveryPictureDoorAdmitsByTheDeclaredSize UiImageBoundsTest.DecodingIsChargedToTheScriptsFrame"},
    {"UiSlider", DoorKind::Script, "UiSlider(P, 'x', 0, 0, 100)", "src/script/ui/script_ui.cpp",
     "as UiImage (the slider's dot image)",
     "as UiImage",
     "FileDoorsTest.EveryPictureDoorAdmitsByTheDeclaredSize UiImageBoundsTest.DecodingIsChargedToTheScriptsFrame"},
    {"UiHasImage", DoorKind::Script, "UiHasImage(P)", "src/script/ui/ui_natives_image.cpp",
     "none: asks whether the file exists",
     "nothing is read",
     "UiPathsTest.ModPathsStayInTheModFolder"},
    {"UiGetImageSize", DoorKind::Script, "UiGetImageSize(P)", "src/script/ui/script_ui.cpp",
     "as UiImage",
     "as UiImage",
     "UiImageBoundsTest.ImagesAreAdmittedByTheSizeTheirHeaderDeclares"},
    {"UiFont", DoorKind::Script, "UiFont(P, 20)", "src/script/ui/ui_natives_text.cpp",
     "TrueType reader and glyph renderer",
     "file size bounded before reading and charged to the mod; the file read in pieces within the script's share over frames; points and components per glyph bounded; glyphs drawn within the script's share, a costly glyph refused once",
     "UiFontBoundsTest.HostileFontsAreDrawnOrRefusedWithinTheScriptsShare UiFontBoundsTest.AGlyphCostlierThanTheAllowanceIsRefusedOnceAndRemembered UiFontBoundsTest.AModsGlyphAtlasIsHeldForTheModAndStopsAtItsAccount FontRegistry.AModsFirstReadGoesOnInPiecesWithinItsSlice PlayModLargeFontTest.ALargeFontShowsWithinAFewFramesWithoutCuttingTheDrawHoweverManyModsShareTheFrame"},
    {"UiSound", DoorKind::Script, "UiSound(P)", "src/script/ui/ui_sounds.cpp src/audio/soundloading.cpp",
     "Ogg Vorbis and WAV decoders",
     "as LoadSound; cut by the frame's share and loaded in a later frame, a sound too costly in itself refused once",
     "UiSoundsTest.SoundsCutShortByTheFramesShareLoadInALaterFrame UiSoundsTest.ASoundTooCostlyInItselfIsRefusedOnceAndRemembered"},
    {"UiSoundLoop", DoorKind::Script, "UiSoundLoop(P)", "src/script/ui/ui_sounds.cpp src/audio/soundloading.cpp",
     "Ogg Vorbis and WAV decoders",
     "as UiSound",
     "UiSoundsTest.SoundsNeedingManySharesLoadInSlicesTwoAtATimeThenPlay"},
    // ---- Voxel scripts ----
    {"LoadImage", DoorKind::VoxelScript, "LoadImage(P)", "src/world/vox/voxscript_image_loads.cpp src/world/vox/voxscript_functions.cpp",
     "image coders (PNG, JPEG)",
     "size its header declares admitted, the images of one call bounded together, decoding charged to the script; in a level's load (the script runs once) a picture the load's allowance has no room for is refused, saying so",
     "VoxScriptImagesTest.ImagesAreAdmittedByTheSizeTheirHeaderDeclares VoxScriptImagesTest.TheImagesOfOneCallAreBoundedTogether VoxScriptImagesTest.DecodingIsChargedToTheScript CostlyStepsTest.AVoxelScriptsPictureTheLoadHasNoRoomForIsRefusedAsSuch PlayLoadPicturesTest.AVoxelScriptsPictureTheLevelsLoadHasNoRoomForIsRefusedAsSuch"},
    {"CreateBrush", DoorKind::VoxelScript, "CreateBrush(P .. '.vox')", "src/world/vox/voxscript_functions.cpp",
     ".vox reader",
     "as a level's vox file, on the account of the load or spawn that runs the script; brush sizes bounded",
     "BrushTest.OversizedRequestsAreRefused VoxFileTest.ReadingSpendsTheLoadsAllowanceAndDeepChainsAreRefused"},
    // ---- A level's files (also reached through a mod's data override) ----
    {"<vox file>", DoorKind::Level, "", "src/world/scene/level_loader_voxels.cpp",
     ".vox reader",
     "extents admitted to the level's account; every node and chunk paid from the load's allowance",
     "VoxFileTest.ReadingSpendsTheLoadsAllowanceAndDeepChainsAreRefused PlayHostileModVoxTest.ModelsWhoseExtentsDeclareGigabytesKeepToTheAccounts"},
    {"<voxscript file>", DoorKind::Level, "", "src/world/scene/level_loader_voxels.cpp",
     "voxel script (Lua) and what it loads",
     "instruction limit and grid size; its images and brushes as LoadImage and CreateBrush",
     "VoxScriptTest.HostileScriptsGetAnErrorAndTheHostGoesOn SpawnBudgetTest.VoxelScriptsOfSpawnedContentRunOnTheSpawnersBudget"},
    {"<voxbox brush>", DoorKind::Level, "", "src/world/vox/brushcache.cpp",
     ".vox reader",
     "as a level's vox file",
     "BrushTest.OversizedRequestsAreRefused VoxFileTest.ReadingSpendsTheLoadsAllowanceAndDeepChainsAreRefused"},
    {"<script file>", DoorKind::Level, "", "src/world/entity/script.cpp",
     "the script loader",
     "source size and include chain bounded before they are read; the load's scripts share one processor allowance",
     "ScriptHostTest.IncludeChainsAndSourcesAreBoundedBeforeTheyAreRead GameScriptApiTest.TheScriptsALevelsLoadStartsShareOneProcessorAllowance"},
    {"#include", DoorKind::Level, "", "src/script/scriptcore.cpp",
     "the script loader (a script's includes)",
     "include chain and sources bounded; no link out of the folder",
     "ScriptHostTest.IncludeChainsAndSourcesAreBoundedBeforeTheyAreRead ScriptIncludeLinkTest.IncludesThatLinkOutOfTheFolderAreRefused"},
    {"<screen script>", DoorKind::Level, "", "src/world/scene/level_loader_lights.cpp",
     "the script loader",
     "as a level's script file",
     "ScreenEntityTest.SetupClampsTheResolutionAndHostsTheScript ScriptHostTest.IncludeChainsAndSourcesAreBoundedBeforeTheyAreRead"},
    {"<environment skybox>", DoorKind::Level, "", "src/world/scene/environment.cpp",
     "skybox image (DDS, PNG)",
     "as the skybox SetEnvironmentProperty sets",
     "SkyboxTest.ALevelsSkyIsChargedToTheLevelUntilItGoes"},
};
// clang-format on

// Source files whose resolver calls open nothing a mod or level names, with the reason.
const struct {
    const char* file;
    const char* why;
} kNotDoors[] = {
    {"src/tlib/base/tresource.cpp", "the resolver itself"},
    {"src/app/game.cpp", "the engine's own UI scripts under data/"},
    {"src/app/game_editor_link.cpp", "the level the player picks in the editor"},
    {"src/app/game_states.cpp", "the quick save of the level being played, written by the game"},
    {"src/audio/soundbuiltin.cpp", "the game's own underwater loop"},
    {"src/game/player_fire.cpp", "the built-in tools' models, fixed paths of the game"},
    {"src/tlib/gfx/imgui/imgui_backend.cpp", "the debug windows' own fonts"},
    {"src/script/script_saved_shape_natives.cpp", "SaveShape and DeleteShape: the game's own scripts only"},
};

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every .cpp file below the folder (relative to the checkout), in name order.
void listSources(const std::string& folder, std::vector<std::string>& out)
{
    DIR* dir = opendir((sourceFolder() + "/" + folder).c_str());
    if (!dir)
        return;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        struct stat st;
        if (stat((sourceFolder() + "/" + path).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            listSources(path, out);
        else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".cpp") == 0)
            out.push_back(path);
    }
}

// The test of that name ("Suite.Name") is defined somewhere under tests/.
bool hasTest(const std::string& name)
{
    static std::string all;
    if (all.empty()) {
        std::vector<std::string> files;
        listSources("tests", files);
        for (const std::string& f : files)
            all += readText(sourceFolder() + "/" + f);
    }
    const size_t dot = name.find('.');
    if (dot == std::string::npos)
        return false;
    const std::string suite = name.substr(0, dot), test = name.substr(dot + 1);
    for (const char* macro : {"TEST_F(", "TEST(", "TEST_P("})
        if (all.find(macro + suite + ", " + test + ")") != std::string::npos)
            return true;
    return false;
}

std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// The probe path of a tag: "out" is a link in the mod's folder that leads out of it, so every
// resolver refuses the path and says so with the path in the line. (A path with ".." would do
// for most natives, but some refuse such a path themselves before they resolve it.)
std::string probePath(const std::string& tag)
{
    return "MOD/out/door-probe-" + tag + "-";
}

// The link "out" in the folder, to another folder.
void linkOut(const ScratchFolder& folder, const ScratchFolder& outside)
{
    ASSERT_EQ(symlink(outside.path().c_str(), (folder / "out").c_str()), 0);
}

// The calls of one native with the probe in each of its first four slots: the slots before it
// nil, then numbers (a size before the path), then a body of the scene, then every slot a probe.
std::string sweepCalls(const std::string& native)
{
    const std::string probe = "'" + probePath(native) + "'";
    std::string code;
    // UiPush and UiPop around each call: a native that pops once too often stops no other call.
    auto call = [&](const std::string& args) { code += "pcall(UiPush) pcall(" + native + ", " + args + ") pcall(UiPop)\n"; };
    for (int slot = 0; slot < 4; slot++) {
        for (const char* before : {"nil", "1", "BODY"}) {
            std::string args;
            for (int i = 0; i < slot; i++)
                args += std::string(before) + ", ";
            call(args + probe);
        }
    }
    call(probe + ", " + probe + ", " + probe + ", " + probe);
    return code;
}

// The natives whose calls left a refusal naming their probe.
std::set<std::string> nativesRefused(LogCapture& log)
{
    std::set<std::string> found;
    for (const std::string& line : log.lines()) {
        if (line.find("Refused resource path") == std::string::npos)
            continue;
        const size_t at = line.find("door-probe-");
        if (at == std::string::npos)
            continue;
        const size_t start = at + strlen("door-probe-");
        const size_t end = line.find('-', start);
        found.insert(line.substr(start, end - start));
    }
    return found;
}

// The names of `a` that `b` lacks.
std::set<std::string> notIn(const std::set<std::string>& a, const std::set<std::string>& b)
{
    std::set<std::string> out;
    for (const std::string& n : a)
        if (!b.count(n))
            out.insert(n);
    return out;
}

std::string joined(const std::set<std::string>& names)
{
    std::string text;
    for (const std::string& n : names)
        text += "\n  " + n;
    return text;
}

SoundManager* gDoorsSound = nullptr;

class DoorsWorld : public ScriptWorldHost {
public:
    Player* player() override { return nullptr; }
    Camera* camera() override { return nullptr; }
    SoundManager* sound() override { return gDoorsSound; }
    HapticManager* haptics() override { return &haptic; }
    HapticManager haptic;
};

class FileDoorsTest : public EntityWorld {
protected:
    FileDoorsTest() : renderer(std::make_unique<RecordingRenderer>()), ui(renderer.get())
    {
        installScriptEntityFactory();
        // Each test as a level's start: the mod's refusals of the tests before are news again.
        TCostAccount::forgetAllRefusedWork();
        Body* body = makeBody(true);
        addShape(body, makeGrid(2, 2, 2, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); }));
        body->updateMass();
        bodyHandle = body->handle;
        static std::string gModFolder;
        gModFolder = ui.folder.path();
        ScriptHostHooks hooks = scriptHostHooks();
        hooks.findModByPath = [](const TString&, ScriptMod& mod) {
            mod.id = "local-doors";
            mod.folder = gModFolder.c_str();
            mod.sourceKind = 3;
            return true;
        };
        // The game's loader of sprites and sounds stands behind the admission; none is made here.
        hooks.loadResource = [](int32_t, const TString&, bool) -> void* { return nullptr; };
        setScriptHostHooks(hooks);
        // Sounds, music and haptic effects are asked for only where the game has them.
        gDoorsSound = &sound;
        setScriptWorldHost(&world);
        linkOut(ui.folder, outside);
    }
    ~FileDoorsTest() override
    {
        ui.hosts.clear();
        setScriptWorldHost(nullptr);
        gDoorsSound = nullptr;
        setScriptHostFactory(nullptr);
    }

    // Runs the code in the draw of a UI script of a local mod (game and UI natives live there).
    void runInDraw(const std::string& code)
    {
        // BODY: a body of the scene, for the natives that need one before the path.
        Hud* host = ui.load("BODY = " + std::to_string(bodyHandle) +
                            "\nfunction draw()\n if not done then done = true\n" + code + " end\nend\n");
        ASSERT_NE(host, nullptr);
        ASSERT_TRUE(host->hasMod());
        ui.frame({host});
    }

    std::unique_ptr<RecordingRenderer> renderer;
    UiHosts ui;
    ScratchFolder outside;
    int32_t bodyHandle = 0;
    SoundManager sound{new SilentAudioDevice()};
    DoorsWorld world;
};

TEST_F(FileDoorsTest, EveryScriptNativeThatOpensAPathIsInTheTable)
{
    std::set<std::string> registered;
    std::string code;
    for (int list = 0; list < SCRIPT_LIST_COUNT; list++)
        for (const ScriptFunctionRegistration* n = scriptFunctionList(ScriptFunctionList(list)); n; n = n->next) {
            registered.insert(n->name);
            code += sweepCalls(n->name);
        }
    ASSERT_GT(registered.size(), 200u);
    LogCapture log(LOG_WARNING);
    runInDraw(code);
    const std::set<std::string> found = nativesRefused(log);

    std::set<std::string> listed;
    for (const Door& d : kDoors)
        if (d.kind == DoorKind::Script)
            listed.insert(d.door);
    const std::set<std::string> missing = notIn(found, listed), gone = notIn(listed, registered);
    EXPECT_TRUE(missing.empty()) << "natives that open a path a script gives, missing from kDoors and the "
                                    "table of docs/modding.md:"
                                 << joined(missing);
    EXPECT_TRUE(gone.empty()) << "rows of kDoors whose native is no longer registered:" << joined(gone);
}

// Each row's own probe reaches the resource paths: the row names a door that is still there.
TEST_F(FileDoorsTest, EveryScriptDoorOfTheTableStillTakesItsPath)
{
    std::string code;
    for (const Door& d : kDoors)
        if (d.kind == DoorKind::Script)
            code += "do local P = '" + probePath(std::string(d.door)) + "' pcall(UiPush) pcall(function() " +
                    d.probe + " end) pcall(UiPop) end\n";
    LogCapture log(LOG_WARNING);
    runInDraw(code);
    const std::set<std::string> found = nativesRefused(log);
    for (const Door& d : kDoors) {
        if (d.kind == DoorKind::Script) {
            EXPECT_TRUE(found.count(d.door)) << d.probe << " no longer hands its path to the resource paths";
        }
    }
}

// The doors that read a picture: each admits it by the size its header declares before any
// decoder runs, so a file of a few bytes that declares 16384 x 16384 pixels is refused by name.
TEST_F(FileDoorsTest, EveryPictureDoorAdmitsByTheDeclaredSize)
{
    const char* pictureDoors[] = {"LoadSprite",   "UiImage",       "UiImageBox", "UiImageAlpha", "UiImageOverlayAlpha",
                                  "UiImageButton", "UiGetImageSize", "UiSlider"};
    std::string code;
    for (const char* name : pictureDoors) {
        const Door* door = nullptr;
        for (const Door& d : kDoors)
            door = (d.kind == DoorKind::Script && std::string(d.door) == name) ? &d : door;
        ASSERT_NE(door, nullptr) << name << " is no door of kDoors";
        const std::string file = std::string("bomb-") + name + ".png";
        ScratchFolder::writeFile(ui.folder / file, declaredPng(16384, 16384));
        code += "do local P = 'MOD/" + file + "' pcall(UiPush) pcall(function() " + door->probe + " end) pcall(UiPop) end\n";
    }
    LogCapture log(LOG_WARNING);
    Hud* host = ui.load("BODY = " + std::to_string(bodyHandle) + "\nfunction draw()\n" + code + "end\n");
    ASSERT_NE(host, nullptr);
    for (int frame = 0; frame < 5; frame++)
        ui.frame({host});
    for (const char* name : pictureDoors)
        EXPECT_EQ(log.count(std::string("bomb-") + name + ".png (16384 x 16384)"), 1u) << name;
    EXPECT_FALSE(log.contains("PNG error")); // no decoder ran on them
}

// ---- A mod's own files ----
// Each door a mod's script calls takes "MOD/<file>" of a small real file of its kind in the mod's
// folder and opens it, as docs/modding.md says of "MOD/" paths (no door is meant to refuse a
// mod's own file). Seen so: the kernel saw the file opened (Opened); for a door that opens nothing
// its answer is true (Answer); for one that hands the file to the game to open there (a level, a
// UI script), the game is asked for that file (Handed). The same file in a folder beside the
// mod's (as another mod's lies), reached by "MOD/../", by its absolute path or as "RAW:", is not
// opened nor handed on, and is refused, each line of it told once however often it is asked for.
enum class Seen { Opened, Answer, Handed };

struct OwnFileRow {
    const char* door;  // its row of kDoors
    DoorKind kind;
    const char* call;  // with P the path; an Answer row's call is an expression
    const char* file;  // the file's name in the mod's folder (the kind by its extension)
    const char* from;  // the real file it is a copy of, under data/; "" for a file the test writes
    Seen seen;
};

// clang-format off
const OwnFileRow kOwnFiles[] = {
    {"LoadSprite", DoorKind::Script, "LoadSprite(P)", "own-sprite.png", "ui/images/slider_thumb.png", Seen::Opened},
    {"LoadSound", DoorKind::Script, "LoadSound(P)", "own-sound.ogg", "snd/tool-select.ogg", Seen::Opened},
    {"LoadLoop", DoorKind::Script, "LoadLoop(P)", "own-loop.ogg", "snd/tool-select.ogg", Seen::Opened},
    {"PlayMusic", DoorKind::Script, "PlayMusic(P)", "own-music.ogg", "snd/tool-select.ogg", Seen::Opened},
    {"LoadHaptic", DoorKind::Script, "LoadHaptic(P)", "own-haptic.xml", "haptic/boat_damage.xml", Seen::Opened},
    {"Spawn", DoorKind::Script, "Spawn(P, Transform())", "own-prefab.xml", "", Seen::Opened},
    {"Spawn", DoorKind::Script, "Spawn('<prefab><vox file=\"' .. P .. '\"/></prefab>', Transform())", "own-prefab-model.vox", "level/demo/obj_curb8.vox", Seen::Opened},
    {"SetBrush", DoorKind::Script, "SetBrush('sphere', 1, P)", "own-brush.vox", "level/demo/obj_curb8.vox", Seen::Opened},
    {"CreateShape", DoorKind::Script, "CreateShape(BODY, Transform(), P)", "own-shape.vox", "level/demo/obj_curb8.vox", Seen::Opened},
    {"RegisterTool", DoorKind::Script, "RegisterTool('ownprobe', 'Own', P)", "own-tool.vox", "level/demo/obj_curb8.vox", Seen::Opened},
    {"HasFile", DoorKind::Script, "HasFile(P)", "own-hasfile.png", "ui/images/slider_thumb.png", Seen::Answer},
    {"StartLevel", DoorKind::Script, "StartLevel('own', P)", "own-level.xml", "", Seen::Handed},
    {"Command", DoorKind::Script, "Command('game.startui', P)", "own-ui.lua", "", Seen::Handed},
    {"SetEnvironmentProperty", DoorKind::Script, "SetEnvironmentProperty('skybox', P)", "own-sky.dds", "env/cloudy.dds", Seen::Opened},
    {"SetEnvironmentProperty", DoorKind::Script, "SetEnvironmentProperty('ambience', P)", "own-ambience.ogg", "snd/tool-select.ogg", Seen::Opened},
    {"UiImage", DoorKind::Script, "UiImage(P)", "own-image.png", "ui/images/slider_thumb.png", Seen::Opened},
    {"UiImageBox", DoorKind::Script, "UiImageBox(P, 10, 10, 1, 1)", "own-imagebox.png", "ui/images/slider_thumb.png", Seen::Opened},
    {"UiImageAlpha", DoorKind::Script, "UiImageAlpha(P)", "own-imagealpha.png", "ui/images/slider_thumb.png", Seen::Opened},
    {"UiImageOverlayAlpha", DoorKind::Script, "UiImageOverlayAlpha(P)", "own-overlay.png", "ui/images/slider_thumb.png", Seen::Opened},
    {"UiImageButton", DoorKind::Script, "UiImageButton(P)", "own-button.png", "ui/images/slider_thumb.png", Seen::Opened},
    {"UiSlider", DoorKind::Script, "UiSlider(P, 'x', 0, 0, 100)", "own-slider.png", "ui/images/slider_thumb.png", Seen::Opened},
    {"UiHasImage", DoorKind::Script, "UiHasImage(P)", "own-hasimage.png", "ui/images/slider_thumb.png", Seen::Answer},
    {"UiGetImageSize", DoorKind::Script, "UiGetImageSize(P)", "own-imagesize.png", "ui/images/slider_thumb.png", Seen::Opened},
    {"UiFont", DoorKind::Script, "UiFont(P, 20)", "own-font.ttf", "ui/font/DejaVuSansMono.ttf", Seen::Opened},
    {"UiSound", DoorKind::Script, "UiSound(P)", "own-uisound.ogg", "snd/tool-select.ogg", Seen::Opened},
    {"UiSoundLoop", DoorKind::Script, "UiSoundLoop(P)", "own-uiloop.ogg", "snd/tool-select.ogg", Seen::Opened},
    {"LoadImage", DoorKind::VoxelScript, "LoadImage(P)", "own-voximage.png", "ui/images/slider_thumb.png", Seen::Opened},
    {"CreateBrush", DoorKind::VoxelScript, "CreateBrush(P)", "own-voxbrush.vox", "level/demo/obj_curb8.vox", Seen::Opened},
};
// clang-format on

// The text of the files the test writes: a prefab, a level, a UI script.
std::string ownFileText(const std::string& file)
{
    if (file == "own-prefab.xml")
        return "<prefab><body/></prefab>";
    if (file == "own-level.xml")
        return "<scene version=\"1.6.0\"></scene>";
    return "x = 1\n";
}

// Puts each row's file into the folder: its own copy, so that each door's opening is its own.
void writeOwnFiles(const std::string& folder, DoorKind kind)
{
    for (const OwnFileRow& r : kOwnFiles) {
        if (r.kind != kind)
            continue;
        std::string bytes = ownFileText(r.file);
        if (*r.from) {
            bytes = ScratchFolder::readFile(sourceFolder() + "/data/" + r.from);
            ASSERT_FALSE(bytes.empty()) << r.from;
        }
        ScratchFolder::writeFile(folder + "/" + r.file, bytes);
    }
}

// How a row's path names its file: "MOD/" and the file in the mod's folder, or the same file in
// the folder beside the mod's (as another mod's folder lies beside it) by a climb out of "MOD/",
// by its absolute path, or as "RAW:" and that path.
enum class Form { Own, Climb, Absolute, Raw };
const struct {
    Form form;
    const char* name;
} kForms[] = {
    {Form::Own, "MOD/<file>"},
    {Form::Climb, "MOD/../<folder beside>/<file>"},
    {Form::Absolute, "<folder beside, absolute>/<file>"},
    {Form::Raw, "RAW:<folder beside, absolute>/<file>"},
};

// What every form beside the mod's folder names, and each refusal line with it: the folder
// beside and the file.
std::string besideName(const std::string& outside, const std::string& file)
{
    return outside.substr(outside.rfind('/') + 1) + "/" + file;
}

// The lines of the log that name the text, the counts of repeats ("the same 10 times so far")
// aside.
std::vector<std::string> linesNaming(LogCapture& log, const std::string& text)
{
    std::vector<std::string> found;
    for (const std::string& line : log.lines())
        if (line.find(text) != std::string::npos && line.find("times so far") == std::string::npos)
            found.push_back(line);
    return found;
}

// Refused with a line, none of them repeated (the refusal, and the native's own line that says
// what it did not do, each told once and then counted).
void expectToldOnce(LogCapture& log, const std::string& text, const OwnFileRow& r)
{
    std::vector<std::string> lines = linesNaming(log, text);
    EXPECT_FALSE(lines.empty()) << r.call << " refused " << r.file << " without a line";
    std::sort(lines.begin(), lines.end());
    EXPECT_TRUE(std::adjacent_find(lines.begin(), lines.end()) == lines.end())
        << r.call << " refused " << r.file << " in a repeated line:\n" << log.text();
}

std::string pathOf(Form form, const std::string& outside, const std::string& file)
{
    switch (form) {
    case Form::Own: return "MOD/" + file;
    case Form::Climb: return "MOD/../" + besideName(outside, file);
    case Form::Absolute: return outside + "/" + file;
    case Form::Raw: return "RAW:" + outside + "/" + file;
    }
    return std::string();
}

// The calls of the rows of a kind, each with its own P of the form, the folder beside being
// `outside`. An Answer row's answer lands in the global found_<its index>.
std::string ownFileCalls(DoorKind kind, const std::string& outside, Form form)
{
    std::string code;
    for (size_t i = 0; i < std::size(kOwnFiles); i++) {
        const OwnFileRow& r = kOwnFiles[i];
        if (r.kind != kind)
            continue;
        code += "do local P = '" + pathOf(form, outside, r.file) + "' ";
        code += kind == DoorKind::Script ? "pcall(UiPush) " : "";
        code += r.seen == Seen::Answer ? "found_" + std::to_string(i) + " = " + r.call
                                       : std::string("pcall(function() ") + r.call + " end)";
        code += kind == DoorKind::Script ? " pcall(UiPop)" : "";
        code += " end\n";
    }
    return code;
}

// Every door a script calls is a row of the table above.
TEST(FileDoorsSourceTest, EveryScriptDoorHasARowThatGivesItAModsOwnFile)
{
    std::set<std::string> rows;
    for (const OwnFileRow& r : kOwnFiles)
        rows.insert(r.door);
    for (const Door& d : kDoors)
        if (d.kind != DoorKind::Level) {
            EXPECT_TRUE(rows.count(d.door)) << d.door << " has no row in kOwnFiles";
        }
}

// A sky that opens the file it is asked to read, as the renderer's does (the renderer is not part
// of these tests; its reading of a sky has tests of its own), and shows white.
class OpeningSky : public SkyboxCubemap {
public:
    bool load(const TString& path) override
    {
        FILE* f = fopen(path.c_str(), "rb");
        if (f)
            fclose(f);
        return f != nullptr;
    }
    std::unique_ptr<Read> read(const TString& path) override
    {
        if (!load(path))
            return nullptr;
        auto r = std::make_unique<Read>();
        r->path = path;
        return r;
    }
    bool install(std::unique_ptr<Read> read) override { return read != nullptr; }
    TColor sampleColor(const TVec3&) const override { return TColor(1.0f, 1.0f, 1.0f, 1.0f); }
    TColor sunColor() const override { return TColor(1.0f, 1.0f, 1.0f, 1.0f); }
    TVec3 sunDirection() const override { return TVec3(0.0f, 0.0f, 1.0f); }
};

// The doors' fixture with a sky that opens its files: the scene's environment makes its sky when
// the fixture is made, so the factory comes first.
class FileDoorsOwnFilesTest : public FileDoorsTest {
protected:
    static void SetUpTestSuite()
    {
        setSkyboxFactory([](TRendererContext*) -> SkyboxCubemap* { return new OpeningSky(); });
    }
    static void TearDownTestSuite() { setSkyboxFactory(nullptr); }
};

TEST_F(FileDoorsOwnFilesTest, EveryDoorOpensTheModsOwnFileAndNoneBesideIt)
{
    writeOwnFiles(ui.folder.path(), DoorKind::Script);
    writeOwnFiles(outside.path(), DoorKind::Script);
    // The game's loader of a script's sounds: a file the script host found in the mod's folder is
    // opened as it stands (the game's script hooks do the same).
    ScriptHostHooks hooks = scriptHostHooks();
    hooks.loadResource = [](int32_t kind, const TString& path, bool ownFile) -> void* {
        const ResourceOrigin origin = ownFile ? ResourceOrigin::User : ResourceOrigin::Content;
        if (kind == ScriptResource::Sound)
            return gDoorsSound->loadSound(path, "snd", origin);
        if (kind == ScriptResource::Loop)
            return gDoorsSound->loadLoop(path, "snd", origin);
        return nullptr;
    };
    setScriptHostHooks(hooks);
    ui.link.state = 1;  // playing a level, which a level or UI script of the mod may end
    createVoxCache();   // the models of brushes, shapes, tools and prefabs
    FolderEvents mine(ui.folder.path()), beside(outside.path());
    ASSERT_TRUE(mine.ok() && beside.ok());

    for (const auto& f : kForms) {
        SCOPED_TRACE(f.name);
        const bool own = f.form == Form::Own;
        LogCapture log(LOG_WARNING);
        ui.link.requests.clear();
        // Called at every frame, as scripts do: the doors that read over frames go on so.
        Hud* host = ui.load("BODY = " + std::to_string(bodyHandle) + "\nfunction draw()\n" +
                            ownFileCalls(DoorKind::Script, outside.path(), f.form) + "end\n");
        ASSERT_NE(host, nullptr);
        for (int frame = 0; frame < 20; frame++) {
            ui.frame({host});
            sound.update();
            // What the scene asks of the sound at each frame: its environment's ambience.
            if (!scene.environment().ambiencePath.isEmpty())
                sound.playAmbience(scene.environment().ambiencePath, 1.0f, sound.ambienceGroup);
            scene.environment().advanceAskedSky();
        }
        const std::string& folder = own ? ui.folder.path() : outside.path();
        FolderEvents& events = own ? mine : beside;
        for (size_t i = 0; i < std::size(kOwnFiles); i++) {
            const OwnFileRow& r = kOwnFiles[i];
            if (r.kind != DoorKind::Script)
                continue;
            const std::string file = folder + "/" + r.file;
            bool reached = false;
            if (r.seen == Seen::Opened)
                reached = events.wasOpened(r.file);
            else if (r.seen == Seen::Answer)
                reached = host->mLua.getGlobalBool(("found_" + std::to_string(i)).c_str());
            else
                for (const std::string& request : ui.link.requests)
                    reached = reached || request.find(file) != std::string::npos;
            EXPECT_EQ(reached, own) << r.call << " with " << r.file;
            // Asked for at each of the frames: refused once, then counted.
            if (!own)
                expectToldOnce(log, besideName(outside.path(), r.file), r);
        }
        if (own) {
            EXPECT_EQ(log.text().find("Refused"), std::string::npos) << log.text();
        }
        ui.hosts.clear();
        sound.unloadLevelSounds();
        sound.stopMusic();
        scene.environment().ambiencePath = TString();
    }
    destroyVoxCache();
}

class VoxelScriptDoorsTest : public testing::Test {
protected:
    VoxelScriptDoorsTest() : palettes(std::make_unique<PaletteManager>(nullptr))
    {
        createVoxCache();
        setPaletteManager(palettes.get());
        ResourceManager::get().setLevelFolder(folder.path().c_str());
        ResourceManager::get().setModFolder(folder.path().c_str());
        linkOut(folder, outside);
    }
    ~VoxelScriptDoorsTest() override
    {
        ResourceManager::get().setModFolder(TString());
        ResourceManager::get().setLevelFolder(TString());
        destroyVoxCache();
        setPaletteManager(nullptr);
    }

    // Runs the source as a voxel script's top-level code and init.
    void run(const std::string& source)
    {
        const std::string path = folder / "doors.lua";
        ScratchFolder::writeFile(path, source);
        VoxScriptContext context;
        ASSERT_TRUE(context.load(path.c_str())) << context.script.getLastError().c_str();
        context.run();
    }

    std::unique_ptr<PaletteManager> palettes;
    ScratchFolder folder, outside;
};

// The voxel script's doors of kOwnFiles: a mod's own file opens, the same file beside the mod's
// folder does not and is refused, told once.
TEST_F(VoxelScriptDoorsTest, EveryDoorOpensTheModsOwnFileAndNoneBesideIt)
{
    ScratchFolder beside;
    writeOwnFiles(folder.path(), DoorKind::VoxelScript);
    writeOwnFiles(beside.path(), DoorKind::VoxelScript);
    FolderEvents mine(folder.path()), besideEvents(beside.path());
    ASSERT_TRUE(mine.ok() && besideEvents.ok());
    for (const auto& f : kForms) {
        SCOPED_TRACE(f.name);
        const bool own = f.form == Form::Own;
        LogCapture log(LOG_WARNING);
        run(ownFileCalls(DoorKind::VoxelScript, beside.path(), f.form));
        for (const OwnFileRow& r : kOwnFiles) {
            if (r.kind != DoorKind::VoxelScript)
                continue;
            EXPECT_EQ((own ? mine : besideEvents).wasOpened(r.file), own) << r.call << " with " << r.file;
            // CreateBrush parts "<file>:<object>" at the colon: "RAW:<path>" names the file "RAW",
            // which is an error to the script (caught here), not a path.
            const bool partedAtColon = f.form == Form::Raw && std::string(r.door) == "CreateBrush";
            if (!own && !partedAtColon)
                expectToldOnce(log, besideName(beside.path(), r.file), r);
        }
        if (own) {
            EXPECT_EQ(log.text().find("Refused"), std::string::npos) << log.text();
        }
    }
}

// The voxel script's natives are found as its host registers them: the C functions among its
// globals that the Lua base library does not bring.
TEST_F(VoxelScriptDoorsTest, EveryVoxelScriptNativeThatOpensAPathIsInTheTable)
{
    std::string rows;
    for (const Door& d : kDoors)
        if (d.kind == DoorKind::VoxelScript)
            rows += "do local P = '" + probePath(std::string(d.door)) + "' pcall(function() " + d.probe + " end) end\n";
    const std::string sweep = R"(
local base = {}
for _, n in ipairs({'assert', 'collectgarbage', 'dofile', 'error', 'getfenv', 'getmetatable', 'ipairs',
    'load', 'loadfile', 'loadstring', 'module', 'next', 'pairs', 'pcall', 'print', 'rawequal', 'rawget',
    'rawset', 'require', 'select', 'setfenv', 'setmetatable', 'tonumber', 'tostring', 'type', 'unpack',
    'xpcall', 'gcinfo', 'newproxy'}) do base[n] = true end
local names = {}
for k, v in pairs(_G) do
  if type(v) == 'function' and not base[k] then
    names[#names + 1] = k
  end
end
table.sort(names)
natives = table.concat(names, ' ')
for _, name in ipairs(names) do
  local P = 'MOD/out/door-probe-' .. name .. '-'
  local f = _G[name]
  pcall(f, P) pcall(f, P, P, P, P) pcall(f, 1, P) pcall(f, 1, 1, P) pcall(f, P .. '.vox')
end
)";
    LogCapture log(LOG_WARNING);
    run(sweep + rows);
    const std::set<std::string> found = nativesRefused(log);
    std::set<std::string> listed;
    for (const Door& d : kDoors)
        if (d.kind == DoorKind::VoxelScript) {
            listed.insert(d.door);
            EXPECT_TRUE(found.count(d.door)) << d.probe << " no longer hands its path to the resource paths";
        }
    const std::set<std::string> missing = notIn(found, listed);
    EXPECT_TRUE(missing.empty()) << "voxel script natives that open a path, missing from kDoors:" << joined(missing);
}

// Every file of the game (the editor aside: its paths are the player's own picks) that turns a
// path into a file is the home of a door of the table, or says why it opens none a mod names.
TEST(FileDoorsSourceTest, EveryFileThatResolvesAPathIsADoorOrSaysWhyNot)
{
    std::vector<std::string> files;
    listSources("src", files);
    ASSERT_GT(files.size(), 100u);
    std::set<std::string> known;
    for (const Door& d : kDoors)
        for (const std::string& w : words(d.where))
            known.insert(w);
    for (const auto& n : kNotDoors)
        known.insert(n.file);
    const char* resolvers[] = {"resolveResourcePath(", "resolvePathInsideFolder(", "resolvePath(", "resolveFile(",
                               "loadResource(", "imageFileOf("};
    std::set<std::string> resolving;
    for (const std::string& f : files) {
        if (f.compare(0, 11, "src/editor/") == 0)
            continue;
        const std::string text = readText(sourceFolder() + "/" + f);
        for (const char* r : resolvers)
            if (text.find(r) != std::string::npos)
                resolving.insert(f);
    }
    const std::set<std::string> unlisted = notIn(resolving, known), stale = notIn(known, resolving);
    EXPECT_TRUE(unlisted.empty()) << "files that resolve a path, neither a door's home in kDoors nor in kNotDoors:"
                                  << joined(unlisted);
    EXPECT_TRUE(stale.empty()) << "files named in kDoors or kNotDoors that resolve no path any more:" << joined(stale);
}

// Every bound is shown by tests that exist, and every door has at least one.
TEST(FileDoorsSourceTest, EveryBoundNamesTestsThatExist)
{
    for (const Door& d : kDoors) {
        const std::vector<std::string> names = words(d.tests);
        EXPECT_FALSE(names.empty()) << d.door << " names no test of its bound";
        for (const std::string& n : names)
            EXPECT_TRUE(hasTest(n)) << d.door << ": no test " << n;
    }
}

// The doc's table is the one list a modder reads: its rows are those of kDoors, in order, each
// "| `door` | who | reader | bound |" as the table gives them.
TEST(FileDoorsSourceTest, TheModdingGuidesTableIsTheTableOfDoors)
{
    const std::string doc = readText(sourceFolder() + "/docs/modding.md");
    const std::string heading = "## Files a mod or a level opens";
    const size_t at = doc.find(heading);
    ASSERT_NE(at, std::string::npos) << "docs/modding.md has no section \"" << heading << "\"";
    std::vector<std::string> inDoc, expected;
    std::istringstream lines(doc.substr(at));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line) && line.compare(0, 3, "## ") != 0)
        if (line.compare(0, 3, "| `") == 0) // the rows; the header and the rule start otherwise
            inDoc.push_back(line);
    const char* who[] = {"script call", "voxel script call", "named in a level or script"};
    for (const Door& d : kDoors)
        expected.push_back(std::string("| `") + d.door + "` | " + who[int(d.kind)] + " | " + d.reader + " | " + d.bound +
                           " |");
    for (size_t i = 0; i < std::max(inDoc.size(), expected.size()); i++) {
        EXPECT_EQ(i < inDoc.size() ? inDoc[i] : "(no row)", i < expected.size() ? expected[i] : "(no row)")
            << "row " << i + 1 << " of the table in docs/modding.md";
        if (HasFailure())
            break; // the first row that differs says it; the rest follow from it
    }
}

} // namespace
