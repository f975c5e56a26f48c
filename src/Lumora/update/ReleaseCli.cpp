#include "update/ReleaseCli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <system_error>

#include "common/FileWrite.h"
#include "common/UtcTime.h"
#include "crypto/Base64.h"
#include "crypto/EcdsaP256.h"
#include "update/ReleaseSigning.h"

namespace lumora {

namespace {

class RefusedInput : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Reads a regular file of at most `limit` bytes. The file is opened without blocking and
// checked before any read: a FIFO would wait for a writer and a device may never end. With
// `missingIsEmpty`, a file that does not exist reads as empty text.
std::string ReadSmallFile(const std::string& path, int64_t limit, const char* what,
                          bool missingIsEmpty) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (missingIsEmpty && errno == ENOENT) return {};
        throw std::system_error(errno, std::generic_category(), path);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw std::system_error(errno, std::generic_category(), path);
    if (!S_ISREG(st.st_mode))
        throw RefusedInput(std::string(what) + " is not a regular file: " + path);
    if (st.st_size > limit)
        throw RefusedInput(std::string(what) + " is larger than " + std::to_string(limit / 1024) +
                           " KiB: " + path);
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), path);
        }
        if (n == 0) break;  // shrank while reading
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    return text;
}

std::string Trim(const std::string& s) {
    const char* ws = " \t\r\n\f\v";
    const size_t a = s.find_first_not_of(ws);
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

}  // namespace

int32_t ReleaseCli::Run(const std::vector<std::string>& args, const Writer& out,
                        const Writer& err) {
    return Run(args, out, err, ReleaseKeys::Trusted());
}

int32_t ReleaseCli::Run(const std::vector<std::string>& args, const Writer& out, const Writer& err,
                        const TrustedKeys& trusted) {
    // Name-value pairs; a repeated option keeps its last value, unknown names are ignored, and
    // an odd last word has no value and is ignored.
    std::map<std::string, std::string> options;
    for (size_t i = 0; i < args.size(); i += 2) {
        const std::string& name = args[i];
        if (name.rfind("--", 0) != 0) {
            err("Unexpected argument: " + name);
            return 2;
        }
        if (i + 1 < args.size()) options[name] = args[i + 1];
    }
    for (const char* required : {"--setup", "--version", "--key", "--key-id", "--out"}) {
        if (!options.count(required)) {
            err(kUsage);
            return 2;
        }
    }
    const std::string& setup = options["--setup"];
    const std::string& version = options["--version"];
    const std::string channel = options.count("--channel") ? options["--channel"] : "stable";
    const std::string commit = options.count("--commit") ? options["--commit"] : "";
    const std::string& keyPath = options["--key"];
    const std::string& keyId = options["--key-id"];
    const std::string& outPath = options["--out"];

    // A folder or a FIFO is no installer either.
    if (!IsRegularFile(setup)) {
        err("The installer was not found: " + setup);
        return 2;
    }
    const auto trustedKey = trusted.find(keyId);
    if (trustedKey == trusted.end()) {
        err("Lumora does not trust a key called " + keyId + ".");
        return 2;
    }

    try {
        std::string pem = ReadSmallFile(keyPath, kMaxKeyFile, "The key file", false);
        const EcdsaP256Key key = EcdsaP256Key::ImportPrivatePem(pem);
        const std::vector<uint8_t> spki = key.PublicSpki();
        if (Base64::Encode(spki.data(), spki.size()) != trustedKey->second) {
            err("The key file is not the " + keyId + " key Lumora trusts.");
            return 2;
        }

        const std::string file = std::filesystem::path(setup).filename().string();
        const int64_t size = static_cast<int64_t>(std::filesystem::file_size(setup));
        const UtcTime now = UtcTime::Now();
        const std::string sha256 = ReleaseSigning::Sha256OfFile(setup);
        std::string notes;
        if (options.count("--notes-file"))
            notes =
                Trim(ReadSmallFile(options["--notes-file"], kMaxNotesFile, "The notes file", true));

        ReleaseManifest manifest;
        manifest.Schema = 1;
        manifest.Product = "Lumora";
        manifest.Channel = channel;
        manifest.Version = version;
        manifest.Commit = commit;
        manifest.PublishedUtc = now;
        manifest.Notes = notes;
        manifest.File = file;
        manifest.Size = size;
        manifest.Sha256 = sha256;
        const std::string text = ReleaseSigning::Sign(manifest, keyId, key);

        std::string message;
        const std::optional<ReleaseManifest> verified =
            ReleaseSigning::Verify(text, channel, trusted, message);
        if (!verified) {
            err("The signed description does not verify: " + message);
            return 1;
        }
        if (verified->Version != version || verified->Size != size || verified->Sha256 != sha256 ||
            verified->File != file) {
            err("The signed description does not match the installer.");
            return 1;
        }

        if (outPath.empty()) throw RefusedInput("the output path is empty");
        // Through a temporary file beside the target: a failed write leaves the previous
        // latest.json whole instead of a torn one that the server would publish.
        WriteFileReplacing(outPath, text, 0644);

        out("Signed latest.json for Lumora " + *verified->Version + " on " + *verified->Channel +
            " with " + keyId + ": " + *verified->File + ", " + std::to_string(verified->Size) +
            " bytes, sha256 " + *verified->Sha256 + ".");
        return 0;
    } catch (const std::exception& e) {
        err(std::string("Signing failed: ") + e.what());
        return 1;
    }
}

}  // namespace lumora
