-- Built-in level script: creative mode. Active only while "game.creative.enabled" is set; its
-- tools come with the creative-mode functions of the game script interface.
function init()
end
