// Index: [SECTION] helpers  [SECTION] construction and status  [SECTION] the check
//        [SECTION] the download  [SECTION] clean-up
#include "update/UpdateService.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "base/Product.h"
#include "crypto/Sha256.h"
#include "net/CurlHttpHandler.h"
#include "posix/Folders.h"
#include "posix/UniqueFd.h"
#include "update/ReleaseSigning.h"

namespace lumora {

// [SECTION] helpers

namespace {

constexpr const char* kTooLarge = "The update description is too large.";
constexpr const char* kLonger = "The download is larger than the update says.";
constexpr const char* kNoAnswer = "the server did not answer in time";

// A failure whose message is already a sentence for the user.
class UpdateFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Thrown from a receiver to stop a 404 reply without reading its body.
struct NoRelease {};

std::system_error FileError(const std::string& what, const std::string& path) {
    return std::system_error(errno, std::generic_category(), what + " " + path);
}

using Fd = UniqueFd;

std::string HashOpenFile(int fd) {
    Sha256 hash;
    std::vector<char> buffer(1 << 20);
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "Could not read the installer");
        }
        if (n == 0) break;
        hash.Update(buffer.data(), static_cast<size_t>(n));
        at += n;
    }
    return Sha256::Hex(hash.Finish());
}

// Whether a regular file (never a symlink, folder or FIFO) of the release's size and SHA-256 is
// at `path` already.
bool MatchingInstallerAt(const std::string& path, const ReleaseManifest& release) {
    // O_NONBLOCK: opening a FIFO named like the installer must not wait for a writer.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0) return false;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != release.Size)
        return false;
    return HashOpenFile(fd.Get()) == release.Sha256.value_or("");
}

std::string StatusSentence(const HttpResponseHead& head) {
    std::string reason = head.Reason.empty() ? StandardReason(head.Status) : head.Reason;
    std::string text = "The server answered " + std::to_string(head.Status);
    if (!reason.empty()) text += " " + reason;
    return text + ".";
}

bool Success(int32_t status) {
    return status >= 200 && status <= 299;
}

struct DescriptionReader final : HttpReceiver {
    std::string body;
    bool gotHead = false;

    void Head(const HttpResponseHead& head) override {
        gotHead = true;
        if (head.Status == 404) throw NoRelease{};
        if (!Success(head.Status)) throw UpdateFailure(StatusSentence(head));
        if (head.Length && *head.Length > UpdateService::kMaxDescription)
            throw UpdateFailure(kTooLarge);
    }
    void Data(std::string_view chunk) override {
        if (chunk.size() > static_cast<size_t>(UpdateService::kMaxDescription) - body.size())
            throw UpdateFailure(kTooLarge);
        body.append(chunk);
    }
};

// Streams the installer into a partial file this object creates and owns.
struct InstallerWriter final : HttpReceiver {
    const ReleaseManifest& release;
    std::string partialPath;
    Sha256 hash;
    int64_t total = 0;
    Fd fd;
    dev_t device = 0;
    ino_t inode = 0;
    bool created = false;

    InstallerWriter(const ReleaseManifest& r, std::string partial)
        : release(r), partialPath(std::move(partial)) {}

    void Head(const HttpResponseHead& head) override {
        if (!Success(head.Status)) throw UpdateFailure(StatusSentence(head));
        // Replacing an old partial file: unlink it and create a new one exclusively, so the
        // bytes go into a file nobody else has open, not through a link planted at that name.
        if (::unlink(partialPath.c_str()) != 0 && errno != ENOENT)
            throw FileError("Could not remove", partialPath);
        fd = Fd(::open(partialPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0600));
        if (fd.Get() < 0) throw FileError("Could not create", partialPath);
        created = true;
        struct stat st {};
        if (::fstat(fd.Get(), &st) != 0) throw FileError("Could not read", partialPath);
        device = st.st_dev;
        inode = st.st_ino;
    }

    void Data(std::string_view chunk) override {
        if (fd.Get() < 0) throw UpdateFailure("The server sent the installer without a reply.");
        while (!chunk.empty()) {
            const std::string_view part = chunk.substr(0, UpdateService::kChunk);
            chunk.remove_prefix(part.size());
            total += static_cast<int64_t>(part.size());
            if (total > release.Size) throw UpdateFailure(kLonger);
            hash.Update(part.data(), part.size());
            for (size_t done = 0; done < part.size();) {
                const ssize_t n = ::write(fd.Get(), part.data() + done, part.size() - done);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    throw FileError("Could not write", partialPath);
                }
                done += static_cast<size_t>(n);
            }
        }
    }

    // Whether the partial path still names the file this writer created. Linux lets another
    // process unlink or replace a file that is open here; such a file is never renamed in.
    bool StillOurs() const {
        struct stat st {};
        return ::lstat(partialPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
               st.st_dev == device && st.st_ino == inode;
    }

    // Removes the partial file if it is still the one this writer made.
    void Discard() {
        fd.Close();
        if (created && StillOurs()) ::unlink(partialPath.c_str());
        created = false;
    }
};

}  // namespace

// [SECTION] construction and status

UpdateService::UpdateService(std::string dataFolder, std::string currentVersion,
                             std::string channel, std::optional<std::string> server,
                             std::optional<TrustedKeys> trustedKeys, IHttpHandler* transport)
    : currentVersion_(std::move(currentVersion)), transport_(transport) {
    if (dataFolder.empty())
        updatesFolder_ = "updates";
    else if (dataFolder.back() == '/')
        updatesFolder_ = dataFolder + "updates";
    else
        updatesFolder_ = dataFolder + "/updates";
    channel_ = "stable";
    for (std::string_view known : Channels)
        if (channel == known) channel_ = channel;
    server_ = server ? *server : DefaultServer();
    while (!server_.empty() && server_.back() == '/')
        server_.pop_back();
    trustedKeys_ = trustedKeys ? std::move(*trustedKeys) : ReleaseKeys::Trusted();
    status_.store(std::make_shared<const UpdateStatus>());
}

std::string UpdateService::DefaultServer() {
    const char* env = std::getenv("LUMORA_UPDATE_SERVER");
    if (env && *env) return env;
    return Product::Server();
}

std::string UpdateService::ManifestUrl() const {
    return server_ + "/v1/lumora/updates/" + channel_ + "/latest.json";
}

void UpdateService::Publish(UpdatePhase phase, std::string detail,
                            std::optional<ReleaseManifest> release,
                            std::optional<std::string> setupPath) {
    status_.store(std::make_shared<const UpdateStatus>(
        UpdateStatus{phase, std::move(detail), std::move(release), std::move(setupPath)}));
}

// [SECTION] the check

void UpdateService::CheckAsync(const CancelFlag* cancel) {
    // Tried once: a second check never waits for the first.
    if (gate_.test_and_set(std::memory_order_acquire)) return;
    struct Release {
        std::atomic_flag& gate;
        ~Release() { gate.clear(std::memory_order_release); }
    } release{gate_};
    // Ready is final: the installer waiting there is not touched again in this process.
    if (Status()->Phase == UpdatePhase::Ready) return;

    std::optional<ReleaseManifest> verified;
    try {
        Publish(UpdatePhase::Checking, "Checking for updates...", std::nullopt, std::nullopt);
        if (transport_) {
            Check(*transport_, cancel, verified);
        } else {
            CurlHttpHandler network;
            Check(network, cancel, verified);
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const HttpRequestException& e) {
        const bool late = e.TimedOut() || (cancel && cancel->IsCancelled());
        Publish(UpdatePhase::Failed,
                std::string("Could not check for updates: ") + (late ? kNoAnswer : e.what()),
                verified, std::nullopt);
    } catch (const std::exception& e) {
        const bool late = cancel && cancel->IsCancelled();
        Publish(UpdatePhase::Failed,
                std::string("Could not check for updates: ") + (late ? kNoAnswer : e.what()),
                verified, std::nullopt);
    }
}

std::string UpdateService::FetchDescription(IHttpHandler& client, const CancelFlag* cancel,
                                            bool& notFound) {
    HttpRequest request;
    request.Url = ManifestUrl();
    request.Headers = {{"User-Agent", "Lumora-Updater"}};
    DescriptionReader reader;
    notFound = false;
    try {
        client.Send(request, reader, timeouts_.Description, cancel);
    } catch (const NoRelease&) {
        notFound = true;
        return {};
    }
    if (!reader.gotHead) throw UpdateFailure("The server sent no answer.");
    return std::move(reader.body);
}

void UpdateService::Check(IHttpHandler& client, const CancelFlag* cancel,
                          std::optional<ReleaseManifest>& verified) {
    if (server_.empty()) throw UpdateFailure("No update server is set for this build.");
    const std::optional<HttpAddress> address = HttpAddress::Parse(ManifestUrl());
    // A query or fragment in the base would swallow the path that follows it.
    if (!address || server_.find_first_of("?#") != std::string::npos)
        throw UpdateFailure("The update server's address is not a valid web address.");
    // Also refused by the network transport; checked here so no transport ever gets it.
    if (!address->IsAllowed())
        throw UpdateFailure("The update server's address must start with https.");

    bool notFound = false;
    const std::string text = FetchDescription(client, cancel, notFound);
    if (notFound) {
        Publish(UpdatePhase::UpToDate, "No release has been published on this channel yet.",
                std::nullopt, std::nullopt);
        return;
    }
    std::string message;
    std::optional<ReleaseManifest> release =
        ReleaseSigning::Verify(text, channel_, trustedKeys_, message);
    if (!release) {
        Publish(UpdatePhase::Failed, message, std::nullopt, std::nullopt);
        return;
    }
    verified = release;
    if (!ReleaseSigning::IsNewer(release->Version, currentVersion_)) {
        Publish(UpdatePhase::UpToDate, "Lumora " + currentVersion_ + " is the latest version.",
                release, std::nullopt);
        return;
    }

    MakeUpdatesFolder();
    const std::string setupPath = updatesFolder_ + "/" + *release->File;
    if (!MatchingInstallerAt(setupPath, *release)) {
        if (!DownloadAsync(client, *release, setupPath, cancel)) return;
    }
    RemoveOlderInstallers(setupPath);
    Publish(UpdatePhase::Ready, "Lumora " + *release->Version + " is ready to install.", release,
            setupPath);
}

void UpdateService::MakeUpdatesFolder() const {
    const std::filesystem::path folder(updatesFolder_);
    // The data folder above is the user's alone too, whatever the umask.
    if (folder.has_parent_path()) {
        if (const int err = MakeFolders(folder.parent_path().string(), 0700); err != 0) {
            errno = err;
            throw FileError("Could not create the folder", folder.parent_path().string());
        }
    }
    if (::mkdir(updatesFolder_.c_str(), 0700) != 0 && errno != EEXIST)
        throw FileError("Could not create the folder", updatesFolder_);
    struct stat st {};
    if (::lstat(updatesFolder_.c_str(), &st) != 0)
        throw FileError("Could not open the folder", updatesFolder_);
    // A link or a file at that name would send the installer somewhere nobody checked.
    if (!S_ISDIR(st.st_mode))
        throw UpdateFailure("The updates folder " + updatesFolder_ + " is not a folder.");
    // Only the user may put files beside the installer; tighten a folder made before.
    if ((st.st_mode & 0777) != 0700 && st.st_uid == ::geteuid())
        ::chmod(updatesFolder_.c_str(), 0700);
}

// [SECTION] the download

bool UpdateService::DownloadAsync(IHttpHandler& client, const ReleaseManifest& release,
                                  const std::string& setupPath, const CancelFlag* cancel) {
    const std::string partialPath = setupPath + ".partial";
    Publish(UpdatePhase::Downloading, "Downloading Lumora " + release.Version.value_or("") + "...",
            release, std::nullopt);

    HttpRequest request;
    // The name is used unchanged: verification allows only letters, digits, "-" and ".".
    request.Url = server_ + "/v1/lumora/updates/files/" + release.File.value_or("");
    request.Headers = {{"User-Agent", "Lumora-Updater"}};
    InstallerWriter writer(release, partialPath);
    try {
        client.Send(request, writer, timeouts_.Download, cancel);
        if (!writer.created) throw UpdateFailure("The server sent no answer.");
        const bool matches = writer.total == release.Size &&
                             Sha256::Hex(writer.hash.Finish()) == release.Sha256.value_or("");
        if (!matches) {
            writer.Discard();
            Publish(UpdatePhase::Failed,
                    "The downloaded update does not match its signed checksum, so it was thrown "
                    "away.",
                    release, std::nullopt);
            return false;
        }
        // close() reports a write the file system could not complete.
        const int fd = writer.fd.Get();
        writer.fd.Release();
        if (::close(fd) != 0) throw FileError("Could not write", partialPath);
        if (!writer.StillOurs()) {
            writer.created = false;
            throw UpdateFailure(
                "The downloaded update was replaced by another program while it was saved.");
        }
        if (::rename(partialPath.c_str(), setupPath.c_str()) != 0)
            throw FileError("Could not move the installer to", setupPath);
        writer.created = false;
        return true;
    } catch (...) {
        writer.Discard();
        throw;
    }
}

// [SECTION] clean-up

void UpdateService::RemoveOlderInstallers(const std::string& keep) {
    DIR* dir = ::opendir(updatesFolder_.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
        names.emplace_back(entry->d_name);
    ::closedir(dir);

    // The whole listing is taken before anything is deleted.
    std::vector<std::string> doomed;
    for (const char* pattern : {"Lumora-*-setup.run", "*.partial"})
        for (const std::string& name : names)
            if (::fnmatch(pattern, name.c_str(), FNM_PERIOD) == 0) doomed.push_back(name);
    for (const std::string& name : doomed) {
        const std::string path = updatesFolder_ + "/" + name;
        if (path == keep) continue;
        struct stat st {};
        // Only regular files: a folder or link named like an installer is not ours to remove.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        ::unlink(path.c_str());
    }
}

}  // namespace lumora
