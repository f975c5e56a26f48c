#include "support/LocalHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace lumora::test {

namespace {

// [SECTION] Certificates

[[noreturn]] void OpenSslFailed(const char* what) {
    throw std::runtime_error(std::string("OpenSSL: ") + what);
}

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

Key NewKey() {
    Key k(EVP_EC_gen("P-256"));
    if (!k) OpenSslFailed("EVP_EC_gen");
    return k;
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) OpenSslFailed("X509V3_EXT_conf_nid");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

Cert NewCert(EVP_PKEY* key, const std::string& commonName, X509* issuer, EVP_PKEY* issuerKey,
             long serial) {
    Cert c(X509_new());
    if (!c) OpenSslFailed("X509_new");
    X509_set_version(c.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c.get()), 86400);
    X509_set_pubkey(c.get(), key);
    X509_NAME* name = X509_get_subject_name(c.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    X509_set_issuer_name(c.get(), issuer ? X509_get_subject_name(issuer) : name);
    (void)issuerKey;
    return c;
}

std::string Pem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string s(data, static_cast<size_t>(n));
    BIO_free(bio);
    return s;
}

std::string Pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string s(data, static_cast<size_t>(n));
    BIO_free(bio);
    return s;
}

bool IsAddress(const std::string& s) {
    unsigned char buf[16];
    return ::inet_pton(AF_INET, s.c_str(), buf) == 1 || ::inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

// [SECTION] Connections

// One accepted connection, plain or TLS.
struct Connection {
    int fd = -1;
    SSL* ssl = nullptr;
    bool finished = false;

    ~Connection() {
        if (ssl) {
            if (!finished) SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        if (fd >= 0) ::close(fd);
    }
    long Read(char* buffer, size_t size) {
        if (ssl) return SSL_read(ssl, buffer, static_cast<int>(size));
        return ::recv(fd, buffer, size, 0);
    }
    bool Write(std::string_view data) {
        while (!data.empty()) {
            const long n = ssl ? SSL_write(ssl, data.data(), static_cast<int>(data.size()))
                               : ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }
    // Ends the sending side, so the client reads everything before the close (closing with
    // unread input would reset the connection and could lose the tail of the reply).
    void Finish() {
        if (ssl) SSL_shutdown(ssl);
        ::shutdown(fd, SHUT_WR);
        finished = true;
    }
};

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

}  // namespace

std::optional<std::string> ReceivedRequest::Header(const std::string& name) const {
    for (const auto& [n, v] : Headers)
        if (SameIgnoringCase(n, name)) return v;
    return std::nullopt;
}

TestCertificates::TestCertificates(const std::vector<std::string>& names) {
    Key caKey = NewKey();
    Cert ca = NewCert(caKey.get(), "Lumora Test CA", nullptr, nullptr, 1);
    AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    if (!X509_sign(ca.get(), caKey.get(), EVP_sha256())) OpenSslFailed("X509_sign");

    Key key = NewKey();
    Cert cert = NewCert(key.get(), names.empty() ? "test" : names[0], ca.get(), caKey.get(), 2);
    std::string alt;
    for (const std::string& n : names)
        alt += (alt.empty() ? "" : ",") + std::string(IsAddress(n) ? "IP:" : "DNS:") + n;
    AddExtension(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), ca.get(), NID_authority_key_identifier, "keyid");
    if (!alt.empty()) AddExtension(cert.get(), ca.get(), NID_subject_alt_name, alt);
    if (!X509_sign(cert.get(), caKey.get(), EVP_sha256())) OpenSslFailed("X509_sign");

    certPem_ = Pem(cert.get());
    keyPem_ = Pem(key.get());
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumora-test-ca-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) throw std::runtime_error("cannot create the CA file");
    const std::string caPem = Pem(ca.get());
    const bool ok = ::write(fd, caPem.data(), caPem.size()) == static_cast<ssize_t>(caPem.size());
    ::close(fd);
    caFile_ = path;
    if (!ok) throw std::runtime_error("cannot write the CA file");
}

TestCertificates::~TestCertificates() {
    if (!caFile_.empty()) ::unlink(caFile_.c_str());
}

// [SECTION] Server

struct LocalHttpServer::Impl {
    std::vector<LocalReply> replies;
    size_t next = 0;
    SSL_CTX* ctx = nullptr;
    int listener = -1;
    int stopPipe[2] = {-1, -1};
    std::chrono::steady_clock::time_point deadline;
    mutable std::mutex mutex;
    std::vector<ReceivedRequest> requests;
    std::atomic<int> connections{0};
    std::thread thread;

    ~Impl() {
        if (ctx) SSL_CTX_free(ctx);
        if (listener >= 0) ::close(listener);
        for (int fd : stopPipe)
            if (fd >= 0) ::close(fd);
    }

    int Remaining() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }

    // Waits up to `ms` for the stop signal (true) or for `fd` to be readable or closed.
    bool WaitStop(int fd, int ms) {
        pollfd p[2] = {{stopPipe[0], POLLIN, 0}, {fd, POLLIN, 0}};
        ::poll(p, fd >= 0 ? 2 : 1, ms);
        return (p[0].revents & POLLIN) != 0;
    }

    void Loop() {
        for (;;) {
            const int left = Remaining();
            if (left == 0) return;
            pollfd p[2] = {{stopPipe[0], POLLIN, 0}, {listener, POLLIN, 0}};
            if (::poll(p, 2, left) <= 0) continue;
            if (p[0].revents & POLLIN) return;
            if (!(p[1].revents & POLLIN)) continue;
            Connection c;
            c.fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c.fd < 0) continue;
            ++connections;
            // A client that stops talking cannot hold the server.
            timeval tv{5, 0};
            ::setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            ::setsockopt(c.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            if (ctx) {
                c.ssl = SSL_new(ctx);
                SSL_set_fd(c.ssl, c.fd);
                if (SSL_accept(c.ssl) != 1) {
                    ERR_clear_error();
                    continue;  // the client refused the certificate
                }
            }
            if (Serve(c)) return;
        }
    }

    // One request and its reply; true when the server was told to stop meanwhile.
    bool Serve(Connection& c) {
        std::string in;
        char buffer[16384];
        size_t headEnd;
        while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
            const long n = c.Read(buffer, sizeof buffer);
            if (n <= 0) return false;
            in.append(buffer, static_cast<size_t>(n));
        }
        ReceivedRequest r;
        const std::string head = in.substr(0, headEnd);
        size_t lineEnd = head.find("\r\n");
        const std::string first = head.substr(0, lineEnd);
        const size_t s1 = first.find(' '), s2 = first.rfind(' ');
        r.Method = first.substr(0, s1);
        r.Target = first.substr(s1 + 1, s2 - s1 - 1);
        size_t length = 0;
        while (lineEnd != std::string::npos && lineEnd < head.size()) {
            const size_t start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            const std::string line = head.substr(start, lineEnd - start);
            const size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.erase(0, 1);
            r.Headers.emplace_back(line.substr(0, colon), value);
            if (SameIgnoringCase(line.substr(0, colon), "content-length"))
                length = std::strtoull(value.c_str(), nullptr, 10);
        }
        r.Body = in.substr(headEnd + 4);
        while (r.Body.size() < length) {
            const long n = c.Read(buffer, sizeof buffer);
            if (n <= 0) break;
            r.Body.append(buffer, static_cast<size_t>(n));
        }
        {
            std::lock_guard lock(mutex);
            requests.push_back(r);
        }

        LocalReply reply;
        if (next < replies.size()) {
            // Moved, not copied: each reply is sent once, and a benchmark's body may be
            // hundreds of MiB.
            reply = std::move(replies[next++]);
        } else {
            reply.Status = 500;
            reply.Reason = "No Reply Scripted";
        }
        std::string out = "HTTP/1.1 " + std::to_string(reply.Status);
        if (reply.Reason) out += " " + *reply.Reason;
        out += "\r\n";
        bool hasLength = false;
        for (const auto& [n, v] : reply.Headers) {
            out += n + ": " + v + "\r\n";
            if (SameIgnoringCase(n, "content-length")) hasLength = true;
        }
        if (reply.Chunked)
            out += "Transfer-Encoding: chunked\r\n";
        else if (!hasLength)
            out += "Content-Length: " + std::to_string(reply.Body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        if (!c.Write(out)) return false;
        // A stall ends early when the client gives up (its end of the socket closes).
        if (reply.Stall.count() > 0 && WaitStop(c.fd, static_cast<int>(reply.Stall.count())))
            return true;
        if (reply.CloseMidBody || reply.ResetMidBody) {
            c.Write(std::string_view(reply.Body).substr(0, reply.Body.size() / 2));
            if (reply.ResetMidBody) {
                // Closing with a zero linger time sends RST instead of FIN.
                const linger hard{1, 0};
                ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                if (c.ssl) {
                    SSL_free(c.ssl);
                    c.ssl = nullptr;
                }
            }
            return false;
        }
        if (reply.Trickle.count() > 0) {
            // One byte at a time, until the client hangs up or the server is told to stop.
            for (char b : reply.Body) {
                if (WaitStop(c.fd, static_cast<int>(reply.Trickle.count()))) return true;
                if (!c.Write(std::string_view(&b, 1))) return false;
            }
        } else if (!reply.Chunked) {
            c.Write(reply.Body);
        } else {
            for (size_t i = 0; i < reply.Body.size(); i += 1000) {
                const std::string_view part = std::string_view(reply.Body).substr(i, 1000);
                char size[32];
                std::snprintf(size, sizeof size, "%zx\r\n", part.size());
                if (!c.Write(size) || !c.Write(part) || !c.Write("\r\n")) return false;
            }
            c.Write("0\r\n\r\n");
        }
        c.Finish();
        WaitStop(c.fd, 2000);
        return false;
    }
};

LocalHttpServer::LocalHttpServer(std::vector<LocalReply> replies, const TestCertificates* tls,
                                 std::chrono::milliseconds lifetime)
    : impl_(std::make_unique<Impl>()), tls_(tls != nullptr) {
    impl_->replies = std::move(replies);
    impl_->deadline = std::chrono::steady_clock::now() + lifetime;
    if (::pipe2(impl_->stopPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    if (tls) {
        impl_->ctx = SSL_CTX_new(TLS_server_method());
        if (!impl_->ctx) OpenSslFailed("SSL_CTX_new");
        BIO* certBio = BIO_new_mem_buf(tls->ServerCertPem().data(),
                                       static_cast<int>(tls->ServerCertPem().size()));
        X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
        BIO_free(certBio);
        BIO* keyBio = BIO_new_mem_buf(tls->ServerKeyPem().data(),
                                      static_cast<int>(tls->ServerKeyPem().size()));
        EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
        BIO_free(keyBio);
        const bool ok = cert && key && SSL_CTX_use_certificate(impl_->ctx, cert) == 1 &&
                        SSL_CTX_use_PrivateKey(impl_->ctx, key) == 1;
        X509_free(cert);
        EVP_PKEY_free(key);
        if (!ok) OpenSslFailed("loading the server certificate");
    }
    impl_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (impl_->listener < 0 ||
        ::bind(impl_->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(impl_->listener, 8) != 0 ||
        ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(addr.sin_port);
    impl_->thread = std::thread([impl = impl_.get()] {
        // A client that hangs up mid-reply must not end the test process. SIGPIPE is blocked in
        // this thread only (the write then fails with EPIPE, and the pending signal ends with the
        // thread): the process keeps whatever disposition the code under test chose.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        impl->Loop();
    });
}

LocalHttpServer::~LocalHttpServer() {
    const char stop = 1;
    (void)!::write(impl_->stopPipe[1], &stop, 1);
    impl_->thread.join();
}

std::string LocalHttpServer::BaseUrl() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<ReceivedRequest> LocalHttpServer::Requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

int LocalHttpServer::Connections() const {
    return impl_->connections.load();
}

}  // namespace lumora::test
