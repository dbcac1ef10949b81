local n = 0
function tick() for i = 1, 2000 do n = n + 1 RegisterTool('tool' .. n, 'Tool ' .. n) end end
