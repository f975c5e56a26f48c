// What a caller asks of the window's text prompt: the title, the starting text and selection,
// the limits and three callbacks (a live status line while typing, the check on submit, and the
// action that receives the accepted text). Positions and lengths count UTF-16 code units, as the
// text-editing model does.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace lumora {

struct PromptLine {
    bool Ok = false;  // true: good news, shown green; false: a refusal, shown red
    std::string Text;
    bool operator==(const PromptLine&) const = default;
};

struct PromptRequest {
    std::string Title;
    std::string Text;
    // (anchor, caret) applied when the prompt opens; none puts the caret at the end.
    std::optional<std::pair<int32_t, int32_t>> Selection;
    std::string Hint;  // grey line shown while there is no status line
    std::string AcceptLabel = "OK";
    // Asked when the prompt opens and after every edit; empty: no status line.
    std::function<PromptLine(const std::string& text)> LiveLine;
    // Asked on submit: a message keeps the prompt open and is shown as the refusal.
    std::function<std::optional<std::string>(const std::string& text)> Check =
        [](const std::string&) { return std::optional<std::string>(); };
    std::function<void(const std::string& text)> Accept = [](const std::string&) {};
    int32_t Lines = 1;     // the most lines the field shows at once
    float Width = 480.0f;  // unscaled pixels
    int32_t MaxLength = 1024;
};

}  // namespace lumora
