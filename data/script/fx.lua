-- Built-in level script: the level's running effects (fire, smoke and trails) through the
-- shared effect structs. It has no effects to drive until the effect functions exist.
function init()
end
