-- The loading screen: a line of text and a spinner of eight dots turning below it.
#include "ui_common.lua"

local time = 0

function draw(dt)
	time = time + dt
	uiBackground()

	UiPush()
		UiTranslate(UiCenter(), UiMiddle() - 60)
		UiAlign("center middle")
		UiFont(uiFont, 40)
		uiSetColor("text")
		UiText("loc@ui_loading,loc@ui_loading_level")
	UiPop()

	UiPush()
		UiTranslate(UiCenter(), UiMiddle() + 60)
		UiRotate(-time * 270)
		for i = 0, 7 do
			UiPush()
				UiRotate(i * 45)
				UiTranslate(36, 0)
				UiAlign("center middle")
				uiSetColor("text", 0.25 + 0.75 * i / 7)
				UiCircle(8)
			UiPop()
		end
	UiPop()
end
