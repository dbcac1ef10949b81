-- Built-in level script: what an explosion leaves in the air. The scene sends every script
-- "explosion <strength> <x> <y> <z>" when something blows up (a bomb, a rocket, a script's
-- Explosion); this script answers with a flash of flames, grey chips of debris, sparks, a column
-- of smoke and, for the bigger blasts, smoke trails thrown out of the blast, and drives the
-- flames, smoke and trails every frame until they have burnt out. The holes, fires and pushes
-- of the explosion are the scene's own.

-- Effects alive at once; the oldest makes room for a new one (a chain of bombs in one frame
-- would otherwise pile up particles without bound).
local MAX_EFFECTS = 24

-- The effects hold the engine's particle states, which a quicksave cannot keep: the lists stay
-- out of it, and a quickload starts them empty (the flames and smoke of a blast in the air at
-- the save are gone; every later blast has its own).
fires = { nonserializable = true }
smokes = { nonserializable = true }
trails = { nonserializable = true }
explosions = 0

local function keep(list, effect)
	if #list >= MAX_EFFECTS then
		table.remove(list, 1)
	end
	list[#list + 1] = effect
end

local function randomDirection()
	local d = Vec(math.random() * 2 - 1, math.random() * 2 - 1, math.random() * 2 - 1)
	if VecLength(d) < 0.01 then
		return Vec(0, 1, 0)
	end
	return VecNormalize(d)
end

-- strength: about 0.5 for a small bomb, 1 for a pipe bomb, up to 4 for the largest blasts.
function explode(strength, pos)
	explosions = explosions + 1
	local s = math.max(0.1, math.min(strength, 4))

	explosionDebrisCPP(pos, math.floor(10 + 20 * s), 3 + 3 * s)
	explosionSparksCPP(pos, math.floor(5 + 10 * s), 4 + 3 * s)

	local fire = TSharedUserdata.create("fire")
	fire.size = 0.4 * s
	fire.life = 0.25 + 0.15 * s
	keep(fires, { state = fire, pos = pos })

	local smoke = TSharedUserdata.create("smoke")
	smoke.size = 0.6 + 0.6 * s
	smoke.life = 2 + 2 * s
	smoke.vel = 1 + s
	smoke.gravity = 1
	smoke.amount = 2 + 2 * s
	keep(smokes, { state = smoke, pos = pos })

	-- The bigger blasts throw burning bits that draw trails of smoke as they fall.
	if s >= 1 then
		for i = 1, math.floor(2 * s) do
			local trail = TSharedUserdata.create("trail")
			local d = randomDirection()
			d[2] = math.abs(d[2]) + 0.5
			trail.pos = pos
			trail.vel = VecScale(VecNormalize(d), 6 + 4 * s * math.random())
			trail.size = 0.15 + 0.1 * s
			trail.damp = 0.98
			trail.gravity = -10
			trail.life = 0.8 + math.random()
			keep(trails, trail)
		end
	end
end

function handleCommand(cmd)
	local words = {}
	for word in string.gmatch(cmd, "%S+") do
		words[#words + 1] = word
	end
	if words[1] == "explosion" and #words >= 5 then
		local strength = tonumber(words[2])
		local x, y, z = tonumber(words[3]), tonumber(words[4]), tonumber(words[5])
		if strength and x and y and z then
			explode(strength, Vec(x, y, z))
		end
	end
end

-- Advances the flames or the smoke of every blast and drops those that have burnt out, or that
-- lost their state (an effect without one can never advance, and must not stand in the way of
-- the others).
local function advance(list, update, dt)
	for i = #list, 1, -1 do
		local effect = list[i]
		if type(effect) ~= "table" or type(effect.state) ~= "userdata" then
			table.remove(list, i)
		else
			update(effect.state, effect.pos, dt)
			if effect.state.age >= effect.state.life then
				table.remove(list, i)
			end
		end
	end
end

function tick(dt)
	advance(fires, fireUpdateCPP, dt)
	advance(smokes, smokeUpdateCPP, dt)
	for i = #trails, 1, -1 do
		if type(trails[i]) ~= "userdata" or trailUpdateCPP(trails[i], dt) then
			table.remove(trails, i)
		end
	end
end
