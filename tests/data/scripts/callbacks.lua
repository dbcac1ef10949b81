-- Records every callback the host makes, with the clock it sees.
calls = ""
function init() calls = calls .. "init;" initTime = GetTime() initStep = GetTimeStep() end
function tick(dt) calls = calls .. "tick;" tickTime = GetTime() tickDt = dt end
function update(dt) calls = calls .. "update;" updateTime = GetTime() updateDt = dt end
function handleCommand(cmd) calls = calls .. "cmd:" .. cmd .. ";" end
