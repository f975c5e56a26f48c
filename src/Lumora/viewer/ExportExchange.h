// What the save-as, batch and pack jobs hand to the viewer window's UI thread. The jobs run on the
// thread pool and may outlive the window, so they hold this record (shared) instead of the
// window: each result is stored whole under a lock and picked up by the window when the posted
// message arrives. A job finishing after the window closed stores into a record nobody reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "files/Dialogs.h"
#include "image/DecodedImage.h"
#include "viewer/Handoff.h"

namespace lumora {

// A text or picture tagged with the request it answers.
template <class T>
struct Ticketed {
    int64_t Ticket = 0;
    T Value;
};

struct PackOutcome {
    DecodedImagePtr Result;            // the packed picture, or null with Error set
    std::string Name;                  // the suggested file stem
    std::optional<std::string> Error;  // "Could not pack: ..."
};

struct ExportExchange {
    // Incremented by every estimate request and by closing the panel (UI thread); a job compares
    // its own ticket after the debounce and after encoding.
    std::atomic<int64_t> EstimateTicket{0};
    // Ticket of the last finished estimate job.
    std::atomic<int64_t> EstimateDone{-1};
    // Taken by each opening of save-as and by closing it: a full-picture load whose opening is
    // no longer current is dropped on arrival.
    std::atomic<int64_t> LoadTicket{0};

    // ExportMessage: the newest estimate text; an older ticket never replaces a newer one.
    void PutEstimate(int64_t ticket, std::string text) {
        std::lock_guard lock(estimateMutex_);
        if (estimate_ && estimate_->Ticket > ticket) return;
        estimate_ = Ticketed<std::string>{ticket, std::move(text)};
        EstimateDone.store(ticket);
    }
    std::optional<Ticketed<std::string>> TakeEstimate() {
        std::lock_guard lock(estimateMutex_);
        std::optional<Ticketed<std::string>> taken = std::move(estimate_);
        estimate_.reset();
        return taken;
    }

    Handoff<Ticketed<DecodedImagePtr>> ResultPicture;
    Handoff<std::string> Toast;  // ExportToast
    // The full picture of a reduced preview, or the text of its failure.
    Handoff<Ticketed<DecodedImagePtr>> Loaded;
    Handoff<Ticketed<std::string>> LoadFailure;
    Handoff<std::string> Progress;      // the batch's progress line
    Handoff<std::string> BatchSummary;  // the finished batch's lines; ends the run
    Handoff<PackOutcome> Pack;
    // The answer of the save dialog or folder picker, tagged with the request that opened it.
    Handoff<Ticketed<DialogAnswer>> Dialog;
    // A choice made in a portal dialog that answered only after Dialog had said "not shown".
    Handoff<Ticketed<DialogAnswer>> LateDialog;

    // Posts the window's private message (the export or the edit one); set by the window.
    std::function<void(bool pack)> Notify;
    void Tell(bool pack = false) const {
        if (Notify) Notify(pack);
    }

private:
    std::mutex estimateMutex_;
    std::optional<Ticketed<std::string>> estimate_;
};

}  // namespace lumora
