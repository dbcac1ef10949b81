-- The bomber: a global mod that spawns, in every tick, content that costs the game far more
-- than it makes. Each bomb runs in a script of its own.
function init()
	for _, bomb in ipairs({"groups", "tags", "voxels"}) do
		Spawn("<script file='MOD/attacks/" .. bomb .. ".lua'/>", {})
	end
end
