#include "update/ReleaseKeys.h"

namespace lumora {

const TrustedKeys& ReleaseKeys::Trusted() {
    static const TrustedKeys keys = {
#include "update/ReleaseKeyTable.inc"
    };
    return keys;
}

}  // namespace lumora
