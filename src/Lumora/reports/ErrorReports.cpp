#include "reports/ErrorReports.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <system_error>

#include "base/AppVersion.h"
#include "common/Errors.h"
#include "common/FileWrite.h"
#include "common/Utf8Text.h"
#include "reports/ReportJson.h"
#include "reports/Scrub.h"
#include "reports/SystemFacts.h"

namespace lumora {

namespace {

// [SECTION] Files and folders

bool EndsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

[[noreturn]] void Fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// mkdir -p with private folders. A part that exists must be a folder (or a link to one).
void MakeFolders(const std::string& path) {
    if (path.find('\0') != std::string::npos) Fail(EINVAL, "a folder name holds NUL");
    std::string part;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        part = path.substr(0, next);
        pos = next + 1;
        if (part.empty() || EndsWith(part, "/")) continue;  // the root, or a doubled slash
        if (::mkdir(part.c_str(), 0700) == 0) continue;
        const int err = errno;
        struct stat st {};
        if (err == EEXIST && ::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        Fail(err == EEXIST ? ENOTDIR : err, "cannot create " + part);
    }
}

struct Folder {
    DIR* dir = nullptr;
    ~Folder() {
        if (dir) ::closedir(dir);
    }
};

// The names of the regular "*.json" files directly in the open folder, greatest first (the
// ordinal order of full paths, which share the folder). ENOENT between listing and stat means
// the file went; it is left out.
std::vector<std::string> ListReports(DIR* dir) {
    std::vector<std::string> names;
    const int fd = ::dirfd(dir);
    errno = 0;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (!EndsWith(name, ".json")) continue;
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            Fail(errno, "cannot examine " + name);
        }
        if (S_ISREG(st.st_mode)) names.push_back(name);
        errno = 0;
    }
    if (errno != 0) Fail(errno, "cannot list the reports");
    std::sort(names.begin(), names.end(), std::greater<>());
    return names;
}

// Deletes a file of the open folder; one that is already gone is no error.
void DeleteReport(DIR* dir, const std::string& name) {
    if (::unlinkat(::dirfd(dir), name.c_str(), 0) != 0 && errno != ENOENT)
        Fail(errno, "cannot delete " + name);
}

enum class ReadOutcome { Read, Gone, Skipped };

// The whole file, when it is a regular file of at most kMaxFileBytes.
ReadOutcome ReadReportFile(DIR* dir, const std::string& name, std::string& bytes) {
    // O_NOFOLLOW: a link planted since the listing is not followed; O_NONBLOCK: nor does a pipe
    // put in its place hold the listing up.
    const int fd = ::openat(::dirfd(dir), name.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return ReadOutcome::Gone;
        if (errno == ELOOP) return ReadOutcome::Skipped;
        Fail(errno, "cannot open " + name);
    }
    std::unique_ptr<int, void (*)(int*)> guard(new int(fd), [](int* f) {
        ::close(*f);
        delete f;
    });
    struct stat st {};
    if (::fstat(fd, &st) != 0) Fail(errno, "cannot examine " + name);
    if (!S_ISREG(st.st_mode) || st.st_size > ErrorReports::kMaxFileBytes)
        return ReadOutcome::Skipped;
    bytes.clear();
    bytes.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(errno, "cannot read " + name);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
        // A file that grew past the limit while being read is treated as the large file it is.
        if (static_cast<int64_t>(bytes.size()) > ErrorReports::kMaxFileBytes)
            return ReadOutcome::Skipped;
    }
    return ReadOutcome::Read;
}

// [SECTION] Record

// Reports made within one millisecond would share the stamp that orders their names, and the
// random part of the name would then decide which is "newest". Each report's time therefore
// steps past the last stamped one made by this process.
UtcTime NextReportTime() {
    static std::atomic<int64_t> lastMs{0};
    UtcTime now = UtcTime::Now();
    int64_t ms = now.Ticks() / UtcTime::kTicksPerMillisecond;
    int64_t last = lastMs.load();
    for (;;) {
        const int64_t use = ms > last ? ms : last + 1;
        if (lastMs.compare_exchange_weak(last, use)) {
            return use == ms ? now : UtcTime::FromTicks(use * UtcTime::kTicksPerMillisecond);
        }
    }
}

std::string Limit(std::string text, size_t units) {
    if (Utf16Length(text) <= units) return text;
    return CutUtf16(text, units) + "...";
}

std::string FailureMessage(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (...) {
        return DescribeCurrentException();
    }
}

void Prune(const std::string& reportsFolder) {
    Folder f;
    f.dir = ::opendir(reportsFolder.c_str());
    if (!f.dir) Fail(errno, "cannot list " + reportsFolder);
    const std::vector<std::string> names = ListReports(f.dir);
    for (size_t i = ErrorReports::kKeep; i < names.size(); ++i)
        DeleteReport(f.dir, names[i]);
}

}  // namespace

std::string ErrorReports::ReportsFolder(const std::string& dataFolder) {
    return Join(dataFolder, "reports");
}

std::string ErrorReports::FileName(const ErrorReport& report) {
    return report.Utc.Stamp() + "-" + report.Id.value_or("").substr(0, 8) + ".json";
}

std::optional<ErrorReport> ErrorReports::Record(const std::string& folder, const std::string& kind,
                                                const std::exception_ptr& failure,
                                                const std::optional<std::string>& details,
                                                const std::string& gpu) {
    try {
        ErrorReport r;
        r.Schema = 1;
        r.Id = SystemFacts::NewId();
        r.Kind = ValidUtf8(kind);
        r.Utc = NextReportTime();
        r.Version = "Lumora " + AppVersion::Number();
        r.Os = SystemFacts::Os();
        r.Runtime = SystemFacts::Runtime();
        r.Gpu = ValidUtf8(gpu);
        r.Display = std::string();
        r.Panels = std::string();
        r.Error = failure ? Limit(Scrub(FailureMessage(failure)), kErrorLimit) : std::string();
        r.Stack = failure ? Limit(Scrub(DescribeFailure(failure)), kStackLimit) : std::string();
        r.Details = Limit(Scrub(details), kDetailsLimit);

        if (folder.find('\0') != std::string::npos) return std::nullopt;
        const std::string reports = ReportsFolder(folder);
        MakeFolders(reports);
        WriteFileReplacing(Join(reports, FileName(r)), StoredReportJson::Write(r), 0600);
        Prune(reports);
        return r;
    } catch (...) {
        // The callers are failure paths themselves (the crash handler, the window opener): a
        // report that cannot be stored must not add a failure of its own. Nor is a report kept
        // whose texts could not be scrubbed (the scrubber's library missing): unscrubbed, it
        // might carry the user's paths and names.
        return std::nullopt;
    }
}

std::vector<PendingReport> ErrorReports::Pending(const std::string& folder) {
    std::vector<PendingReport> out;
    if (folder.find('\0') != std::string::npos) return out;
    try {
        const std::string reports = ReportsFolder(folder);
        Folder f;
        f.dir = ::opendir(reports.c_str());
        if (!f.dir) return out;
        std::string bytes;
        for (const std::string& name : ListReports(f.dir)) {
            if (ReadReportFile(f.dir, name, bytes) != ReadOutcome::Read) continue;
            std::optional<ErrorReport> report;
            try {
                report = StoredReportJson::Read(DecodeTextFile(bytes));
            } catch (const JsonReadError&) {
                DeleteReport(f.dir, name);  // damaged
                continue;
            }
            if (report) out.push_back(PendingReport{Join(reports, name), std::move(*report)});
        }
    } catch (const std::system_error&) {
        // An unreadable folder or file: the panel shows no reports rather than some of them.
        out.clear();
    }
    return out;
}

void ErrorReports::Discard(const std::string& path) {
    if (path.find('\0') != std::string::npos || !EndsWith(path, ".json")) return;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    ::unlink(path.c_str());  // a failure leaves the report in the list
}

// [SECTION] Preview and scrubbing

std::string ErrorReports::Describe(std::string_view kind) {
    if (kind == "fatal") return "Lumora closed because of an error";
    if (kind == "drawing") return "something failed to draw; Lumora kept running";
    if (kind == "background") return "Lumora closed because of an error in background work";
    if (kind == "graphics") return "the graphics device could not be recovered";
    return std::string(kind);
}

std::string ErrorReports::Preview(const ErrorReport& r) {
    // Texts from a file written elsewhere may be missing: they read as empty.
    auto text = [](const ErrorReport::Text& t) { return t.value_or(std::string()); };
    const char* nl = "\r\n";
    std::string s = "What happened: " + Describe(text(r.Kind));
    s += nl + ("When: " + r.Utc.LocalText());
    s += nl + ("Program: " + text(r.Version));
    s += nl + ("System: " + text(r.Os) + ", " + text(r.Runtime));
    if (!text(r.Gpu).empty()) s += nl + ("Graphics: " + text(r.Gpu));
    if (!text(r.Error).empty()) s += nl + (nl + ("Error: " + text(r.Error)));
    if (!text(r.Details).empty()) s += nl + (nl + text(r.Details));
    if (!text(r.Stack).empty()) s += nl + (nl + ("Where in Lumora:" + (nl + text(r.Stack))));
    s += nl + (nl + ("Report id: " + text(r.Id) + " (random, for this report only)"));
    return s;
}

std::string ErrorReports::Scrub(const std::optional<std::string>& text) {
    if (!text || text->empty()) return {};
    return Scrubber::Current().Run(*text);
}

}  // namespace lumora
