-- Built-in level script: creative mode, on while the key "game.creative.enabled" is set (a
-- creative level or menu sets it). The player gets the build tool: the use button adds a voxel
-- of the material he points at on the face he points at, the grab button takes the voxel he
-- points at off what he built, and the flashlight key (the flashlight rests in creative mode)
-- keeps what he points at as a creative shape, which the spawn menu then offers in every level.
-- What he builds is static and tagged "creative"; a voxel placed against anything else starts a
-- new build of its own.

local TOOL = "creative"
local REACH = 8
-- The hint's text: the size of the HUD's smallest lines, the HUD's growth in windows of 800
-- lines or fewer, and the width it wraps at, in canvas units.
HINT_SIZE = 32
LARGE_UI_SCALE = 1.25
HINT_WRAP = 1400

-- The player's builds: shape handles tagged "creative".
builds = {}
placed = 0
removed = 0
saved = 0
lastSaved = ""
active = false

local function voxelAt(shape, worldPoint)
	local t = GetShapeWorldTransform(shape)
	local l = TransformToLocalPoint(t, worldPoint)
	local _, _, _, size = GetShapeSize(shape)
	return math.floor(l[1] / size), math.floor(l[2] / size), math.floor(l[3] / size)
end

local function isBuild(shape)
	return shape ~= 0 and HasTag(shape, "creative")
end

-- What the player points at: hit, the point on the surface, its normal, the shape.
local function aim()
	local eye = GetPlayerCameraTransform()
	local dir = TransformToParentVec(eye, Vec(0, 0, -1))
	local hit, dist, normal, shape = QueryRaycast(eye.pos, dir, REACH)
	if not hit then
		return false
	end
	return true, VecAdd(eye.pos, VecScale(dir, dist)), normal, shape
end

-- A voxel of the palette entry `index` of `shape`'s palette at the world point: into the build
-- there when the point lies beside one, else as the first voxel of a new build.
local function placeVoxel(target, paletteShape, index, point)
	if target == 0 then
		local size = 0.1
		local corner = Vec(math.floor(point[1] / size) * size, math.floor(point[2] / size) * size,
			math.floor(point[3] / size) * size)
		target = CreateShape(0, Transform(corner), paletteShape)
		SetTag(target, "creative")
		builds[#builds + 1] = target
	end
	local x, y, z = voxelAt(target, point)
	local sx, sy, sz = GetShapeSize(target)
	if x < 0 or y < 0 or z < 0 or x >= sx or y >= sy or z >= sz then
		ResizeShape(target, math.min(x, 0), math.min(y, 0), math.min(z, 0),
			math.max(x, sx - 1), math.max(y, sy - 1), math.max(z, sz - 1))
		x, y, z = voxelAt(target, point)
	end
	SetBrush("cube", 1, index)
	DrawShapeBox(target, x, y, z, x, y, z)
	placed = placed + 1
end

local function build()
	local hit, point, normal, shape = aim()
	if not hit then
		return
	end
	local _, _, _, _, _, index = GetShapeMaterialAtPosition(shape, point)
	if index == 0 then
		return
	end
	-- Half a voxel out from the face: the cell in front of the one pointed at.
	local at = VecAdd(point, VecScale(normal, 0.05))
	placeVoxel(isBuild(shape) and shape or 0, shape, index, at)
end

-- The build the player points at, with the point and normal; nil when it is none of his.
local function aimedBuild()
	local hit, point, normal, shape = aim()
	if hit and isBuild(shape) then
		return shape, point, normal
	end
end

local function remove()
	local shape, point, normal = aimedBuild()
	if not shape then
		return
	end
	local x, y, z = voxelAt(shape, VecAdd(point, VecScale(normal, -0.05)))
	SetBrush("cube", 1, 0)
	DrawShapeBox(shape, x, y, z, x, y, z)
	removed = removed + 1
end

local function save()
	local shape = aimedBuild()
	if not shape then
		return
	end
	local n = 1
	while HasFile("CREATIVE/creation-" .. n .. ".xml") do
		n = n + 1
	end
	local name = "creation-" .. n
	if SaveShape(shape, name) then
		saved = saved + 1
		lastSaved = name
	end
end

local function enable()
	active = true
	-- The name by its key in the language tables; the tool uses nothing up, so the HUD shows no
	-- count for it (an empty display text).
	RegisterTool(TOOL, "TOOL_NAME_CREATIVE", "")
	SetString("game.tool." .. TOOL .. ".ammo.display", "")
	SetBool("game.tool." .. TOOL .. ".enabled", true)
	SetString("game.player.tool", TOOL)
end

function tick()
	if not GetBool("game.creative.enabled") then
		if active then
			active = false
			SetBool("game.tool." .. TOOL .. ".enabled", false)
		end
		return
	end
	if not active then
		enable()
	end
	if GetString("game.player.tool") ~= TOOL or GetPlayerVehicle() ~= 0 then
		return
	end
	if InputPressed("usetool") then
		build()
	elseif InputPressed("grab") then
		remove()
	elseif InputPressed("flashlight") then
		save()
	end
end

function draw()
	if not active or GetString("game.player.tool") ~= TOOL then
		return
	end
	UiPush()
	UiTranslate(UiCenter(), UiHeight() - 150)
	-- As large as the HUD's own lines, and grown with them in small windows (13 pixels at
	-- 640 x 360); a long translation wraps onto a second line rather than leave the screen.
	if GetBool("game.largeui") then
		UiScale(LARGE_UI_SCALE)
	end
	UiAlign("center middle")
	UiWordWrap(HINT_WRAP)
	UiFont("DejaVuSans.ttf", HINT_SIZE)
	UiTextShadow(0, 0, 0, 0.8, 2, 0.6)
	UiColor(1, 1, 1, 0.9)
	if lastSaved ~= "" then
		UiText("loc@ui_hud_creative_kept," .. lastSaved)
	else
		UiText("loc@ui_hud_creative_hint")
	end
	UiPop()
end
