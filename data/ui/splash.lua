-- The splash screen: the logo fades in, stays a moment and fades out, then the menu comes. A
-- click anywhere goes to the menu at once.
#include "ui_common.lua"

FADE_IN = 0.8
HOLD = 1.6
FADE_OUT = 0.8

local time = 0
local done = false

function toMenu()
	if not done then
		done = true
		Menu()
	end
end

function draw(dt)
	time = time + dt
	local alpha = 1
	if time < FADE_IN then
		alpha = time / FADE_IN
	elseif time > FADE_IN + HOLD then
		alpha = math.max(0, 1 - (time - FADE_IN - HOLD) / FADE_OUT)
	end

	UiPush()
		UiColor(0, 0, 0)
		UiRect(UiWidth(), UiHeight())
	UiPop()
	UiPush()
		UiTranslate(UiCenter(), UiMiddle())
		UiAlign("center middle")
		UiColor(1, 1, 1, alpha)
		UiImage("ui/images/logo.png")
	UiPop()

	UiPush()
		UiAlign("left top")
		local clicked = UiBlankButton(UiWidth(), UiHeight())
	UiPop()
	if clicked or time > FADE_IN + HOLD + FADE_OUT then
		toMenu()
	end
end
