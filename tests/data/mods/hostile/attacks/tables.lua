-- Table functions given ranges at the ends of an int: a count that wraps past the stack's
-- check, a walk that wraps at INT_MAX, and a position 2^31 moves away from the list.
function init()
	pcall(table.concat, {[2147483647] = "a"}, "", 2147483647, 2147483647)
	pcall(table.insert, {}, -2147483647, "v")
	unpack({}, 0, 2147483647)
end

function tick()
	pcall(unpack, {}, 0, 2147483647)
	pcall(table.insert, {}, -2147483647, "v")
end
