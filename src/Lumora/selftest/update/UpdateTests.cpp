// The "update" suite: the signed update description (signing, verification and its refusals),
// version order, the built-in trusted keys, the refusals of the release-signing command, and the
// check-and-download flow of the update service against an in-process fake server.
// The signing key is made fresh for every run and never stored.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base/AppVersion.h"
#include "crypto/Base64.h"
#include "crypto/EcdsaP256.h"
#include "crypto/Sha256.h"
#include "selftest/SelfTest.h"
#include "selftest/Suites.h"
#include "update/ReleaseCli.h"
#include "update/ReleaseKeys.h"
#include "update/ReleaseSigning.h"
#include "update/UpdateJson.h"
#include "update/UpdateService.h"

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

// Answers like the update server would, inside the process, and records what it was asked.
class FakeServer final : public IHttpHandler {
public:
    std::optional<std::string> LatestJson;
    std::string Installer;
    std::vector<std::string> Requests;
    std::vector<std::string> Agents;
    bool Corrupt = false;
    bool SawExtra = false;

    void Send(const HttpRequest& request, HttpReceiver& receiver, std::chrono::milliseconds,
              const CancelFlag*) override {
        std::lock_guard lock(mutex_);
        Requests.push_back(request.Url);
        Agents.push_back(request.Header("User-Agent").value_or(""));
        if (!request.Body.empty() || request.Url.find('?') != std::string::npos) SawExtra = true;
        HttpResponseHead head;
        const std::string_view url = request.Url;
        if (url.size() >= 11 && url.substr(url.size() - 11) == "latest.json") {
            if (!LatestJson) {
                head.Status = 404;
                head.Reason = "Not Found";
                head.Length = 0;
                receiver.Head(head);
                return;
            }
            head.Status = 200;
            head.Reason = "OK";
            head.MediaType = "application/json";
            head.Length = static_cast<int64_t>(LatestJson->size());
            receiver.Head(head);
            receiver.Data(*LatestJson);
            return;
        }
        std::string bytes = Installer;
        if (Corrupt)
            for (char& c : bytes)
                c = static_cast<char>(c ^ 1);
        head.Status = 200;
        head.Reason = "OK";
        head.Length = static_cast<int64_t>(bytes.size());
        receiver.Head(head);
        // In pieces, as a network would deliver it.
        for (size_t at = 0; at < bytes.size(); at += 65'536)
            receiver.Data(std::string_view(bytes).substr(at, 65'536));
    }

private:
    std::mutex mutex_;
};

class ThrowingHandler final : public IHttpHandler {
public:
    void Send(const HttpRequest&, HttpReceiver&, std::chrono::milliseconds,
              const CancelFlag*) override {
        throw HttpRequestException("no network");
    }
};

constexpr const char* kFakeBase = "https://updates.lumora.test";

size_t Downloads(const FakeServer& server) {
    return static_cast<size_t>(
        std::count_if(server.Requests.begin(), server.Requests.end(),
                      [](const std::string& u) { return u.find("/files/") != std::string::npos; }));
}

bool AnyPartial(const std::string& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".partial") return true;
    return false;
}

void Flow(const EcdsaP256Key& key, const TrustedKeys& keys, const std::string& installer,
          const std::string& updateFolder) {
    namespace fs = std::filesystem;
    FakeServer server;
    server.Installer = installer;
    auto service = [&](const std::string& name, IHttpHandler* handler) {
        return std::make_unique<UpdateService>(SelfTest::Join(updateFolder, name), "1.0.0",
                                               "stable", std::string(kFakeBase), keys, handler);
    };
    auto check = [](UpdateService& s) {
        s.CheckAsync();
        return s.Status();
    };
    auto signedText = [&](const std::string& version) {
        return ReleaseSigning::Sign(Manifest(version, installer, "stable", "Lumora"), "test-key",
                                    key);
    };
    auto updates = [&](const std::string& name) {
        return SelfTest::Join(SelfTest::Join(updateFolder, name), "updates");
    };

    auto a = service("a", &server);
    auto st = check(*a);
    SelfTest::Check(
        st->Phase == UpdatePhase::UpToDate && st->Detail.find("No release") != std::string::npos,
        "a server with no release yet says so, quietly");
    SelfTest::Check(
        server.Requests.at(0) == std::string(kFakeBase) + "/v1/lumora/updates/stable/latest.json" &&
            !server.SawExtra && server.Agents.at(0) == "Lumora-Updater",
        "the request is a plain GET with nothing about the user in it");

    server.LatestJson = signedText("1.0.0");
    st = check(*service("b", &server));
    SelfTest::Check(st->Phase == UpdatePhase::UpToDate && Downloads(server) == 0,
                    "the same version is not downloaded");

    server.LatestJson = signedText("1.1.0");
    st = check(*service("c", &server));
    SelfTest::Check(st->Phase == UpdatePhase::Ready && st->SetupPath &&
                        fs::is_regular_file(*st->SetupPath) &&
                        fs::file_size(*st->SetupPath) == installer.size(),
                    "a newer signed release is downloaded and ready");
    SelfTest::Check(!AnyPartial(updates("c")), "no half-downloaded file is left");

    const size_t n = Downloads(server);
    st = check(*service("c", &server));
    SelfTest::Check(st->Phase == UpdatePhase::Ready && Downloads(server) == n,
                    "a file that is already there and matches is not downloaded again");

    const std::string f = updates("f");
    fs::create_directories(f);
    for (const char* name : {"Lumora-0.9.0-setup.run", "Lumora-0.9.5-setup.run.partial",
                             "stray.partial", "notes.txt", "Other-1.0-setup.run"})
        WriteBytes(SelfTest::Join(f, name), "old");
    fs::create_directories(SelfTest::Join(f, "Lumora-0.8.0-setup.run.d"));
    st = check(*service("f", &server));
    SelfTest::Check(
        st->Phase == UpdatePhase::Ready && fs::exists(SelfTest::Join(f, "Lumora-1.1.0-setup.run")),
        "the newer installer is there");
    SelfTest::Check(!fs::exists(SelfTest::Join(f, "Lumora-0.9.0-setup.run")) &&
                        !fs::exists(SelfTest::Join(f, "Lumora-0.9.5-setup.run.partial")) &&
                        !fs::exists(SelfTest::Join(f, "stray.partial")),
                    "older installers and half-downloaded files are deleted");
    SelfTest::Check(fs::exists(SelfTest::Join(f, "notes.txt")) &&
                        fs::exists(SelfTest::Join(f, "Other-1.0-setup.run")) &&
                        fs::is_directory(SelfTest::Join(f, "Lumora-0.8.0-setup.run.d")),
                    "files that do not match the pattern are left alone");

    server.Corrupt = true;
    const std::string g = updates("g");
    fs::create_directories(g);
    WriteBytes(SelfTest::Join(g, "Lumora-0.9.0-setup.run"), "old");
    check(*service("g", &server));
    SelfTest::Check(fs::exists(SelfTest::Join(g, "Lumora-0.9.0-setup.run")),
                    "a download that fails deletes nothing");

    st = check(*service("d", &server));
    SelfTest::Check(st->Phase == UpdatePhase::Failed &&
                        st->Detail.find("checksum") != std::string::npos &&
                        fs::directory_iterator(updates("d")) == fs::directory_iterator(),
                    "a download that does not match the signed checksum is thrown away");

    server.Corrupt = false;
    {
        const EcdsaP256Key forger = EcdsaP256Key::Generate();
        server.LatestJson = ReleaseSigning::Sign(Manifest("1.1.0", installer, "stable", "Lumora"),
                                                 "test-key", forger);
    }
    st = check(*service("e", &server));
    SelfTest::Check(st->Phase == UpdatePhase::Failed && !st->SetupPath,
                    "a forged manifest downloads nothing");

    ThrowingHandler offline;
    st = check(*service("f", &offline));
    SelfTest::Check(
        st->Phase == UpdatePhase::Failed && st->Detail.find("Could not check") != std::string::npos,
        "no network is a polite failure, not a crash");

    const UpdateService nightly(updateFolder, "1.0.0", "nightly");
    SelfTest::Check(nightly.ManifestUrl().find("/stable/") != std::string::npos,
                    "an unknown channel falls back to stable");
}

}  // namespace

void UpdateTests::Run() {
    const EcdsaP256Key key = EcdsaP256Key::Generate();
    const TrustedKeys keys = {{"test-key", PublicText(key)}};
    std::string installer(300'000, '\0');
    std::mt19937 random(20261201);
    for (char& c : installer)
        c = static_cast<char>(random() & 0xFF);
    const std::string updateFolder = SelfTest::Join(SelfTest::Root(), "updates");
    std::filesystem::create_directories(updateFolder);

    Signing(key, keys, installer);
    Flow(key, keys, installer, updateFolder);

    const std::string& version = AppVersion::Number();
    SelfTest::Check(std::count(version.begin(), version.end(), '.') == 2,
                    "the running version is read from the exe (three numbers)");
}

}  // namespace lumora
