-- The demo level's script: it enables the player's tools as the level starts; he picks them
-- with the number keys. The registry keys under "game.tool." are emptied at every level start,
-- so each level names the tools it offers and the rounds that come with them.

local tools = {
	-- tool id, rounds (the sledge needs none)
	{"sledge", 0},
	{"gun", 30},
	{"shotgun", 12},
	{"rifle", 6},
	{"pipebomb", 5},
	{"rocket", 5},
	-- the blowtorch's rounds are seconds of flame; the extinguisher needs none
	{"blowtorch", 20},
	{"extinguisher", 0},
	-- planks and wires the player lays across gaps and ties between things
	{"plank", 10},
	{"wire", 10},
}

function init()
	for i = 1, #tools do
		local id, rounds = tools[i][1], tools[i][2]
		SetBool("game.tool." .. id .. ".enabled", true)
		if rounds > 0 then
			SetInt("game.tool." .. id .. ".ammo", rounds)
		end
	end
	-- The level's music (data/music); the outdoor ambience comes with the environment.
	PlayMusic("meadow.ogg")
end
