-- The loading screen: a line of text and a spinner of eight dots turning below it. It is also
-- the veil of every fade between states: the game sets "loading.alpha" to the fade's strength and
-- "loading.text" when the change starts a level (only then do text and spinner show).
#include "ui_common.lua"

local time = 0

function draw(dt)
	time = time + dt
	if HasKey("loading.alpha") then
		UiColorFilter(1, 1, 1, GetFloat("loading.alpha"))
	end
	uiBackground()
	if HasKey("loading.text") and not GetBool("loading.text") then
		return
	end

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
