// What the editor asks of the game beyond its state: the mod that holds a file, and the level
// start of its test play.
#include "app/game.h"
#include "platform/mods/mod_info.h"
#include "platform/mods/mod_manager.h"

bool Game::findModOfPath(const TString& path, TString& folder, TString& id) const
{
    const ModInfo* mod = mModManager ? mModManager->findModByPath(path) : nullptr;
    if (!mod)
        return false;
    folder = mod->folder;
    id = mod->id;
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
