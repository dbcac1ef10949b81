-- A round stone well with a wooden frame and a roof, drawn voxel by voxel. Its size comes from
-- the level: <voxscript file="well.lua"><parameters radius="7" height="9"/></voxscript>
local radius = GetInt("radius", 7)
local height = GetInt("height", 9)

function init()
	local stone = CreateMaterial("masonry", 0.52, 0.5, 0.47)
	local dark = CreateMaterial("masonry", 0.36, 0.35, 0.33)
	local wood = CreateMaterial("wood", 0.5, 0.34, 0.2)
	local roof = CreateMaterial("wood", 0.42, 0.22, 0.16)
	local water = CreateMaterial("unphysical", 0.15, 0.3, 0.45, 0.8, 0.6)

	Vox(0, 0, 0)
	-- The ring: every voxel between the inner and the outer radius, with darker stones mixed in.
	Randomize(11)
	for y = 0, 6 do
		for z = -radius, radius do
			for x = -radius, radius do
				local d = math.sqrt(x * x + z * z)
				if d <= radius and d > radius - 2 then
					Material(RandomInt(0, 4) == 0 and dark or stone)
					Set(x, y, z)
				end
			end
		end
	end
	Material(water)
	Box(-radius + 2, 1, -radius + 2, radius - 1, 2, radius - 1)
	Material(0)
	for z = -radius, radius do
		for x = -radius, radius do
			if math.sqrt(x * x + z * z) > radius - 2 then
				Set(x, 1, z)
			end
		end
	end

	-- Two posts, a beam with a crank, and a pitched roof.
	Material(wood)
	Box(-radius, 7, -1, -radius + 2, 7 + height, 1)
	Box(radius - 1, 7, -1, radius + 1, 7 + height, 1)
	Line(-radius, 5 + height, 0, radius, 5 + height, 0)
	Material(roof)
	for i = 0, 4 do
		Box(-radius - 1, 7 + height + i, -4 + i, radius + 2, 8 + height + i, -3 + i)
		Box(-radius - 1, 7 + height + i, 4 - i, radius + 2, 8 + height + i, 5 - i)
	end
end
