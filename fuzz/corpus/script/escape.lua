#include "../escape.lua"
x = 1
