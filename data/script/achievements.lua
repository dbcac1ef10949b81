-- Built-in level script: the achievements that play in a level earns. "first_steps" after a few
-- seconds of play; "long_shift" after ten minutes in one level, its progress shown each minute.
levelTime = 0
firstStepsDone = false
reportedMinutes = 0

function init()
    firstStepsDone = IsAchievementCompleted("first_steps")
end

function tick(dt)
    levelTime = levelTime + dt
    if not firstStepsDone and levelTime >= 3 then
        CompleteAchievement("first_steps")
        firstStepsDone = true
    end
    local minutes = math.floor(levelTime / 60)
    if minutes > reportedMinutes and minutes <= 10 then
        reportedMinutes = minutes
        IndicateAchievementProgress("long_shift", minutes, 10)
    end
end
