-- The mods page of the main menu: every installed mod by name with its author, a switch for the
-- mods that change the game's files (on for every level; the choice is kept in "mods.xml") and a
-- Play button for the mods that bring a level of their own; under the title, the folder a player
-- puts his own mods in (the game names it in "mods.localfolder"). Six rows show at a time: the
-- wheel, Page Up / Page Down and the Up and Down buttons beside the list scroll through the rest.
-- The menu includes this file and calls drawMods while the page is open; Back or the cancel action
-- returns to the main page. Bottom left, "Link account" asks the PROS service for a QR code that
-- links this installation's account to one on its web site; the code shows bottom right, with a
-- button that opens the link in the browser. A mod of the player's own has a Publish button while
-- a service takes mods (the PROS service while signed in, the Steam workshop while Steam runs): it
-- opens the publishing panel, where he picks the service, uploads, follows the progress and closes
-- the panel when it is done. The Steam workshop also lets him choose who sees the item. A mod
-- with an options screen of its own ("options.lua") has an Options button that runs that screen;
-- when the screen closes (its own button calling Menu(), or Escape) the menu opens on this page.

MODS_TITLE_Y = 130
MODS_FOLDER_Y = 205
MODS_ROWS_Y = 300
MODS_ROW_STEP = 100
MODS_NAME_X = 420
MODS_SWITCH_X = 1400
MODS_BACK_Y = 960
MODS_SHOWN = 6
MODS_SCROLL_X = 1680
MODS_LINK_X = 240
MODS_PUBLISH_X = 1130
MODS_OPTIONS_X = 880
MODS_PANEL_Y = 420
MODS_PANEL_STEP = 110
MODS_VISIBILITY_STEP = 340
-- The widths of a row's controls (the switch is its image's), and the room kept between a row's
-- text and the first control right of it.
MODS_PUBLISH_WIDTH = 220
MODS_OPTIONS_WIDTH = 200
MODS_PLAY_WIDTH = 200
MODS_SWITCH_WIDTH = 96
MODS_SCROLL_WIDTH = 160
MODS_TEXT_GAP = 30

-- Who sees an item on the Steam workshop, in the order of the values "mods.publish.visibility"
-- takes: public, friends only, private, unlisted.
modsVisibilities = {"loc@ui_mods_public", "loc@ui_mods_friends", "loc@ui_mods_private", "loc@ui_mods_unlisted"}

-- The mod the publishing panel is open for ("" while it is closed), and its name.
modsPublishId = ""
modsPublishName = ""

-- The first row shown (1 for the top of the list); kept while the menu runs.
modsFirst = 1

-- The mods sorted by name, so the page keeps its order between frames and runs.
function sortedMods()
	local mods = UiGetModsList(1)
	table.sort(mods, function(a, b)
		if a.name ~= b.name then return a.name < b.name end
		return a.id < b.id
	end)
	return mods
end

-- The right end of a row's text: the left edge of the first control right of it (Options,
-- Publish, Play or the switch), else of the scroll buttons' column.
function modRowTextEnd(mod)
	if mod.options then
		return MODS_OPTIONS_X - MODS_OPTIONS_WIDTH / 2 - MODS_TEXT_GAP
	elseif mod["local"] and modsCanPublish() then
		return MODS_PUBLISH_X - MODS_PUBLISH_WIDTH / 2 - MODS_TEXT_GAP
	elseif mod.playable then
		return MODS_SWITCH_X - MODS_PLAY_WIDTH / 2 - MODS_TEXT_GAP
	elseif mod.override then
		return MODS_SWITCH_X - MODS_SWITCH_WIDTH / 2 - MODS_TEXT_GAP
	end
	return MODS_SCROLL_X - MODS_SCROLL_WIDTH / 2 - MODS_TEXT_GAP
end

-- The text as it fits in `room` units in the current font: whole, or its longest start that fits
-- with "..." after it, never cut inside a character of several bytes.
function modFitText(text, room)
	if UiGetTextSize(text) <= room then
		return text
	end
	local low, high = 0, string.len(text)
	while low < high do
		local n = math.floor((low + high + 1) / 2)
		if UiGetTextSize(string.sub(text, 1, n) .. "...") <= room then
			low = n
		else
			high = n - 1
		end
	end
	while low > 0 and string.byte(text, low + 1) and string.byte(text, low + 1) >= 128 and string.byte(text, low + 1) < 192 do
		low = low - 1
	end
	return string.sub(text, 1, low) .. "..."
end

-- The line under a mod's name: its author and the description of its info.txt.
function modSubtitle(mod)
	local text = mod.author or ""
	local description = string.gsub(mod.description or "", "%s+", " ")
	if description ~= "" then
		text = text ~= "" and (text .. "  -  " .. description) or description
	end
	return text
end

function drawModRow(mod)
	-- The name and the line under it take the row up to its first control.
	local room = modRowTextEnd(mod) - MODS_NAME_X
	UiPush()
		UiAlign("left middle")
		UiFont(uiBoldFont, 36)
		uiSetColor("text")
		UiText(modFitText(mod.name, room))
		UiTranslate(0, 36)
		UiFont(uiFont, 24)
		uiSetColor("dim")
		UiText(modFitText(modSubtitle(mod), room))
	UiPop()
	if mod.options then
		UiPush()
			UiTranslate(MODS_OPTIONS_X - MODS_NAME_X, 0)
			UiAlign("center middle")
			uiButtonStyle()
			if UiTextButton("loc@ui_mods_options", MODS_OPTIONS_WIDTH, 70) then
				-- The menu comes back to this page when the mod's screen closes.
				menuReturnPage = "mods"
				Command("mods.options", mod.id)
			end
		UiPop()
	end
	if mod["local"] and modsCanPublish() then
		UiPush()
			UiTranslate(MODS_PUBLISH_X - MODS_NAME_X, 0)
			UiAlign("center middle")
			uiButtonStyle()
			if UiTextButton("loc@ui_mods_publish", MODS_PUBLISH_WIDTH, 70) then
				modsPublishId = mod.id
				modsPublishName = mod.name
			end
		UiPop()
	end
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
			if UiTextButton("loc@ui_menu_play", MODS_PLAY_WIDTH, 70) then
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

	if modsPublishId ~= "" then
		drawPublishPanel()
		return
	end
	drawModsFolder()

	local mods = sortedMods()
	scrollMods(#mods)
	UiPush()
		UiTranslate(MODS_NAME_X, MODS_ROWS_Y)
		if #mods == 0 then
			UiFont(uiFont, 36)
			uiSetColor("dim")
			UiAlign("left middle")
			UiText("loc@ui_mods_none")
		end
		for i = modsFirst, math.min(#mods, modsFirst + MODS_SHOWN - 1) do
			drawModRow(mods[i])
			UiTranslate(0, MODS_ROW_STEP)
		end
	UiPop()
	drawModsScrollButtons(#mods)
	drawAccountLink()

	if uiBackButton(MODS_BACK_Y) then
		menuPage = "main"
	end
end

function drawModsFolder()
	local folder = GetString("mods.localfolder")
	if folder == "" then
		return
	end
	UiPush()
		UiTranslate(UiCenter(), MODS_FOLDER_Y)
		UiAlign("center middle")
		-- Large and light enough to copy from a 640 x 360 window.
		UiFont(uiFont, 34)
		uiSetColor("text")
		UiText(uiFormat("ui_mods_folder", folder))
	UiPop()
end

function clampModsFirst(count)
	modsFirst = math.max(1, math.min(modsFirst, count - MODS_SHOWN + 1))
end

-- The wheel moves a row a notch (up is back toward the top), Page Up / Page Down a page.
function scrollMods(count)
	local wheel = InputValue("mousewheel")
	if wheel ~= 0 then modsFirst = modsFirst - wheel end
	if InputPressed("menu_next") then modsFirst = modsFirst + MODS_SHOWN end
	if InputPressed("menu_prev") then modsFirst = modsFirst - MODS_SHOWN end
	clampModsFirst(count)
end

-- Up above the list and Down below it, only while there is more to see that way, and between
-- them which rows show of how many.
function drawModsScrollButtons(count)
	if count <= MODS_SHOWN then return end
	UiPush()
		UiTranslate(MODS_SCROLL_X, MODS_ROWS_Y)
		UiAlign("center middle")
		uiButtonStyle()
		if modsFirst > 1 and UiTextButton("loc@ui_mods_up", MODS_SCROLL_WIDTH, 70) then
			modsFirst = modsFirst - 1
		end
		UiPush()
			UiTranslate(0, (MODS_SHOWN - 1) * MODS_ROW_STEP / 2)
			UiFont(uiFont, 28)
			uiSetColor("dim")
			local last = math.min(count, modsFirst + MODS_SHOWN - 1)
			UiText(modsFirst .. "-" .. last .. " / " .. count)
		UiPop()
		UiTranslate(0, (MODS_SHOWN - 1) * MODS_ROW_STEP)
		if modsFirst + MODS_SHOWN - 1 < count and UiTextButton("loc@ui_mods_down", MODS_SCROLL_WIDTH, 70) then
			modsFirst = modsFirst + 1
		end
	UiPop()
	clampModsFirst(count)
end

function drawAccountLink()
	UiPush()
		UiTranslate(MODS_LINK_X, MODS_BACK_Y)
		UiAlign("left middle")
		if ProsIsAccountLinked() then
			UiFont(uiFont, 32)
			uiSetColor("dim")
			UiText("loc@ui_mods_linked")
		else
			uiButtonStyle()
			if UiTextButton("loc@ui_mods_link", 360, 84) then
				ProsRequestQRCode()
			end
		end
	UiPop()
	if not ProsHasActiveQRCode() then return end
	UiPush()
		UiTranslate(MODS_SCROLL_X, MODS_BACK_Y)
		UiAlign("center middle")
		UiImageBox("PROS QR CODE", 160, 160)
		UiTranslate(-260, 0)
		uiButtonStyle()
		if UiTextButton("loc@ui_mods_openlink", 300, 84) then
			ProsBrowseToQRLink()
		end
	UiPop()
end

function modsCanPublish()
	return GetBool("mods.services.pros") or GetBool("mods.services.steam")
end

-- Closing ends a publishing under way, or one that was refused; the list shows again.
function closePublishPanel()
	if GetBool("mods.publish") or GetString("mods.publish.state") ~= "" then
		Command("mods.publishend")
	end
	modsPublishId = ""
end

-- One button per visibility in a row, the chosen one marked. An item's own visibility is the
-- choice until he picks another (a new item starts public).
function drawVisibilityChooser()
	local current = GetInt("mods.publish.visibility")
	UiPush()
		UiTranslate(-1.5 * MODS_VISIBILITY_STEP, 0)
		for i, label in ipairs(modsVisibilities) do
			if i - 1 == current then
				UiButtonImageBox("ui/images/box.png", 12, 12, 1.0, 0.82, 0.35)
			else
				UiButtonImageBox("ui/images/box.png", 12, 12)
			end
			if UiTextButton(label, 320, 84) then
				SetInt("mods.publish.visibility", i - 1)
			end
			UiTranslate(MODS_VISIBILITY_STEP, 0)
		end
	UiPop()
end

-- Before a service is chosen: one button per service that takes mods now. Then the state of
-- the publishing: Upload while it is ready (again after a failure, with its message), the
-- progress while uploading, and "Published" when it is done.
function drawPublishPanel()
	UiPush()
		UiTranslate(UiCenter(), MODS_PANEL_Y)
		UiAlign("center middle")
		UiFont(uiBoldFont, 44)
		uiSetColor("text")
		UiText(modsPublishName)
		UiTranslate(0, MODS_PANEL_STEP)
		uiButtonStyle()
		local state = GetString("mods.publish.state")
		if not GetBool("mods.publish") and state == "" then
			if GetBool("mods.services.pros") and UiTextButton("loc@ui_mods_to_pros", 560, 84) then
				SetString("mods.publish.service", "pros")
				Command("mods.publishbegin", modsPublishId)
			end
			UiTranslate(0, MODS_PANEL_STEP)
			if GetBool("mods.services.steam") and UiTextButton("loc@ui_mods_to_steam", 560, 84) then
				SetString("mods.publish.service", "steam")
				Command("mods.publishbegin", modsPublishId)
			end
		elseif state == "ready" and GetBool("mods.publish") then
			if UiTextButton("loc@ui_mods_upload", 560, 84) then
				Command("mods.publishupload")
			end
			-- PROS has no visibility of its own; the upload sends what is chosen here.
			if GetString("mods.publish.service") == "steam" then
				UiTranslate(0, MODS_PANEL_STEP)
				drawVisibilityChooser()
			end
		elseif state == "uploading" then
			UiFont(uiFont, 36)
			uiSetColor("dim")
			UiText(math.floor(GetFloat("mods.publish.progress") * 100 + 0.5) .. " %")
		elseif state == "done" then
			UiFont(uiFont, 36)
			uiSetColor("text")
			UiText("loc@ui_mods_published")
		end
		local message = GetString("mods.publish.message")
		if message ~= "" then
			UiTranslate(0, MODS_PANEL_STEP)
			UiFont(uiFont, 28)
			uiSetColor("dim")
			UiText(message)
		end
	UiPop()
	if uiBackButton(MODS_BACK_Y) then
		closePublishPanel()
	end
end
