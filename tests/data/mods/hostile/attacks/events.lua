-- Listeners by the thousand, and events that post events.
function init()
	for i = 1, 5000 do
		pcall(RegisterListenerTo, "hostile" .. i, "onEvent")
	end
end

function onEvent()
	TriggerEvent("hostile1", "again")
end

function tick()
	for i = 1, 1000 do
		pcall(TriggerEvent, "hostile1", "flood")
	end
end
