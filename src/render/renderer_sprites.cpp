// Sprites and light glares: textured quads drawn into the composite after it is made, far to
// near, before exposure and the image chain. Sprites are asked for every frame by scripts and
// the player's tools (while the game is paused the last unpaused frame's sprites stay); every
// bright light facing the camera adds a glare whose strength follows, a little each frame, what
// a ray from the light towards the camera finds.
#include <algorithm>
#include <cmath>

#include "render/frustumculling.h"
#include "render/renderer.h"
#include "render/renderer_passes.h"
#include "shaders/hlsl/spritesbuffer.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tresumable_work.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/tgpu_resource.h"
#include "tlib/gfx/tpipeline.h"
#include "tlib/gfx/timage.h"
#include "tlib/gfx/tresource_image.h"
#include "tlib/gfx/trenderer_context.h"
#include "world/entity/light.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"

namespace {

// How far a glare's strength may move in one frame: a light that goes behind a wall fades
// out over about seven frames.
constexpr float kGlareRate = 0.15f;

float approach(float value, float target)
{
    return value + std::clamp(target - value, -kGlareRate, kGlareRate);
}

float saturate(float v)
{
    return std::clamp(v, 0.0f, 1.0f);
}

} // namespace

void Renderer::createSpritePipelines()
{
    for (int additive = 0; additive < 2; additive++) {
        for (int depth = 0; depth < 2; depth++) {
            TGfxPipelineDesc d;
            d.shaderName = "sprites";
            d.targetFormats[0] = TF_RG11B10_FLOAT;
            d.depthFormat = TF_D24_UNORM_S8_UINT;
            d.depthTest = depth == 1;
            d.depthWrite = false;
            d.depthFunc = TGfxPipelineDesc::kLessEqual;
            d.blendMode = additive ? TGfxPipelineDesc::kBlendAdditive : TGfxPipelineDesc::kBlendAlpha;
            d.parameters.push(TPipelineParameter::pushCbv(3));
            d.parameters.push(TPipelineParameter::table(mTextureLayout1));
            TGfxPipeline* p = makePipeline(d);
            replacePipeline(mSpritePipelines[additive * 2 + depth], p);
            // The glares: flares sized by their visible pixels on Direct3D 12; on OpenGL their
            // visibility is decided on the CPU and they are plain additive sprites.
            if (additive && !depth) {
                d.options = mIsD3D12 ? "LightFlares=1" : "";
                replacePipeline(mGlarePipeline, makePipeline(d));
            }
        }
    }
}

// ---- Requests ----------------------------------------------------------------------------------

void Renderer::drawSprite(const SpriteRequest& request)
{
    if (!request.texture)
        return;
    SpriteRequest r = request;
    TMat4 inverseView;
    mViewMatrix.inverse(inverseView);
    const TVec4 z = inverseView.column(2);
    // The camera looks along its -Z axis.
    r.viewDepth = (r.transform.pos - mCameraPosition).dot(TVec3(-z.x, -z.y, -z.z));
    mSprites.push(r);
}

void Renderer::drawMuzzleGlare(const TVec3& position, const TQuat& rotation, float size, const TColor& colour)
{
    SpriteRequest r;
    r.texture = mGlareTexture;
    r.width = size;
    r.height = size;
    r.transform = TTransform(position, rotation);
    // The glare's colour with its intensity as the additive weight.
    r.colour = colour;
    r.depthTest = 0;
    r.additive = 1;
    drawSprite(r);
}

namespace {

TTextureOptions spriteTextureOptions()
{
    TTextureOptions options;
    options.filter = 3;
    options.address = 1;
    options.generateMips = 1;
    return options;
}

TString spriteKey(const TString& path, ResourceOrigin origin)
{
    return origin == ResourceOrigin::User ? "user:" + path : path;
}

// Loads of one owner's sprites going on at once (each keeps a thread waiting between its
// slices); a further one starts when one of them is done, and no owner's can keep another's out.
constexpr int32_t kMaxPendingSpritesPerOwner = 2;

} // namespace

// A sprite's image decoded in slices: the work fills the image and its charge.
struct Renderer::PendingSprite {
    TCostAccount* account;
    TImage image;
    TImageCharge charge;
    bool loaded = false;
    TResumableWork work;
    PendingSprite(const TString& path, ResourceOrigin origin, TCostAccount* owner)
        : account(owner), work(owner, [this, path, origin] {
              loaded = loadContentImage(path, image, spriteTextureOptions().flipVertically != 0, origin, true, charge);
              return loaded;
          })
    {
    }
};

TTexture* Renderer::loadSprite(const TString& path, ResourceOrigin origin)
{
    const TString key = spriteKey(path, origin);
    if (TTexture** known = mSpriteTextures.findValue(key))
        return *known;
    TTexture* texture = loadTexture(mContext, path, spriteTextureOptions(), "Renderer::sprite", origin);
    if (!texture)
        TLog::printf(LOG_ERROR, "Sprite image %s could not be loaded", path.c_str());
    // A failed path is remembered too, so that a script drawing it every frame logs once.
    mSpriteTextures.set(key, texture);
    return texture;
}

TTexture* Renderer::loadSprite(const TString& path, ResourceOrigin origin, int64_t sliceNs, int64_t* spentNs)
{
    if (spentNs)
        *spentNs = 0;
    const TString key = spriteKey(path, origin);
    if (TTexture** known = mSpriteTextures.findValue(key))
        return *known;
    if (!mContext)
        return nullptr;
    PendingSprite* pending = nullptr;
    if (PendingSprite** going = mPendingSprites.findValue(key))
        pending = *going;
    else {
        TCostAccount* account = TCostAccount::current();
        int32_t owners = 0;
        for (auto& entry : mPendingSprites)
            owners += entry.second->account == account ? 1 : 0;
        if (owners >= kMaxPendingSpritesPerOwner)
            return nullptr;  // asked again in a later frame
        pending = new PendingSprite(path, origin, account);
        mPendingSprites.set(key, pending);
    }
    if (pending->work.resume(sliceNs, spentNs) == TResumableWork::State::Working)
        return nullptr;
    mPendingSprites.remove(key);
    TTexture* texture =
        contentTextureOf(mContext, pending->image, pending->loaded, pending->charge, spriteTextureOptions(), "Renderer::sprite");
    delete pending;
    if (!texture)
        TLog::printf(LOG_ERROR, "Sprite image %s could not be loaded", path.c_str());
    mSpriteTextures.set(key, texture);
    return texture;
}

void Renderer::dropPendingSprites()
{
    // Work not done is stopped; what it had charged is given back by the load as it ends.
    for (auto& entry : mPendingSprites)
        delete entry.second;
    mPendingSprites.clear();
}

void Renderer::releaseContentSprites()
{
    dropPendingSprites();
    THashMap<TString, TTexture*> kept;
    for (auto& entry : mSpriteTextures) {
        if (entry.second && entry.second->chargedAccount)
            deleteTextureDeferred(entry.second);  // a mod's or a level's, or its placeholder
        else if (entry.second)
            kept.set(entry.first, entry.second);
    }
    mSpriteTextures = kept;
    // No request of the last frame may name a texture just freed.
    mSprites.clear();
    mDrawnSprites.clear();
}

// ---- Glares ------------------------------------------------------------------------------------

void Renderer::addLightGlares()
{
    mGlares.clear();
    if (!mCulling)
        return;
    const TVec3 eye = mCameraPosition;
    const TMat4 vp = mStableViewProjection;
    TMat4 inverseView;
    mViewMatrix.inverse(inverseView);
    const TVec4 zc = inverseView.column(2);
    const TVec3 forward(-zc.x, -zc.y, -zc.z);
    auto onScreen = [&](const TVec3& p) {
        const TVec4 c = vp * TVec4(p, 1.0f);
        return c.w > 0.0f && std::fabs(c.x / c.w) < 1.0f && std::fabs(c.y / c.w) < 1.0f;
    };
    Filter all;
    for (int set = 0; set < 2; set++) {
        for (int type = 1; type < FrustumCulling::kLightTypeCount; type++) {
            const TArray<Light*>& lights = set == 0 ? mCulling->farLights[type] : mCulling->nearLights[type];
            for (Light* light : lights) {
                if (!(light->glare > 0.0f))
                    continue;
                const TTransform t = light->getRenderTransform();
                const TVec3 toEye = eye - t.pos;
                const float distance = toEye.length();
                float u = 0.0f, v = 0.0f;
                if (distance > 0.5f && onScreen(t.pos)) {
                    const TVec3 dir = toEye * (1.0f / distance);
                    u = light->facingFactor(eye) * light->glare * light->brightness * (light->enabled ? 1.0f : 0.0f) *
                        mCulling->shadedWeight(*light) *
                        (1.0f - saturate((distance - 25.0f) / 25.0f));
                    if (u > 0.0f && mScene &&
                        mScene->raycast(t.pos + dir * 0.5f, dir, distance - 0.5f, all, nullptr, nullptr, nullptr,
                                        nullptr, nullptr))
                        u = 0.0f;
                    v = u * (1.0f - saturate((distance - 1.0f) / 9.0f));
                }
                // The smoothed glare lives on the light, so it goes with the light.
                light->currentGlare = approach(light->currentGlare, u);
                const float g = light->currentGlare;
                const float brightest = std::max(light->color.r, std::max(light->color.g, light->color.b));
                if (g > 0.0f && brightest > 0.0f) {
                    GlareEntry e;
                    e.position = t.pos;
                    const float k = 0.5f / brightest;
                    e.colour = TColor(light->color.r * k + 0.5f, light->color.g * k + 0.5f, light->color.b * k + 0.5f, g);
                    e.size = std::max(1.0f, 20.0f * g);
                    e.viewDepth = (t.pos - eye).dot(forward);
                    mGlares.push(e);
                }
                mFrameMaxGlare = std::max(mFrameMaxGlare, v);
            }
        }
    }
    addSunGlare();
    // The lens dirt reads the frame's maximum and sets it back.
    mTotalGlare = approach(mTotalGlare, mFrameMaxGlare);
}

// ---- Drawing -----------------------------------------------------------------------------------

void Renderer::renderSprites()
{
    if (!mView.paused)
        mDrawnSprites = mSprites;
    mSprites.clear();
    mDrawnSpriteCount = mDrawnSprites.count() + mGlares.count();
    if ((mDrawnSprites.isEmpty() && mGlares.isEmpty()) || !mCompositeFbo) {
        mGlares.clear();
        return;
    }
    std::sort(mDrawnSprites.begin(), mDrawnSprites.end(),
              [](const SpriteRequest& a, const SpriteRequest& b) { return a.viewDepth > b.viewDepth; });
    std::sort(mGlares.begin(), mGlares.end(),
              [](const GlareEntry& a, const GlareEntry& b) { return a.viewDepth > b.viewDepth; });
    TMat4 cameraRotation;
    {
        TMat4 inverseView;
        mViewMatrix.inverse(inverseView);
        cameraRotation = inverseView;
    }
    auto draw = [&](TGfxPipeline* pipeline, TTexture* texture, const TMat4& world, const TColor& colour) {
        if (!pipeline || !texture || !mContext->setGfxPipeline(pipeline))
            return;
        auto* c = static_cast<SpritesBuffer*>(mContext->allocGfxConstants(0, sizeof(SpritesBuffer)));
        if (!c)
            return;
        c->mubTransform = mViewProjection * world;
        c->mubColor = TVec4(colour.r, colour.g, colour.b, colour.a);
        c->mubSpriteParams = TVec4();
        c->mubVisibilityRectPosition = TVec4();
        bindTextureTable(mContext, {texture});
        mContext->draw(6, 1, 0);
    };
    auto scaled = [](TMat4 m, float sx, float sy) {
        for (int i = 0; i < 4; i++) {
            m.m[i] *= sx;
            m.m[4 + i] *= sy;
        }
        return m;
    };
    mContext->setFbo(mCompositeFbo, -1, mGBufferFbo);
    int32_t s = 0, g = 0;
    while (s < mDrawnSprites.count() || g < mGlares.count()) {
        // The farther item first; a sprite before a glare at equal depth.
        const bool sprite = g >= mGlares.count() ||
                            (s < mDrawnSprites.count() && mDrawnSprites[s].viewDepth >= mGlares[g].viewDepth);
        if (sprite) {
            const SpriteRequest& r = mDrawnSprites[s++];
            const TMat4 world = scaled(TMat4::fromTransform(r.transform), r.width * 0.5f, r.height * 0.5f);
            draw(mSpritePipelines[(r.additive ? 2 : 0) + (r.depthTest ? 1 : 0)], r.texture, world, r.colour);
        } else {
            const GlareEntry& e = mGlares[g++];
            TMat4 world = cameraRotation;
            world.m[12] = e.position.x;
            world.m[13] = e.position.y;
            world.m[14] = e.position.z;
            draw(mGlarePipeline, mGlareTexture, scaled(world, e.size * 0.5f, e.size * 0.5f), e.colour);
        }
    }
    mGlares.clear();
    bindSceneTextures();
}
