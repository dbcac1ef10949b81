-- The in-game HUD: a crosshair in the middle of the screen and one line of text at the bottom,
-- shown once the game says the HUD is loaded. While the game is paused (Escape) it is the pause
-- menu instead: back to the game, to the main menu, or quit. The game tells it when a quicksave
-- has reached the disk, failed, or has been loaded (F5 saves, F9 loads), and the line says so.
#include "ui_common.lua"

PAUSE_BUTTONS_Y = 430
PAUSE_BUTTON_STEP = 110
PAUSE_BUTTON_WIDTH = 460
PAUSE_BUTTON_HEIGHT = 84

message = ""

function init()
	RegisterListenerTo("HudLoaded", "onHudLoaded")
end

function onHudLoaded()
	message = "loc@ui_hud_welcome"
end

function handleCommand(cmd)
	if cmd == "quicksave" then
		message = "loc@ui_hud_quicksaved"
	elseif cmd == "quicksavefailed" then
		message = "loc@ui_hud_quicksave_failed"
	elseif cmd == "quickload" then
		message = "loc@ui_hud_quickloaded"
	end
end

function drawPauseMenu()
	UiMakeInteractive()
	uiBackground(0.75)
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
			uiSetColor("text")
			UiText(message)
		UiPop()
	end
end
