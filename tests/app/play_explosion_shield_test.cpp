// An explosion as a player meets it in the game: a level whose script sets off a charge a few
// metres ahead of where he stands, once with a rock wall between them and once in the open. The
// wall shields him: the blast does not hurt him; in the open it does.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "app/game.h"
#include "game/player.h"
#include "game_test_support.h"
#include "../support/scratch_folder.h"
#include "tlib/base/tstring.h"

namespace {

class PlayExplosionShieldTest : public HeadlessGameTest {
protected:
    // Plays a level of a rock floor, the player's spawn at the origin facing -z, and the script
    // that sets off a charge of strength 1 at (0, 1, -5) one second in, with or without a rock
    // wall 3 m ahead of him; his health once the blast is over.
    float healthAfterTheBlast(bool wall)
    {
        const std::string folder = scratch / "shield";
        mkdir(folder.c_str(), 0755);
        ScratchFolder::writeFile(folder + "/blast.lua", "local frames = 0\n"
                                                        "function tick()\n"
                                                        "\tframes = frames + 1\n"
                                                        "\tif frames == 60 then\n"
                                                        "\t\tExplosion(Vec(0, 1, -5), 1)\n"
                                                        "\tend\n"
                                                        "end\n");
        std::string level = "<scene version=\"1.5.4\">\n"
                            "\t<spawnpoint pos=\"0 0 0\" rot=\"0 0 0\"/>\n"
                            "\t<voxbox name=\"floor\" pos=\"-10 -0.4 -10\" size=\"200 4 200\" material=\"rock\"/>\n";
        if (wall)
            level += "\t<voxbox name=\"wall\" pos=\"-5 0 -3.4\" size=\"100 40 4\" material=\"rock\"/>\n";
        level += "\t<script file=\"LEVEL/blast.lua\"/>\n</scene>\n";
        ScratchFolder::writeFile(scratch / "shield.xml", level);

        LevelInfo info;
        info.id = wall ? "shield_wall" : "shield_open";
        info.path = TString((scratch / "shield.xml").c_str());
        game->startLevel(info, true);
        EXPECT_TRUE(runUntil(GAME_STATE_PLAY, 60));
        settleFade();
        EXPECT_EQ(game->getPlayer()->mHealth, 1.0f) << "he starts unhurt";
        for (int i = 0; i < 120; i++)
            frame();
        EXPECT_TRUE(log.contains("Loading: "));
        EXPECT_EQ(log.errorCount(), 0u);
        return game->getPlayer()->mHealth;
    }

    ScratchFolder scratch;
};

} // namespace

TEST_F(PlayExplosionShieldTest, ARockWallBetweenHimAndTheBlastLeavesThePlayerUnhurt)
{
    EXPECT_EQ(healthAfterTheBlast(true), 1.0f) << "the wall shields him";
}

TEST_F(PlayExplosionShieldTest, TheSameBlastInTheOpenHurtsHim)
{
    EXPECT_LT(healthAfterTheBlast(false), 0.9f) << "the charge went off within his reach";
}
