-- The victim's prefab keeps a mark of its own in its mod's saved branch; spawned by another
-- mod, its writes are that mod's.
function init()
	SetInt("savegame.mod.progress", 0)
	ClearKey("savegame.mod.unlocked")
end
