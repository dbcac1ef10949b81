// What the editor asks of the game beyond its state: the mod that holds a file, and the level
// start of its test play.
#include "app/debug_windows.h"
#include "app/game.h"
#include "editor/editor.h"
#include "editor/panels/editor_panels.h"
#include "world/entity/body.h"
#include "world/scene/scene.h"
#include "platform/mods/mod_info.h"
#include "platform/mods/mod_manager.h"
#include "script/scriptcore.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"

namespace {

// The editor's "Create mod" through the game's mod manager: the mod gets the manager's own
// starting files and is known to the game (and so to the editor's mod lookup) at once.
class GameEditorPanelServices : public SystemEditorPanelServices {
public:
    explicit GameEditorPanelServices(Game& game)
        : SystemEditorPanelServices(ResourceManager::get().getDocumentsPath("mods")), mGame(game)
    {
    }
    bool createMod(TString& folder, bool global, const TString& name, const TString& author,
                   const TString& description, const TString& tags) override
    {
        ModManager* mods = mGame.getModManager();
        if (!mods)
            return SystemEditorPanelServices::createMod(folder, global, name, author, description, tags);
        // The name becomes a folder of the documents' mods: a plain name only.
        if (!isSafeDialogFileName(name)) {
            TLog::printf(LOG_ERROR, "Editor: refused mod name '%s' (a plain folder name)", name.c_str());
            return false;
        }
        folder = mods->createMod(global, name, name, author, description, tags);
        mods->refresh();
        if (folder.isEmpty() || !fileExists(folder + "/info.txt")) {
            TLog::printf(LOG_ERROR, "Editor: the mod '%s' could not be made", name.c_str());
            return false;
        }
        return true;
    }

private:
    Game& mGame;
};

} // namespace

EditorPanelServices* createGameEditorPanelServices(Game& game)
{
    return new GameEditorPanelServices(game);
}

bool Game::findModOfPath(const TString& path, TString& folder, TString& id) const
{
    const ModInfo* mod = mModManager ? mModManager->findModByPath(path) : nullptr;
    if (!mod)
        return false;
    folder = mod->folder;
    id = mod->id;
    return true;
}

void Game::listMods(TArray<ModRef>& out) const
{
    if (!mModManager)
        return;
    for (const auto& entry : mModManager->getMods())
        if (const ModInfo* mod = entry.second)
            out.push(ModRef{mod->id, mod->name, mod->folder});
}

bool Game::openEditor(const TString& levelName)
{
    // The name comes from a menu script: only a plain file name of the level folder, so that no
    // script can point the editor (and its later saves) at a file elsewhere.
    TString path;
    if (!levelName.isEmpty()) {
        const bool plain = levelName.length() <= 255 && !levelName.contains("/") && !levelName.contains("\\") &&
                           !levelName.contains("..") && levelName.endsWith(".xml");
        if (!plain) {
            TLog::printf(LOG_ERROR, "Editor: refused level name '%s' (a plain .xml file name of the level folder)",
                         levelName.c_str());
            return false;
        }
        path = resolveResourcePath(levelName, "level");
    }
    mStartedFromEditor = false;
    ResourceManager::get().setModFolder(TString());
    mEditorLevelPath = path;
    requestState(GAME_STATE_EDIT, false, false);
    return true;
}

bool Game::startTestPlay(const EditorPlayRequest& request)
{
    LevelInfo info;
    info.path = request.levelFile;
    info.layers = request.layers;
    info.modId = request.modId;
    info.hasSpawn = request.hasSpawn;
    info.spawn = request.spawn;
    info.flags[1] = request.hasSpawnRotation;
    mEditorLevelPath = request.levelFile;
    startLevel(info, false);
    return true;
}

bool Game::toggleLogWindow()
{
    if (!mDebugWindows)
        return false;
    mDebugWindows->logShown = !mDebugWindows->logShown;
    return true;
}

bool Game::scriptAnalysis() const
{
    return mRegistry && mRegistry->getBool("options.editor.luau_analyze");
}

bool Game::setScriptAnalysis(bool on)
{
    if (!mRegistry)
        return false;
    mRegistry->setBool("options.editor.luau_analyze", on);
    return true;
}

void Game::recordPlayTransforms()
{
    // Where each body that came from an editor entity rests now: "Arrange from last run" moves
    // the entities there.
    mEditor->clearPlayTransforms();
    for (const auto& entry : mScene->editorIds)
        if (entry.first->kind == EntityKind::Body)
            mEditor->storePlayTransform(entry.second, static_cast<const Body*>(entry.first)->transform);
}

bool Game::listScriptParams(const TString& path, TArray<ScriptParamInfo>& out)
{
    TArray<ScriptParamDeclaration> recorded;
    ScriptCore listing;
    const bool loaded = listing.loadListingParams(path, recorded);
    for (const ScriptParamDeclaration& p : recorded)
        out.push(ScriptParamInfo{p.name, p.defaultText, p.kind});
    return loaded;
}
