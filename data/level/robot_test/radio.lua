-- Two radio links, each a transmitter and a receiver that work only while they see each other.
-- A working link draws its wavy beam between the tops of its two masts. The near link has a
-- clear view; a wooden wall stands in the far one's way until it is broken.
-- It calls only functions that any level's script may call, so a copy of the level saved as a
-- player's own plays as the original does.
-- The globals nearLink and farLink are read by the level's test.

-- The masts of both links; found at the start, and again on the first tick of a level restored
-- from a quicksave, which runs no init (and keeps no locals).
local links = nil

nearLink = false
farLink = false

local function link(name)
	return {from = FindShape(name .. "tx", true), to = FindShape(name .. "rx", true)}
end

local function findLinks()
	links = {near = link("near"), far = link("far")}
end

function init()
	findLinks()
end

-- The top of a mast, where its antenna sits.
local function top(shape)
	return TransformToParentPoint(GetShapeWorldTransform(shape), Vec(0.1, 1.1, 0.1))
end

-- Whether the two tops see each other: a bundle of seven rays, so that neither a thin obstacle
-- nor a small gap decides alone; one clear ray is enough. The masts themselves and transparent
-- voxels do not block.
local BUNDLE = {Vec(-0.15, 0, 0), Vec(0.15, 0, 0), Vec(0, -0.15, 0), Vec(0, 0.15, 0), Vec(0, 0, -0.15),
	Vec(0, 0, 0.15), Vec(0, 0, 0)}
local function sees(a, b, from, to)
	local length = VecLength(VecSub(b, a))
	if length <= 0 then
		return false, length
	end
	local direction = VecNormalize(VecSub(b, a))
	for _, offset in ipairs(BUNDLE) do
		QueryRejectShape(from)
		QueryRejectShape(to)
		QueryRequire("physical")
		if not QueryRaycast(VecAdd(a, offset), direction, length, 0, true) then
			return true, length
		end
	end
	return false, length
end

-- The wavy beam from a to b: straight at both ends and bulging most midway, in at least three
-- segments (four a metre), its wave running along with the clock.
local function drawBeam(a, b, length)
	local axis = VecNormalize(VecSub(b, a))
	local s1 = VecNormalize(VecCross(axis, Vec(0, 1, 0)))
	local s2 = VecNormalize(VecCross(axis, s1))
	local n = math.max(3, math.floor(4 * length))
	local c = -20 * GetTime()
	local previous = a
	for k = 2, n do
		local t = k / n
		local phi = 5 * length * t + c
		local w = math.sin(math.pi * t) * 0.1
		local point = b
		if k < n then
			point = VecAdd(VecLerp(a, b, t), VecScale(VecAdd(VecScale(s1, math.sin(phi)), VecScale(s2, math.cos(phi))), w))
		end
		DrawLine(previous, point, 0.3, 0.8, 1, 0.8)
		previous = point
	end
end

local function check(l)
	if l.from == 0 or l.to == 0 then
		return false
	end
	local a, b = top(l.from), top(l.to)
	local connected, length = sees(a, b, l.from, l.to)
	if connected then
		drawBeam(a, b, length)
	end
	return connected
end

function tick(dt)
	if not links then
		findLinks()
	end
	nearLink = check(links.near)
	farLink = check(links.far)
end
