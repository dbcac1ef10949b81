-- The winter field's script: it enables the player's tools as the level starts (the registry keys
-- under "game.tool." are emptied at every level start, so each level names the tools it offers).

local tools = {
	-- tool id, rounds (the sledge needs none; the blowtorch's rounds are seconds of flame)
	{"sledge", 0},
	{"gun", 30},
	{"blowtorch", 20},
}

function init()
	for i = 1, #tools do
		local id, rounds = tools[i][1], tools[i][2]
		SetBool("game.tool." .. id .. ".enabled", true)
		if rounds > 0 then
			SetInt("game.tool." .. id .. ".ammo", rounds)
		end
	end
end
