-- Requests the renderer, the UI and the mixer keep for the frame, a million a call.
function tick()
	for i = 1, 1000000 do
		PointLight({0, 2, 0}, 1, 0, 0)
		DebugLine({0, 0, 0}, {1, 1, 1})
		SpawnParticle({0, 2, 0}, {0, 1, 0}, 1)
	end
end

function draw()
	for i = 1, 1000000 do
		UiRect(10, 10)
		UiImage("ui/images/box.png")
	end
end
