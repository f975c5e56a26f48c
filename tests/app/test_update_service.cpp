// The update service and the installer start over the real network transport against
// LocalHttpServer: what is asked, each way a description or download can go wrong (limits,
// stalls, cuts, lies about lengths, redirects), what is left in the updates folder, and that an
// installer changed after it was checked is never started.
//
// Index: [SECTION] fixture  [SECTION] the description  [SECTION] the download
//        [SECTION] server, cancel and gate  [SECTION] the installer start
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "UpdateTestSupport.h"
#include "crypto/Sha256.h"
#include "net/CurlHttpHandler.h"
#include "support/LocalHttpServer.h"
#include "support/ScopedEnv.h"
#include "support/TempPath.h"
#include "update/ReleaseSigning.h"
#include "update/UpdateInstaller.h"
#include "update/UpdateService.h"

// The fixtures carry the names of the classes they test, so that `UpdateService.*` and
// `UpdateInstaller.*` select these tests; the classes themselves are spelt lumora::.
namespace lumora_update_tests {
using namespace lumora;
namespace {

namespace fs = std::filesystem;
using test::LocalHttpServer;
using test::LocalReply;
using namespace std::chrono_literals;

constexpr const char* kLatest = "/v1/lumora/updates/stable/latest.json";

// [SECTION] fixture

std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(f.good()) << path;
}

LocalReply Ok(std::string body) {
    LocalReply r;
    r.Body = std::move(body);
    return r;
}

class UpdateService : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::lumora::test::TempPath("lumora-update-XXXXXX");
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        keys_ = {{"test-key", testing_update::PublicText(key_)}};
        installer_.resize(300'000);
        std::mt19937 random(7);
        for (char& c : installer_)
            c = static_cast<char>(random() & 0xFF);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root_, ignored);
    }

    ReleaseManifest Release(const std::string& version, const std::string& bytes) const {
        ReleaseManifest m = testing_update::FixtureManifest();
        m.Version = version;
        m.File = "Lumora-" + version + "-setup.run";
        m.Size = static_cast<int64_t>(bytes.size());
        m.Sha256 = Sha256::Hex(Sha256::Of(bytes));
        return m;
    }
    std::string Signed(const std::string& version) const {
        return ReleaseSigning::Sign(Release(version, installer_), "test-key", key_);
    }
    std::unique_ptr<lumora::UpdateService> Service(const std::string& base,
                                                   IHttpHandler* transport = nullptr) const {
        auto s = std::make_unique<lumora::UpdateService>(root_, "1.0.0", "stable", base, keys_,
                                                         transport);
        s->SetTimeouts({5s, 10s});
        return s;
    }
    std::string Updates() const { return root_ + "/updates"; }
    std::string SetupPath() const { return Updates() + "/Lumora-1.1.0-setup.run"; }
    bool AnyPartial() const {
        if (!fs::exists(Updates())) return false;
        for (const auto& e : fs::directory_iterator(Updates()))
            if (e.path().extension() == ".partial") return true;
        return false;
    }

    std::string root_;
    EcdsaP256Key key_ = EcdsaP256Key::Generate();
    TrustedKeys keys_;
    std::string installer_;
};

// [SECTION] the description

TEST_F(UpdateService, ManifestRequestIsOnePlainGetWithTheAgentOnly) {
    for (const char* suffix : {"", "/", "//"}) {
        LocalReply notFound;
        notFound.Status = 404;
        notFound.Reason = "Not Found";
        LocalHttpServer server({notFound});
        auto service = Service(server.BaseUrl() + suffix);
        service->CheckAsync();
        const auto status = service->Status();
        EXPECT_EQ(status->Phase, UpdatePhase::UpToDate);
        EXPECT_EQ(status->Detail, "No release has been published on this channel yet.");
        EXPECT_FALSE(status->Release);
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 1u) << suffix;
        EXPECT_EQ(requests[0].Method, "GET");
        EXPECT_EQ(requests[0].Target, kLatest);
        EXPECT_TRUE(requests[0].Body.empty());
        EXPECT_EQ(requests[0].Header("User-Agent"), "Lumora-Updater");
        for (const auto& [name, value] : requests[0].Headers) {
            std::string lower = name;
            for (char& c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            EXPECT_TRUE(lower == "host" || lower == "user-agent") << name << ": " << value;
        }
        EXPECT_FALSE(fs::exists(Updates())) << "a 404 touches no file";
    }
}

TEST_F(UpdateService, DescriptionRepliesThatAreRefused) {
    struct Case {
        const char* name;
        LocalReply reply;
        std::chrono::milliseconds limit;
        UpdatePhase phase;
        std::string detail;  // the whole sentence, or its start when `prefix`
        bool prefix;
    };
    std::string exact = Signed("1.0.0");
    exact.resize(65'536, ' ');
    LocalReply declared = Ok(std::string(65'537, ' '));
    // The body comes only after a pause longer than the limit: a refusal that waited for the
    // body would read as a time-out.
    declared.Stall = 1500ms;
    LocalReply endless = Ok(std::string(1 << 20, ' '));
    endless.Chunked = true;
    LocalReply stall = Ok(Signed("1.1.0"));
    stall.Stall = 3s;
    LocalReply trickle = Ok(std::string(200, ' '));
    trickle.Trickle = 20ms;
    LocalReply html = Ok("<html><body>Welcome to the portal</body></html>");
    html.Headers = {{"Content-Type", "text/html"}};
    LocalReply error;
    error.Status = 500;
    error.Reason = std::nullopt;
    LocalReply redirect;
    redirect.Status = 302;
    redirect.Reason = "Found";
    redirect.Headers = {{"Location", "http://127.0.0.1:9/latest.json"}};
    LocalReply otherChannel = Ok(ReleaseSigning::Sign(
        [&] {
            ReleaseManifest m = Release("1.1.0", installer_);
            m.Channel = "beta";
            return m;
        }(),
        "test-key", key_));

    const std::string late = "Could not check for updates: the server did not answer in time";
    const Case cases[] = {
        {"declared 65,537", declared, 800ms, UpdatePhase::Failed,
         "Could not check for updates: The update description is too large.", false},
        {"exactly 65,536", Ok(exact), 5s, UpdatePhase::UpToDate,
         "Lumora 1.0.0 is the latest version.", false},
        {"endless chunked", endless, 5s, UpdatePhase::Failed,
         "Could not check for updates: The update description is too large.", false},
        {"stall", stall, 300ms, UpdatePhase::Failed, late, false},
        {"trickle", trickle, 300ms, UpdatePhase::Failed, late, false},
        {"html", html, 5s, UpdatePhase::Failed, "The update description", true},
        {"500", error, 5s, UpdatePhase::Failed,
         "Could not check for updates: The server answered 500 Internal Server Error.", false},
        {"redirect to http", redirect, 5s, UpdatePhase::Failed,
         "Could not check for updates: ", true},
        {"other channel", otherChannel, 5s, UpdatePhase::Failed,
         "The update is for a different product or channel.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpServer server({c.reply});
        auto service = Service(server.BaseUrl());
        service->SetTimeouts({c.limit, 10s});
        service->CheckAsync();
        const auto status = service->Status();
        EXPECT_EQ(status->Phase, c.phase);
        if (c.prefix)
            EXPECT_EQ(status->Detail.rfind(c.detail, 0), 0u) << status->Detail;
        else
            EXPECT_EQ(status->Detail, c.detail);
        EXPECT_FALSE(status->SetupPath);
        EXPECT_EQ(server.Requests().size(), 1u) << "no download was asked for";
        EXPECT_FALSE(fs::exists(Updates()));
    }
}

// [SECTION] the download

TEST_F(UpdateService, DownloadOutcomes) {
    struct Case {
        const char* name;
        LocalReply reply;
        UpdatePhase phase;
        std::string detail;
        bool prefix;
    };
    const std::string mismatch =
        "The downloaded update does not match its signed checksum, so it was thrown away.";
    LocalReply cut = Ok(installer_);
    cut.CloseMidBody = true;
    std::string corrupt = installer_;
    corrupt[1234] ^= 0x40;
    LocalReply missing;
    missing.Status = 404;
    missing.Reason = "Not Found";
    const Case cases[] = {
        {"whole", Ok(installer_), UpdatePhase::Ready, "Lumora 1.1.0 is ready to install.", false},
        {"cut mid-body", cut, UpdatePhase::Failed, "Could not check for updates: ", true},
        {"too long", Ok(installer_ + "x"), UpdatePhase::Failed,
         "Could not check for updates: The download is larger than the update says.", false},
        {"short", Ok(installer_.substr(0, 1000)), UpdatePhase::Failed, mismatch, false},
        {"corrupt", Ok(corrupt), UpdatePhase::Failed, mismatch, false},
        {"404", missing, UpdatePhase::Failed,
         "Could not check for updates: The server answered 404 Not Found.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Updates());
        fs::create_directories(Updates());
        const std::string older = Updates() + "/Lumora-0.9.0-setup.run";
        WriteAll(older, "old");
        LocalHttpServer server({Ok(Signed("1.1.0")), c.reply});
        auto service = Service(server.BaseUrl());
        service->CheckAsync();
        const auto status = service->Status();
        EXPECT_EQ(status->Phase, c.phase);
        if (c.prefix)
            EXPECT_EQ(status->Detail.rfind(c.detail, 0), 0u) << status->Detail;
        else
            EXPECT_EQ(status->Detail, c.detail);
        ASSERT_TRUE(status->Release);
        EXPECT_EQ(status->Release->Version, "1.1.0");
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].Target, "/v1/lumora/updates/files/Lumora-1.1.0-setup.run");
        EXPECT_FALSE(AnyPartial());
        if (c.phase == UpdatePhase::Ready) {
            EXPECT_EQ(status->SetupPath, SetupPath());
            EXPECT_EQ(ReadAll(SetupPath()), installer_);
            EXPECT_EQ(fs::status(SetupPath()).permissions(),
                      fs::perms::owner_read | fs::perms::owner_write);
            EXPECT_EQ(fs::status(Updates()).permissions(), fs::perms::owner_all);
            EXPECT_FALSE(fs::exists(older)) << "Ready cleans older installers";
        } else {
            EXPECT_FALSE(status->SetupPath);
            EXPECT_FALSE(fs::exists(SetupPath()));
            EXPECT_TRUE(fs::exists(older)) << "a failure keeps older installers";
        }
    }
}

TEST_F(UpdateService, MatchingInstallerIsReHashedNotFetchedAndReadyIsFinal) {
    fs::create_directories(Updates());
    WriteAll(SetupPath(), installer_);
    LocalHttpServer server({Ok(Signed("1.1.0"))});
    auto service = Service(server.BaseUrl());
    service->CheckAsync();
    EXPECT_EQ(service->Status()->Phase, UpdatePhase::Ready);
    EXPECT_EQ(server.Connections(), 1);
    const auto ready = service->Status();
    service->CheckAsync();
    EXPECT_EQ(service->Status(), ready) << "a check after Ready publishes nothing";
    EXPECT_EQ(server.Connections(), 1);
}

TEST_F(UpdateService, OnlyARegularFileAtTheSetupPathCounts) {
    enum class Kind { Symlink, Fifo, Folder, WrongBytes };
    struct Case {
        const char* name;
        Kind kind;
        UpdatePhase phase;
    };
    const Case cases[] = {{"symlink to a good copy", Kind::Symlink, UpdatePhase::Ready},
                          {"fifo", Kind::Fifo, UpdatePhase::Ready},
                          {"folder", Kind::Folder, UpdatePhase::Failed},
                          {"same size, other bytes", Kind::WrongBytes, UpdatePhase::Ready}};
    const std::string copy = root_ + "/good-copy";
    WriteAll(copy, installer_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Updates());
        fs::create_directories(Updates());
        switch (c.kind) {
            case Kind::Symlink:
                fs::create_symlink(copy, SetupPath());
                break;
            case Kind::Fifo:
                ASSERT_EQ(::mkfifo(SetupPath().c_str(), 0600), 0);
                break;
            case Kind::Folder:
                fs::create_directories(SetupPath());
                break;
            case Kind::WrongBytes:
                WriteAll(SetupPath(), std::string(installer_.size(), 'x'));
                break;
        }
        LocalHttpServer server({Ok(Signed("1.1.0")), Ok(installer_)});
        auto service = Service(server.BaseUrl());
        service->CheckAsync();
        EXPECT_EQ(service->Status()->Phase, c.phase) << service->Status()->Detail;
        EXPECT_EQ(server.Connections(), 2) << "the installer was fetched, not trusted";
        EXPECT_FALSE(AnyPartial());
        if (c.phase == UpdatePhase::Ready) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(SetupPath())));
            EXPECT_EQ(ReadAll(SetupPath()), installer_);
        }
        EXPECT_EQ(ReadAll(copy), installer_) << "a link's target is never written";
    }
}

// Hands the installer to the service, but on its first bytes another writer puts a file of its
// own at the partial path.
class SwappingHandler final : public IHttpHandler {
public:
    SwappingHandler(std::string partial, std::string intruder)
        : partial_(std::move(partial)), intruder_(std::move(intruder)) {}

    void Send(const HttpRequest& request, HttpReceiver& receiver, std::chrono::milliseconds limit,
              const CancelFlag* cancel) override {
        struct Swap final : HttpReceiver {
            HttpReceiver& inner;
            const SwappingHandler& owner;
            bool done = false;
            Swap(HttpReceiver& r, const SwappingHandler& o) : inner(r), owner(o) {}
            void Head(const HttpResponseHead& head) override { inner.Head(head); }
            void Data(std::string_view chunk) override {
                if (!done && fs::exists(owner.partial_)) {
                    fs::rename(owner.intruder_, owner.partial_);
                    done = true;
                }
                inner.Data(chunk);
            }
        } swap(receiver, *this);
        network_.Send(request, swap, limit, cancel);
    }

private:
    std::string partial_, intruder_;
    CurlHttpHandler network_;
};

TEST_F(UpdateService, PartialSwappedByAnotherWriterIsNotRenamedIn) {
    const std::string intruder = root_ + "/intruder";
    WriteAll(intruder, "not the installer");
    SwappingHandler swapping(SetupPath() + ".partial", intruder);
    LocalHttpServer server({Ok(Signed("1.1.0")), Ok(installer_)});
    auto service = Service(server.BaseUrl(), &swapping);
    service->CheckAsync();
    const auto status = service->Status();
    EXPECT_EQ(status->Phase, UpdatePhase::Failed) << status->Detail;
    EXPECT_FALSE(fs::exists(SetupPath()));
    EXPECT_EQ(ReadAll(SetupPath() + ".partial"), "not the installer")
        << "another program's file is neither renamed in nor removed";
}

TEST_F(UpdateService, AFolderThatCannotHoldTheInstallerIsAPoliteFailure) {
    // A file where the updates folder belongs fails for every user; a read-only folder only for
    // users other than root.
    const std::string blocked = root_ + "/blocked";
    fs::create_directories(blocked);
    WriteAll(blocked + "/updates", "a file, not a folder");
    std::vector<std::string> folders = {blocked};
    if (::geteuid() != 0) {
        const std::string locked = root_ + "/locked";
        fs::create_directories(locked);
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
        folders.push_back(locked);
    }
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        LocalHttpServer server({Ok(Signed("1.1.0"))});
        lumora::UpdateService service(folder, "1.0.0", "stable", server.BaseUrl(), keys_);
        service.CheckAsync();
        EXPECT_EQ(service.Status()->Phase, UpdatePhase::Failed);
        EXPECT_EQ(service.Status()->Detail.rfind("Could not check for updates: ", 0), 0u);
        EXPECT_TRUE(service.Status()->Release) << "the verified release is kept";
        EXPECT_EQ(server.Connections(), 1);
    }
    EXPECT_EQ(ReadAll(blocked + "/updates"), "a file, not a folder");
}

// [SECTION] server, cancel and gate

TEST_F(UpdateService, ServerChoiceAndChannel) {
    lumora::UpdateService none(root_, "1.0.0", "stable", std::string());
    EXPECT_FALSE(none.HasServer());
    none.CheckAsync();
    EXPECT_EQ(none.Status()->Phase, UpdatePhase::Failed);
    EXPECT_EQ(none.Status()->Detail,
              "Could not check for updates: No update server is set for this build.");

    std::optional<lumora::test::ScopedEnv> server;
    server.emplace("LUMORA_UPDATE_SERVER", "https://updates.example.org//");
    lumora::UpdateService fromEnv(root_, "1.0.0", "nightly");
    server.reset();
    EXPECT_EQ(fromEnv.ManifestUrl(),
              "https://updates.example.org/v1/lumora/updates/stable/latest.json");
    EXPECT_EQ(lumora::UpdateService(root_, "1.0.0", "beta", std::string("https://u.example"))
                  .ManifestUrl(),
              "https://u.example/v1/lumora/updates/beta/latest.json");

    lumora::UpdateService plain(root_, "1.0.0", "stable",
                                std::string("http://updates.example.org"));
    plain.CheckAsync();
    EXPECT_EQ(plain.Status()->Phase, UpdatePhase::Failed);
    EXPECT_NE(plain.Status()->Detail.find("https"), std::string::npos);
}

TEST_F(UpdateService, TheCallersCancelReadsAsNoAnswer) {
    LocalReply slow = Ok(Signed("1.1.0"));
    slow.Stall = 3s;
    LocalHttpServer server({slow});
    auto service = Service(server.BaseUrl());
    CancelFlag cancel;
    cancel.Cancel();
    service->CheckAsync(&cancel);
    EXPECT_EQ(service->Status()->Phase, UpdatePhase::Failed);
    EXPECT_EQ(service->Status()->Detail,
              "Could not check for updates: the server did not answer in time");
}

TEST_F(UpdateService, ASecondCheckWhileOneRunsReturnsAtOnce) {
    LocalReply slow = Ok(Signed("1.0.0"));
    slow.Stall = 1500ms;
    LocalHttpServer server({slow});
    auto service = Service(server.BaseUrl());
    std::thread first([&] { service->CheckAsync(); });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (service->Status()->Phase != UpdatePhase::Checking &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    const auto checking = service->Status();
    service->CheckAsync();
    EXPECT_EQ(service->Status(), checking) << "the second check published nothing";
    first.join();
    EXPECT_EQ(service->Status()->Phase, UpdatePhase::UpToDate);
    EXPECT_EQ(server.Connections(), 1);
}

// [SECTION] the installer start

class UpdateInstaller : public UpdateService {
protected:
    // A stand-in installer: writes its arguments, one a line, to the marker file.
    UpdateStatus ReadyScript() {
        marker_ = root_ + "/marker";
        script_ = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + marker_ + "'\n";
        fs::create_directories(Updates());
        WriteAll(SetupPath(), script_);
        fs::permissions(SetupPath(), fs::perms::owner_read | fs::perms::owner_write);
        UpdateStatus status;
        status.Phase = UpdatePhase::Ready;
        status.Release = Release("1.1.0", script_);
        status.SetupPath = SetupPath();
        return status;
    }
    std::string marker_, script_;
};

TEST_F(UpdateInstaller, RunsTheCheckedScriptWithItsArguments) {
    const UpdateStatus status = ReadyScript();
    const std::string target = root_ + "/program folder";
    const pid_t pid = lumora::UpdateInstaller::Start(status, target);
    int wstatus = 0;
    ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    EXPECT_EQ(ReadAll(marker_), "--silent\n--target\n" + target + "\n");
}

TEST_F(UpdateInstaller, RefusesAnInstallerThatIsNotTheCheckedOne) {
    struct Case {
        const char* name;
        void (*spoil)(const std::string& path, const std::string& root);
    };
    const Case cases[] = {
        {"changed after Ready",
         [](const std::string& p, const std::string&) {
             std::string bytes = ReadAll(p);
             bytes[bytes.size() - 2] = '#';
             WriteAll(p, bytes);
         }},
        {"wrong size",
         [](const std::string& p, const std::string&) { WriteAll(p, ReadAll(p) + "\n"); }},
        {"symlink to a good copy",
         [](const std::string& p, const std::string& root) {
             fs::copy_file(p, root + "/copy", fs::copy_options::overwrite_existing);
             fs::remove(p);
             fs::create_symlink(root + "/copy", p);
         }},
        {"writable by others",
         [](const std::string& p, const std::string&) {
             fs::permissions(p, fs::perms::others_write, fs::perm_options::add);
         }},
        {"fifo",
         [](const std::string& p, const std::string&) {
             fs::remove(p);
             ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UpdateStatus status = ReadyScript();
        c.spoil(SetupPath(), root_);
        try {
            lumora::UpdateInstaller::Start(status, root_);
            ADD_FAILURE() << "started";
        } catch (const UpdateInstallError& e) {
            EXPECT_STREQ(e.what(), lumora::UpdateInstaller::kChanged);
        }
        EXPECT_FALSE(fs::exists(marker_));
        fs::remove_all(Updates());
    }
    UpdateStatus notReady;
    EXPECT_THROW(lumora::UpdateInstaller::Start(notReady, root_), UpdateInstallError);
}

}  // namespace
}  // namespace lumora_update_tests
