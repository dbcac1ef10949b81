// The player's tool registry: the settings records, the keys under "game.tool." that scripts,
// the HUD and the haptics read, script-registered tools and ammunition.
#include "game/player.h"

#include "tlib/base/thashmap.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"
#include "world/vox/voxcache.h"

namespace {

TString toolKey(const TString& id, const char* suffix)
{
    return "game.tool." + id + suffix;
}

// Loads a tool's model into the model cache at the scale of the held-tool view, so that
// selecting the tool later reads no file.
void preloadModel(const TString& path)
{
    if (path.isEmpty())
        return;
    const TString resolved = resolveResourcePath(path);
    if (!resolved.isEmpty())
        getVoxFile(resolved, 0.5f);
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
        preloadModel(mToolSettings[id].path);
    }
}

void Player::registerTool(const ScriptTool& tool)
{
    const TString lower = tool.id.toLower();
    for (int i = 0; i < mScriptTools.count(); i++) {
        if (mScriptTools[i].id.toLower() == lower) {
            mScriptTools.removeAt(i);
            break;
        }
    }
    mScriptTools.push(tool);
    if (game.registry) {
        for (int i = 0; i < mScriptTools.count(); i++) {
            const ScriptTool& t = mScriptTools[i];
            game.registry->setString(toolKey(t.id, ".name"), t.name);
            game.registry->setInt(toolKey(t.id, ".index"), kFirstScriptToolIndex + i);
            game.registry->setInt(toolKey(t.id, ".group"), t.group);
        }
    }
    preloadModel(tool.file);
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
