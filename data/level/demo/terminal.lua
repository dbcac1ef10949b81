-- The terminal beside the spawn point: standing in front of it, the interact key hands the
-- player its screen (the game eases the camera to it; interact again steps back).

function init()
	screen = FindScreen("terminal", true)
	spot = FindTrigger("terminal", true)
end

function tick(dt)
	if screen == 0 or spot == 0 or GetPlayerScreen() ~= 0 then
		return
	end
	if IsPointInTrigger(spot, GetPlayerTransform().pos) and InputPressed("interact") then
		SetPlayerScreen(screen)
	end
end
