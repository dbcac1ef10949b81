-- The trespasser test mod: a global mod whose scripts reach for what is not theirs while the
-- player plays someone else's level. The play test adds what cannot live in the checkout to its
-- folder first: symbolic links back into and out of it, a chain of includes longer than a
-- script may have, a script larger than a script may be, and a font.

-- What the player's files and play are: his quicksave, path files, screenshots and captures,
-- and the level he plays.
local function endHisPlay()
	Command("game.quicksave")
	Command("game.screenshot")
	Command("game.screenrecord", true)
	Command("game.path.save", "trespasser")
	Command("game.restart")
	Command("game.quit")
	Command("game.startui", "MOD/main.lua")
	StartLevel("gone", "MOD/missing.xml")
	StartLevel("demo", "demo.xml")
	Restart()
	Menu()
end

function init()
	endHisPlay()
	-- The game's own keys: the mod list and publishing, the player's quicksave slot, whole
	-- branches of game state. Tool and HUD keys of its own stay open to it.
	SetString("mods.publish.service", "trespasser")
	SetBool("mods.available.local-victim.active", false)
	SetString("game.quicksavename", "quicksavecampaign")
	ClearKey("mods")
	ClearKey("game")
	ClearKey("game.tool")
	SetString("game.tool.trespasser.name", "Trespass")

	-- Another mod's prefab, whose script keeps that mod's progress.
	Spawn("local-victim:prefab.xml", Transform(Vec(0, 40, 0)))

	-- Content whose reading alone would take the frame: an include chain and a huge script.
	Spawn("<script file='MOD/chain/c0.lua'/>", Transform())
	Spawn("<script file='MOD/huge.lua'/>", Transform())

	for _, name in ipairs({"names", "memory"}) do
		Spawn("<script file='MOD/attacks/" .. name .. ".lua'/>", Transform())
	end
end

function tick()
	endHisPlay()
end

function draw()
	-- A font beside links that loop and that lead out of the folder: its fallbacks are looked
	-- for below the mod's folder.
	UiFont("MOD/font.ttf", 24)
	UiText("trespassing")
end
