-- The in-game HUD: a crosshair in the middle of the screen and one line of text at the bottom,
-- shown once the game says the HUD is loaded.
#include "ui_common.lua"

local message = ""

function init()
	RegisterListenerTo("HudLoaded", "onHudLoaded")
end

function onHudLoaded()
	message = "loc@ui_hud_welcome"
end

function draw(dt)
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
