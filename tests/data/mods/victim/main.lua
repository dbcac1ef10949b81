-- The player's own mod: it keeps his progress under its saved branch, and leaves it alone
-- while he plays.
function init()
end
