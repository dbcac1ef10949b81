/*
 * Turns the bound render target into a PNG on disk, and keeps a running mean of frames for a still
 * picture. The two halves meet only in the render target: averaging leaves its mean in the scene
 * target, and a later save reads back whatever target is bound at that moment. The caller
 * therefore binds the target before saving, and owns the averaging target between frames.
 */
#include "app/screenshot.h"

#include <vector>

#include "render/renderer.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tthread.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/timagecoder_png.h"
#include "tlib/gfx/trenderer_context.h"

TString screenshotFileName(int64_t seconds)
{
    return formatLocalTime(seconds).replaceAll(":", "-", false).replaceAll(" ", "-", false) + ".png";
}

bool writeScreenshot(TRendererContext& renderer, int32_t width, int32_t height, const TString& folder,
                     TString& written)
{
    if (width <= 0 || height <= 0)
        return false;
    // Widened before multiplying, so the product is not computed in 32 bits; 1920 x 1080 needs
    // 6220800 bytes.
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    if (renderer.readPixels(0, 0, width, height, rgb.data()) != 0) {
        TLog::print(LOG_ERROR, "Screenshot: the frame could not be read back");
        return false;
    }
    createFolder(folder);
    // The folder's presence decides, not the result of creating it, so an existing folder passes.
    if (!isFolder(folder)) {
        TLog::printf(LOG_ERROR, "Screenshot: cannot create the folder %s", folder.c_str());
        return false;
    }
    // Two screenshots within one second keep both.
    const TString name = screenshotFileName(getTime());
    TString path = folder + "/" + name;
    for (int32_t n = 2; fileExists(path) && n < 1000; n++)
        path = folder + "/" + name.substring(0, name.length() - 4) + TString::format("-%d.png", n);

    TFileOutputStream out(path, false);
    if (!out.isOpen()) {
        TLog::printf(LOG_ERROR, "Screenshot: cannot open %s", path.c_str());
        return false;
    }
    TPngEncoder png;
    png.setAlpha(false);
    // The back end reads rows bottom-up: written flipped, the file is upright.
    const bool ok = png.begin(&out, width, height) && png.encode(rgb.data(), true) && out.close();
    // Closing counts as part of the write; after any failure the partial file is removed and the
    // caller's path stays untouched.
    if (!ok) {
        TLog::printf(LOG_ERROR, "Screenshot: writing %s failed", path.c_str());
        deletePath(path, false);
        return false;
    }
    written = path;
    return true;
}

bool accumulateScreenshot(TRendererContext& context, Renderer& renderer, TFbo*& average, TFbo* scene, int32_t n)
{
    if (!scene || !scene->colour[0] || n <= 0)
        return false;
    if (average && (average->desc.width != scene->desc.width || average->desc.height != scene->desc.height ||
                    average->desc.colourFormats[0] != scene->desc.colourFormats[0])) {
        // The pointer is the caller's own, so it is cleared before a creation that may fail.
        releaseFbo(average);
        average = nullptr;
    }
    if (!average) {
        TFboDesc desc;
        desc.width = scene->desc.width;
        desc.height = scene->desc.height;
        desc.colourCount = 1;
        desc.colourFormats[0] = scene->desc.colourFormats[0];
        average = context.createFbo(&desc, "Game::mScreenshotFbo");
        if (!average) {
            TLog::print(LOG_ERROR, "Screenshot: cannot make the averaging target");
            return false;
        }
    }
    context.setFbo(average, -1, nullptr);
    context.resetRenderState();
    // Frame 1 has weight 1 and replaces the old contents; with values 0.2 then 0.6, frame 2 gives
    // 0.2 / 2 + 0.6 / 2 = 0.4.
    renderer.blendFullScreen(scene->colour[0], 1.0f / float(n));
    context.setFbo(scene, -1, nullptr);
    context.resetRenderState();
    renderer.copyFullScreen(average->colour[0]);
    return true;
}
