#include "frame/OpenRouter.h"

#include "frame/WindowLimits.h"

namespace lumora {

namespace {

OpenTarget NewUnlessFull(int32_t windows) {
    return windows < WindowLimits::kMaxWindows ? OpenTarget::NewWindow : OpenTarget::AtLimit;
}

}  // namespace

OpenTarget OpenRouter::Route(OpenKind kind, int64_t now, int32_t windows) {
    switch (kind) {
        case OpenKind::Start:
            last_ = now;
            return OpenTarget::Reuse;
        case OpenKind::HandOver: {
            int64_t elapsed = 0;
            // A clock value far from the remembered one (the first hand-over) is no burst,
            // even where the difference does not fit.
            const bool far = __builtin_sub_overflow(now, last_, &elapsed);
            last_ = now;
            if (far || elapsed > kBurstMs) return OpenTarget::Reuse;
            return NewUnlessFull(windows);
        }
        case OpenKind::NewWindowCommand:
        case OpenKind::OpenNewWindowCommand:
        case OpenKind::GridClick:
            return NewUnlessFull(windows);
        default:
            return OpenTarget::Reuse;
    }
}

}  // namespace lumora
