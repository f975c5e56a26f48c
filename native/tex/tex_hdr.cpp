// Radiance HDR (RGBE) reader.
//
// Supports: "#?" files (RADIANCE, RGBE or any program name) in the 32-bit_rle_rgbe format;
// scan lines flat, in the old run-length form (1,1,1,n repeats the previous pixel, consecutive
// runs shifting n by 8 bits each) or the new per-channel run-length form (2,2,width); the
// resolution line "-Y h +X w" and its flipped variants "+Y", "-X". Pixels become
// R32G32B32A32_FLOAT with alpha 1, opaque: value = mantissa * 2^(exponent - 136).
// Not supported (-5): XYZE data and column-major resolution lines ("+X w -Y h"). A header
// without its blank line or resolution, more than 64 KiB of header, or pixel data that ends
// early is -4. The shared texture limits apply to the resolution before anything is allocated.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tex/tex_format.h"
#include "tex/tex_reader.h"

namespace lm {

namespace {

constexpr size_t kMaxHeader = 64 * 1024;

struct HdrHeader {
    int64_t width = 0, height = 0;
    bool bottomUp = false, rightToLeft = false;
    size_t dataOffset = 0;
};

// Reads one line ending in '\n' starting at pos; false at the end of data or header limit.
bool Line(const uint8_t* d, size_t size, size_t& pos, std::string& line) {
    line.clear();
    while (pos < size && pos < kMaxHeader) {
        const char c = static_cast<char>(d[pos++]);
        if (c == '\n') return true;
        line.push_back(c);
    }
    return false;
}

// "[+-]Y n [+-]X m" -> sides and directions. Numbers are capped so they cannot overflow.
int32_t ParseResolution(const std::string& s, HdrHeader* h) {
    size_t i = 0;
    auto skip = [&] {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r'))
            ++i;
    };
    auto axis = [&](char& sign, char& name) {
        skip();
        if (i + 1 >= s.size()) return false;
        sign = s[i];
        name = s[i + 1];
        i += 2;
        return (sign == '+' || sign == '-') && (name == 'X' || name == 'Y');
    };
    auto number = [&](int64_t& v) {
        skip();
        v = 0;
        size_t digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            if (v < (int64_t{1} << 40)) v = v * 10 + (s[i] - '0');
            ++i;
            ++digits;
        }
        return digits > 0;
    };
    char s1, n1, s2, n2;
    int64_t v1, v2;
    if (!axis(s1, n1) || !number(v1) || !axis(s2, n2) || !number(v2)) return LM_ERR_CORRUPT;
    if (n1 == n2) return LM_ERR_CORRUPT;
    if (n1 != 'Y') return LM_ERR_UNSUPPORTED;  // column-major layouts
    h->height = v1;
    h->width = v2;
    h->bottomUp = s1 == '+';
    h->rightToLeft = s2 == '-';
    return LM_OK;
}

int32_t ParseHeader(const uint8_t* d, size_t size, HdrHeader* h) {
    if (size < 2 || d[0] != '#' || d[1] != '?') return LM_ERR_CORRUPT;
    size_t pos = 0;
    std::string line;
    if (!Line(d, size, pos, line)) return LM_ERR_CORRUPT;
    for (;;) {
        if (!Line(d, size, pos, line)) return LM_ERR_CORRUPT;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) break;
        if (line.rfind("FORMAT=", 0) == 0) {
            const std::string f = line.substr(7);
            if (f == "32-bit_rle_xyze") return LM_ERR_UNSUPPORTED;
            if (f != "32-bit_rle_rgbe") return LM_ERR_UNSUPPORTED;
        }
    }
    if (!Line(d, size, pos, line)) return LM_ERR_CORRUPT;
    const int32_t st = ParseResolution(line, h);
    if (st != LM_OK) return st;
    h->dataOffset = pos;
    return LM_OK;
}

void ToFloat(const uint8_t* rgbe, float* out) {
    if (rgbe[3] == 0) {
        out[0] = out[1] = out[2] = 0.0f;
    } else {
        const float f = std::ldexp(1.0f, static_cast<int>(rgbe[3]) - 136);
        out[0] = rgbe[0] * f;
        out[1] = rgbe[1] * f;
        out[2] = rgbe[2] * f;
    }
    out[3] = 1.0f;
}

// Decodes one scan line of `width` RGBE pixels into `line`. `prev` is the last pixel of the
// previous line (for old-style runs at a line start), or null.
bool ReadScanline(const uint8_t* d, size_t size, size_t& pos, int32_t width, uint8_t* line,
                  const uint8_t* prev) {
    if (size - pos >= 4 && width >= 8 && width < 32768 && d[pos] == 2 && d[pos + 1] == 2 &&
        !(d[pos + 2] & 0x80)) {
        if (((d[pos + 2] << 8) | d[pos + 3]) != width) return false;
        pos += 4;
        for (int c = 0; c < 4; ++c) {
            int32_t x = 0;
            while (x < width) {
                if (pos >= size) return false;
                int32_t n = d[pos++];
                if (n > 128) {
                    n -= 128;
                    if (n > width - x || pos >= size) return false;
                    const uint8_t v = d[pos++];
                    for (int32_t k = 0; k < n; ++k)
                        line[(x + k) * 4 + c] = v;
                } else {
                    if (n == 0 || n > width - x || size - pos < static_cast<size_t>(n))
                        return false;
                    for (int32_t k = 0; k < n; ++k)
                        line[(x + k) * 4 + c] = d[pos++];
                }
                x += n;
            }
        }
        return true;
    }
    // Flat pixels with old-style runs.
    int32_t x = 0, shift = 0;
    while (x < width) {
        if (size - pos < 4) return false;
        const uint8_t* p = d + pos;
        pos += 4;
        if (p[0] == 1 && p[1] == 1 && p[2] == 1) {
            const uint8_t* src = x > 0 ? line + (x - 1) * 4 : prev;
            if (!src) return false;
            const int64_t n = int64_t{p[3]} << shift;
            if (n > width - x) return false;
            uint8_t repeat[4];
            std::memcpy(repeat, src, 4);
            for (int64_t k = 0; k < n; ++k)
                std::memcpy(line + (x + k) * 4, repeat, 4);
            x += static_cast<int32_t>(n);
            shift = shift < 24 ? shift + 8 : shift;
        } else {
            std::memcpy(line + x * 4, p, 4);
            ++x;
            shift = 0;
        }
    }
    return true;
}

}  // namespace

int32_t hdr_read_metadata(const uint8_t* data, size_t size, TexMetadata* meta) {
    HdrHeader h;
    const int32_t st = ParseHeader(data, size, &h);
    if (st != LM_OK) return st;
    TexMetadata m;
    m.width = h.width;
    m.height = h.height;
    m.format = dxgi::R32G32B32A32_FLOAT;
    m.SetAlphaMode(kAlphaOpaque);
    *meta = m;
    return LM_OK;
}

int32_t hdr_load(const uint8_t* data, size_t size, TexData* out) {
    HdrHeader h;
    int32_t st = ParseHeader(data, size, &h);
    if (st != LM_OK) return st;
    TexMetadata m;
    st = hdr_read_metadata(data, size, &m);
    if (st != LM_OK) return st;
    st = tex_check_metadata(m, 0, 0);
    if (st != LM_OK) return st;
    out->meta = m;
    st = out->Allocate();
    if (st != LM_OK) return st;
    TexImage& img = out->images[0];
    std::vector<uint8_t> line(static_cast<size_t>(img.width) * 4);
    uint8_t last[4];
    bool haveLast = false;
    size_t pos = h.dataOffset;
    for (int32_t fy = 0; fy < img.height; ++fy) {
        if (!ReadScanline(data, size, pos, img.width, line.data(), haveLast ? last : nullptr))
            return LM_ERR_CORRUPT;
        std::memcpy(last, line.data() + (img.width - 1) * 4, 4);
        haveLast = true;
        const int32_t y = h.bottomUp ? img.height - 1 - fy : fy;
        float* row = reinterpret_cast<float*>(img.pixels + img.rowPitch * y);
        for (int32_t fx = 0; fx < img.width; ++fx) {
            const int32_t x = h.rightToLeft ? img.width - 1 - fx : fx;
            ToFloat(line.data() + fx * 4, row + x * 4);
        }
    }
    return LM_OK;
}

}  // namespace lm
