-- A level script of the tests: finds its own entities and keeps count of its callbacks.
ticks = 0
updates = 0
function init()
    initialised = true
    own = #FindEntities("", false)
end
function tick(dt) ticks = ticks + 1 end
function update(dt) updates = updates + 1 end
