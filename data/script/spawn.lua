-- Built-in level script: the spawn menu. The second extra action (Q unless rebound) opens a list
-- of what can be placed in the level: the level's own prefabs (which its scripts list under
-- "level.spawn.<id>", the text "category/name" and ".path"), the prefabs the active mods list
-- in their spawn.txt files and the files saved in the creative-mode folder (the "spawn" branch
-- the game rebuilds). A click on one places it where the player looks, within reach, and closes
-- the list; the action again closes it unused, and so does Escape, which while the list is open
-- closes it instead of pausing the game. A pause closes it too. A level's scripts list their
-- prefabs from their first tick on: the entries of the level played before are cleared here at
-- init. The event "spawn.place" with a prefab path places it the same way without the menu.

local REACH = 6
local AHEAD = 3
-- The panel in the 1920 x 1080 units of the HUD: a title, then one row per entry.
local ROW_HEIGHT = 66
local WIDTH = 900
local TITLE_SIZE = 50
local ROW_SIZE = 38
local TOP = 55
local TITLE_GAP = 80
local BOTTOM = 75
local FONT = "DejaVuSans.ttf"
local BOLD_FONT = "DejaVuSans-Bold.ttf"

local open = false
local items = {}

local function addItem(text, path)
	if text == "" or path == "" then
		return
	end
	local slash = string.find(text, "/", 1, true)
	local category, name = "", text
	if slash then
		category = string.sub(text, 1, slash - 1)
		name = string.sub(text, slash + 1)
	end
	items[#items + 1] = { category = category, name = name, path = path }
end

-- The list is read anew each time the menu opens: mods and saved files change between opens.
local function gather()
	items = {}
	for _, id in ipairs(ListKeys("level.spawn")) do
		local key = "level.spawn." .. id
		addItem(GetString(key), GetString(key .. ".path"))
	end
	for _, mod in ipairs(ListKeys("spawn")) do
		for _, n in ipairs(ListKeys("spawn." .. mod)) do
			local key = "spawn." .. mod .. "." .. n
			local text = GetString(key)
			if mod == "creativemode" then
				text = "Creative/" .. text
			end
			addItem(text, GetString(key .. ".path"))
		end
	end
	SetBool("game.refreshSpawnable", false)
end

function place(path)
	local eye = GetPlayerCameraTransform()
	local forward = TransformToParentVec(eye, Vec(0, 0, -1))
	local hit, distance = QueryRaycast(eye.pos, forward, REACH)
	if not hit then
		distance = AHEAD
	end
	-- Half a metre short of the surface, so the prefab is not born inside what he looks at.
	local at = VecAdd(eye.pos, VecScale(forward, math.max(distance - 0.5, 0.5)))
	local yaw = math.deg(math.atan2(-forward[1], -forward[3]))
	Spawn(path, Transform(at, QuatEuler(0, yaw, 0)))
end

-- Listeners are not kept by a quicksave: a level restored from one (which runs no init, and
-- keeps no locals) registers again on its first tick.
local listening = false

local function listen()
	-- Other scripts place a prefab the same way with TriggerEvent("spawn.place", path).
	RegisterListenerTo("spawn.place", "place")
	listening = true
end

function init()
	ClearKey("level.spawn")
	listen()
end

function tick()
	if not listening then
		listen()
	end
	if InputPressed("extra1") then
		open = not open
		if open then
			gather()
		end
	elseif open and (InputPressed("pause") or InputPressed("menu_cancel")) then
		open = false
	end
	-- While the list is open, Escape is its own: the game skips its pause toggle next frame.
	if open then
		SetBool("game.disablepause", true)
	end
	-- A list shown while the game rebuilt it is read again.
	if open and GetBool("game.refreshSpawnable") then
		gather()
	end
end

function draw()
	-- The pause menu takes over: the list does not wait behind it or come back on Resume.
	if open and GetBool("game.paused") then
		open = false
	end
	if not open then
		return
	end
	UiMakeInteractive()
	UiPush()
	UiTranslate(UiCenter(), UiMiddle())
	local height = TOP + TITLE_GAP + BOTTOM + (math.max(#items, 1) - 1) * ROW_HEIGHT
	UiAlign("center middle")
	UiColor(0, 0, 0, 0.75)
	UiRect(WIDTH, height)
	UiTranslate(0, -height / 2 + TOP)
	UiColor(1, 1, 1)
	UiFont(BOLD_FONT, TITLE_SIZE)
	UiText("loc@ui_spawn_title")
	UiTranslate(0, TITLE_GAP)
	UiFont(FONT, ROW_SIZE)
	UiButtonImageBox("ui/images/box.png", 12, 12, 1, 1, 1, 0.5)
	if #items == 0 then
		UiColor(0.7, 0.7, 0.7)
		UiText("loc@ui_spawn_empty")
	end
	for i, item in ipairs(items) do
		local label = item.category ~= "" and (item.category .. ": " .. item.name) or item.name
		if UiTextButton(label, WIDTH - 60, ROW_HEIGHT - 8) then
			place(item.path)
			open = false
		end
		UiTranslate(0, ROW_HEIGHT)
	end
	UiPop()
end
