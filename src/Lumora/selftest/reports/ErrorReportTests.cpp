#include "selftest/reports/ErrorReportTests.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/FileWrite.h"
#include "common/JsonRead.h"
#include "common/JsonText.h"
#include "common/Utf8Text.h"
#include "reports/ErrorReports.h"
#include "reports/Scrub.h"
#include "selftest/SelfTest.h"

namespace lumora {

// The names a report must not carry, as the system reports them.
struct ErrorReportTests::Names {
    std::string User;
    std::string Computer;
    std::string Home;
};

namespace {

// Any https address does: no request leaves the process.
constexpr const char* kBase = "https://reports.lumora.test";

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return s;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Ordinal, ignoring ASCII case.
bool ContainsIgnoringCase(const std::string& text, const std::string& part) {
    return Contains(Lower(text), Lower(part));
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string Repeat(const std::string& unit, size_t times) {
    std::string s;
    s.reserve(unit.size() * times);
    for (size_t i = 0; i < times; ++i)
        s += unit;
    return s;
}

// "<path> éšž & 'x' ": 17 characters, 2000 times.
const std::string& AccentBlock() {
    static const std::string block = Repeat("<path> \xC3\xA9\xC5\xA1\xC5\xBE & 'x' ", 2000);
    return block;
}

std::string AccentStart(size_t characters) {
    return CutUtf16(AccentBlock(), characters);
}

std::string Text(const JsonRead::Json& doc, const char* key) {
    return doc.at(key).get<std::string>();
}

}  // namespace

void ErrorReportTests::FakeServer::Send(const HttpRequest& request, HttpReceiver& receiver,
                                        std::chrono::milliseconds, const CancelFlag*) {
    const std::optional<HttpAddress> address = HttpAddress::Parse(request.Url);
    const std::string rest = address ? address->Rest : std::string();
    const size_t slash = rest.find('/');
    Path = slash == std::string::npos ? "/" : rest.substr(slash, rest.find('?') - slash);
    const std::string type = request.Header("Content-Type").value_or(std::string());
    ContentType = type.substr(0, type.find(';'));
    while (!ContentType.empty() && ContentType.back() == ' ')
        ContentType.pop_back();
    Body = request.Body;
    // A body without a string "id" fails the request, as a real server's parser would.
    const std::string id = JsonRead::Parse(Body).at("id").get<std::string>();
    const std::string answer = "{\"id\":" + JsonText::Quote(id, JsonText::Escaping::Minimal) + "}";

    HttpResponseHead head;
    head.Status = Status;  // no reason phrase, as over HTTP/2
    head.Length = static_cast<int64_t>(answer.size());
    head.MediaType = "application/json";
    receiver.Head(head);
    receiver.Data(answer);
}

void ErrorReportTests::Run() {
    Names names;
    if (const passwd* pw = ::getpwuid(::geteuid())) {
        names.User = pw->pw_name;
        names.Home = pw->pw_dir;
    }
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) names.Computer = host;
    if (const char* home = std::getenv("HOME"); home && *home) names.Home = home;

    const std::string data = SelfTest::Join(SelfTest::Root(), "reports-data");
    std::filesystem::create_directories(data);

    // A. The same checks for a Windows path and a path in this user's home folder, each with a
    // stack frame of its own form.
    const std::string windowsPath = "C:\\Users\\" + names.User + "\\Pictures\\private holiday.jpg";
    const std::string homePath = names.Home + "/Pictures/private holiday.jpg";
    struct Row {
        const char* label;
        std::string path;
        std::string frame;
        std::string frameRest;
    };
    const Row rows[] = {
        {"windows path", windowsPath,
         "   at Lumora.Foo.Bar() in C:\\WORK\\lumora\\src\\Lumora\\App\\Foo" +
             std::string(Scrubber::kSourceExtension) + ":line 12",
         "in src\\Lumora\\App\\Foo" + std::string(Scrubber::kSourceExtension) + ":line 12"},
        {"home path", homePath,
         "   at Lumora.Foo.Bar() in " + names.Home + "/WORK/lumora/src/Lumora/App/Foo" +
             Scrubber::kSourceExtension + ":line 12",
         "in src/Lumora/App/Foo" + std::string(Scrubber::kSourceExtension) + ":line 12"},
    };
    for (const Row& row : rows)
        Scrubbing(names, row.path, row.frame, row.frameRest, row.label);

    const ErrorReport r = RecordListPreview(data, windowsPath);
    Sending(r, names);
    SizeCap(r);
    Keeping(data);
}

void ErrorReportTests::Scrubbing(const Names& names, const std::string& privatePath,
                                 const std::string& frame, const std::string& frameRest,
                                 const std::string& label) {
    const std::string opening = "Could not open '" + privatePath + "' for " + names.User + " on " +
                                names.Computer + ": " + privatePath;
    const std::string s = ErrorReports::Scrub(opening);
    SelfTest::Check(
        !Contains(s, privatePath) && !Contains(s, "private holiday") && !Contains(s, "Pictures"),
        "file paths are removed from a report (" + label + ")");
    SelfTest::Check(Contains(s, "<path>"), "and replaced by a marker (" + label + ")");
    if (Utf16Length(names.User) >= 3)
        SelfTest::Check(!ContainsIgnoringCase(s, names.User),
                        "the user name is removed (" + label + ")");

    const std::string f = ErrorReports::Scrub(frame);
    SelfTest::Check(
        Contains(f, frameRest) && !Contains(f, "WORK"),
        "a stack frame keeps its source file but loses the folder it was built in (" + label + ")");
    const std::optional<std::string> empty = std::string();
    SelfTest::Check(
        Contains(ErrorReports::Scrub(std::string("\\\\server\\share\\file.dds")), "<path>") &&
            ErrorReports::Scrub(empty).empty(),
        "network paths go too, and empty text is fine");
}

ErrorReport ErrorReportTests::RecordListPreview(const std::string& data,
                                                const std::string& privatePath) {
    // Made, never thrown: it carries no stack trace.
    const std::exception_ptr failure =
        std::make_exception_ptr(std::logic_error("bad file " + privatePath));
    const std::optional<ErrorReport> recorded =
        ErrorReports::Record(data, "fatal", failure, "while opening " + privatePath, "Test GPU");
    const std::string id = recorded ? recorded->Id.value_or("") : std::string();
    SelfTest::Check(
        recorded && recorded->Schema == 1 && id.size() == 32 &&
            std::all_of(id.begin(), id.end(),
                        [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }) &&
            recorded->Version.value_or("").rfind("Lumora ", 0) == 0,
        "a report has a random 32-digit id and the program version");
    if (!recorded) throw std::runtime_error("the fatal report could not be recorded");
    const ErrorReport& r = *recorded;
    SelfTest::Check(!Contains(r.Error.value_or(""), "holiday") &&
                        !Contains(r.Stack.value_or(""), "holiday") &&
                        !Contains(r.Details.value_or(""), "holiday"),
                    "nothing in it names the file");

    const std::optional<ErrorReport> drawing =
        ErrorReports::Record(data, "drawing", nullptr, std::string(), "");
    if (!drawing) throw std::runtime_error("the drawing report could not be recorded");
    const std::vector<PendingReport> p = ErrorReports::Pending(data);
    SelfTest::Check(p.size() == 2 && p[0].Report.Id == drawing->Id,
                    "pending reports come newest first");
    if (p.size() != 2) throw std::runtime_error("the listing does not hold the two reports");

    const std::string v = ErrorReports::Preview(p[1].Report);
    SelfTest::Check(Contains(v, "Lumora closed because of an error") &&
                        Contains(v, "Report id: " + id) && !Contains(v, "holiday"),
                    "the preview says what happened and carries no file name");

    const std::string broken =
        SelfTest::Join(ErrorReports::ReportsFolder(data), "99999999-999999-broken.json");
    WriteFileReplacing(broken, "{ not json");
    SelfTest::Check(ErrorReports::Pending(data).size() == 2 && !std::filesystem::exists(broken),
                    "a damaged report file is dropped, not shown");

    ErrorReports::Discard(p[0].Path);
    SelfTest::Check(ErrorReports::Pending(data).size() == 1, "discarding removes a report");
    return r;
}

void ErrorReportTests::Sending(const ErrorReport& r, const Names& names) {
    FakeServer a(202);
    const std::string i = ErrorReports::SendAsync(r, std::string(kBase) + "/", &a);
    SelfTest::Check(i == r.Id && a.Path == "/v1/reports" && a.ContentType == "application/json",
                    "a report is posted as JSON to /v1/reports and the server's id comes back");

    const JsonRead::Json body = JsonRead::Parse(a.Body);
    bool fields = body.at("schema").is_number_integer() && body.at("schema").get<int>() == 1;
    for (const char* key : {"id", "kind", "utc", "version", "os", "runtime", "gpu", "display",
                            "panels", "error", "stack", "details"})
        fields = fields && body.contains(key) && body.at(key).is_string();
    SelfTest::Check(fields && body.size() == 13,
                    "it has exactly the thirteen fields the server expects");
    SelfTest::Check(Utf16Length(names.User) < 3 || !ContainsIgnoringCase(a.Body, names.User),
                    "and none of them holds the user name");

    FakeServer b(429);
    bool refused = false;
    try {
        ErrorReports::SendAsync(r, kBase, &b);
    } catch (const HttpRequestException& e) {
        refused = std::string(e.what()).rfind("The server answered 429", 0) == 0;
        SelfTest::Line(std::string("refused as expected: ") + e.what());
    }
    SelfTest::Check(refused, "a server that refuses is an error the user sees (the report stays)");
}

void ErrorReportTests::SizeCap(const ErrorReport& r) {
    ErrorReport copy1 = r;
    copy1.Error = AccentStart(2000);
    copy1.Stack = AccentStart(16000);
    copy1.Details = AccentStart(8000);
    const std::string b1 = ErrorReports::Body(copy1);
    SelfTest::Check(b1.size() <= 60000 && !Contains(b1, "u003C") && !Contains(b1, "u00E9") &&
                        Contains(b1, "<path>"),
                    "a report full of <path> and accents fits well under 64 KiB without escapes");
    const JsonRead::Json p1 = JsonRead::Parse(b1);
    SelfTest::Check(Text(p1, "stack") == *copy1.Stack && Text(p1, "error") == *copy1.Error,
                    "and still parses back unchanged");

    ErrorReport copy2 = r;
    copy2.Error = AccentStart(2000);
    copy2.Stack = Repeat("\xC3\xA9", 90000);
    copy2.Details = AccentStart(8000);
    const std::string b2 = ErrorReports::Body(copy2);
    const JsonRead::Json p2 = JsonRead::Parse(b2);
    SelfTest::Check(b2.size() <= 60000, "an oversize report is cut to the limit");
    const std::string stack2 = Text(p2, "stack");
    SelfTest::Check(EndsWith(stack2, "...") && Utf16Length(stack2) < 90000 &&
                        Text(p2, "details") == *copy2.Details && Text(p2, "error") == *copy2.Error,
                    "the stack is trimmed first and ends with dots");

    ErrorReport copy3 = r;
    copy3.Error = std::string(70000, 'e');
    copy3.Stack = std::string(70000, 's');
    copy3.Details = std::string(70000, 'd');
    const std::string b3 = ErrorReports::Body(copy3);
    const JsonRead::Json p3 = JsonRead::Parse(b3);
    SelfTest::Check(b3.size() <= 60000 && Text(p3, "stack").empty() &&
                        Text(p3, "details").empty() && EndsWith(Text(p3, "error"), "..."),
                    "then the details, then the error");

    FakeServer a(202);
    const std::string i2 = ErrorReports::SendAsync(copy2, kBase, &a);
    SelfTest::Check(i2 == copy2.Id && a.Body.size() <= 60000,
                    "what Send transmits is the capped body");
}

void ErrorReportTests::Keeping(const std::string& data) {
    for (int i = 0; i < 30; ++i)
        ErrorReports::Record(data, "fatal", nullptr, std::string(), "");
    SelfTest::Check(ErrorReports::Pending(data).size() <= 20,
                    "no more than twenty reports are kept");

    bool threw = false;
    std::optional<ErrorReport> unusable;
    try {
        unusable = ErrorReports::Record(SelfTest::Join(SelfTest::Root(), std::string("no\0pe", 5)),
                                        "fatal", nullptr, std::string(), "");
    } catch (...) {
        threw = true;
    }
    SelfTest::Check(!threw && !unusable, "an unusable folder gives null, not a crash");
}

}  // namespace lumora
