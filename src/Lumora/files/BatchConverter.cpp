#include "files/BatchConverter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/PathText.h"
#include "decode/ImageDecoder.h"
#include "export/ExportFormats.h"
#include "export/ImageExporter.h"
#include "files/FileErrors.h"
#include "files/PartJournal.h"
#include "files/PictureLimits.h"
#include "image/ImageDecodeException.h"
#include "posix/UniqueFd.h"
#include "wic/WicException.h"

namespace lumora {

namespace {

namespace fs = std::filesystem;

constexpr char kOutOfMemory[] = "Not enough memory to convert this picture.";

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ExistsAt(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw std::system_error(errno, std::generic_category(), "cannot look at " + path);
}

// The same file: equal paths, or one device and inode (a link to the source is the source).
// Letter case counts: on Linux "A.png" and "a.png" are two files.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ea, eb;
    const fs::path fa = fs::absolute(a, ea), fb = fs::absolute(b, eb);
    // Without a current directory both come back empty, which must not read as "equal".
    if (!ea && !eb && fa.lexically_normal() == fb.lexically_normal()) return true;
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Writes all bytes to a new temporary beside the target (PartJournal::Create) and returns its
// name. On any failure the file is gone again, and the error names the target: the temporary's
// name means nothing to the user.
std::string WritePart(PartJournal& journal, const std::string& target,
                      const std::vector<uint8_t>& bytes) {
    std::string path;
    UniqueFd fd = journal.Create(target, path);
    int err = 0;
    size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t w = ::write(fd.Get(), bytes.data() + off, bytes.size() - off);
        if (w < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        off += static_cast<size_t>(w);
    }
    // A late write error (a full disk, a network file system) shows at close.
    if (fd.Close() != 0 && err == 0) err = errno;
    if (err != 0) {
        ::unlink(path.c_str());
        journal.Clear(path);
        throw std::system_error(err, std::generic_category(), "cannot write " + target);
    }
    return path;
}

// The failures that belong to one file; anything else is a fault that ends the run.
bool IsFileFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ImageDecodeException&) {
        return true;
    } catch (const WicException&) {
        return true;
    } catch (const std::system_error&) {
        return true;
    } catch (const IoError&) {
        return true;
    } catch (const std::invalid_argument&) {
        return true;
    } catch (const std::out_of_range&) {
        return true;
    } catch (const std::length_error&) {
        return true;
    } catch (const std::bad_alloc&) {
        // One oversized picture must not cost the results of all others.
        return true;
    } catch (...) {
        return false;
    }
}

std::string MessageOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

struct RunState {
    const std::vector<std::string>& Files;
    const BatchSettings& Settings;
    const BatchConverter::Progress& Progress;
    std::stop_token Cancel;
    SafeReplace::RecycleFn Recycle;  // only called under PlaceLock
    PartJournal& Journal;

    BatchResult Result;
    std::mutex ResultLock;
    // Under Replace, a placement (look at the target, recycle it, move the new file in) runs
    // whole under this lock: two workers writing one target would otherwise recycle each
    // other's fresh output between the look and the move, and the count of recycled files
    // would no longer match what went to the Trash.
    std::mutex PlaceLock;
    std::atomic<size_t> Next{0};
    std::atomic<int32_t> Done{0};
    std::atomic<bool> Stop{false};
    std::exception_ptr Fault;  // under ResultLock
};

void ConvertOne(RunState& s, const std::string& path) {
    const std::string name = FileNameOf(path);
    try {
        if (!BatchSettings::SuffixAllowed(s.Settings.Suffix))
            throw std::invalid_argument(std::string("The suffix cannot hold ") +
                                        BatchSettings::kSuffixRule + ".");
        const std::string wanted = BatchConverter::TargetFor(path, s.Settings);
        const std::optional<std::string> target =
            BatchConverter::ResolveTarget(path, wanted, s.Settings.Existing);
        if (!target) {
            std::lock_guard lock(s.ResultLock);
            s.Result.Skipped += 1;
            return;
        }
        std::vector<uint8_t> bytes;
        {
            const DecodedImage image = ImageDecoder::Decode(
                path, DecodeRequest{PictureLimits::MaxSide, PictureLimits::MaxSide});
            if (auto refusal = PictureLimits::RefusalFor(image))
                throw ImageDecodeException(*refusal);
            std::optional<std::vector<uint8_t>> exif;
            if (s.Settings.Options.Format == ExportFormat::Jpeg && s.Settings.Options.KeepMetadata)
                exif = ImageExporter::ReadExif(path);
            bytes = ImageExporter::Encode(
                image, s.Settings.Options,
                exif ? std::span<const uint8_t>(*exif) : std::span<const uint8_t>());
        }  // the decoded picture is freed before the file is written
        // The numbered name ResolveTarget saw free is only a forecast: other workers of this
        // run write outputs of the same name at once. The name is taken at the placement, the
        // first free number from the wanted name on, in one step.
        const bool numbered = *target != wanted;
        const fs::path folder = fs::path(wanted).parent_path();
        if (!folder.empty()) {
            std::error_code made;
            fs::create_directories(folder, made);
            if (made)
                throw IoError("Could not create the folder " + folder.string() + " (" +
                              made.message() + ").");
        }
        // Named after the name it is meant for, as the failures that name it are.
        const std::string part = WritePart(s.Journal, *target, bytes);
        PlaceResult placed;
        try {
            const bool replaces = s.Settings.Existing == ExistingFilePolicy::Replace && !numbered;
            // A clean-up after a kill places it the same way: at the wanted name when that is
            // free by then, else numbered beside it, never over the old file unless replacing.
            s.Journal.Finished(part, wanted, replaces);
            std::unique_lock placing(s.PlaceLock, std::defer_lock);
            if (replaces) placing.lock();
            placed = numbered ? SafeReplace::PlaceBeside(part, wanted)
                              : SafeReplace::Place(part, wanted, replaces ? s.Recycle : nullptr,
                                                   &s.Journal);
        } catch (...) {
            // A temporary that cannot be removed stays entered, for a later run to remove.
            if (::unlink(part.c_str()) == 0 || errno == ENOENT) s.Journal.Clear(part);
            throw;
        }
        s.Journal.Clear(part);
        std::error_code ec;
        const auto sizeIn = fs::file_size(path, ec);
        std::lock_guard lock(s.ResultLock);
        s.Result.Converted += 1;
        s.Result.BytesIn += ec ? 0 : static_cast<int64_t>(sizeIn);
        s.Result.BytesOut += static_cast<int64_t>(bytes.size());
        if (placed.Recycled) s.Result.Recycled += 1;
        // Under Skip and KeepBoth nothing was meant to be recycled: a target taken meanwhile by
        // another worker is simply numbered, not "could not be recycled".
        if (placed.Numbered && !numbered && s.Settings.Existing == ExistingFilePolicy::Replace)
            s.Result.Numbered += 1;
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        std::optional<std::string> message = BatchConverter::FileFailureMessage(failure);
        if (!message) throw;
        std::lock_guard lock(s.ResultLock);
        s.Result.Failed += 1;
        s.Result.Errors.emplace_back(path, std::move(*message));
    }
    const int32_t done = s.Done.fetch_add(1) + 1;
    if (s.Progress) s.Progress(done, static_cast<int32_t>(s.Files.size()), name);
}

void Worker(RunState& s) {
    while (!s.Stop.load() && !s.Cancel.stop_requested()) {
        const size_t index = s.Next.fetch_add(1);
        if (index >= s.Files.size()) return;
        try {
            ConvertOne(s, s.Files[index]);
        } catch (...) {
            std::lock_guard lock(s.ResultLock);
            if (!s.Fault) s.Fault = std::current_exception();
            s.Stop.store(true);
            return;
        }
    }
}

}  // namespace

std::optional<std::string> BatchConverter::FileFailureMessage(const std::exception_ptr& failure) {
    if (!failure || !IsFileFailure(failure)) return std::nullopt;
    return MessageOf(failure);
}

std::string BatchConverter::TargetFor(const std::string& path, const BatchSettings& settings) {
    std::string folder;
    if (settings.OutputFolder) {
        folder = *settings.OutputFolder;
    } else {
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos)
            folder = "converted";
        else
            folder = path.substr(0, slash + 1) + "converted";
    }
    const std::string file = FileNameOf(path);
    const std::string stem = file.substr(0, file.size() - ExtensionOf(file).size());
    const std::string name =
        stem + settings.Suffix + ExportFormats::Extension(settings.Options.Format);
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder + name;
}

std::optional<std::string> BatchConverter::ResolveTarget(const std::string& source,
                                                         const std::string& target,
                                                         ExistingFilePolicy existing) {
    const bool same = SameFile(source, target);
    if (!same) {
        if (!ExistsAt(target)) return target;
        if (existing == ExistingFilePolicy::Skip) return std::nullopt;
        if (existing == ExistingFilePolicy::Replace) {
            // Checked before any decoding: the file fails at once and nothing is touched.
            SafeReplace::CheckReplaceable(target);
            return target;
        }
    }
    // A full row of numbered names is a failure of this file, not a skip: the user asked for
    // an output and did not get one.
    return SafeReplace::FreeName(target);
}

BatchResult BatchConverter::Run(const std::vector<std::string>& files,
                                const BatchSettings& settings, const Progress& progress,
                                std::stop_token cancel, int32_t parallelism,
                                SafeReplace::RecycleFn recycle) {
    PartJournal journal;
    RunState s{files, settings, progress, cancel, nullptr, journal, {}, {}, {}, {}, {}, {}, {}};
    // Under Skip and KeepBoth no old file is ever offered to the trash (none: a numbered name).
    if (settings.Existing == ExistingFilePolicy::Replace) {
        s.Recycle =
            recycle ? std::move(recycle) : SafeReplace::RecycleFn(&SafeReplace::RecycleWithShell);
    }
    // A killed run leaves its temporaries behind, each up to a whole output in size, and
    // nothing else would ever remove them. Only what a run of ours entered in its journal goes;
    // a finished picture among them is put in place instead.
    s.Result.LeftoversRemoved +=
        PartJournal::RemoveLeftovers(PartJournal::DefaultFolder(), &SafeReplace::PlaceLeftover);
    const size_t workers =
        std::min<size_t>(static_cast<size_t>(std::max(1, parallelism)), files.size());
    if (workers <= 1) {
        Worker(s);
    } else {
        // Own threads rather than the pool's parallel loop: a file's own pixel loops inside the
        // encoder must still spread over the pool, which a nested parallel loop would forbid.
        std::vector<std::jthread> threads;
        threads.reserve(workers);
        for (size_t i = 0; i < workers; ++i)
            threads.emplace_back([&s] { Worker(s); });
    }
    if (s.Fault) std::rethrow_exception(s.Fault);
    if (cancel.stop_requested() && s.Next.load() < files.size()) s.Result.Cancelled = true;
    return std::move(s.Result);
}

}  // namespace lumora
