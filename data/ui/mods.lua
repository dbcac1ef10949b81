-- The mods page of the main menu: every installed mod by name with its author, a switch for the
-- mods that change the game's files (on for every level; the choice is kept in "mods.xml") and a
-- Play button for the mods that bring a level of their own. The menu includes this file and calls
-- drawMods while the page is open; Back or the cancel action returns to the main page.

MODS_TITLE_Y = 150
MODS_ROWS_Y = 300
MODS_ROW_STEP = 100
MODS_NAME_X = 420
MODS_SWITCH_X = 1400
MODS_BACK_Y = 960
MODS_SHOWN = 6

-- The mods sorted by name, so the page keeps its order between frames and runs.
function sortedMods()
	local mods = UiGetModsList(1)
	table.sort(mods, function(a, b)
		if a.name ~= b.name then return a.name < b.name end
		return a.id < b.id
	end)
	return mods
end

function drawModRow(mod)
	UiPush()
		UiAlign("left middle")
		UiFont(uiBoldFont, 36)
		uiSetColor("text")
		UiText(mod.name)
		UiTranslate(0, 36)
		UiFont(uiFont, 24)
		uiSetColor("dim")
		UiText(mod.author)
	UiPop()
	UiPush()
		UiTranslate(MODS_SWITCH_X - MODS_NAME_X, 0)
		UiAlign("center middle")
		if mod.override and not mod.playable then
			local image = mod.active and "ui/images/switch_on.png" or "ui/images/switch_off.png"
			if UiImageButton(image) then
				Command(mod.active and "mods.deactivate" or "mods.activate", mod.id)
			end
		elseif mod.playable then
			uiButtonStyle()
			if UiTextButton("loc@ui_menu_play", 200, 70) then
				Command("mods.play", mod.id)
			end
		end
	UiPop()
end

function drawMods(dt)
	uiBackground()
	UiPush()
		UiTranslate(UiCenter(), MODS_TITLE_Y)
		UiAlign("center middle")
		UiFont(uiBoldFont, 64)
		uiSetColor("title")
		UiText("loc@ui_menu_mods")
	UiPop()

	local mods = sortedMods()
	UiPush()
		UiTranslate(MODS_NAME_X, MODS_ROWS_Y)
		if #mods == 0 then
			UiFont(uiFont, 36)
			uiSetColor("dim")
			UiAlign("left middle")
			UiText("loc@ui_mods_none")
		end
		for i, mod in ipairs(mods) do
			if i > MODS_SHOWN then break end
			drawModRow(mod)
			UiTranslate(0, MODS_ROW_STEP)
		end
	UiPop()

	if uiBackButton(MODS_BACK_Y) then
		menuPage = "main"
	end
end
