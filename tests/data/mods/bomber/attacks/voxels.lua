-- Twenty endless voxel scripts in one spawn, in every tick.
local content = "<group>" .. string.rep("<body><voxscript file='MOD/attacks/endless.lua'/></body>", 20) .. "</group>"

function tick()
	Spawn(content, {pos = {0, 80, 0}})
end
