// The temporal filter's start from a cleared history, on the software OpenGL driver: on a flat
// sky the clamp to the new frame's neighbourhood pulls the black history up at once, so the
// filtered image equals the new frame from the first frame on, the outermost pixels included.
#include <algorithm>

#include "render_test_support.h"

namespace {

// The frames a still, flat colour takes to come within 1/255 of itself from a black history, by
// the filter's rule for one pixel whose neighbours all share its colour: the history is pulled
// towards the neighbourhood's range by t, which a history far darker than the new frame drives
// to 1, and the result keeps 90 % of the clamped history.
int framesToSettleFromBlack(const TVec3& colour)
{
    TVec3 history(0.0f, 0.0f, 0.0f);
    const float sum = colour.x + colour.y + colour.z;
    for (int frame = 1; frame <= 1000; frame++) {
        const float historySum = history.x + history.y + history.z;
        float t = std::max(sum / (historySum + 0.001f) - 0.5f, historySum / (sum + 0.001f) - 0.5f);
        t = std::clamp(t, 0.0f, 1.0f);
        bool settled = true;
        for (int c = 0; c < 3; c++) {
            float& h = (&history.x)[c];
            const float n = (&colour.x)[c];
            h = h + (n - h) * t;               // the history clamped into [n, n] by t
            h = n + (h - n) * 0.9f;            // the blend with the new frame
            settled = settled && std::fabs(h - n) <= 1.0f / 255.0f;
        }
        if (settled)
            return frame;
    }
    return 1000;
}

class TaaSettleTest : public RenderTest {};

} // namespace

// Two flat skies, the first from the renderer's own start and the second after a history clear
// over the settled first: from the frame the rule gives, through all eight jitter positions,
// every pixel of the filtered image is within 1/255 of the new frame. (The colours stay below
// 0.5, where the 11-bit float's step is finer than 1/255.)
TEST_F(TaaSettleTest, FlatSkySettlesInTheFramesTheClampGivesAfterAHistoryClear)
{
    lookAt(TVec3(0.0f, 0.0f, 0.0f), TVec3(0.3f, 0.1f, -1.0f));
    const TVec3 skies[] = {TVec3(0.25f, 0.25f, 0.25f), TVec3(0.45f, 0.2f, 0.05f)};
    for (const TVec3& sky : skies) {
        SCOPED_TRACE(testing::Message() << "sky " << sky.x << " " << sky.y << " " << sky.z);
        const TColor c(sky.x, sky.y, sky.z);
        makeSkyCube({c, c, c, c, c, c});
        renderer->requestClearHistory();
        const int settle = framesToSettleFromBlack(sky);
        ASSERT_LE(settle, 2) << "a flat colour should settle at once by the clamp";
        renderFrames(settle - 1);
        int worstX = 0, worstY = 0, off = 0;
        float worst = 0.0f;
        for (int frame = 0; frame < 8; frame++) {
            renderFrames(1);
            const std::vector<float> fresh = readFloats(renderer->compositeTarget()->colour[0], kWidth, kHeight);
            const std::vector<float> filtered = readFloats(renderer->temporalOutput(), kWidth, kHeight);
            for (int y = 0; y < kHeight; y++)
                for (int x = 0; x < kWidth; x++)
                    for (size_t ch = 0; ch < 3; ch++) {
                        const size_t i = (size_t(y) * kWidth + size_t(x)) * 4 + ch;
                        const float d = std::fabs(filtered[i] - fresh[i]);
                        off += d > 1.0f / 255.0f;
                        if (d > worst) {
                            worst = d;
                            worstX = x;
                            worstY = y;
                        }
                    }
        }
        EXPECT_EQ(off, 0) << "worst " << worst << " at (" << worstX << ", " << worstY << ")";
    }
    EXPECT_EQ(log.errorCount(), 0u) << logText();
}
