// Index:
//   [SECTION] Text decoding   byte-order marks, UTF-16 and UTF-32 to UTF-8
//   [SECTION] Times           ISO 8601 parse and format in 100 ns ticks
//   [SECTION] Reader          a SAX handler that fills the record and skips unknown values
//   [SECTION] Writer          the fixed indented form
#include "base/SettingsJson.h"

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "common/Utf8Text.h"

namespace lumora {

namespace {

// [SECTION] Text decoding

uint32_t Unit(std::string_view b, size_t at, size_t width, bool bigEndian) {
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i) {
        const uint32_t byte = static_cast<unsigned char>(b[at + (bigEndian ? i : width - 1 - i)]);
        v = (v << 8) | byte;
    }
    return v;
}

std::string DecodeUtf16(std::string_view b, bool bigEndian) {
    if (b.size() % 2 != 0) throw SettingsFormatError("The UTF-16 text has an odd length.");
    std::string out;
    out.reserve(b.size());
    for (size_t i = 0; i < b.size(); i += 2) {
        uint32_t u = Unit(b, i, 2, bigEndian);
        if (u >= 0xDC00 && u <= 0xDFFF) throw SettingsFormatError("The UTF-16 text is damaged.");
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 2 >= b.size()) throw SettingsFormatError("The UTF-16 text is damaged.");
            const uint32_t low = Unit(b, i + 2, 2, bigEndian);
            if (low < 0xDC00 || low > 0xDFFF)
                throw SettingsFormatError("The UTF-16 text is damaged.");
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        AppendUtf8(out, u);
    }
    return out;
}

std::string DecodeUtf32(std::string_view b, bool bigEndian) {
    if (b.size() % 4 != 0) throw SettingsFormatError("The UTF-32 text has a broken length.");
    std::string out;
    out.reserve(b.size() / 2);
    for (size_t i = 0; i < b.size(); i += 4) {
        const uint32_t u = Unit(b, i, 4, bigEndian);
        if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF))
            throw SettingsFormatError("The UTF-32 text is damaged.");
        AppendUtf8(out, u);
    }
    return out;
}

bool StartsWith(std::string_view b, std::string_view prefix) {
    return b.substr(0, prefix.size()) == prefix;
}

// [SECTION] Reader

using Json = nlohmann::json;

// Fills a record from the parser's events. Values under unknown keys are skipped by depth
// counting, without building them, so a deeply nested value costs no stack and no memory.
class RecordReader {
public:
    UserSettings record;
    std::string error;

    // Scalar events: the setter for the pending key decides whether the kind fits.
    bool null() { return Scalar(Value{Kind::Null}); }
    bool boolean(bool v) { return Scalar(Value{Kind::Bool, v}); }
    bool number_integer(Json::number_integer_t v) {
        return Scalar(Value{Kind::Integer, false, static_cast<int64_t>(v)});
    }
    bool number_unsigned(Json::number_unsigned_t v) {
        // Only integers above the int64 range come here; none of them fits 32 bits.
        if (v > static_cast<uint64_t>(INT64_MAX)) return Scalar(Value{Kind::Other});
        return Scalar(Value{Kind::Integer, false, static_cast<int64_t>(v)});
    }
    bool number_float(Json::number_float_t, const Json::string_t&) {
        return Scalar(Value{Kind::Other});
    }
    bool string(Json::string_t& v) { return Scalar(Value{Kind::String, false, 0, &v}); }
    bool binary(Json::binary_t&) { return Scalar(Value{Kind::Other}); }

    bool start_object(std::size_t) {
        if (skip_ > 0) return ++skip_, true;
        switch (where_) {
            case Where::Start:
                where_ = Where::Top;
                return true;
            case Where::Top:
                if (key_ == "window") {
                    window_ = WindowSettings{};
                    where_ = Where::Window;
                    return true;
                }
                return Nested();
            case Where::Window:
                return Nested();
            case Where::Done:
                break;
        }
        return Fail("Unexpected object.");
    }
    bool end_object() {
        if (skip_ > 0) return --skip_, true;
        if (where_ == Where::Window) {
            record.Window = window_;
            where_ = Where::Top;
        } else {
            where_ = Where::Done;
        }
        return true;
    }
    bool start_array(std::size_t) {
        if (skip_ > 0) return ++skip_, true;
        if (where_ == Where::Start) return Fail("The settings are not a JSON object.");
        return Nested();
    }
    bool end_array() {
        if (skip_ > 0) --skip_;  // arrays only ever appear inside skipped values
        return true;
    }
    bool key(Json::string_t& k) {
        if (skip_ == 0) key_ = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        return Fail(e.what());
    }

private:
    enum class Where { Start, Top, Window, Done };
    enum class Kind { Null, Bool, Integer, String, Other };
    struct Value {
        Kind kind;
        bool flag = false;
        int64_t integer = 0;
        const std::string* text = nullptr;
    };

    Where where_ = Where::Start;
    std::string key_;
    int64_t skip_ = 0;
    WindowSettings window_;

    bool Fail(std::string message) {
        if (error.empty()) error = std::move(message);
        return false;
    }
    bool Wrong() { return Fail("The value of \"" + key_ + "\" has the wrong type."); }

    // An object or array as a value: only unknown keys may hold one.
    bool Nested() {
        if (Known()) return Wrong();
        skip_ = 1;
        return true;
    }

    bool Known() const {
        static constexpr std::string_view top[] = {"version",      "fit",
                                                   "sort",         "sortDescending",
                                                   "wrap",         "checkerboard",
                                                   "texelGrid",    "wheel",
                                                   "filtering",    "hideBarInFullscreen",
                                                   "autoUpdate",   "lastUpdateCheckUtc",
                                                   "updateAnswer", "lastReportNotice",
                                                   "window"};
        static constexpr std::string_view window[] = {"x",      "y",         "width",
                                                      "height", "maximized", "screenCoordinates"};
        if (where_ == Where::Window) {
            for (auto k : window)
                if (k == key_) return true;
        } else {
            for (auto k : top)
                if (k == key_) return true;
        }
        return false;
    }

    bool Int(const Value& v, int32_t& field) {
        if (v.kind != Kind::Integer || v.integer < INT32_MIN || v.integer > INT32_MAX)
            return Wrong();
        field = static_cast<int32_t>(v.integer);
        return true;
    }
    bool Bool(const Value& v, bool& field) {
        if (v.kind != Kind::Bool) return Wrong();
        field = v.flag;
        return true;
    }
    // A null text of the list settings and the answer becomes empty: Normalize replaces it by
    // the default exactly as it would replace a null.
    bool Text(const Value& v, std::string& field) {
        if (v.kind == Kind::Null) {
            field.clear();
            return true;
        }
        if (v.kind != Kind::String) return Wrong();
        field = *v.text;
        return true;
    }
    bool Text(const Value& v, std::optional<std::string>& field) {
        if (v.kind == Kind::Null) {
            field.reset();
            return true;
        }
        if (v.kind != Kind::String) return Wrong();
        field = *v.text;
        return true;
    }

    bool Scalar(const Value& v) {
        if (skip_ > 0) return true;
        if (where_ == Where::Start) {
            if (v.kind != Kind::Null) return Fail("The settings are not a JSON object.");
            where_ = Where::Done;  // the document null: the default record
            return true;
        }
        if (where_ == Where::Window) {
            WindowSettings& w = window_;
            if (key_ == "x") return Int(v, w.X);
            if (key_ == "y") return Int(v, w.Y);
            if (key_ == "width") return Int(v, w.Width);
            if (key_ == "height") return Int(v, w.Height);
            if (key_ == "maximized") return Bool(v, w.Maximized);
            if (key_ == "screenCoordinates") return Bool(v, w.ScreenCoordinates);
            return true;
        }
        UserSettings& s = record;
        if (key_ == "version") return Int(v, s.Version);
        if (key_ == "fit") return Text(v, s.Fit);
        if (key_ == "sort") return Text(v, s.Sort);
        if (key_ == "sortDescending") return Bool(v, s.SortDescending);
        if (key_ == "wrap") return Bool(v, s.Wrap);
        if (key_ == "checkerboard") return Bool(v, s.Checkerboard);
        if (key_ == "texelGrid") return Bool(v, s.TexelGrid);
        if (key_ == "wheel") return Text(v, s.Wheel);
        if (key_ == "filtering") return Text(v, s.Filtering);
        if (key_ == "hideBarInFullscreen") return Bool(v, s.HideBarInFullscreen);
        if (key_ == "autoUpdate") return Bool(v, s.AutoUpdate);
        if (key_ == "updateAnswer") return Text(v, s.UpdateAnswer);
        if (key_ == "lastReportNotice") return Text(v, s.LastReportNotice);
        if (key_ == "lastUpdateCheckUtc") {
            if (v.kind == Kind::Null) {
                s.LastUpdateCheckUtc.reset();
                return true;
            }
            if (v.kind != Kind::String) return Wrong();
            s.LastUpdateCheckUtc = SettingsJson::ParseTime(*v.text);
            return s.LastUpdateCheckUtc ? true : Fail("\"lastUpdateCheckUtc\" is not a time.");
        }
        if (key_ == "window") {
            if (v.kind != Kind::Null) return Wrong();
            s.Window.reset();
            return true;
        }
        return true;  // an unknown key's scalar
    }
};

// [SECTION] Writer

void AppendQuoted(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c == '\n') {
                out += "\\n";
            } else if (c == '\r') {
                out += "\\r";
            } else if (c == '\t') {
                out += "\\t";
            } else if (c < 0x20 || c == 0x7F) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        // Multi-byte UTF-8 passes through; a broken sequence (a text that did not come from a
        // file) becomes U+FFFD, so the file stays readable and the other settings survive.
        AppendUtf8(out, NextCodePoint(s, i));
    }
    out += '"';
}

class Writer {
public:
    std::string out;

    void Close(int level) {
        out += "\r\n";
        out.append(static_cast<size_t>(level) * 2, ' ');
        out += "}";
        first_ = false;
    }
    void Key(int level, std::string_view key) {
        out += first_ ? "\r\n" : ",\r\n";
        first_ = false;
        out.append(static_cast<size_t>(level) * 2, ' ');
        AppendQuoted(out, key);
        out += ": ";
    }
    void StartObject() {
        out += "{";
        first_ = true;
    }
    void Int(int level, std::string_view key, int32_t v) {
        Key(level, key);
        out += std::to_string(v);
    }
    void Bool(int level, std::string_view key, bool v) {
        Key(level, key);
        out += v ? "true" : "false";
    }
    void Text(int level, std::string_view key, const std::optional<std::string>& v) {
        Key(level, key);
        if (v)
            AppendQuoted(out, *v);
        else
            out += "null";
    }
    void Null(int level, std::string_view key) {
        Key(level, key);
        out += "null";
    }

private:
    bool first_ = true;
};

}  // namespace

std::string SettingsJson::DecodeText(std::string_view b) {
    if (StartsWith(b, "\xEF\xBB\xBF")) return std::string(b.substr(3));
    // UTF-32 marks first: the UTF-32LE mark begins with the UTF-16LE one.
    if (StartsWith(b, std::string_view("\xFF\xFE\0\0", 4))) return DecodeUtf32(b.substr(4), false);
    if (StartsWith(b, std::string_view("\0\0\xFE\xFF", 4))) return DecodeUtf32(b.substr(4), true);
    if (StartsWith(b, "\xFF\xFE")) return DecodeUtf16(b.substr(2), false);
    if (StartsWith(b, "\xFE\xFF")) return DecodeUtf16(b.substr(2), true);
    return std::string(b);
}

// Times are kept in 100 ns ticks, so the seven fraction digits of the file round-trip
// exactly; the text form is the one error reports use too.
std::optional<UtcTime> SettingsJson::ParseTime(std::string_view s) {
    return UtcTime::Parse(s);
}

std::string SettingsJson::FormatTime(UtcTime t) {
    return t.RoundTrip();
}

UserSettings SettingsJson::Read(std::string_view bytes) {
    const std::string text = DecodeText(bytes);
    // The parser takes a NUL byte for the end of the input, so "{}\0junk" would pass as one
    // document. JSON text never holds a raw NUL (inside texts it is escaped).
    if (text.find('\0') != std::string::npos)
        throw SettingsFormatError("The settings hold a NUL byte.");
    RecordReader reader;
    const bool ok =
        Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json,
                        /*strict=*/true, /*ignore_comments=*/false);
    if (!ok) throw SettingsFormatError(reader.error.empty() ? "Not valid JSON." : reader.error);
    return std::move(reader.record);
}

std::string SettingsJson::Write(const UserSettings& s) {
    Writer w;
    w.StartObject();
    w.Int(1, "version", s.Version);
    w.Text(1, "fit", s.Fit);
    w.Text(1, "sort", s.Sort);
    w.Bool(1, "sortDescending", s.SortDescending);
    w.Bool(1, "wrap", s.Wrap);
    w.Bool(1, "checkerboard", s.Checkerboard);
    w.Bool(1, "texelGrid", s.TexelGrid);
    w.Text(1, "wheel", s.Wheel);
    w.Text(1, "filtering", s.Filtering);
    w.Bool(1, "hideBarInFullscreen", s.HideBarInFullscreen);
    w.Bool(1, "autoUpdate", s.AutoUpdate);
    if (s.LastUpdateCheckUtc)
        w.Text(1, "lastUpdateCheckUtc", FormatTime(*s.LastUpdateCheckUtc));
    else
        w.Null(1, "lastUpdateCheckUtc");
    w.Text(1, "updateAnswer", s.UpdateAnswer);
    w.Text(1, "lastReportNotice", s.LastReportNotice);
    if (s.Window) {
        const WindowSettings& win = *s.Window;
        w.Key(1, "window");
        w.StartObject();
        w.Int(2, "x", win.X);
        w.Int(2, "y", win.Y);
        w.Int(2, "width", win.Width);
        w.Int(2, "height", win.Height);
        w.Bool(2, "maximized", win.Maximized);
        w.Bool(2, "screenCoordinates", win.ScreenCoordinates);
        w.Close(1);
    } else {
        w.Null(1, "window");
    }
    w.Close(0);
    return std::move(w.out);
}

}  // namespace lumora
