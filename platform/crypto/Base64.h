// Standard Base64 (RFC 4648 alphabet, "=" padding). The decoder is strict on purpose: it guards
// signed update texts, where two spellings of the same bytes would let a payload be altered
// without touching what the signature covers. No white space, no line breaks, no missing or
// extra padding, "=" only at the very end, and unused low bits of the last character must be 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

struct Base64 {
    static std::string Encode(const uint8_t* bytes, size_t size);
    static std::string Encode(std::string_view bytes) {
        return Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    // Throws CryptoError naming the fault for text that is not canonical standard Base64.
    static std::vector<uint8_t> Decode(std::string_view text);
};

}  // namespace lumora
