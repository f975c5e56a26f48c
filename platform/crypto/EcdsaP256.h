// ECDSA on NIST P-256 (prime256v1) with SHA-256 (OpenSSL 3). Signatures cross this layer in the
// fixed 64-byte IEEE P1363 form (r then s, 32 bytes each, big-endian); the DER form that OpenSSL
// speaks stays inside. Keys of any other type or curve are refused at import, so a caller never
// verifies with a key it did not mean to trust.
//
// Offers: EcdsaP256Key (an owned key, public or private): ImportPublicSpki (DER
// SubjectPublicKeyInfo), ImportPrivatePem (PKCS#8 or SEC1, never encrypted: no pass-phrase is
// ever asked for), Generate, PublicSpki, PrivatePkcs8Pem, SignP1363, VerifyP1363.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;

namespace lumora {

class EcdsaP256Key {
public:
    using Signature = std::array<uint8_t, 64>;

    EcdsaP256Key(EcdsaP256Key&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }
    EcdsaP256Key& operator=(EcdsaP256Key&& other) noexcept;
    EcdsaP256Key(const EcdsaP256Key&) = delete;
    EcdsaP256Key& operator=(const EcdsaP256Key&) = delete;
    ~EcdsaP256Key();

    // Each throws CryptoError when the material is not a P-256 key of the expected kind.
    static EcdsaP256Key ImportPublicSpki(const uint8_t* der, size_t size);
    // The text is overwritten with zeros once it has been read, whether or not it imported.
    static EcdsaP256Key ImportPrivatePem(std::string& pemText);
    static EcdsaP256Key Generate();

    bool HasPrivate() const;
    // The public half as DER SubjectPublicKeyInfo (91 bytes for P-256).
    std::vector<uint8_t> PublicSpki() const;
    // The private key as unencrypted PKCS#8 PEM text; for test fixtures and key generation.
    std::string PrivatePkcs8Pem() const;

    // Throws CryptoError when the key cannot sign (a public key only).
    Signature SignP1363(const uint8_t* data, size_t size) const;
    Signature SignP1363(std::string_view data) const {
        return SignP1363(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    }
    // False for any signature that does not verify, including one of another length than 64
    // bytes (a DER signature among them). Never throws for bad input.
    bool VerifyP1363(const uint8_t* data, size_t size, const uint8_t* signature,
                     size_t signatureSize) const;

private:
    explicit EcdsaP256Key(EVP_PKEY* key) : key_(key) {}
    EVP_PKEY* key_ = nullptr;
};

}  // namespace lumora
