// The requestor's side: the owner's TARGETS and one target's bytes, whole or by INCR, with a
// look at the first bytes before the rest is fetched (so an oversized picture is refused
// without moving it), a size limit, and 2 s of patience per step; a reader's deadline and stop
// (ReadControl) bound the whole exchange, chunk by chunk.
#include <X11/Xatom.h>

#include <algorithm>
#include <climits>

#include "x11clip/Internal.h"

namespace lumora::x11clip::detail {

namespace {

// Xlib's property reader, owning what it returns.
struct Property {
    Atom Type = None;
    int Format = 0;
    unsigned long Count = 0;  // items returned
    unsigned long After = 0;  // bytes left unread
    unsigned char* Data = nullptr;

    Property() = default;
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;
    ~Property() {
        if (Data) XFree(Data);
    }

    bool Get(Display* d, Window w, Atom property, long offsetUnits, long lengthUnits, bool remove) {
        return XGetWindowProperty(d, w, property, offsetUnits, lengthUnits, remove ? True : False,
                                  AnyPropertyType, &Type, &Format, &Count, &After,
                                  &Data) == Success;
    }
    // Bytes of a format 8 property (the only format data targets use).
    std::span<const uint8_t> Bytes() const {
        if (Format != 8 || !Data) return {};
        return {Data, Count};
    }
};

}  // namespace

std::optional<XEvent> Connection::Convert(Atom selection, Atom target, Atom property, Time time) {
    XDeleteProperty(display_, window_, property);
    XConvertSelection(display_, selection, target, property, window_, time);
    XFlush(display_);
    return Pump(SteadyClock::now() + kSilence, [this, selection](const XEvent& e) {
        return e.type == SelectionNotify && e.xselection.requestor == window_ &&
               e.xselection.selection == selection;
    });
}

void Connection::NextReadProperty() {
    readProperty_ = atoms_.ReadProperties[nextReadProperty_];
    nextReadProperty_ = (nextReadProperty_ + 1) % Atoms::kReadProperties;
}

std::optional<ReadStatus> Connection::ReaderEnded() const {
    if (!reading_) return std::nullopt;
    if (reading_->Stop.stop_requested()) return ReadStatus::Cancelled;
    if (SteadyClock::now() >= reading_->Deadline) return ReadStatus::TimedOut;
    return std::nullopt;
}

std::vector<std::string> Connection::Targets(const ReadControl& control, ReadStatus* outcome) {
    ReadStatus ignored = ReadStatus::Done;
    ReadStatus& status = outcome ? *outcome : ignored;
    return CallReading(control, [this, &status]() -> std::vector<std::string> {
        std::vector<std::string> names;
        status = ReadStatus::Done;
        if (owned_) {
            names = {"TARGETS", "TIMESTAMP", "MULTIPLE"};
            for (const ServedOffer& o : offers_)
                names.push_back(o.Name);
            return names;
        }
        if (XGetSelectionOwner(display_, atoms_.Clipboard) == None) {
            status = ReadStatus::NoData;
            return names;
        }
        // Nothing is asked of the owner once the reader's time is up.
        if (const auto end = ReaderEnded()) {
            status = *end;
            return names;
        }
        NextReadProperty();
        const auto e = Convert(atoms_.Clipboard, atoms_.Targets, readProperty_, CurrentTime);
        if (!e) {
            status = FailedStep();
            return names;
        }
        status = ReadStatus::Failed;
        if (e->xselection.property == None) return names;
        Property p;
        if (!p.Get(display_, window_, readProperty_, 0, 4096, true) || !p.Data || p.Format != 32)
            return names;
        status = ReadStatus::Done;
        std::vector<Atom> atoms(reinterpret_cast<const long*>(p.Data),
                                reinterpret_cast<const long*>(p.Data) + p.Count);
        atoms.erase(std::remove(atoms.begin(), atoms.end(), static_cast<Atom>(None)), atoms.end());
        if (atoms.empty()) return names;
        std::vector<char*> raw(atoms.size(), nullptr);
        if (XGetAtomNames(display_, atoms.data(), static_cast<int>(atoms.size()), raw.data())) {
            for (char* n : raw)
                if (n) names.emplace_back(n);
        }
        for (char* n : raw)
            if (n) XFree(n);
        return names;
    });
}

ReadResult Connection::Read(const std::string& target, size_t peekBytes,
                            const std::function<bool(std::span<const uint8_t>)>& look,
                            uint64_t limit, const ReadControl& control) {
    return CallReading(control, [&]() -> ReadResult {
        const Atom t = XInternAtom(display_, target.c_str(), False);
        if (t == None) return {};
        if (owned_) return ReadOwnOffer(t, peekBytes, look, limit);
        return Fetch(t, peekBytes, look, limit);
    });
}

ReadResult Connection::ReadOwnOffer(Atom target, size_t peekBytes,
                                    const std::function<bool(std::span<const uint8_t>)>& look,
                                    uint64_t limit) {
    const ServedOffer* o = FindOffer(target);
    if (!o) return {};
    const std::vector<uint8_t>& data = *o->Data;
    if (data.size() > limit) return {ReadStatus::TooLarge, {}};
    const std::span<const uint8_t> head(data.data(), std::min(peekBytes, data.size()));
    if (look && !look(head)) return {ReadStatus::Stopped, {head.begin(), head.end()}};
    return {ReadStatus::Done, data};
}

ReadResult Connection::Fetch(Atom target, size_t peekBytes,
                             const std::function<bool(std::span<const uint8_t>)>& look,
                             uint64_t limit) {
    if (XGetSelectionOwner(display_, atoms_.Clipboard) == None) return {};
    if (const auto end = ReaderEnded()) return {*end, {}};
    NextReadProperty();
    const auto e = Convert(atoms_.Clipboard, target, readProperty_, CurrentTime);
    if (!e) return {FailedStep(), {}};
    if (e->xselection.property == None) return {};

    Property head;
    if (!head.Get(display_, window_, readProperty_, 0, 1, false) || head.Type == None)
        return {ReadStatus::Failed, {}};
    if (head.Type == atoms_.Incr) {
        // The owner announces a lower bound of the size: more than the limit is refused before
        // a single chunk is asked for.
        if (head.Format == 32 && head.Count >= 1 && head.Data &&
            static_cast<uint64_t>(*reinterpret_cast<const unsigned long*>(head.Data)) > limit)
            return {ReadStatus::TooLarge, {}};  // left as it is: deleting asks for the data
        return FetchIncr(peekBytes, look, limit);
    }
    if (head.Format != 8) {
        XDeleteProperty(display_, window_, readProperty_);
        return {ReadStatus::Failed, {}};
    }
    const uint64_t total = head.After + head.Count;
    if (total > limit) {
        XDeleteProperty(display_, window_, readProperty_);
        return {ReadStatus::TooLarge, {}};
    }
    if (look) {
        const uint64_t want = std::min<uint64_t>(total, peekBytes);
        Property first;
        if (!first.Get(display_, window_, readProperty_, 0, static_cast<long>((want + 3) / 4),
                       false))
            return {ReadStatus::Failed, {}};
        const std::span<const uint8_t> bytes = first.Bytes();
        const auto seen = bytes.first(std::min<size_t>(bytes.size(), want));
        if (!look(seen)) {
            XDeleteProperty(display_, window_, readProperty_);
            return {ReadStatus::Stopped, {seen.begin(), seen.end()}};
        }
    }
    Property all;
    if (!all.Get(display_, window_, readProperty_, 0, static_cast<long>((total + 3) / 4), true))
        return {ReadStatus::Failed, {}};
    const std::span<const uint8_t> bytes = all.Bytes();
    return {ReadStatus::Done, {bytes.begin(), bytes.end()}};
}

ReadResult Connection::FetchIncr(size_t peekBytes,
                                 const std::function<bool(std::span<const uint8_t>)>& look,
                                 uint64_t limit) {
    // Deleting the INCR property asks for the first chunk.
    XDeleteProperty(display_, window_, readProperty_);
    XFlush(display_);
    std::vector<uint8_t> data;
    bool looked = !look;
    for (;;) {
        // An owner that keeps sending never lets a wait time out: the reader's bounds are
        // looked at before every chunk as well.
        if (const auto end = ReaderEnded()) return {*end, {}};
        const auto e = Pump(SteadyClock::now() + kSilence, [this](const XEvent& ev) {
            return ev.type == PropertyNotify && ev.xproperty.window == window_ &&
                   ev.xproperty.atom == readProperty_ && ev.xproperty.state == PropertyNewValue;
        });
        if (!e) return {FailedStep(), {}};
        Property chunk;
        // Reading it whole deletes it, which asks for the next chunk.
        if (!chunk.Get(display_, window_, readProperty_, 0, LONG_MAX / 4, true))
            return {ReadStatus::Failed, {}};
        XFlush(display_);
        if (chunk.Format != 8 && chunk.Count != 0) return {ReadStatus::Failed, {}};
        const std::span<const uint8_t> bytes = chunk.Bytes();
        if (bytes.empty()) break;
        if (data.size() + bytes.size() > limit) return {ReadStatus::TooLarge, {}};
        data.insert(data.end(), bytes.begin(), bytes.end());
        if (!looked && data.size() >= peekBytes) {
            looked = true;
            const std::span<const uint8_t> seen(data.data(), peekBytes);
            if (!look(seen)) return {ReadStatus::Stopped, {seen.begin(), seen.end()}};
        }
    }
    if (!looked && !look(data)) return {ReadStatus::Stopped, std::move(data)};
    return {ReadStatus::Done, std::move(data)};
}

}  // namespace lumora::x11clip::detail
