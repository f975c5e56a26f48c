#include "panels/AboutCredits.h"

#include "panels/LicenceNotices.h"

namespace lumora {

std::string AboutCreditLine() {
    // The line lives with the licence notices, which the menu suite checks against
    // THIRD-PARTY-NOTICES.md.
    return std::string(LicenceNotices::CreditLine);
}

}  // namespace lumora
