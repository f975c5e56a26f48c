// Our block formats against an independent decoder: each BC format the DDS writer produces is
// uploaded to Mesa's OpenGL on a surfaceless EGL display (glCompressedTexImage2D) and read back
// decoded (glGetTexImage), and must equal what our own reader decodes from the same file within
// one level (8-bit formats) or one half-float step (BC6H). A disagreement means a file that
// looks different in our viewer than in every game engine and tool that decodes on the GPU.
#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "lumora_core.h"
#include "texenc/texenc_dds.h"

using namespace lm::texenc;

namespace {

// A current desktop OpenGL context on Mesa's surfaceless platform, or the reason there is none.
class MesaContext {
public:
    MesaContext() {
        display_ =
            eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, nullptr, nullptr)) {
            error_ = "no surfaceless EGL display";
            return;
        }
        if (!eglBindAPI(EGL_OPENGL_API)) {
            error_ = "EGL has no desktop OpenGL";
            return;
        }
        const EGLint attrs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        EGLConfig config = nullptr;
        EGLint n = 0;
        if (!eglChooseConfig(display_, attrs, &config, 1, &n) || n < 1) config = nullptr;
        context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, nullptr);
        if (context_ == EGL_NO_CONTEXT ||
            !eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_)) {
            error_ = "no OpenGL context without a surface";
        }
    }
    ~MesaContext() {
        if (context_ != EGL_NO_CONTEXT) {
            eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroyContext(display_, context_);
        }
        if (display_ != EGL_NO_DISPLAY) eglTerminate(display_);
    }
    const std::string& Error() const { return error_; }

private:
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLContext context_ = EGL_NO_CONTEXT;
    std::string error_;
};

struct File {
    uint8_t* p = nullptr;
    size_t n = 0;
    ~File() { lm_free(p); }
};

// Busy blocks: hue sweeps, hard edges and noise, so every mode of every encoder gets used.
std::vector<uint8_t> Picture(int w, int h) {
    std::vector<uint8_t> v(static_cast<size_t>(w) * h * 4);
    uint32_t seed = 99;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            uint8_t* p = &v[(static_cast<size_t>(y) * w + x) * 4];
            const bool edge = ((x / 5) + (y / 7)) % 3 == 0;
            p[0] = static_cast<uint8_t>(edge ? 230 : x * 4);
            p[1] = static_cast<uint8_t>((y * 5 + (seed >> 27)) & 0xFF);
            p[2] = static_cast<uint8_t>(edge ? 20 : 255 - x * 3);
            p[3] = static_cast<uint8_t>(((x + y) % 9 == 0) ? 40 : 255 - y * 2);
        }
    return v;
}

std::vector<float> FloatPicture(int w, int h) {
    std::vector<float> v(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = &v[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<float>(x) * 0.25f;
            p[1] = std::sin(static_cast<float>(y) * 0.3f) * 3.0f;  // negative half for SF16
            p[2] = ((x / 4 + y / 4) % 2) ? 40.0f : 0.01f;
            p[3] = 1.0f;
        }
    return v;
}

// Half-float step at value v: the spacing of representable values near it.
double HalfStep(double v) {
    const double a = std::max(std::fabs(v), 6.103515625e-05);  // smallest normal half
    return std::ldexp(1.0, static_cast<int>(std::floor(std::log2(a))) - 10);
}

}  // namespace

TEST(MesaDifferential, BlockFormatsDecodeAsMesaDecodesThem) {
    MesaContext gl;
    ASSERT_TRUE(gl.Error().empty()) << gl.Error();
    const struct {
        int32_t format;
        GLenum glFormat;
        int channels;  // channels that the block format stores (R, RG, RGB or RGBA)
    } cases[] = {
        {71, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 4},
        {77, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 4},
        {80, GL_COMPRESSED_RED_RGTC1, 1},
        {83, GL_COMPRESSED_RG_RGTC2, 2},
        {98, GL_COMPRESSED_RGBA_BPTC_UNORM, 4},
        {95, GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT, 3},
        {96, GL_COMPRESSED_RGB_BPTC_SIGNED_FLOAT, 3},
    };
    constexpr int kW = 64, kH = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format);
        const bool isFloat = c.format == 95 || c.format == 96;
        File f;
        if (isFloat) {
            const auto px = FloatPicture(kW, kH);
            ASSERT_EQ(LM_OK, lm_encode_dds_f32(px.data(), kW, kH, c.format, 0, 50, &f.p, &f.n));
        } else {
            const auto px = Picture(kW, kH);
            ASSERT_EQ(LM_OK, lm_encode_dds(px.data(), kW, kH, c.format, 0, 50, &f.p, &f.n));
        }
        const size_t header = dds_header_bytes(c.format);
        const size_t blocks = static_cast<size_t>(level_bytes(c.format, kW, kH));
        ASSERT_EQ(f.n, header + blocks);

        GLuint tex = 0;
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glCompressedTexImage2D(GL_TEXTURE_2D, 0, c.glFormat, kW, kH, 0,
                               static_cast<GLsizei>(blocks), f.p + header);
        ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "Mesa refused the blocks";

        lm_tex* t = nullptr;
        ASSERT_EQ(LM_OK, lm_tex_open(f.p, f.n, ".dds", &t));
        int32_t w = 0, h = 0;
        int worst = 0;
        double worstSteps = 0;
        if (isFloat) {
            std::vector<float> mesa(static_cast<size_t>(kW) * kH * 4);
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, mesa.data());
            float* ours = nullptr;
            ASSERT_EQ(LM_OK, lm_tex_get_rgbaf32(t, 0, 0, &ours, &w, &h));
            for (size_t i = 0; i < mesa.size(); ++i) {
                if (static_cast<int>(i % 4) >= c.channels) continue;
                const double d = std::fabs(static_cast<double>(ours[i]) - mesa[i]);
                worstSteps = std::max(worstSteps, d / HalfStep(mesa[i]));
            }
            lm_free(ours);
            EXPECT_LE(worstSteps, 1.0);
        } else {
            std::vector<uint8_t> mesa(static_cast<size_t>(kW) * kH * 4);
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, mesa.data());
            uint8_t* ours = nullptr;
            ASSERT_EQ(LM_OK, lm_tex_get_rgba8(t, 0, 0, &ours, &w, &h));
            for (size_t i = 0; i < mesa.size(); ++i) {
                if (static_cast<int>(i % 4) >= c.channels) continue;
                worst = std::max(worst, std::abs(ours[i] - mesa[i]));
            }
            lm_free(ours);
            EXPECT_LE(worst, 1);
        }
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        EXPECT_EQ(w, kW);
        EXPECT_EQ(h, kH);
        lm_tex_close(t);
        glDeleteTextures(1, &tex);
    }
}
