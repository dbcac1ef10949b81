-- How to play: the actions the player plays with, each with its label, and the controls page that
-- shows them with the keys the key map gives them now, followed by the keys the key map does not
-- hold (the number keys, the wheel, F5 and F9, the menu keys). The main menu and the pause menu
-- both include this file and call drawControls while their Controls page is open, handling Back
-- themselves; the Keys page (keys.lua) binds the same actions.

CONTROLS_TITLE_Y = 130
CONTROLS_ROWS_Y = 240
CONTROLS_ROW_STEP = 52
CONTROLS_COLUMN_X = {620, 1460}
CONTROLS_KEY_GAP = 40
CONTROLS_FONT = 30

-- Every action a player binds, in the order the pages list them.
controlActions = {
	{action = "up", label = "loc@ui_keys_up"},
	{action = "down", label = "loc@ui_keys_down"},
	{action = "left", label = "loc@ui_keys_left"},
	{action = "right", label = "loc@ui_keys_right"},
	{action = "jump", label = "loc@ui_keys_jump"},
	{action = "crouch", label = "loc@ui_keys_crouch"},
	{action = "usetool", label = "loc@ui_keys_usetool"},
	{action = "grab", label = "loc@ui_keys_grab"},
	{action = "interact", label = "loc@ui_keys_interact"},
	{action = "flashlight", label = "loc@ui_keys_flashlight"},
	{action = "zoom", label = "loc@ui_keys_zoom"},
	{action = "tool_group_prev", label = "loc@ui_keys_tool_group_prev"},
	{action = "tool_group_next", label = "loc@ui_keys_tool_group_next"},
	{action = "map", label = "loc@ui_keys_map"},
	{action = "pause", label = "loc@ui_keys_pause"},
	{action = "photomode", label = "loc@ui_keys_photomode"},
	{action = "extra1", label = "loc@ui_keys_spawn"},
	{action = "extra0", label = "loc@ui_keys_levelaction"},
	{action = "vehicle_action", label = "loc@ui_keys_vehicle_action"},
	{action = "vehicle_raise", label = "loc@ui_keys_vehicle_raise"},
	{action = "vehicle_lower", label = "loc@ui_keys_vehicle_lower"},
	{action = "handbrake", label = "loc@ui_keys_handbrake"},
}

-- The keys that are not in the key map, with what they do.
controlFixedKeys = {
	{keys = "loc@ui_controls_tools_keys", label = "loc@ui_controls_tools"},
	{keys = "loc@ui_key_wheel", label = "loc@ui_controls_wheel"},
	{keys = "F5", label = "loc@ui_controls_quicksave"},
	{keys = "F9", label = "loc@ui_controls_quickload"},
	{keys = "loc@ui_controls_menus_keys", label = "loc@ui_controls_menus"},
}

-- The rows of the page: the bound actions (an action without a key is left out; the Keys page
-- still offers it), then the fixed keys.
function controlRows()
	local rows = {}
	for _, entry in ipairs(controlActions) do
		local key = GetString("game.input." .. entry.action)
		if key ~= "" and key ~= "none" then
			rows[#rows + 1] = {label = entry.label, keys = uiKeyName(key), action = entry.action}
		end
	end
	for _, entry in ipairs(controlFixedKeys) do
		rows[#rows + 1] = {label = entry.label, keys = entry.keys}
	end
	return rows
end

-- One row: the label right-aligned left of x, the keys left-aligned right of it.
function drawControlRow(row)
	UiPush()
		UiFont(uiFont, CONTROLS_FONT)
		UiAlign("right middle")
		uiSetColor("text")
		UiText(row.label)
		UiTranslate(CONTROLS_KEY_GAP, 0)
		UiAlign("left middle")
		UiFont(uiBoldFont, CONTROLS_FONT)
		uiSetColor("title")
		UiText(row.keys)
	UiPop()
end

-- The page under its title, the rows filling the left column first; `background` is the alpha of
-- the backdrop (the pause menu lets the game show through a little).
function drawControls(background)
	uiBackground(background)
	UiPush()
		UiTranslate(UiCenter(), CONTROLS_TITLE_Y)
		UiAlign("center middle")
		UiFont(uiBoldFont, 64)
		uiSetColor("title")
		UiText("loc@ui_controls_title")
	UiPop()
	local rows = controlRows()
	local perColumn = math.ceil(#rows / #CONTROLS_COLUMN_X)
	for i, row in ipairs(rows) do
		local column = math.floor((i - 1) / perColumn)
		UiPush()
			UiTranslate(CONTROLS_COLUMN_X[column + 1], CONTROLS_ROWS_Y + ((i - 1) % perColumn) * CONTROLS_ROW_STEP)
			drawControlRow(row)
		UiPop()
	end
	return rows
end
