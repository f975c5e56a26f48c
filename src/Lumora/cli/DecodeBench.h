// The --bench-decode mode: decodes one file five times through the normal decode entry, times
// each run and writes the results as a JSON file. Only the decode calls are timed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "image/DecodedImage.h"

namespace lumora {

class DecodeBench {
public:
    using DecodeFn = std::function<DecodedImage(const std::string& file, const DecodeRequest&)>;

    static constexpr int kRuns = 5;

    // Writes outPath (default "bench-decode.json" in the current folder) and returns 1 when a
    // decode failed, else 0. Decode failures are reported in the file; any other error (the
    // file cannot be written, for one) propagates.
    static int32_t Run(const std::string& file, int32_t maxWidth, int32_t maxHeight,
                       const std::optional<std::string>& outPath);
    // The same with the decode entry supplied by the caller.
    static int32_t Run(const std::string& file, int32_t maxWidth, int32_t maxHeight,
                       const std::optional<std::string>& outPath, const DecodeFn& decode);

    // What the file reports: either an error (or "no result") or the picture's facts and the
    // run times in milliseconds.
    struct Result {
        std::string File;
        int32_t MaxWidth = 0;
        int32_t MaxHeight = 0;
        std::optional<std::string> Error;  // set: the error branch of the file
        std::optional<std::string> Format;
        int32_t Width = 0, Height = 0, SourceWidth = 0, SourceHeight = 0;
        int64_t FileBytes = 0;
        std::vector<double> RunsMs;
    };
    // The file's text: two-space indentation, CR LF line ends, times rounded to 2 decimals
    // (halves to even) and written in their shortest form.
    static std::string Json(const Result& result);
};

}  // namespace lumora
