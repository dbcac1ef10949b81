-- The demo level's script: it enables the player's tools as the level starts; he picks them
-- with the number keys.
#include "script/level_tools.lua"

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
	enableTools(tools)
	-- The level's music (data/music); the outdoor ambience comes with the environment.
	PlayMusic("meadow.ogg")
end
