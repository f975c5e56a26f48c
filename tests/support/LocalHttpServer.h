// A scripted HTTP/1.1 server for tests, on 127.0.0.1 at a port the system picks, in a thread of
// the test. Optional TLS with a certificate made for the test (TestCertificates). Each
// connection carries one request and gets the next scripted reply; a reply can come without a
// reason phrase, chunked, after a stall, or cut off mid-body. The server never outlives its
// object, and stops by itself after `lifetime` so a broken test cannot hang on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lumora::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct LocalReply {
    int Status = 200;
    std::optional<std::string> Reason = std::string("OK");  // none: "HTTP/1.1 500" alone
    HeaderList Headers;  // added after the status line; Content-Length is added unless given
    std::string Body;
    bool Chunked = false;                  // Transfer-Encoding: chunked, in 1000-byte chunks
    std::chrono::milliseconds Stall{0};    // wait after the head, before the body
    bool CloseMidBody = false;             // announce the whole body, send half, close
    bool ResetMidBody = false;             // the same, ending with a reset (RST)
    std::chrono::milliseconds Trickle{0};  // a wait before each byte of the body
};

struct ReceivedRequest {
    std::string Method;
    std::string Target;  // path and query as sent
    HeaderList Headers;  // in order, as sent
    std::string Body;

    std::optional<std::string> Header(const std::string& name) const;  // ignoring case
};

// A CA and a server certificate signed by it (P-256), made with OpenSSL at run time. The CA's
// certificate is written to a temporary PEM file, removed with the object.
class TestCertificates {
public:
    // `names`: DNS names and IP addresses for the server certificate's subjectAltName.
    explicit TestCertificates(const std::vector<std::string>& names = {"localhost", "127.0.0.1"});
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    const std::string& CaFile() const { return caFile_; }
    const std::string& ServerCertPem() const { return certPem_; }
    const std::string& ServerKeyPem() const { return keyPem_; }

private:
    std::string caFile_, certPem_, keyPem_;
};

class LocalHttpServer {
public:
    explicit LocalHttpServer(std::vector<LocalReply> replies, const TestCertificates* tls = nullptr,
                             std::chrono::milliseconds lifetime = std::chrono::seconds(20));
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    uint16_t Port() const { return port_; }
    // "http://127.0.0.1:<port>" or "https://...".
    std::string BaseUrl() const;
    std::vector<ReceivedRequest> Requests() const;
    // Connections accepted, whether or not a request arrived on them.
    int Connections() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    uint16_t port_ = 0;
    bool tls_ = false;
};

}  // namespace lumora::test
