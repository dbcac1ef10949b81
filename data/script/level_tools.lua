-- Shared by the levels' own scripts: the registry keys under "game.tool." are emptied at every
-- level start, so each level names the tools it offers and the rounds that come with them.

-- tools: a list of {tool id, rounds}; rounds of 0 leave the tool's ammunition alone (the sledge
-- needs none; the blowtorch's rounds are seconds of flame).
function enableTools(tools)
	for i = 1, #tools do
		local id, rounds = tools[i][1], tools[i][2]
		SetBool("game.tool." .. id .. ".enabled", true)
		if rounds > 0 then
			SetInt("game.tool." .. id .. ".ammo", rounds)
		end
	end
end
