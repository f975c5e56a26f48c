// Scrubbing report texts. Reference: 16,000 characters of plain prose (one sentence a line, no
// path). Measured against it, in the same run: 16,000 characters that work the lazy path
// patterns hardest, with many " in /...src/" frame starts and "C:\" and "/" roots on one long
// line, so that every start scans far before it fails; and 16,000 characters of one token of
// escapes within escapes, which the decoding of escaped paths takes down through every level.
// The ratio of each to the reference is the figure.
//
// Long lines. Reference: one line of plain prose, 64 KiB and 1 MiB long. Measured against it, at
// each length: one line as dense with paths as text gets (POSIX roots, source frame starts,
// blanks, escaped separators, nothing that ends a path early and no extension to end one on, only
// dots at the very end), where a scan that restarts at every root would take time in the square
// of the length. The figure is each path-dense time over the prose time of the same length: it
// stays near 1 at both lengths when the work is linear.
//
// The upload body. Reference: one serialisation (ReportJson::Write) of a worst-case report
// (stack, details and error of 16,000, 8,000 and 2,000 characters of three UTF-8 bytes each:
// 78,000 bytes against the 60,000-byte cap). Measured against it: ErrorReports::Body of the
// same report, which has to shorten its stack. Goal: at most 50 times the reference.
#include <benchmark/benchmark.h>

#include <string>

#include "reports/ErrorReports.h"
#include "reports/ReportJson.h"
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

std::string EscapedLine() {
    // "%25252F" is "/" after three decodings: every escape in the token is decoded again and
    // again, down to the path it hides.
    return Fill("a%25252Fb%252F", "%2Fhome%2Fsomeone%2Fz.png");
}

std::string LongLine(const std::string& unit, size_t length) {
    std::string s;
    while (s.size() + unit.size() <= length)
        s += unit;
    s.append(length - s.size(), '.');
    return s;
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

void EscapedPaths(benchmark::State& state) {
    const lumora::Scrubber scrubber(Names());
    const std::string text = EscapedLine();
    if (scrubber.Run(text).find("someone") != std::string::npos)
        state.SkipWithError("the escaped path kept the user's name");
    for (auto _ : state)
        benchmark::DoNotOptimize(scrubber.Run(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void ProseLine(benchmark::State& state) {
    const lumora::Scrubber scrubber(Names());
    const std::string text =
        LongLine("the picture could not be opened because the file ended before its last row; ",
                 static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(scrubber.Run(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void PathDenseLine(benchmark::State& state) {
    const lumora::Scrubber scrubber(Names());
    const std::string text =
        LongLine(" /home/someone/Pictures/a b ~/x in /w/src/y \\x2Fhome\\x2Fsomeone %2Fz",
                 static_cast<size_t>(state.range(0)));
    const std::string out = scrubber.Run(text);
    if (out == lumora::Scrubber::kWithheld) state.SkipWithError("the scrubber gave up on the text");
    if (out.find("someone") != std::string::npos) state.SkipWithError("the user's name was kept");
    for (auto _ : state)
        benchmark::DoNotOptimize(scrubber.Run(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

lumora::ErrorReport WorstReport() {
    auto repeat = [](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s += "\xE2\x82\xAC";  // U+20AC, three bytes
        return s;
    };
    lumora::ErrorReport r;
    r.Schema = 1;
    r.Id = "0123456789abcdef0123456789abcdef";
    r.Kind = "fatal";
    r.Version = "Lumora 1.0.0";
    r.Os = "Linux 6.1.0";
    r.Runtime = "glibc 2.36";
    r.Gpu = "";
    r.Display = "";
    r.Panels = "";
    r.Stack = repeat(16000);
    r.Details = repeat(8000);
    r.Error = repeat(2000);
    return r;
}

void OneSerialisation(benchmark::State& state) {
    const lumora::ErrorReport r = WorstReport();
    for (auto _ : state)
        benchmark::DoNotOptimize(lumora::ReportJson::Write(r));
}

void WorstBody(benchmark::State& state) {
    const lumora::ErrorReport r = WorstReport();
    if (lumora::ErrorReports::Body(r).size() > lumora::ErrorReports::kBodyCap)
        state.SkipWithError("the body does not fit the cap");
    for (auto _ : state)
        benchmark::DoNotOptimize(lumora::ErrorReports::Body(r));
}

}  // namespace

BENCHMARK(OneSerialisation)->Name("Body/Reference_OneSerialisation");
BENCHMARK(WorstBody)->Name("Body/WorstCase");
BENCHMARK(Prose)->Name("Scrub/Reference_Prose16k");
BENCHMARK(HardPaths)->Name("Scrub/LazyPaths16k");
BENCHMARK(EscapedPaths)->Name("Scrub/EscapedPaths16k");
BENCHMARK(ProseLine)->Name("Scrub/Reference_ProseLine")->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(PathDenseLine)->Name("Scrub/PathDenseLine")->Arg(64 << 10)->Arg(1 << 20);
