-- A hundred falling bodies in every frame, for ever.
local n = 0
function tick()
	for i = 1, 100 do
		n = n + 1
		Spawn("<body dynamic='true'><voxbox size='2 2 2' material='wood'/></body>",
			{pos = {(n % 40) - 20, 30 + (n % 7), math.floor(n / 40) % 40 - 20}})
	end
end
