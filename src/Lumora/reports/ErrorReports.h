// The store of error reports: turns a failure into an ErrorReport with every personal detail
// removed, keeps it as one file in the "reports" folder of the data folder (the newest 20 stay),
// and lists, previews and discards the stored ones. Nothing is ever sent from here.
//
// Files: named by the report's time "yyyyMMdd-HHmmssfff", "-", the first 8 digits of its id and
// ".json", so the ordinal order of names is the order of time; the content is the stored form
// (StoredReportJson) in UTF-8. Folders are made 0700 and files 0600: reports are the user's own.
// Only regular "*.json" files directly in the folder are listed, pruned, read or deleted, never
// links, pipes or folders of that name.
//
// Every operation may run on any thread; there are no locks. Files are written under another
// name and renamed into place, so a listing in another thread or process never reads half a
// report (and never deletes one as damaged).
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ThreadPool.h"
#include "reports/ErrorReport.h"

namespace lumora {

class CancelFlag;
class IHttpHandler;

struct PendingReport {
    std::string Path;  // full path of the report's file
    ErrorReport Report;
};

struct ErrorReports {
    static constexpr size_t kKeep = 20;
    // Lengths in UTF-16 code units, before "..." is added.
    static constexpr size_t kErrorLimit = 2000;
    static constexpr size_t kStackLimit = 16000;
    static constexpr size_t kDetailsLimit = 8000;
    // A report the program wrote is a few tens of kilobytes; a larger file is not read (and left
    // where it is).
    static constexpr int64_t kMaxFileBytes = 1 << 20;

    // Makes, stores and returns a report. `folder` is the data folder (reports go to its
    // "reports" folder, made when missing); `failure` may be null. Returns no report, and throws
    // nothing, when the store cannot be written: a data folder that is a file, unwritable or
    // holds NUL, a full disk.
    static std::optional<ErrorReport> Record(const std::string& folder, const std::string& kind,
                                             const std::exception_ptr& failure,
                                             const std::optional<std::string>& details,
                                             const std::string& gpu);

    // The stored reports, newest first. A damaged file (not a stored report) is deleted; a file
    // holding the document null, or over kMaxFileBytes, is skipped and left. Empty when there are
    // none or the folder cannot be read. Creates nothing.
    static std::vector<PendingReport> Pending(const std::string& folder);

    // Deletes one report file; failures are ignored (the report then stays in the list).
    static void Discard(const std::string& path);

    // The plain text the reports panel shows: lines ended by CR LF, no break after the last.
    static std::string Preview(const ErrorReport& report);
    // The one-line sentence for a kind; an unknown kind is its own sentence.
    static std::string Describe(std::string_view kind);
    // Scrubber::Current().Run: paths and names replaced by markers; no value gives empty text.
    static std::string Scrub(const std::optional<std::string>& text);

    // "reports" inside the data folder, joined by the POSIX rules.
    static std::string ReportsFolder(const std::string& dataFolder);
    // The report's file name.
    static std::string FileName(const ErrorReport& report);

    // [SECTION] Upload (ReportUpload.cpp)

    // The body's size cap, in UTF-8 bytes.
    static constexpr size_t kBodyCap = 60000;
    // The most of a server's answer that is read; a larger answer ends the send.
    static constexpr size_t kMaxAnswerBytes = 1 << 20;
    static constexpr std::chrono::milliseconds kSendLimit{30000};

    // The sent form (ReportJson) of the report, shortened until it fits kBodyCap: the stack
    // first, then the details, then the error, each to its longest start that fits with "..."
    // added, or to empty text when "..." alone does not fit. A text without a value counts as
    // empty. Returned even when it still does not fit (the ten other fields alone are too large).
    static std::string Body(const ErrorReport& report);
    // The first n UTF-16 units of a text, one fewer when the n-th starts a surrogate pair, and
    // "..."; n past the end keeps the whole text.
    static std::string Cut(std::string_view text, size_t n);

    // The report server built into the program (LUMORA_SERVER at build time); empty when the
    // build has none.
    static std::string Server();

    // Posts Body(report) to `server` (a base address: every trailing "/" is dropped and
    // "/v1/reports" added) and returns the server's id for the report: its answer's string
    // "id", or the report's own Id when the answer has none or null. Blocks: it runs in pool
    // jobs only. `transport` (not owned; null: the network) and `cancel` may be null; `limit`
    // covers the request and the whole answer. Throws HttpRequestException for a refused
    // address, a network failure, a status outside 200-299 and an oversize answer, and
    // JsonReadError for an answer that is not a JSON object with a string or null "id". Every
    // message is a sentence for the user.
    static std::string SendAsync(const ErrorReport& report, const std::string& server,
                                 IHttpHandler* transport = nullptr,
                                 const CancelFlag* cancel = nullptr,
                                 std::chrono::milliseconds limit = kSendLimit);

    // Sends on the pool through Background::Run and returns at once. On success it discards
    // the stored file and calls done("Sent, thank you. The server's id for it is " + the id's
    // first 8 characters + "."); on failure done("Could not send it: " + message + " The report
    // is still here."). Then always(). Both run on the pool thread. `transport` (tests) must
    // outlive the job; null sends over the network. The task ends after always().
    static Task<void> SendInBackground(const std::string& path, const ErrorReport& report,
                                       const std::string& server,
                                       std::function<void(const std::string&)> done,
                                       std::function<void()> always,
                                       IHttpHandler* transport = nullptr);
};

}  // namespace lumora
