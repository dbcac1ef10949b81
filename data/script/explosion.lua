-- Built-in level script: the level's explosions. The engine sends it "explosion" commands with
-- the strength and position; the effects themselves come with the game's effect functions.
function handleCommand(cmd)
end
