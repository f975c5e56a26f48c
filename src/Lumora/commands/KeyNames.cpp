#include "commands/KeyNames.h"

namespace lumora {

std::string KeyNames::Of(int32_t virtualKey) {
    const int32_t k = virtualKey;
    switch (k) {
        case 8:
            return "Backspace";
        case 9:
            return "Tab";
        case 13:
            return "Enter";
        case 27:
            return "Esc";
        case 32:
            return "Space";
        case 33:
            return "Page Up";
        case 34:
            return "Page Down";
        case 35:
            return "End";
        case 36:
            return "Home";
        case 37:
            return "Left";
        case 38:
            return "Up";
        case 39:
            return "Right";
        case 40:
            return "Down";
        case 46:
            return "Delete";
        case 107:
            return "Num +";
        case 109:
            return "Num -";
        case 186:
            return ";";
        case 187:
            return "+";
        case 188:
            return ",";
        case 189:
            return "-";
        case 190:
            return ".";
        case 191:
            return "/";
        case 192:
            return "`";
        case 219:
            return "[";
        case 220:
            return "\\";
        case 221:
            return "]";
        case 222:
            return "'";
        default:
            break;
    }
    if ((k >= '0' && k <= '9') || (k >= 'A' && k <= 'Z'))
        return std::string(1, static_cast<char>(k));
    if (k >= 96 && k <= 105) return "Num" + std::to_string(k - 96);
    if (k >= 112 && k <= 123) return "F" + std::to_string(k - 111);
    return "Key" + std::to_string(k);
}

}  // namespace lumora
