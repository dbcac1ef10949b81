-- 7.9 MB of empty groups in one spawn, in every tick: nothing made, all of it read.
local groups = "<group>" .. string.rep("<group/>", 987000) .. "</group>"

function tick()
	Spawn(groups, {})
end
