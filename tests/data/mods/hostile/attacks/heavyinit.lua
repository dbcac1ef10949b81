-- An init that runs as long as one call may: twenty of these spawned at once.
function init()
	local s = 0
	for i = 1, 1e9 do
		s = s + i
	end
end
