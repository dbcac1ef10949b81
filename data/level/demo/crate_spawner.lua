-- The demo level's spawnable crate: when the player presses the first extra action (C unless
-- rebound), a crate (crate.xml beside this script) is placed where his view meets the world
-- within six metres, or three metres ahead of him when it meets nothing, standing upright and
-- turned to face him.

local listed = false

function tick()
	-- The crate also shows in the spawn menu (data/script/spawn.lua), from the first tick on.
	if not listed then
		SetString("level.spawn.crate", "Demo/Crate")
		SetString("level.spawn.crate.path", "LEVEL/crate.xml")
		listed = true
	end
	if not InputPressed("extra0") then
		return
	end
	-- The built-in spawn script places it where he looks (data/script/spawn.lua).
	TriggerEvent("spawn.place", "LEVEL/crate.xml")
end
