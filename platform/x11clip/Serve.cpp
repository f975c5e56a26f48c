// The owner's side: answering other clients' SelectionRequests for CLIPBOARD (TARGETS,
// TIMESTAMP, MULTIPLE and the offered targets), and sending large data by INCR, one chunk each
// time the requestor deletes the property.
#include <X11/Xatom.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "x11clip/Internal.h"

namespace lumora::x11clip::detail {

const ServedOffer* Connection::FindOffer(Atom target) const {
    for (const ServedOffer& o : offers_)
        if (o.Target == target) return &o;
    return nullptr;
}

void Connection::OnSelectionRequest(const XSelectionRequestEvent& r) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = r.display;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.time = r.time;
    reply.property = None;
    // Obsolete clients leave the property None and mean the target's name.
    const Atom property = r.property == None ? r.target : r.property;
    const bool ours = owned_ && r.owner == window_ && r.selection == atoms_.Clipboard &&
                      (r.time == CurrentTime || r.time >= ownTime_);
    if (ours) {
        bool ok = false;
        if (r.target == atoms_.Multiple)
            ok = r.property != None && ServeMultiple(r.requestor, r.property);
        else
            ok = ServeTarget(r.requestor, property, r.target);
        if (ok) reply.property = property;
    }
    XSendEvent(display_, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display_);
}

bool Connection::ServeTarget(Window requestor, Atom property, Atom target) {
    if (target == atoms_.Targets) {
        std::vector<long> list = {static_cast<long>(atoms_.Targets),
                                  static_cast<long>(atoms_.Timestamp),
                                  static_cast<long>(atoms_.Multiple)};
        for (const ServedOffer& o : offers_)
            list.push_back(static_cast<long>(o.Target));
        XChangeProperty(display_, requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()),
                        static_cast<int>(list.size()));
        return true;
    }
    if (target == atoms_.Timestamp) {
        const long t = static_cast<long>(ownTime_);
        XChangeProperty(display_, requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&t), 1);
        return true;
    }
    const ServedOffer* offer = FindOffer(target);
    if (!offer) return false;
    const std::vector<uint8_t>& data = *offer->Data;
    if (data.size() <= chunk_) {
        XChangeProperty(display_, requestor, property, target, 8, PropModeReplace, data.data(),
                        static_cast<int>(data.size()));
        return true;
    }
    // INCR: announce the size (a lower bound for the requestor), then send a chunk after each
    // delete. The requestor's property deletes reach us through its window's event mask.
    XSelectInput(display_, requestor, PropertyChangeMask);
    const long size = static_cast<long>(std::min<size_t>(data.size(), LONG_MAX));
    XChangeProperty(display_, requestor, property, atoms_.Incr, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    // A newer request for the same property replaces an unfinished one.
    for (size_t i = 0; i < sends_.size(); ++i)
        if (sends_[i].Requestor == requestor && sends_[i].Property == property) {
            sends_.erase(sends_.begin() + static_cast<ptrdiff_t>(i));
            break;
        }
    sends_.push_back({requestor, property, target, offer->Data, 0, SteadyClock::now() + kSilence});
    return true;
}

bool Connection::ServeMultiple(Window requestor, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    if (XGetWindowProperty(display_, requestor, property, 0, 1024, False, AnyPropertyType, &type,
                           &format, &count, &after, &raw) != Success ||
        !raw)
        return false;
    if (format != 32 || count % 2 != 0) {
        XFree(raw);
        return false;
    }
    // Format 32 properties come back as longs.
    std::vector<long> pairs(reinterpret_cast<long*>(raw), reinterpret_cast<long*>(raw) + count);
    XFree(raw);
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
        const Atom target = static_cast<Atom>(pairs[i]);
        const Atom into = static_cast<Atom>(pairs[i + 1]);
        if (target == atoms_.Multiple || into == None || !ServeTarget(requestor, into, target))
            pairs[i + 1] = static_cast<long>(None);
    }
    XChangeProperty(display_, requestor, property, type == None ? atoms_.AtomPair : type, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(pairs.data()),
                    static_cast<int>(pairs.size()));
    return true;
}

void Connection::OnPropertyDelete(const XPropertyEvent& e) {
    for (size_t i = 0; i < sends_.size(); ++i) {
        Send& s = sends_[i];
        if (s.Requestor != e.window || s.Property != e.atom) continue;
        const std::vector<uint8_t>& data = *s.Data;
        const size_t n = std::min(chunk_, data.size() - s.Offset);
        // The last call writes zero bytes: the end of the transfer.
        XChangeProperty(display_, s.Requestor, s.Property, s.Type, 8, PropModeReplace,
                        data.data() + s.Offset, static_cast<int>(n));
        XFlush(display_);
        s.Offset += n;
        s.Deadline = SteadyClock::now() + kSilence;
        if (n == 0) ForgetSend(i);
        return;
    }
}

void Connection::ForgetSend(size_t index) {
    const Window w = sends_[index].Requestor;
    sends_.erase(sends_.begin() + static_cast<ptrdiff_t>(index));
    const bool more =
        std::any_of(sends_.begin(), sends_.end(), [w](const Send& s) { return s.Requestor == w; });
    if (!more) XSelectInput(display_, w, NoEventMask);
}

void Connection::ExpireSends() {
    const auto now = SteadyClock::now();
    for (size_t i = sends_.size(); i-- > 0;)
        if (sends_[i].Deadline <= now) ForgetSend(i);
}

}  // namespace lumora::x11clip::detail
