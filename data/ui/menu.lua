-- The main menu: the logo, the title, and the buttons Play (the demo level), Language (English
-- and German in turn), Quit and Editor (the level editor with the demo level open). Buttons
-- answer the mouse, and the menu keys or a pad move the focus between them and press them.
#include "ui_common.lua"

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

function handleCommand(command)
end

function draw(dt)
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
			Command("editor.open", "demo.xml")
		end
	UiPop()
end
