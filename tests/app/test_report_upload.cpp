// The report upload: the size-capped body (checked against a plain serialise-per-probe version
// of the shortening), Cut, and SendAsync / SendInBackground against LocalHttpServer, plain and
// over TLS: what is posted, how each reply ends, and that the stored file goes only after
// success.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/JsonRead.h"
#include "common/Utf8Text.h"
#include "net/CurlHttpHandler.h"
#include "reports/ErrorReports.h"
#include "reports/ReportJson.h"
#include "support/LocalHttpServer.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using test::LocalHttpServer;
using test::LocalReply;
using test::TestCertificates;
using namespace std::chrono_literals;

ErrorReport SmallReport() {
    ErrorReport r;
    r.Schema = 1;
    r.Id = "0123456789abcdef0123456789abcdef";
    r.Kind = "fatal";
    r.Utc = UtcTime::FromTicks(UtcTime::Now().Ticks());
    r.Version = "Lumora 1.2.3";
    r.Os = "Linux 6.1.0";
    r.Runtime = "glibc 2.36";
    r.Gpu = "llvmpipe";
    r.Display = "";
    r.Panels = "";
    r.Error = "Error: bad file <path> café";
    r.Stack = "Error: bad file\n   at Foo() in src/Lumora/app/Foo.cpp:line 12";
    r.Details = "while opening <path>";
    return r;
}

std::string Repeat(const std::string& unit, size_t times) {
    std::string s;
    s.reserve(unit.size() * times);
    for (size_t i = 0; i < times; ++i)
        s += unit;
    return s;
}

// The shortening as first described: one whole serialisation per probe of the binary search.
std::string SlowBody(ErrorReport r) {
    auto fits = [](const ErrorReport& x) { return ReportJson::Write(x).size() <= 60000; };
    ErrorReport::Text ErrorReport::*fields[] = {&ErrorReport::Stack, &ErrorReport::Details,
                                                &ErrorReport::Error};
    for (int i = 0; i < 3 && !fits(r); ++i) {
        const std::string t = (r.*fields[i]).value_or("");
        auto with = [&](int64_t n) {
            ErrorReport c = r;
            c.*fields[i] = ErrorReports::Cut(t, static_cast<size_t>(n));
            return c;
        };
        int64_t lo = 0, hi = static_cast<int64_t>(Utf16Length(t)) - 1;
        while (lo < hi) {
            const int64_t mid = (lo + hi + 1) / 2;
            if (fits(with(mid)))
                lo = mid;
            else
                hi = mid - 1;
        }
        r.*fields[i] = fits(with(lo)) ? ErrorReports::Cut(t, static_cast<size_t>(lo)) : "";
    }
    return ReportJson::Write(r);
}

TEST(ReportUpload, CutKeepsWholeCharacters) {
    const std::string face = "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 units
    struct Case {
        std::string text;
        size_t n;
        std::string expected;
    } cases[] = {
        {"abc", 0, "..."},
        {"", 0, "..."},
        {"abc", 2, "ab..."},
        {"abc", 3, "abc..."},
        {"a" + face + "b", 2, "a..."},  // the second unit starts a pair: one unit kept
        {"a" + face + "b", 3, "a" + face + "..."},
        {"\xC3\xA9\xC3\xA9", 1, "\xC3\xA9..."},
        {"abc", 99, "abc..."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, ErrorReports::Cut(c.text, c.n)) << c.text << " " << c.n;
}

TEST(ReportUpload, BodyShortensStackThenDetailsThenError) {
    const ErrorReport small = SmallReport();
    EXPECT_EQ(ReportJson::Write(small), ErrorReports::Body(small));

    // 16,000, 8,000 and 2,000 characters of three UTF-8 bytes each.
    const std::string euro = "\xE2\x82\xAC";
    ErrorReport worst = small;
    worst.Stack = Repeat(euro, 16000);
    worst.Details = Repeat(euro, 8000);
    worst.Error = Repeat(euro, 2000);
    const std::string body = ErrorReports::Body(worst);
    EXPECT_LE(body.size(), 60000u);
    const auto doc = JsonRead::Parse(body);
    const std::string stack = doc["stack"].get<std::string>();
    ASSERT_GE(stack.size(), 3u);
    EXPECT_EQ("...", stack.substr(stack.size() - 3));
    const size_t kept = Utf16Length(stack) - 3;
    EXPECT_GT(kept, 9000u);
    EXPECT_LT(kept, 10000u);
    EXPECT_GT(body.size() + euro.size(), 60000u) << "one more character would have fit";
    EXPECT_EQ(*worst.Details, doc["details"].get<std::string>());
    EXPECT_EQ(*worst.Error, doc["error"].get<std::string>());

    // When even "..." does not fit, stack and details are emptied and the error is cut.
    ErrorReport huge = small;
    huge.Stack = std::string(70000, 's');
    huge.Details = std::string(70000, 'd');
    huge.Error = std::string(70000, 'e');
    const auto h = JsonRead::Parse(ErrorReports::Body(huge));
    EXPECT_EQ("", h["stack"].get<std::string>());
    EXPECT_EQ("", h["details"].get<std::string>());
    const std::string error = h["error"].get<std::string>();
    EXPECT_EQ("...", error.substr(error.size() - 3));
    EXPECT_LE(ErrorReports::Body(huge).size(), 60000u);
}

TEST(ReportUpload, BodyMatchesASerialisationPerProbe) {
    const std::string face = "\xF0\x9F\x98\x80";
    // Escapes of every width, pairs that a cut could split, and texts without a value.
    const std::string mixed = Repeat("a\"b\\c\n\x01" + face + "\xC3\xA9<path> ", 6000);
    ErrorReport a = SmallReport();
    a.Stack = mixed;
    a.Details = mixed.substr(0, 20000);
    a.Error = std::nullopt;
    ErrorReport b = SmallReport();
    b.Stack = std::nullopt;
    b.Details = Repeat(face, 40000);
    b.Error = Repeat("\x02", 12000);
    ErrorReport c = SmallReport();
    c.Gpu = std::string(61000, 'g');  // too large without any of the three: sent as it stands
    c.Stack = "stack";
    for (const ErrorReport& r : {a, b, c}) {
        const std::string body = ErrorReports::Body(r);
        EXPECT_EQ(SlowBody(r), body);
        EXPECT_NO_THROW(JsonRead::Parse(body));
    }
}

// [SECTION] Sending

class ReportUploadSend : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumora-upload-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
        folder_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    std::unique_ptr<LocalHttpServer> Serve(std::vector<LocalReply> replies) {
        return std::make_unique<LocalHttpServer>(std::move(replies),
                                                 GetParam() ? &certs_ : nullptr);
    }
    CurlHttpHandler Handler() const { return CurlHttpHandler::WithTestCa(certs_.CaFile()); }
    std::string StoredFile() const {
        const std::string path = folder_ + "/20260101-000000000-01234567.json";
        std::ofstream(path) << "{}";
        return path;
    }

    TestCertificates certs_;
    std::string folder_;
};

LocalReply Json(int status, const std::string& body) {
    LocalReply r;
    r.Status = status;
    r.Reason = StandardReason(status);
    r.Headers = {{"Content-Type", "application/json"}};
    r.Body = body;
    return r;
}

TEST_P(ReportUploadSend, PostsTheSentFormAndNothingElse) {
    auto server = Serve({Json(201, "{\"id\":\"srv-1\"}"), Json(202, "{}")});
    CurlHttpHandler h = Handler();
    const ErrorReport report = SmallReport();
    EXPECT_EQ("srv-1", ErrorReports::SendAsync(report, server->BaseUrl(), &h));
    // Any number of trailing slashes: the same endpoint.
    EXPECT_EQ(*report.Id, ErrorReports::SendAsync(report, server->BaseUrl() + "///", &h));

    const auto requests = server->Requests();
    ASSERT_EQ(2u, requests.size());
    for (const auto& r : requests) {
        EXPECT_EQ("POST", r.Method);
        EXPECT_EQ("/v1/reports", r.Target);
        EXPECT_EQ(ReportJson::Write(report), r.Body);
        std::set<std::string> names;
        for (const auto& [n, v] : r.Headers)
            names.insert(n);
        EXPECT_EQ((std::set<std::string>{"Host", "User-Agent", "Content-Type", "Content-Length"}),
                  names);
        EXPECT_EQ("Lumora-Reports", r.Header("User-Agent").value_or(""));
        EXPECT_EQ("application/json; charset=utf-8", r.Header("Content-Type").value_or(""));
    }
}

// Each reply, sent through SendInBackground: the sentence the user reads and whether the
// stored report is still there.
TEST_P(ReportUploadSend, EachReplyEndsInItsSentence) {
    struct Case {
        const char* what;
        LocalReply reply;
        std::string sentence;  // a start for failures, whole for thank-you sentences
        bool kept;
    };
    LocalReply noReason = Json(500, "{}");
    noReason.Reason = std::nullopt;
    LocalReply unknownNoReason = Json(599, "{}");
    unknownNoReason.Reason = std::nullopt;
    LocalReply ownReason = Json(429, "{\"id\":\"x\"}");
    ownReason.Reason = "Slow Down";
    LocalReply chunkedHuge = Json(200, std::string(2 << 20, ' ') + "{}");
    chunkedHuge.Chunked = true;
    const std::string sorry = "Could not send it: ";
    const std::string still = " The report is still here.";
    const Case cases[] = {
        {"16-character id", Json(200, "{\"id\":\"abcdefgh12345678\"}"),
         "Sent, thank you. The server's id for it is abcdefgh.", false},
        {"5-character id", Json(201, "{\"id\":\"abcde\"}"),
         "Sent, thank you. The server's id for it is abcde.", false},
        {"empty object", Json(200, "{}"), "Sent, thank you. The server's id for it is 01234567.",
         false},
        {"null id", Json(200, "{\"id\":null,\"more\":[1]}"),
         "Sent, thank you. The server's id for it is 01234567.", false},
        {"number id", Json(200, "{\"id\":42}"),
         sorry + "The server's answer could not be read: \"id\" is not a string." + still, true},
        {"array", Json(200, "[{\"id\":\"x\"}]"),
         sorry + "The server's answer is not a JSON object." + still, true},
        {"not JSON", Json(200, "<html>busy</html>"),
         sorry + "The server's answer could not be read: parse error", true},
        {"500", Json(500, "{\"id\":\"x\"}"),
         sorry + "The server answered 500 Internal Server Error." + still, true},
        {"429 with its own reason", ownReason, sorry + "The server answered 429 Slow Down." + still,
         true},
        {"HTTP/1.1 without reason", noReason,
         sorry + "The server answered 500 Internal Server Error." + still, true},
        {"unknown code without reason", unknownNoReason,
         sorry + "The server answered 599 ." + still, true},
        {"oversize", Json(200, std::string(2 << 20, ' ') + "{}"),
         sorry + "The server's answer is too large." + still, true},
        {"oversize without a length", chunkedHuge,
         sorry + "The server's answer is too large." + still, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        auto server = Serve({k.reply});
        CurlHttpHandler h = Handler();
        const std::string path = StoredFile();
        std::mutex m;
        std::vector<std::string> calls;
        Task<void> t = ErrorReports::SendInBackground(
            path, SmallReport(), server->BaseUrl() + "/",
            [&](const std::string& s) {
                std::lock_guard lock(m);
                calls.push_back(s);
            },
            [&] {
                std::lock_guard lock(m);
                calls.push_back("always");
            },
            &h);
        ASSERT_TRUE(t.WaitFor(30s));
        EXPECT_NO_THROW(t.Get());
        std::lock_guard lock(m);
        ASSERT_EQ(2u, calls.size());
        EXPECT_EQ("always", calls[1]);
        if (k.kept) {
            EXPECT_EQ(k.sentence, calls[0].substr(0, k.sentence.size()));
            EXPECT_EQ(still, calls[0].substr(calls[0].size() - still.size()));
        } else {
            EXPECT_EQ(k.sentence, calls[0]);
        }
        EXPECT_EQ(k.kept, fs::exists(path));
    }
}

TEST_P(ReportUploadSend, AStallEndsAtTheLimit) {
    LocalReply stall = Json(200, "{}");
    stall.Stall = 5s;
    auto server = Serve({stall});
    CurlHttpHandler h = Handler();
    try {
        ErrorReports::SendAsync(SmallReport(), server->BaseUrl(), &h, nullptr, 300ms);
        ADD_FAILURE() << "no time-out";
    } catch (const HttpRequestException& e) {
        EXPECT_TRUE(e.TimedOut()) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, ReportUploadSend, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

TEST(ReportUpload, AnUntrustedCertificateFails) {
    TestCertificates certs;
    LocalHttpServer server({Json(200, "{}")}, &certs);
    // No transport: the network's, which trusts only the system's certificates.
    EXPECT_THROW(ErrorReports::SendAsync(SmallReport(), server.BaseUrl(), nullptr),
                 HttpRequestException);
    EXPECT_TRUE(server.Requests().empty());
}

TEST(ReportUpload, BadServerAddressesAreRefusedBeforeAnyTransport) {
    struct Counting final : IHttpHandler {
        int calls = 0;
        void Send(const HttpRequest&, HttpReceiver&, std::chrono::milliseconds,
                  const CancelFlag*) override {
            ++calls;
        }
    } counting;
    const std::pair<const char*, const char*> cases[] = {
        {"", "No report server is set for this build."},
        {"///", "The report server's address is not a valid web address."},
        {"reports.example.org", "The report server's address is not a valid web address."},
        {"https://reports.example.org\r\nX-Evil: 1",
         "The report server's address is not a valid web address."},
        {"ftp://reports.example.org", "The report server's address is not a valid web address."},
        {"https://reports.example.org/?key=1",
         "The report server's address is not a valid web address."},
        {"http://192.0.2.1", "The report server's address must start with https"},
        {"http://reports.example.org/", "The report server's address must start with https"},
    };
    for (const auto& [server, message] : cases) {
        try {
            ErrorReports::SendAsync(SmallReport(), server, &counting);
            ADD_FAILURE() << server;
        } catch (const HttpRequestException& e) {
            EXPECT_EQ(0u, std::string(e.what()).find(message)) << e.what();
        }
    }
    EXPECT_EQ(0, counting.calls);
    // Without a transport too: the network is never asked.
    EXPECT_THROW(ErrorReports::SendAsync(SmallReport(), "http://192.0.2.1:9"),
                 HttpRequestException);
}

TEST(ReportUpload, ABuildWithoutServerSaysSo) {
    if (!ErrorReports::Server().empty()) GTEST_SKIP() << "this build has a report server";
    try {
        ErrorReports::SendAsync(SmallReport(), ErrorReports::Server());
        ADD_FAILURE();
    } catch (const HttpRequestException& e) {
        EXPECT_STREQ("No report server is set for this build.", e.what());
    }
}

}  // namespace
}  // namespace lumora
