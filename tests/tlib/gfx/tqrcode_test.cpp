// QR codes read back by an independent reader (zbar) from the picture drawn of them: links of
// several lengths come back byte for byte, codes grow with the text, and texts that no code
// holds are refused.
#include <gtest/gtest.h>

#include <zbar.h>

#include <string>
#include <vector>

#include "../../support/log_capture.h"
#include "tlib/base/tstream.h"
#include "tlib/gfx/timagecoder_png.h"
#include "tlib/gfx/tqrcode.h"

namespace {

// The reader's C interface, which its header puts in a namespace for C++.
using namespace zbar;

// What a reader finds in a grey picture, rows from the top; "" when it finds nothing.
std::string readQr(const std::vector<uint8_t>& grey, int side)
{
    zbar_image_scanner_t* scanner = zbar_image_scanner_create();
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    zbar_image_t* image = zbar_image_create();
    zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image, unsigned(side), unsigned(side));
    zbar_image_set_data(image, grey.data(), grey.size(), nullptr);
    std::string text;
    if (zbar_scan_image(scanner, image) > 0) {
        const zbar_symbol_t* symbol = zbar_image_first_symbol(image);
        text.assign(zbar_symbol_get_data(symbol), zbar_symbol_get_data_length(symbol));
    }
    zbar_image_destroy(image);
    zbar_image_scanner_destroy(scanner);
    return text;
}

std::vector<uint8_t> greyOf(const std::vector<uint8_t>& rgb)
{
    std::vector<uint8_t> grey(rgb.size() / 3);
    for (size_t i = 0; i < grey.size(); i++)
        grey[i] = rgb[i * 3 + 1];
    return grey;
}

TEST(QrCodeTest, WhatIsDrawnReadsBackAsTheText)
{
    const struct {
        std::string text;
        int size;  // modules a side; 0: not checked
    } cases[] = {
        {"https://pros.example/link", 25},                       // version 2
        {"https://pros.example/link?code=A1b2-C3d4&user=17", 33},  // version 4: case and symbols kept
        {"HELLO", 21},
        {std::string("https://pros.example/l?c=") + std::string(300, 'x'), 0},
    };
    int lastSize = 0;
    for (const auto& c : cases) {
        TQrCode code;
        ASSERT_TRUE(makeQrCode(c.text.c_str(), code)) << c.text;
        if (c.size) {
            EXPECT_EQ(code.size, c.size) << c.text;
        }
        EXPECT_EQ((code.size - 17) % 4, 0) << c.text;
        // The finder pattern's corner: dark ring, light ring, dark centre.
        EXPECT_TRUE(code.dark(0, 0) && code.dark(6, 6) && !code.dark(1, 1) && code.dark(3, 3)) << c.text;
        std::vector<uint8_t> rgb;
        int side = 0;
        ASSERT_TRUE(qrCodeImage(code, 3, rgb, side));
        EXPECT_EQ(side, (code.size + 8) * 3);
        EXPECT_EQ(readQr(greyOf(rgb), side), c.text);
        lastSize = code.size;
    }
    EXPECT_GT(lastSize, 60);
}

TEST(QrCodeTest, ThePngIsTheSamePicture)
{
    TQrCode code;
    ASSERT_TRUE(makeQrCode("https://pros.example/link", code));
    TMemoryStream png;
    ASSERT_TRUE(qrCodePng(code, 4, png));
    png.setReadPos(0);
    TPngDecoder decoder(&png, png.getSize(), false);
    const int side = (code.size + 8) * 4;
    ASSERT_EQ(decoder.width(), side);
    ASSERT_EQ(decoder.height(), side);
    std::vector<uint8_t> rgb(size_t(side) * side * 3);
    ASSERT_TRUE(decoder.decode(rgb.data(), false));
    EXPECT_EQ(readQr(greyOf(rgb), side), "https://pros.example/link");
}

TEST(QrCodeTest, TextsNoCodeHoldsAreRefused)
{
    LogCapture log;
    TQrCode code;
    EXPECT_FALSE(makeQrCode("", code));
    EXPECT_FALSE(makeQrCode(TString(std::string(2332, 'a').c_str()), code));
    EXPECT_FALSE(makeQrCode(TString(std::string(1 << 20, 'a').c_str()), code));
    EXPECT_EQ(code.size, 0);
    EXPECT_TRUE(code.modules.empty());
    std::vector<uint8_t> rgb;
    int side = 0;
    EXPECT_FALSE(qrCodeImage(code, 3, rgb, side));
    EXPECT_TRUE(makeQrCode(TString(std::string(2331, 'a').c_str()), code));
    EXPECT_EQ(code.size, 177);  // version 40
    EXPECT_FALSE(qrCodeImage(code, 0, rgb, side));
}

}  // namespace
