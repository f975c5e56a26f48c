// The crypto layer: strict Base64, SHA-256 against known digests, and ECDSA P-256 keys and
// signatures in the P1363 form, including the keys and signatures it must refuse.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

#include "crypto/Base64.h"
#include "crypto/CryptoError.h"
#include "crypto/EcdsaP256.h"
#include "crypto/Sha256.h"

namespace lumora {
namespace {

TEST(CryptoBase64, EncodesAndDecodesRfc4648Vectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xFB\xFF", "+/8="},
    };
    for (const auto& [plain, text] : vectors) {
        EXPECT_EQ(Base64::Encode(plain), text);
        const auto bytes = Base64::Decode(text);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), plain) << text;
    }
}

TEST(CryptoBase64, RefusesEveryOtherSpelling) {
    const char* bad[] = {
        "Zg",        // padding missing
        "Zg=",       // padding short
        "Zg===",     // padding long
        "Zm9v\n",    // line break
        "Zm 9v",     // space
        " Zm9v",     // leading space
        "Zm9v====",  // a whole group of padding
        "Zg==Zm9v",  // padding inside
        "Zh==",      // unused bits set
        "Zm9=",      // unused bits set
        "Zm9v_-8=",  // URL-safe alphabet
        "Zm9\xC3\xA9", "=Zm9",
    };
    for (const char* text : bad)
        EXPECT_THROW(Base64::Decode(text), CryptoError) << text;
}

TEST(CryptoSha256, KnownDigestsAndStreaming) {
    EXPECT_EQ(Sha256::Hex(Sha256::Of("")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256::Hex(Sha256::Of("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Sha256 h;
    h.Update("a", 1);
    h.Update("bc", 2);
    EXPECT_EQ(Sha256::Hex(h.Finish()), Sha256::Hex(Sha256::Of("abc")));
    EXPECT_THROW(Sha256::OfFile("/nonexistent/lumora"), std::system_error);
    EXPECT_THROW(Sha256::OfFile("/"), std::system_error);  // a folder cannot be read
}

std::vector<uint8_t> ForeignSpki(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    const int n = i2d_PUBKEY(key, &der);
    std::vector<uint8_t> out(der, der + n);
    OPENSSL_free(der);
    EVP_PKEY_free(key);
    return out;
}

TEST(CryptoEcdsaP256, SignsAndVerifiesInP1363Form) {
    const EcdsaP256Key key = EcdsaP256Key::Generate();
    EXPECT_TRUE(key.HasPrivate());
    const auto spki = key.PublicSpki();
    ASSERT_EQ(spki.size(), 91u);
    const EcdsaP256Key pub = EcdsaP256Key::ImportPublicSpki(spki.data(), spki.size());
    EXPECT_FALSE(pub.HasPrivate());

    const std::string data = "payload";
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    const auto sig = key.SignP1363(data);
    EXPECT_TRUE(pub.VerifyP1363(bytes, data.size(), sig.data(), sig.size()));
    EXPECT_FALSE(pub.VerifyP1363(bytes, data.size() - 1, sig.data(), sig.size()));
    auto flipped = sig;
    flipped[40] ^= 1;
    EXPECT_FALSE(pub.VerifyP1363(bytes, data.size(), flipped.data(), flipped.size()));
    std::vector<uint8_t> longer(sig.begin(), sig.end());
    longer.push_back(0);
    EXPECT_FALSE(pub.VerifyP1363(bytes, data.size(), longer.data(), longer.size()));
    EXPECT_FALSE(pub.VerifyP1363(bytes, data.size(), sig.data(), 63));
    const std::vector<uint8_t> zeros(64, 0);
    EXPECT_FALSE(pub.VerifyP1363(bytes, data.size(), zeros.data(), zeros.size()));
    const std::vector<uint8_t> ones(64, 0xFF);  // r and s past the group order
    EXPECT_FALSE(pub.VerifyP1363(bytes, data.size(), ones.data(), ones.size()));
    EXPECT_THROW(pub.SignP1363(data), CryptoError);
}

TEST(CryptoEcdsaP256, PrivateKeysRoundTripAndTheTextIsCleansed) {
    const EcdsaP256Key key = EcdsaP256Key::Generate();
    std::string pem = key.PrivatePkcs8Pem();
    ASSERT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
    const size_t size = pem.size();
    const EcdsaP256Key back = EcdsaP256Key::ImportPrivatePem(pem);
    EXPECT_EQ(back.PublicSpki(), key.PublicSpki());
    EXPECT_EQ(pem, std::string(size, '\0'));

    std::string garbage = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
    EXPECT_THROW(EcdsaP256Key::ImportPrivatePem(garbage), CryptoError);
    EXPECT_EQ(garbage.find_first_not_of('\0'), std::string::npos);
    std::string empty;
    EXPECT_THROW(EcdsaP256Key::ImportPrivatePem(empty), CryptoError);
}

TEST(CryptoEcdsaP256, RefusesOtherKeysAndDamagedKeys) {
    const auto rsa = ForeignSpki(EVP_RSA_gen(2048));
    const auto p384 = ForeignSpki(EVP_EC_gen("secp384r1"));
    EXPECT_THROW(EcdsaP256Key::ImportPublicSpki(rsa.data(), rsa.size()), CryptoError);
    EXPECT_THROW(EcdsaP256Key::ImportPublicSpki(p384.data(), p384.size()), CryptoError);
    auto spki = EcdsaP256Key::Generate().PublicSpki();
    EXPECT_THROW(EcdsaP256Key::ImportPublicSpki(spki.data(), spki.size() - 1), CryptoError);
    auto extra = spki;
    extra.push_back(0);
    EXPECT_THROW(EcdsaP256Key::ImportPublicSpki(extra.data(), extra.size()), CryptoError);
    spki[60] ^= 0x55;  // the point leaves the curve
    EXPECT_THROW(EcdsaP256Key::ImportPublicSpki(spki.data(), spki.size()), CryptoError);
    EXPECT_THROW(EcdsaP256Key::ImportPublicSpki(nullptr, 0), CryptoError);
}

}  // namespace
}  // namespace lumora
