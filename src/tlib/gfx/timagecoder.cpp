/*
 * Defines both interfaces' virtual destructors out of line, in one place.
 */
#include "tlib/gfx/timagecoder.h"

TImageDecoder::~TImageDecoder() = default;
TImageEncoder::~TImageEncoder() = default;
