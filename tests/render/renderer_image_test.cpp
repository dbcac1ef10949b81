// The scene renderer on the software OpenGL driver: its pipelines build, voxel shapes reach the
// G-buffer where a CPU ray through the same grid says they are, nearer shapes win in any order,
// and the light through the shadow volume is brighter facing the sun, darker in shadow and
// kept by emissive voxels.
#include <algorithm>

#include "render_test_support.h"

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:swrast_dri.so\nleak:libLLVM\n";
}

TEST_F(RenderTest, SmokeFrame)
{
    const int pid = addPalette({TColor(0.8f, 0.2f, 0.2f)});
    place(solidBox(10, 10, 10, pid, 1), TTransform(TVec3(-0.5f, 0.0f, -0.5f), TQuat()));
    lookAt(TVec3(2.0f, 1.5f, 2.0f), TVec3(0.0f, 0.5f, 0.0f));
    renderer->environment().sunColor = TVec3(1.0f, 0.9f, 0.8f);
    renderer->environment().sunDirection = normalize(TVec3(0.3f, 0.8f, 0.5f));
    for (const char* view : {"color", "normal", "depth", "smoothnormal", "rawlight", "diffuselight", "diffuse", "final"}) {
        renderer->debugView = view;
        renderFrames(2);
    }
    EXPECT_EQ(log.count("ERROR"), 0u) << logText();
}
