-- A level script of the tests that keeps two values on the developer console's watch list.
ticks = 0
function tick(dt)
    ticks = ticks + 1
    DebugWatch("ticks", ticks)
    DebugWatch("state", {alive = true}, true)
end
