// The game played end to end, headless on the software OpenGL driver: the real game object with
// the checkout's data folder, driven by the window's input events from the splash through the
// menu's Play into the demo level, whose script enables the player's tools. There he picks the
// rifle and then the sledge with the number keys and, with the left button, shoots and strikes
// the wooden front wall of the house where he looks; the pieces fall and come to rest, the frame
// shows the hole and nothing else changed, and the run ends through the menu's Quit with its
// settings and progress files on disk. Fixed frame length and random seed.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/game.h"
#include "audio/soundmanager.h"
#include "game/player.h"
#include "game_test_support.h"
#include "script/scriptcore.h"
#include "tlib/base/tfilemanager.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/trandom.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"
#include "tlib/gfx/timagecoder_png.h"
#include "tlib/gfx/trenderer_factory.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/scene/filter.h"
#include "world/particles/particlesystem.h"
#include "world/scene/scene.h"
#include "world/vox/material_sound.h"
#include "world/vox/palette.h"

namespace {

constexpr int kWidth = HeadlessGameTest::kWidth;
constexpr int kHeight = HeadlessGameTest::kHeight;

// Where every voxel of the scene sits: the world position of its centre in millimetres and its
// palette index, sorted. A voxel held twice shows as two equal positions. Only the shapes that
// stay where they are when `held` is given, the tool in the player's hand left out: what falls
// moves within the frame that cut it, and the tool swings.
struct VoxelAt {
    std::array<long, 3> at;
    uint8_t index;
    bool operator<(const VoxelAt& o) const { return at < o.at || (at == o.at && index < o.index); }
};

std::vector<VoxelAt> census(const Scene& scene, const Body* held = nullptr)
{
    std::vector<VoxelAt> out;
    for (Entity* e : scene.kindList(EntityKind::Shape)) {
        const Shape* shape = static_cast<const Shape*>(e);
        const VoxelObject* g = shape->grid;
        if (!g || g->isEmpty())
            continue;
        if (held && shape->getBody() && (shape->getBody()->dynamic || shape->getBody() == held))
            continue;
        const TTransform world = shape->getWorldTransform();
        for (int32_t z = 0; z < g->sizeZ; z++)
            for (int32_t y = 0; y < g->sizeY; y++)
                for (int32_t x = 0; x < g->sizeX; x++) {
                    const uint8_t v = g->voxels[g->indexOf(x, y, z)];
                    if (!v)
                        continue;
                    const TVec3 p = world.transformPoint((TVec3(float(x), float(y), float(z)) + TVec3(0.5f, 0.5f, 0.5f)) *
                                                         g->voxelSize);
                    out.push_back({{std::lround(p.x * 1000.0f), std::lround(p.y * 1000.0f), std::lround(p.z * 1000.0f)}, v});
                }
    }
    std::sort(out.begin(), out.end());
    return out;
}

int64_t voxelsOf(const TArray<Body*>& bodies)
{
    int64_t n = 0;
    for (const Body* body : bodies)
        for (Entity* c = body->firstChild; c; c = c->nextSibling)
            if (c->kind == EntityKind::Shape && static_cast<Shape*>(c)->grid)
                n += static_cast<Shape*>(c)->grid->countNonEmptyVoxels();
    return n;
}

// Every key below `key` with its text, depth first.
void collectKeys(Registry& registry, const TString& key, std::vector<std::pair<std::string, std::string>>& out)
{
    TArray<TString> children;
    registry.listKeys(key, children);
    if (children.isEmpty())
        out.emplace_back(key.c_str(), registry.getString(key).c_str());
    for (const TString& child : children)
        collectKeys(registry, key + "." + child, out);
}

using Image = std::vector<uint8_t>;

class PlayTest : public HeadlessGameTest {
protected:
    // The centre of the n-th button of a screen's column, from the script's globals of its top
    // and its step in canvas units, in pixels.
    static void buttonCentre(ScriptCore* screen, const char* top, const char* step, int n, int& x, int& y)
    {
        const float scale = float(kHeight) / 1080.0f;
        x = kWidth / 2;
        y = int((screen->mLua.getGlobalFloat(top) + float(n) * screen->mLua.getGlobalFloat(step)) * scale);
    }
    void menuButton(int n, int& x, int& y) { buttonCentre(game->getMenuScreen(), "BUTTONS_Y", "BUTTON_STEP", n, x, y); }
    void pauseButton(int n, int& x, int& y)
    {
        buttonCentre(game->getHudScreen(), "PAUSE_BUTTONS_Y", "PAUSE_BUTTON_STEP", n, x, y);
    }

    // The game's target, read back: rows from the top.
    Image readFrame()
    {
        Image rgb(size_t(kWidth) * kHeight * 3);
        gl->setFbo(game->getMainTarget(), -1, nullptr);
        EXPECT_EQ(gl->readPixels(0, 0, kWidth, kHeight, rgb.data()), 0);
        Image top(rgb.size());
        for (int y = 0; y < kHeight; y++)
            memcpy(&top[size_t(y) * kWidth * 3], &rgb[size_t(kHeight - 1 - y) * kWidth * 3], size_t(kWidth) * 3);
        maybeWrite(top);
        return top;
    }
    // A look at the frames when SKV_PLAY_PNG names a file prefix.
    void maybeWrite(const Image& image)
    {
        const char* prefix = getenv("SKV_PLAY_PNG");
        if (!prefix || !*prefix)
            return;
        TFileOutputStream out(TString(prefix) + TString::format("%d", shots++) + ".png", false);
        TPngEncoder png;
        png.setAlpha(false);
        png.begin(&out, kWidth, kHeight);
        png.encode(image.data(), false);
        out.close();
    }

    // What the player looks at: the eye, the view direction and the first voxel along it.
    bool lookedAt(TVec3& eye, TVec3& dir, TVec3& hit, Shape*& shape)
    {
        const TCamera& cam = game->getGameCamera();
        dir = cam.screenToDirection(float(kWidth) * 0.5f, float(kHeight) * 0.5f, kWidth, kHeight);
        eye = game->getPlayer()->mCameraTransform.pos;
        float distance = 0.0f;
        Filter all;
        Material material;
        const bool found = game->getScene()->raycast(eye, dir, 50.0f, all, &distance, nullptr, &shape, &material, nullptr);
        hit = eye + dir * distance;
        return found;
    }

    int shots = 0;
};

// Pixels of two frames that differ by more than `tolerance` in a channel, inside and outside
// the box [x0, x1) x [y0, y1).
struct Changes {
    int inside = 0;
    int outside = 0;
};
Changes changedPixels(const Image& a, const Image& b, int x0, int y0, int x1, int y1, int tolerance)
{
    Changes c;
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
            const uint8_t* p = &a[(size_t(y) * kWidth + x) * 3];
            const uint8_t* q = &b[(size_t(y) * kWidth + x) * 3];
            bool changed = false;
            for (int i = 0; i < 3; i++)
                changed = changed || std::abs(int(p[i]) - int(q[i])) > tolerance;
            if (!changed)
                continue;
            (x >= x0 && x < x1 && y >= y0 && y < y1 ? c.inside : c.outside)++;
        }
    return c;
}

// As changedPixels, after taking out the change of the whole picture's exposure: the automatic
// exposure eases towards the changed picture, which moves every pixel along the tone curve. A
// straight line per channel, fitted over the pixels outside the box, maps `a` onto `b` first.
Changes changedPixelsBeyondExposure(const Image& a, const Image& b, int x0, int y0, int x1, int y1, int tolerance)
{
    Image mapped(a.size());
    for (int i = 0; i < 3; i++) {
        double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++) {
                if (x >= x0 && x < x1 && y >= y0 && y < y1)
                    continue;
                const double u = a[(size_t(y) * kWidth + x) * 3 + i], v = b[(size_t(y) * kWidth + x) * 3 + i];
                n++;
                sx += u;
                sy += v;
                sxx += u * u;
                sxy += u * v;
            }
        const double d = n * sxx - sx * sx;
        const double scale = d != 0.0 ? (n * sxy - sx * sy) / d : 1.0;
        const double offset = n > 0 ? (sy - scale * sx) / n : 0.0;
        for (size_t k = size_t(i); k < a.size(); k += 3)
            mapped[k] = uint8_t(std::clamp(std::lround(scale * a[k] + offset), 0l, 255l));
    }
    return changedPixels(mapped, b, x0, y0, x1, y1, tolerance);
}

// Pixels brighter than 80 in every channel (light text; the dim view has none) in the rows [y0, y1).
int brightPixels(const Image& image, int y0, int y1)
{
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, kHeight); y++)
        for (int x = 0; x < kWidth; x++) {
            const uint8_t* p = &image[(size_t(y) * kWidth + x) * 3];
            n += p[0] > 80 && p[1] > 80 && p[2] > 80;
        }
    return n;
}

// Light grey pixels (every channel above 120, channels within 40 of each other: the HUD's
// text) in the rows [y0, y1) of the middle half of the width, where the line is centred.
int greyTextPixels(const Image& image, int y0, int y1)
{
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, kHeight); y++)
        for (int x = kWidth / 4; x < kWidth * 3 / 4; x++) {
            const uint8_t* p = &image[(size_t(y) * kWidth + x) * 3];
            const int lo = std::min({p[0], p[1], p[2]}), hi = std::max({p[0], p[1], p[2]});
            n += lo > 120 && hi - lo < 40;
        }
    return n;
}

TEST_F(PlayTest, TheDemoLevelFromTheSplashToQuit)
{
    // The splash, skipped with a click; the menu's Play starts the demo level.
    ASSERT_TRUE(runUntil(GAME_STATE_SPLASH, 20));
    for (int i = 0; i < 5; i++)
        frame();
    click(kWidth / 2, kHeight / 2);
    ASSERT_TRUE(runUntil(GAME_STATE_MENU, 30));
    settleFade();
    int x, y;
    menuButton(0, x, y);
    click(x, y);
    ASSERT_EQ(game->getPendingState(), GAME_STATE_LOADING);
    ASSERT_TRUE(runUntil(GAME_STATE_PLAY, 60));
    EXPECT_EQ(game->currentLevel().id, "demo");
    EXPECT_FALSE(log.contains("Load error"));
    Scene& scene = *game->getScene();

    // Frames of two fixed steps from here on; the table that drops as the level starts settles.
    clock.next = 2.0 * Game::kFixedStep;
    settleFade();
    for (int i = 0; i < 20; i++)
        frame();

    // W held for a third of a second walks the player two metres or so towards the house, within
    // the sledge's reach of its wall, and he stops when it is let go.
    const TVec3 start = game->getPlayer()->mTransform.pos;
    int forward = 0;
    ASSERT_TRUE(keyCodeFromName("w", forward));
    input.onKeyDown(forward);
    for (int i = 0; i < 11; i++)
        frame();
    input.onKeyUp(forward);
    for (int i = 0; i < 20; i++)
        frame();
    const TVec3 walked = game->getPlayer()->mTransform.pos - start;
    EXPECT_GT(walked.z, 0.8f) << "towards the house";
    EXPECT_LT(walked.z, 3.0f);
    EXPECT_LT(std::fabs(walked.x), 0.1f);
    const Image arrived = readFrame();
    // Beside the crosshair the wooden front wall shows in its brown, not black.
    std::array<int, 3> wallColour{0, 0, 0};
    for (int yy = kHeight / 2 + 10; yy < kHeight / 2 + 20; yy++)
        for (int xx = kWidth / 2 + 10; xx < kWidth / 2 + 20; xx++)
            for (int i = 0; i < 3; i++)
                wallColour[i] += arrived[(size_t(yy) * kWidth + xx) * 3 + i];
    EXPECT_GT(wallColour[0], 100 * 4) << "the wall is lit";
    EXPECT_GT(wallColour[0], wallColour[1]);
    EXPECT_GT(wallColour[1], wallColour[2]);
    // The HUD drew its light grey welcome line at the bottom: its rows hold more such pixels
    // than the same height of the daylit view just above them.
    const int line = kHeight * (1080 - 80) / 1080;
    EXPECT_GT(greyTextPixels(arrived, line - kHeight / 40, line + kHeight / 40),
              greyTextPixels(arrived, line - 3 * kHeight / 40, line - kHeight / 40) + 10);

    TVec3 eye, dir, target;
    Shape* wall = nullptr;
    ASSERT_TRUE(lookedAt(eye, dir, target, wall)) << "the player looks at the house";
    const int32_t soundGroup = wall->getSoundMaterial();
    SoundManager& sound = *game->getSoundManager();

    // The level's script enabled the player's tools; key 3 steps through the shotgun and the
    // gun of its group to the rifle.
    Registry& tools = *game->getRegistry();
    for (const char* tool : {"sledge", "gun", "shotgun", "rifle", "pipebomb", "rocket"})
        EXPECT_TRUE(tools.getBool(TString("game.tool.") + tool + ".enabled")) << tool;
    const int32_t selects = sound.toolSelect.lastTick;
    std::vector<std::string> picked;
    for (int i = 0; i < 3 && tools.getString("game.player.tool") != "rifle"; i++) {
        key("3");
        picked.push_back(tools.getString("game.player.tool").c_str());
    }
    EXPECT_EQ(picked, (std::vector<std::string>{"shotgun", "gun", "rifle"}));
    EXPECT_NE(sound.toolSelect.lastTick, selects) << "the selection clicked";
    const int32_t rounds = tools.getInt("game.tool.rifle.ammo");
    ASSERT_GT(rounds, 1) << "the level gave the rifle rounds";

    // The rifle's shot, with the left button: it cuts the wall where the crosshair is.
    const int32_t brokenAtStart = scene.brokenVoxels;
    input.onButtonDown(1);
    frame();
    input.onButtonUp(1);
    for (int i = 0; i < 5 && scene.brokenVoxels == brokenAtStart; i++)
        frame();
    EXPECT_GT(scene.brokenVoxels, brokenAtStart) << "the bullet cut the wall";
    EXPECT_EQ(tools.getInt("game.tool.rifle.ammo"), rounds - 1) << "one round spent";
    EXPECT_GT(sound.rifle.lastVolume, 0.0f) << "the rifle sounded";
    float impactVolume = 0.0f;
    for (const SoundBank& bank : sound.hitBanks[soundGroup])
        impactVolume += bank.lastVolume;
    EXPECT_GT(impactVolume, 0.0f) << "the impact sounded";

    // The sledge, from key 1, swung at the same spot once the rifle's recoil has passed: nothing
    // lost, nothing doubled, and what it knocks out of the wall falls as pieces.
    key("1");
    EXPECT_EQ(tools.getString("game.player.tool"), "sledge");
    for (int i = 0; i < 40 && game->getPlayer()->mCooldown > 0.0f; i++)
        frame();
    ASSERT_LE(game->getPlayer()->mCooldown, 0.0f);
    // The rifle's dust and chips settle first: the frames compare the wall, not the dust; and
    // the HUD's lines that come and go have gone: the welcome and the list of the sledge's group
    // shown while he picks.
    for (int i = 0; i < 120 && scene.particles->getParticleCount() > 0; i++)
        frame();
    ScriptCore* hud = game->getHudScreen();
    for (int i = 0; i < 180 && (tools.getBool("game.player.toolselect") || hud->mLua.getGlobalString("message") != ""); i++)
        frame();
    // The frame before the blow, the rifle's recoil in the view and the sledge in the hand.
    const Image before = readFrame();
    std::vector<int32_t> bodiesBefore;
    for (Entity* e : scene.kindList(EntityKind::Body))
        bodiesBefore.push_back(e->handle);
    std::sort(bodiesBefore.begin(), bodiesBefore.end());
    const std::vector<VoxelAt> voxelsBefore = census(scene);
    const std::vector<VoxelAt> fixedBefore = census(scene, game->getPlayer()->mToolBody);
    const int32_t brokenBefore = scene.brokenVoxels;
    auto lastHit = [&] {
        int32_t tick = 0;
        for (const SoundBank& bank : sound.hitBanks[soundGroup])
            tick = std::max(tick, bank.lastTick);
        return tick;
    };
    const int32_t hitBefore = lastHit();
    input.onButtonDown(1);
    frame();
    input.onButtonUp(1);
    EXPECT_GT(sound.sledge.lastVolume, 0.0f) << "the sledge's swing sounded";
    for (int i = 0; i < 10 && scene.brokenVoxels == brokenBefore; i++)
        frame();
    ASSERT_GT(scene.brokenVoxels, brokenBefore) << "the sledge cut the wall";
    EXPECT_GT(lastHit(), hitBefore) << "the sledge's impact sounded";
    const std::vector<VoxelAt> voxelsAfter = census(scene);
    TArray<Body*> debris;
    for (Entity* e : scene.kindList(EntityKind::Body))
        if (!std::binary_search(bodiesBefore.begin(), bodiesBefore.end(), e->handle))
            debris.push(static_cast<Body*>(e));
    EXPECT_TRUE(std::adjacent_find(voxelsAfter.begin(), voxelsAfter.end(), [](const VoxelAt& a, const VoxelAt& b) {
                    return a.at == b.at;
                }) == voxelsAfter.end())
        << "a voxel position held twice";
    const std::vector<VoxelAt> fixedAfter = census(scene, game->getPlayer()->mToolBody);
    EXPECT_TRUE(std::includes(fixedBefore.begin(), fixedBefore.end(), fixedAfter.begin(), fixedAfter.end()))
        << "voxels appeared or changed their material";
    // Most of what broke came out of the wall; a loose body beside it may lose a few voxels to
    // the same blow, which the count over every voxel below still accounts for.
    EXPECT_GE(int64_t(fixedBefore.size()) - int64_t(fixedAfter.size()),
              int64_t(scene.brokenVoxels - brokenBefore) * 9 / 10)
        << "what broke came out of the wall";
    EXPECT_EQ(int64_t(scene.brokenVoxels - brokenBefore),
              int64_t(voxelsBefore.size()) - int64_t(voxelsAfter.size()) + voxelsOf(debris));
    ASSERT_GT(debris.count(), 0) << "the blow knocked pieces out";
    float breakVolume = 0.0f;
    for (const SoundBank& bank : sound.breakBanks[soundGroup])
        breakVolume += bank.lastVolume;
    EXPECT_GT(breakVolume, 0.0f) << "the wall's break sounded";

    // A piece knocked out falls and comes to rest on the ground within a few seconds.
    TArray<int32_t> handles;
    for (Body* b : debris)
        handles.push(b->handle);
    auto restingPieces = [&] {
        int n = 0;
        for (int32_t h : handles)
            if (const Body* b = static_cast<const Body*>(scene.getEntity(h)))
                n += b->dynamic && !b->isAwake() && b->getWorldBounds().min.y < 0.05f;
        return n;
    };
    int steps = 0;
    for (; steps < 240 && restingPieces() == 0; steps += 2)
        frame();
    EXPECT_GE(restingPieces(), 1) << "no piece at rest on the ground after " << steps << " steps";

    // The frame shows the blow's hole and what fell from it below, and nothing else changed
    // (once the blow's dust has settled).
    for (int i = 0; i < 120 && scene.particles->getParticleCount() > 0; i++)
        frame();
    const Image after = readFrame();
    const TCamera& cam = game->getGameCamera();
    const TVec2 struck = cam.projectToScreen(target, kWidth, kHeight);
    const float radius = (cam.projectToScreen(target + TVec3(1.0f, 0.0f, 0.0f), kWidth, kHeight) - struck).length();
    const float reach = radius + 4.0f;
    const int x0 = int(struck.x - reach), x1 = int(struck.x + reach);
    const int y0 = int(struck.y - reach);
    const Changes changed = changedPixelsBeyondExposure(before, after, x0, y0, x1, kHeight, 8);
    // Through the hole the house's dark inside shows, close to the shaded wall in places: a good
    // part of the blow's disc changes, not all of it.
    EXPECT_GT(changed.inside, int(3.14159f * radius * radius / 8.0f)) << "the hole shows";
    EXPECT_LE(changed.outside, kWidth * kHeight / 200) << "pixels changed away from the hole";

    // Escape pauses; the HUD's pause menu (Resume, Controls, Main menu, Quit) leads to the main
    // menu, and its Quit ends the run.
    key("esc");
    EXPECT_TRUE(game->isPaused());
    pauseButton(2, x, y);
    const Image paused = readFrame();
    EXPECT_GT(brightPixels(paused, y - kHeight / 40, y + kHeight / 40), 10) << "the pause menu's labels";
    const int titleY = int(game->getHudScreen()->mLua.getGlobalFloat("PAUSE_TITLE_Y") * float(kHeight) / 1080.0f);
    EXPECT_GT(brightPixels(paused, titleY - kHeight / 40, titleY + kHeight / 40), 10) << "the pause menu's title";
    click(x, y);
    ASSERT_TRUE(runUntil(GAME_STATE_MENU, 30)) << "the pause menu's Main menu";
    EXPECT_EQ(log.count("Level 'demo' ends, next state MENU: Menu() from "), 1u) << "the log says why";
    EXPECT_TRUE(log.contains("ui/hud.lua")) << "and who asked: the pause menu";
    settleFade();
    menuButton(2, x, y);
    click(x, y);
    ASSERT_TRUE(runUntil(GAME_STATE_QUIT, 30));
    EXPECT_EQ(device.quits, 1);

    // The run's settings and progress are on disk as the registry held them at the end, and
    // the seconds played since the last accounting are added as the game goes.
    Registry* registry = game->getRegistry();
    const float playedBefore = registry->getFloat("savegame.stats.totalplaytime");
    Registry options, savegame;
    std::vector<std::pair<std::string, std::string>> expected;
    collectKeys(*registry, "options", expected);
    collectKeys(*registry, "savegame", expected);
    ASSERT_GT(expected.size(), 10u);
    game.reset();
    files->drainWriteQueue();
    ASSERT_TRUE(options.loadXml("options", gameUserFile(false, "options.xml")));
    ASSERT_TRUE(savegame.loadXml("savegame", gameUserFile(true, "savegame.xml")));
    for (const auto& [key, value] : expected) {
        if (key == "savegame.stats.totalplaytime")
            continue;
        Registry& file = key.rfind("options", 0) == 0 ? options : savegame;
        EXPECT_EQ(file.getString(key.c_str()).c_str(), value) << key;
    }
    EXPECT_GE(savegame.getFloat("savegame.stats.totalplaytime"), playedBefore + 5.0f) << "the run lasted seconds";
    EXPECT_EQ(log.errorCount(), 0u);
}

}  // namespace
