/* lumora_core: the codec library's flat C interface.
 *
 * Every function that can fail returns an int32_t status (LM_OK or a negative LM_ERR_* code;
 * lm_error_text gives its sentence). Buffers handed out are allocated by the library and released
 * by the caller with lm_free (never free: large picture buffers are kept in the library's pool
 * and handed to the next picture); texture and animation handles have their own close functions.
 * Out-pointers are cleared on entry, so on failure they stay null or 0.
 *
 * Pixels: RGBA8 is R,G,B,A bytes, rows top first, stride width*4, straight alpha.
 * RGBA32F is four floats per pixel in the same order, stride width*16.
 *
 * The program binds these by name at run time (dlopen/dlsym); nothing links against the .so.
 */
#ifndef LUMORA_CORE_H
#define LUMORA_CORE_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(LUMORA_CORE_BUILD)
#define LM_API __attribute__((visibility("default")))
#else
#define LM_API
#endif

/* [SECTION] Status codes */
enum {
    LM_OK = 0,
    LM_ERR_ARGUMENT = -1,
    LM_ERR_NO_MEMORY = -2,
    LM_ERR_TOO_LARGE = -3,
    LM_ERR_CORRUPT = -4,
    LM_ERR_UNSUPPORTED = -5,
    LM_ERR_RANGE = -6,
    LM_ERR_NOT_BLOCK_ALIGNED = -7,
    LM_ERR_ENCODE = -8,
    LM_ERR_INTERNAL = -9
};

/* [SECTION] Records (all fields little-endian int32; booleans 0 or 1) */
typedef struct lm_tex_info_t {
    int32_t width, height, depth, array_size, mip_levels, dxgi_format;
    int32_t is_cubemap, is_volume, alpha_mode, is_float_hdr, bits_per_pixel;
    int32_t is_compressed, is_srgb, bits_per_channel, has_alpha, kind;
} lm_tex_info_t;

typedef struct lm_webp_info_t {
    int32_t width, height, has_alpha, has_animation, frame_count, loop_count, format;
} lm_webp_info_t;

typedef struct lm_jpeg_info_t {
    int32_t width, height, subsampling, colorspace, precision;
    int32_t progressive, lossless, orientation, has_icc, has_exif;
} lm_jpeg_info_t;

typedef struct lm_png_info_t {
    int32_t width, height, bit_depth, color_type, interlaced, has_alpha, has_icc;
} lm_png_info_t;

typedef struct lm_psd_info_t {
    int32_t width, height, version, channels, depth, color_mode, compression;
    int32_t layer_count, merged_alpha, has_real_merged_data, has_preview;
    int32_t preview_width, preview_height;
} lm_psd_info_t;

typedef struct lm_tex lm_tex;
typedef struct lm_webp_anim lm_webp_anim;

/* [SECTION] Common */
LM_API const char* lm_error_text(int32_t status);
LM_API void lm_free(void* p);
LM_API const char* lm_version(void);

/* [SECTION] Orientation and resize */
LM_API int32_t lm_rgba8_orient(const uint8_t* rgba, int32_t w, int32_t h, int32_t orientation,
                               uint8_t** out, int32_t* outW, int32_t* outH);
LM_API int32_t lm_rgba8_resize(const uint8_t* rgba, int32_t srcW, int32_t srcH, int32_t dstW,
                               int32_t dstH, uint8_t** out);

/* [SECTION] Texture reader */
LM_API int32_t lm_tex_open(const uint8_t* data, size_t size, const char* extHint, lm_tex** handle);
/* On this platform the path is UTF-8 (the program passes its own path text). */
LM_API int32_t lm_tex_open_exr_file(const char* path, lm_tex** handle);
LM_API int32_t lm_tex_info(const lm_tex* handle, lm_tex_info_t* info);
LM_API int32_t lm_tex_get_rgba8(const lm_tex* handle, int32_t mip, int32_t item, uint8_t** out,
                                int32_t* w, int32_t* h);
LM_API int32_t lm_tex_get_rgbaf32(const lm_tex* handle, int32_t mip, int32_t item, float** out,
                                  int32_t* w, int32_t* h);
LM_API void lm_tex_close(lm_tex* handle);
/* Linear-light RGBA32F pixels (straight alpha) as RGBA8 the way float textures are shown: colour
   clipped to 0..1 and sRGB-encoded, alpha clipped and scaled. */
LM_API int32_t lm_rgbaf32_to_rgba8(const float* rgba, int32_t w, int32_t h, uint8_t** out);
LM_API const char* lm_dxgi_format_name(int32_t format);

/* [SECTION] Texture writers */
LM_API int32_t lm_encode_dds(const uint8_t* rgba, int32_t w, int32_t h, int32_t dxgiFormat,
                             int32_t mips, int32_t quality, uint8_t** out, size_t* outSize);
LM_API int32_t lm_encode_dds_f32(const float* rgba, int32_t w, int32_t h, int32_t dxgiFormat,
                                 int32_t mips, int32_t quality, uint8_t** out, size_t* outSize);
LM_API int32_t lm_encode_hdr(const float* rgba, int32_t w, int32_t h, uint8_t** out,
                             size_t* outSize);
LM_API int32_t lm_encode_tga(const uint8_t* rgba, int32_t w, int32_t h, int32_t rle, uint8_t** out,
                             size_t* outSize);

/* [SECTION] WebP */
LM_API int32_t lm_webp_info(const uint8_t* data, size_t size, lm_webp_info_t* info);
LM_API int32_t lm_webp_decode(const uint8_t* data, size_t size, int32_t maxW, int32_t maxH,
                              uint8_t** out, int32_t* w, int32_t* h, int32_t* srcW, int32_t* srcH);
LM_API int32_t lm_webp_encode(const uint8_t* rgba, int32_t w, int32_t h, int32_t quality,
                              int32_t lossless, uint8_t** out, size_t* outSize);
LM_API int32_t lm_webp_anim_open(const uint8_t* data, size_t size, lm_webp_anim** handle);
LM_API int32_t lm_webp_anim_frame_count(const lm_webp_anim* handle);
LM_API int32_t lm_webp_anim_size(const lm_webp_anim* handle, int32_t* canvasW, int32_t* canvasH,
                                 int32_t* loopCount);
LM_API int32_t lm_webp_anim_frame(lm_webp_anim* handle, int32_t index, uint8_t** out,
                                  int32_t* durationMs);
LM_API void lm_webp_anim_close(lm_webp_anim* handle);
LM_API int32_t lm_webp_anim_encode(const uint8_t* frames, int32_t count, int32_t w, int32_t h,
                                   const int32_t* durationsMs, int32_t quality, int32_t lossless,
                                   int32_t loopCount, uint8_t** out, size_t* outSize);

/* [SECTION] ICC profiles */
LM_API int32_t lm_icc_create(int32_t profile, uint8_t** out, size_t* outSize);
LM_API int32_t lm_icc_describe(const uint8_t* icc, size_t size, char* buf, int32_t bufLen);
LM_API int32_t lm_icc_to_srgb(uint8_t* rgba, int32_t w, int32_t h, const uint8_t* icc,
                              size_t iccLen);

/* [SECTION] JPEG */
LM_API int32_t lm_jpeg_info(const uint8_t* data, size_t size, lm_jpeg_info_t* info);
LM_API int32_t lm_jpeg_decode(const uint8_t* data, size_t size, int32_t maxW, int32_t maxH,
                              uint8_t** out, int32_t* w, int32_t* h);
LM_API int32_t lm_jpeg_encode(const uint8_t* rgba, int32_t w, int32_t h, int32_t quality,
                              int32_t subsampling, const uint8_t* icc, size_t iccLen,
                              const uint8_t* exif, size_t exifLen, uint8_t** out, size_t* outSize);
LM_API int32_t lm_jpeg_transform(const uint8_t* data, size_t size, int32_t op, int32_t cropX,
                                 int32_t cropY, int32_t cropW, int32_t cropH, int32_t flags,
                                 uint8_t** out, size_t* outSize);
LM_API int32_t lm_jpeg_extract_exif(const uint8_t* data, size_t size, uint8_t** out,
                                    size_t* outSize);
LM_API int32_t lm_jpeg_extract_icc(const uint8_t* data, size_t size, uint8_t** out,
                                   size_t* outSize);

/* [SECTION] PNG */
LM_API int32_t lm_png_info(const uint8_t* data, size_t size, lm_png_info_t* info);
LM_API int32_t lm_png_decode(const uint8_t* data, size_t size, int32_t maxW, int32_t maxH,
                             uint8_t** out, int32_t* w, int32_t* h);
LM_API int32_t lm_png_decode_ex(const uint8_t* data, size_t size, int32_t maxW, int32_t maxH,
                                int32_t flags, uint8_t** out, int32_t* w, int32_t* h);
LM_API int32_t lm_png_extract_icc(const uint8_t* data, size_t size, uint8_t** out, size_t* outSize);

/* [SECTION] PSD/PSB */
LM_API int32_t lm_psd_info(const uint8_t* data, size_t size, lm_psd_info_t* info);
LM_API int32_t lm_psd_decode(const uint8_t* data, size_t size, int32_t maxW, int32_t maxH,
                             int32_t allowPreview, uint8_t** out, int32_t* w, int32_t* h,
                             int32_t* usedPreview, char* msg, int32_t msgLen);
LM_API int32_t lm_psd_thumbnail(const uint8_t* data, size_t size, int32_t maxSide, int32_t partial,
                                uint8_t** out, int32_t* w, int32_t* h, int32_t* reason);

#ifdef __cplusplus
}
#endif

#endif /* LUMORA_CORE_H */
