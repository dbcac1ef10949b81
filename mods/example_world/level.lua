-- The example level's script. At the start it spawns the crate prefab beside the path, puts a
-- copy of the crate's voxels on the world body as a pedestal (a script-made shape, grown with an
-- empty half and trimmed back to its voxels) and registers the stamper, a tool of group 6 that
-- uses the plank's model: used, it drops a new crate onto whatever lies two metres ahead of him.
-- The player starts wounded, without healing by himself. Every frame the script watches the goal
-- trigger: once the player stands in it, it records the visit, heals him, lights the level up
-- with a brighter sun and shows the goal from above for two seconds; while he stands in it his
-- view is zoomed in a little. Whoever walks on into the pit trigger beyond it starts again at
-- the spawn point.

local stampReach = 20
local zoomed = false

function init()
	goal = FindTrigger("goal")
	pit = FindTrigger("pit")
	-- He starts a metre beside the spawn point (a respawn puts him on it), facing the goal.
	SetPlayerTransform(Transform(Vec(-1, 0, 0), QuatEuler(0, 180, 0)))
	SetPlayerRegenerationState(false)
	SetPlayerHealth(0.6)
	overview = 0
	crates = Spawn("MOD/crate.xml", Transform(Vec(3, 0, -4)))
	SetTag(crates[1], "first")

	local crateShape = GetBodyShapes(crates[1])[1]
	pedestal = CreateShape(GetWorldBody(), Transform(Vec(-3, 0, -4)), crateShape)
	SetTag(pedestal, "pedestal")
	CopyShapeContent(crateShape, pedestal)
	ResizeShape(pedestal, 0, 0, 0, 7, 3, 3)
	TrimShape(pedestal)

	RegisterTool("stamper", "Stamper", "vox/tool/plank.vox", 6)
	SetBool("game.tool.stamper.enabled", true)
	reached = false
end

function tick(dt)
	if GetString("game.player.tool") == "stamper" and InputPressed("usetool") then
		local eye = GetPlayerCameraTransform()
		local forward = TransformToParentVec(eye, Vec(0, 0, -1))
		forward[2] = 0
		local above = VecAdd(eye.pos, VecScale(VecNormalize(forward), 2))
		local hit, distance = QueryRaycast(above, Vec(0, -1, 0), stampReach)
		if hit then
			local at = VecAdd(above, Vec(-0.2, 0.05 - distance, -0.2))
			local made = Spawn("MOD/crate.xml", Transform(at))
			for i = 1, #made do SetTag(made[i], "stamped") end
		end
	end
	if goal ~= 0 and not reached and IsPointInTrigger(goal, GetPlayerPos()) then
		reached = true
		SetBool("savegame.mod.reachedgoal", true)
		SetPlayerHealth(1)
		SetEnvironmentProperty("sunBrightness", 6)
		overview = 2
	end
	-- A zoom lasts until it is changed: in as he steps into the goal, out as he leaves it.
	local inGoal = goal ~= 0 and IsPointInTrigger(goal, GetPlayerPos())
	if inGoal ~= zoomed then
		zoomed = inGoal
		SetPlayerZoom(inGoal and 1.5 or 1, 0)
	end
	if overview > 0 then
		-- The camera follows this transform only while it is set every frame.
		overview = overview - dt
		local eye = Vec(0, 8, 10)
		SetCameraTransform(Transform(eye, QuatLookAt(eye, GetTriggerTransform(goal).pos)), 60)
	end
	if pit ~= 0 and IsPointInTrigger(pit, GetPlayerPos()) then
		RespawnPlayer()
	end
end
