// HTTP(S) requests behind one replaceable interface.
//
// Offers: HttpRequest (method, absolute address, headers, body), HttpResponseHead (status,
// reason, length, media type), HttpReceiver (the final response's head once, then its body in
// chunks), IHttpHandler (the transport: the network through CurlHttpHandler, or an in-process
// stand-in in tests), HttpRequestException (every failure of a request), CancelFlag, and the
// address rule that keeps plain http on the local machine.
//
// A handler is never owned by the code that sends through it: the caller keeps it alive for the
// whole request.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

struct HttpHeader {
    std::string Name;
    std::string Value;
};

struct HttpRequest {
    std::string Method = "GET";
    std::string Url;  // absolute: scheme, host, path
    std::vector<HttpHeader> Headers;
    std::string Body;  // the bytes sent; empty for none

    // The first header of that name, compared without regard to ASCII case.
    std::optional<std::string> Header(std::string_view name) const;
};

struct HttpResponseHead {
    int32_t Status = 0;
    // As the server wrote it on its status line; empty when it sent none (HTTP/2 never does).
    std::string Reason;
    std::optional<int64_t> Length;  // Content-Length, when the server gave one
    std::string MediaType;          // Content-Type before any ";", lower case; empty for none
};

// Receives one response. Head comes once, for the final response (never for a redirect that is
// followed), before any Data. Either may throw to stop the transfer: the handler then ends the
// request and lets that exception out of Send unchanged.
class HttpReceiver {
public:
    virtual ~HttpReceiver() = default;
    virtual void Head(const HttpResponseHead& head) = 0;
    virtual void Data(std::string_view chunk) = 0;
};

// Every failure to get a response: no connection, a refused address, a failed TLS check, a
// time-out, a cancelled request, a reply cut short. The message is a sentence for the user.
class HttpRequestException : public std::runtime_error {
public:
    explicit HttpRequestException(const std::string& message, bool timedOut = false)
        : std::runtime_error(message), timedOut_(timedOut) {}
    bool TimedOut() const noexcept { return timedOut_; }

private:
    bool timedOut_;
};

// Set from any thread; a request that sees it stops soon after with an HttpRequestException.
class CancelFlag {
public:
    void Cancel() noexcept { cancelled_.store(true, std::memory_order_relaxed); }
    bool IsCancelled() const noexcept { return cancelled_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> cancelled_{false};
};

class IHttpHandler {
public:
    virtual ~IHttpHandler() = default;
    // Sends the request and hands the response to the receiver; blocks until the whole response
    // has been received, `timeout` has passed (for connecting, sending and receiving together)
    // or `cancel` (may be null) is set. Any status is a response, not a failure.
    virtual void Send(const HttpRequest& request, HttpReceiver& receiver,
                      std::chrono::milliseconds timeout, const CancelFlag* cancel) = 0;
};

struct HttpAddress {
    std::string Scheme;  // lower case: "http" or "https"
    std::string Host;    // without brackets for IPv6, lower case
    std::string Rest;    // ":port/path?query", possibly empty

    // Splits an absolute http or https address. No value for anything else: another scheme, no
    // host, user information ("user@host" hides where a request really goes), or control
    // characters, blanks and backslashes anywhere (a CR LF would split the request line).
    static std::optional<HttpAddress> Parse(std::string_view url);

    // A literal loopback address (127.0.0.0/8, ::1) or "localhost".
    bool IsLoopback() const;
    // https anywhere, plain http only to this machine: a report or update must never cross a
    // network unencrypted.
    bool IsAllowed() const { return Scheme == "https" || IsLoopback(); }
};

// The standard reason phrase of a status code ("Not Found" for 404); empty for a code without
// one.
std::string StandardReason(int32_t status);

}  // namespace lumora
