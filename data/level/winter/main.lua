-- The winter field's script: it enables the player's tools as the level starts; he picks them
-- with the number keys.
#include "script/level_tools.lua"

local tools = {
	-- tool id, rounds
	{"sledge", 0},
	{"gun", 30},
	{"blowtorch", 20},
}

function init()
	enableTools(tools)
end
