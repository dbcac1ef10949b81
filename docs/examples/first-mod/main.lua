function tick(dt)
    if InputPressed("g") then
        local eye = GetCameraTransform()
        local ahead = TransformToParentVec(eye, Vec(0, 0, -1))
        local hit, dist = QueryRaycast(eye.pos, ahead, 50)
        if hit then
            Explosion(VecAdd(eye.pos, VecScale(ahead, dist)), 1)
        end
    end
end
