// A growable malloc'd byte buffer that is handed to the caller as it is, so a written file is
// never copied once more at the end. Used by the TGA and HDR writers, whose run-length output
// can outgrow any size reserved up front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lumora_core.h"

namespace lm::texenc {

class GrowBuffer {
public:
    explicit GrowBuffer(size_t reserve) { grow(reserve < 64 ? 64 : reserve); }
    ~GrowBuffer() { std::free(p_); }
    GrowBuffer(const GrowBuffer&) = delete;
    GrowBuffer& operator=(const GrowBuffer&) = delete;

    void put(const void* bytes, size_t n) {
        if (n > cap_ - size_) grow(size_ + n + size_ / 2);
        std::memcpy(p_ + size_, bytes, n);
        size_ += n;
    }
    void put(uint8_t b) { put(&b, 1); }
    size_t size() const { return size_; }

    // Hands the bytes over; the buffer is empty afterwards.
    int32_t release(uint8_t** out, size_t* outSize) {
        *out = p_;
        *outSize = size_;
        p_ = nullptr;
        size_ = cap_ = 0;
        return LM_OK;
    }

private:
    // Throws bad_alloc, which the export's guard turns into LM_ERR_NO_MEMORY.
    void grow(size_t cap) {
        void* q = std::realloc(p_, cap);
        if (!q) throw std::bad_alloc();
        p_ = static_cast<uint8_t*>(q);
        cap_ = cap;
    }
    uint8_t* p_ = nullptr;
    size_t size_ = 0, cap_ = 0;
};

}  // namespace lm::texenc
