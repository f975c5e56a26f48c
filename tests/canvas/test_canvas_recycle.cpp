// Textures of released pictures written again by the next upload of the same size: the new
// picture shows at every mip level, and a picture still alive or still read elsewhere never
// loses its texture.
#include <gtest/gtest.h>

#include <memory>

#include "CanvasTestSupport.h"
#include "canvas/TextureRecycler.h"

namespace lumora::canvastest {
namespace {

constexpr RectF kWhole{0, 0, kSide, kSide};
constexpr RectF kOnePixel{10, 10, 1, 1};  // an 8 x 8 picture here reads its 1 x 1 level

bool Near(Pixel p, Pixel q) {
    return std::abs(p.r - q.r) < 3 && std::abs(p.g - q.g) < 3 && std::abs(p.b - q.b) < 3;
}

// The colour of the picture drawn whole and shrunk to one pixel.
void ExpectShows(Target& t, const GpuImage& image, Pixel colour, const char* what) {
    EXPECT_TRUE(Near(colour, Target::At(t.Draw(image, kWhole, CanvasOptions{}), 30, 30))) << what;
    EXPECT_TRUE(Near(colour, Target::At(t.Draw(image, kOnePixel, CanvasOptions{}), 10, 10)))
        << what << ", smallest level";
}

constexpr Pixel kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255};

TEST(CanvasRecycle, ReleasedTextureServesTheNextPictureOfItsSize) {
    Target t;
    auto red = t.Upload(Solid(8, 8, kRed));
    const gpu::Texture2D* texture = red->Texture().get();
    ExpectShows(t, *red, kRed, "first picture");
    red.reset();

    // Another size makes its own texture; the spare waits.
    auto small = t.Upload(Solid(4, 4, kBlue));
    EXPECT_NE(texture, small->Texture().get());

    auto green = t.Upload(Solid(8, 8, kGreen));
    EXPECT_EQ(texture, green->Texture().get()) << "the released texture is written again";
    EXPECT_EQ(8, green->Width());
    ExpectShows(t, *green, kGreen, "recycled texture");
    ExpectShows(t, *small, kBlue, "other size");
}

TEST(CanvasRecycle, AOneLevelTextureIsNeverKept) {
    // A window's first picture goes up without its smaller levels; the full chain that replaces
    // it must get a texture of its own, or it would be drawn without them from then on.
    Target t;
    Picture checker = Solid(8, 8, {0, 0, 0, 255});
    for (int y = 0; y < 8; ++y)
        for (int x = (y % 2); x < 8; x += 2)
            checker.Set(x, y, {255, 255, 255, 255});
    auto first =
        t.canvas->Upload(checker.width, checker.height, checker.rgba, ImageCanvas::Levels::One);
    EXPECT_EQ(1u, first->Texture()->Desc().MipLevels);
    const std::weak_ptr<gpu::Texture2D> level0 = first->Texture();
    first.reset();
    EXPECT_TRUE(level0.expired()) << "dropped, not kept as a spare";
    auto full = t.Upload(checker);
    EXPECT_EQ(4u, full->Texture()->Desc().MipLevels);
    // Shrunk to one pixel the full chain reads the average of the checker (sRGB 187 or 188).
    const Pixel p = Target::At(t.Draw(*full, kOnePixel, CanvasOptions{}), 10, 10);
    EXPECT_GE(p.r, 187);
    EXPECT_LE(p.r, 188);
}

TEST(CanvasRecycle, TexturesInUseAreNeverTaken) {
    Target t;
    // A live picture keeps its texture while another of its size uploads.
    auto red = t.Upload(Solid(8, 8, kRed));
    auto green = t.Upload(Solid(8, 8, kGreen));
    EXPECT_NE(red->Texture(), green->Texture());
    ExpectShows(t, *red, kRed, "live picture");

    // A view still held elsewhere keeps the texture out of the recycler.
    std::shared_ptr<gpu::ShaderResourceView> held = red->SrgbView();
    const gpu::Texture2D* texture = red->Texture().get();
    red->Release();
    EXPECT_TRUE(red->IsReleased());
    auto blue = t.Upload(Solid(8, 8, kBlue));
    EXPECT_NE(texture, blue->Texture().get());
    EXPECT_EQ(texture, held->Texture().get());
    ExpectShows(t, *blue, kBlue, "fresh texture");
}

TEST(CanvasRecycle, SparesAreBoundedAndDroppedWithTheCanvas) {
    Target t;
    std::unique_ptr<GpuImage> images[TextureRecycler::kMaxSpares + 1];
    std::weak_ptr<gpu::Texture2D> textures[std::size(images)];
    for (size_t i = 0; i < std::size(images); ++i) {
        images[i] = t.Upload(Solid(8, 8, kRed));
        textures[i] = images[i]->Texture();
    }
    for (auto& image : images)
        image.reset();
    EXPECT_TRUE(textures[0].expired()) << "the oldest spare goes first";
    for (size_t i = 1; i < std::size(images); ++i)
        EXPECT_FALSE(textures[i].expired()) << i;

    // A picture released after its canvas lets go of its texture at once.
    auto late = t.Upload(Solid(4, 4, kBlue));
    std::weak_ptr<gpu::Texture2D> lateTexture = late->Texture();
    t.canvas->Release();
    for (size_t i = 1; i < std::size(images); ++i)
        EXPECT_TRUE(textures[i].expired()) << i;
    EXPECT_FALSE(lateTexture.expired());
    late->Release();
    EXPECT_TRUE(lateTexture.expired());
}

}  // namespace
}  // namespace lumora::canvastest
