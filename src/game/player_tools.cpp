// The player's tool registry: the settings records, the keys under "game.tool." that scripts,
// the HUD and the haptics read, script-registered tools and ammunition.
#include "game/player.h"

#include "tlib/base/thashmap.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"
#include "world/vox/voxcache.h"

namespace {

TString toolKey(const TString& id, const char* suffix)
{
    return "game.tool." + id + suffix;
}

// Loads a built-in tool's model file into the model cache at the scale of the held-tool view,
// so that selecting the tool later reads no file.
void preloadModel(const TString& file)
{
    if (!file.isEmpty())
        getVoxFile(file, Player::kToolModelScale);
}

}  // namespace

void Player::loadToolSettings()
{
    loadToolSettingsFile(TString(getDataFolderName()) + "/tools_settings.xml", mToolSettings);
}

void Player::publishTools()
{
    for (int id = kToolCount - 1; id >= 1; id--) {
        const TString tool = getToolId(id);
        if (game.registry) {
            Registry& r = *game.registry;
            r.setString(toolKey(tool, ".name"), getToolDisplayKey(id));
            r.setInt(toolKey(tool, ".index"), id);
            r.setInt(toolKey(tool, ".group"), mToolSettings[id].group);
            if (id == TOOL_SLEDGE || id == TOOL_SPRAYCAN || id == TOOL_EXTINGUISHER || id == TOOL_LEAFBLOWER)
                r.setString(toolKey(tool, ".ammo.display"), TString());
        }
        preloadModel(toolModelFile(tool));
    }
}

int32_t Player::registerTool(const ScriptTool& tool)
{
    const TString lower = tool.id.toLower();
    int32_t replaced = -1;
    int32_t owned = 0;
    for (int i = 0; i < mScriptTools.count(); i++) {
        if (replaced < 0 && mScriptTools[i].id.toLower() == lower)
            replaced = i;
        else if (mScriptTools[i].owner == tool.owner)
            owned++;
    }
    if (replaced < 0 && (owned >= kMaxToolsPerOwner || mScriptTools.count() >= kMaxScriptTools)) {
        if (!mToolRefusalsSaid.contains(tool.owner)) {
            mToolRefusalsSaid.push(tool.owner);
            TLog::printf(LOG_WARNING,
                         "RegisterTool refused: %s may register at most %d tools, and all scripts together %d; "
                         "\"%s\" and the further new ones are not added",
                         tool.owner.isEmpty() ? "the game's and the level's scripts" : ("mod " + tool.owner).c_str(),
                         kMaxToolsPerOwner, kMaxScriptTools, tool.id.c_str());
        }
        return -1;
    }
    // The tools from the replaced one's place on move; the keys of those before it stand.
    const int32_t from = replaced < 0 ? mScriptTools.count() : replaced;
    const TString replacedFile = replaced >= 0 ? mScriptTools[replaced].file : TString();
    if (replaced >= 0)
        mScriptTools.removeAt(replaced);
    mScriptTools.push(tool);
    // Registered again with another model: the old model's ready set goes, and with it what its
    // mod's account was charged for it, unless another tool still shows that model.
    if (!replacedFile.isEmpty() && !showsToolModel(replacedFile))
        dropToolView(replacedFile);
    if (game.registry) {
        for (int i = from; i < mScriptTools.count(); i++) {
            const ScriptTool& t = mScriptTools[i];
            game.registry->setString(toolKey(t.id, ".name"), t.name);
            game.registry->setInt(toolKey(t.id, ".index"), kFirstScriptToolIndex + i);
            game.registry->setInt(toolKey(t.id, ".group"), t.group);
        }
    }
    return mScriptTools.count() - from;
}

TString Player::toolModelFile(const TString& id) const
{
    // A script tool's file is already the file to open: its script resolved the path it wrote
    // by its own rules (its mod's folder, its own folder, the data folder). Resolving it again
    // here would put a second "data/" before it.
    for (int i = mScriptTools.count() - 1; i >= 0; i--)
        if (mScriptTools[i].id == id) {
            const TString& file = mScriptTools[i].file;
            ToolViewGrids* const* ready = mToolViews.findValue(file);
            if (ready && *ready)
                return file;
            // A file that did not load is still named, as the model cache tells of it; the view
            // finds no grids of it and shows nothing.
            VoxCache* cache = getVoxCache();
            return cache && cache->holds(file, kToolModelScale) && !cache->get(file, kToolModelScale) ? file
                                                                                                        : TString();
        }
    const int builtIn = findToolIndex(id);
    if (builtIn == 0 || mToolSettings[builtIn].path.isEmpty())
        return TString();
    return resolveResourcePath(mToolSettings[builtIn].path);
}

int Player::getCurrentTool() const
{
    return game.registry ? findToolIndex(game.registry->getString("game.player.tool")) : 0;
}

int Player::getToolGroup(const TString& id) const
{
    for (const ScriptTool& t : mScriptTools)
        if (t.id == id)
            return t.group;
    const int builtIn = findToolIndex(id);
    return builtIn != 0 ? mToolSettings[builtIn].group : 0;
}

bool Player::isToolEnabled(int id) const
{
    return game.registry && game.registry->getBool(toolKey(getToolId(id), ".enabled"));
}

int Player::getToolAmmo() const
{
    return game.registry ? game.registry->getInt(toolKey(getToolId(getCurrentTool()), ".ammo")) : 0;
}

int Player::getToolAmmoMax() const
{
    return game.registry ? game.registry->getInt(toolKey(getToolId(getCurrentTool()), ".ammo.max")) : 0;
}

void Player::useAmmo()
{
    if (!game.registry)
        return;
    const int ammo = getToolAmmo();
    game.registry->setInt(toolKey(getToolId(getCurrentTool()), ".ammo"), ammo > 1 ? ammo - 1 : 0);
}

TColor Player::getBlowtorchColor(const TString& key) const
{
    if (game.registry && game.registry->hasKey(key))
        return game.registry->getColor(key);
    // Built on first use; the main thread is the only caller.
    static const THashMap<TString, TColor> defaults = [] {
        THashMap<TString, TColor> map;
        map.set(TString("game.tool.blowtorch.color.first.start"), TColor(1.0f, 0.6f, 0.3f, 1.0f));
        map.set(TString("game.tool.blowtorch.color.first.end"), TColor(0.4f, 0.0f, 0.0f, 0.0f));
        map.set(TString("game.tool.blowtorch.color.second.start"), TColor(0.5f, 0.5f, 1.0f, 1.0f));
        map.set(TString("game.tool.blowtorch.color.second.end"), TColor(1.0f, 0.7f, 0.5f, 0.0f));
        map.set(TString("game.tool.blowtorch.color.third.start"), TColor(1.0f, 1.0f, 1.0f, 1.0f));
        map.set(TString("game.tool.blowtorch.color.third.end"), TColor(0.0f, 0.0f, 0.0f, 0.0f));
        return map;
    }();
    const TColor* colour = defaults.findValue(key);
    return colour ? *colour : TColor(1.0f, 1.0f, 1.0f, 1.0f);
}
