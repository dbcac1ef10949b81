#include "tlib/gfx/tqrcode.h"

#include <qrencode.h>

#include "tlib/base/tlog.h"
#include "tlib/base/tstream.h"
#include "tlib/gfx/timagecoder_png.h"

namespace {

constexpr int32_t kMaxScale = 64;
// What the largest code (version 40) holds in byte mode at level M: a longer text is refused
// before the encoder works through it.
constexpr int32_t kMaxBytes = 2331;

}  // namespace

bool makeQrCode(const TString& text, TQrCode& code)
{
    code = TQrCode();
    if (text.isEmpty()) {
        TLog::print(LOG_WARNING, "QR code: there is no text to encode");
        return false;
    }
    if (int32_t(text.length()) > kMaxBytes) {
        TLog::printf(LOG_WARNING, "QR code: a text of %d bytes does not fit in a code", int(text.length()));
        return false;
    }
    // Byte mode keeps the text as it is (no case folding of the alphanumeric mode).
    QRcode* qr = QRcode_encodeData(int(text.length()), reinterpret_cast<const unsigned char*>(text.c_str()), 0,
                                   QR_ECLEVEL_M);
    if (!qr) {
        TLog::printf(LOG_WARNING, "QR code: a text of %d bytes does not fit in a code", int(text.length()));
        return false;
    }
    code.size = qr->width;
    code.modules.resize(size_t(qr->width) * size_t(qr->width));
    // The encoder's lowest bit of each byte is the module's colour; the others say what it is.
    for (size_t i = 0; i < code.modules.size(); i++)
        code.modules[i] = qr->data[i] & 1;
    QRcode_free(qr);
    return true;
}

bool qrCodeImage(const TQrCode& code, int32_t scale, std::vector<uint8_t>& rgb, int32_t& side)
{
    if (code.size <= 0 || scale < 1 || scale > kMaxScale)
        return false;
    side = (code.size + 2 * TQrCode::kQuietZone) * scale;
    rgb.assign(size_t(side) * size_t(side) * 3, 255);
    for (int32_t y = 0; y < code.size; y++)
        for (int32_t x = 0; x < code.size; x++) {
            if (!code.dark(x, y))
                continue;
            for (int32_t py = 0; py < scale; py++) {
                const size_t row = size_t((y + TQrCode::kQuietZone) * scale + py) * size_t(side);
                uint8_t* at = &rgb[(row + size_t((x + TQrCode::kQuietZone) * scale)) * 3];
                std::fill(at, at + size_t(scale) * 3, uint8_t(0));
            }
        }
    return true;
}

bool qrCodePng(const TQrCode& code, int32_t scale, TMemoryStream& out)
{
    std::vector<uint8_t> rgb;
    int32_t side = 0;
    if (!qrCodeImage(code, scale, rgb, side))
        return false;
    TPngEncoder png;
    png.setAlpha(false);
    return png.begin(&out, side, side) && png.encode(rgb.data(), false);
}
