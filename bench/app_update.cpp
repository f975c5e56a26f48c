// The installer download. Reference: SHA-256 of 256 MiB held in memory plus a write of the same
// bytes to a file in the same folder (what the download cannot avoid doing). Measured against
// it, in the same run: UpdateService::CheckAsync fetching those 256 MiB from LocalHttpServer on
// loopback, counting, hashing and writing them, then renaming the checked file. Goal: at most
// 1.5 times the reference. The counter "peak_rss_up_MiB" is how far the process's peak resident
// size rose during the check (the server's copy of the body exists before it): goal under 32,
// since the installer is streamed and never held whole.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "crypto/Base64.h"
#include "crypto/EcdsaP256.h"
#include "crypto/Sha256.h"
#include "support/LocalHttpServer.h"
#include "update/ReleaseSigning.h"
#include "update/UpdateService.h"

namespace {

namespace fs = std::filesystem;
constexpr size_t kSize = size_t{256} << 20;

const std::string& Installer() {
    static const std::string bytes = [] {
        std::string b(kSize, '\0');
        std::mt19937_64 random(11);
        for (size_t i = 0; i + 8 <= b.size(); i += 8) {
            const uint64_t v = random();
            std::memcpy(b.data() + i, &v, 8);
        }
        return b;
    }();
    return bytes;
}

std::string Folder() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/lumora-bench-update-XXXXXX";
        if (!::mkdtemp(pattern)) std::abort();
        return std::string(pattern);
    }();
    return folder;
}

// The process's peak resident size in KiB; writing "5" to clear_refs resets it to the present.
int64_t PeakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
    return 0;
}
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void HashAndWrite(benchmark::State& state) {
    const std::string& bytes = Installer();
    const std::string path = Folder() + "/reference.bin";
    for (auto _ : state) {
        lumora::Sha256 hash;
        hash.Update(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(hash.Finish());
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) std::abort();
            done += static_cast<size_t>(n);
        }
        ::close(fd);
        state.PauseTiming();
        ::unlink(path.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void CheckAndDownload(benchmark::State& state) {
    using namespace lumora;
    const std::string& bytes = Installer();
    const EcdsaP256Key key = EcdsaP256Key::Generate();
    const auto spki = key.PublicSpki();
    const TrustedKeys keys = {{"bench", Base64::Encode(spki.data(), spki.size())}};
    ReleaseManifest m;
    m.Schema = 1;
    m.Product = "Lumora";
    m.Channel = "stable";
    m.Version = "9.0.0";
    m.File = "Lumora-9.0.0-setup.run";
    m.Size = static_cast<int64_t>(bytes.size());
    m.Sha256 = Sha256::Hex(Sha256::Of(bytes));
    const std::string latest = ReleaseSigning::Sign(m, "bench", key);
    int64_t peakUp = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(Folder() + "/data");
        test::LocalReply description, installer;
        description.Body = latest;
        installer.Body = bytes;
        auto server = std::make_unique<test::LocalHttpServer>(
            std::vector<test::LocalReply>{std::move(description), std::move(installer)}, nullptr,
            std::chrono::minutes(5));
        UpdateService service(Folder() + "/data", "1.0.0", "stable", server->BaseUrl(), keys);
        ResetPeak();
        const int64_t before = PeakKiB();
        state.ResumeTiming();
        service.CheckAsync();
        state.PauseTiming();
        peakUp = std::max(peakUp, PeakKiB() - before);
        if (service.Status()->Phase != UpdatePhase::Ready) state.SkipWithError("not Ready");
        server.reset();
        state.ResumeTiming();
    }
    state.counters["peak_rss_up_MiB"] = static_cast<double>(peakUp) / 1024.0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

}  // namespace

BENCHMARK(HashAndWrite)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(CheckAndDownload)->Unit(benchmark::kMillisecond)->Iterations(4);
