#include "lib.lua"
t = {}
for i = 1, 10 do t[i] = {i, tostring(i)} end
t.self = t
function init() SetValue("x", 5, "bounce", 1) end
function tick(dt) RegisterListenerTo("e", "onE") TriggerEvent("e", "x") end
function onE(s) u = TSharedUserdata.create("trail") u.pos = {1, 2, 3} end
