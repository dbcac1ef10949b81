/*
 * Runs an in-world screen: a curved surface mesh, a scripted interface made by a registered
 * factory, and the record that saves both their settings. setup turns the plain fields into a
 * camera and an interface, so it has to run after the fields are filled, as load does. From then
 * on tick and fixedUpdate drive the interface while the screen is enabled. The placement is
 * relative to a parent shape if there is one, and the world otherwise.
 */
#include "world/entity/screen.h"

#include <algorithm>
#include <cmath>

#include "tlib/base/tbinary.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tresource.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "world/entity/shape.h"
#include "world/scene/scene.h"
#include "world/scene/scene_host.h"

namespace {

// While this is null, setup leaves a screen without an interface, and the other methods check for
// that.
ScreenUiFactory g_screenUiFactory = nullptr;

uint32_t clampResolution(uint32_t v)
{
    // A value read from a file as negative arrives here as a huge unsigned one: it is the top.
    return std::clamp<uint32_t>(v, 1u, Screen::kMaxResolution);
}

} // namespace

void setScreenUiFactory(ScreenUiFactory factory)
{
    g_screenUiFactory = factory;
}

ScreenUiFactory screenUiFactory()
{
    return g_screenUiFactory;
}

Screen::Screen(Entity* parent) : Entity(EntityKind::Screen, parent) {}

Screen::~Screen()
{
    delete mUi;
    // The GPU may still read the picture this frame: it goes through the deferred deleter.
    if (fbo)
        releaseFbo(fbo);
}

// May be called again: the old interface is deleted and a new one made. The resolution is clamped
// first because the camera, the factory and the cursor all use it, and a size of 0 becomes 1.
void Screen::setup()
{
    resolution[0] = clampResolution(resolution[0]);
    resolution[1] = clampResolution(resolution[1]);
    camera.setOrthographic(int(resolution[0]), int(resolution[1]), -1.0f, 1.0f);

    delete mUi;
    mUi = nullptr;
    if (ScreenUiFactory factory = screenUiFactory()) {
        mUi = factory(*this);
        // A failed script only logs a warning; the interface object stays and keeps being ticked.
        if (mUi && !scriptPath.isEmpty() && !mUi->load(scriptPath))
            TLog::printf(LOG_WARNING, "Screen: the script \"%s\" did not load; the screen stays black",
                         script.c_str());
    }

    if (interactive && mUi)
        mUi->placeCursor(float(resolution[0] / 2), float(resolution[1] / 2));
}

void Screen::buildSurface(TMesh& mesh, const TVec2& size, float bulge)
{
    mesh.clear();
    mesh.format.addAttribute("aPosition", TVertexFormat::kFloat, 3);
    mesh.format.addAttribute("aNormal", TVertexFormat::kFloat, 3);
    mesh.format.addAttribute("aTexCoord", TVertexFormat::kFloat, 2);
    mesh.vertices.init(1024, &mesh.format, false, false);
    mesh.indices.reset(1024, false, false);

    constexpr int W = kGridColumns, H = kGridRows;
    // Grid position to a point in the screen's frame. r2 runs from 0 at the centre to 2 at the
    // corners, so the centre stands out by the full bulge, the middle of each edge by half of it,
    // and the corners by nothing.
    auto position = [&](int k, int j) {
        const float u = float(k) / float(W - 1), v = float(j) / float(H - 1);
        const float r2 = (2.0f * u - 1.0f) * (2.0f * u - 1.0f) + (2.0f * v - 1.0f) * (2.0f * v - 1.0f);
        return TVec3((u - 0.5f) * size.x, (v - 0.5f) * size.y, (1.0f - r2 * 0.5f) * bulge);
    };
    for (int j = 0; j < H; j++) {
        for (int k = 0; k < W; k++) {
            const TVec3 p = position(k, j);
            // A missing neighbour at the edge is the existing one mirrored through the vertex,
            // so the edge normals continue the curve instead of bending.
            const TVec3 left = k > 0 ? position(k - 1, j) : p * 2.0f - position(k + 1, j);
            const TVec3 right = k < W - 1 ? position(k + 1, j) : p * 2.0f - position(k - 1, j);
            const TVec3 down = j > 0 ? position(k, j - 1) : p * 2.0f - position(k, j + 1);
            const TVec3 up = j < H - 1 ? position(k, j + 1) : p * 2.0f - position(k, j - 1);
            // Right crossed with up points to +Z, the side the screen is seen from.
            TVec3 n = (right - left).cross(up - down);
            const float length = n.length();
            // A surface with no width and no bulge has no direction to normalise, so it falls back
            // to facing +Z.
            n = length > 0.0f ? n / length : TVec3(0.0f, 0.0f, 1.0f);
            mesh.vertices.addVertex();
            mesh.vertices.attribute3f(p.x, p.y, p.z);
            mesh.vertices.attribute3f(n.x, n.y, n.z);
            mesh.vertices.attribute2f(float(k) / float(W - 1), float(j) / float(H - 1));
        }
    }
    for (int j = 0; j < H - 1; j++) {
        for (int k = 0; k < W - 1; k++) {
            // Vertices were added row by row, so the one above i is i + W. Both triangles run
            // counter-clockwise seen from +Z, matching the normals.
            const uint32_t i = uint32_t(W * j + k);
            mesh.indices.addTriangle(i, i + 1, i + W + 1);
            mesh.indices.addTriangle(i + W + 1, i + W, i);
        }
    }
}

// A disabled screen keeps its last drawPosition and its interface stands still.
void Screen::tick(float dt, const GameInput& input, bool playerScreen)
{
    if (!enabled)
        return;
    drawPosition = getWorldTransform().pos;
    if (mUi)
        mUi->tick(*this, dt, input, playerScreen);
}

void Screen::fixedUpdate(float dt)
{
    if (enabled && mUi)
        mUi->update(dt);
}

Shape* Screen::getParentShape() const
{
    return static_cast<Shape*>(findAncestorOfKind(EntityKind::Shape));
}

// Under a shape, transform is a placement in the shape's frame and follows it; without one it is
// already in world space.
TTransform Screen::getWorldTransform() const
{
    if (const Shape* shape = getParentShape())
        return shape->getWorldTransform().toParent(transform);
    return transform;
}

TTransform Screen::getRenderTransform()
{
    // Builds on the shape's render transform instead of its world transform, so the picture stays
    // fixed to the shape as drawn.
    if (Shape* shape = getParentShape())
        return shape->getRenderTransform().toParent(transform);
    return transform;
}

void Screen::setEnabled(bool on)
{
    // Sounds must be stopped here, since tick and fixedUpdate no longer reach the interface once
    // the screen is off.
    if (!on && mUi)
        mUi->stopUiSounds();
    enabled = on;
    // The host is told after enabled has changed, and on every call, even if the state was already
    // the same.
    if (Scene* scene = gameScene())
        if (SceneHost* host = scene->host())
            host->screenSwitched(*this, on);
}

TTransform Screen::playerViewTransform(float viewWidth, float viewHeight, int windowHeight) const
{
    const float margin = windowHeight > 800 ? 0.06f : 0.03f;
    float distance = 0.0f;
    // The view sizes are what the viewer sees at distance 1. A 1.0 by 0.5 screen with margin 0.06
    // and a view of 2 by 1 needs 0.53 for the width and 0.56 for the height; the larger is taken
    // so both fit. An empty view leaves the distance at 0.
    if (viewWidth > 0.0f && viewHeight > 0.0f)
        distance = std::max((size.x + margin) / viewWidth, (size.y + margin) / viewHeight);
    TTransform view = getWorldTransform();
    view.pos += view.rotateVector(TVec3(0.0f, 0.0f, distance));
    return view;
}

void Screen::save(BinWriter& w)
{
    Entity::save(w);
    w.writeTransform(transform);
    w.writeVec2(size);
    w.writeFloat(bulge);
    // Stored signed; load casts back to unsigned, so a negative width turns into a huge one that
    // setup clamps to the maximum.
    w.writeInt32(int32_t(resolution[0]));
    w.writeInt32(int32_t(resolution[1]));
    // Only the script's name as given is saved; the resolved path is worked out afresh by load.
    w.writeString(script);
    w.writeBool(enabled);
    w.writeBool(interactive);
    for (float v : {emissive, fxraster, fxca, fxnoise, fxglitch})
        w.writeFloat(v);
}

bool Screen::load(BinReader& r)
{
    if (!Entity::load(r))
        return false;
    r.readTransform(transform);
    r.readVec2(size);
    r.readFloat(bulge);
    int32_t width = 0, height = 0;
    r.readInt32(width);
    r.readInt32(height);
    resolution[0] = uint32_t(width);
    resolution[1] = uint32_t(height);
    r.readString(script);
    r.readBool(enabled);
    r.readBool(interactive);
    // The same five values in the same order as save writes them; changing one list means changing
    // the other.
    for (float* v : {&emissive, &fxraster, &fxca, &fxnoise, &fxglitch})
        r.readFloat(*v);
    if (r.hasError())
        return false;
    TString stored;
    resolveSavedResourcePath(script, stored, scriptPath, r.version, TString());
    // With no resolved path the saved name itself is tried, so a missing script still reaches the
    // warning in setup.
    if (scriptPath.isEmpty())
        scriptPath = script;
    // A trial read loads no interface script.
    if (!r.trial)
        setup();
    return true;
}
