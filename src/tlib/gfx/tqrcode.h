// QR codes for links a player opens on his phone: the module matrix of a text (byte mode,
// error correction level M, the smallest version that holds it) and a picture of it, dark
// modules on white with the four-module quiet zone that readers need, as an RGB image or PNG
// bytes. Any thread.
//
//   TQrCode code;
//   if (makeQrCode("https://example.org/link?c=12", code)) ... code.dark(x, y) ...
//   TMemoryStream png;  qrCodePng(code, 6, png);
#pragma once

#include <cstdint>
#include <vector>

#include "tlib/base/tstring.h"

class TMemoryStream;

struct TQrCode {
    static constexpr int32_t kQuietZone = 4;  // white modules around the code

    int32_t size = 0;              // modules a side: 21 for version 1, 4 more a version
    std::vector<uint8_t> modules;  // size x size, rows from the top; 1 dark
    bool dark(int32_t x, int32_t y) const { return modules[size_t(y) * size_t(size) + size_t(x)] != 0; }
};

// False, with the code emptied and a WARNING in the log, for an empty text or one longer than
// the largest code holds.
bool makeQrCode(const TString& text, TQrCode& code);

// The code with its quiet zone, `scale` pixels a module, as 8-bit RGB rows from the top;
// `side` is the picture's width and height. False for an empty code or a scale below 1.
bool qrCodeImage(const TQrCode& code, int32_t scale, std::vector<uint8_t>& rgb, int32_t& side);

// The same picture as PNG bytes appended to `out`.
bool qrCodePng(const TQrCode& code, int32_t scale, TMemoryStream& out);
