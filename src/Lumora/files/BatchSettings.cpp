#include "files/BatchSettings.h"

#include <string>

#include "export/ExportFormats.h"

namespace lumora {

namespace {

const char* PolicyName(ExistingFilePolicy policy) {
    switch (policy) {
        case ExistingFilePolicy::Skip:
            return "Skip";
        case ExistingFilePolicy::Replace:
            return "Replace";
        case ExistingFilePolicy::KeepBoth:
            return "KeepBoth";
    }
    return "?";
}

const char* ResizeName(ResizeMode mode) {
    switch (mode) {
        case ResizeMode::None:
            return "None";
        case ResizeMode::Percent:
            return "Percent";
        case ResizeMode::LongSide:
            return "LongSide";
        case ResizeMode::FitBox:
            return "FitBox";
        case ResizeMode::PowerOfTwo:
            return "PowerOfTwo";
    }
    return "?";
}

const char* RoundingName(PowerOfTwoRounding r) {
    switch (r) {
        case PowerOfTwoRounding::Nearest:
            return "Nearest";
        case PowerOfTwoRounding::Down:
            return "Down";
        case PowerOfTwoRounding::Up:
            return "Up";
    }
    return "?";
}

std::string OptionsText(const ExportOptions& o) {
    auto b = [](bool v) { return v ? std::string("True") : std::string("False"); };
    return "ExportOptions { Format = " + ExportFormats::Name(o.Format) +
           ", Quality = " + std::to_string(o.Quality) +
           ", Subsampling = " + std::to_string(static_cast<int32_t>(o.Subsampling)) +
           ", Dds = " + std::to_string(static_cast<int32_t>(o.Dds)) +
           ", DdsMips = " + b(o.DdsMips) + ", Resize = " + ResizeName(o.Resize) +
           ", Percent = " + std::to_string(o.Percent) +
           ", LongSide = " + std::to_string(o.LongSide) +
           ", BoxWidth = " + std::to_string(o.BoxWidth) +
           ", BoxHeight = " + std::to_string(o.BoxHeight) +
           ", PowerOfTwo = " + RoundingName(o.PowerOfTwo) +
           ", AllowEnlarge = " + b(o.AllowEnlarge) + ", KeepMetadata = " + b(o.KeepMetadata) +
           ", FlattenColor = " + std::to_string(o.FlattenColor) + " }";
}

}  // namespace

std::string BatchSettings::ToString() const {
    return "BatchSettings { Options = " + OptionsText(Options) +
           ", OutputFolder = " + (OutputFolder ? *OutputFolder : std::string()) +
           ", Existing = " + PolicyName(Existing) + ", Suffix = " + Suffix + " }";
}

}  // namespace lumora
