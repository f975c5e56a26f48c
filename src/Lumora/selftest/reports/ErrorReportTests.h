// The "reports" suite: error reports end to end without a network. Its check groups run in
// this order, sharing one data folder ("reports-data" in the scratch root) and one recorded
// report: scrubbing (once per private path of the table), recording, listing, preview and
// discard, sending to FakeServer, the size cap of the sent body, keeping and unusable folders.
#pragma once

#include <cstdint>
#include <string>

#include "net/Http.h"
#include "reports/ErrorReport.h"

namespace lumora {

class ErrorReportTests {
public:
    static void Run();

    // Stands in for the report server: keeps the last request's path, media type and body and
    // answers every request with `Status` and {"id":<the posted report's id>}.
    class FakeServer final : public IHttpHandler {
    public:
        explicit FakeServer(int32_t status) : Status(status) {}
        void Send(const HttpRequest& request, HttpReceiver& receiver,
                  std::chrono::milliseconds timeout, const CancelFlag* cancel) override;

        std::string Body;
        std::string Path;         // of the last request's address, without host and query
        std::string ContentType;  // its body's media type; empty when it names none
        int32_t Status;
    };

private:
    struct Names;
    static void Scrubbing(const Names& names, const std::string& privatePath,
                          const std::string& frame, const std::string& frameRest,
                          const std::string& label);
    static ErrorReport RecordListPreview(const std::string& data, const std::string& privatePath);
    static void Sending(const ErrorReport& r, const Names& names);
    static void SizeCap(const ErrorReport& r);
    static void Keeping(const std::string& data);
};

}  // namespace lumora
