-- The in-game HUD: a crosshair in the middle of the screen; bottom right the tool in hand with
-- what is left of it (rounds, or seconds of flame for the blowtorch), and above it, while the
-- game shows a tool selection (a number key was pressed), the tools of that group with the one in
-- hand marked; at the bottom a line of text: a welcome shown for a few seconds of play once the
-- game says the HUD is loaded, what became of a quicksave (F5 saves, F9 loads), and what the game
-- hands over in "hud.notification" (where a screenshot or a recording went, a hurt). While the
-- game is paused (Escape) it is the pause menu instead, under its title: back to the game, the
-- controls, the main menu, or quit.
#include "ui_common.lua"
#include "controls.lua"

PAUSE_TITLE_Y = 280
PAUSE_TITLE_SIZE = 64
PAUSE_BUTTONS_Y = 410
PAUSE_BUTTON_STEP = 110
PAUSE_BUTTON_WIDTH = 460
PAUSE_BUTTON_HEIGHT = 84
PAUSE_CONTROLS_BACK_Y = 960
-- Seconds of play the welcome line stays; it fades out over the last one.
WELCOME_SECONDS = 5

-- The crosshair's arms in canvas units: at least a pixel wide down to a 640 x 360 window (a third
-- of the canvas), with a dark rim that keeps it seen against the sky.
CROSSHAIR_LENGTH = 27
CROSSHAIR_WIDTH = 3
CROSSHAIR_RIM = 2
-- The tool line: right-aligned this far from the right edge, its baseline this far above the
-- bottom; names at this size, the group's list above it.
TOOL_MARGIN_X = 70
TOOL_LINE_Y = 80
TOOL_NAME_SIZE = 40
TOOL_AMMO_SIZE = 32
TOOL_GROUP_SIZE = 32
TOOL_GROUP_STEP = 42
-- The line of text at the bottom, on a dark band that keeps it readable over any ground (white
-- snow too): the band reaches this far past the letters and is this opaque.
MESSAGE_SIZE = 32
MESSAGE_PAD_X = 18
MESSAGE_PAD_Y = 6
MESSAGE_BACKDROP = 0.6
-- Texts grow by this in windows of 800 lines or fewer ("game.largeui"), where the canvas shrinks:
-- with it the smallest texts (32 units) are 13 pixels high in a 640 x 360 window, as small as a
-- text that still reads.
LARGE_UI_SCALE = 1.25

message = ""
messageTime = 0
-- "main" for the pause menu's buttons, "controls" for its controls page.
pausePage = "main"
-- What the tool line shows (nil for no tool), kept for the tests and the draw alike.
toolLine = nil
-- Where the last frame drew the line at the bottom (its dark band) and the tool line, in canvas
-- units ({x0, y0, x1, y1}, nil while not drawn): the tool line stands clear of the band.
messageBand = nil
toolBand = nil
-- The room between the band and the tool line when the tool line has to stand above it.
TOOL_BAND_GAP = 16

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

-- The text of a tool's name: its display key's translation when the tables have one (the
-- built-in tools), else the name as a script registered it.
function toolLabel(id)
	local name = GetString("game.tool." .. id .. ".name")
	if name == "" then
		return id
	end
	if HasTranslationByKey(name) then
		return "loc@" .. name
	end
	return name
end

-- What is left of the tool: the game's own text when it keeps one (the blowtorch's seconds of
-- flame; an empty text for the tools that use nothing up), else the rounds; nothing for a tool
-- that keeps no count (a script's tool that sets no ammunition).
function toolAmmo(id)
	local key = "game.tool." .. id .. ".ammo"
	if HasKey(key .. ".display") then
		local display = GetString(key .. ".display")
		if display == "" then
			return ""
		end
		return uiFormat("ui_hud_flame", display)
	end
	if not HasKey(key) then
		return ""
	end
	return uiFormat("ui_hud_rounds", tostring(GetInt(key)))
end

-- The enabled tools of a selection group in the order the number key steps through them.
function groupTools(group)
	local tools = {}
	for _, id in ipairs(ListKeys("game.tool")) do
		local key = "game.tool." .. id
		if GetInt(key .. ".group") == group and GetBool(key .. ".enabled") then
			tools[#tools + 1] = {id = id, index = GetInt(key .. ".index")}
		end
	end
	table.sort(tools, function(a, b) return a.index < b.index end)
	return tools
end

-- The line of the tool in hand, or nil while there is none or a vehicle is driven; with the
-- group's tools while the game shows a selection.
function currentToolLine()
	local id = GetString("game.player.tool")
	if id == "" or id == "none" or GetBool("game.player.usevehicle") then
		return nil
	end
	local line = {id = id, name = toolLabel(id), ammo = toolAmmo(id)}
	local group = GetInt("game.player.tool.group")
	if GetBool("game.player.toolselect") and group > 0 then
		line.group = group
		line.choices = groupTools(group)
	end
	return line
end

function tick(dt)
	toolLine = currentToolLine()
	-- What the game tells the player (a screenshot's or a recording's folder, a hurt) becomes the
	-- line at the bottom, once: the key is emptied, so the same news again shows again.
	local note = GetString("hud.notification")
	if note ~= "" then
		message = note
		messageTime = WELCOME_SECONDS
		SetString("hud.notification", "")
	end
	if not GetBool("game.paused") then
		pausePage = "main"
	end
	if message == "" or GetBool("game.paused") then
		return
	end
	messageTime = messageTime - dt
	if messageTime <= 0 then
		message = ""
	end
end

-- Why a quickload was refused, as the game says it, and the line the player reads.
QUICKLOAD_REFUSALS = {
	["quickloadfailed.damaged"] = "loc@ui_hud_quickload_failed_damaged",
	["quickloadfailed.version"] = "loc@ui_hud_quickload_failed_version",
	["quickloadfailed.level"] = "loc@ui_hud_quickload_failed_level",
	["quickloadfailed.mods"] = "loc@ui_hud_quickload_failed_mods",
}

-- Why a quicksave was not written: the level holds what a quicksave could not bring back.
QUICKSAVE_REFUSALS = {
	["quicksavefailed.nesting"] = "loc@ui_hud_quicksave_refused_nesting",
	["quicksavefailed.handles"] = "loc@ui_hud_quicksave_refused_handles",
	["quicksavefailed.script"] = "loc@ui_hud_quicksave_refused_script",
}

function handleCommand(cmd)
	if cmd == "quicksave" then
		message = "loc@ui_hud_quicksaved"
	elseif cmd == "quicksavefailed" then
		message = "loc@ui_hud_quicksave_failed"
	elseif QUICKSAVE_REFUSALS[cmd] then
		message = QUICKSAVE_REFUSALS[cmd]
	elseif cmd == "quickload" then
		message = "loc@ui_hud_quickloaded"
	elseif QUICKLOAD_REFUSALS[cmd] then
		message = QUICKLOAD_REFUSALS[cmd]
	else
		return
	end
	messageTime = WELCOME_SECONDS
end

function drawPauseMenu()
	UiMakeInteractive()
	if pausePage == "controls" then
		drawControls(0.9)
		-- The pause key (a pad's menu button as well as Escape) goes back too.
		if uiBackButton(PAUSE_CONTROLS_BACK_Y) or InputPressed("pause") then
			pausePage = "main"
		else
			-- Escape is to close this page, not the pause: the game skips its next pause toggle.
			SetBool("game.disablepause", true)
		end
		return
	end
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
		if UiTextButton("loc@ui_pause_controls", PAUSE_BUTTON_WIDTH, PAUSE_BUTTON_HEIGHT) then
			pausePage = "controls"
			SetBool("game.disablepause", true)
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

function drawCrosshair()
	UiPush()
		UiTranslate(UiCenter(), UiMiddle())
		UiAlign("center middle")
		UiColor(0, 0, 0, 0.5)
		UiRect(CROSSHAIR_WIDTH + 2 * CROSSHAIR_RIM, CROSSHAIR_LENGTH + 2 * CROSSHAIR_RIM)
		UiRect(CROSSHAIR_LENGTH + 2 * CROSSHAIR_RIM, CROSSHAIR_WIDTH + 2 * CROSSHAIR_RIM)
		UiColor(1, 1, 1, 0.9)
		UiRect(CROSSHAIR_WIDTH, CROSSHAIR_LENGTH)
		UiRect(CROSSHAIR_LENGTH, CROSSHAIR_WIDTH)
	UiPop()
end

-- The text a line shows: a "loc@" key's translation (so that it can be measured), other texts
-- as they are.
function shownText(text)
	if string.sub(text, 1, 4) == "loc@" and HasTranslationByKey(string.sub(text, 5)) then
		return GetTranslatedStringByKey(string.sub(text, 5))
	end
	return text
end

function textScale()
	return GetBool("game.largeui") and LARGE_UI_SCALE or 1
end

-- The tool line's size in canvas units at the HUD's scale: its widest text, and the name (and
-- the rounds below it) high.
function toolLineSize(line)
	UiPush()
		local width, height = 0, 0
		if line.ammo ~= "" then
			UiFont(uiFont, TOOL_AMMO_SIZE)
			width = UiGetTextSize(line.ammo)
			height = TOOL_NAME_SIZE + 4
		end
		UiFont(uiBoldFont, TOOL_NAME_SIZE)
		local nameWidth, nameHeight = UiGetTextSize(shownText(line.name))
		width = math.max(width, nameWidth)
		height = height + nameHeight
	UiPop()
	return width * textScale(), height * textScale()
end

-- The line at the bottom's band: its size in canvas units, centred this high above the bottom.
function messageBandRect(text)
	UiPush()
		UiFont(uiFont, MESSAGE_SIZE)
		local w, h = UiGetTextSize(text)
	UiPop()
	local halfWidth = (w / 2 + MESSAGE_PAD_X) * textScale()
	local halfHeight = (h / 2 + MESSAGE_PAD_Y) * textScale()
	local y = UiHeight() - 80
	return {UiCenter() - halfWidth, y - halfHeight, UiCenter() + halfWidth, y + halfHeight}
end

-- The tool line's place: bottom right at its margin, or, while the line at the bottom reaches
-- under it (a long welcome, a narrow window), standing on top of that line's band.
function toolLineRect(line, band)
	local width, height = toolLineSize(line)
	local right = UiWidth() - TOOL_MARGIN_X
	local bottom = UiHeight() - TOOL_LINE_Y
	if band and band[3] + TOOL_BAND_GAP > right - width and band[2] < bottom then
		bottom = band[2] - TOOL_BAND_GAP
	end
	return {right - width, bottom - height, right, bottom}
end

function drawToolLine(line, rect)
	UiPush()
		UiTranslate(rect[3], rect[4])
		UiScale(textScale())
		UiAlign("right bottom")
		UiTextShadow(0, 0, 0, 0.8, 2, 0.6)
		if line.ammo ~= "" then
			UiFont(uiFont, TOOL_AMMO_SIZE)
			uiSetColor("text")
			UiText(line.ammo)
			UiTranslate(0, -TOOL_NAME_SIZE - 4)
		end
		UiFont(uiBoldFont, TOOL_NAME_SIZE)
		uiSetColor("title")
		UiText(line.name)
		if line.choices then
			-- The group's tools above, the one in hand bright, and how to get to the next.
			UiTranslate(0, -TOOL_NAME_SIZE - 12)
			UiFont(uiFont, TOOL_GROUP_SIZE)
			uiSetColor("dim")
			UiText(uiFormat("ui_hud_group_next", tostring(line.group)))
			for i = #line.choices, 1, -1 do
				local choice = line.choices[i]
				UiTranslate(0, -TOOL_GROUP_STEP)
				if choice.id == line.id then
					uiSetColor("text")
				else
					uiSetColor("dim")
				end
				UiText(line.group .. "  " .. GetTranslatedStringByKey(toolLabel(choice.id)))
			end
		end
	UiPop()
end

function draw(dt)
	if GetBool("game.paused") then
		drawPauseMenu()
		return
	end

	drawCrosshair()
	messageBand = nil
	toolBand = nil
	if message ~= "" then
		messageBand = messageBandRect(shownText(message))
	end
	if toolLine then
		toolBand = toolLineRect(toolLine, messageBand)
		drawToolLine(toolLine, toolBand)
	end

	if message ~= "" then
		local fade = math.min(1, messageTime)
		local text = shownText(message)
		UiPush()
			UiTranslate(UiCenter(), UiHeight() - 80)
			UiScale(textScale())
			UiAlign("center middle")
			UiFont(uiFont, MESSAGE_SIZE)
			local w, h = UiGetTextSize(text)
			UiColor(0, 0, 0, MESSAGE_BACKDROP * fade)
			UiRect(w + 2 * MESSAGE_PAD_X, h + 2 * MESSAGE_PAD_Y)
			UiTextShadow(0, 0, 0, 0.8, 2, 0.6)
			uiSetColor("text", fade)
			UiText(text)
		UiPop()
	end
end
