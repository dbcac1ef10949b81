-- Repetitions that cost their count, not their length, and one too large for the heap.
function tick()
	for i = 1, 1000 do
		string.rep("", 2^31 - 1)
	end
	pcall(string.rep, "x", 2^31 - 1)
end
