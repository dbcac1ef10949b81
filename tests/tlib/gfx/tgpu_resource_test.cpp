// Resource descriptions and views, the descriptor-table registry, and textures made from
// images (the per-mip uploads and the placeholder of a missing file).
#include <gtest/gtest.h>

#include <string>

#include "../../support/log_capture.h"
#include "../../support/recording_renderer.h"
#include "tlib/gfx/timage.h"

TEST(GpuResourceTest, ViewsAndMipCounts)
{
    // One description is changed step by step and derived into each texture, so fields not set
    // again carry over: the volume and the cube keep 256x64 from the first. The depth texture
    // starts from a fresh description.
    TTexture tex2d, tex3d, cube, depth;
    TTextureDesc d;
    d.width = 256;
    d.height = 64;
    d.mips = 0;
    deriveTextureDesc(tex2d, d);
    // Zero mips asks for the full chain, counted from the larger side: 256 halves eight times to
    // reach 1, which gives 9 levels.
    EXPECT_EQ(tex2d.mipCount, 9u);
    d.type = TTextureDesc::kType3D;
    d.mips = 3;
    deriveTextureDesc(tex3d, d);
    d.type = TTextureDesc::kTypeCube;
    d.arraySize = 6;
    d.mips = 1;
    deriveTextureDesc(cube, d);
    d = TTextureDesc();
    d.width = d.height = 1;
    d.mips = 0;
    deriveTextureDesc(depth, d);
    EXPECT_EQ(depth.mipCount, 1u);
    depth.planeCount = 2;

    // Each make function fills v and returns the view, so a check of v on its own reads what the
    // call before it wrote.
    TResourceView v;
    EXPECT_EQ(makeTextureSrv(v, &tex2d, false).kind, uint32_t(TDescriptorSetLayout::SRV_TEX2D));
    // The last mip, 9 - 1 = 8, is packed from bit 4 up, with the first mip, 0, below it.
    EXPECT_EQ(v.first, 8u << 4);
    EXPECT_EQ(makeTextureSrv(v, &tex3d, true).kind, uint32_t(TDescriptorSetLayout::UAV_TEX3D));
    EXPECT_EQ(makeTextureSrv(v, &cube, false).kind, uint32_t(TDescriptorSetLayout::SRV_TEXCUBE));
    // The last slice, 6 - 1 = 5, sits from bit 19 up. The mip bits are zero because the cube has
    // one level.
    EXPECT_EQ(v.first, 5u << 19);
    // A texture of two planes sets the top bit; its single mip and slice leave the other bits
    // zero.
    EXPECT_EQ(makeTextureSrv(v, &depth, false).first, 0x80000000u);

    TBuffer constant, vertexAndConstant;
    constant.desc.size = 512;
    vertexAndConstant.desc.bindFlags = TBufferDesc::kBindVertex | TBufferDesc::kBindConstant;
    EXPECT_EQ(makeConstantBufferView(v, &constant).kind, uint32_t(TDescriptorSetLayout::CBV));
    EXPECT_EQ(v.count, 512u);
    // A buffer bound for vertices as well as constants gets no constant view: the kind stays 0.
    EXPECT_EQ(makeConstantBufferView(v, &vertexAndConstant).kind, 0u);
    // The last of the three values is the element stride, which comes back in strideOrFormat.
    EXPECT_EQ(makeStructuredBufferView(v, &constant, {2, 10, 16}, true).kind,
              uint32_t(TDescriptorSetLayout::UAV_STRUCTURED_BUFFER));
    EXPECT_EQ(v.strideOrFormat, 16u);
    EXPECT_EQ(makeByteAddressBufferView(v, &constant, {0, 64, 0}, false).kind,
              uint32_t(TDescriptorSetLayout::SRV_BYTE_ADDRESS_BUFFER));

    EXPECT_EQ(srgbTwinOf(TF_BC3_UNORM), uint32_t(TF_BC3_UNORM_SRGB));
    EXPECT_EQ(linearTwinOf(TF_BGRX8_UNORM_SRGB), uint32_t(TF_BGRX8_UNORM));
    // A format without an sRGB counterpart is returned unchanged, so callers need not check first.
    EXPECT_EQ(srgbTwinOf(TF_R8_UNORM), uint32_t(TF_R8_UNORM));
    // Compressed sizes count whole 4x4 blocks: 5x5 pixels take 2x2 blocks of 8 bytes, 32 in all.
    // The second region is 3 * 2 * 2 pixels of 8 bytes, 96.
    EXPECT_EQ(textureRegionBytes(TF_BC1_UNORM, 5, 5, 1), 32u);
    EXPECT_EQ(textureRegionBytes(TF_RGBA16_FLOAT, 3, 2, 2), 96u);
}

TEST(GpuResourceTest, DescriptorTablesAreRegisteredInOrder)
{
    RecordingRenderer gpu;
    // The arguments are the begin and end of an array of ranges. An empty array is refused with -1
    // and uses up no index, so the first real table below still gets 0.
    EXPECT_EQ(gpu.registerDescriptorTable(nullptr, nullptr), -1);
    const TDescriptorSetLayout ranges[] = {{TDescriptorSetLayout::CBV, 0, 3}, {TDescriptorSetLayout::SRV_TEX2D, 0, 13}};
    EXPECT_EQ(gpu.registerDescriptorTable(ranges, ranges), -1);
    EXPECT_EQ(gpu.registerDescriptorTable(ranges, ranges + 2), 0);
    EXPECT_EQ(gpu.registerDescriptorTable(ranges, ranges + 2), 1);  // the same ranges again: a new index
    ASSERT_NE(gpu.getDescriptorTableLayout(1), nullptr);
    // The total adds up the descriptors of the ranges, 3 + 13, and not the number of ranges.
    EXPECT_EQ(gpu.getDescriptorTableLayout(1)->total, 16u);
    EXPECT_EQ(gpu.getDescriptorTableLayout(2), nullptr);
    EXPECT_STREQ(TDescriptorSetLayout::kindName(TDescriptorSetLayout::SRV_TEXCUBE), "CubeMap SRV");
}

TEST(GpuResourceTest, ImagesUploadEverySliceAndMip)
{
    RecordingRenderer gpu;
    TImage cube;
    cube.type = TImage::TYPE_CUBE;
    cube.width = cube.height = 8;
    cube.arraySize = 6;
    cube.mipCount = 2;
    cube.format = TF_RGBA8_UNORM;
    // Needed before the upload: it fills the mip offsets and sizes the pixel block, here 6 * (256
    // + 64) = 1920 bytes.
    ASSERT_TRUE(cube.computeMipOffsets());
    TTextureOptions options;
    gpu.calls.clear();
    TextureRef sky(gpu.createTextureFromImage(cube, options, "Skybox::mTexture"));
    ASSERT_TRUE(sky);
    // Six faces of two mips give twelve uploads, one for each face and level.
    ASSERT_EQ(gpu.calls.size(), 12u);
    EXPECT_EQ(gpu.calls[0], "updateTexture Skybox::mTexture mip 0 slice 0 8x8x1");
    EXPECT_EQ(gpu.calls[11], "updateTexture Skybox::mTexture mip 1 slice 5 4x4x1");
    EXPECT_EQ(gpu.created.back().desc.type, TTextureDesc::kTypeCube);
    EXPECT_EQ(gpu.created.back().desc.arraySize, 6);

    // With generated mips only the first level is handed over, in one creation.
    options.generateMips = 1;
    gpu.calls.clear();
    TextureRef mipped(gpu.createTextureFromImage(cube, options, "Mipped"));
    ASSERT_TRUE(mipped);
    EXPECT_TRUE(gpu.calls.empty());
    // Zero mips in the description requests the full chain, whatever number of levels the image
    // itself holds.
    EXPECT_EQ(gpu.created.back().desc.mips, 0);

    // An image whose block is shorter than its layout is refused before any upload.
    LogCapture log;
    // One byte less is enough to be refused; uploading the last mip of the last face would
    // otherwise read past the block.
    cube.pixels.resize(cube.pixels.count() - 1);
    options.generateMips = 0;
    EXPECT_EQ(gpu.createTextureFromImage(cube, options, "Short"), nullptr);
    EXPECT_TRUE(log.contains("does not hold the pixels its layout describes"));
}

TEST(GpuResourceTest, AMissingFileGivesTheCheckerPlaceholder)
{
    RecordingRenderer gpu;
    LogCapture log;
    TTextureOptions options;
    options.srgb = 1;
    TextureRef texture(loadTexture(&gpu, "gfx/no_such_texture.png", options, "Renderer::mMissing"));
    ASSERT_TRUE(texture);
    // The placeholder is the newest texture created. This is a reference into the renderer's list,
    // so create nothing more while it is in use.
    const RecordingRenderer::Created& c = gpu.created.back();
    EXPECT_EQ(c.desc.width, 64u);
    EXPECT_EQ(c.desc.format, uint32_t(TF_RGBA8_UNORM));  // srgb cleared for the placeholder
    EXPECT_EQ(c.desc.mips, 0);
    ASSERT_EQ(c.data.size(), 64u * 64 * 4);
    // Gives the four bytes of pixel (x, y) in tightly packed rows of 64 pixels; (16, 0) starts at
    // byte 64.
    const auto at = [&](int x, int y) { return &c.data[size_t(4 * (y * 64 + x))]; };
    EXPECT_EQ(at(0, 0)[0], 0);
    // A step of 16 pixels along one axis changes the colour, and a step along both brings it back.
    // Each check reads a different channel, the last one the half-transparent alpha.
    EXPECT_EQ(at(16, 0)[1], 255);
    EXPECT_EQ(at(16, 16)[2], 0);
    EXPECT_EQ(at(40, 20)[3], 127);
}
