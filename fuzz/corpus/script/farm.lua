local bodies = '<group>' .. string.rep("<body><voxbox size='1 1 1' material='wood'/></body>", 200) .. '</group>'
function init() Spawn('<group>' .. string.rep("<script file='farm.lua'/>", 400) .. '</group>', {}) end
function tick() Spawn(bodies, {pos = {0, 40, 0}}, true) end
