// The immediate-mode UI drawn through the OpenGL back end headless: a window's pixels land
// where the window is, and nowhere else.
#include <imgui.h>

#include "gl_test_support.h"
#include "tlib/gfx/imgui/imgui_backend.h"

TEST_F(GlTest, ImGuiWindowDrawsIntoItsRectangleOnly)
{
    open(1);  // the debug device checks the pipeline's declarations against the shader
    LogCapture log(LOG_ERROR);
    ImGuiBackend ui(ctx, kSize, kSize, kSize, kSize, nullptr, "options.imgui", IMGUI_SCALE_OFF);
    ImGuiInput input;
    for (int frame = 0; frame < 2; frame++) {
        ctx->beginRender();
        ctx->setFbo(nullptr, -1, nullptr);
        const TColor red(1.0f, 0.0f, 0.0f, 1.0f);
        ctx->clear(true, true, true, &red);
        ui.newFrame(input);
        // A plain rectangle: the window background over the lower-left quarter of the display.
        ImGui::SetNextWindowPos(ImVec2(0.0f, 16.0f));
        ImGui::SetNextWindowSize(ImVec2(16.0f, 16.0f));
        ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 255, 255));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1.0f, 1.0f));
        ImGui::Begin("box", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::End();
        ImGui::PopStyleVar(3);
        ImGui::PopStyleColor();
        ui.render(nullptr);
        EXPECT_GT(ui.getLastDrawCount(), 0);
        // y counts from the bottom: the box covers x 0..15, y 0..15.
        EXPECT_TRUE(closeTo(pixel(4, 4), {0, 0, 255}, 2)) << "frame " << frame;
        EXPECT_TRUE(closeTo(pixel(12, 12), {0, 0, 255}, 2));
        EXPECT_TRUE(closeTo(pixel(24, 24), {255, 0, 0}, 1));
        EXPECT_TRUE(closeTo(pixel(24, 4), {255, 0, 0}, 1));
        ctx->endRender();
    }
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}
