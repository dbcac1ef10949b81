// Screenshots: the picture of the bound target read back and written as an 8-bit RGB PNG file
// named by the local date and time ("2024-03-02-13-05-09.png") into a folder, and the name rule
// itself. The game object calls writeScreenshot at the end of a frame in which the player asked
// for one ("game.screenshot"). Main thread (it reads the GPU).
#pragma once

#include <cstdint>

#include "tlib/base/tstring.h"

class TRendererContext;

// The local date and time of `seconds` with every ":" and " " made "-", then ".png".
TString screenshotFileName(int64_t seconds);

// Reads width x height pixels of the bound target and writes them upright into the folder,
// which is made when missing; a name already taken gets "-2", "-3" ... before ".png". The path
// written goes to `written`. False, with an ERROR in the log, when nothing was written.
bool writeScreenshot(TRendererContext& renderer, int32_t width, int32_t height, const TString& folder,
                     TString& written);
