// The about box's credit line: the libraries this build is made of, named the way the licence
// notices beside the program name them. One function in one file, so the line and the notices
// can be kept in step in one place.
#pragma once

#include <string>

namespace lumora {

// One sentence, shown wrapped under the web link.
std::string AboutCreditLine();

}  // namespace lumora
