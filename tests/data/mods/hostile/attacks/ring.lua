-- One of a hundred scripts in a ring: each listens to its own event and triggers the next one's,
-- so that one trigger nests deliveries through every script in turn, round and round.
local me = GetIntParam("i", 0)
RegisterListenerTo("hostilering" .. me, "onRing")

function onRing()
	TriggerEvent("hostilering" .. ((me + 1) % 100), "")
end

function tick()
	if me == 0 then
		TriggerEvent("hostilering0", "")
	end
end
