-- The picture of the terminal beside the demo level's spawn point: a title, how many times its
-- button was pressed and the button itself. The player walks up to the terminal, presses the
-- interact key to use it (the level's script hands him the screen), moves the cursor with the
-- mouse, clicks the button, and presses interact again to step back. While it runs it hums,
-- from the screen, fading out a few metres away.
#include "ui_common.lua"

presses = 0
blink = 0

function tick(dt)
	blink = (blink + dt) % 1
end

function draw(dt)
	UiSoundLoop("light/hum.ogg", 0.6)
	UiPush()
		UiColor(0.05, 0.16, 0.22)
		UiRect(UiWidth(), UiHeight())
	UiPop()
	UiPush()
		UiTranslate(UiCenter(), 70)
		UiAlign("center middle")
		UiFont(uiBoldFont, 48)
		UiColor(0.55, 1.0, 0.75)
		UiText("loc@ui_terminal_title")
	UiPop()
	UiPush()
		UiTranslate(UiCenter(), 170)
		UiAlign("center middle")
		UiFont(uiFont, 32)
		UiColor(0.8, 0.95, 0.85)
		UiText(uiFormat("ui_terminal_presses", tostring(presses)) .. (blink < 0.5 and "_" or " "))
	UiPop()
	UiPush()
		uiButtonStyle()
		UiFont(uiFont, 32)
		UiTranslate(UiCenter(), 320)
		UiAlign("center middle")
		if UiTextButton("loc@ui_terminal_press", 240, 80) then
			presses = presses + 1
			SetInt("level.terminal.presses", presses)
		end
	UiPop()
end
