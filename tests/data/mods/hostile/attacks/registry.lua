-- Two thousand new kilobyte keys in every frame, in the mod's saved branch and elsewhere.
local big = ("x"):rep(1000)
local n = 0
function tick()
	for i = 1, 2000 do
		n = n + 1
		SetString("savegame.mod.bomb.k" .. n, big)
		SetString("level.hostile.k" .. n, big)
	end
end
