-- The options page of the main menu: sliders for the sound volume, the mouse sensitivity and the
-- field of view. Changes take effect at once (the game reads its options every frame). Graphics
-- opens the page of the graphics settings and the display (graphics.lua), Keys the page of the
-- key map (keys.lua). The menu includes this file and calls drawOptions while the page is open;
-- Back or the cancel action returns to the main page.

OPTIONS_TITLE_Y = 150
OPTIONS_ROWS_Y = 300
OPTIONS_ROW_STEP = 110
OPTIONS_LABEL_X = 560
OPTIONS_SLIDER_X = 900
OPTIONS_TRACK = 400
OPTIONS_THUMB = "ui/images/slider_thumb.png"
OPTIONS_THUMB_WIDTH = 24
OPTIONS_THUMB_HEIGHT = 40
OPTIONS_GRAPHICS_Y = 860
OPTIONS_BACK_Y = 960

-- Each slider: its label, the option it sets, the option's range, and optionally the unit shown
-- after the value.
optionSliders = {
	{label = "loc@ui_options_volume", key = "options.audio.soundvolume", low = 0, high = 100},
	{label = "loc@ui_options_sensitivity", key = "options.input.sensitivity", low = 10, high = 300},
	{label = "loc@ui_options_fov", key = "options.gfx.fov", low = 60, high = 120},
}

-- The slider's thumb position for an option value, and back.
function optionToThumb(slider, value)
	local share = (value - slider.low) / (slider.high - slider.low)
	return math.max(0, math.min(1, share)) * OPTIONS_TRACK
end

function thumbToOption(slider, position)
	return math.floor(slider.low + position / OPTIONS_TRACK * (slider.high - slider.low) + 0.5)
end

-- The label right-aligned where the row starts, the track `trackOffset` units right of it
-- (the options' own column when not given).
function drawOptionSlider(slider, trackOffset)
	UiPush()
		UiAlign("right middle")
		UiFont(uiFont, 36)
		uiSetColor("text")
		UiText(slider.label)
	UiPop()
	UiPush()
		UiTranslate(trackOffset or (OPTIONS_SLIDER_X - OPTIONS_LABEL_X), 0)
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
		UiText(tostring(GetInt(slider.key)) .. (slider.unit or ""))
	UiPop()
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

	-- Graphics under the sliders, where a player on a slow machine looks first, and low enough
	-- that the second click of a double click on it lands on the Graphics page's empty space
	-- between its last row and Back, never on a setting (the display mode least of all).
	UiPush()
		uiButtonStyle()
		UiTranslate(UiCenter(), OPTIONS_GRAPHICS_Y)
		UiAlign("center middle")
		if UiTextButton("loc@ui_menu_graphics", 460, 84) then
			menuPage = "graphics"
		end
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
