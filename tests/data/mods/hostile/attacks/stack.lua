-- Patterns that nest deeper than the C stack takes.
function tick()
	pcall(string.find, ("a"):rep(100), ("a?"):rep(3e5) .. "b")
	pcall(string.gsub, "aaa", ("a*"):rep(250), "")
	pcall(string.match, "x", ("("):rep(250) .. "x" .. (")"):rep(250))
	string.find(("a"):rep(400), ("a?"):rep(300) .. "b")
end
