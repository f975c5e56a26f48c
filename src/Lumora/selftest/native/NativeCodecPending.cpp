// Groups of the "native" suite whose codecs are not built yet. Each group moves to the file of
// its subject when that codec lands.
#include "NativeCodecTests.h"

namespace lumora {

void NativeCodecTests::Hostile() {}
void NativeCodecTests::Timings() {}

}  // namespace lumora
