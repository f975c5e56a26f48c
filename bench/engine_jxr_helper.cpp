// JPEG XR's contained decoder program against the same decode in this process, on a 12 MP file
// (the top left 4000 x 3000 of the benchmark photo, lossless, made by JxrEncApp):
//  - JxrInProcess12: the program's decode (jxr::Decode) run here as a built-in decoder of the
//    layer would run it: into a reused buffer, then copied out to the caller's;
//  - JxrHelper12: the program started, its output mapped and copied into a reused buffer, as
//    the imaging layer's frame copies it (the whole cost of containing jxrlib);
//  - JxrHelperStart: a metadata run of the same file, which decodes no pixel (the start alone).
// JxrHelperShare times both decodes in each iteration and reports the share of the helper's
// start and transfer in the decode, (helper - in-process) / in-process (goal: under 10 %).
//   bench_engine --benchmark_filter=Jxr
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchPhoto.h"

#ifdef LUMORA_HAVE_JXR
#include "imaging/jxr/HelperRun.h"
#include "imaging/jxr/JxrDecode.h"
#include "seeds_modules.h"
#endif

namespace {

#ifdef LUMORA_HAVE_JXR

using namespace lumora::imaging;

struct File {
    std::string path;
    std::vector<uint8_t> bytes;
    ~File() {
        if (!path.empty()) std::remove(path.c_str());
    }
};

const File& TheFile() {
    static File f = [] {
        File out;
        const std::vector<uint8_t>& p = lumora_bench::Photo();
        std::vector<uint8_t> px(size_t(4000) * 3000 * 4);
        for (size_t y = 0; y < 3000; ++y)
            std::memcpy(&px[y * 4000 * 4], &p[y * lumora_bench::kPhotoWidth * 4], 4000 * 4);
        out.bytes = lumora::fuzz::EncodeJxr(px, 4000, 3000, {});
        out.path = "/tmp/lumora-bench-" + std::to_string(::getpid()) + "-12mp.jxr";
        FILE* w = std::fopen(out.path.c_str(), "wb");
        std::fwrite(out.bytes.data(), 1, out.bytes.size(), w);
        std::fclose(w);
        return out;
    }();
    return f;
}

// Output into one buffer kept across iterations (its pages already touched).
class ReusedSink final : public jxr::DecodeSink {
public:
    bool Facts(const jxr::Facts&) override { return true; }
    uint8_t* Output(uint64_t bytes) override {
        if (buf_.size() < bytes) buf_.resize(bytes);
        return buf_.data();
    }

private:
    std::vector<uint8_t> buf_;
};

// As a decoder built into the layer runs: into its frame's reused buffer, then copied out to the
// caller's (the frame's CopyPixels), the copy the helper's frame makes from its mapping too.
double InProcess(ReusedSink& sink, std::vector<uint8_t>& input, std::vector<uint8_t>& into) {
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = jxr::Decode(input.data(), input.size(), false, sink);
    if (rc != jxr::kExitOk) return -1;
    const size_t n = size_t(4000) * 3000 * 4;
    if (into.size() < n) into.resize(n);
    std::memcpy(into.data(), sink.Output(n), n);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Helper(int fd, std::vector<uint8_t>& into) {
    const auto t0 = std::chrono::steady_clock::now();
    std::shared_ptr<const jxr::Output> out;
    if (Failed(jxr::Run(fd, false, out))) return -1;
    const uint64_t n = out->facts().pixelBytes;
    if (into.size() < n) into.resize(n);
    std::memcpy(into.data(), out->pixels(), n);
    out.reset();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void JxrInProcess12(benchmark::State& state) {
    std::vector<uint8_t> input = TheFile().bytes;
    ReusedSink sink;
    std::vector<uint8_t> into;
    InProcess(sink, input, into);
    for (auto _ : state)
        if (InProcess(sink, input, into) < 0) state.SkipWithError("decode failed");
}

void JxrHelper12(benchmark::State& state) {
    const int fd = ::open(TheFile().path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> into;
    Helper(fd, into);
    for (auto _ : state)
        if (Helper(fd, into) < 0) state.SkipWithError("helper failed (is it built?)");
    ::close(fd);
}

void JxrHelperStart(benchmark::State& state) {
    const int fd = ::open(TheFile().path.c_str(), O_RDONLY | O_CLOEXEC);
    for (auto _ : state) {
        std::shared_ptr<const jxr::Output> out;
        if (Failed(jxr::Run(fd, true, out))) state.SkipWithError("helper failed (is it built?)");
    }
    ::close(fd);
}

void JxrHelperShare(benchmark::State& state) {
    std::vector<uint8_t> input = TheFile().bytes;
    const int fd = ::open(TheFile().path.c_str(), O_RDONLY | O_CLOEXEC);
    ReusedSink sink;
    std::vector<uint8_t> into, intoHere;
    InProcess(sink, input, intoHere);
    Helper(fd, into);
    double helper = 0, inProcess = 0;
    for (auto _ : state) {
        const double h = Helper(fd, into), i = InProcess(sink, input, intoHere);
        if (h < 0 || i < 0) {
            state.SkipWithError("decode failed");
            break;
        }
        helper += h;
        inProcess += i;
        state.SetIterationTime(h);
    }
    ::close(fd);
    if (inProcess > 0) {
        state.counters["helper_ms"] = 1e3 * helper / double(state.iterations());
        state.counters["in_process_ms"] = 1e3 * inProcess / double(state.iterations());
        state.counters["share_pct"] = 100 * (helper - inProcess) / inProcess;
    }
}

#else

void JxrHelperShare(benchmark::State& state) {
    state.SkipWithError("the JPEG XR decoder program is not built (libjxr, libseccomp)");
}

#endif

}  // namespace

#ifdef LUMORA_HAVE_JXR
BENCHMARK(JxrInProcess12)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(JxrHelper12)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(JxrHelperStart)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
BENCHMARK(JxrHelperShare)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
