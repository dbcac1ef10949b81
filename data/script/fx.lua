-- Built-in level script: the running effects a level asks for by tags.
--   smoke     A shape tagged "smoke" smokes from the middle of its top, along its own up axis,
--             so a chimney on a moving body keeps smoking where it is. The tag's value picks
--             the colour: "brown", "subtle" (faint grey) or grey when empty; a tag "pulse" makes
--             it puff, and "smokespeed" (a number, 1 unless given) how fast the smoke leaves.
--   tornado   A location tagged "tornado" spins a funnel there that lifts and whirls the loose
--             bodies it reaches; the tag's value is its strength (1 unless given).
--   winddust  While the level's wind blows, an entity tagged "winddust" fills the air around
--             the camera with dust, grit and haze, more of it the harder the wind blows.
-- The shapes and locations are looked for once, at init, in the whole level.

local SMOKE_COLOR_STYLES = { brown = true, subtle = true }

emitters = {}
tornadoes = {}
windDust = false

-- Wind-borne particles a second per metre a second of wind; they live about a second.
local DUST_RATE, GRIT_RATE, HAZE_RATE = 3, 2, 1
local dustCarry, gritCarry, hazeCarry = 0, 0, 0
local tornadoCarry = 0
-- Funnel particles live about two seconds: fifteen calls a second keep the funnel full.
local TORNADO_CALLS_PER_SECOND = 15

local function numberTag(handle, tag, default)
	local value = tonumber(GetTagValue(handle, tag))
	if value == nil then
		return default
	end
	return value
end

local function addSmokeEmitter(shape)
	local style = GetTagValue(shape, "smoke")
	if not SMOKE_COLOR_STYLES[style] then
		style = ""
	end
	local lo, hi = GetShapeBounds(shape)
	local top = Vec((lo[1] + hi[1]) / 2, hi[2], (lo[3] + hi[3]) / 2)
	local t = GetShapeWorldTransform(shape)
	emitters[#emitters + 1] = {
		shape = shape,
		pos = TransformToLocalPoint(t, top),
		dir = TransformToLocalVec(t, Vec(0, 1, 0)),
		mode = HasTag(shape, "pulse") and "p" or "",
		style = style,
		speed = math.max(0, math.min(numberTag(shape, "smokespeed", 1), 10)),
		phase = math.random() * 6.283,
		carry = 0,
	}
end

function init()
	for _, shape in ipairs(FindShapes("smoke", true)) do
		addSmokeEmitter(shape)
	end
	for _, location in ipairs(FindLocations("tornado", true)) do
		tornadoes[#tornadoes + 1] = {
			location = location,
			strength = math.max(0, math.min(numberTag(location, "tornado", 1), 10)),
			height = 30,
			bottomRadius = 1,
			topRadius = 8,
			radius = 10,
			angle = 0,
			phase = 0,
		}
	end
	windDust = FindEntity("winddust", true) ~= 0
end

local function updateSmoke()
	for i = #emitters, 1, -1 do
		local e = emitters[i]
		local carry = FxEmitSmokeCPP(e.mode, e.shape, e.pos, e.dir, e.phase, e.speed, e.style, e.carry)
		if carry == nil then
			-- The shape is gone (broken off and removed, or deleted).
			table.remove(emitters, i)
		else
			e.carry = carry
		end
	end
end

local function updateTornadoParticles(dt)
	if #tornadoes == 0 then
		return
	end
	tornadoCarry = tornadoCarry + dt * TORNADO_CALLS_PER_SECOND
	local calls = math.floor(tornadoCarry)
	tornadoCarry = tornadoCarry - calls
	for _, t in ipairs(tornadoes) do
		t.angle = t.angle + dt * 2
		t.phase = t.phase + dt * 0.5
		if calls > 0 then
			local centre = GetLocationTransform(t.location).pos
			TornadoSpawnParticlesCPP(t.angle, t.height, t.bottomRadius, t.topRadius, 8, centre, 0.6, t.phase, true)
		end
	end
end

local function updateWindDust(dt)
	if not windDust then
		return
	end
	local wind = VecLength(GetEnvironmentProperty("wind"))
	if wind < 1 then
		return
	end
	local w = dt * math.min(wind, 20)
	dustCarry = dustCarry + w * DUST_RATE
	gritCarry = gritCarry + w * GRIT_RATE
	hazeCarry = hazeCarry + w * HAZE_RATE
	local dust, grit, haze = math.floor(dustCarry), math.floor(gritCarry), math.floor(hazeCarry)
	dustCarry, gritCarry, hazeCarry = dustCarry - dust, gritCarry - grit, hazeCarry - haze
	if dust + grit + haze > 0 then
		WinddustSpawnParticlesCPP(dust, grit, haze, Vec(0.55, 0.5, 0.42), Vec(0.7, 0.68, 0.62))
	end
end

function tick(dt)
	updateSmoke()
	updateTornadoParticles(dt)
	updateWindDust(dt)
end

-- The funnel's pull works on the physics step.
function update(dt)
	for _, t in ipairs(tornadoes) do
		local c = GetLocationTransform(t.location).pos
		local reach = t.radius + 4
		TornadoBodiesSuctionCPP(c, t.strength, t.phase, t.height, t.radius, 1,
			Vec(c[1] - reach, c[2], c[3] - reach), Vec(c[1] + reach, c[2] + t.height, c[3] + reach))
	end
end
