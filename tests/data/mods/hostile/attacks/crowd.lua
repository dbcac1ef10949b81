-- Whole crowds in one call: a group of 20,000 bodies, one of 10,000 ropes, and a model whose
-- scene graph shares its groups' children (2^30 paths in a kilobyte).
local bodies = "<group>" .. string.rep("<body><voxbox size='1 1 1' material='wood'/></body>", 20000) .. "</group>"
local ropes = "<group>" .. string.rep("<rope><location/><location pos='1 0 0'/></rope>", 10000) .. "</group>"

function tick()
	Spawn(bodies, {pos = {0, 40, 0}})
	Spawn(ropes, {pos = {0, 40, 0}})
	Spawn("<body><vox file='MOD/attacks/diamond.vox'/></body>", {pos = {0, 40, 0}})
end
