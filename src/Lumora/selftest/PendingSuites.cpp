// Suites whose subjects are not built yet run nothing. A suite moves to its own file when its
// subject lands, and its name joins LUMORA_SELFTEST_SUITES in src/Lumora/CMakeLists.txt.
#include "selftest/Suites.h"

namespace lumora {

void FileOpsTests::Run() {}

}  // namespace lumora
