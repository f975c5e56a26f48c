// The one failure type of the crypto layer: a key that does not import or cannot sign, text that
// is not Base64, a file that cannot be hashed. The message is one line meant to follow a
// sentence of the caller's ("Signing failed: ", "... could not be read: ").
#pragma once

#include <stdexcept>
#include <string>

namespace lumora {

class CryptoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace lumora
