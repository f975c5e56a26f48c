#include "net/CurlHttpHandler.h"

#include <curl/curl.h>
#include <signal.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>

namespace lumora {

namespace {

void GlobalInit() {
    // curl_global_init sets up OpenSSL once for the process; later calls would only count.
    // With CURLOPT_NOSIGNAL libcurl leaves SIGPIPE alone, and a TLS write to a connection the
    // server has closed would end the process: the default action becomes "ignore" (a write
    // then fails with EPIPE). A handler the program installed itself is kept.
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        struct sigaction current {};
        if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            ::signal(SIGPIPE, SIG_IGN);
    });
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool NameIs(std::string_view name, std::string_view wanted) {
    if (name.size() != wanted.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != wanted[i]) return false;
    }
    return true;
}

bool HasLineBreakOrNul(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// What one transfer needs in libcurl's callbacks.
struct Transfer {
    HttpReceiver* receiver = nullptr;
    const CancelFlag* cancel = nullptr;
    std::exception_ptr thrown;  // from the receiver; it leaves Send unchanged
    HttpResponseHead head;      // of the response being read
    bool hasLocation = false;
    bool delivered = false;

    void Deliver() {
        if (delivered) return;
        delivered = true;
        receiver->Head(head);
    }

    // "HTTP/1.1 200 OK", "HTTP/1.1 500" or "HTTP/2 200": status and the reason as sent.
    void StartResponse(std::string_view line) {
        head = HttpResponseHead();
        hasLocation = false;
        const size_t space = line.find(' ');
        if (space == std::string_view::npos) return;
        std::string_view rest = line.substr(space + 1);
        int32_t status = 0;
        size_t i = 0;
        for (; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i)
            status = status * 10 + (rest[i] - '0');
        head.Status = status;
        head.Reason = std::string(Trim(rest.substr(i)));
    }

    void HeaderLine(std::string_view line) {
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const std::string_view name = Trim(line.substr(0, colon));
        const std::string_view value = Trim(line.substr(colon + 1));
        if (NameIs(name, "content-length")) {
            int64_t n = 0;
            bool ok = !value.empty() && value.size() <= 18;
            for (char c : value) {
                if (c < '0' || c > '9') ok = false;
                n = n * 10 + (c - '0');
            }
            if (ok) head.Length = n;
        } else if (NameIs(name, "content-type")) {
            std::string media(Trim(value.substr(0, value.find(';'))));
            std::transform(media.begin(), media.end(), media.begin(), [](char c) {
                return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            });
            head.MediaType = media;
        } else if (NameIs(name, "location")) {
            hasLocation = true;
        }
    }
};

size_t OnHeader(char* buffer, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (t->delivered) return length;  // trailers of a chunked body
    const std::string_view line = Trim(std::string_view(buffer, length));
    try {
        if (line.substr(0, 5) == "HTTP/") {
            t->StartResponse(line);
        } else if (line.empty()) {
            // The end of a response's headers. An informational response, or a redirect that
            // libcurl is about to follow, is not the final one; anything libcurl does not follow
            // still gets its head before its first data, or at the end.
            const bool interim =
                t->head.Status < 200 || (t->head.Status / 100 == 3 && t->hasLocation);
            if (!interim) t->Deliver();
        } else {
            t->HeaderLine(line);
        }
    } catch (...) {
        t->thrown = std::current_exception();
        return 0;
    }
    return length;
}

size_t OnWrite(char* buffer, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t length = size * count;
    try {
        t->Deliver();
        t->receiver->Data(std::string_view(buffer, length));
    } catch (...) {
        t->thrown = std::current_exception();
        return 0;  // anything but `length` ends the transfer
    }
    return length;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* t = static_cast<const Transfer*>(user);
    return t->cancel && t->cancel->IsCancelled() ? 1 : 0;
}

std::string Sentence(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (text.empty()) text = "The request failed";
    if (text.back() != '.') text += '.';
    return text;
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

CurlHttpHandler::CurlHttpHandler() {
    GlobalInit();
}

CurlHttpHandler CurlHttpHandler::WithTestCa(std::string caFile) {
    CurlHttpHandler h;
    h.testCaFile_ = std::move(caFile);
    return h;
}

void CurlHttpHandler::Send(const HttpRequest& request, HttpReceiver& receiver,
                           std::chrono::milliseconds timeout, const CancelFlag* cancel) {
    const std::optional<HttpAddress> address = HttpAddress::Parse(request.Url);
    if (!address) throw HttpRequestException("The address is not a valid http or https address.");
    if (!address->IsAllowed())
        throw HttpRequestException(
            "The address must start with https: plain http is only used on this computer.");
    if (request.Method.empty() || HasLineBreakOrNul(request.Method) ||
        request.Method.find(' ') != std::string::npos)
        throw HttpRequestException("The request method is not valid.");
    if (cancel && cancel->IsCancelled()) throw HttpRequestException("The request was cancelled.");

    std::unique_ptr<curl_slist, ListDeleter> headers;
    auto add = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (!next) throw std::bad_alloc();
        (void)headers.release();
        headers.reset(next);
    };
    bool hasContentType = false;
    for (const HttpHeader& h : request.Headers) {
        // A line break would start a header (or a request) the caller never wrote.
        if (h.Name.empty() || HasLineBreakOrNul(h.Name) || HasLineBreakOrNul(h.Value) ||
            h.Name.find_first_of(": \t") != std::string::npos)
            throw HttpRequestException("A request header is not valid.");
        if (NameIs(h.Name, "content-type")) hasContentType = true;
        // "Name;" is libcurl's way of sending a header with an empty value.
        add(h.Value.empty() ? h.Name + ";" : h.Name + ": " + h.Value);
    }
    // Headers libcurl would add by itself: "Name:" removes them.
    add("Expect:");
    add("Accept:");
    if (!hasContentType) add("Content-Type:");

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) throw HttpRequestException("The network library could not start a request.");
    CURL* c = easy.get();
    Transfer t;
    t.receiver = &receiver;
    t.cancel = cancel;
    char error[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_URL, request.Url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::max<int64_t>(1, timeout.count())));
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!testCaFile_.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, testCaFile_.c_str());
    if (address->IsLoopback()) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnWrite);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // 256 KiB reads instead of libcurl's 16 KiB: a large download (an installer of hundreds of
    // MiB) then costs a sixteenth of the receive calls and callbacks.
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

    if (request.Method == "GET" && request.Body.empty()) {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (request.Method == "HEAD" && request.Body.empty()) {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
        if (request.Method != "POST")
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.Method.c_str());
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.Body.size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.Body.data());
    }

    const CURLcode rc = curl_easy_perform(c);
    if (t.thrown) std::rethrow_exception(t.thrown);
    switch (rc) {
        case CURLE_OK:
            t.Deliver();  // a response without a body
            return;
        case CURLE_ABORTED_BY_CALLBACK:
            throw HttpRequestException("The request was cancelled.");
        case CURLE_OPERATION_TIMEDOUT:
            throw HttpRequestException(Sentence(error[0] ? error : curl_easy_strerror(rc)), true);
        case CURLE_UNSUPPORTED_PROTOCOL:
            // The first address was checked above: only a redirect can get here.
            throw HttpRequestException(
                "The server sent the request on to an address that is not https.");
        default:
            throw HttpRequestException(Sentence(error[0] ? error : curl_easy_strerror(rc)));
    }
}

}  // namespace lumora
