#include "reports/ReportJson.h"

#include "common/JsonText.h"

namespace lumora {

namespace {

// The keys in the order both forms write them.
struct Field {
    const char* key;
    ErrorReport::Text ErrorReport::*text;  // null for schema and utc
};

constexpr Field kTextFields[] = {
    {"id", &ErrorReport::Id},           {"kind", &ErrorReport::Kind},
    {"version", &ErrorReport::Version}, {"os", &ErrorReport::Os},
    {"runtime", &ErrorReport::Runtime}, {"gpu", &ErrorReport::Gpu},
    {"display", &ErrorReport::Display}, {"panels", &ErrorReport::Panels},
    {"error", &ErrorReport::Error},     {"stack", &ErrorReport::Stack},
    {"details", &ErrorReport::Details},
};

// (key, value) pairs in order: schema, id, kind, utc, then the other texts.
template <typename Emit>
void EachValue(const ErrorReport& r, JsonText::Escaping escaping, Emit emit) {
    emit("schema", std::to_string(r.Schema));
    emit("id", JsonText::QuoteOrNull(r.Id, escaping));
    emit("kind", JsonText::QuoteOrNull(r.Kind, escaping));
    emit("utc", JsonText::Quote(r.Utc.RoundTrip(), escaping));
    for (size_t i = 2; i < std::size(kTextFields); ++i)
        emit(kTextFields[i].key, JsonText::QuoteOrNull(r.*kTextFields[i].text, escaping));
}

}  // namespace

std::string StoredReportJson::Write(const ErrorReport& r) {
    std::string s = "{";
    bool first = true;
    EachValue(r, JsonText::Escaping::Conservative, [&](const char* key, const std::string& value) {
        s += first ? "\r\n  \"" : ",\r\n  \"";
        first = false;
        s += key;
        s += "\": ";
        s += value;
    });
    s += "\r\n}";
    return s;
}

std::string ReportJson::Write(const ErrorReport& r) {
    std::string s = "{";
    bool first = true;
    EachValue(r, JsonText::Escaping::Minimal, [&](const char* key, const std::string& value) {
        if (!first) s += ',';
        first = false;
        s += '"';
        s += key;
        s += "\":";
        s += value;
    });
    s += '}';
    return s;
}

std::optional<ErrorReport> StoredReportJson::Read(std::string_view text) {
    const JsonRead::Json doc = JsonRead::Parse(text);
    if (doc.is_null()) return std::nullopt;
    if (!doc.is_object()) throw JsonReadError("a stored report is not a JSON object");
    ErrorReport r;
    r.Schema = JsonRead::Int32(doc, "schema", 0);
    r.Utc = JsonRead::Time(doc, "utc", UtcTime());
    for (const Field& f : kTextFields)
        r.*f.text = JsonRead::Text(doc, f.key);
    return r;
}

}  // namespace lumora
