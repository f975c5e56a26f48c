// OpenSSL's libcrypto, bound on its first call (an update's signature check, a release
// signature): viewing and converting pictures never load it. The functions are OpenSSL's as its
// headers declare them; the one variadic function is written out below the list.
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <strings.h>

#include <cstdarg>

#include "dynlib/LazyLibrary.h"

#define LUMORA_CRYPTO_FUNCTIONS(X)                                                                \
    X(void, CRYPTO_free, (void* ptr, const char* file, int line), (ptr, file, line))              \
    X(void, OPENSSL_cleanse, (void* ptr, size_t len), (ptr, len))                                 \
    X(void, ERR_clear_error, (void), ())                                                          \
    X(unsigned long, ERR_get_error, (void), ())                                                   \
    X(const char*, ERR_reason_error_string, (unsigned long e), (e))                               \
    X(const BIO_METHOD*, BIO_s_mem, (void), ())                                                   \
    X(BIO*, BIO_new, (const BIO_METHOD* type), (type))                                            \
    X(BIO*, BIO_new_mem_buf, (const void* buf, int len), (buf, len))                              \
    X(long, BIO_ctrl, (BIO * bp, int cmd, long larg, void* parg), (bp, cmd, larg, parg))          \
    X(int, BIO_free, (BIO * a), (a))                                                              \
    X(BIGNUM*, BN_bin2bn, (const unsigned char* s, int len, BIGNUM* ret), (s, len, ret))          \
    X(int, BN_bn2binpad, (const BIGNUM* a, unsigned char* to, int tolen), (a, to, tolen))         \
    X(void, BN_free, (BIGNUM * a), (a))                                                           \
    X(void, BN_clear_free, (BIGNUM * a), (a))                                                     \
    X(ECDSA_SIG*, ECDSA_SIG_new, (void), ())                                                      \
    X(void, ECDSA_SIG_free, (ECDSA_SIG * sig), (sig))                                             \
    X(void, ECDSA_SIG_get0, (const ECDSA_SIG* sig, const BIGNUM** pr, const BIGNUM** ps),         \
      (sig, pr, ps))                                                                              \
    X(int, ECDSA_SIG_set0, (ECDSA_SIG * sig, BIGNUM * r, BIGNUM * s), (sig, r, s))                \
    X(ECDSA_SIG*, d2i_ECDSA_SIG, (ECDSA_SIG * *a, const unsigned char** in, long len),            \
      (a, in, len))                                                                               \
    X(int, i2d_ECDSA_SIG, (const ECDSA_SIG* a, unsigned char** out), (a, out))                    \
    X(EVP_PKEY*, d2i_PUBKEY, (EVP_PKEY * *a, const unsigned char** in, long len), (a, in, len))   \
    X(int, i2d_PUBKEY, (const EVP_PKEY* a, unsigned char** out), (a, out))                        \
    X(EVP_PKEY*, PEM_read_bio_PrivateKey,                                                         \
      (BIO * out, EVP_PKEY * *x, pem_password_cb * cb, void* u), (out, x, cb, u))                 \
    X(int, PEM_write_bio_PrivateKey,                                                              \
      (BIO * out, const EVP_PKEY* x, const EVP_CIPHER* enc, const unsigned char* kstr, int klen,  \
       pem_password_cb* cb, void* u),                                                             \
      (out, x, enc, kstr, klen, cb, u))                                                           \
    X(void, EVP_PKEY_free, (EVP_PKEY * pkey), (pkey))                                             \
    X(int, EVP_PKEY_get_base_id, (const EVP_PKEY* pkey), (pkey))                                  \
    X(int, EVP_PKEY_get_bn_param, (const EVP_PKEY* pkey, const char* key_name, BIGNUM** bn),      \
      (pkey, key_name, bn))                                                                       \
    X(int, EVP_PKEY_get_utf8_string_param,                                                        \
      (const EVP_PKEY* pkey, const char* key_name, char* str, size_t max_buf_sz, size_t* out_sz), \
      (pkey, key_name, str, max_buf_sz, out_sz))                                                  \
    X(const EVP_MD*, EVP_sha256, (void), ())                                                      \
    X(EVP_MD_CTX*, EVP_MD_CTX_new, (void), ())                                                    \
    X(void, EVP_MD_CTX_free, (EVP_MD_CTX * ctx), (ctx))                                           \
    X(int, EVP_DigestInit_ex, (EVP_MD_CTX * ctx, const EVP_MD* type, ENGINE* impl),               \
      (ctx, type, impl))                                                                          \
    X(int, EVP_DigestUpdate, (EVP_MD_CTX * ctx, const void* d, size_t cnt), (ctx, d, cnt))        \
    X(int, EVP_DigestFinal_ex, (EVP_MD_CTX * ctx, unsigned char* md, unsigned int* s),            \
      (ctx, md, s))                                                                               \
    X(int, EVP_DigestSignInit,                                                                    \
      (EVP_MD_CTX * ctx, EVP_PKEY_CTX * *pctx, const EVP_MD* type, ENGINE* e, EVP_PKEY* pkey),    \
      (ctx, pctx, type, e, pkey))                                                                 \
    X(int, EVP_DigestSign,                                                                        \
      (EVP_MD_CTX * ctx, unsigned char* sigret, size_t* siglen, const unsigned char* tbs,         \
       size_t tbslen),                                                                            \
      (ctx, sigret, siglen, tbs, tbslen))                                                         \
    X(int, EVP_DigestVerifyInit,                                                                  \
      (EVP_MD_CTX * ctx, EVP_PKEY_CTX * *pctx, const EVP_MD* type, ENGINE* e, EVP_PKEY* pkey),    \
      (ctx, pctx, type, e, pkey))                                                                 \
    X(int, EVP_DigestVerify,                                                                      \
      (EVP_MD_CTX * ctx, const unsigned char* sigret, size_t siglen, const unsigned char* tbs,    \
       size_t tbslen),                                                                            \
      (ctx, sigret, siglen, tbs, tbslen))

namespace {

constexpr const char* kSymbols[] = {
    LUMORA_CRYPTO_FUNCTIONS(LUMORA_DYNLIB_SYMBOL) "EVP_PKEY_Q_keygen"};

lumora::dynlib::LazyLibrary& Crypto() {
    // Never destroyed: threads may still call in while the process exits.
    static auto* library = new lumora::dynlib::LazyLibrary(
        {"libcrypto.so." LUMORA_DYNLIB_STRING(OPENSSL_VERSION_MAJOR)}, kSymbols,
        std::size(kSymbols), "libssl" LUMORA_DYNLIB_STRING(OPENSSL_VERSION_MAJOR));
    return *library;
}

}  // namespace

#define LUMORA_CRYPTO_FORWARD(Ret, Name, Params, Args) \
    LUMORA_DYNLIB_FORWARD(Crypto(), kSymbols, Ret, Name, Params, Args)

extern "C" {
LUMORA_CRYPTO_FUNCTIONS(LUMORA_CRYPTO_FORWARD)

// The key types' extra argument, read as OpenSSL's own definition reads it: "RSA" takes the key
// size (size_t), "EC" the curve's name; every other type takes none.
LUMORA_DYNLIB_HIDDEN(EVP_PKEY_Q_keygen)
EVP_PKEY* EVP_PKEY_Q_keygen(OSSL_LIB_CTX* libctx, const char* propq, const char* type, ...) {
    constexpr size_t index = lumora::dynlib::IndexOf(kSymbols, "EVP_PKEY_Q_keygen");
    using Keygen = EVP_PKEY* (*)(OSSL_LIB_CTX*, const char*, const char*, ...);
    const auto keygen = reinterpret_cast<Keygen>(Crypto().Function(index));
    va_list args;
    va_start(args, type);
    EVP_PKEY* key = nullptr;
    if (type && strcasecmp(type, "RSA") == 0) {
        const size_t bits = va_arg(args, size_t);
        key = keygen(libctx, propq, type, bits);
    } else if (type && strcasecmp(type, "EC") == 0) {
        char* curve = va_arg(args, char*);
        key = keygen(libctx, propq, type, curve);
    } else {
        key = keygen(libctx, propq, type);
    }
    va_end(args);
    return key;
}
}
