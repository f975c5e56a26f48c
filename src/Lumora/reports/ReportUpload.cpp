// The upload half of ErrorReports: the size-capped body, the POST to the report server and the
// background send with its sentences for the user.
#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/Background.h"
#include "base/Product.h"
#include "common/JsonRead.h"
#include "common/Utf8Text.h"
#include "net/CurlHttpHandler.h"
#include "net/Http.h"
#include "reports/ErrorReports.h"
#include "reports/ReportJson.h"

namespace lumora {

namespace {

// [SECTION] Body

// One character of a text as the sent form writes it: its UTF-16 length and the bytes its
// minimal JSON escape takes. Mirrors JsonText's Minimal escaping, so the body's size for any
// cut of a field is known without writing the report again.
struct Step {
    size_t bytes;    // of the text itself
    uint32_t units;  // UTF-16 code units
    size_t written;  // bytes in the JSON string
};

Step NextStep(std::string_view text, size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x80) {
        size_t next = i;
        const uint32_t cp = NextCodePoint(text, next);
        // A byte that is not UTF-8 is written (and counted) as U+FFFD.
        return {next - i, cp >= 0x10000 ? 2u : 1u, cp == 0xFFFD ? 3 : next - i};
    }
    switch (b) {
        case '"':
        case '\\':
        case '\b':
        case '\t':
        case '\n':
        case '\f':
        case '\r':
            return {1, 1, 2};
        default:
            return {1, 1, b < 0x20 ? size_t{6} : size_t{1}};
    }
}

ErrorReport::Text ErrorReport::*const kShortened[] = {&ErrorReport::Stack, &ErrorReport::Details,
                                                      &ErrorReport::Error};

// The body with field `f` cut to its longest start that fits the cap (the binary search over
// the number of UTF-16 units kept), or emptied when "..." alone does not fit.
void Shorten(ErrorReport& r, ErrorReport::Text ErrorReport::*f) {
    const std::string text = (r.*f).value_or(std::string());
    r.*f = std::string();
    // The body's size with the field empty; a cut adds its written bytes and "...".
    const size_t base = ReportJson::Write(r).size();

    // Bytes kept and bytes written after each character: Cut(text, n) keeps the longest run of
    // whole characters of at most n units.
    std::vector<uint32_t> unitsAt{0};
    std::vector<size_t> bytesAt{0}, writtenAt{0};
    for (size_t i = 0; i < text.size();) {
        const Step s = NextStep(text, i);
        i += s.bytes;
        unitsAt.push_back(unitsAt.back() + s.units);
        bytesAt.push_back(i);
        writtenAt.push_back(writtenAt.back() + s.written);
    }
    auto kept = [&](int64_t n) {  // index of the last character boundary at or below n units
        return static_cast<size_t>(
            std::upper_bound(unitsAt.begin(), unitsAt.end(), static_cast<uint32_t>(n)) -
            unitsAt.begin() - 1);
    };
    auto fits = [&](int64_t n) { return base + writtenAt[kept(n)] + 3 <= ErrorReports::kBodyCap; };

    const int64_t length = unitsAt.back();
    int64_t lo = 0, hi = length - 1;
    while (lo < hi) {
        const int64_t mid = (lo + hi + 1) / 2;
        if (fits(mid))
            lo = mid;
        else
            hi = mid - 1;
    }
    r.*f = fits(lo) ? text.substr(0, bytesAt[kept(lo)]) + "..." : std::string();
}

// The first n UTF-16 units of a text without splitting a character.
std::string FirstUnits(std::string_view text, size_t n) {
    size_t units = 0, i = 0;
    while (i < text.size()) {
        const Step s = NextStep(text, i);
        if (units + s.units > n) break;
        units += s.units;
        i += s.bytes;
    }
    return std::string(text.substr(0, i));
}

// [SECTION] Send

// Reads the answer: the status decides before any body is read, and at most kMaxAnswerBytes
// are kept.
class AnswerReader final : public HttpReceiver {
public:
    void Head(const HttpResponseHead& head) override {
        gotHead = true;
        if (head.Status < 200 || head.Status > 299) {
            // The server's own words reach the user: kept to one short line of text.
            std::string reason = FirstUnits(ValidUtf8(head.Reason), 100);
            for (char& c : reason)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
            if (reason.empty()) reason = StandardReason(head.Status);
            throw HttpRequestException("The server answered " + std::to_string(head.Status) + " " +
                                       reason + ".");
        }
        if (head.Length && *head.Length > static_cast<int64_t>(ErrorReports::kMaxAnswerBytes))
            TooLarge();
    }
    void Data(std::string_view chunk) override {
        if (chunk.size() > ErrorReports::kMaxAnswerBytes - body.size()) TooLarge();
        body.append(chunk);
    }

    bool gotHead = false;
    std::string body;

private:
    [[noreturn]] static void TooLarge() {
        throw HttpRequestException("The server's answer is too large.");
    }
};

// The JSON reader's message as a sentence, since it ends up inside the user's sentence; the
// library's "[json.exception.parse_error.101] " tag means nothing to a user.
std::string ReaderSentence(std::string message) {
    if (message.rfind("[json.exception.", 0) == 0) {
        const size_t end = message.find("] ");
        if (end != std::string::npos) message.erase(0, end + 2);
    }
    std::string text = "The server's answer could not be read: " + message;
    if (text.back() != '.') text += '.';
    return text;
}

}  // namespace

std::string ErrorReports::Cut(std::string_view text, size_t n) {
    return FirstUnits(text, n) + "...";
}

std::string ErrorReports::Body(const ErrorReport& report) {
    std::string body = ReportJson::Write(report);
    if (body.size() <= kBodyCap) return body;
    ErrorReport r = report;
    for (auto field : kShortened) {
        Shorten(r, field);
        body = ReportJson::Write(r);
        if (body.size() <= kBodyCap) break;
    }
    return body;
}

std::string ErrorReports::Server() {
    return Product::Server();
}

std::string ErrorReports::SendAsync(const ErrorReport& report, const std::string& server,
                                    IHttpHandler* transport, const CancelFlag* cancel,
                                    std::chrono::milliseconds limit) {
    if (server.empty()) throw HttpRequestException("No report server is set for this build.");
    std::string base = server;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    const std::string url = base + "/v1/reports";
    const std::optional<HttpAddress> address = HttpAddress::Parse(url);
    // A query or fragment in the base would swallow the endpoint's path.
    if (base.empty() || !address || base.find_first_of("?#") != std::string::npos)
        throw HttpRequestException("The report server's address is not a valid web address.");
    // Checked here as well as in the network transport: a report is never handed to any
    // transport for an address it must not go to.
    if (!address->IsAllowed())
        throw HttpRequestException(
            "The report server's address must start with https: reports never travel "
            "unencrypted.");

    HttpRequest request;
    request.Method = "POST";
    request.Url = url;
    request.Headers = {{"User-Agent", "Lumora-Reports"},
                       {"Content-Type", "application/json; charset=utf-8"}};
    request.Body = Body(report);

    AnswerReader answer;
    if (transport) {
        transport->Send(request, answer, limit, cancel);
    } else {
        CurlHttpHandler network;
        network.Send(request, answer, limit, cancel);
    }
    if (!answer.gotHead) throw HttpRequestException("The server sent no answer.");

    JsonRead::Json doc;
    try {
        doc = JsonRead::Parse(answer.body);
    } catch (const JsonReadError& e) {
        throw JsonReadError(ReaderSentence(e.what()));
    }
    if (!doc.is_object()) throw JsonReadError("The server's answer is not a JSON object.");
    try {
        const std::optional<std::string> id = JsonRead::Text(doc, "id");
        return id ? *id : report.Id.value_or(std::string());
    } catch (const JsonReadError& e) {
        throw JsonReadError(ReaderSentence(e.what()));
    }
}

Task<void> ErrorReports::SendInBackground(const std::string& path, const ErrorReport& report,
                                          const std::string& server,
                                          std::function<void(const std::string&)> done,
                                          std::function<void()> always, IHttpHandler* transport) {
    if (!done || !always) throw std::invalid_argument("SendInBackground needs both callbacks");
    // The sentence is handed to `done` in the final action, so that `done` runs once even if it
    // throws (a throw inside the job would reach the error action and call it again).
    // Running out of memory skips the error action: this sentence stands then.
    auto sentence = std::make_shared<std::string>(
        "Could not send it: there was not enough memory. The report is still here.");
    return Background::Run(
        [path, report, server, transport, sentence] {
            const std::string id = SendAsync(report, server, transport);
            Discard(path);
            *sentence = "Sent, thank you. The server's id for it is " + FirstUnits(id, 8) + ".";
        },
        [sentence](const std::string& message) {
            *sentence = "Could not send it: " + message + " The report is still here.";
        },
        [sentence, done = std::move(done), always = std::move(always)] {
            std::exception_ptr thrown;
            try {
                done(*sentence);
            } catch (...) {
                thrown = std::current_exception();
            }
            always();
            if (thrown) std::rethrow_exception(thrown);
        });
}

}  // namespace lumora
