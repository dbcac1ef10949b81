-- The Graphics page of the options: what a slow machine turns down. Quality, render scale (the
-- share of the window's pixels the scene is drawn at), motion blur, depth of field, lens
-- distortion and particle density take effect at the next frame (the game reads its options every
-- frame); the display mode and the window size go through "game.applydisplay", which reloads the
-- menu at the new size, and this page opens again. menu.lua includes this file and calls
-- drawGraphics while the page is open; Back or the cancel action returns to Options.

GRAPHICS_TITLE_Y = 130
GRAPHICS_ROWS_Y = 230
GRAPHICS_ROW_STEP = 78
GRAPHICS_LABEL_X = 640
GRAPHICS_CONTROL_X = 700
GRAPHICS_CHOICE_WIDTH = 250
GRAPHICS_CHOICE_STEP = 270
GRAPHICS_CHOICE_HEIGHT = 70
GRAPHICS_BACK_Y = 960
-- The registry key through which the page survives the menu's reload after a display change.
GRAPHICS_RETURN_KEY = "ui.menu.page"

-- Options chosen among a few values, one button each.
graphicsChoices = {
	{label = "loc@ui_graphics_quality", key = "options.gfx.quality",
		values = {{1, "loc@ui_graphics_low"}, {2, "loc@ui_graphics_medium"}, {3, "loc@ui_graphics_high"}}},
	{slider = {label = "loc@ui_graphics_renderscale", key = "options.gfx.renderscale", low = 25, high = 100, unit = " %"}},
	{label = "loc@ui_graphics_motionblur", key = "options.gfx.motionblur",
		values = {{1, "loc@ui_graphics_on"}, {0, "loc@ui_graphics_off"}}},
	{label = "loc@ui_graphics_dof", key = "options.gfx.dof",
		values = {{1, "loc@ui_graphics_on"}, {0, "loc@ui_graphics_off"}}},
	{label = "loc@ui_graphics_barrel", key = "options.gfx.barrel",
		values = {{1, "loc@ui_graphics_on"}, {0, "loc@ui_graphics_off"}}},
	{label = "loc@ui_graphics_particles", key = "options.gfx.particledensity",
		values = {{0, "loc@ui_graphics_low"}, {1, "loc@ui_graphics_high"}}},
}

-- The display modes by their number (0 exclusive fullscreen, 1 windowed, 2 borderless).
graphicsModes = {
	{mode = 0, label = "loc@ui_options_fullscreen"},
	{mode = 1, label = "loc@ui_options_windowed"},
	{mode = 2, label = "loc@ui_options_borderless"},
}

function graphicsLabel(text)
	UiPush()
		UiAlign("right middle")
		UiFont(uiFont, 36)
		uiSetColor("text")
		UiText(text)
	UiPop()
end

-- A row of buttons, the current one framed in gold; `offered` (optional) says whether a value can
-- be picked, and a value that cannot is shown dimmed. Returns the value clicked, or nil.
function graphicsButtons(current, values, offered)
	local picked = nil
	UiPush()
		uiButtonStyle()
		UiFont(uiFont, 32)
		UiAlign("left middle")
		for _, v in ipairs(values) do
			if offered == nil or offered(v[1]) then
				if v[1] == current then
					UiButtonImageBox("ui/images/box.png", 12, 12, 1.0, 0.82, 0.35)
				else
					UiButtonImageBox("ui/images/box.png", 12, 12)
				end
				if UiTextButton(v[2], GRAPHICS_CHOICE_WIDTH, GRAPHICS_CHOICE_HEIGHT) then
					picked = v[1]
				end
			else
				UiPush()
					UiTranslate(GRAPHICS_CHOICE_WIDTH / 2, 0)
					UiAlign("center middle")
					uiSetColor("dim", 0.5)
					UiText(v[2])
				UiPop()
			end
			UiTranslate(GRAPHICS_CHOICE_STEP, 0)
		end
	UiPop()
	return picked
end

function drawGraphicsChoice(row)
	graphicsLabel(row.label)
	UiPush()
		UiTranslate(GRAPHICS_CONTROL_X - GRAPHICS_LABEL_X, 0)
		local picked = graphicsButtons(GetInt(row.key), row.values)
		if picked ~= nil then
			SetInt(row.key, picked)
		end
	UiPop()
end

-- A display change reloads the menu; this page is to open again when it has.
function applyDisplay()
	SetString(GRAPHICS_RETURN_KEY, "graphics")
	Command("game.applydisplay")
end

-- The mode buttons, then the button that steps through the current mode's sizes.
function drawDisplayRows()
	local display = GetInt("options.display.index")
	local current = GetInt("options.display.mode")
	graphicsLabel("loc@ui_graphics_display")
	local values = {}
	for _, m in ipairs(graphicsModes) do
		values[#values + 1] = {m.mode, m.label}
	end
	UiPush()
		UiTranslate(GRAPHICS_CONTROL_X - GRAPHICS_LABEL_X, 0)
		local picked = graphicsButtons(current, values, function(mode)
			return GetDisplayResolutionCount(display, mode) > 0
		end)
		if picked ~= nil and picked ~= current then
			SetInt("options.display.mode", picked)
			SetInt("options.display.resolution", 0)
			applyDisplay()
		end
	UiPop()

	UiTranslate(0, GRAPHICS_ROW_STEP)
	local count = GetDisplayResolutionCount(display, current)
	if count <= 0 then
		return
	end
	-- A window's size, or the display's resolution in the full-screen modes.
	graphicsLabel(current == 1 and "loc@ui_graphics_window" or "loc@ui_graphics_resolution")
	local index = math.max(0, math.min(count - 1, GetInt("options.display.resolution")))
	local w, h = GetDisplayResolution(display, current, index)
	UiPush()
		uiButtonStyle()
		UiFont(uiFont, 32)
		UiTranslate(GRAPHICS_CONTROL_X - GRAPHICS_LABEL_X, 0)
		UiAlign("left middle")
		local text = w .. " x " .. h
		if count > 1 then
			text = text .. "   (" .. (index + 1) .. "/" .. count .. ")"
		end
		if UiTextButton(text, GRAPHICS_CHOICE_WIDTH + GRAPHICS_CHOICE_STEP, GRAPHICS_CHOICE_HEIGHT) and count > 1 then
			SetInt("options.display.resolution", (index + 1) % count)
			applyDisplay()
		end
	UiPop()
end

function drawGraphics(dt)
	uiBackground()
	UiPush()
		UiTranslate(UiCenter(), GRAPHICS_TITLE_Y)
		UiAlign("center middle")
		UiFont(uiBoldFont, 64)
		uiSetColor("title")
		UiText("loc@ui_menu_graphics")
	UiPop()

	UiPush()
		UiTranslate(GRAPHICS_LABEL_X, GRAPHICS_ROWS_Y)
		for _, row in ipairs(graphicsChoices) do
			if row.slider then
				drawOptionSlider(row.slider, GRAPHICS_CONTROL_X - GRAPHICS_LABEL_X)
			else
				drawGraphicsChoice(row)
			end
			UiTranslate(0, GRAPHICS_ROW_STEP)
		end
		drawDisplayRows()
	UiPop()

	if uiBackButton(GRAPHICS_BACK_Y) then
		menuPage = "options"
	end
end
