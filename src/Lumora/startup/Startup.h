// Start-up timing: named marks in milliseconds since the process was created, and the timing
// file that "--bench-out" asks for.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace lumora {

struct Startup {
    using Marks = std::vector<std::pair<std::string, double>>;

    // Appends (name, MillisecondsSinceProcessStart()).
    static void Mark(const std::string& name);
    static Marks AllMarks();
    // Milliseconds from the process's creation to now. The kernel keeps the start in clock ticks
    // since boot, so the value moves in steps of 10 ms at its origin.
    static double MillisecondsSinceProcessStart();

    // The timing file: one line of compact JSON {"firstFrameMs":…,"adapter":"…","marks":{…}},
    // replacing the file at path. Failures to write reach the caller.
    static void WriteBench(const std::string& path, double firstFrameMs,
                           const std::string& adapter);
    static std::string BenchJson(double firstFrameMs, const std::string& adapter,
                                 const Marks& marks);
    // One decimal and a point, whatever the locale: 0.04 -> "0.0", 1234.56 -> "1234.6".
    static std::string Number(double value);
};

}  // namespace lumora
