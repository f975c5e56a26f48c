// Named virtual-key codes for the program's command tables. Keys arrive from the window layer as
// Windows virtual-key codes; letters and digits are their own upper-case characters ('A' is 0x41,
// '0' is 0x30) and need no name here. Punctuation codes read as on a US keyboard, because the
// window layer translates punctuation by its US scancode.
#pragma once

#include <cstdint>

namespace lumora::Vk {

constexpr int32_t Back = 0x08, Tab = 0x09, Return = 0x0D, Shift = 0x10, Control = 0x11, Menu = 0x12,
                  Escape = 0x1B, Space = 0x20, Prior = 0x21, Next = 0x22, End = 0x23, Home = 0x24,
                  Left = 0x25, Up = 0x26, Right = 0x27, Down = 0x28, Insert = 0x2D, Delete = 0x2E,
                  LeftWin = 0x5B, RightWin = 0x5C, Numpad0 = 0x60, Numpad1 = 0x61, Add = 0x6B,
                  Subtract = 0x6D, F1 = 0x70, F2 = 0x71, F3 = 0x72, F4 = 0x73, F5 = 0x74, F6 = 0x75,
                  F7 = 0x76, F8 = 0x77, F9 = 0x78, F10 = 0x79, F11 = 0x7A, F12 = 0x7B,
                  Oem1 = 0xBA /* ; */, OemPlus = 0xBB, OemComma = 0xBC, OemMinus = 0xBD,
                  OemPeriod = 0xBE, Oem2 = 0xBF /* / */, Oem3 = 0xC0 /* ` */, Oem4 = 0xDB /* [ */,
                  Oem5 = 0xDC /* \ */, Oem6 = 0xDD /* ] */, Oem7 = 0xDE /* ' */;

}  // namespace lumora::Vk
