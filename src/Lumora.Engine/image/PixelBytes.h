// An immutable block of picture bytes with shared ownership. Pictures reach the program from
// several owners: a vector the program filled, a recycled pool buffer, or a buffer that
// lumora_core.so allocated. PixelBytes adopts each of them as it is, so a decoded picture is
// never copied just to change who frees it (fresh memory costs more to touch than decoding).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

namespace lumora {

class PixelBytes {
public:
    PixelBytes() = default;
    // Takes the vector over (no copy of its bytes).
    explicit PixelBytes(std::vector<uint8_t> bytes) {
        auto owned = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
        data_ = owned->data();
        size_ = owned->size();
        owner_ = std::move(owned);
    }
    // Shares a buffer that others may also hold (a pooled buffer goes back to its pool when
    // the last holder lets go).
    explicit PixelBytes(std::shared_ptr<const std::vector<uint8_t>> bytes)
        : data_(bytes ? bytes->data() : nullptr),
          size_(bytes ? bytes->size() : 0),
          owner_(std::move(bytes)) {}
    explicit PixelBytes(std::shared_ptr<std::vector<uint8_t>> bytes)
        : PixelBytes(std::shared_ptr<const std::vector<uint8_t>>(std::move(bytes))) {}
    // Adopts a C buffer of n bytes, released with `release` exactly once, when the last holder
    // lets go. A null pointer gives empty bytes (and is still handed to `release`).
    static PixelBytes Adopt(void* p, size_t n, void (*release)(void*)) {
        PixelBytes b;
        b.owner_ = std::shared_ptr<const void>(p, release);
        b.data_ = static_cast<const uint8_t*>(p);
        b.size_ = p ? n : 0;
        return b;
    }

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const uint8_t* begin() const { return data_; }
    const uint8_t* end() const { return data_ + size_; }
    const uint8_t& operator[](size_t i) const { return data_[i]; }
    // Bounds-checked read: std::out_of_range past the end.
    const uint8_t& at(size_t i) const {
        if (i >= size_) throw std::out_of_range("pixel byte index out of range");
        return data_[i];
    }
    std::span<const uint8_t> Span() const { return {data_, size_}; }
    operator std::span<const uint8_t>() const { return Span(); }
    std::vector<uint8_t> ToVector() const { return std::vector<uint8_t>(begin(), end()); }

    // The same bytes in memory (not merely equal ones).
    bool SameBuffer(const PixelBytes& other) const {
        return data_ == other.data_ && size_ == other.size_;
    }

    friend bool operator==(const PixelBytes& a, const PixelBytes& b) {
        return Equal(a.Span(), b.Span());
    }
    friend bool operator==(const PixelBytes& a, const std::vector<uint8_t>& b) {
        return Equal(a.Span(), b);
    }

private:
    static bool Equal(std::span<const uint8_t> a, std::span<const uint8_t> b) {
        return a.size() == b.size() &&
               (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
    }

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    std::shared_ptr<const void> owner_;
};

}  // namespace lumora
