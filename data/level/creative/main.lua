-- The creative field's script: creative mode for as long as the level plays. The build tool and
-- the saving of what the player builds are the built-in creative-mode script's.
function init()
	SetBool("game.creative.enabled", true)
end
