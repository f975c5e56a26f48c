#include "DecodeBench.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <system_error>

#include "common/FileWrite.h"
#include "common/JsonText.h"
#include "decode/ImageDecoder.h"
#include "image/ImageDecodeException.h"

namespace lumora {

namespace {

double RoundMs(double v) {
    // Values this large have no fraction worth rounding, and *100 could lose their digits.
    if (!(std::fabs(v) < 1e16)) return v;
    return std::nearbyint(v * 100.0) / 100.0;  // default rounding mode: halves to even
}

std::string Number(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);  // shortest text that reads back the same
    return std::string(buf, r.ptr);
}

// The file is read by people and scripts alike: everything outside ASCII is escaped, and bytes
// that are not UTF-8 (Linux file names are bytes) become U+FFFD.
std::string Quote(const std::string& s) {
    return JsonText::Quote(s, JsonText::Escaping::Ascii);
}

}  // namespace

std::string DecodeBench::Json(const Result& r) {
    const char* nl = "\r\n";
    std::string s = "{";
    s += nl;
    auto field = [&](const char* key, const std::string& value, bool last = false) {
        s += "  \"";
        s += key;
        s += "\": ";
        s += value;
        if (!last) s += ",";
        s += nl;
    };
    field("file", Quote(r.File));
    field("maxWidth", std::to_string(r.MaxWidth));
    const bool failed = r.Error.has_value();
    field("maxHeight", std::to_string(r.MaxHeight));
    if (failed) {
        field("error", Quote(*r.Error), true);
    } else {
        field("format", r.Format ? Quote(*r.Format) : std::string("null"));
        field("width", std::to_string(r.Width));
        field("height", std::to_string(r.Height));
        field("sourceWidth", std::to_string(r.SourceWidth));
        field("sourceHeight", std::to_string(r.SourceHeight));
        field("fileBytes", std::to_string(r.FileBytes));
        s += "  \"runsMs\": [";
        s += nl;
        for (size_t i = 0; i < r.RunsMs.size(); ++i) {
            s += "    " + Number(RoundMs(r.RunsMs[i]));
            if (i + 1 < r.RunsMs.size()) s += ",";
            s += nl;
        }
        s += "  ],";
        s += nl;
        std::vector<double> sorted = r.RunsMs;
        std::sort(sorted.begin(), sorted.end());
        const double minMs = sorted.empty() ? 0 : sorted.front();
        const double medianMs = sorted.empty() ? 0 : sorted[sorted.size() / 2];
        field("minMs", Number(RoundMs(minMs)));
        field("medianMs", Number(RoundMs(medianMs)), true);
    }
    s += "}";
    return s;
}

int32_t DecodeBench::Run(const std::string& file, int32_t maxWidth, int32_t maxHeight,
                         const std::optional<std::string>& outPath) {
    return Run(file, maxWidth, maxHeight, outPath, &ImageDecoder::Decode);
}

int32_t DecodeBench::Run(const std::string& file, int32_t maxWidth, int32_t maxHeight,
                         const std::optional<std::string>& outPath, const DecodeFn& decode) {
    Result r;
    r.File = file;
    r.MaxWidth = maxWidth;
    r.MaxHeight = maxHeight;
    std::optional<DecodedImage> last;
    bool failed = false;
    try {
        const DecodeRequest request{maxWidth, maxHeight};
        for (int i = 0; i < kRuns; ++i) {
            // The previous picture is released before the next decode so that a large one is
            // not held twice, and its release is not timed.
            last.reset();
            auto t0 = std::chrono::steady_clock::now();
            DecodedImage image = decode(file, request);
            auto t1 = std::chrono::steady_clock::now();
            r.RunsMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            last.emplace(std::move(image));
        }
    } catch (const ImageDecodeException& e) {
        r.Error = e.what();
        failed = true;
    }
    if (!failed && !last) r.Error = "no result";
    if (last) {
        if (!last->Info().Format.empty()) r.Format = last->Info().Format;
        r.Width = last->Width();
        r.Height = last->Height();
        r.SourceWidth = last->SourceWidth();
        r.SourceHeight = last->SourceHeight();
        r.FileBytes = last->Info().FileBytes;
    }
    WriteFileReplacing(outPath.value_or("bench-decode.json"), Json(r));
    return failed ? 1 : 0;
}

}  // namespace lumora
