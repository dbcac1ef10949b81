-- Images a voxel script reads: a file that declares 16384 x 16384 pixels is refused by its
-- header; many names in one call are bounded together.
function init()
	for i = 1, 20 do LoadImage("bomb.png") end
	LoadImage("a.png", "b.png", "c.png", "d.png", "e.png")
	local w, h = GetImageSize()
	GetImagePixel(w, h)
	Heightmap(0, 0, 16384, 16384, 63)
end
