// libpng as the reference PNG writer: its defaults (zlib level 6, the adaptive choice among the
// five filters) writing RGBA8 rows as RGB (alpha stripped; for opaque pictures) or RGBA. Used by
// the PNG writer's size tests and the PNG export benchmark.
#pragma once

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace lumora::libpngref {

// libpng's output, collected in a buffer allocated beforehand, large enough for any result: the
// write callback never allocates (libpng's errors are long jumps, which no C++ object may span).
struct Sink {
    uint8_t* data;
    size_t size, cap;
};

inline void SinkWrite(png_structp p, png_bytep in, size_t n) {
    auto* s = static_cast<Sink*>(png_get_io_ptr(p));
    if (n > s->cap - s->size) png_error(p, "sink full");
    std::memcpy(s->data + s->size, in, n);
    s->size += n;
}
inline void SinkFlush(png_structp) {}

// 0 on success.
inline int EncodeRows(png_bytep* rows, uint32_t w, uint32_t h, bool keepAlpha, Sink* sink) {
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!p) return 1;
    png_infop info = png_create_info_struct(p);
    if (!info) {
        png_destroy_write_struct(&p, nullptr);
        return 1;
    }
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_write_struct(&p, &info);
        return 1;
    }
    png_set_write_fn(p, sink, SinkWrite, SinkFlush);
    png_set_IHDR(p, info, w, h, 8, keepAlpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(p, info);
    if (!keepAlpha) png_set_filler(p, 0, PNG_FILLER_AFTER);
    png_write_image(p, rows);
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
    return 0;
}

// Writes the same picture again and again from buffers made once.
class Writer {
public:
    Writer(const std::vector<uint8_t>& rgba, int32_t w, int32_t h, bool keepAlpha)
        : w_(static_cast<uint32_t>(w)),
          h_(static_cast<uint32_t>(h)),
          alpha_(keepAlpha),
          rows_(static_cast<size_t>(h)),
          buffer_(rgba.size() + rgba.size() / 8 + (1 << 20)) {
        for (size_t y = 0; y < rows_.size(); ++y)
            rows_[y] = const_cast<png_bytep>(rgba.data() + y * static_cast<size_t>(w) * 4);
    }
    // The file's size, or 0 when libpng failed.
    size_t Encode() {
        Sink sink{buffer_.data(), 0, buffer_.size()};
        return EncodeRows(rows_.data(), w_, h_, alpha_, &sink) == 0 ? sink.size : 0;
    }

private:
    uint32_t w_, h_;
    bool alpha_;
    std::vector<png_bytep> rows_;
    std::vector<uint8_t> buffer_;
};

}  // namespace lumora::libpngref
