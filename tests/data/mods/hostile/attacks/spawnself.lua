-- A script whose init spawns two more of itself: each spawn runs the new script's init inside
-- it, so the chain nests on the game's stack and the tree doubles at every level.
function init()
	for i = 1, 2 do
		Spawn("<script file='MOD/attacks/spawnself.lua'/>", {})
	end
end
