// The "update" suite: the signed update description (signing, verification and its refusals),
// version order, the built-in trusted keys and the refusals of the release-signing command.
// The signing key is made fresh for every run and never stored.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/AppVersion.h"
#include "crypto/Base64.h"
#include "crypto/EcdsaP256.h"
#include "crypto/Sha256.h"
#include "selftest/SelfTest.h"
#include "selftest/Suites.h"
#include "update/ReleaseCli.h"
#include "update/ReleaseKeys.h"
#include "update/ReleaseSigning.h"
#include "update/UpdateJson.h"

namespace lumora {

namespace {

std::string PublicText(const EcdsaP256Key& key) {
    const std::vector<uint8_t> spki = key.PublicSpki();
    return Base64::Encode(spki.data(), spki.size());
}

ReleaseManifest Manifest(const std::string& version, const std::string& installer,
                         const std::string& channel, const std::string& product) {
    ReleaseManifest m;
    m.Schema = 1;
    m.Product = product;
    m.Channel = channel;
    m.Version = version;
    m.Commit = "abc1234";
    m.PublishedUtc = UtcTime::FromParts(2026, 12, 1, 0, 0, 0);
    m.Notes = "Fixes things.";
    m.File = "Lumora-" + version + "-setup.run";
    m.Size = static_cast<int64_t>(installer.size());
    m.Sha256 = Sha256::Hex(Sha256::Of(installer));
    return m;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

void ReleaseCliRefusals(const std::string& installer) {
    const std::string folder = SelfTest::Join(SelfTest::Root(), "release-cli");
    std::filesystem::create_directories(folder);
    const std::string setup = SelfTest::Join(folder, "Lumora-1.2.0-setup.run");
    const std::string pem = SelfTest::Join(folder, "stranger.pem");
    const std::string out = SelfTest::Join(folder, "latest.json");
    WriteBytes(setup, installer);
    WriteBytes(pem, EcdsaP256Key::Generate().PrivatePkcs8Pem());

    const ReleaseCli::Writer discard = [](std::string_view) {};
    auto sign = [&](const std::string& keyId, std::string& error) {
        error.clear();
        const ReleaseCli::Writer collect = [&error](std::string_view line) {
            error.append(line).append("\n");
        };
        return ReleaseCli::Run(
            {"--setup", setup, "--version", "1.2.0", "--channel", "stable", "--commit", "abc1234",
             "--key", pem, "--key-id", keyId, "--out", out},
            discard, collect);
    };

    std::string error;
    int32_t code = sign("primary-2026", error);
    SelfTest::Check(code != 0 && error.find("not the primary-2026 key") != std::string::npos &&
                        !std::filesystem::exists(out),
                    "release signing refuses a key that is not the one Lumora trusts, and writes "
                    "nothing");
    code = sign("someone-else", error);
    SelfTest::Check(code != 0 && error.find("does not trust") != std::string::npos &&
                        !std::filesystem::exists(out),
                    "release signing refuses a key id Lumora does not carry");
    SelfTest::Check(ReleaseCli::Run({"--setup", setup}, discard, discard) == 2,
                    "release signing without its arguments prints the usage and fails");
}

void Signing(const EcdsaP256Key& key, const TrustedKeys& keys, const std::string& installer) {
    std::string message;
    const std::string t1 =
        ReleaseSigning::Sign(Manifest("1.2.0", installer, "stable", "Lumora"), "test-key", key);
    auto m = ReleaseSigning::Verify(t1, "stable", keys, message);
    SelfTest::Check(m && m->Version == "1.2.0" && m->Product == "Lumora" && message.empty(),
                    "a correctly signed manifest is accepted");

    const TrustedKeys other = {{"other", keys.at("test-key")}};
    m = ReleaseSigning::Verify(t1, "stable", other, message);
    SelfTest::Check(!m && message.find("unknown key") != std::string::npos,
                    "a manifest signed with an unknown key is refused");

    {
        const EcdsaP256Key stranger = EcdsaP256Key::Generate();
        const std::string t3 = ReleaseSigning::Sign(
            Manifest("1.2.0", installer, "stable", "Lumora"), "test-key", stranger);
        m = ReleaseSigning::Verify(t3, "stable", keys, message);
        SelfTest::Check(!m && message.find("signature") != std::string::npos,
                        "a manifest signed by someone else is refused");
    }

    SignedManifest tampered = UpdateJson::ReadSigned(t1).value();
    const std::vector<uint8_t> bytes = Base64::Decode(tampered.Payload.value());
    std::string text(bytes.begin(), bytes.end());
    for (size_t at = text.find("1.2.0"); at != std::string::npos; at = text.find("1.2.0", at))
        text.replace(at, 5, "9.9.9");
    tampered.Payload = Base64::Encode(text);
    m = ReleaseSigning::Verify(UpdateJson::Write(tampered), "stable", keys, message);
    SelfTest::Check(!m, "a manifest changed after signing is refused");

    auto signedText = [&](const ReleaseManifest& manifest) {
        return ReleaseSigning::Sign(manifest, "test-key", key);
    };
    m = ReleaseSigning::Verify(signedText(Manifest("1.2.0", installer, "stable", "Varesk")),
                               "stable", keys, message);
    SelfTest::Check(!m && message.find("different product") != std::string::npos,
                    "another product's manifest is refused");
    m = ReleaseSigning::Verify(signedText(Manifest("1.2.0", installer, "beta", "Lumora")), "stable",
                               keys, message);
    SelfTest::Check(!m, "another channel's manifest is refused");

    ReleaseManifest evil = Manifest("1.2.0", installer, "stable", "Lumora");
    evil.File = "..\\evil.run";
    m = ReleaseSigning::Verify(signedText(evil), "stable", keys, message);
    SelfTest::Check(!m && message.find("unexpected file") != std::string::npos,
                    "a manifest naming another file is refused");
    ReleaseManifest badSum = Manifest("1.2.0", installer, "stable", "Lumora");
    badSum.Sha256 = "xyz";
    m = ReleaseSigning::Verify(signedText(badSum), "stable", keys, message);
    SelfTest::Check(!m, "a malformed checksum is refused");

    const bool garbage = ReleaseSigning::Verify("{ nonsense", "stable", keys, message) ||
                         ReleaseSigning::Verify("{}", "stable", keys, message);
    SelfTest::Check(!garbage, "garbage is refused, not thrown");

    struct Order {
        const char* candidate;
        const char* current;
        bool newer;
    };
    static constexpr Order kOrder[] = {{"1.2.1", "1.2.0", true},
                                       {"1.2.0", "1.2.0", false},
                                       {"1.1.9", "1.2.0", false},
                                       {"1.10.0", "1.9.0", true},
                                       {"junk", "1.0.0", false}};
    bool ordered = true;
    for (const Order& o : kOrder)
        ordered = ordered && ReleaseSigning::IsNewer(o.candidate, o.current) == o.newer;
    SelfTest::Check(ordered, "versions compare as numbers");

    // A key that does not import throws and ends the suite, as it should: the build is broken.
    const TrustedKeys& builtIn = ReleaseKeys::Trusted();
    for (const auto& [id, value] : builtIn) {
        const std::vector<uint8_t> spki = Base64::Decode(value);
        EcdsaP256Key::ImportPublicSpki(spki.data(), spki.size());
    }
    SelfTest::Check(builtIn.size() >= 2, "the built-in public keys are valid keys");

    ReleaseCliRefusals(installer);
}

}  // namespace

void UpdateTests::Run() {
    const EcdsaP256Key key = EcdsaP256Key::Generate();
    const TrustedKeys keys = {{"test-key", PublicText(key)}};
    std::string installer(300'000, '\0');
    std::mt19937 random(20261201);
    for (char& c : installer)
        c = static_cast<char>(random() & 0xFF);
    std::filesystem::create_directories(SelfTest::Join(SelfTest::Root(), "updates"));

    Signing(key, keys, installer);
    // The check-and-download flow of the update service runs here once the service exists.

    const std::string& version = AppVersion::Number();
    SelfTest::Check(std::count(version.begin(), version.end(), '.') == 2,
                    "the running version is read from the exe (three numbers)");
}

}  // namespace lumora
