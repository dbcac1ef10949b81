-- The options page of the main menu: sliders for the sound volume, the mouse sensitivity and the
-- field of view, and the display modes the display offers with the resolution to use. Changes
-- take effect at once (the game reads its options every frame; a display change goes through
-- "game.applydisplay"); Keys opens the page of the key map (keys.lua). The menu includes this file
-- and calls drawOptions while the page is open; Back or the cancel action returns to the main page.

OPTIONS_TITLE_Y = 150
OPTIONS_ROWS_Y = 300
OPTIONS_ROW_STEP = 110
OPTIONS_LABEL_X = 560
OPTIONS_SLIDER_X = 900
OPTIONS_TRACK = 400
OPTIONS_THUMB = "ui/images/slider_thumb.png"
OPTIONS_THUMB_WIDTH = 24
OPTIONS_THUMB_HEIGHT = 40
OPTIONS_MODES_Y = 680
OPTIONS_BACK_Y = 960

-- Each slider: its label, the option it sets and the option's range.
optionSliders = {
	{label = "loc@ui_options_volume", key = "options.audio.soundvolume", low = 0, high = 100},
	{label = "loc@ui_options_sensitivity", key = "options.input.sensitivity", low = 10, high = 300},
	{label = "loc@ui_options_fov", key = "options.gfx.fov", low = 60, high = 120},
}

-- The display modes by their number (0 exclusive fullscreen, 1 windowed, 2 borderless).
optionModes = {
	{mode = 0, label = "loc@ui_options_fullscreen"},
	{mode = 1, label = "loc@ui_options_windowed"},
	{mode = 2, label = "loc@ui_options_borderless"},
}

-- The slider's thumb position for an option value, and back.
function optionToThumb(slider, value)
	local share = (value - slider.low) / (slider.high - slider.low)
	return math.max(0, math.min(1, share)) * OPTIONS_TRACK
end

function thumbToOption(slider, position)
	return math.floor(slider.low + position / OPTIONS_TRACK * (slider.high - slider.low) + 0.5)
end

function drawOptionSlider(slider)
	UiPush()
		UiAlign("right middle")
		UiFont(uiFont, 36)
		uiSetColor("text")
		UiText(slider.label)
	UiPop()
	UiPush()
		UiTranslate(OPTIONS_SLIDER_X - OPTIONS_LABEL_X, 0)
		UiPush()
			UiAlign("left middle")
			uiSetColor("dim")
			UiTranslate(0, -3)
			UiRect(OPTIONS_TRACK + OPTIONS_THUMB_WIDTH, 6)
		UiPop()
		UiTranslate(0, -OPTIONS_THUMB_HEIGHT / 2)
		UiAlign("left top")
		local position = optionToThumb(slider, GetInt(slider.key))
		local moved = UiSlider(OPTIONS_THUMB, "x", position, 0, OPTIONS_TRACK)
		if moved ~= position then
			SetInt(slider.key, thumbToOption(slider, moved))
		end
		UiTranslate(OPTIONS_TRACK + OPTIONS_THUMB_WIDTH + 30, OPTIONS_THUMB_HEIGHT / 2)
		UiAlign("left middle")
		UiFont(uiFont, 36)
		uiSetColor("text")
		UiText(tostring(GetInt(slider.key)))
	UiPop()
end

-- The mode buttons; a mode the display offers no resolution for is shown dimmed and cannot be
-- picked. The resolution button steps through the current mode's resolutions.
function drawDisplayModes()
	local display = GetInt("options.display.index")
	local current = GetInt("options.display.mode")
	UiPush()
		uiButtonStyle()
		UiAlign("center middle")
		UiTranslate(-420, 0)
		for _, m in ipairs(optionModes) do
			if GetDisplayResolutionCount(display, m.mode) > 0 then
				if m.mode == current then
					UiButtonImageBox("ui/images/box.png", 12, 12, 1.0, 0.82, 0.35)
				else
					UiButtonImageBox("ui/images/box.png", 12, 12)
				end
				if UiTextButton(m.label, 380, 84) and m.mode ~= current then
					SetInt("options.display.mode", m.mode)
					SetInt("options.display.resolution", 0)
					Command("game.applydisplay")
				end
			else
				UiPush()
					uiSetColor("dim", 0.5)
					UiText(m.label)
				UiPop()
			end
			UiTranslate(420, 0)
		end
	UiPop()
	local count = GetDisplayResolutionCount(display, current)
	if count > 0 then
		local index = math.max(0, math.min(count - 1, GetInt("options.display.resolution")))
		local w, h = GetDisplayResolution(display, current, index)
		UiPush()
			uiButtonStyle()
			UiAlign("center middle")
			UiTranslate(0, OPTIONS_ROW_STEP)
			if UiTextButton(w .. " x " .. h, 460, 84) then
				SetInt("options.display.resolution", (index + 1) % count)
				Command("game.applydisplay")
			end
		UiPop()
	end
end

function drawOptions(dt)
	uiBackground()
	UiPush()
		UiTranslate(UiCenter(), OPTIONS_TITLE_Y)
		UiAlign("center middle")
		UiFont(uiBoldFont, 64)
		uiSetColor("title")
		UiText("loc@ui_menu_options")
	UiPop()

	UiPush()
		UiTranslate(OPTIONS_LABEL_X, OPTIONS_ROWS_Y)
		for _, slider in ipairs(optionSliders) do
			drawOptionSlider(slider)
			UiTranslate(0, OPTIONS_ROW_STEP)
		end
	UiPop()

	UiPush()
		UiTranslate(UiCenter(), OPTIONS_MODES_Y)
		drawDisplayModes()
	UiPop()

	UiPush()
		uiButtonStyle()
		UiTranslate(UiCenter() + 500, OPTIONS_BACK_Y)
		UiAlign("center middle")
		if UiTextButton("loc@ui_options_keys", 300, 84) then
			menuPage = "keys"
		end
	UiPop()

	if uiBackButton(OPTIONS_BACK_Y) then
		menuPage = "main"
	end
end
