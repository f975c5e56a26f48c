// The libcurl transport against LocalHttpServer, plain and over TLS: what goes on the wire, how
// replies reach the receiver, and every way a request fails (time-out, cut-off reply, untrusted
// or wrong-host certificate, refused address, redirect off https, cancelling, a receiver that
// stops the transfer).
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "net/CurlHttpHandler.h"
#include "support/LocalHttpServer.h"

namespace lumora {
namespace {

using test::LocalHttpServer;
using test::LocalReply;
using test::TestCertificates;
using namespace std::chrono_literals;

struct Collected final : HttpReceiver {
    int heads = 0;
    HttpResponseHead head;
    std::string body;
    void Head(const HttpResponseHead& h) override {
        ++heads;
        head = h;
    }
    void Data(std::string_view chunk) override {
        EXPECT_EQ(1, heads) << "data before the head";
        body.append(chunk);
    }
};

HttpRequest Post(const std::string& url, std::string body) {
    HttpRequest r;
    r.Method = "POST";
    r.Url = url;
    r.Headers = {{"User-Agent", "Lumora-Test"}, {"Content-Type", "text/plain; charset=utf-8"}};
    r.Body = std::move(body);
    return r;
}

// Sends and returns the failure's message; fails the test when the request succeeds.
HttpRequestException SendFails(IHttpHandler& h, const HttpRequest& r,
                               std::chrono::milliseconds timeout = 10s,
                               const CancelFlag* cancel = nullptr) {
    Collected c;
    try {
        h.Send(r, c, timeout, cancel);
    } catch (const HttpRequestException& e) {
        return e;
    }
    ADD_FAILURE() << "the request to " << r.Url << " succeeded";
    return HttpRequestException("");
}

class CurlHttp : public ::testing::TestWithParam<bool> {
protected:
    // Plain http on loopback, or TLS with a certificate the test's CA signed.
    std::unique_ptr<LocalHttpServer> Serve(std::vector<LocalReply> replies) {
        return std::make_unique<LocalHttpServer>(std::move(replies),
                                                 GetParam() ? &certs_ : nullptr);
    }
    CurlHttpHandler Handler() const { return CurlHttpHandler::WithTestCa(certs_.CaFile()); }

    TestCertificates certs_;
};

TEST_P(CurlHttp, PostsExactlyTheBytesAndHeadersGiven) {
    LocalReply reply;
    reply.Status = 201;
    reply.Reason = "Created";
    reply.Headers = {{"Content-Type", "Application/JSON; charset=utf-8"}};
    reply.Body = "{\"id\":\"x\"}";
    auto server = Serve({reply});
    // Bytes JSON would never hold, a NUL among them, and more than curl's 1 KiB "Expect" limit.
    std::string body("caf\xC3\xA9\0\r\n", 8);
    body += std::string(5000, 'z');
    CurlHttpHandler h = Handler();
    Collected c;
    h.Send(Post(server->BaseUrl() + "/v1/reports?x=1", body), c, 10s, nullptr);

    EXPECT_EQ(1, c.heads);
    EXPECT_EQ(201, c.head.Status);
    EXPECT_EQ("Created", c.head.Reason);
    EXPECT_EQ("application/json", c.head.MediaType);
    EXPECT_EQ(reply.Body.size(), c.head.Length.value_or(-1));
    EXPECT_EQ(reply.Body, c.body);

    const auto requests = server->Requests();
    ASSERT_EQ(1u, requests.size());
    const auto& r = requests[0];
    EXPECT_EQ("POST", r.Method);
    EXPECT_EQ("/v1/reports?x=1", r.Target);
    EXPECT_EQ(body, r.Body);
    std::set<std::string> names;
    for (const auto& [n, v] : r.Headers)
        names.insert(n);
    EXPECT_EQ((std::set<std::string>{"Host", "User-Agent", "Content-Type", "Content-Length"}),
              names);
    EXPECT_EQ("Lumora-Test", r.Header("User-Agent").value_or(""));
    EXPECT_EQ("text/plain; charset=utf-8", r.Header("Content-Type").value_or(""));
    EXPECT_EQ(std::to_string(body.size()), r.Header("Content-Length").value_or(""));
}

TEST_P(CurlHttp, RepliesReachTheReceiverAsSent) {
    struct Case {
        const char* what;
        LocalReply reply;
        int status;
        const char* reason;
        bool hasLength;
    };
    LocalReply chunked;
    chunked.Body = std::string(4500, 'c');
    chunked.Chunked = true;
    LocalReply noReason;
    noReason.Status = 500;
    noReason.Reason = std::nullopt;
    LocalReply ownReason;
    ownReason.Status = 429;
    ownReason.Reason = "Slow Down Please";
    ownReason.Body = "later";
    LocalReply empty;
    empty.Status = 204;
    empty.Reason = "No Content";
    const Case cases[] = {
        {"chunked", chunked, 200, "OK", false},
        {"no reason", noReason, 500, "", true},
        {"own reason", ownReason, 429, "Slow Down Please", true},
        {"no body", empty, 204, "No Content", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        auto server = Serve({k.reply});
        CurlHttpHandler h = Handler();
        Collected c;
        HttpRequest get;
        get.Url = server->BaseUrl() + "/";
        h.Send(get, c, 10s, nullptr);
        EXPECT_EQ(1, c.heads);
        EXPECT_EQ(k.status, c.head.Status);
        EXPECT_EQ(k.reason, c.head.Reason);
        EXPECT_EQ(k.hasLength, c.head.Length.has_value());
        EXPECT_EQ(k.reply.Body, c.body);
        ASSERT_EQ(1u, server->Requests().size());
        EXPECT_EQ("GET", server->Requests()[0].Method);
    }
}

TEST_P(CurlHttp, OneLimitCoversTheWholeTransfer) {
    LocalReply stall;
    stall.Body = "late";
    stall.Stall = 5s;
    // Each byte well within any idle limit, the whole reply far beyond the time limit.
    LocalReply trickle;
    trickle.Body = std::string(100, 't');
    trickle.Trickle = 50ms;
    for (const LocalReply& reply : {stall, trickle}) {
        auto server = Serve({reply});
        CurlHttpHandler h = Handler();
        const HttpRequestException e = SendFails(h, Post(server->BaseUrl() + "/", "x"), 300ms);
        EXPECT_TRUE(e.TimedOut()) << e.what();
    }
}

TEST_P(CurlHttp, AReplyCutOffMidBodyFails) {
    LocalReply closed;
    closed.Body = std::string(10000, 'b');
    closed.CloseMidBody = true;
    LocalReply reset = closed;
    reset.CloseMidBody = false;
    reset.ResetMidBody = true;
    for (const LocalReply& reply : {closed, reset}) {
        auto server = Serve({reply});
        CurlHttpHandler h = Handler();
        const HttpRequestException e = SendFails(h, Post(server->BaseUrl() + "/", "x"));
        EXPECT_FALSE(e.TimedOut());
        EXPECT_EQ('.', std::string(e.what()).back()) << e.what();
    }
}

TEST_P(CurlHttp, AReceiverThatThrowsStopsTheTransfer) {
    LocalReply big;
    big.Body = std::string(200000, 'b');
    auto server = Serve({big, big});
    CurlHttpHandler h = Handler();
    struct Stop final : HttpReceiver {
        bool inHead;
        explicit Stop(bool head) : inHead(head) {}
        void Head(const HttpResponseHead&) override {
            if (inHead) throw std::out_of_range("stop in head");
        }
        void Data(std::string_view) override { throw std::out_of_range("stop in data"); }
    };
    for (bool inHead : {true, false}) {
        Stop s(inHead);
        EXPECT_THROW(h.Send(Post(server->BaseUrl() + "/", "x"), s, 10s, nullptr),
                     std::out_of_range);
    }
}

TEST_P(CurlHttp, CancellingStopsARequest) {
    LocalReply stall;
    stall.Body = "late";
    stall.Stall = 8s;
    auto server = Serve({stall});
    CurlHttpHandler h = Handler();
    CancelFlag before;
    before.Cancel();
    EXPECT_STREQ("The request was cancelled.",
                 SendFails(h, Post(server->BaseUrl() + "/", "x"), 10s, &before).what());
    EXPECT_EQ(0, server->Connections());

    // Cancelled while the reply stalls: the head arrived, the body never does.
    struct CancelOnHead final : HttpReceiver {
        CancelFlag flag;
        void Head(const HttpResponseHead&) override { flag.Cancel(); }
        void Data(std::string_view) override {}
    } r;
    try {
        h.Send(Post(server->BaseUrl() + "/", "x"), r, 20s, &r.flag);
        ADD_FAILURE() << "not cancelled";
    } catch (const HttpRequestException& e) {
        EXPECT_STREQ("The request was cancelled.", e.what());
    }
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, CurlHttp, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

TEST(CurlHttpTls, CertificatesThatDoNotCheckOutAreRefused) {
    TestCertificates trusted;
    TestCertificates otherHost({"other.example"});
    struct Case {
        const char* what;
        const TestCertificates& serverCerts;
        bool trustTestCa;
    };
    const Case cases[] = {
        {"a CA the system does not know", trusted, false},
        {"a certificate for another host", otherHost, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        LocalHttpServer server({LocalReply{}}, &k.serverCerts);
        CurlHttpHandler h =
            k.trustTestCa ? CurlHttpHandler::WithTestCa(k.serverCerts.CaFile()) : CurlHttpHandler();
        const HttpRequestException e = SendFails(h, Post(server.BaseUrl() + "/", "secret"));
        EXPECT_FALSE(e.TimedOut()) << e.what();
        EXPECT_TRUE(server.Requests().empty()) << "the request went out";
    }
}

TEST(CurlHttpTls, RedirectsAreFollowedOnlyToHttps) {
    TestCertificates certs;
    LocalHttpServer target({LocalReply{}});  // plain http
    LocalReply toHttp;
    toHttp.Status = 302;
    toHttp.Reason = "Found";
    toHttp.Headers = {{"Location", target.BaseUrl() + "/landing"}};
    LocalHttpServer server({toHttp}, &certs);
    CurlHttpHandler h = CurlHttpHandler::WithTestCa(certs.CaFile());

    const HttpRequestException e = SendFails(h, Post(server.BaseUrl() + "/a", "x"));
    EXPECT_STREQ("The server sent the request on to an address that is not https.", e.what());
    EXPECT_EQ(0, target.Connections());

    // An https redirect is followed, and only the final response reaches the receiver.
    LocalReply ok;
    ok.Body = "arrived";
    LocalHttpServer landing({ok}, &certs);
    LocalReply toHttps = toHttp;
    toHttps.Headers = {{"Location", landing.BaseUrl() + "/b"}};
    LocalHttpServer hop({toHttps}, &certs);
    Collected c;
    HttpRequest get;
    get.Url = hop.BaseUrl() + "/start";
    h.Send(get, c, 10s, nullptr);
    EXPECT_EQ(1, c.heads);
    EXPECT_EQ("arrived", c.body);
    EXPECT_EQ(200, c.head.Status);
}

TEST(CurlHttpAddress, OnlyHttpsLeavesTheMachine) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://reports.example.org/v1/reports", true},
        {"HTTPS://Reports.Example.org:8443/x", true},
        {"http://127.0.0.1:8080/x", true},
        {"http://127.255.0.9/", true},
        {"http://[::1]:99/x", true},
        {"http://localhost/x", true},
        {"http://192.0.2.1/v1/reports", false},
        {"http://reports.example.org/", false},
        {"http://127.0.0.1.example.org/", false},
        {"http://[::2]/", false},
        {"ftp://127.0.0.1/", false},
        {"https://user@reports.example.org/", false},
        {"https://reports.example.org/a\r\nX-Evil: 1", false},
        {"https://reports.example.org/a b", false},
        {"https://reports.example.org:x/", false},
        {"https:///path", false},
        {"", false},
    };
    for (const Case& k : cases) {
        const auto a = HttpAddress::Parse(k.url);
        EXPECT_EQ(k.allowed, a && a->IsAllowed()) << k.url;
    }

    // Refused before any connection: the blackhole address would otherwise run into the time
    // limit instead of failing at once with the refusal.
    CurlHttpHandler h;
    const HttpRequestException e = SendFails(h, Post("http://192.0.2.1:9/v1/reports", "x"), 60s);
    EXPECT_FALSE(e.TimedOut());
    EXPECT_NE(std::string::npos, std::string(e.what()).find("https")) << e.what();
}

TEST(CurlHttpAddress, StandardReasons) {
    EXPECT_EQ("Internal Server Error", StandardReason(500));
    EXPECT_EQ("Too Many Requests", StandardReason(429));
    EXPECT_EQ("", StandardReason(599));
}

}  // namespace
}  // namespace lumora
