// The X11 CLIPBOARD selection, owned and read by the program itself.
//
// Offers:
//   Clipboard::Get        the process's connection: its own Xlib display and an unmapped
//                         window, apart from SDL's, served by one thread that polls the X
//                         descriptor and an eventfd; null without a display
//   Own                   takes CLIPBOARD (with a server timestamp) for a set of targets;
//                         TARGETS and TIMESTAMP are answered besides them, and MULTIPLE
//   Targets, Read         what the owner offers, and one target's bytes, with a look at the
//                         first bytes before the rest is fetched; INCR both ways
//   HandOver              gives the offered data to a running clipboard manager (SAVE_TARGETS)
//   UriList.h             the file-list texts (text/uri-list, x-special/gnome-copied-files)
//
// The data we own lives only as long as the process: without a clipboard manager it leaves with
// the program, as it does for every X11 program. Every wait for another client ends after 2 s
// without progress, so a silent peer never hangs the caller; a reader may also bound the whole
// exchange (ReadControl), so a peer that trickles a byte at a time cannot hold it for long either.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace lumora::x11clip {

using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

struct Offer {
    std::string Target;  // the target's atom name, e.g. "image/png"
    Bytes Data;          // shared, never copied while served
};

enum class ReadStatus {
    Done,       // Data holds the whole transfer
    NoData,     // nobody owns CLIPBOARD, or the owner refused the target
    Stopped,    // the look at the first bytes said stop; Data holds what was seen
    TooLarge,   // more than the caller's limit
    Failed,     // the owner fell silent for 2 s, sent something malformed, or the server failed
    TimedOut,   // the reader's deadline passed first
    Cancelled,  // the reader asked to stop
};

// Bounds of one exchange beyond the 2 s of silence that end every wait: the whole exchange ends
// at `Deadline` (TimedOut), and as soon as `Stop` is requested (Cancelled), from any thread.
struct ReadControl {
    std::chrono::steady_clock::time_point Deadline = std::chrono::steady_clock::time_point::max();
    std::stop_token Stop;
};

struct ReadResult {
    ReadStatus Outcome = ReadStatus::NoData;
    std::vector<uint8_t> Data;
};

class Clipboard {
public:
    // Opened on the first call that finds a display ($DISPLAY); null until then. Lives until
    // the process ends, when it hands its data over (HandOver) and closes.
    static Clipboard* Get();

    virtual ~Clipboard() = default;

    // Takes CLIPBOARD for these targets (each name once; later duplicates are dropped). False
    // when the server did not make us the owner.
    virtual bool Own(std::vector<Offer> offers) = 0;
    // True while we own CLIPBOARD.
    virtual bool Owned() = 0;

    // The targets of the current owner; empty when nobody owns CLIPBOARD or no answer came
    // (`outcome`, when given, tells which: Done, NoData, Failed, TimedOut or Cancelled).
    virtual std::vector<std::string> Targets(const ReadControl& control = {},
                                             ReadStatus* outcome = nullptr) = 0;
    // One target. `look` (may be empty) is called once with the first min(size, peekBytes)
    // bytes before the rest is fetched; false stops the transfer. A transfer over `limit` bytes
    // is TooLarge, and is refused as soon as the owner announces or sends more.
    virtual ReadResult Read(const std::string& target, size_t peekBytes,
                            const std::function<bool(std::span<const uint8_t>)>& look,
                            uint64_t limit, const ReadControl& control = {}) = 0;

    // When we own CLIPBOARD and a clipboard manager runs, asks it to take our targets and waits
    // until it has (at most `wait`). True when the manager confirmed.
    virtual bool HandOver(std::chrono::milliseconds wait) = 0;
};

}  // namespace lumora::x11clip
