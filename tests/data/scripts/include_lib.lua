order = (order or "") .. "lib,"
libLoaded = true
