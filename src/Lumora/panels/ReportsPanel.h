// The panel in which the user reviews the stored error reports one at a time: it shows exactly
// what would be sent and offers Send, Discard, Next and Close. It knows nothing of files,
// reports or the network: the window gives it five callbacks, writes its message line and busy
// flag, and draws it every frame on the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace lumora {

class ReportsPanel {
public:
    ReportsPanel();

    // Opens at the first (newest) report with an empty message and no upload running.
    void Open();
    // Draws the panel while IsOpen; nothing otherwise. Index is clamped to the current count
    // first, every frame, so a discard of the last report shows the new last one.
    void Draw();

    bool IsOpen = false;
    int32_t Index = 0;
    std::string Message;
    // An upload runs: Send and Discard do nothing, Next and Close still work.
    bool Busy = false;

    std::function<int32_t()> Count;
    // The text of report i; empty for an index out of range.
    std::function<std::string(int32_t)> Text;
    std::function<void(int32_t)> Send;
    std::function<void(int32_t)> Discard;
    std::function<void()> Close;

    static constexpr const char* kWhatIsSent =
        "This is exactly what Send transmits. It names no one: no user, computer or install id, "
        "and no file paths.";
    static constexpr const char* kNoReports =
        "There are no error reports waiting. If Lumora ever closes because of an error, a report "
        "is kept here; it is sent only if you press Send.";
};

}  // namespace lumora
