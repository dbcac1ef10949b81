-- A hovering patrol robot driven by the robot functions. Every physics step it samples the
-- ground below its hull and holds itself about a metre above it and keeps upright (or gets up
-- when knocked over). It patrols to and fro along the z axis: out towards -z until its sensor
-- sees the wall there, a half turn, back until it is near the start, a half turn, and out
-- again. Its head turns to the player when he is near or already in its sight. Hard knocks wear
-- out its neck: after three the head comes off.
-- The globals below are read by the level's test: hovering, upright, turns, seesPlayer, knocks.

-- The two bodies are found at the start, and again on the first update of a level restored
-- from a quicksave, which runs no init (and keeps no locals).
local hull = nil
local head = nil
local mass = 0

hovering = false
upright = true
turns = 0
seesPlayer = false
knocks = 0

-- Kept in globals, which a quicksave keeps: the patrol's leg, "out" (cruising towards -z),
-- "turn back", "back" (cruising towards +z) or "turn out", and the hull's speed a step ago.
state = "out"
lastSpeed = 0
local START_Z = -3

local HOVER_HEIGHT = 1.0
local CRUISE_SPEED = 1.0
local TURN_SPEED = 1.2

local function findBodies()
	hull = FindBody("hull", true)
	head = FindBody("head", true)
end

function init()
	findBodies()
	-- The hull and the head sit on the robot's own collision layer, which they leave out of
	-- their masks: the two parts never push each other apart at the neck.
	RobotSetBodyCollisionFilterCPP("robot", 2, 253)
end

-- Height of the hull above what lies below it, from four sphere casts around its centre.
local function groundBelow(t)
	local hit, shape, normals, sum, range = RobotProcessSamplesCPP(t, 0.25, 1.5, 1.0, Vec(0, -1, 0))
	return hit, sum / 4, range
end

function update(dt)
	if hull == nil then
		findBodies()
	end
	if hull == 0 or not IsHandleValid(hull) then
		return
	end
	local t, x, y, z = RobotGetTransformAndAxesCPP(hull)
	local m, com = RobotGetBodyParametersCPP(hull, 0)
	mass = m
	upright = y[2] > 0.5

	-- Hover: rise or sink towards the hover height; fall freely without ground below.
	local hit, height = groundBelow(t)
	hovering = hit and math.abs(height - HOVER_HEIGHT) < 0.35
	if hit then
		ConstrainVelocity(hull, 0, com, Vec(0, 1, 0), (HOVER_HEIGHT - height) * 3, -mass, mass)
	end

	-- Stay upright; once tipped over, the stronger get-up rows turn it back.
	if upright then
		RobotHoverUprightCPP(hull, 0, mass, 1, 1, 1, 0.1, y)
	else
		RobotHoverGetUpCPP(hull, 0, mass, 2, 1, 0.2, y)
	end

	-- Patrol. The sensor looks along -z, the way out.
	local forward = Vec(-z[1], 0, -z[3])
	if state == "out" then
		local left, ahead, right = RobotSensorGetBlockedCPP(t, 3)
		if math.max(left, ahead, right) > 0.2 then
			state = "turn back"
			turns = turns + 1
		end
	elseif state == "turn back" and forward[3] > 0.9 then
		state = "back"
	elseif state == "back" and t.pos[3] > START_Z then
		state = "turn out"
		turns = turns + 1
	elseif state == "turn out" and forward[3] < -0.9 then
		state = "out"
	end
	local turning = state == "turn back" or state == "turn out"
	ConstrainVelocity(hull, 0, com, forward, turning and 0 or CRUISE_SPEED, -mass * 0.2, mass * 0.2)
	ConstrainAngularVelocity(hull, 0, Vec(0, 1, 0), turning and TURN_SPEED or 0, -mass * 0.2, mass * 0.2)

	-- The head follows the player while he is close or already in its sight.
	if head ~= 0 and IsHandleValid(head) then
		-- The player's head, not his feet on the ground.
		local player = VecAdd(GetPlayerTransform().pos, Vec(0, 1.6, 0))
		local eye = TransformToParentPoint(GetBodyTransform(head), Vec(0, 0.1, 0))
		local toPlayer = VecSub(player, eye)
		local distance = VecLength(toPlayer)
		RobotRejectAllBodiesCPP()
		seesPlayer = distance > 0 and not QueryRaycast(eye, VecNormalize(toPlayer), distance)
		RobotAimUpdateCPP(head, hull, player, distance, seesPlayer)
	end

	-- A jump in speed is a knock (an explosion, a hit): it wears the neck.
	local speed = VecLength(GetBodyVelocity(hull))
	if speed - lastSpeed > 6 then
		knocks = knocks + 1
		RobotRemoveTaggedJointsCPP(4, "wear")
	end
	lastSpeed = speed
end
