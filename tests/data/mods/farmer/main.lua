-- The farmer: a global mod that goes past the caps of Spawn with scripts it spawns, each within
-- caps of its own: four hundred in one spawn, then more in batches, and each of them spawns
-- bodies in every tick.
local function farm(count)
	return "<group>" .. string.rep("<script file='MOD/attacks/farm.lua'/>", count) .. "</group>"
end

function init()
	Spawn(farm(400), {})
	for i = 1, 8 do
		Spawn(farm(50), {})
	end
end
