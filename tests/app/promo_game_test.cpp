// The promo feed through the game object: the game starts the download as it is made, installs
// what arrives from its frames, and publishes it for the menu scripts.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../support/eventually.h"
#include "../support/local_http_server.h"
#include "../support/zip_builder.h"
#include "app/game.h"
#include "game_test_support.h"
#include "platform/platform.h"
#include "platform/promo/promo.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"

TEST(PromoGameTest, TheGameInstallsThePromoOfItsServerFromItsFrames)
{
    const std::string zip = buildZip(
        {{"promo.xml", "<promo><group title=\"News\"><item id=\"n1\" title=\"Hello\" image=\"n1.png\">Hi.</item></group></promo>",
          true},
         {"n1.png", "png"}});
    std::string archiveUrl;
    LocalHttpServer server([&](TTcpSocket& client, const std::string& head) {
        const std::string body = head.rfind("GET /promo.php", 0) == 0 ? archiveUrl : zip;
        sendHttpText(client, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    });
    archiveUrl = server.url("/news.zip");
    Promo::setServerHost(TString::format("127.0.0.1:%d", server.port()));

    {
        GameFixture f(TRendererContext::kApiOpenGL);
        deletePath(ResourceManager::get().getSettingsPath("promo"), true);
        deletePath(ResourceManager::get().getSettingsPath("promo.txt"), false);
        Registry& registry = *f.game->getRegistry();
        eventually([&] {
            if (registry.getBool("promo.available"))
                return true;
            f.frame(0.02);
            return false;
        });
        EXPECT_TRUE(f.log.contains("Updating promo folder"));
        EXPECT_STREQ(registry.getString("promo.groups.1.items.n1.title").c_str(), "Hello");
        EXPECT_TRUE(registry.getBool("savegame.promoupdated"));
        EXPECT_TRUE(isFile(ResourceManager::get().getSettingsPath("promo/n1.png")));
    }
    Promo::setServerHost(TString());
    // The game made the platform, whose file manager became the process's; later tests bring
    // their own.
    Platform::release();
    deletePath(ResourceManager::get().getSettingsPath("promo"), true);
    deletePath(ResourceManager::get().getSettingsPath("promo.txt"), false);
}
