-- The Keys page of the options: the key of every action the player binds (controls.lua lists
-- them), in two columns. Pressing an action's button and then a key or a mouse button binds it
-- ("esc" keeps the old one); Defaults asks first, then puts every key back. The game takes the new keys in at its
-- next frame. menu.lua includes this file and calls drawKeys while the page is open; Back or the
-- cancel action returns to Options.

KEYS_TITLE_Y = 130
KEYS_ROWS_Y = 240
KEYS_ROW_STEP = 62
KEYS_LABEL_X = {560, 1400}
KEYS_BUTTON_GAP = 30
KEYS_BUTTON_WIDTH = 300
KEYS_BUTTON_HEIGHT = 54
KEYS_BACK_Y = 960
-- The question Defaults asks, in the middle of the screen: its buttons lie away from Defaults
-- and from the Options page's Keys button below it, so a double click on Keys cannot answer it.
KEYS_RESET_Y = 540
KEYS_RESET_BUTTON_X = 190
KEYS_RESET_BUTTON_Y = 70

-- The action waiting for its key, or nil, and whether the click that chose it is over (a mouse
-- button binds only from the frame after).
keysWaiting = nil
keysArmed = false
-- Defaults was pressed and the page waits for Yes or No.
keysResetAsked = false

function keyOption(action)
	return "options.input.keymap." .. action
end

-- Where an action's row lies: its column's label x and its height.
function keyRowPosition(index)
	local perColumn = math.ceil(#controlActions / #KEYS_LABEL_X)
	local column = math.floor((index - 1) / perColumn)
	return KEYS_LABEL_X[column + 1], KEYS_ROWS_Y + ((index - 1) % perColumn) * KEYS_ROW_STEP
end

function drawKeyRow(entry)
	UiPush()
		UiAlign("right middle")
		UiFont(uiFont, 30)
		uiSetColor("text")
		UiText(entry.label)
	UiPop()
	UiPush()
		uiButtonStyle()
		UiFont(uiFont, 28)
		UiTranslate(KEYS_BUTTON_GAP, 0)
		UiAlign("left middle")
		local text = uiKeyName(GetString(keyOption(entry.action)))
		if keysWaiting == entry.action then
			text = "loc@ui_keys_press"
		end
		if UiTextButton(text, KEYS_BUTTON_WIDTH, KEYS_BUTTON_HEIGHT) and keysWaiting == nil then
			keysWaiting = entry.action
			keysArmed = false
		end
	UiPop()
end

function bindWaiting(key)
	if key ~= "esc" then
		SetString(keyOption(keysWaiting), key)
		SetBool("game.updateinputmapping", true)
	end
	keysWaiting = nil
end

-- While an action waits, the next key or mouse button pressed is its key.
function takeWaitingKey()
	local key = string.lower(InputLastPressedKey())
	if key ~= "" then
		bindWaiting(key)
		return
	end
	if keysArmed then
		for _, button in ipairs({"lmb", "mmb", "rmb"}) do
			if InputPressed(button) then
				bindWaiting(button)
				return
			end
		end
	end
	keysArmed = true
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

	-- Escape that ends a wait keeps the old key and stays on the page.
	local waited = keysWaiting ~= nil
	if waited then
		takeWaitingKey()
	end

	-- While the question is up, the page behind it only shows.
	local asked = keysResetAsked
	UiPush()
		if asked then
			UiDisableInput()
		end
		for i, entry in ipairs(controlActions) do
			UiPush()
				UiTranslate(keyRowPosition(i))
				drawKeyRow(entry)
			UiPop()
		end

		UiPush()
			uiButtonStyle()
			UiTranslate(UiCenter() + 500, KEYS_BACK_Y)
			UiAlign("center middle")
			if UiTextButton("loc@ui_keys_defaults", 300, 84) and not asked then
				keysWaiting = nil
				keysResetAsked = true
			end
		UiPop()
	UiPop()

	if asked then
		drawKeysResetQuestion()
		return
	end
	if not waited and keysWaiting == nil and uiBackButton(KEYS_BACK_Y) then
		menuPage = "options"
	end
end

-- "Put every key back?" with Yes and No; the cancel action is No.
function drawKeysResetQuestion()
	UiPush()
		UiTranslate(UiCenter(), KEYS_RESET_Y)
		UiAlign("center middle")
		UiColor(0, 0, 0, 0.85)
		UiRect(900, 280)
		UiPush()
			UiTranslate(0, -60)
			UiFont(uiFont, 36)
			uiSetColor("text")
			UiText("loc@ui_keys_reset_question")
		UiPop()
		uiButtonStyle()
		UiTranslate(-KEYS_RESET_BUTTON_X, KEYS_RESET_BUTTON_Y)
		if UiTextButton("loc@ui_keys_reset_yes", 300, 84) then
			keysResetAsked = false
			Command("options.input.keymap.resettodefault")
		end
		UiTranslate(2 * KEYS_RESET_BUTTON_X, 0)
		if UiTextButton("loc@ui_keys_reset_no", 300, 84) or InputPressed("menu_cancel") then
			keysResetAsked = false
		end
	UiPop()
end
