// Screens: the surface grid with its bulge and normals, resolution clamping, the view that
// shows a screen filling the camera, the saved record, and the hosted script's life through a
// host factory that records what the screen asks of it.
#include <gtest/gtest.h>

#include <cmath>

#include "entity_world.h"
#include "tlib/base/tbinary.h"
#include "tlib/base/tstream.h"
#include "world/entity/screen.h"

namespace {

using ScreenEntityTest = EntityWorld;

// The i-th vertex of the surface: position and normal.
void surfaceVertex(const TMesh& mesh, int i, TVec3& position, TVec3& normal)
{
    const float* v = reinterpret_cast<const float*>(mesh.vertices.data + size_t(i) * mesh.format.stride);
    position = TVec3(v[0], v[1], v[2]);
    normal = TVec3(v[3], v[4], v[5]);
}

struct RecordingHost : ScreenUiHost {
    static inline int made = 0, loads = 0, ticks = 0, updates = 0, stops = 0;
    static inline TString loaded;
    static inline TVec2 placed{-1.0f, -1.0f};
    bool load(const TString& path) override
    {
        loads++;
        loaded = path;
        return true;
    }
    void tick(Screen&, float, const GameInput&, bool) override { ticks++; }
    void update(float) override { updates++; }
    void draw(TFbo*, int, int, const TCamera&) override {}
    TVec2 cursor() const override { return placed; }
    void placeCursor(float x, float y) override { placed = TVec2(x, y); }
    void resetInput() override {}
    bool hasUi() const override { return true; }
    void stopUiSounds() override { stops++; }
};

ScreenUiHost* makeRecordingHost(Screen&)
{
    RecordingHost::made++;
    return new RecordingHost;
}

} // namespace

TEST_F(ScreenEntityTest, TheSurfaceBulgesFromItsCentreAndKeepsItsGridWhenFlat)
{
    TMesh mesh;
    Screen::buildSurface(mesh, TVec2(1.0f, 0.5f), 0.1f);
    ASSERT_EQ(mesh.vertices.count, uint32_t(Screen::kGridColumns * Screen::kGridRows));
    ASSERT_EQ(mesh.indices.count, uint32_t((Screen::kGridColumns - 1) * (Screen::kGridRows - 1) * 6));
    // With an odd count of neither axis the centre lies between vertices: check the analytic
    // bulge at the corners, edge middles (nearest vertex) and that every normal faces forward.
    TVec3 p, n;
    surfaceVertex(mesh, 0, p, n);
    EXPECT_NEAR(p.x, -0.5f, 1e-6f);
    EXPECT_NEAR(p.y, -0.25f, 1e-6f);
    EXPECT_NEAR(p.z, 0.0f, 1e-6f) << "corners do not bulge";
    for (int i = 0; i < int(mesh.vertices.count); i++) {
        surfaceVertex(mesh, i, p, n);
        const float u = 2.0f * (p.x / 1.0f), v = 2.0f * (p.y / 0.5f);
        EXPECT_NEAR(p.z, (1.0f - (u * u + v * v) * 0.5f) * 0.1f, 1e-5f);
        EXPECT_NEAR(n.length(), 1.0f, 1e-4f);
        EXPECT_GT(n.z, 0.5f);
    }
    // The middle of the left edge (u = 0, v = 0.5 when rows are odd-spaced: nearest row) is
    // about half the centre's bulge.
    surfaceVertex(mesh, Screen::kGridColumns * 7, p, n);
    EXPECT_NEAR(p.z, 0.05f, 0.005f);

    // Flat and zero-sized surfaces still get their whole grid, normals straight ahead.
    for (TVec2 size : {TVec2(1.0f, 1.0f), TVec2(0.0f, 0.0f)}) {
        Screen::buildSurface(mesh, size, 0.0f);
        ASSERT_EQ(mesh.vertices.count, uint32_t(Screen::kGridColumns * Screen::kGridRows));
        surfaceVertex(mesh, 100, p, n);
        EXPECT_EQ(p.z, 0.0f);
        EXPECT_EQ(n, TVec3(0.0f, 0.0f, 1.0f));
    }
}

TEST_F(ScreenEntityTest, SetupClampsTheResolutionAndHostsTheScript)
{
    setScreenUiFactory(makeRecordingHost);
    RecordingHost::made = RecordingHost::loads = RecordingHost::ticks = RecordingHost::updates = 0;
    RecordingHost::stops = 0;
    RecordingHost::placed = TVec2(-1.0f, -1.0f);
    Screen* screen = new Screen(nullptr);
    screen->resolution[0] = 4096;
    screen->resolution[1] = 0;
    screen->script = "ui/terminal.lua";
    screen->scriptPath = "data/ui/terminal.lua";
    screen->interactive = true;
    screen->setup();
    EXPECT_EQ(screen->resolution[0], 2048u);
    EXPECT_EQ(screen->resolution[1], 1u);
    EXPECT_EQ(RecordingHost::made, 1);
    EXPECT_EQ(RecordingHost::loaded, "data/ui/terminal.lua");
    EXPECT_EQ(RecordingHost::placed, TVec2(1024.0f, 0.0f)) << "an interactive screen's cursor starts in the middle";
    // A value read as negative arrives as a huge unsigned one: the top.
    screen->resolution[0] = uint32_t(-5);
    screen->setup();
    EXPECT_EQ(screen->resolution[0], 2048u);
    EXPECT_EQ(RecordingHost::made, 2) << "a second setup replaces the host";

    // The scene ticks and steps screens, except those switched off or tagged "disabled".
    scene.update(1.0f / 60.0f);
    EXPECT_EQ(RecordingHost::updates, 1);
    screen->setEnabled(false);
    EXPECT_EQ(RecordingHost::stops, 1) << "switching off silences the screen's UI sounds";
    scene.update(1.0f / 60.0f);
    EXPECT_EQ(RecordingHost::updates, 1);
    screen->setEnabled(true);
    screen->setTag("disabled", "");
    scene.update(1.0f / 60.0f);
    EXPECT_EQ(RecordingHost::updates, 1);

    // The player's screen is kept by handle: a deleted screen is no longer in use.
    scene.setPlayerScreen(screen);
    EXPECT_EQ(scene.playerScreen(), screen);
    delete screen;
    EXPECT_EQ(scene.playerScreen(), nullptr);
    setScreenUiFactory(nullptr);
}

TEST_F(ScreenEntityTest, ThePlayerViewFillsTheCameraOnTheTighterAxis)
{
    Screen screen(nullptr);
    screen.size = TVec2(1.0f, 0.5f);
    screen.transform = TTransform(TVec3(2, 1, 0), TQuat::fromAxisAngle(kAxisY, -1.5707963f));
    // A view 2 wide and 1 high at unit depth on a 1,000-pixel window: (1 + 0.06) / 2 against
    // (0.5 + 0.06) / 1, the larger.
    TTransform view = screen.playerViewTransform(2.0f, 1.0f, 1000);
    EXPECT_NEAR((view.pos - screen.transform.pos).length(), 0.56f, 1e-5f);
    EXPECT_NEAR(view.pos.x, 2.0f - 0.56f, 1e-5f) << "in front of the screen, along its facing";
    // Smaller windows keep a smaller margin.
    view = screen.playerViewTransform(2.0f, 1.0f, 720);
    EXPECT_NEAR((view.pos - screen.transform.pos).length(), 0.53f, 1e-5f);
}

TEST_F(ScreenEntityTest, TheRecordRoundTripsAndDamagedOnesAreRefused)
{
    Screen a(nullptr);
    a.transform = TTransform(TVec3(1, 2, 3), TQuat::fromAxisAngle(kAxisY, 0.4f));
    a.size = TVec2(0.7f, 0.45f);
    a.bulge = 0.02f;
    a.resolution[0] = 640;
    a.resolution[1] = 400;
    a.script = "ui/terminal.lua";
    a.enabled = false;
    a.interactive = true;
    a.emissive = 2.0f, a.fxraster = 0.1f, a.fxca = 0.2f, a.fxnoise = 0.3f, a.fxglitch = 0.4f;
    TMemoryStream stream;
    {
        BinWriter w(stream);
        a.save(w);
    }
    const int64_t size = stream.getSize();
    stream.setReadPos(0);
    Screen b(nullptr);
    BinReader r(stream);
    ASSERT_TRUE(b.load(r));
    EXPECT_EQ(b.transform.pos, a.transform.pos);
    EXPECT_EQ(b.size, a.size);
    EXPECT_EQ(b.bulge, a.bulge);
    EXPECT_EQ(b.resolution[0], 640u);
    EXPECT_EQ(b.resolution[1], 400u);
    EXPECT_EQ(b.script, a.script);
    EXPECT_FALSE(b.enabled);
    EXPECT_TRUE(b.interactive);
    for (auto field : {&Screen::emissive, &Screen::fxraster, &Screen::fxca, &Screen::fxnoise, &Screen::fxglitch})
        EXPECT_EQ(b.*field, a.*field);
    // Loading sets it up: the picture's camera spans the resolution.
    TCamera expected;
    expected.setOrthographic(640, 400, -1.0f, 1.0f);
    for (int k = 0; k < 16; k++)
        EXPECT_EQ(b.camera.projection().m[k], expected.projection().m[k]) << "loading sets it up";

    // Every cut short of the whole record fails instead of making a half screen.
    for (int64_t cut : {int64_t(8), size / 2, size - 1}) {
        TMemoryStream partial;
        partial.write(stream.getData(), uint64_t(cut));
        partial.setReadPos(0);
        Screen c(nullptr);
        BinReader rc(partial);
        EXPECT_FALSE(c.load(rc)) << "cut at " << cut;
    }
}
