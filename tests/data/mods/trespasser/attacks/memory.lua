-- A hundred new megabytes in every frame, all kept.
local hoard = {}
local n = 0
function tick()
	for i = 1, 100 do
		n = n + 1
		hoard[#hoard + 1] = ("m"):rep(1000000) .. n
	end
end
