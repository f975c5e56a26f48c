#include "posix/DeferredStops.h"

namespace lumora {

namespace {

constexpr int kStops[3] = {SIGINT, SIGTERM, SIGHUP};
volatile std::sig_atomic_t caught = 0;

void Note(int sig) {
    if (caught == 0) caught = sig;
}

}  // namespace

DeferredStops::DeferredStops() {
    caught = 0;
    struct sigaction noting {};
    noting.sa_handler = Note;
    sigemptyset(&noting.sa_mask);
    noting.sa_flags = 0;  // no SA_RESTART: a blocking wait returns to look at Caught()
    for (int i = 0; i < 3; ++i)
        ::sigaction(kStops[i], &noting, &old_[i]);
}

DeferredStops::~DeferredStops() {
    for (int i = 0; i < 3; ++i)
        ::sigaction(kStops[i], &old_[i], nullptr);
}

int DeferredStops::Caught() {
    return caught;
}

}  // namespace lumora
