-- A hovering patrol robot steered by constraint rows. Every physics step it samples the
-- ground below its hull and holds itself about a metre above it and keeps upright (or gets up
-- when knocked over). It patrols to and fro along the z axis: out towards -z until its sensor
-- sees the wall there, a half turn, back until it is near the start, a half turn, and out
-- again. Its head turns to the player when he is near or already in its sight. Hard knocks wear
-- out its neck: after three the head comes off.
-- It calls only functions that any level's script may call, so a copy of the level saved as a
-- player's own plays as the original does.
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

-- The robot's own bodies, which its casts see past.
local function rejectOwnBodies()
	for _, body in ipairs({hull, head}) do
		if body ~= 0 and IsHandleValid(body) then
			QueryRejectBody(body)
		end
	end
end

function init()
	findBodies()
	-- The hull and the head sit on the robot's own collision layer, which they leave out of
	-- their masks: the two parts never push each other apart at the neck.
	for _, body in ipairs(FindBodies("robot")) do
		for _, shape in ipairs(GetBodyShapes(body)) do
			SetShapeCollisionFilter(shape, 2, 253)
		end
	end
end

-- Height of the hull above what lies below it, from four sphere casts around its centre that
-- see past the robot and through transparent voxels: whether any of them met the ground, and
-- the mean of their reaches (a cast that met nothing counts its full length).
local SAMPLE_SPREAD = 0.25
local SAMPLE_LENGTH = 2.5
local SAMPLE_RADIUS = 0.1
local function groundBelow(t)
	local samples = {Vec(-SAMPLE_SPREAD, 0, 0), Vec(SAMPLE_SPREAD, 0, 0), Vec(0, 0, SAMPLE_SPREAD),
		Vec(0, 0, -SAMPLE_SPREAD)}
	local anyHit = false
	local sum = 0
	for _, sample in ipairs(samples) do
		rejectOwnBodies()
		QueryRequire("physical large")
		local hit, distance = QueryRaycast(TransformToParentPoint(t, sample), Vec(0, -1, 0), SAMPLE_LENGTH,
			SAMPLE_RADIUS)
		if hit then
			anyHit = true
			sum = sum + distance + SAMPLE_RADIUS
		else
			sum = sum + SAMPLE_LENGTH
		end
	end
	return anyHit, sum / 4
end

-- How blocked the way out is, 0..1, ahead-left, ahead and ahead-right: three rays towards -z
-- from above the hull; a ray that meets nothing reads 0.
local function blockedAhead(t, range)
	local origin = TransformToParentPoint(t, Vec(0, 0.8, 0))
	local result = {}
	for i, side in ipairs({-0.5, 0, 0.5}) do
		rejectOwnBodies()
		QueryRequire("physical large")
		local hit, distance = QueryRaycast(origin, VecNormalize(Vec(side, 0, -1)), range)
		result[i] = hit and 1 - distance / range or 0
	end
	return result[1], result[2], result[3]
end

-- One angular velocity row per world axis (x, z, then y) turning the hull's up axis towards the
-- world's up, at most 2 rad/s, each within what limit(|s|) allows.
local function uprightRows(up, limit)
	local w = Vec(-up[3], 0, up[1])
	for _, axis in ipairs({Vec(1, 0, 0), Vec(0, 0, 1), Vec(0, 1, 0)}) do
		local s = VecDot(w, axis)
		local m = limit(math.abs(s))
		ConstrainAngularVelocity(hull, 0, axis, math.max(-2, math.min(2, 15 * s)), -m, m)
	end
end

local function clamp(v, lo, hi)
	return math.max(lo, math.min(hi, v))
end

-- The head turns to the target while it is near or already roughly faced; otherwise it is
-- brought back in line with the hull, the harder the farther it has turned away.
local function aimHead(target, distance, check)
	local base = GetBodyTransform(hull)
	local headRot = GetBodyTransform(head).rot
	local toTarget = VecSub(target, base.pos)
	local dir = VecLength(toTarget) > 0 and VecNormalize(toTarget) or Vec(0, 0, 1)
	local forward = QuatRotateVec(headRot, Vec(0, 0, -1))
	if (check and VecDot(forward, dir) > 0.5) or distance < 4 then
		ConstrainOrientation(hull, head, base.rot, QuatLookAt(base.pos, target), 2, 20)
		return
	end
	local alpha = math.acos(clamp(VecDot(QuatRotateVec(base.rot, Vec(0, 0, -1)), forward), -1, 1))
	ConstrainOrientation(head, hull, headRot, base.rot, 2, 3 + 10 * math.min(alpha, 1))
end

-- Every joint of the robot's shapes that carries the "wear" tag wears by the amount (once for
-- each of its shapes that the robot owns); past 10 it gives way.
local WEAR_LIMIT = 10
local function wearJoints(amount)
	for _, body in ipairs({hull, head}) do
		if body ~= 0 and IsHandleValid(body) then
			for _, shape in ipairs(GetBodyShapes(body)) do
				for _, joint in ipairs(GetShapeJoints(shape)) do
					if HasTag(joint, "wear") then
						local worn = (tonumber(GetTagValue(joint, "wear")) or 0) + amount
						if worn > WEAR_LIMIT then
							Delete(joint)
						else
							SetTag(joint, "wear", tostring(worn))
						end
					end
				end
			end
		end
	end
end

function update(dt)
	if hull == nil then
		findBodies()
	end
	if hull == 0 or not IsHandleValid(hull) then
		return
	end
	local t = GetBodyTransform(hull)
	local y = TransformToParentVec(t, Vec(0, 1, 0))
	local z = TransformToParentVec(t, Vec(0, 0, 1))
	mass = GetBodyMass(hull)
	if head ~= 0 and IsHandleValid(head) then
		mass = mass + GetBodyMass(head)
	end
	local com = TransformToParentPoint(t, GetBodyCenterOfMass(hull))
	upright = y[2] > 0.5

	-- Hover: rise or sink towards the hover height; fall freely without ground below.
	local hit, height = groundBelow(t)
	hovering = hit and math.abs(height - HOVER_HEIGHT) < 0.35
	if hit then
		ConstrainVelocity(hull, 0, com, Vec(0, 1, 0), (HOVER_HEIGHT - height) * 3, -mass, mass)
	end

	-- Stay upright; once tipped over, the stronger get-up rows turn it back.
	if upright then
		uprightRows(y, function(s) return (clamp(s, -1, 1) + 0.1) * mass end)
	else
		uprightRows(y, function(s) return (clamp(s * 2, -1, 1) + 0.2) * mass end)
	end

	-- Patrol. The sensor looks along -z, the way out.
	local forward = Vec(-z[1], 0, -z[3])
	if state == "out" then
		local left, ahead, right = blockedAhead(t, 3)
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
		rejectOwnBodies()
		seesPlayer = distance > 0 and not QueryRaycast(eye, VecNormalize(toPlayer), distance)
		aimHead(player, distance, seesPlayer)
	end

	-- A jump in speed is a knock (an explosion, a hit): it wears the neck.
	local speed = VecLength(GetBodyVelocity(hull))
	if speed - lastSpeed > 6 then
		knocks = knocks + 1
		wearJoints(4)
	end
	lastSpeed = speed
end
