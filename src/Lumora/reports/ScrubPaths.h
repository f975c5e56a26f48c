// The path steps of the report scrubber (Scrub.h lists them): source frames, then Windows,
// network and POSIX paths, each step one pass over the whole text, left to right, every match
// replaced without overlaps.
//
// They are hand-written scanners rather than regular expressions because a pattern that looks
// ahead for the extension that ends a path rescans the rest of the line from every root it
// tries: a line dense with roots then takes time in the square of its length, and the crash path
// runs these steps. Here every "what comes next" question is answered by a cursor that never
// moves back, so each step looks at each byte a bounded number of times. Step 8 also asks the
// file system whether a name with blanks exists, a bounded number of times per text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumora {

// Runs steps 1 to 8 on valid UTF-8 text. `work`, when given, is increased by the number of
// byte tests made, which stays proportional to the text's length.
std::string ScrubPaths(std::string_view text, size_t* work = nullptr);

// Whether the code point starting at byte `i` of valid UTF-8 text is a word character
// (a letter or digit of any script, or "_"). False at the end of the text.
bool IsWordAt(std::string_view text, size_t i);

}  // namespace lumora
