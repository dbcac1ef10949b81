// Account linking on the PROS stand-in: the QR code and its link while connected, what a failed
// answer or a disconnect clears, the link state asked of the service on every call, and links
// that are not web pages.
#include "platform_fixture.h"

#include "platform/pros/pros_client.h"

namespace {

struct QrImages {
    static std::vector<std::string>& names()
    {
        static std::vector<std::string> taken;
        return taken;
    }
    // Stands in for a decoded texture; the sink always takes it, so it is never released.
    static TTexture* decode(TMemoryStream& bytes, const TString&)
    {
        static int storage;
        return bytes.getSize() > 0 ? reinterpret_cast<TTexture*>(&storage) : nullptr;
    }
    static void take(const TString& name, TTexture*& texture)
    {
        names().push_back(name.c_str());
        texture = nullptr;
    }
};

class AccountLinkTest : public PlatformFixture {
protected:
    void SetUp() override
    {
        PlatformFixture::SetUp();
        QrImages::names().clear();
        ProsClient::setTextureDecoder(QrImages::decode);
        ProsClient::setQrImageSink(QrImages::take);
    }
    void TearDown() override
    {
        ProsClient::setTextureDecoder(nullptr);
        ProsClient::setQrImageSink(nullptr);
        PlatformFixture::TearDown();
    }
    void signIn()
    {
        ProsFakeConfig pros = signingPros();
        pros.qrImage = "\x89PNG qr";
        start(runningSteam(), pros);
        ASSERT_TRUE(connect());
    }
};

} // namespace

TEST_F(AccountLinkTest, AQrCodeWhileConnectedIsStoredAndItsLinkOpens)
{
    // Without a client, and before the user is connected, nothing is asked.
    EXPECT_FALSE(ProsClient::requestQrCode("PROS QR CODE"));
    EXPECT_FALSE(ProsClient::browseToQrLink());
    start(runningSteam(), signingPros());
    EXPECT_FALSE(ProsClient::requestQrCode("PROS QR CODE"));
    EXPECT_EQ(prosFakeLog().qrRequests, 0);
    ProsClient::shutdown();
    Platform::release();

    signIn();
    ASSERT_TRUE(ProsClient::requestQrCode("PROS QR CODE"));
    EXPECT_FALSE(ProsClient::hasActiveQrCode());
    frame();
    ASSERT_EQ(QrImages::names().size(), 1u);
    EXPECT_EQ(QrImages::names()[0], "PROS QR CODE");
    EXPECT_TRUE(ProsClient::hasActiveQrCode());
    ASSERT_TRUE(ProsClient::browseToQrLink());
    ASSERT_EQ(ShellRecorder::opened().size(), 1u);
    EXPECT_EQ(ShellRecorder::opened()[0], "https://pros.example/link?code=TEST");

    // A second code replaces the image under the same name and the link.
    prosFakeConfig().qrLink = "https://pros.example/link?code=NEXT";
    ASSERT_TRUE(ProsClient::requestQrCode("PROS QR CODE"));
    frame();
    EXPECT_EQ(QrImages::names().size(), 2u);
    ASSERT_TRUE(ProsClient::browseToQrLink());
    EXPECT_EQ(ShellRecorder::opened().back(), "https://pros.example/link?code=NEXT");

    // A disconnect clears both.
    prosFakeSetUserState(0);
    frame();
    EXPECT_FALSE(ProsClient::hasActiveQrCode());
    EXPECT_FALSE(ProsClient::browseToQrLink());
}

TEST_F(AccountLinkTest, AFailedAnswerClearsOnlyTheLink)
{
    signIn();
    ASSERT_TRUE(ProsClient::requestQrCode("PROS QR CODE"));
    frame();
    ASSERT_TRUE(ProsClient::hasActiveQrCode());

    const struct {
        const char* what;
        const char* image;
        int32_t error;
    } cases[] = {{"an error", "\x89PNG qr", 5}, {"no image", "", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        prosFakeConfig().qrImage = c.image;
        prosFakeConfig().errors.set("prosdk_account_get_qr_code", c.error);
        ASSERT_TRUE(ProsClient::requestQrCode("PROS QR CODE"));
        frame();
        EXPECT_TRUE(ProsClient::hasActiveQrCode());
        EXPECT_FALSE(ProsClient::browseToQrLink());
        EXPECT_EQ(QrImages::names().size(), 1u);
    }

    // A refused request sends nothing back.
    prosFakeConfig().refusals.set("prosdk_account_get_qr_code", 7);
    EXPECT_FALSE(ProsClient::requestQrCode("PROS QR CODE"));
}

TEST_F(AccountLinkTest, TheLinkStateIsAskedEachTimeAndOnlyWebLinksOpen)
{
    EXPECT_FALSE(ProsClient::isAccountLinked());
    signIn();
    EXPECT_FALSE(ProsClient::isAccountLinked());
    prosFakeConfig().accountStatus = 2;
    EXPECT_TRUE(ProsClient::isAccountLinked());
    EXPECT_EQ(prosFakeLog().statusRequests, 2);

    prosFakeConfig().qrLink = "file:///etc/passwd";
    ASSERT_TRUE(ProsClient::requestQrCode("PROS QR CODE"));
    frame();
    EXPECT_FALSE(ProsClient::browseToQrLink());
    EXPECT_TRUE(ShellRecorder::opened().empty());
}
