#include "include_lib.lua"
-- The include line above is blanked, so this file's line numbers stay as written.
order = (order or "") .. "main"
mainSawLib = libLoaded == true

function failOnLineSeven()
    error("line seven")
end
