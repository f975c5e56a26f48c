// The release-sign command with keys made for the run: it signs, checks and writes, and every
// refusal leaves the output path as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "app/UpdateTestSupport.h"
#include "crypto/Sha256.h"
#include "update/ReleaseCli.h"
#include "update/ReleaseSigning.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing_update::PublicText;

std::string ReadAll(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void WriteAll(const fs::path& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

class ReleaseCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("lumora-release-cli-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::string installer(4000, '\0');
        std::mt19937 random(7);
        for (char& c : installer)
            c = static_cast<char>(random());
        setup_ = dir_ / "Lumora-1.2.0-setup.run";
        WriteAll(setup_, installer);
        key_ = dir_ / "primary.pem";
        WriteAll(key_, primary_.PrivatePkcs8Pem());
        out_ = dir_ / "latest.json";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the command with the default options, `extra` appended (a repeated option wins).
    int Run(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--setup", setup_.string(), "--version", "1.2.0",
                                         "--key",   key_.string(),   "--key-id",  "primary-2026",
                                         "--out",   out_.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunExactly(args);
    }
    int RunExactly(const std::vector<std::string>& args) {
        out_text_.clear();
        err_text_.clear();
        return ReleaseCli::Run(
            args, [this](std::string_view l) { out_text_.append(l).append("\n"); },
            [this](std::string_view l) { err_text_.append(l).append("\n"); }, trusted_);
    }
    std::optional<ReleaseManifest> VerifyOutput(const std::string& channel) {
        std::string message;
        auto m = ReleaseSigning::Verify(ReadAll(out_), channel, trusted_, message);
        EXPECT_EQ(message, "");
        return m;
    }

    EcdsaP256Key primary_ = EcdsaP256Key::Generate();
    EcdsaP256Key backup_ = EcdsaP256Key::Generate();
    TrustedKeys trusted_ = {{"primary-2026", PublicText(primary_)},
                            {"backup-2026", PublicText(backup_)}};
    fs::path dir_, setup_, key_, out_;
    std::string out_text_, err_text_;
};

TEST_F(ReleaseCliTest, SignsForBetaAndPrintsTheSummary) {
    ASSERT_EQ(Run({"--channel", "beta", "--commit", "abc1234"}), 0) << err_text_;
    const std::string sha = Sha256::Hex(Sha256::Of(ReadAll(setup_)));
    EXPECT_EQ(out_text_,
              "Signed latest.json for Lumora 1.2.0 on beta with primary-2026: "
              "Lumora-1.2.0-setup.run, 4000 bytes, sha256 " +
                  sha + ".\n");
    EXPECT_EQ(err_text_, "");
    const std::string text = ReadAll(out_);
    EXPECT_EQ(text.rfind("{\"key\":\"primary-2026\",\"payload\":\"", 0), 0u);
    EXPECT_EQ(text.back(), '}');  // no newline added
    const auto m = VerifyOutput("beta");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Channel, "beta");
    EXPECT_EQ(m->Commit, "abc1234");
    EXPECT_EQ(m->Notes, "");  // no notes file
    EXPECT_EQ(m->Size, 4000);
    EXPECT_EQ(m->Sha256, sha);
    EXPECT_LE((UtcTime::Now().Ticks() - m->PublishedUtc.Ticks()) / UtcTime::kTicksPerSecond, 60);

    // An independent verifier: OpenSSL's own tool, given the signature as DER.
    const SignedManifest env = UpdateJson::ReadSigned(text).value();
    const auto payload = Base64::Decode(env.Payload.value());
    const auto p1363 = Base64::Decode(env.Signature.value());
    ASSERT_EQ(p1363.size(), 64u);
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
    der = std::string("\x30", 1) + static_cast<char>(der.size()) + der;
    WriteAll(dir_ / "payload.bin", std::string(payload.begin(), payload.end()));
    WriteAll(dir_ / "sig.der", der);
    const auto spki = primary_.PublicSpki();
    WriteAll(dir_ / "pub.der", std::string(spki.begin(), spki.end()));
    const std::string cmd = "openssl dgst -sha256 -verify '" + (dir_ / "pub.der").string() +
                            "' -keyform DER -signature '" + (dir_ / "sig.der").string() + "' '" +
                            (dir_ / "payload.bin").string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST_F(ReleaseCliTest, ChannelsNotesAndKeyForms) {
    // Any channel is signed as given.
    ASSERT_EQ(Run({"--channel", "nightly"}), 0) << err_text_;
    ASSERT_TRUE(VerifyOutput("nightly"));
    EXPECT_EQ(VerifyOutput("nightly")->Commit, "");

    // Notes are trimmed; a notes path that does not exist gives empty notes.
    WriteAll(dir_ / "notes.txt", " \n Faster <things> & caf\xC3\xA9.\r\n\t");
    ASSERT_EQ(Run({"--notes-file", (dir_ / "notes.txt").string()}), 0) << err_text_;
    EXPECT_EQ(VerifyOutput("stable")->Notes, "Faster <things> & caf\xC3\xA9.");
    ASSERT_EQ(Run({"--notes-file", (dir_ / "missing.txt").string()}), 0) << err_text_;
    EXPECT_EQ(VerifyOutput("stable")->Notes, "");

    // The backup key signs as well, and a SEC1 key file is read like PKCS#8.
    const fs::path backupPem = dir_ / "backup.pem";
    WriteAll(backupPem, backup_.PrivatePkcs8Pem());
    const fs::path sec1 = dir_ / "backup-sec1.pem";
    ASSERT_EQ(std::system(("openssl ec -in '" + backupPem.string() + "' -out '" + sec1.string() +
                           "' 2>/dev/null")
                              .c_str()),
              0);
    ASSERT_NE(ReadAll(sec1).find("BEGIN EC PRIVATE KEY"), std::string::npos);
    ASSERT_EQ(Run({"--key", sec1.string(), "--key-id", "backup-2026"}), 0) << err_text_;
    EXPECT_EQ(UpdateJson::ReadSigned(ReadAll(out_))->Key, "backup-2026");
}

TEST_F(ReleaseCliTest, RefusalsWriteNothing) {
    const std::string before = "previous latest.json";
    const fs::path folder = dir_ / "folder";
    fs::create_directories(folder);
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path stranger = dir_ / "stranger.pem";
    WriteAll(stranger, EcdsaP256Key::Generate().PrivatePkcs8Pem());
    const fs::path publicOnly = dir_ / "public.pem";
    ASSERT_EQ(std::system(("openssl pkey -in '" + key_.string() + "' -pubout -out '" +
                           publicOnly.string() + "' 2>/dev/null")
                              .c_str()),
              0);
    const fs::path encrypted = dir_ / "encrypted.pem";
    ASSERT_EQ(std::system(("openssl pkcs8 -topk8 -v2 aes-256-cbc -passout pass:secret -in '" +
                           key_.string() + "' -out '" + encrypted.string() + "' 2>/dev/null")
                              .c_str()),
              0);
    const fs::path big = dir_ / "big.pem";
    WriteAll(big, std::string(ReleaseCli::kMaxKeyFile + 1, 'A'));
    const fs::path bigNotes = dir_ / "big-notes.txt";
    WriteAll(bigNotes, std::string(ReleaseCli::kMaxNotesFile + 1, 'n'));
    const std::string usage = std::string(ReleaseCli::kUsage) + "\n";
    const std::string s = setup_.string();

    struct Row {
        const char* what;
        std::vector<std::string> args;
        bool exact;  // args replace the defaults instead of extending them
        int code;
        std::string err;  // exact text, or a prefix when it ends in "…"
    } rows[] = {
        {"no arguments", {}, true, 2, usage},
        {"only --setup", {"--setup", s}, true, 2, usage},
        {"odd last word",
         {"--setup", s, "--version", "1.2.0", "--key", key_.string(), "--key-id", "primary-2026",
          "--out"},
         true,
         2,
         usage},
        {"a path first", {s, "--setup"}, true, 2, "Unexpected argument: " + s + "\n"},
        {"a value in a name position",
         {"--channel", "beta", "beta"},
         false,
         2,
         "Unexpected argument: beta\n"},
        {"missing installer",
         {"--setup", (dir_ / "nope.run").string()},
         false,
         2,
         "The installer was not found: " + (dir_ / "nope.run").string() + "\n"},
        {"installer is a folder",
         {"--setup", folder.string()},
         false,
         2,
         "The installer was not found: " + folder.string() + "\n"},
        {"installer is a FIFO",
         {"--setup", fifo.string()},
         false,
         2,
         "The installer was not found: " + fifo.string() + "\n"},
        // Before the key file is read: the key path does not even exist.
        {"untrusted id",
         {"--key-id", "Primary-2026", "--key", "/nonexistent.pem"},
         false,
         2,
         "Lumora does not trust a key called Primary-2026.\n"},
        {"another key",
         {"--key", stranger.string()},
         false,
         2,
         "The key file is not the primary-2026 key Lumora trusts.\n"},
        {"the other trusted key",
         {"--key-id", "backup-2026"},
         false,
         2,
         "The key file is not the backup-2026 key Lumora trusts.\n"},
        {"missing key file",
         {"--key", (dir_ / "none.pem").string()},
         false,
         1,
         "Signing failed: …"},
        {"key is /dev/zero", {"--key", "/dev/zero"}, false, 1, "Signing failed: …"},
        {"key is a FIFO", {"--key", fifo.string()}, false, 1, "Signing failed: …"},
        {"key too large", {"--key", big.string()}, false, 1, "Signing failed: …"},
        {"key is public only", {"--key", publicOnly.string()}, false, 1, "Signing failed: …"},
        {"encrypted key", {"--key", encrypted.string()}, false, 1, "Signing failed: …"},
        {"notes from a FIFO", {"--notes-file", fifo.string()}, false, 1, "Signing failed: …"},
        {"notes too large", {"--notes-file", bigNotes.string()}, false, 1, "Signing failed: …"},
        {"version not of the installer",
         {"--version", "1.2.1"},
         false,
         1,
         "The signed description does not verify: The update names an unexpected file.\n"},
        {"version of two parts",
         {"--version", "1.2"},
         false,
         1,
         "The signed description does not verify: The update's version '1.2' is not valid.\n"},
    };
    for (const Row& r : rows) {
        WriteAll(out_, before);
        const int code = r.exact ? RunExactly(r.args) : Run(r.args);
        EXPECT_EQ(code, r.code) << r.what << ": " << err_text_;
        const std::string ellipsis = "…";
        if (r.err.size() >= ellipsis.size() &&
            r.err.compare(r.err.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0) {
            const std::string prefix = r.err.substr(0, r.err.size() - ellipsis.size());
            EXPECT_EQ(err_text_.rfind(prefix, 0), 0u) << r.what << ": " << err_text_;
            EXPECT_EQ(std::count(err_text_.begin(), err_text_.end(), '\n'), 1) << r.what;
        } else {
            EXPECT_EQ(err_text_, r.err) << r.what;
        }
        EXPECT_EQ(out_text_, "") << r.what;
        EXPECT_EQ(ReadAll(out_), before) << r.what;
    }
    // The output path itself: a folder cannot be replaced by the text.
    EXPECT_EQ(Run({"--out", folder.string()}), 1);
    EXPECT_EQ(err_text_.rfind("Signing failed: ", 0), 0u) << err_text_;
    EXPECT_EQ(Run({"--out", ""}), 1);
    EXPECT_EQ(err_text_.rfind("Signing failed: ", 0), 0u) << err_text_;
}

TEST_F(ReleaseCliTest, BuiltInTableRefusesKeysMadeHere) {
    // The overload without a table uses the compiled-in keys, whose private halves are not here.
    std::string err;
    const int code = ReleaseCli::Run(
        {"--setup", setup_.string(), "--version", "1.2.0", "--key", key_.string(), "--key-id",
         "primary-2026", "--out", out_.string()},
        [](std::string_view) {}, [&err](std::string_view l) { err.append(l); });
    EXPECT_EQ(code, 2);
    EXPECT_EQ(err, "The key file is not the primary-2026 key Lumora trusts.");
    EXPECT_FALSE(fs::exists(out_));
}

}  // namespace
}  // namespace lumora
