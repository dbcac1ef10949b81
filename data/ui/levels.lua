-- The Levels page of the main menu: the demo levels a player can start besides the one Play
-- starts, one button each. menu.lua includes this file and calls drawLevels while the page is
-- open; Back or the cancel action returns to the main page.

LEVELS_TITLE_Y = 150
LEVELS_ROWS_Y = 360
LEVELS_ROW_STEP = 110
LEVELS_BACK_Y = 960

-- Level id, file, the text of its button and the layers it starts with (the demo at night is
-- the demo level with its "night" layer).
local levels = {
	{"demo", "demo.xml", "loc@ui_levels_day"},
	{"demo_night", "demo.xml", "loc@ui_levels_night", "night"},
	{"winter", "winter.xml", "loc@ui_levels_winter"},
	{"creative", "creative.xml", "loc@ui_levels_creative"},
	{"terrain", "terrain.xml", "loc@ui_levels_terrain"},
}

function drawLevels(dt)
	uiBackground()
	UiPush()
		UiTranslate(UiCenter(), LEVELS_TITLE_Y)
		UiAlign("center middle")
		UiFont(uiBoldFont, 64)
		uiSetColor("title")
		UiText("loc@ui_menu_levels")
	UiPop()

	UiPush()
		uiButtonStyle()
		UiTranslate(UiCenter(), LEVELS_ROWS_Y)
		UiAlign("center middle")
		for _, level in ipairs(levels) do
			if UiTextButton(level[3], 560, 84) then
				StartLevel(level[1], level[2], level[4] or "")
			end
			UiTranslate(0, LEVELS_ROW_STEP)
		end
	UiPop()

	if uiBackButton(LEVELS_BACK_Y) then
		menuPage = "main"
	end
end
