#include "files/ClipboardText.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/Utf8Text.h"
#include "x11clip/Clipboard.h"

namespace lumora {

namespace {

// The text targets, in the order of preference, as ClipboardOps offers text.
const char* const kTextTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8"};
// A transfer as large as X11 allows: the look at its first bytes ends it long before that.
constexpr uint64_t kAnySize = 2147483647;

// One fetch, shared by the thread that runs it and every caller that waits for it.
struct Fetch {
    std::mutex Lock;
    std::condition_variable Finished;
    bool Done = false;
    std::optional<std::string> Text;
};

std::mutex g_runningLock;
std::shared_ptr<Fetch> g_running;

std::optional<std::string> ReadText(x11clip::Clipboard& clipboard, size_t maxBytes) {
    // Only a target the owner lists: some owners answer any target with what they hold, and
    // a picture's bytes must not arrive in a text field as text.
    const std::vector<std::string> offered = clipboard.Targets();
    for (const char* target : kTextTargets) {
        if (std::find(offered.begin(), offered.end(), target) == offered.end()) continue;
        // The look stops every transfer after its first bytes: what it saw is the answer.
        const x11clip::ReadResult r = clipboard.Read(
            target, maxBytes, [](std::span<const uint8_t>) { return false; }, kAnySize);
        if (r.Outcome != x11clip::ReadStatus::Done && r.Outcome != x11clip::ReadStatus::Stopped)
            continue;
        std::string_view bytes(reinterpret_cast<const char*>(r.Data.data()), r.Data.size());
        if (bytes.size() >= maxBytes) bytes = ClipboardText::WithoutCutCharacter(bytes);
        return ValidUtf8(bytes);
    }
    return std::nullopt;
}

}  // namespace

std::string_view ClipboardText::WithoutCutCharacter(std::string_view bytes) {
    // Look back over at most three continuation bytes for the lead byte of the last character.
    size_t back = 0;
    while (back < 3 && back < bytes.size() &&
           (static_cast<unsigned char>(bytes[bytes.size() - 1 - back]) & 0xC0) == 0x80)
        ++back;
    if (back == bytes.size()) return bytes;
    const auto lead = static_cast<unsigned char>(bytes[bytes.size() - 1 - back]);
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (lead >= 0xC0 && back + 1 < length) return bytes.substr(0, bytes.size() - 1 - back);
    return bytes;
}

ClipboardTextAnswer ClipboardText::Get(std::chrono::milliseconds wait, size_t maxBytes) {
    x11clip::Clipboard* clipboard = x11clip::Clipboard::Get();
    if (!clipboard) return {};
    std::shared_ptr<Fetch> fetch;
    {
        std::lock_guard lock(g_runningLock);
        bool running = false;
        if (g_running) {
            std::lock_guard state(g_running->Lock);
            running = !g_running->Done;
        }
        if (running) {
            fetch = g_running;
        } else {
            fetch = std::make_shared<Fetch>();
            try {
                std::thread([fetch, clipboard, maxBytes] {
                    std::optional<std::string> text;
                    try {
                        text = ReadText(*clipboard, maxBytes);
                    } catch (...) {
                        // Out of memory or a broken connection: no text, as for an empty
                        // clipboard.
                    }
                    std::lock_guard state(fetch->Lock);
                    fetch->Text = std::move(text);
                    fetch->Done = true;
                    fetch->Finished.notify_all();
                }).detach();
            } catch (...) {
                return {};  // no thread to fetch with: nothing to paste
            }
            g_running = fetch;
        }
    }
    std::unique_lock state(fetch->Lock);
    if (!fetch->Finished.wait_for(state, wait, [&] { return fetch->Done; }))
        return {std::nullopt, true};
    return {fetch->Text, false};
}

}  // namespace lumora
