-- Backtracking that would run for minutes inside C, where the count hook never fires. It starts
-- once the growing attacks have had their frames: it takes the mod's whole budget of a frame.
local ticks = 0
function tick()
	ticks = ticks + 1
	if ticks > 60 then
		string.find(("a"):rep(20000), ".-.-.-.-b")
	end
end
