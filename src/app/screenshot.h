// Screenshots: the picture of the bound target read back and written as an 8-bit RGB PNG file
// named by the local date and time ("2024-03-02-13-05-09.png") into a folder, and the name rule
// itself. The game object calls writeScreenshot at the end of a frame in which the player asked
// for one ("game.screenshot"). Main thread (it reads the GPU).
#pragma once

#include <cstdint>

#include "tlib/base/tstring.h"

class Renderer;
class TRendererContext;
struct TFbo;

// The local date and time of `seconds` with every ":" and " " made "-", then ".png".
TString screenshotFileName(int64_t seconds);

// Reads width x height pixels of the bound target and writes them upright into the folder,
// which is made when missing; a name already taken gets "-2", "-3" ... before ".png". The path
// written goes to `written`. False, with an ERROR in the log, when nothing was written.
bool writeScreenshot(TRendererContext& renderer, int32_t width, int32_t height, const TString& folder,
                     TString& written);

// Screenshot mode's averaging: frame `n` (1 for the first) is blended into `average` with the
// weight 1/n, so that it holds the mean of the n frames so far, and the mean is copied back into
// the scene target for the rest of the frame to show and save. `average` is made at the scene
// target's size and format, and remade when that changes. False when nothing was averaged.
bool accumulateScreenshot(TRendererContext& context, Renderer& renderer, TFbo*& average, TFbo* scene, int32_t n);
