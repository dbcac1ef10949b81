function init() Vox(0,0,0) Box(0,0,0,2^31,2^31,1) Set(0/0,0,0) Line(0,0,0,1e9,0,0,1e9) end
