-- Whole crowds in one call: a group of 2,000 bodies and one of 1,000 ropes (each past what a mod
-- may make in a frame), and a model whose scene graph shares its groups' children (2^30 paths in
-- a kilobyte).
local bodies = "<group>" .. string.rep("<body><voxbox size='1 1 1' material='wood'/></body>", 2000) .. "</group>"
local ropes = "<group>" .. string.rep("<rope><location/><location pos='1 0 0'/></rope>", 1000) .. "</group>"

-- One crowd a tick, in turn: each is met even where the mod's part of a frame ends inside one.
local crowds = {bodies, ropes, "<body><vox file='MOD/attacks/diamond.vox'/></body>"}
local ticks = 0

function tick()
	ticks = ticks + 1
	Spawn(crowds[ticks % #crowds + 1], {pos = {0, 40, 0}})
end
