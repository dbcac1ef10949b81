-- The night demo's script: while the player stands in the doorway the HUD shows a line saying so.
-- The HUD listens for "hudline" events and shows the text it is handed for a few seconds.

-- The doorway is found at the start, and again on the first tick of a level restored from a
-- quicksave, which runs no init (and keeps no locals).
local doorway = nil
local inside = false

function init()
	doorway = FindTrigger("doorway", true)
end

function tick(dt)
	if doorway == nil then
		doorway = FindTrigger("doorway", true)
	end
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
