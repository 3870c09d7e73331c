// Which OpenGL renderers are software rasterisers (no GPU draws): the strings Mesa and the
// drivers report, as glGetString(GL_RENDERER) gives them.
#include "app/SceneGraphChoice.h"

#include <gtest/gtest.h>

TEST(SceneGraphChoice, SoftwareRasterizersAreToldFromGpus) {
    const struct {
        const char* renderer;
        bool software;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"zink (llvmpipe (LLVM 15.0.6, 256 bits))", true},
        {"D3D12 (Microsoft Basic Render Driver)", true},
        // GPUs, Mesa's own among them (whose names also carry "LLVM" and "Mesa").
        {"AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false},
        {"virgl (Apple M1)", false},
        {"SVGA3D; build: RELEASE;  LLVM;", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ryvo::isSoftwareRasterizer(QString::fromUtf8(c.renderer)), c.software) << c.renderer;
}
