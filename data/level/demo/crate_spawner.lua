-- The demo level's spawnable crate: when the player presses the first extra action (C unless
-- rebound), a crate (crate.xml beside this script) is placed where his view meets the world
-- within six metres, or three metres ahead of him when it meets nothing, standing upright and
-- turned to face him.

local REACH = 6
local AHEAD = 3

local listed = false

function tick()
	-- The crate also shows in the spawn menu (data/script/spawn.lua), from the first tick on.
	if not listed then
		SetString("level.spawn.crate", "Demo/Crate")
		SetString("level.spawn.crate.path", "LEVEL/crate.xml")
		listed = true
	end
	if not InputPressed("extra0") then
		return
	end
	local eye = GetPlayerCameraTransform()
	local forward = TransformToParentVec(eye, Vec(0, 0, -1))
	local hit, distance = QueryRaycast(eye.pos, forward, REACH)
	if not hit then
		distance = AHEAD
	end
	-- Half a metre short of the surface, so the crate is not born inside what he looks at.
	local at = VecAdd(eye.pos, VecScale(forward, math.max(distance - 0.5, 0.5)))
	local yaw = math.deg(math.atan2(-forward[1], -forward[3]))
	Spawn("LEVEL/crate.xml", Transform(at, QuatEuler(0, yaw, 0)))
end
