// The clipboard's text for a text field (the viewer's text prompt): a short fetch that never
// holds the frame for long. The owner of CLIPBOARD is another program that may be slow or
// silent, and its reply could be a whole document; a text field wants a line.
//
// The fetch runs on a thread of its own and the caller waits for it at most `wait`; a fetch that
// is still running when the next paste comes is waited for again instead of starting another, so
// a silent owner never gathers threads. Only the first `maxBytes` bytes are read (a character cut
// in two at that end is dropped); the rest never moves. Text that is not UTF-8 reads with U+FFFD
// in place of the broken bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace lumora {

struct ClipboardTextAnswer {
    std::optional<std::string> Text;  // none: no display, or nobody offers text
    bool Late = false;                // the owner did not answer within the wait
};

class ClipboardText {
public:
    static ClipboardTextAnswer Get(std::chrono::milliseconds wait, size_t maxBytes);

    // The start of `bytes` up to a character cut at its end (a lead byte without all of its
    // continuation bytes); whole sequences and other damage are left for the UTF-8 reader.
    static std::string_view WithoutCutCharacter(std::string_view bytes);
};

}  // namespace lumora
