-- Two radio links, each a transmitter and a receiver that work only while they see each other.
-- A working link draws its wavy beam between the tops of its two masts. The near link has a
-- clear view; a wooden wall stands in the far one's way until it is broken.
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

local function check(l)
	if l.from == 0 or l.to == 0 then
		return false
	end
	local a, b = top(l.from), top(l.to)
	local connected, direction, length = RadiolinkCheckConnectionCPP(a, b, l.from, l.to)
	if connected then
		RadiolinkDrawLinesCPP(0.1, length, direction, a, b, 1, 0.3, 0.8, 1, 0.8)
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
