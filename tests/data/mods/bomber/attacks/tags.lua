-- A body whose tags hold two million pairs, in every tick.
local parts = {}
for i = 1, 2000 do
	parts[i] = "t=1 "
end
local thousand = table.concat(parts)
local body = "<body tags='" .. string.rep(thousand, 1000) .. "'><voxbox size='1 1 1' material='wood'/></body>"

function tick()
	Spawn(body, {pos = {0, 60, 0}})
end
