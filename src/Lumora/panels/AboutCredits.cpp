#include "panels/AboutCredits.h"

namespace lumora {

std::string AboutCreditLine() {
    return "Uses libjpeg-turbo, libwebp, libspng, lcms2, OpenEXR, Dear ImGui and more; their "
           "licences are in the licenses folder beside the program.";
}

}  // namespace lumora
