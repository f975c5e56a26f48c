// The network transport: one libcurl easy handle per request, over OpenSSL.
//
// What it does on top of libcurl's defaults, and why:
//  - TLS peer and host-name checks always on, with the system's certificate store; a test may
//    add one CA file of its own (the only way to trust a certificate made for the test).
//  - Plain http only to this machine (HttpAddress::IsAllowed): anything else is refused before a
//    connection is made. Redirects, at most 10, only to https.
//  - No signals (it runs on pool threads), no cookies, no Accept-Encoding, no
//    "Expect: 100-continue" and no "Accept": the request carries what the caller put in it.
//  - Proxies from the environment (http_proxy, https_proxy, no_proxy), except for loopback
//    addresses, which a proxy could not reach anyway.
//  - One time-out for the whole transfer; cancelling is checked from libcurl's progress
//    callback, at least once a second.
//  - SIGPIPE is ignored from the first handler on, unless the program handles it itself.
// Failures are HttpRequestException with libcurl's own message as a sentence.
#pragma once

#include <string>

#include "net/Http.h"

namespace lumora {

class CurlHttpHandler final : public IHttpHandler {
public:
    CurlHttpHandler();
    // Tests only: also trusts the certificates in this PEM file.
    static CurlHttpHandler WithTestCa(std::string caFile);

    void Send(const HttpRequest& request, HttpReceiver& receiver, std::chrono::milliseconds timeout,
              const CancelFlag* cancel) override;

private:
    std::string testCaFile_;
};

}  // namespace lumora
