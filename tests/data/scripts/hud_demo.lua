-- A HUD screen of the tests: load runs init; the game ticks, updates and draws it.
ticks = 0
updates = 0
function init() initialised = true end
function tick(dt) ticks = ticks + 1 end
function update(dt) updates = updates + 1 end
function draw() drawn = (drawn or 0) + 1 end
