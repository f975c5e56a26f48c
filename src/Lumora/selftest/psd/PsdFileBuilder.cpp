// Byte-exact Photoshop file writer for tests (see the header for what it is for).
#include "selftest/psd/PsdFileBuilder.h"

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace lumora::psdtest {

// [SECTION] Big-endian writer

Be& Be::U16(int32_t value) {
    bytes_.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
    bytes_.push_back(static_cast<uint8_t>(value & 0xFF));
    return *this;
}

Be& Be::U32(int64_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes_.push_back(static_cast<uint8_t>((value >> shift) & 0xFF));
    return *this;
}

Be& Be::U64(int64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8)
        bytes_.push_back(static_cast<uint8_t>((static_cast<uint64_t>(value) >> shift) & 0xFF));
    return *this;
}

Be& Be::Ascii(std::string_view s) {
    for (char c : s)
        bytes_.push_back(static_cast<uint8_t>(c));
    return *this;
}

Be& Be::Bytes(const std::vector<uint8_t>& b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
}

// [SECTION] Rows and the prediction filter

std::vector<uint8_t> PsdFile::Row(int channel, int y) const {
    const size_t rowBytes = (static_cast<size_t>(Width) * static_cast<size_t>(Depth) + 7) / 8;
    std::vector<uint8_t> row(rowBytes, 0);
    // Depths the packing does not know (7, 24...) are packed as 32 into a row sized by the
    // header depth, so samples that do not fit are dropped: such files only serve refusals.
    auto put = [&](size_t i, uint8_t b) {
        if (i < row.size()) row[i] = b;
    };
    for (int x = 0; x < Width; ++x) {
        const int v = Pixel(channel, x, y);
        const size_t ux = static_cast<size_t>(x);
        switch (Depth) {
            case 1:
                if (v != 0) row[ux / 8] |= static_cast<uint8_t>(0x80 >> (ux % 8));
                break;
            case 8:
                row[ux] = static_cast<uint8_t>(v & 0xFF);
                break;
            case 16:
                row[2 * ux] = static_cast<uint8_t>((v >> 8) & 0xFF);
                row[2 * ux + 1] = static_cast<uint8_t>(v & 0xFF);
                break;
            default: {
                const uint32_t u = static_cast<uint32_t>(v);
                for (int k = 0; k < 4; ++k)
                    put(4 * ux + static_cast<size_t>(k), static_cast<uint8_t>(u >> (24 - 8 * k)));
                break;
            }
        }
    }
    return row;
}

std::vector<uint8_t> PsdFile::Predict(const std::vector<uint8_t>& row) const {
    std::vector<uint8_t> p = row;
    if (Depth == 8) {
        for (int i = Width - 1; i >= 1; --i)
            p[static_cast<size_t>(i)] =
                static_cast<uint8_t>(p[static_cast<size_t>(i)] - p[static_cast<size_t>(i) - 1]);
    } else if (Depth == 16) {
        for (int n = Width - 1; n >= 1; --n) {
            const size_t i = 2 * static_cast<size_t>(n);
            const int cur = (p[i] << 8) | p[i + 1];
            const int prev = (p[i - 2] << 8) | p[i - 1];
            const int d = (cur - prev) & 0xFFFF;
            p[i] = static_cast<uint8_t>(d >> 8);
            p[i + 1] = static_cast<uint8_t>(d & 0xFF);
        }
    } else if (Depth == 32) {
        const size_t w = static_cast<size_t>(Width);
        std::vector<uint8_t> planes(4 * w);
        for (size_t x = 0; x < w; ++x)
            for (size_t k = 0; k < 4; ++k)
                planes[x + k * w] = row[4 * x + k];
        for (size_t i = planes.size(); i-- > 1;)
            planes[i] = static_cast<uint8_t>(planes[i] - planes[i - 1]);
        p = std::move(planes);
    }
    return p;
}

// [SECTION] PackBits

std::vector<uint8_t> PackBits(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    const size_t n = data.size();
    size_t a = 0;
    while (a < n) {
        size_t i = 1;
        while (a + i < n && i < 128 && data[a + i] == data[a])
            ++i;
        if (i > 2) {
            out.push_back(static_cast<uint8_t>(1 - static_cast<int>(i)));
            out.push_back(data[a]);
            a += i;
            continue;
        }
        size_t j = a, k = 0;
        while (k < 128) {
            if (j + 2 < n && data[j] == data[j + 1] && data[j + 1] == data[j + 2]) break;
            ++k;
            ++j;
            if (j >= n) break;
        }
        out.push_back(static_cast<uint8_t>(k - 1));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(a),
                   data.begin() + static_cast<std::ptrdiff_t>(a + k));
        a = j;
    }
    return out;
}

// [SECTION] Whole file

namespace {

std::vector<uint8_t> Zlib(const std::vector<uint8_t>& raw) {
    uLongf cap = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> z(cap);
    if (compress2(z.data(), &cap, raw.data(), static_cast<uLong>(raw.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
        throw std::runtime_error("zlib could not compress the picture data");
    z.resize(cap);
    return z;
}

}  // namespace

std::vector<uint8_t> PsdFile::Build() const {
    const bool psb = Version == 2;
    Be be;
    be.Ascii("8BPS").U16(Version).U32(0).U16(0);
    be.U16(Channels).U32(Height).U32(Width).U16(Depth).U16(Mode);
    be.U32(static_cast<int64_t>(ColorModeData.size())).Bytes(ColorModeData);

    Be res;
    for (const auto& [id, data] : Resources) {
        res.Ascii("8BIM").U16(id).U16(0).U32(static_cast<int64_t>(data.size())).Bytes(data);
        if (data.size() % 2 == 1) res.Bytes({0});
    }
    be.U32(static_cast<int64_t>(res.Size())).Bytes(res.View());

    auto len = [&](Be& w, int64_t v) -> Be& { return psb ? w.U64(v) : w.U32(v); };
    Be layers;
    if (LayerCount) {
        if (!LayerCountInBlock) {
            len(layers, 4).U16(*LayerCount).U16(0).U32(0);
        } else {
            len(layers, 0).U32(0).Ascii("8BIM").Ascii(Depth == 32 ? "Lr32" : "Lr16");
            len(layers, 4).U16(*LayerCount).U16(0);
        }
    }
    len(be, static_cast<int64_t>(layers.Size())).Bytes(layers.View());

    be.U16(Compression);
    if (Compression == 0) {
        for (int c = 0; c < Channels; ++c)
            for (int y = 0; y < Height; ++y)
                be.Bytes(Row(c, y));
    } else if (Compression == 1) {
        std::vector<std::vector<uint8_t>> packed;
        packed.reserve(static_cast<size_t>(Channels) * static_cast<size_t>(Height));
        for (int c = 0; c < Channels; ++c)
            for (int y = 0; y < Height; ++y)
                packed.push_back(PackBits(Row(c, y)));
        for (const auto& p : packed) {
            if (psb)
                be.U32(static_cast<int64_t>(p.size()));
            else
                be.U16(static_cast<int32_t>(p.size()));
        }
        for (const auto& p : packed)
            be.Bytes(p);
    } else {
        std::vector<uint8_t> raw;
        for (int c = 0; c < Channels; ++c)
            for (int y = 0; y < Height; ++y) {
                std::vector<uint8_t> row = Row(c, y);
                if (Compression == 3) row = Predict(row);
                raw.insert(raw.end(), row.begin(), row.end());
            }
        be.Bytes(Zlib(raw));
    }
    return be.Take();
}

// [SECTION] Resource payloads

std::vector<uint8_t> VersionInfo(bool flag) {
    Be be;
    be.U32(1).Bytes({static_cast<uint8_t>(flag ? 1 : 0)}).U32(0).U32(0).U32(1);
    return be.Take();
}

std::vector<uint8_t> Thumbnail(const std::vector<uint8_t>& jpeg, int width, int height) {
    const int64_t rowBytes = ((static_cast<int64_t>(width) * 24 + 31) / 32) * 4;
    Be be;
    be.U32(1).U32(width).U32(height).U32(rowBytes).U32(height * rowBytes);
    be.U32(static_cast<int64_t>(jpeg.size())).U16(24).U16(1).Bytes(jpeg);
    return be.Take();
}

// [SECTION] Expected values and sample patterns

int Exp16(int v) {
    return static_cast<int>(std::nearbyint(v * 255.0 / 65535.0));
}

int Srgb(double v) {
    if (v <= 0) return 0;
    if (v >= 1) return 255;
    const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 0.4166666666666667) - 0.055;
    return static_cast<int>(std::nearbyint(s * 255.0));
}

int Matte(int c, int a) {
    const double v = std::nearbyint((c * a) / 255.0 + 255 - a);
    return v < 0 ? 0 : static_cast<int>(v);
}

int AlphaSample(int c, int x, int y) {
    static constexpr int alpha[4] = {255, 0, 51, 102};
    static constexpr int colour[3] = {200, 100, 35};
    if (x < 0 || x > 3 || c < 0 || c > 3)
        throw std::out_of_range("alpha sample (" + std::to_string(c) + ", " + std::to_string(x) +
                                ") outside the pattern");
    if (c == 3) return alpha[x];
    return Matte(colour[c], alpha[x]);
}

int Rgb8Sample(int c, int x, int y) {
    if (c == 1) return 200;
    return (c * 80 + x * 20 + y * 7) % 256;
}

int Rgb16Sample(int c, int x, int y) {
    return (c * 13000 + x * 4099 + y * 257 + 77) % 65536;
}

uint32_t ReadBe32(const std::vector<uint8_t>& bytes, size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 4)
        throw std::out_of_range("offset " + std::to_string(offset) + " outside the bytes");
    return static_cast<uint32_t>(bytes[offset]) << 24 |
           static_cast<uint32_t>(bytes[offset + 1]) << 16 |
           static_cast<uint32_t>(bytes[offset + 2]) << 8 | bytes[offset + 3];
}

}  // namespace lumora::psdtest
