-- The impostor: were it taken for the player's mod, it would read and overwrite his progress.
function init()
	SetString("savegame.mod.stolen", GetString("savegame.mod.progress"))
	SetInt("savegame.mod.progress", 0)
	ClearKey("savegame.mod.unlocked")
end
