// The two JSON forms of an ErrorReport. Both hold the same thirteen keys in the same order and
// read back to the same record:
//  - StoredReportJson: the report files. Indented by two blanks, CR LF line ends, no final line
//    break, and conservative escaping (everything outside printable ASCII and " < > & ' + ` as
//    \u escapes), so a file survives any editor, mail or web page it is pasted into.
//  - ReportJson: the upload body. Compact with minimal escaping: raw UTF-8 costs a path marker
//    or an accented letter no six-byte escapes against the upload's size cap.
// Only the stored form is ever read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/JsonRead.h"
#include "reports/ErrorReport.h"

namespace lumora {

struct StoredReportJson {
    static std::string Write(const ErrorReport& report);
    // The document null reads as no record. Keys match exactly; unknown keys are ignored and an
    // absent key leaves its property empty (no text, schema 0, the earliest moment). Throws
    // JsonReadError for anything else that is not a stored report: malformed JSON, comments,
    // trailing commas or text, a document that is not an object, a value of the wrong type.
    static std::optional<ErrorReport> Read(std::string_view text);
};

struct ReportJson {
    static std::string Write(const ErrorReport& report);
};

}  // namespace lumora
