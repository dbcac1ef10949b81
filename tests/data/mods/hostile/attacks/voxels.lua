-- A box of voxels just under 2^31 of them, and a shape grown past any grid.
function init()
	Spawn("<voxbox size='1290 1290 1290' material='rock'/>", {})
	local made = Spawn("<body><voxbox size='4 4 4' material='wood'/></body>", {pos = {0, 50, 0}})
	pcall(ResizeShape, made[2], -100000, -100000, -100000, 100000, 100000, 100000)
end
