-- The in-game HUD: a crosshair in the middle of the screen and a line of text at the bottom: a
-- welcome shown for a few seconds of play once the game says the HUD is loaded, and what became
-- of a quicksave (F5 saves, F9 loads). While the game is paused (Escape) it is the pause menu
-- instead, under its title: back to the game, to the main menu, or quit.
#include "ui_common.lua"

PAUSE_TITLE_Y = 300
PAUSE_TITLE_SIZE = 64
PAUSE_BUTTONS_Y = 430
PAUSE_BUTTON_STEP = 110
PAUSE_BUTTON_WIDTH = 460
PAUSE_BUTTON_HEIGHT = 84
-- Seconds of play the welcome line stays; it fades out over the last one.
WELCOME_SECONDS = 5

message = ""
messageTime = 0

function init()
	RegisterListenerTo("HudLoaded", "onHudLoaded")
	RegisterListenerTo("hudline", "onHudLine")
end

-- A level's script shows a line of its own (a text or a "loc@" key) for a few seconds.
function onHudLine(text)
	message = text
	messageTime = WELCOME_SECONDS
end

function onHudLoaded()
	message = "loc@ui_hud_welcome"
	messageTime = WELCOME_SECONDS
end

function tick(dt)
	if message == "" or GetBool("game.paused") then
		return
	end
	messageTime = messageTime - dt
	if messageTime <= 0 then
		message = ""
	end
end

function handleCommand(cmd)
	if cmd == "quicksave" then
		message = "loc@ui_hud_quicksaved"
	elseif cmd == "quicksavefailed" then
		message = "loc@ui_hud_quicksave_failed"
	elseif cmd == "quickload" then
		message = "loc@ui_hud_quickloaded"
	else
		return
	end
	messageTime = WELCOME_SECONDS
end

function drawPauseMenu()
	UiMakeInteractive()
	uiBackground(0.75)
	UiPush()
		UiTranslate(UiCenter(), PAUSE_TITLE_Y)
		UiAlign("center middle")
		UiFont(uiBoldFont, PAUSE_TITLE_SIZE)
		uiSetColor("title")
		UiText("loc@ui_pause_title")
	UiPop()
	UiPush()
		uiButtonStyle()
		UiTranslate(UiCenter(), PAUSE_BUTTONS_Y)
		UiAlign("center middle")
		if UiTextButton("loc@ui_pause_resume", PAUSE_BUTTON_WIDTH, PAUSE_BUTTON_HEIGHT) then
			SetPaused(false)
		end
		UiTranslate(0, PAUSE_BUTTON_STEP)
		if UiTextButton("loc@ui_pause_menu", PAUSE_BUTTON_WIDTH, PAUSE_BUTTON_HEIGHT) then
			Menu()
		end
		UiTranslate(0, PAUSE_BUTTON_STEP)
		if UiTextButton("loc@ui_menu_quit", PAUSE_BUTTON_WIDTH, PAUSE_BUTTON_HEIGHT) then
			Command("game.quit")
		end
	UiPop()
end

function draw(dt)
	if GetBool("game.paused") then
		drawPauseMenu()
		return
	end

	UiPush()
		UiTranslate(UiCenter(), UiMiddle())
		UiAlign("center middle")
		UiColor(1, 1, 1, 0.85)
		UiRect(2, 18)
		UiRect(18, 2)
	UiPop()

	if message ~= "" then
		UiPush()
			UiTranslate(UiCenter(), UiHeight() - 80)
			UiAlign("center middle")
			UiFont(uiFont, 30)
			UiTextShadow(0, 0, 0, 0.8, 2, 0.6)
			uiSetColor("text", math.min(1, messageTime))
			UiText(message)
		UiPop()
	end
end
