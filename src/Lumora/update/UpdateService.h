// The update check: fetches the channel's signed latest.json, verifies it, and when it names a
// newer release makes sure its installer is in the updates folder, intact, under its signed
// name. Every step publishes an immutable UpdateStatus that any thread may read.
//
// Limits and why:
//  - the description is read up to 65,536 bytes, declared or received; one byte more ends the
//    transfer, so a hostile server cannot make the program buffer without end;
//  - 20 s bound the description and 30 min the download; a time-out and the caller's cancel
//    both read "the server did not answer in time";
//  - the installer is streamed in chunks of at most 81,920 bytes: counted against the signed
//    size (the transfer stops at the first byte too many), hashed, written to a ".partial" file
//    that only this check created, and renamed to its final name only after size and SHA-256
//    match;
//  - the updates folder is 0700 and the installer 0600, never executable: it is started
//    through UpdateInstaller, which checks it again first.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/Http.h"
#include "update/ReleaseKeys.h"
#include "update/ReleaseManifest.h"

namespace lumora {

enum class UpdatePhase : int32_t {
    Idle = 0,
    Checking = 1,
    UpToDate = 2,
    Downloading = 3,
    Ready = 4,
    Failed = 5,
};

struct UpdateStatus {
    UpdatePhase Phase = UpdatePhase::Idle;
    std::string Detail;  // a complete sentence, shown as it stands
    std::optional<ReleaseManifest> Release;
    std::optional<std::string> SetupPath;  // only in phase Ready
};

// The two bounds of a check; tests shorten them.
struct UpdateTimeouts {
    std::chrono::milliseconds Description = std::chrono::seconds(20);
    std::chrono::milliseconds Download = std::chrono::minutes(30);
};

class UpdateService {
public:
    static constexpr std::array<std::string_view, 2> Channels = {"stable", "beta"};
    static constexpr int64_t kMaxDescription = 65'536;
    static constexpr size_t kChunk = 81'920;

    // `server`: none takes LUMORA_UPDATE_SERVER when it is not empty, else the server fixed at
    // build time (may be empty: every check then fails saying so). Trailing "/" are removed.
    // `transport` replaces the network and is not owned. Reads the environment; no file or
    // network I/O.
    UpdateService(std::string dataFolder, std::string currentVersion, std::string channel,
                  std::optional<std::string> server = std::nullopt,
                  std::optional<TrustedKeys> trustedKeys = std::nullopt,
                  IHttpHandler* transport = nullptr);
    UpdateService(const UpdateService&) = delete;
    UpdateService& operator=(const UpdateService&) = delete;

    // The server built into the program or named by LUMORA_UPDATE_SERVER; empty for none.
    static std::string DefaultServer();

    std::shared_ptr<const UpdateStatus> Status() const { return status_.load(); }
    std::string ManifestUrl() const;
    const std::string& UpdatesFolder() const { return updatesFolder_; }
    const std::string& Channel() const { return channel_; }
    const std::string& Server() const { return server_; }
    // False when this build has no update server: the automatic check stays silent then.
    bool HasServer() const { return !server_.empty(); }

    void SetTimeouts(UpdateTimeouts timeouts) { timeouts_ = timeouts; }

    // One whole check, blocking in the caller's pool job. Never throws except for running out
    // of memory: every failure becomes a Failed status. Returns at once, publishing nothing,
    // while another check runs or once an installer is Ready.
    void CheckAsync(const CancelFlag* cancel = nullptr);

    void Publish(UpdatePhase phase, std::string detail, std::optional<ReleaseManifest> release,
                 std::optional<std::string> setupPath);
    // Whether the installer is in place at `setupPath`. A mismatch publishes Failed and gives
    // false; any other failure is thrown, its partial file removed.
    bool DownloadAsync(IHttpHandler& client, const ReleaseManifest& release,
                       const std::string& setupPath, const CancelFlag* cancel);
    // Deletes the regular files "Lumora-*-setup.run" and "*.partial" of the updates folder
    // except `keep` (exact full path). Quiet about every failure.
    void RemoveOlderInstallers(const std::string& keep);

private:
    void Check(IHttpHandler& client, const CancelFlag* cancel,
               std::optional<ReleaseManifest>& verified);
    std::string FetchDescription(IHttpHandler& client, const CancelFlag* cancel, bool& notFound);
    void MakeUpdatesFolder() const;

    std::string updatesFolder_;
    std::string server_;
    std::string channel_;
    std::string currentVersion_;
    TrustedKeys trustedKeys_;
    IHttpHandler* transport_ = nullptr;
    UpdateTimeouts timeouts_;
    std::atomic_flag gate_;
    std::atomic<std::shared_ptr<const UpdateStatus>> status_;
};

}  // namespace lumora
