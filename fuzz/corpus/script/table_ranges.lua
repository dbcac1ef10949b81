-- Ranges at the ends of an int: counts that wrap, positions far outside the list.
pcall(unpack, {}, 0, 2147483647)
pcall(unpack, {}, -2147483647, 2147483647)
pcall(unpack, {1, 2, 3}, 2147483647, 2147483647)
pcall(table.concat, {[2147483647] = "a"}, "", 2147483647, 2147483647)
pcall(table.insert, {}, -2147483647, "v")
pcall(table.insert, {1, 2}, 2147483647, "v")
pcall(table.remove, {1, 2}, -2147483647)
local t = {}
for i = 1, 1000 do t[i] = i end
for i = 1, 100 do table.insert(t, 1, i) end

function onRing()
	TriggerEvent("fuzzring", "")
end
RegisterListenerTo("fuzzring", "onRing")

function init()
	TriggerEvent("fuzzring", "")
	Spawn("<script file='table_ranges.lua'/>", {})
end
