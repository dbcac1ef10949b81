-- A global mod's script: it runs beside every level while the mod is switched on.
-- It gives the player a tool (key 6) that drops a crate three metres ahead of his eye, and draws
-- a line of text that counts the crates. Functions and their arguments: docs/script-reference.md.

local dropped = 0

function init()
	-- RegisterTool(id, name, model file, group key 1..6): the name is shown on the HUD, the model
	-- is held in the hand ("vox/tool/plank.vox" is one of the game's own, under data/).
	RegisterTool("cratetool", "Crate tool", "vox/tool/plank.vox", 6)
	-- A registered tool is there once it is enabled.
	SetBool("game.tool.cratetool.enabled", true)
end

function tick(dt)
	-- The player holds the tool and uses it (left mouse button).
	if GetString("game.player.tool") == "cratetool" and InputPressed("usetool") then
		local eye = GetPlayerCameraTransform()
		local ahead = TransformToParentPoint(eye, Vec(0, 0, -3))
		-- Spawn(file or XML text, transform) returns the handles of what it made.
		local made = Spawn("MOD/crate.xml", Transform(ahead))
		for i = 1, #made do
			SetTag(made[i], "droppedcrate")
		end
		dropped = dropped + 1
		print("Crate tool: dropped crate " .. dropped)
	end
end

function draw()
	-- Text needs a font first: the game's fonts are in data/ui/font. Sizes are of a 1920 x 1080
	-- screen, whatever the window's size.
	UiFont("DejaVuSans-Bold.ttf", 40)
	UiTranslate(60, 120)
	UiColor(1, 0.85, 0.1)
	UiText("Crates dropped: " .. dropped)
end
