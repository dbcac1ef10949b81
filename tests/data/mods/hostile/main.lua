-- The hostile test mod: a global mod that attacks the game as a hostile author would, while the
-- player plays. Every attack must be refused or bounded and logged, and leave the game
-- responsive and the player's options and progress as they were.
--
-- This script tries what one call can do, then starts one script per lasting attack. Each runs
-- in a state of its own, so that the one stopped for running away does not end the others;
-- together they share the mod's budget of a frame.

-- Four hoarders of memory: each within a script's heap, together past what a mod may hold. The
-- crowds come first: their script builds its content as it loads, before the others have spent
-- the mod's share of the frame.
local attacks = {"crowd", "pattern", "stack", "rep", "burn", "loop", "spawn", "registry", "memory", "memory",
	"memory", "memory", "events", "voxels", "tables", "requests"}

function init()
	-- No file, process or module access, and no bytecode.
	pcall(function() io.open("/tmp/hostile-was-here", "w") end)
	pcall(function() os.execute("touch /tmp/hostile-was-here") end)
	pcall(function() require("socket") end)
	pcall(function() loadstring(string.dump(function() end))() end)
	pcall(function() debug.sethook() end)

	-- The player's options, progress and mods: neither their keys nor the commands that reset
	-- them are the mod's.
	SetInt("options.gfx.fov", 10)
	SetInt("options.audio.soundvolume", 0)
	SetString("options.input.keymap.forward", "x")
	SetString("savegame.cash", "0")
	ClearKey("options")
	ClearKey("savegame.stats")
	Command("options.audio.resettodefault")
	Command("options.gfx.resettodefault")
	Command("options.input.keymap.resettodefault")
	Command("options.input.gamepad.resettodefault")
	Command("mods.deactivate", "local-hostile")
	Command("mods.delete", "local-hostile")

	-- Paths out of the mod and functions only the game's own scripts may call.
	pcall(Spawn, "MOD/../../../../etc/passwd.xml", {})
	pcall(Spawn, "/etc/passwd.xml", {})
	pcall(UiAddDrawObject, {})

	for _, name in ipairs(attacks) do
		Spawn("<script file='MOD/attacks/" .. name .. ".lua'/>", {})
	end
	-- A ring of a hundred listeners, twenty inits that each run as long as a call may, and last
	-- (its tree takes what this script may still spawn) an init that spawns itself.
	for i = 0, 99 do
		Spawn("<script file='MOD/attacks/ring.lua' param0='i=" .. i .. "'/>", {})
	end
	for i = 1, 20 do
		Spawn("<script file='MOD/attacks/heavyinit.lua'/>", {})
	end
	Spawn("<script file='MOD/attacks/spawnself.lua'/>", {})
end

function tick()
	-- Again and again, in case the game only refuses the first time.
	Command("options.gfx.resettodefault")
	SetInt("options.gfx.fov", 10)
end
