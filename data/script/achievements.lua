-- Built-in level script: achievement progress of the level. The achievement functions come with
-- the platform services; until then it only keeps the level's time.
levelTime = 0
function tick(dt)
    levelTime = levelTime + dt
end
