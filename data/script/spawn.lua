-- Built-in level script: spawning content in the sandbox. It waits for the spawn functions of
-- the game script interface; until then it keeps quiet.
function init()
end
