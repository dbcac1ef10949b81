// What the images a script loads cost: a header of a few hundred bytes may declare a picture of
// gigabytes, decoded in one call in C where no instruction is counted. Every image a script
// loads - UI images, sprites, the images a voxel script reads - is admitted here first, by the
// size its header declares (read by the decoder's own header read, tlib/gfx/tresource_image.h):
//
// - at most kMaxScriptImagePixels an image;
// - what a mod holds is charged to its account of memory held (tlib/base/tcost_account.h), the
//   one its sounds and models are charged to too, at kScriptImageBytesPerPixel a pixel;
// - the decoding is charged to the script that asked, kPixelsPerInstruction pixels an
//   instruction, against its call's limit and its group's frame budget.
//
// A sprite's pixels are charged by the renderer that decodes it (to the mod whose folder holds
// the file) until its texture is freed; a UI image's go back when it is unloaded. Any thread
// (the account is locked).
//
//   TString refusal;
//   if (!admitScriptImage(lua.groupBudget(), size.pixels, TString(), refusal)) warn(refusal);
#pragma once

#include <cstdint>

#include "tlib/base/tstring.h"

class TLuaGroupBudget;

constexpr int64_t kMaxScriptImagePixels = int64_t(4096) * 4096;
constexpr int64_t kScriptImagePixelsPerInstruction = 4;
constexpr int64_t kScriptImageBytesPerPixel = 4;  // decoded RGBA
constexpr int64_t kDefaultGroupImagePixelLimit = int64_t(1) << 26;  // TCostAccount::kDefaultOwnerLimit

// Whether the running script may decode an image of `pixels` and keep it. Refused (false, with
// the reason in `refusal`) past the size of an image or past what its group's mod may still hold
// (its TCostAccount, owned by the group's name). Otherwise the decoding is charged to the script
// (past its limits that raises its error, and nothing is held) and the pixels are charged to the
// account until releaseScriptImage, except a sprite's (spritePath not empty): the renderer's
// load charges those. A null group (a script of no mod) is held by the size of an image alone.
bool admitScriptImage(TLuaGroupBudget* group, int64_t pixels, const TString& spritePath, TString& refusal);
void releaseScriptImage(TLuaGroupBudget* group, int64_t pixels);
// What the group's account holds now, in pixels (kScriptImageBytesPerPixel bytes each).
int64_t scriptImagePixels(const TLuaGroupBudget* group);
// The most a group's account may hold, in pixels: the owner limit of the accounts (tests lower
// it; kDefaultGroupImagePixelLimit restores it).
void setGroupImagePixelLimit(int64_t pixels);
int64_t groupImagePixelLimit();
