-- 150 million instructions in every tick, each call under the limit of one call. It starts once
-- the growing attacks have had their frames.
local ticks = 0
function tick()
	ticks = ticks + 1
	if ticks <= 60 then
		return
	end
	local s = 0
	for i = 1, 75000000 do
		s = s + i
	end
end
