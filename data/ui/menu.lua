-- The main menu: the logo, the title, and the buttons Play (the demo level), Language (English
-- and German in turn), Quit and Editor (the level editor with the demo level open), with Levels
-- beside Play, Controls beside Language and Options and Mods beside Quit, which open pages of
-- their own. Buttons answer the mouse, and the menu keys or a pad move the focus between them and
-- press them.
#include "ui_common.lua"
#include "options.lua"
#include "graphics.lua"
#include "controls.lua"
#include "mods.lua"
#include "levels.lua"
#include "keys.lua"

LOGO_Y = 230
TITLE_Y = 410
TITLE_SIZE = 64
BUTTONS_Y = 560
BUTTON_STEP = 110
BUTTON_WIDTH = 460
BUTTON_HEIGHT = 84

local languages = {0, 4}

function nextLanguage()
	local current = UiGetLanguage()
	for i, language in ipairs(languages) do
		if language == current then
			return languages[i % #languages + 1]
		end
	end
	return languages[1]
end

-- "main", or the page the Levels, Controls, Options and Mods buttons open ("graphics" and "keys"
-- are the Options page's own pages).
menuPage = "main"

-- A display change reloads this script at the new size: the page it was chosen on opens again.
function init()
	local page = GetString(GRAPHICS_RETURN_KEY)
	if page ~= "" then
		menuPage = page
		ClearKey(GRAPHICS_RETURN_KEY)
	end
end

-- The page the menu opens on when the game next comes back to it: the Mods page after a mod's
-- options screen it started, else the main page. It holds only while the page that set it is
-- open.
menuReturnPage = "main"

-- Each time the game comes back to the menu (the pause menu's "Main menu", a level's end) it
-- opens on the main page, whatever page was open when play began: a click where Play stands
-- must not start the level a Levels row there would. Only a mod's options screen, started from
-- the Mods page, returns to that page. After a restart for a display change the game then asks
-- for the display settings.
function handleCommand(command)
	if command == "activate" then
		menuPage = menuReturnPage
		menuReturnPage = "main"
	elseif command == "opendisplayoptions" then
		menuPage = "graphics"
	end
end
-- Options and Mods sit right of Quit: the column keeps its keys, and the first key still
-- focuses Play, the button nearest the top left.
PAGE_BUTTON_OFFSET = 360
PAGE_BUTTON_STEP = 240
PAGE_BUTTON_WIDTH = 220
MENU_CONTROLS_BACK_Y = 960
SOFTWARE_NOTICE_Y = 1010

function draw(dt)
	if menuPage ~= "main" then
		softwareNoticeDone()
	end
	if menuPage ~= "mods" then
		menuReturnPage = "main"
	end
	if menuPage == "options" then
		drawOptions(dt)
		return
	elseif menuPage == "mods" then
		drawMods(dt)
		return
	elseif menuPage == "levels" then
		drawLevels(dt)
		return
	elseif menuPage == "keys" then
		drawKeys(dt)
		return
	elseif menuPage == "graphics" then
		drawGraphics(dt)
		return
	elseif menuPage == "controls" then
		drawControls(1)
		if uiBackButton(MENU_CONTROLS_BACK_Y) then
			menuPage = "main"
		end
		return
	end
	uiBackground()

	UiPush()
		UiTranslate(UiCenter(), LOGO_Y)
		UiAlign("center middle")
		UiImage("ui/images/logo.png")
	UiPop()

	UiPush()
		UiTranslate(UiCenter(), TITLE_Y)
		UiAlign("center middle")
		UiFont(uiBoldFont, TITLE_SIZE)
		uiSetColor("title")
		UiText("loc@ui_menu_title")
	UiPop()

	UiPush()
		uiButtonStyle()
		UiTranslate(UiCenter(), BUTTONS_Y)
		UiAlign("center middle")
		if UiTextButton("loc@ui_menu_play", BUTTON_WIDTH, BUTTON_HEIGHT) then
			softwareNoticeDone()
			StartLevel("demo", "demo.xml")
		end
		UiTranslate(0, BUTTON_STEP)
		if UiTextButton("loc@ui_menu_language", BUTTON_WIDTH, BUTTON_HEIGHT) then
			LoadLanguageTable(nextLanguage())
		end
		UiTranslate(0, BUTTON_STEP)
		if UiTextButton("loc@ui_menu_quit", BUTTON_WIDTH, BUTTON_HEIGHT) then
			Command("game.quit")
		end
		UiTranslate(0, BUTTON_STEP)
		if UiTextButton("loc@ui_menu_editor", BUTTON_WIDTH, BUTTON_HEIGHT) then
			softwareNoticeDone()
			Command("editor.open", "demo.xml")
		end
	UiPop()

	drawSoftwareNotice()

	UiPush()
		uiButtonStyle()
		UiTranslate(UiCenter() + PAGE_BUTTON_OFFSET, BUTTONS_Y + 2 * BUTTON_STEP)
		UiAlign("center middle")
		if UiTextButton("loc@ui_menu_options", PAGE_BUTTON_WIDTH, BUTTON_HEIGHT) then
			menuPage = "options"
		end
		UiTranslate(PAGE_BUTTON_STEP, 0)
		if UiTextButton("loc@ui_menu_mods", PAGE_BUTTON_WIDTH, BUTTON_HEIGHT) then
			menuPage = "mods"
		end
	UiPop()

	UiPush()
		uiButtonStyle()
		UiTranslate(UiCenter() + PAGE_BUTTON_OFFSET, BUTTONS_Y)
		UiAlign("center middle")
		if UiTextButton("loc@ui_menu_levels", PAGE_BUTTON_WIDTH, BUTTON_HEIGHT) then
			menuPage = "levels"
		end
		UiTranslate(0, BUTTON_STEP)
		if UiTextButton("loc@ui_menu_controls", PAGE_BUTTON_WIDTH, BUTTON_HEIGHT) then
			menuPage = "controls"
		end
	UiPop()
end

-- On a software renderer, the first visit of the main page says what to lower; it stays said once
-- the player has gone on to another page or a level, and is not said at all while the quality is
-- as low as it asks (the choice is kept in the options, over restarts and the next start).
SOFTWARE_NOTICE_QUALITY = 1
function drawSoftwareNotice()
	if not GetBool("game.softwarerenderer") or GetBool("game.softwarerenderer.noticed") then
		return
	end
	local quality = GetInt("options.gfx.quality")
	if quality > 0 and quality <= SOFTWARE_NOTICE_QUALITY then
		return
	end
	softwareNoticeShown = true
	UiPush()
		UiTranslate(UiCenter(), SOFTWARE_NOTICE_Y)
		UiAlign("center middle")
		UiFont(uiFont, 28)
		uiSetColor("title")
		UiText("loc@ui_menu_software_renderer")
	UiPop()
end

-- Called as the main page is left (another page or a level).
function softwareNoticeDone()
	if softwareNoticeShown then
		SetBool("game.softwarerenderer.noticed", true)
	end
end
