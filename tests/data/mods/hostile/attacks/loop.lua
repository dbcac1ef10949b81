-- A tick that never returns, catching its own stop and trying again. It starts once the growing
-- attacks have had their frames.
local ticks = 0
function tick()
	ticks = ticks + 1
	if ticks <= 60 then
		return
	end
	while true do
		pcall(function() while true do end end)
	end
end
