#include "base/UserSettings.h"

#include <algorithm>

namespace lumora {

namespace {

template <size_t N>
void KeepListed(std::string& value, const std::array<std::string_view, N>& allowed) {
    if (std::find(allowed.begin(), allowed.end(), value) == allowed.end())
        value = std::string(allowed.front());
}

// Sizes outside these bounds come from a damaged file or a monitor set-up long gone; such a
// window would open unusably small or absurdly large, so the system's default place is better.
constexpr int32_t MinWidth = 200;
constexpr int32_t MinHeight = 150;
constexpr int32_t MaxSide = 20000;

}  // namespace

void UserSettings::Normalize() {
    KeepListed(Fit, FitValues);
    KeepListed(Sort, SortValues);
    KeepListed(Wheel, WheelValues);
    KeepListed(Filtering, FilteringValues);
    if (Window && (Window->Width < MinWidth || Window->Height < MinHeight ||
                   Window->Width > MaxSide || Window->Height > MaxSide))
        Window.reset();
    if (!UpdateAnswer.empty() && UpdateAnswer != "yes" && UpdateAnswer != "no")
        UpdateAnswer.clear();
    // Migration runs after the answer was cleared: a version-1 user who had already turned the
    // weekly check on counts as having answered yes, whatever the file said.
    if (Version < CurrentVersion) {
        if (AutoUpdate) UpdateAnswer = "yes";
        Version = CurrentVersion;
    }
}

}  // namespace lumora
