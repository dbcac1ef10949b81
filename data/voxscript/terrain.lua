-- A terrain from a height map image: one voxel column per pixel (red the height, green the grass,
-- blue the surface: 20 dark tarmac, 10 tarmac, any other non-zero value a painted line), cut
-- into square tiles so that each tile is its own shape. The editor's map editor paints the image.
--   <voxscript file="terrain.lua"><parameters file="LEVEL/terrain.png" scale="63" tilesize="128"/></voxscript>
local file = GetString("file", "", "png")
local grass = GetString("grass", "", "png")
local scale = GetInt("scale", 63)
local tilesize = GetInt("tilesize", 128)
local crop = GetBool("crop", false)

function init()
	-- The palette order is what the height map fill expects: 1 body, 2 and 5 to 7 tops, 3 and 4
	-- grass, 8 to 15 grass picked by a grass image.
	CreateMaterial("dirt", 0.45, 0.36, 0.26)
	CreateMaterial("dirt", 0.38, 0.5, 0.25)
	CreateMaterial("foliage", 0.35, 0.55, 0.2)
	CreateMaterial("foliage", 0.42, 0.6, 0.24)
	CreateMaterial("masonry", 0.2, 0.2, 0.21)
	CreateMaterial("masonry", 0.32, 0.32, 0.33)
	CreateMaterial("masonry", 0.85, 0.85, 0.8)
	for k = 0, 7 do
		CreateMaterial("foliage", 0.3 + 0.04 * k, 0.5 + 0.02 * k, 0.2)
	end
	if file == "" then
		return
	end
	LoadImage(file, grass)
	local w, h = GetImageSize()
	if tilesize < 1 then
		tilesize = 128
	end
	for tz = 0, h - 1, tilesize do
		for tx = 0, w - 1, tilesize do
			Vox(tx, 0, tz)
			Heightmap(tx, tz, math.min(tx + tilesize, w), math.min(tz + tilesize, h), scale, false, crop)
		end
	end
end
