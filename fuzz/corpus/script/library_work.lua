-- Library functions that work in C: each is charged by its work and stops at the call's limit.
local big = {}
for i = 1, 5000 do big[i] = (i * 7919) % 5003 end
pcall(table.sort, big)
pcall(table.sort, big, function(a, b) return a > b end)
pcall(table.sort, big, rawequal)
pcall(table.sort, {3, 1, 2}, function() return true end)
for i = 1, 20 do table.maxn(big) end
pcall(table.foreachi, big, math.randomseed)
pcall(table.foreach, big, math.randomseed)
local sparse = {}
for i = 1, 3000 do sparse[i + 0.5] = i end
for k in pairs(sparse) do sparse[k] = nil end
for i = 1, 100 do next(sparse) end
pcall(next, sparse, "absent")
collectgarbage("setstepmul", 0)
collectgarbage("step", 1e9)
collectgarbage()
pcall(tonumber, string.rep(" ", 100000))
pcall(loadstring, string.rep("-- ", 10000))
for i = 1, 200 do print(string.rep("x", 10000), i, nil, {}) end
pcall(print, setmetatable({}, {__tostring = function() return {} end}))

function tick()
	error("broken every tick")
end
