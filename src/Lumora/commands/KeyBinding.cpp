#include "commands/KeyBinding.h"

#include "commands/KeyNames.h"

namespace lumora {

std::string KeyBinding::Text() const {
    std::string text;
    if (Ctrl) text += "Ctrl+";
    if (Shift) text += "Shift+";
    if (Alt) text += "Alt+";
    text += KeyNames::Of(Key);
    return text;
}

}  // namespace lumora
