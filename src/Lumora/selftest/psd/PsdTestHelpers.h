// Helpers the Photoshop self-test checks share beyond the file writer: the suite's folder,
// writing a built file there, reading a decoded pixel, and turning a failed decode into the
// message the checks compare (marking the wrong sort of error with "WRONG").
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "image/DecodedImage.h"
#include "selftest/psd/PsdFileBuilder.h"

namespace lumora::psdtest {

// SelfTest::Root() joined with "psd"; the suite's entry creates it.
std::string Folder();

// Builds the file and writes it to Folder()/name (created or replaced); returns that path.
std::string Write(const std::string& name, const PsdFile& file);

// R, G, B, A of pixel (x, y); throws std::out_of_range when its bytes are not all inside.
std::array<int, 4> Px(const DecodedImage& image, int x, int y);

// Runs action: nothing when it completes; the message of an ImageDecodeException (prefixed
// "WRONG INTERNAL ERROR: " when the codec library reported an internal error); otherwise
// "WRONG EXCEPTION " + the error's class name + ": " + its message.
std::optional<std::string> Failure(const std::function<void()>& action);

}  // namespace lumora::psdtest
