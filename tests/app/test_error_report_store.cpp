// The report store: recording, keeping the newest 20, listing with damaged and foreign files,
// discarding, the preview, and the crash path that records a fatal report.
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/Program.h"
#include "common/Errors.h"
#include "common/StackTrace.h"
#include "decode/ImageDecoder.h"
#include "reports/ErrorReports.h"
#include "reports/ReportJson.h"
#include "reports/Scrub.h"
#include "support/ScopedEnv.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

// Whether the ELF file holds DWARF line tables (a build with -g or -g1): only then can frames
// name their source file and line. Read from the section headers, not from the frames the
// store writes, which are what the test checks.
bool HasLineTables(const char* path) {
    std::ifstream in(path, std::ios::binary);
    Elf64_Ehdr header{};
    if (!in.read(reinterpret_cast<char*>(&header), sizeof header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return false;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    in.seekg(static_cast<std::streamoff>(header.e_shoff));
    if (sections.empty() || header.e_shstrndx >= sections.size() ||
        !in.read(reinterpret_cast<char*>(sections.data()),
                 static_cast<std::streamsize>(sections.size() * sizeof(Elf64_Shdr))))
        return false;
    const Elf64_Shdr& names = sections[header.e_shstrndx];
    std::string table(names.sh_size, '\0');
    in.seekg(static_cast<std::streamoff>(names.sh_offset));
    if (!in.read(table.data(), static_cast<std::streamsize>(table.size()))) return false;
    for (const Elf64_Shdr& s : sections)
        if (s.sh_name < table.size() && std::strcmp(table.c_str() + s.sh_name, ".debug_line") == 0)
            return s.sh_size > 0;
    return false;
}

class ErrorReportStore : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumora-reports-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
        data_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(data_, ec);
    }

    std::string Reports() const { return data_ + "/reports"; }

    static void WriteFile(const std::string& path, const std::string& bytes) {
        std::ofstream f(path, std::ios::binary);
        f << bytes;
    }
    static std::string ReadFile(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(Reports()))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string data_;
};

bool IsLowerHex(const std::string& s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

TEST_F(ErrorReportStore, RecordWritesOnePrivateFile) {
    const std::string details(8001, 'd');
    const auto r = ErrorReports::Record(data_, "window", nullptr, details, "Test GPU");
    ASSERT_TRUE(r);
    EXPECT_EQ(1, r->Schema);
    ASSERT_TRUE(r->Id);
    EXPECT_EQ(32u, r->Id->size());
    EXPECT_TRUE(IsLowerHex(*r->Id));
    EXPECT_EQ('4', (*r->Id)[12]);  // version 4
    EXPECT_EQ("window", r->Kind);
    EXPECT_EQ(0u, r->Version->rfind("Lumora ", 0));
    EXPECT_EQ(0u, r->Os->rfind("Linux ", 0));
    EXPECT_EQ(0u, r->Runtime->rfind("glibc ", 0));
    EXPECT_EQ("Test GPU", r->Gpu);
    EXPECT_EQ("", r->Display);
    EXPECT_EQ("", r->Panels);
    EXPECT_EQ("", r->Error);
    EXPECT_EQ("", r->Stack);
    EXPECT_EQ(std::string(8000, 'd') + "...", r->Details);

    const std::string name = r->Utc.Stamp() + "-" + r->Id->substr(0, 8) + ".json";
    ASSERT_EQ(std::vector<std::string>{name}, Names());
    EXPECT_EQ(StoredReportJson::Write(*r), ReadFile(Reports() + "/" + name));
    struct stat st {};
    ASSERT_EQ(0, ::stat((Reports() + "/" + name).c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    ASSERT_EQ(0, ::stat(Reports().c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
}

TEST_F(ErrorReportStore, RecordTakesTheFailureWithItsInnerFailureAndFrames) {
    std::exception_ptr failure;
    try {
        ImageDecoder::Decode("/nonexistent/private holiday.png", DecodeRequest{});
    } catch (...) {
        failure = std::current_exception();
    }
    ASSERT_TRUE(failure);
    const auto r = ErrorReports::Record(data_, "fatal", failure, std::nullopt, "");
    ASSERT_TRUE(r);
    EXPECT_EQ(0u, r->Error->rfind("ImageDecodeException: ", 0)) << *r->Error;
    EXPECT_EQ(std::string::npos, r->Error->find("holiday"));
    EXPECT_EQ(std::string::npos, r->Stack->find("holiday"));
    EXPECT_EQ(0u, r->Stack->rfind(*r->Error, 0)) << *r->Stack;
    // Every build names the decoder's own frame, by its symbol at least.
    EXPECT_NE(std::string::npos, r->Stack->find("\n   at lumora::ImageDecoder::Decode("))
        << *r->Stack;
    // A build with line tables names its source too, and keeps only the path below src.
    if (HasLineTables("/proc/self/exe")) {
        EXPECT_NE(std::string::npos, r->Stack->find(" in src/Lumora.Engine/")) << *r->Stack;
        EXPECT_NE(std::string::npos, r->Stack->find(":line ")) << *r->Stack;
    }
    EXPECT_EQ(std::string::npos, r->Stack->find("/work")) << *r->Stack;
}

// A library's exception (a failed file write) has no frames of its own; the report takes the
// ones the throw hook kept, as the crash file does.
TEST_F(ErrorReportStore, ALibraryFailureTakesItsThrowSiteFrames) {
    std::exception_ptr failure;
    try {
        throw std::system_error(ENOENT, std::generic_category(), "cannot write o.json");
    } catch (const std::exception& e) {
        RememberThrowSite(dynamic_cast<const void*>(&e), StackTrace::Capture());
        failure = std::current_exception();
    }
    const auto r = ErrorReports::Record(data_, "fatal", failure, std::nullopt, "");
    ASSERT_TRUE(r);
    EXPECT_EQ(0u, r->Stack->rfind(*r->Error + "\n   at ", 0)) << *r->Stack;
}

TEST_F(ErrorReportStore, NestedFailuresAreDescribedInside) {
    std::exception_ptr failure;
    try {
        try {
            throw Error("inner cause");
        } catch (...) {
            std::throw_with_nested(std::runtime_error("outer"));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    const auto r = ErrorReports::Record(data_, "fatal", failure, std::nullopt, "");
    ASSERT_TRUE(r);
    EXPECT_EQ("std::runtime_error: outer", r->Error);
    EXPECT_EQ(0u, r->Stack->rfind("std::runtime_error: outer\n ---> Error: inner cause\n   at ", 0))
        << *r->Stack;
}

TEST_F(ErrorReportStore, KeepsTheNewestTwentyInTheOrderMade) {
    // A file the program did not write counts like any other.
    fs::create_directories(Reports());
    WriteFile(Reports() + "/00000000-000000000-foreign.json", "{}");
    std::vector<std::string> ids;
    for (int i = 0; i < 30; ++i) {
        // Many of these fall into one millisecond: their names must still sort as they were made.
        const auto r = ErrorReports::Record(data_, "fatal", nullptr, std::nullopt, "");
        ASSERT_TRUE(r);
        ids.push_back(*r->Id);
    }
    EXPECT_EQ(20u, Names().size());
    EXPECT_FALSE(fs::exists(Reports() + "/00000000-000000000-foreign.json"));
    const auto pending = ErrorReports::Pending(data_);
    ASSERT_EQ(20u, pending.size());
    for (size_t i = 0; i < 20; ++i)
        EXPECT_EQ(ids[29 - i], pending[i].Report.Id) << i;
}

TEST_F(ErrorReportStore, UnusableDataFoldersGiveNoReport) {
    WriteFile(data_ + "/file", "x");
    fs::create_directories(data_ + "/blocked");
    WriteFile(data_ + "/blocked/reports", "x");
    const std::string folders[] = {
        data_ + "/file",                    // a file, not a folder
        data_ + "/file/below",              // below a file
        data_ + "/blocked",                 // its reports folder is a file
        std::string("no\0pe", 5),           // holds NUL
        "/proc/lumora-cannot-create-this",  // cannot be created, even by root
    };
    for (const std::string& folder : folders) {
        std::optional<ErrorReport> r;
        EXPECT_NO_THROW(r = ErrorReports::Record(folder, "fatal", nullptr, std::nullopt, ""));
        EXPECT_FALSE(r) << folder;
        EXPECT_TRUE(ErrorReports::Pending(folder).empty());
    }
}

TEST_F(ErrorReportStore, PendingListsGoodReportsAndDropsOnlyDamagedOnes) {
    EXPECT_TRUE(ErrorReports::Pending(data_).empty());
    EXPECT_FALSE(fs::exists(Reports()));  // listing creates nothing

    const auto older = ErrorReports::Record(data_, "fatal", nullptr, std::nullopt, "");
    ::usleep(1100 * 1000);  // a second apart
    const auto newer = ErrorReports::Record(data_, "drawing", nullptr, std::nullopt, "");
    ASSERT_TRUE(older && newer);

    ErrorReport foreign = *older;
    foreign.Id = "feedfacefeedfacefeedfacefeedface";
    const std::string text = StoredReportJson::Write(foreign);
    std::string utf16le = "\xFF\xFE";
    for (char c : text)
        utf16le += std::string{c, '\0'};
    std::string utf32be = "\x00\x00\xFE\xFF";
    utf32be.assign("\x00\x00\xFE\xFF", 4);
    for (char c : text)
        utf32be += std::string{'\0', '\0', '\0', c};
    std::string noMark;
    for (char c : text)
        noMark += std::string{c, '\0'};

    struct FileCase {
        const char* name;
        std::string content;
        bool listed, kept;
    } files[] = {
        {"99999999-999999-broken.json", "{ not json", false, false},
        {"99999999-empty.json", "", false, false},
        {"99999999-mistyped.json", "{\"schema\": \"1\"}", false, false},
        {"99999999-utf16-without-mark.json", noMark, false, false},
        {"99999999-null.json", "null", false, true},
        {"99999999-huge.json", "{\"details\": \"" + std::string(1 << 20, 'x') + "\"}", false, true},
        {"00000001-utf8-mark.json", "\xEF\xBB\xBF" + text, true, true},
        {"00000002-utf16-mark.json", utf16le, true, true},
        {"00000003-utf32-mark.json", utf32be, true, true},
        {"99999999-not-a-report.txt", "{ not json", false, true},
    };
    for (const FileCase& f : files)
        WriteFile(Reports() + "/" + f.name, f.content);
    // Things named like reports that are not regular files are neither read nor deleted.
    ASSERT_EQ(0, ::mkfifo((Reports() + "/99999999-fifo.json").c_str(), 0600));
    fs::create_directories(Reports() + "/99999999-folder.json");
    WriteFile(data_ + "/elsewhere.json", "{ not json");
    fs::create_symlink(data_ + "/elsewhere.json", Reports() + "/99999999-link.json");

    const auto pending = ErrorReports::Pending(data_);
    std::vector<std::string> listed;
    for (const auto& p : pending)
        listed.push_back(fs::path(p.Path).filename());
    const std::vector<std::string> expected = {
        fs::path(ErrorReports::FileName(*newer)), fs::path(ErrorReports::FileName(*older)),
        "00000003-utf32-mark.json", "00000002-utf16-mark.json", "00000001-utf8-mark.json"};
    EXPECT_EQ(expected, listed);
    ASSERT_EQ(5u, pending.size());
    EXPECT_EQ(*newer, pending[0].Report);
    EXPECT_EQ(*older, pending[1].Report);
    EXPECT_EQ(Reports() + "/" + ErrorReports::FileName(*newer), pending[0].Path);
    for (size_t i = 2; i < 5; ++i)
        EXPECT_EQ(foreign, pending[i].Report) << listed[i];
    for (const FileCase& f : files)
        EXPECT_EQ(f.kept, fs::exists(Reports() + "/" + f.name)) << f.name;
    EXPECT_TRUE(fs::is_fifo(Reports() + "/99999999-fifo.json"));
    EXPECT_TRUE(fs::is_directory(Reports() + "/99999999-folder.json"));
    EXPECT_TRUE(fs::is_symlink(Reports() + "/99999999-link.json"));
    EXPECT_EQ("{ not json", ReadFile(data_ + "/elsewhere.json"));
}

TEST_F(ErrorReportStore, DiscardDeletesOnlyReportFiles) {
    const auto r = ErrorReports::Record(data_, "fatal", nullptr, std::nullopt, "");
    ASSERT_TRUE(r);
    const std::string path = Reports() + "/" + ErrorReports::FileName(*r);
    WriteFile(data_ + "/keep.json", "{}");
    fs::create_symlink(data_ + "/keep.json", Reports() + "/link.json");
    WriteFile(Reports() + "/notes.txt", "x");

    ErrorReports::Discard(Reports() + "/link.json");
    ErrorReports::Discard(Reports() + "/notes.txt");
    ErrorReports::Discard(path);
    ErrorReports::Discard(path);  // already gone: no error
    ErrorReports::Discard(std::string("a\0b.json", 8));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::is_symlink(Reports() + "/link.json"));
    EXPECT_TRUE(fs::exists(data_ + "/keep.json"));
    EXPECT_TRUE(fs::exists(Reports() + "/notes.txt"));
    EXPECT_TRUE(ErrorReports::Pending(data_).empty());
}

TEST_F(ErrorReportStore, PreviewLinesAndDescribeSentences) {
    ErrorReport r;
    r.Schema = 1;
    r.Id = "0123456789abcdef0123456789abcdef";
    r.Kind = "fatal";
    r.Utc = UtcTime::FromParts(2026, 3, 4, 5, 6, 7);
    r.Version = "Lumora 1.2.3";
    r.Os = "Linux 6.1.0.0";
    r.Runtime = "glibc 2.36";
    r.Gpu = r.Display = r.Panels = r.Error = r.Stack = r.Details = "";
    const std::string when = "When: " + r.Utc.LocalText() + "\r\n";
    EXPECT_EQ("What happened: Lumora closed because of an error\r\n" + when +
                  "Program: Lumora 1.2.3\r\n"
                  "System: Linux 6.1.0.0, glibc 2.36\r\n"
                  "\r\n"
                  "Report id: 0123456789abcdef0123456789abcdef (random, for this report only)",
              ErrorReports::Preview(r));

    r.Kind = "window";
    r.Gpu = "Test GPU";
    r.Error = "Error: boom";
    r.Details = "line 1\r\nline 2";
    r.Stack = "Error: boom\n   at f";
    EXPECT_EQ("What happened: window\r\n" + when +
                  "Program: Lumora 1.2.3\r\n"
                  "System: Linux 6.1.0.0, glibc 2.36\r\n"
                  "Graphics: Test GPU\r\n"
                  "\r\n"
                  "Error: Error: boom\r\n"
                  "\r\n"
                  "line 1\r\nline 2\r\n"
                  "\r\n"
                  "Where in Lumora:\r\n"
                  "Error: boom\n   at f\r\n"
                  "\r\n"
                  "Report id: 0123456789abcdef0123456789abcdef (random, for this report only)",
              ErrorReports::Preview(r));

    // A report read from a file without texts still previews.
    EXPECT_NE(std::string::npos, ErrorReports::Preview(ErrorReport()).find("Report id:  (random"));

    const std::pair<const char*, const char*> kinds[] = {
        {"fatal", "Lumora closed because of an error"},
        {"drawing", "something failed to draw; Lumora kept running"},
        {"background", "Lumora closed because of an error in background work"},
        {"graphics", "the graphics device could not be recovered"},
        {"window", "window"},
        {"Fatal", "Fatal"},
        {"", ""},
    };
    for (const auto& [kind, sentence] : kinds)
        EXPECT_EQ(sentence, ErrorReports::Describe(kind));
}

TEST_F(ErrorReportStore, CrashPathRecordsOneFatalReportWithoutPersonalData) {
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/root";
    std::optional<test::ScopedEnv> data, runtime, tmp;
    data.emplace("LUMORA_DATA", data_);
    // The crash text file lands here too: in the runtime folder, which wins over TMPDIR.
    runtime.emplace("XDG_RUNTIME_DIR", data_);
    tmp.emplace("TMPDIR", data_);
    const int code = Program::Main(
        {"--bench-decode", home + "/Pictures/private holiday.png", home + "/no such/o.json"});
    tmp.reset();
    runtime.reset();
    data.reset();

    EXPECT_EQ(1, code);
    const auto pending = ErrorReports::Pending(data_);
    ASSERT_EQ(1u, pending.size());
    const ErrorReport& r = pending[0].Report;
    EXPECT_EQ("fatal", r.Kind);
    EXPECT_NE(std::string::npos, r.Error->find("<path>")) << *r.Error;
    const std::string file = ReadFile(pending[0].Path);
    EXPECT_EQ(std::string::npos, file.find("holiday"));
    const std::string& user = ScrubNames::Current().User;
    if (user.size() >= 3) {
        std::string lower = file;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string lowerUser = user;
        for (char& c : lowerUser)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(std::string::npos, lower.find(lowerUser)) << file;
    }
}

}  // namespace
}  // namespace lumora
