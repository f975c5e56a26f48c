// Verification of signed update descriptions: one row per check and sentence, the reading
// errors, version order, the built-in keys and the version text of the build.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>

#include "app/UpdateTestSupport.h"
#include "base/AppVersion.h"
#include "crypto/Sha256.h"
#include "update/ReleaseKeys.h"
#include "update/ReleaseSigning.h"

namespace lumora {
namespace {

using testing_update::FixtureManifest;
using testing_update::PublicText;
using testing_update::SignRaw;

constexpr char kRead[] = "The update description could not be read: ";

// The Base64 SPKI of a key OpenSSL makes for the test (RSA, other curves).
std::string ForeignSpki(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    const int n = i2d_PUBKEY(key, &der);
    std::string text = Base64::Encode(der, static_cast<size_t>(n));
    OPENSSL_free(der);
    EVP_PKEY_free(key);
    return text;
}

class ReleaseSigningTest : public ::testing::Test {
protected:
    EcdsaP256Key key_ = EcdsaP256Key::Generate();
    TrustedKeys keys_ = {{"test-key", PublicText(key_)}};

    std::string Signed(const ReleaseManifest& m) {
        return ReleaseSigning::Sign(m, "test-key", key_);
    }
    std::string Signed(std::function<void(ReleaseManifest&)> change) {
        ReleaseManifest m = FixtureManifest();
        change(m);
        return Signed(m);
    }
    std::string Verify(const std::string& text, const TrustedKeys* keys = nullptr) {
        std::string message = "unset";
        const auto m = ReleaseSigning::Verify(text, "stable", keys ? *keys : keys_, message);
        EXPECT_EQ(m.has_value(), message.empty()) << message;
        return m ? "" : message;
    }
};

TEST_F(ReleaseSigningTest, AcceptsAGoodDescription) {
    std::string message = "unset";
    const auto m = ReleaseSigning::Verify(Signed(FixtureManifest()), "stable", keys_, message);
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, FixtureManifest());
    EXPECT_EQ(message, "");
    // Boundary values that still pass.
    EXPECT_EQ(Verify(Signed([](auto& m) { m.Size = 1; })), "");
    EXPECT_EQ(Verify(Signed([](auto& m) { m.Size = int64_t{1} << 30; })), "");
    EXPECT_EQ(Verify(Signed([](auto& m) {
                  m.Version = "10.0.2147483647";
                  m.File = "Lumora-10.0.2147483647-setup.run";
              })),
              "");
}

TEST_F(ReleaseSigningTest, RefusesWithTheSentenceOfTheFirstFailedCheck) {
    const std::string good = Signed(FixtureManifest());
    const SignedManifest env = UpdateJson::ReadSigned(good).value();
    auto withEnvelope = [&](std::function<void(SignedManifest&)> change) {
        SignedManifest e = env;
        change(e);
        return UpdateJson::Write(e);
    };
    const EcdsaP256Key stranger = EcdsaP256Key::Generate();
    const auto derSignature = [&] {
        // The same signature as DER: 0x30 len 0x02 len r 0x02 len s (with sign bytes).
        const auto p1363 = Base64::Decode(env.Signature.value());
        std::string der;
        for (int half = 0; half < 2; ++half) {
            std::string n(p1363.begin() + 32 * half, p1363.begin() + 32 * (half + 1));
            while (n.size() > 1 && n[0] == 0 && !(static_cast<unsigned char>(n[1]) & 0x80))
                n.erase(0, 1);
            if (static_cast<unsigned char>(n[0]) & 0x80) n.insert(0, 1, '\0');
            der += '\x02';
            der += static_cast<char>(n.size());
            der += n;
        }
        return Base64::Encode(std::string("\x30", 1) + static_cast<char>(der.size()) + der);
    }();
    const auto payloadBytes = Base64::Decode(env.Payload.value());
    std::string raised(payloadBytes.begin(), payloadBytes.end());
    for (size_t at; (at = raised.find("1.2.0")) != std::string::npos;)
        raised.replace(at, 5, "9.9.9");
    const auto sigBytes = Base64::Decode(env.Signature.value());

    const std::string incomplete = "The update description is incomplete.";
    const std::string badSignature =
        "The update's signature does not match, so it was not published by Ostrell.";
    const std::string unexpectedFile = "The update names an unexpected file.";
    struct Row {
        const char* what;
        std::string text;
        std::string message;
    } rows[] = {
        {"empty object", "{}", incomplete},
        {"literal null", "null", incomplete},
        {"empty key", withEnvelope([](auto& e) { e.Key = ""; }), incomplete},
        {"no payload", withEnvelope([](auto& e) { e.Payload.reset(); }), incomplete},
        {"empty signature", withEnvelope([](auto& e) { e.Signature = ""; }), incomplete},
        {"id differing in case", withEnvelope([](auto& e) { e.Key = "Test-Key"; }),
         "The update is signed with an unknown key (Test-Key)."},
        {"another key", ReleaseSigning::Sign(FixtureManifest(), "test-key", stranger),
         badSignature},
        {"DER signature", withEnvelope([&](auto& e) { e.Signature = derSignature; }), badSignature},
        {"63-byte signature",
         withEnvelope([&](auto& e) { e.Signature = Base64::Encode(sigBytes.data(), 63); }),
         badSignature},
        {"65-byte signature", withEnvelope([&](auto& e) {
             auto longer = sigBytes;
             longer.push_back(0);
             e.Signature = Base64::Encode(longer.data(), longer.size());
         }),
         badSignature},
        {"payload raised to 9.9.9",
         withEnvelope([&](auto& e) { e.Payload = Base64::Encode(raised); }), badSignature},
        {"signed null payload", SignRaw("null", "test-key", key_),
         "The update description is empty."},
        {"schema 2", Signed([](auto& m) { m.Schema = 2; }),
         "This version cannot read update format 2; download the new version from the "
         "website."},
        {"schema 0 (absent)", SignRaw("{}", "test-key", key_),
         "This version cannot read update format 0; download the new version from the "
         "website."},
        {"another product", Signed([](auto& m) { m.Product = "Varesk"; }),
         "The update is for a different product or channel."},
        {"product in other case", Signed([](auto& m) { m.Product = "lumora"; }),
         "The update is for a different product or channel."},
        {"another channel", Signed([](auto& m) { m.Channel = "beta"; }),
         "The update is for a different product or channel."},
        {"absent channel", Signed([](auto& m) { m.Channel.reset(); }),
         "The update is for a different product or channel."},
        {"two-part version", Signed([](auto& m) { m.Version = "1.2"; }),
         "The update's version '1.2' is not valid."},
        {"absent version", Signed([](auto& m) { m.Version.reset(); }),
         "The update's version '' is not valid."},
        {"..\\evil", Signed([](auto& m) { m.File = "..\\evil.run"; }), unexpectedFile},
        {"../evil", Signed([](auto& m) { m.File = "../Lumora-1.2.0-setup.run"; }), unexpectedFile},
        {"version mismatch", Signed([](auto& m) { m.Version = "1.2.1"; }), unexpectedFile},
        {"letter case", Signed([](auto& m) { m.File = "lumora-1.2.0-setup.run"; }), unexpectedFile},
        {"Windows installer", Signed([](auto& m) { m.File = "Lumora-1.2.0-setup.exe"; }),
         unexpectedFile},
        {"size 0", Signed([](auto& m) { m.Size = 0; }), "The update's size is out of range."},
        {"size -1", Signed([](auto& m) { m.Size = -1; }), "The update's size is out of range."},
        {"size 1 GiB + 1", Signed([](auto& m) { m.Size = (int64_t{1} << 30) + 1; }),
         "The update's size is out of range."},
        {"upper-case checksum", Signed([](auto& m) { m.Sha256 = std::string(64, 'A'); }),
         "The update's checksum is malformed."},
        {"checksum xyz", Signed([](auto& m) { m.Sha256 = "xyz"; }),
         "The update's checksum is malformed."},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Verify(r.text), r.message) << r.what;
}

TEST_F(ReleaseSigningTest, ReadingErrorsEndInOneLine) {
    const SignedManifest env = UpdateJson::ReadSigned(Signed(FixtureManifest())).value();
    auto withPayload = [&](std::string payload) {
        SignedManifest e = env;
        e.Payload = std::move(payload);
        return UpdateJson::Write(e);
    };
    const std::string p = env.Payload.value();
    const TrustedKeys rsa = {{"test-key", ForeignSpki(EVP_RSA_gen(2048))}};
    const TrustedKeys p384 = {{"test-key", ForeignSpki(EVP_EC_gen("secp384r1"))}};
    const TrustedKeys notBase64 = {{"test-key", "not a key"}};
    struct Row {
        const char* what;
        std::string text;
        const TrustedKeys* keys;
    } rows[] = {
        {"nonsense", "{ nonsense", nullptr},
        {"wrong type", "{\"key\":5,\"payload\":\"cA==\",\"signature\":\"cw==\"}", nullptr},
        {"payload with a space", withPayload(p.substr(0, 8) + " " + p.substr(8)), nullptr},
        {"payload with a line break", withPayload(p.substr(0, 76) + "\n" + p.substr(76)), nullptr},
        {"payload without padding", withPayload(p.substr(0, p.find('='))), nullptr},
        {"payload with padding inside", withPayload("cA==" + p), nullptr},
        {"RSA key in the table", Signed(FixtureManifest()), &rsa},
        {"P-384 key in the table", Signed(FixtureManifest()), &p384},
        {"table value not Base64", Signed(FixtureManifest()), &notBase64},
        {"payload not UTF-8", SignRaw("{\"notes\":\"\xC3\"}", "test-key", key_), nullptr},
        {"quoted size", SignRaw("{\"schema\":1,\"size\":\"5\"}", "test-key", key_), nullptr},
        {"absent file", Signed([](auto& m) { m.File.reset(); }), nullptr},
        {"absent checksum", Signed([](auto& m) { m.Sha256.reset(); }), nullptr},
        {"cut short in the payload", withPayload(p).substr(0, 40 + p.size() / 2), nullptr},
    };
    for (const Row& r : rows) {
        const std::string message = Verify(r.text, r.keys);
        EXPECT_EQ(message.rfind(kRead, 0), 0u) << r.what << ": " << message;
        EXPECT_GT(message.size(), sizeof kRead) << r.what;
        EXPECT_EQ(message.find('\n'), std::string::npos) << r.what;
        EXPECT_EQ(message.find("[json.exception"), std::string::npos) << r.what;
        // A sentence, not the description's own text (Base64 of the payload) read back.
        EXPECT_LT(message.size(), 160u) << r.what << ": " << message;
        EXPECT_EQ(message.find(p.substr(8, 16)), std::string::npos) << r.what << ": " << message;
    }
}

TEST(ReleaseVersion, ParsesAndOrders) {
    struct Parse {
        std::optional<std::string> text;
        bool ok;
        ReleaseVersion v;
    } parses[] = {
        {"1.2.3", true, {1, 2, 3}},  {"1.2.3+build5", true, {1, 2, 3}},
        {"0.0.0", true, {0, 0, 0}},  {"2147483647.0.1", true, {2147483647, 0, 1}},
        {"01.2.3", true, {1, 2, 3}}, {"2147483648.0.1", false, {}},
        {"1.2", false, {}},          {"1.2.3.4", false, {}},
        {"1..3", false, {}},         {"-1.2.3", false, {}},
        {"+1.2.3", false, {}},       {" 1.2.3", false, {}},
        {"1.2.3 ", false, {}},       {"1.2.x", false, {}},
        {"junk", false, {}},         {"", false, {}},
        {std::nullopt, false, {}},
    };
    for (const Parse& p : parses) {
        ReleaseVersion v{9, 9, 9};
        EXPECT_EQ(ReleaseSigning::TryParseVersion(p.text, v), p.ok) << p.text.value_or("(none)");
        EXPECT_EQ(v, p.v) << p.text.value_or("(none)");
    }
    struct Order {
        const char* candidate;
        const char* current;
        bool newer;
    } orders[] = {
        {"1.2.1", "1.2.0", true},  {"1.2.0", "1.2.0", false},   {"1.1.9", "1.2.0", false},
        {"1.10.0", "1.9.0", true}, {"2.0.0", "1.99.99", true},  {"junk", "1.0.0", false},
        {"1.0.0", "junk", false},  {"1.2.3+b", "1.2.3", false}, {"1.2.4", "1.2.3+zzz", true},
    };
    for (const Order& o : orders)
        EXPECT_EQ(ReleaseSigning::IsNewer(o.candidate, o.current), o.newer)
            << o.candidate << " vs " << o.current;
}

TEST(ReleaseKeys, BuiltInKeysImportAsP256) {
    const TrustedKeys& keys = ReleaseKeys::Trusted();
    ASSERT_EQ(keys.size(), 2u);
    for (const char* id : {"primary-2026", "backup-2026"}) {
        ASSERT_TRUE(keys.count(id)) << id;
        const std::string& text = keys.at(id);
        EXPECT_EQ(text.size(), 124u);
        const auto spki = Base64::Decode(text);
        EXPECT_EQ(spki.size(), 91u);
        const EcdsaP256Key key = EcdsaP256Key::ImportPublicSpki(spki.data(), spki.size());
        EXPECT_FALSE(key.HasPrivate());
        EXPECT_EQ(PublicText(key), text);
    }
    EXPECT_FALSE(keys.count("Primary-2026"));
}

TEST(ReleaseSigning, Sha256OfFile) {
    const std::string path =
        (std::filesystem::temp_directory_path() / "lumora-sha256-test.bin").string();
    {
        std::ofstream f(path, std::ios::binary);
        f << "abc";
    }
    EXPECT_EQ(ReleaseSigning::Sha256OfFile(path),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::filesystem::remove(path);
    EXPECT_THROW(ReleaseSigning::Sha256OfFile(path), std::system_error);
}

TEST(ReleaseSigning, SignRefusesAPublicKey) {
    const EcdsaP256Key key = EcdsaP256Key::Generate();
    const auto spki = key.PublicSpki();
    const EcdsaP256Key pub = EcdsaP256Key::ImportPublicSpki(spki.data(), spki.size());
    EXPECT_THROW(ReleaseSigning::Sign(FixtureManifest(), "k", pub), CryptoError);
}

TEST(AppVersion, CutsTheBuildStamp) {
    struct Case {
        const char* stamp;
        const char* number;
    } cases[] = {{"1.0.0+abc1234", "1.0.0"}, {"1.0.0", "1.0.0"}, {"1.0.0+a+b", "1.0.0"},
                 {"1.0+1.2", "0.0.0"},       {"", "0.0.0"},      {"1.2.3.4", "0.0.0"}};
    for (const Case& c : cases)
        EXPECT_EQ(AppVersion::Cut(c.stamp), c.number) << c.stamp;
    const std::string& n = AppVersion::Number();
    EXPECT_EQ(std::count(n.begin(), n.end(), '.'), 2) << n;
    EXPECT_EQ(n.find('+'), std::string::npos) << n;
}

}  // namespace
}  // namespace lumora
