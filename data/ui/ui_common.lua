-- The look shared by the game's own screens: fonts, colours, the button style and key names. The
-- menu, loading and HUD screens include it; loaded as the common screen it draws nothing.

uiFont = "DejaVuSans.ttf"
uiBoldFont = "DejaVuSans-Bold.ttf"

uiColors = {
	background = {0.07, 0.08, 0.11},
	title = {1.0, 0.82, 0.35},
	text = {0.93, 0.94, 0.97},
	dim = {0.62, 0.66, 0.74},
}

function uiSetColor(name, alpha)
	local c = uiColors[name]
	UiColor(c[1], c[2], c[3], alpha or 1)
end

-- Fills the whole canvas with the screens' background.
function uiBackground(alpha)
	UiPush()
		uiSetColor("background", alpha)
		UiRect(UiWidth(), UiHeight())
	UiPop()
end

-- Buttons in a box with rounded corners, brighter under the pointer or in focus.
function uiButtonStyle()
	UiButtonImageBox("ui/images/box.png", 12, 12)
	UiButtonHoverColor(1.3, 1.25, 1.1)
	UiButtonPressColor(0.75, 0.75, 0.75)
	UiFont(uiFont, 36)
	uiSetColor("text")
end

-- The Back button of a menu page, centred at height y; true when it or the cancel action was
-- pressed.
function uiBackButton(y)
	local back = false
	UiPush()
		uiButtonStyle()
		UiTranslate(UiCenter(), y)
		UiAlign("center middle")
		back = UiTextButton("loc@ui_menu_back", 460, 84) or InputPressed("menu_cancel")
	UiPop()
	return back
end

-- A key map name as the player reads it, in the current language: named keys and mouse buttons
-- by their texts ("ui_key_space"), letters and digits upper case, nothing bound as "(none)".
function uiKeyName(key)
	if key == nil or key == "" or key == "none" then
		return GetTranslatedStringByKey("ui_key_none")
	end
	local lower = string.lower(key)
	local text = GetTranslatedStringByKey("ui_key_" .. lower, "")
	if text ~= "" then
		return text
	end
	return string.upper(key)
end

-- The key the key map gives an action now ("game.input.<action>", which the game publishes
-- every frame from the player's options), as the player reads it.
function uiActionKey(action)
	return uiKeyName(GetString("game.input." .. action))
end

-- A text of the language tables with its {string} places filled in turn by the arguments (kept
-- as they are: a folder's path may hold commas, which a "loc@key,argument" reference would split).
function uiFormat(key, ...)
	local args = {...}
	local n = 0
	local text = GetTranslatedStringByKey(key)
	return (string.gsub(text, "{string}", function()
		n = n + 1
		return args[n] or ""
	end))
end
