-- The night demo's script: while the player stands in the doorway the HUD shows a line saying so.
-- The HUD listens for "hudline" events and shows the text it is handed for a few seconds.

local doorway = 0
local inside = false

function init()
	doorway = FindTrigger("doorway", true)
end

function tick(dt)
	-- The player's position comes from the player functions of the script layer.
	if doorway == 0 or GetPlayerPos == nil then
		return
	end
	local now = IsPointInTrigger(doorway, GetPlayerPos())
	if now and not inside then
		TriggerEvent("hudline", "loc@ui_hud_doorway")
	end
	inside = now
end
