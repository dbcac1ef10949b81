-- One of the farm: 200 static bodies in every tick, each with its box (400 entities).
local bodies = "<group>" .. string.rep("<body><voxbox size='1 1 1' material='wood'/></body>", 200) .. "</group>"
local n = 0

function tick()
	n = n + 1
	Spawn(bodies, {pos = {(n % 50) - 25, 40, math.floor(n / 50) % 50 - 25}}, true)
end
