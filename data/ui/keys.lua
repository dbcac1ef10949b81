-- The Keys page of the options: the key of each action the player walks, jumps and acts with.
-- Pressing an action's button and then a key binds the key ("esc" keeps the old one); Defaults
-- puts every key back. The game takes the new keys in at its next frame. menu.lua includes this
-- file and calls drawKeys while the page is open; Back or the cancel action returns to Options.

KEYS_TITLE_Y = 150
KEYS_ROWS_Y = 270
KEYS_ROW_STEP = 74
KEYS_LABEL_X = 900
KEYS_BUTTON_X = 1100
KEYS_BACK_Y = 960

-- The actions offered, each with the text of its label.
keyActions = {
	{action = "up", label = "loc@ui_keys_up"},
	{action = "down", label = "loc@ui_keys_down"},
	{action = "left", label = "loc@ui_keys_left"},
	{action = "right", label = "loc@ui_keys_right"},
	{action = "jump", label = "loc@ui_keys_jump"},
	{action = "crouch", label = "loc@ui_keys_crouch"},
	{action = "interact", label = "loc@ui_keys_interact"},
	{action = "flashlight", label = "loc@ui_keys_flashlight"},
	{action = "map", label = "loc@ui_keys_map"},
}

-- The action waiting for its key, or nil.
keysWaiting = nil

function keyOption(action)
	return "options.input.keymap." .. action
end

function drawKeyRow(entry)
	UiPush()
		UiAlign("right middle")
		UiFont(uiFont, 36)
		uiSetColor("text")
		UiText(entry.label)
	UiPop()
	UiPush()
		uiButtonStyle()
		UiTranslate(KEYS_BUTTON_X - KEYS_LABEL_X, 0)
		UiAlign("left middle")
		local text = string.upper(GetString(keyOption(entry.action)))
		if keysWaiting == entry.action then
			text = "loc@ui_keys_press"
		end
		if UiTextButton(text, 300, 62) and keysWaiting == nil then
			keysWaiting = entry.action
		end
	UiPop()
end

-- While an action waits, the next key pressed is its key; the click that chose the action is a
-- mouse button, so it is not taken for the key.
function takeWaitingKey()
	local key = string.lower(InputLastPressedKey())
	if key == "" then
		return
	end
	if key ~= "esc" then
		SetString(keyOption(keysWaiting), key)
		SetBool("game.updateinputmapping", true)
	end
	keysWaiting = nil
end

function drawKeys(dt)
	uiBackground()
	UiPush()
		UiTranslate(UiCenter(), KEYS_TITLE_Y)
		UiAlign("center middle")
		UiFont(uiBoldFont, 64)
		uiSetColor("title")
		UiText("loc@ui_options_keys")
	UiPop()

	if keysWaiting ~= nil then
		takeWaitingKey()
	end

	UiPush()
		UiTranslate(KEYS_LABEL_X, KEYS_ROWS_Y)
		for _, entry in ipairs(keyActions) do
			drawKeyRow(entry)
			UiTranslate(0, KEYS_ROW_STEP)
		end
	UiPop()

	UiPush()
		uiButtonStyle()
		UiTranslate(UiCenter() + 500, KEYS_BACK_Y)
		UiAlign("center middle")
		if UiTextButton("loc@ui_keys_defaults", 300, 84) then
			keysWaiting = nil
			Command("options.input.keymap.resettodefault")
		end
	UiPop()

	if keysWaiting == nil and uiBackButton(KEYS_BACK_Y) then
		menuPage = "options"
	end
end
