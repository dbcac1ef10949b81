-- A global mod's script: it runs beside every level while the mod is switched on.
-- It gives the player a tool (key 6) that sets the kart of kart.xml down on the ground three
-- metres ahead of him, its front the way he looks, with a sound. Get in with E (near its seat,
-- looking at it), drive with W, A, S and D. Functions: docs/script-reference.md.

local placeSound = 0

function init()
	RegisterTool("karttool", "Kart", "vox/tool/plank.vox", 6)
	SetBool("game.tool.karttool.enabled", true)
	-- LoadSound looks in the game's snd folder: "tool-select.ogg" is data/snd/tool-select.ogg.
	-- A sound of the mod's own is "MOD/horn.ogg".
	placeSound = LoadSound("tool-select.ogg")
end

function tick(dt)
	if GetString("game.player.tool") == "karttool" and InputPressed("usetool") then
		local player = GetPlayerTransform()
		-- Three metres ahead along his yaw, on the ground he stands on, facing the same way.
		local spot = TransformToParentPoint(player, Vec(0, 0, -3))
		local made = Spawn("MOD/kart.xml", Transform(spot, player.rot))
		PlaySound(placeSound, spot)
		print("Kart: placed " .. #made .. " entities")
	end
end
