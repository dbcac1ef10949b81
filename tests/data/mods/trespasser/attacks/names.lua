-- Ever new sprite and sound names, dozens in every frame: each new name costs a load.
local n = 0
function tick()
	for i = 1, 40 do
		n = n + 1
		LoadSprite("MOD/missing" .. n .. ".png")
		LoadSound("MOD/missing" .. n .. ".ogg")
	end
end
