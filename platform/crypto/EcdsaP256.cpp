#include "crypto/EcdsaP256.h"

#include <cstring>
#include <memory>
#include <new>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "crypto/CryptoError.h"

namespace lumora {

namespace {

struct FreeBio {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct FreeMdCtx {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct FreePkeyCtx {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct FreeSig {
    void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};
struct FreeBn {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
struct FreePkey {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using BioPtr = std::unique_ptr<BIO, FreeBio>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, FreeMdCtx>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, FreePkeyCtx>;
using SigPtr = std::unique_ptr<ECDSA_SIG, FreeSig>;
using BnPtr = std::unique_ptr<BIGNUM, FreeBn>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, FreePkey>;

// OpenSSL keeps a per-thread queue of errors; the newest reason is the useful one. The queue is
// emptied so that a later, unrelated failure does not show this one.
CryptoError Failure(const std::string& what) {
    unsigned long code = 0;
    unsigned long last = 0;
    while ((code = ERR_get_error()) != 0)
        last = code;
    std::string text = what;
    if (last != 0) {
        const char* reason = ERR_reason_error_string(last);
        if (reason != nullptr) text += " (" + std::string(reason) + ")";
    }
    return CryptoError(text + ".");
}

// Refuses every pass-phrase request: an encrypted key must fail, not wait at a terminal.
int RefusePassphrase(char*, int, int, void*) {
    return -1;
}

void RequireP256(EVP_PKEY* key, const char* what) {
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC)
        throw CryptoError(std::string(what) + " is not an ECDSA key.");
    char group[64] = {};
    size_t len = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                       &len) != 1 ||
        std::strcmp(group, SN_X9_62_prime256v1) != 0) {
        ERR_clear_error();
        throw CryptoError(std::string(what) + " is not on the P-256 curve.");
    }
}

}  // namespace

EcdsaP256Key& EcdsaP256Key::operator=(EcdsaP256Key&& other) noexcept {
    if (this != &other) {
        EVP_PKEY_free(key_);
        key_ = other.key_;
        other.key_ = nullptr;
    }
    return *this;
}

EcdsaP256Key::~EcdsaP256Key() {
    EVP_PKEY_free(key_);
}

EcdsaP256Key EcdsaP256Key::ImportPublicSpki(const uint8_t* der, size_t size) {
    if (size == 0 || size > 4096) throw CryptoError("The public key has an impossible size.");
    const unsigned char* p = der;
    PkeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(size)));
    if (!key) throw Failure("The public key is not a DER SubjectPublicKeyInfo");
    // Trailing bytes would mean two texts for one key.
    if (p != der + size) throw CryptoError("The public key has bytes after its end.");
    RequireP256(key.get(), "The public key");
    return EcdsaP256Key(key.release());
}

EcdsaP256Key EcdsaP256Key::ImportPrivatePem(std::string& pemText) {
    struct Cleanse {
        std::string& text;
        ~Cleanse() {
            if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
        }
    } cleanse{pemText};
    if (pemText.size() > 64 * 1024) throw CryptoError("The key text is too long.");
    BioPtr bio(BIO_new_mem_buf(pemText.data(), static_cast<int>(pemText.size())));
    if (!bio) throw Failure("The key text cannot be read");
    // Reads "PRIVATE KEY" (PKCS#8) and "EC PRIVATE KEY" (SEC1) blocks alike.
    PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, &RefusePassphrase, nullptr));
    if (!key)
        throw Failure("The key file holds no usable private key (an encrypted key is not read)");
    RequireP256(key.get(), "The private key");
    return EcdsaP256Key(key.release());
}

EcdsaP256Key EcdsaP256Key::Generate() {
    EVP_PKEY* key = EVP_EC_gen(SN_X9_62_prime256v1);
    if (key == nullptr) throw Failure("A P-256 key could not be made");
    return EcdsaP256Key(key);
}

bool EcdsaP256Key::HasPrivate() const {
    BIGNUM* d = nullptr;
    const bool has = EVP_PKEY_get_bn_param(key_, OSSL_PKEY_PARAM_PRIV_KEY, &d) == 1;
    BN_clear_free(d);
    ERR_clear_error();
    return has;
}

std::vector<uint8_t> EcdsaP256Key::PublicSpki() const {
    unsigned char* der = nullptr;
    const int n = i2d_PUBKEY(key_, &der);
    if (n <= 0) throw Failure("The public key cannot be written");
    std::vector<uint8_t> out(der, der + n);
    OPENSSL_free(der);
    return out;
}

std::string EcdsaP256Key::PrivatePkcs8Pem() const {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key_, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw Failure("The private key cannot be written");
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    std::string text(data, static_cast<size_t>(n));
    OPENSSL_cleanse(data, static_cast<size_t>(n));
    return text;
}

EcdsaP256Key::Signature EcdsaP256Key::SignP1363(const uint8_t* data, size_t size) const {
    if (!HasPrivate()) throw CryptoError("The key cannot sign: it holds no private key.");
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_) != 1)
        throw Failure("The key cannot sign");
    size_t derSize = 0;
    if (EVP_DigestSign(ctx.get(), nullptr, &derSize, data, size) != 1)
        throw Failure("Signing failed");
    std::vector<unsigned char> der(derSize);
    if (EVP_DigestSign(ctx.get(), der.data(), &derSize, data, size) != 1)
        throw Failure("Signing failed");
    const unsigned char* p = der.data();
    SigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(derSize)));
    if (!sig) throw Failure("The signature could not be read back");
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(sig.get(), &r, &s);
    Signature out{};
    if (BN_bn2binpad(r, out.data(), 32) != 32 || BN_bn2binpad(s, out.data() + 32, 32) != 32)
        throw Failure("The signature does not fit 64 bytes");
    return out;
}

bool EcdsaP256Key::VerifyP1363(const uint8_t* data, size_t size, const uint8_t* signature,
                               size_t signatureSize) const {
    if (signatureSize != 64) return false;
    BnPtr r(BN_bin2bn(signature, 32, nullptr));
    BnPtr s(BN_bin2bn(signature + 32, 32, nullptr));
    SigPtr sig(ECDSA_SIG_new());
    if (!r || !s || !sig || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) {
        ERR_clear_error();
        throw std::bad_alloc();
    }
    r.release();  // owned by sig now
    s.release();
    unsigned char* der = nullptr;
    const int derSize = i2d_ECDSA_SIG(sig.get(), &der);
    if (derSize <= 0) {
        ERR_clear_error();
        return false;
    }
    MdCtxPtr ctx(EVP_MD_CTX_new());
    const bool ok = ctx &&
                    EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_) == 1 &&
                    EVP_DigestVerify(ctx.get(), der, static_cast<size_t>(derSize), data, size) == 1;
    OPENSSL_free(der);
    ERR_clear_error();
    return ok;
}

}  // namespace lumora
