// Account linking over the fake SDK: the QR code's picture reaches the image store under the
// caller's name and is the code of the link it came with; a second code replaces the first; a
// failed answer clears the link; a lost connection clears both; the link state is asked every
// time; and only a web address is ever opened.
#include "platform_fixture.h"

#include <string>
#include <vector>

#include "tlib/base/tstream.h"
#include "tlib/gfx/timagecoder_png.h"
#include "tlib/gfx/tqrcode.h"

namespace {

// What reached the image store: the name and the picture the texture was made of.
struct StoredQr {
    int calls = 0;
    std::string name;
    std::vector<uint8_t> rgb;
    int side = 0;
};

StoredQr& stored()
{
    static StoredQr s;
    return s;
}

// Stands in for the renderer: a texture that only carries the decoded picture's size.
TTexture* decodePicture(TMemoryStream& bytes, const TString&)
{
    bytes.setReadPos(0);
    TPngDecoder png(&bytes, bytes.getSize(), false);
    if (png.width() <= 0 || png.width() != png.height())
        return nullptr;
    stored().side = png.width();
    stored().rgb.assign(size_t(png.width()) * size_t(png.height()) * 3, 0);
    if (!png.decode(stored().rgb.data(), false))
        return nullptr;
    // Never drawn nor freed: the store takes it, and nothing else sees it.
    static uint64_t texture;
    return reinterpret_cast<TTexture*>(&texture);
}

void storeImage(const TString& name, TTexture*& texture)
{
    stored().calls++;
    stored().name = name.c_str();
    texture = nullptr;  // taken
}

class ProsAccountLinkTest : public PlatformFixture {
protected:
    void SetUp() override
    {
        PlatformFixture::SetUp();
        stored() = StoredQr();
        ProsClient::setTextureDecoder(decodePicture);
        ProsClient::setImageStore(storeImage);
    }
    void TearDown() override
    {
        ProsClient::setTextureDecoder(nullptr);
        ProsClient::setImageStore(nullptr);
        PlatformFixture::TearDown();
    }
    // The picture stored is the QR code of `link`, at whatever scale it came.
    static bool pictureIsCodeOf(const TString& link)
    {
        TQrCode code;
        if (!makeQrCode(link, code) || stored().side % (code.size + 2 * TQrCode::kQuietZone) != 0)
            return false;
        std::vector<uint8_t> rgb;
        int side = 0;
        return qrCodeImage(code, stored().side / (code.size + 2 * TQrCode::kQuietZone), rgb, side) &&
               rgb == stored().rgb;
    }
};

}  // namespace

TEST_F(ProsAccountLinkTest, TheQrCodeOfTheLinkReachesTheImagesAndANewOneReplacesIt)
{
    start(runningSteam(), signingPros());
    EXPECT_FALSE(ProsClient::requestQrCode("PROS QR CODE"));  // not connected yet: nothing sent
    EXPECT_EQ(prosFakeLog().qrCodes, 0);
    ASSERT_TRUE(connect());
    EXPECT_FALSE(ProsClient::hasActiveQrCode());

    ASSERT_TRUE(ProsClient::requestQrCode("PROS QR CODE"));
    frame();
    EXPECT_EQ(stored().calls, 1);
    EXPECT_EQ(stored().name, "PROS QR CODE");
    EXPECT_TRUE(ProsClient::hasActiveQrCode());
    EXPECT_EQ(ProsClient::qrLink(), "https://pros.example/link?code=1");
    EXPECT_TRUE(pictureIsCodeOf(ProsClient::qrLink()));

    ASSERT_TRUE(ProsClient::requestQrCode("PROS QR CODE"));
    frame();
    EXPECT_EQ(stored().calls, 2);
    EXPECT_EQ(ProsClient::qrLink(), "https://pros.example/link?code=2");
    EXPECT_TRUE(pictureIsCodeOf(ProsClient::qrLink()));

    // The link opens in the browser.
    EXPECT_TRUE(ProsClient::browseToQrLink());
    ASSERT_EQ(ShellRecorder::opened().size(), 1u);
    EXPECT_EQ(ShellRecorder::opened()[0], "https://pros.example/link?code=2");

    // A failed answer clears the link and leaves the code active, so nothing opens.
    prosFakeConfig().errors.set("prosdk_account_get_qr_code", 7);
    ASSERT_TRUE(ProsClient::requestQrCode("PROS QR CODE"));
    frame();
    EXPECT_EQ(stored().calls, 2);
    EXPECT_TRUE(ProsClient::hasActiveQrCode());
    EXPECT_TRUE(ProsClient::qrLink().isEmpty());
    EXPECT_FALSE(ProsClient::browseToQrLink());

    // A lost connection: no active code, even while one was received.
    prosFakeConfig().errors.clear();
    ASSERT_TRUE(ProsClient::requestQrCode("PROS QR CODE"));
    frame();
    EXPECT_TRUE(ProsClient::hasActiveQrCode());
    prosFakeSetUserState(0);
    frame();
    EXPECT_FALSE(ProsClient::hasActiveQrCode());
    EXPECT_TRUE(ProsClient::qrLink().isEmpty());
    EXPECT_FALSE(ProsClient::requestQrCode("PROS QR CODE"));
}

TEST_F(ProsAccountLinkTest, TheLinkStateIsAskedEveryTimeAndOnlyWebLinksOpen)
{
    EXPECT_FALSE(ProsClient::isAccountLinked());  // no client
    ProsFakeConfig pros = signingPros();
    pros.accountLinkUrl = "file:///etc/passwd";
    start(runningSteam(), pros);
    ASSERT_TRUE(connect());
    EXPECT_FALSE(ProsClient::isAccountLinked());
    prosFakeConfig().accountStatus = 2;
    EXPECT_TRUE(ProsClient::isAccountLinked());
    EXPECT_EQ(prosFakeLog().statusQueries, 2);

    // A refused request is no request.
    prosFakeConfig().refusals.set("prosdk_account_get_qr_code", 3);
    EXPECT_FALSE(ProsClient::requestQrCode("PROS QR CODE"));
    prosFakeConfig().refusals.clear();

    // A link that is no web address is never handed to the shell.
    ASSERT_TRUE(ProsClient::requestQrCode("PROS QR CODE"));
    frame();
    EXPECT_EQ(ProsClient::qrLink(), "file:///etc/passwd?code=1");
    EXPECT_FALSE(ProsClient::browseToQrLink());
    EXPECT_TRUE(ShellRecorder::opened().empty());
}
