// Scrubbing report texts. Reference: 16,000 characters of plain prose (one sentence a line, no
// path). Measured against it, in the same run: 16,000 characters that work the lazy path
// patterns hardest, with many " in /...src/" frame starts and "C:\" and "/" roots on one long
// line, so that every start scans far before it fails. The ratio of the two is the figure.
#include <benchmark/benchmark.h>

#include <string>

#include "reports/Scrub.h"

namespace {

constexpr size_t kLength = 16000;

std::string Fill(const std::string& unit, const std::string& tail = {}) {
    std::string s;
    while (s.size() + unit.size() + tail.size() <= kLength)
        s += unit;
    s += tail;
    return s;
}

std::string Prose() {
    return Fill(
        "The picture could not be opened because the file ended before its last row "
        "arrived; try another copy of it.\n");
}

std::string HardLine() {
    // A ":line" at the very end that completes no frame: every start scans the whole line
    // before it fails, and every root could start a path.
    return Fill(" in /build/w/src/x in C:\\b\\src\\y /opt/z ~/q ",
                " in /home/someone/lumora/src/Lumora/app/Program.txt:line 12");
}

const lumora::ScrubNames& Names() {
    static const lumora::ScrubNames names{
        "someone", {"workstation.example.org", "workstation"}, "example"};
    return names;
}

void Prose(benchmark::State& state) {
    const lumora::Scrubber scrubber(Names());
    const std::string text = Prose();
    for (auto _ : state)
        benchmark::DoNotOptimize(scrubber.Run(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void HardPaths(benchmark::State& state) {
    const lumora::Scrubber scrubber(Names());
    const std::string text = HardLine();
    std::string out = scrubber.Run(text);
    if (out == lumora::Scrubber::kWithheld) state.SkipWithError("the scrubber gave up on the text");
    for (auto _ : state)
        benchmark::DoNotOptimize(scrubber.Run(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(Prose)->Name("Scrub/Reference_Prose16k");
BENCHMARK(HardPaths)->Name("Scrub/LazyPaths16k");
