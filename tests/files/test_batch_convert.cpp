// Batch conversion and the convert command line: where two files differ only in case, links to
// the source, a row of numbered names that is full, two workers placing onto one target, a
// cancel in the middle of a run, and the command line's words and numbers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include "FilesTestSupport.h"
#include "cli/ConvertCli.h"
#include "dynlib/LazyLibrary.h"
#include "export/PngWriter.h"
#include "files/BatchConverter.h"
#include "files/FileErrors.h"
#include "files/PartJournal.h"
#include "image/ImageDecodeException.h"
#include "posix/UniqueFd.h"
#include "support/ScopedEnv.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using testing::Exists;
using testing::TestFolder;

void WritePng(const std::string& path, int32_t width, int32_t height) {
    std::vector<uint8_t> px(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = static_cast<uint8_t>(i * 13);
    const auto bytes = PngWriter::Encode(width, height, px, int64_t{width} * 4);
    testing::WriteText(path, std::string(bytes.begin(), bytes.end()));
}

bool AnyPart(const std::string& folder) {
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.path().extension() == ".part") return true;
    return false;
}

TEST(BatchTarget, CaseAndLinksDecideWhatIsTheSource) {
    const std::string d = TestFolder();
    WritePng(d + "/A.png", 4, 4);
    testing::WriteText(d + "/a.png", "another file");
    ASSERT_EQ(::symlink((d + "/A.png").c_str(), (d + "/link.png").c_str()), 0);
    struct Case {
        std::string target;
        ExistingFilePolicy policy;
        std::optional<std::string> expected;
    } cases[] = {
        // Another file that differs only in case is an ordinary existing target.
        {d + "/a.png", ExistingFilePolicy::Replace, d + "/a.png"},
        {d + "/a.png", ExistingFilePolicy::Skip, std::nullopt},
        {d + "/a.png", ExistingFilePolicy::KeepBoth, d + "/a (2).png"},
        // The source itself, by name or through a link, is never replaced or skipped.
        {d + "/A.png", ExistingFilePolicy::Replace, d + "/A (2).png"},
        {d + "/A.png", ExistingFilePolicy::Skip, d + "/A (2).png"},
        {d + "/link.png", ExistingFilePolicy::Replace, d + "/link (2).png"},
        {d + "/./A.png", ExistingFilePolicy::Skip, d + "/./A (2).png"},
        {d + "/free.png", ExistingFilePolicy::Skip, d + "/free.png"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BatchConverter::ResolveTarget(d + "/A.png", c.target, c.policy), c.expected)
            << c.target << " policy " << static_cast<int>(c.policy);
    // A folder of the output's name: replacing fails the file before any work; the other
    // policies leave it alone as they would an old file.
    fs::create_directories(d + "/dir.png");
    EXPECT_THROW(
        BatchConverter::ResolveTarget(d + "/A.png", d + "/dir.png", ExistingFilePolicy::Replace),
        IoError);
    EXPECT_EQ(BatchConverter::ResolveTarget(d + "/A.png", d + "/dir.png", ExistingFilePolicy::Skip),
              std::nullopt);
    EXPECT_EQ(
        BatchConverter::ResolveTarget(d + "/A.png", d + "/dir.png", ExistingFilePolicy::KeepBoth),
        d + "/dir (2).png");
}

TEST(BatchTarget, NamesTheOutput) {
    BatchSettings s;
    s.Suffix = "_web";
    EXPECT_EQ(BatchConverter::TargetFor("/p/a.jpg", s), "/p/converted/a_web.png");
    EXPECT_EQ(BatchConverter::TargetFor("a.jpg", s), "converted/a_web.png");
    EXPECT_EQ(BatchConverter::TargetFor("/a.tar.jpg", s), "/converted/a.tar_web.png");
    s.OutputFolder = "/out/";
    s.Options.Format = ExportFormat::WebpLossless;
    EXPECT_EQ(BatchConverter::TargetFor("/p/a.jpg", s), "/out/a_web.webp");
    EXPECT_NE(s.ToString().find("Suffix = _web"), std::string::npos);
    EXPECT_EQ(s.ToString().rfind("BatchSettings {", 0), 0u);
}

TEST(BatchRun, NoFreeNumberedNameIsAFailureNotASkip) {
    const std::string d = TestFolder();
    WritePng(d + "/p.png", 4, 4);
    BatchSettings s;
    s.OutputFolder = d + "/out";
    fs::create_directories(d + "/out");
    testing::WriteText(d + "/out/p.png", "x");
    for (int n = 2; n <= 9999; ++n)
        testing::WriteText(d + "/out/p (" + std::to_string(n) + ").png", "");
    const BatchResult r = BatchConverter::Run({d + "/p.png"}, s, nullptr, {}, 1, nullptr);
    EXPECT_EQ(r.Skipped, 0);
    ASSERT_EQ(r.Failed, 1);
    EXPECT_NE(r.Errors[0].second.find("no free file name"), std::string::npos)
        << r.Errors[0].second;
    EXPECT_FALSE(AnyPart(d));
}

// An output folder that cannot be made (a file stands where it should be) is told in words, not
// as the library's "filesystem error: cannot create directories" with the path in brackets.
TEST(BatchRun, AnOutputFolderThatCannotBeMadeIsToldPlainly) {
    const std::string d = TestFolder();
    WritePng(d + "/p.png", 4, 4);
    testing::WriteText(d + "/taken", "a file, not a folder");
    for (const std::string& out : {d + "/taken", d + "/taken/sub"}) {
        BatchSettings s;
        s.OutputFolder = out;
        const BatchResult r = BatchConverter::Run({d + "/p.png"}, s, nullptr, {}, 1, nullptr);
        ASSERT_EQ(r.Failed, 1) << out;
        EXPECT_EQ("Could not create the folder " + out + " (Not a directory).", r.Errors[0].second);
    }
}

TEST(BatchRun, TwoWorkersPlacingOntoOneTargetLoseNothing) {
    const std::string d = TestFolder();
    std::vector<std::string> files;
    for (int i = 0; i < 8; ++i) {
        fs::create_directories(d + "/src" + std::to_string(i));
        files.push_back(d + "/src" + std::to_string(i) + "/same.png");
        WritePng(files.back(), 16 + i, 8);
    }
    for (ExistingFilePolicy policy : {ExistingFilePolicy::KeepBoth, ExistingFilePolicy::Replace}) {
        BatchSettings s;
        s.Existing = policy;
        s.OutputFolder = d + "/out" + std::to_string(static_cast<int>(policy));
        std::atomic<int> recycled{0};
        std::atomic<int> inside{0};
        bool overlapped = false;
        const BatchResult r = BatchConverter::Run(
            files, s, nullptr, {}, 4, [&](const std::string& p, const std::string&) {
                if (inside.fetch_add(1) != 0) overlapped = true;
                const std::string bin = d + "/bin" + std::to_string(recycled.fetch_add(1));
                fs::rename(p, bin);
                inside.fetch_sub(1);
                return true;
            });
        EXPECT_EQ(r.Converted + r.Failed, 8);
        EXPECT_FALSE(overlapped) << "recycle calls must be serialised";
        EXPECT_FALSE(AnyPart(*s.OutputFolder));
        // Every converted file is somewhere: at the target, numbered beside it, or in the bin.
        int outputs = 0;
        for (const auto& e : fs::directory_iterator(*s.OutputFolder))
            outputs += e.is_regular_file();
        EXPECT_EQ(outputs + r.Recycled, r.Converted);
        if (policy == ExistingFilePolicy::KeepBoth) {
            EXPECT_EQ(recycled.load(), 0);
        }
    }
}

// Eight stems in four formats each, all converted to PNG into one folder: every output meets
// three others at its name. Each worker count must write all 32, under the single-number scheme
// ("o1.png", "o1 (2).png" .. "o1 (4).png"), without a failure. `root` is where the outputs go
// (a folder behind the FAT-like shim in the shim's run).
void ClashingStems(const std::string& d, const std::string& root) {
    std::vector<std::string> pngs;
    for (int i = 1; i <= 8; ++i) {
        pngs.push_back(d + "/src/o" + std::to_string(i) + ".png");
        fs::create_directories(d + "/src");
        WritePng(pngs.back(), 10 + i, 7);
    }
    for (const ExportFormat format : {ExportFormat::Jpeg, ExportFormat::Tiff, ExportFormat::Webp}) {
        BatchSettings s;
        s.OutputFolder = d + "/src";
        s.Options.Format = format;
        ASSERT_EQ(BatchConverter::Run(pngs, s, nullptr, {}, 1, nullptr).Converted, 8);
    }
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(d + "/src"))
        files.push_back(e.path().string());
    ASSERT_EQ(files.size(), 32u);
    std::vector<std::string> expected;
    for (int i = 1; i <= 8; ++i)
        for (const char* n : {"", " (2)", " (3)", " (4)"})
            expected.push_back("o" + std::to_string(i) + n + ".png");
    std::sort(expected.begin(), expected.end());

    for (const int32_t workers : {1, 2, 4, 16}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        BatchSettings s;
        s.OutputFolder = root + "/x" + std::to_string(workers);
        s.Options.Format = ExportFormat::Png;
        const BatchResult r = BatchConverter::Run(files, s, nullptr, {}, workers, nullptr);
        EXPECT_EQ(r.Converted, 32);
        EXPECT_EQ(r.Failed, 0) << (r.Errors.empty() ? "" : r.Errors[0].second);
        std::vector<std::string> written;
        for (const auto& e : fs::directory_iterator(*s.OutputFolder))
            written.push_back(e.path().filename().string());
        std::sort(written.begin(), written.end());
        EXPECT_EQ(written, expected);
    }
}

TEST(BatchRun, ClashingStemsAllArriveOnEveryWorkerCount) {
    const std::string d = TestFolder();
    ClashingStems(d, d);
}

// Run by the test files.replace_kills_fat_shim with tests/files/shim preloaded: no rename that
// refuses to overwrite and no hard links, so the name is looked at just before the rename.
TEST(BatchRun, ClashingStemsAllArriveBehindAFatLikeShim) {
    const std::string d = TestFolder();
    const std::string card = d + "/card";
    fs::create_directories(card);
    const test::ScopedEnv root("LUMORA_FAT_SHIM_ROOT", card);
    testing::WriteText(card + "/probe", "x");
    if (::link((card + "/probe").c_str(), (card + "/probe2").c_str()) == 0)
        GTEST_SKIP() << "the shim is not preloaded";
    fs::remove(card + "/probe");
    ClashingStems(d, card);
}

// Target names up to the 255 bytes a name may hold (CJK characters, three bytes each) are
// written, over an old file too: the temporary and the stand-in for the old file are named so
// that they fit whenever the target does.
TEST(BatchRun, LongTargetNamesAreWritten) {
    const std::string d = TestFolder();
    std::string cjk;
    for (int i = 0; i < 82; ++i)
        cjk += "\xE5\x86\x99";  // 写
    struct Case {
        std::string stem;
        ExistingFilePolicy policy;
        bool old;
        std::string written;  // the output's name
    } cases[] = {
        {cjk, ExistingFilePolicy::KeepBoth, false, cjk + ".png"},  // 250 bytes
        {cjk, ExistingFilePolicy::Replace, true, cjk + ".png"},
        {cjk, ExistingFilePolicy::KeepBoth, true, cjk + " (2).png"},      // 254 bytes
        {cjk + "ab", ExistingFilePolicy::Replace, true, cjk + "ab.png"},  // 255 bytes
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string folder = d + "/" + std::to_string(n++);
        SCOPED_TRACE(folder);
        fs::create_directories(folder + "/out");
        WritePng(folder + "/" + c.stem + ".png", 5, 4);
        if (c.old) testing::WriteText(folder + "/out/" + c.stem + ".png", "the old output");
        BatchSettings s;
        s.OutputFolder = folder + "/out";
        s.Existing = c.policy;
        std::vector<std::string> binned;
        const BatchResult r = BatchConverter::Run({folder + "/" + c.stem + ".png"}, s, nullptr, {},
                                                  1, [&](const std::string& p, const std::string&) {
                                                      binned.push_back(testing::ReadText(p));
                                                      return ::unlink(p.c_str()) == 0;
                                                  });
        EXPECT_EQ(r.Converted, 1);
        EXPECT_EQ(r.Failed, 0) << (r.Errors.empty() ? "" : r.Errors[0].second);
        EXPECT_EQ(testing::ReadText(folder + "/out/" + c.written).rfind("\x89PNG", 0), 0u);
        EXPECT_FALSE(AnyPart(folder + "/out"));
        if (c.policy == ExistingFilePolicy::Replace && c.old) {
            EXPECT_EQ(binned, std::vector<std::string>{"the old output"});
        } else if (c.old) {
            EXPECT_EQ(testing::ReadText(folder + "/out/" + c.stem + ".png"), "the old output");
        }
    }
}

// Sets a file's times `seconds` into the past.
void Age(const std::string& path, int seconds) {
    const timespec t{::time(nullptr) - seconds, 0};
    const timespec times[2] = {t, t};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW)) << path;
}

// The temporaries a run entered in its journal before it was killed, each left in one of the
// states a later clean-up meets; and files that only look like temporaries of ours. Only a file
// that is still the very one the dead run made may go.
TEST(PartJournal, CleanUpTakesOnlyWhatADeadRunEntered) {
    const std::string d = TestFolder();
    const std::string journals = d + "/journals";
    enum class Then { Leave, ReplaceByUsersFile, Remove, ClearThenUsersFile, ReplaceByLink };
    struct Case {
        const char* target;
        Then then;
        bool removed;
    } cases[] = {
        {"a.png", Then::Leave, true},                // a killed run's temporary
        {"b (2).webp", Then::Leave, true},           // blanks and brackets in the name
        {"line\nbreak.png", Then::Leave, true},      // a line break in the name
        {"c.png", Then::ReplaceByUsersFile, false},  // the user put a file of their own there
        {"d.png", Then::Remove, false},              // already gone: nothing to do
        {"e.png", Then::ClearThenUsersFile, false},  // placed by the run, the name reused
        {"f.png", Then::ReplaceByLink, false},       // a link at the name is nobody's temporary
    };
    constexpr size_t kCases = sizeof cases / sizeof cases[0];

    // The run: it enters each temporary, clears one, and is killed.
    int names[2];
    ASSERT_EQ(0, ::pipe(names));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        PartJournal journal(journals);
        for (const Case& c : cases) {
            std::string part;
            journal.Create(d + "/" + c.target, part);
            if (c.then == Then::ClearThenUsersFile) {
                ::unlink(part.c_str());
                journal.Clear(part);
            }
            part += '\0';
            if (::write(names[1], part.data(), part.size()) < 0) ::_exit(1);
        }
        ::raise(SIGKILL);
    }
    ::close(names[1]);
    std::string all;
    char buffer[4096];
    for (ssize_t n; (n = ::read(names[0], buffer, sizeof buffer)) > 0;)
        all.append(buffer, static_cast<size_t>(n));
    ::close(names[0]);
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    std::vector<std::string> parts;
    for (size_t at = 0, end; (end = all.find('\0', at)) != std::string::npos; at = end + 1)
        parts.push_back(all.substr(at, end - at));
    ASSERT_EQ(parts.size(), kCases);

    for (size_t i = 0; i < kCases; ++i) {
        const std::string& part = parts[i];
        ASSERT_EQ(part.rfind(d + "/" + cases[i].target + ".", 0), 0u) << part;
        switch (cases[i].then) {
            case Then::Leave:
                ASSERT_TRUE(Exists(part)) << part;
                break;
            case Then::ReplaceByUsersFile:
                testing::WriteText(part + ".mine", "the user's own");
                ASSERT_EQ(0, ::rename((part + ".mine").c_str(), part.c_str()));
                break;
            case Then::Remove:
                ASSERT_EQ(0, ::unlink(part.c_str()));
                break;
            case Then::ClearThenUsersFile:
                testing::WriteText(part, "the user's own");
                break;
            case Then::ReplaceByLink:
                ASSERT_EQ(0, ::unlink(part.c_str()));
                ASSERT_EQ(0, ::symlink((d + "/a.png").c_str(), part.c_str()));
                break;
        }
    }
    // Look-alikes no run of ours made: named exactly like our temporaries, old and unlocked.
    const std::string lookAlikes[] = {d + "/h.png.12345678.part", d + "/a.png.0123abcd.part",
                                      d + "/x.webp.89abcdef.part"};
    for (const std::string& p : lookAlikes) {
        testing::WriteText(p, "the user's own");
        Age(p, 3600);
    }
    // A live run's temporary, in its own journal beside the dead one's.
    PartJournal live(journals);
    std::string livePart;
    live.Create(d + "/live.png", livePart);

    EXPECT_EQ(PartJournal::RemoveLeftovers(journals), 3);
    for (size_t i = 0; i < kCases; ++i) {
        if (cases[i].then == Then::Remove) continue;
        EXPECT_EQ(fs::exists(fs::symlink_status(parts[i])), !cases[i].removed) << parts[i];
    }
    for (const std::string& p : lookAlikes)
        EXPECT_EQ(testing::ReadText(p), "the user's own") << p;
    EXPECT_TRUE(Exists(livePart));
    // The dead run's journal is settled and gone; the live one stays, and a second clean-up
    // finds nothing.
    int journalFiles = 0;
    for (const auto& e : fs::directory_iterator(journals))
        journalFiles += e.path().extension() == ".journal";
    EXPECT_EQ(journalFiles, 1);
    EXPECT_EQ(PartJournal::RemoveLeftovers(journals), 0);
    EXPECT_EQ(PartJournal::RemoveLeftovers(d + "/missing"), 0);
}

// A stand-in left beside a target that now holds another file: it goes when the trash holds the
// old picture under the target's name (the very file, or a copy with its size and time), and
// stays when it may be the last copy.
TEST(PartJournal, AStandInGoesOnlyWhenTheTrashHoldsItsPicture) {
    const std::string d = TestFolder();
    const std::string journals = d + "/journals";
    enum class Old { Trashed, CopyTrashed, Deleted };
    struct Case {
        Old old;
        bool removed;
    } cases[] = {{Old::Trashed, true}, {Old::CopyTrashed, true}, {Old::Deleted, false}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string folder = d + "/" + std::to_string(n++);
        SCOPED_TRACE(folder);
        fs::create_directories(folder);
        const std::string target = folder + "/t.png";
        testing::WriteText(target, "the old picture");
        Age(target, 300);
        // The run: it enters a stand-in, links the old picture to it, and is killed.
        int names[2];
        ASSERT_EQ(0, ::pipe(names));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            PartJournal journal(journals);
            struct stat old {};
            if (::lstat(target.c_str(), &old) != 0) ::_exit(1);
            const std::string hold = journal.Holding(target, old);
            if (::link(target.c_str(), hold.c_str()) != 0) ::_exit(1);
            if (::write(names[1], hold.data(), hold.size()) < 0) ::_exit(1);
            ::raise(SIGKILL);
        }
        ::close(names[1]);
        std::string hold;
        char buffer[4096];
        for (ssize_t got; (got = ::read(names[0], buffer, sizeof buffer)) > 0;)
            hold.append(buffer, static_cast<size_t>(got));
        ::close(names[0]);
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        ASSERT_TRUE(Exists(hold));

        if (c.old == Old::Trashed) {
            ASSERT_EQ(trash::MoveToTrash(target, nullptr).Status, trash::TrashStatus::Moved);
        } else if (c.old == Old::CopyTrashed) {
            testing::WriteText(folder + "/copy", "the old picture");
            Age(folder + "/copy", 300);
            ASSERT_EQ(trash::MoveToTrash(folder + "/copy", nullptr, target).Status,
                      trash::TrashStatus::Moved);
            ASSERT_EQ(0, ::unlink(target.c_str()));
        } else {
            ASSERT_EQ(0, ::unlink(target.c_str()));
        }
        testing::WriteText(target, "someone's new picture");

        PartJournal::RemoveLeftovers(journals);
        EXPECT_EQ(Exists(hold), !c.removed);
        if (!c.removed) EXPECT_EQ(testing::ReadText(hold), "the old picture");
        EXPECT_EQ(testing::ReadText(target), "someone's new picture");
    }
}

// A run killed while its old output was on its way to the trash leaves a finished picture and
// a stand-in for the old output behind; the next run (not while the first still runs) removes
// the stand-in, says so, and puts the finished picture in place, the old output in the trash. A
// user's file that only looks like a temporary stays through both.
TEST(BatchRun, APartLeftByAKilledRunGoesWithTheNextRun) {
    const std::string d = TestFolder();
    const test::ScopedEnv data("LUMORA_DATA", d + "/data");
    WritePng(d + "/p.png", 4, 4);
    WritePng(d + "/q.png", 4, 4);
    fs::create_directories(d + "/out");
    testing::WriteText(d + "/out/p.png", "the old output");
    const std::string usersPart = d + "/out/h.png.12345678.part";
    testing::WriteText(usersPart, "the user's own");
    Age(usersPart, 120);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Replacing the old output waits on the trash, which never answers: the run stays
        // between writing its .part file and placing it until it is killed.
        BatchSettings s;
        s.OutputFolder = d + "/out";
        s.Existing = ExistingFilePolicy::Replace;
        BatchConverter::Run({d + "/p.png"}, s, nullptr, {}, 1,
                            [](const std::string&, const std::string&) {
                                for (;;)
                                    ::pause();
                                return false;
                            });
        ::_exit(1);
    }
    std::string part;
    for (int i = 0; i < 1000 && part.empty(); ++i) {
        for (const auto& e : fs::directory_iterator(d + "/out"))
            if (e.path().extension() == ".part" && e.path() != usersPart) part = e.path().string();
        if (part.empty()) ::usleep(10000);
    }
    ASSERT_FALSE(part.empty()) << "the child wrote no .part file";

    BatchSettings s;
    s.OutputFolder = d + "/out";
    BatchResult r = BatchConverter::Run({d + "/q.png"}, s, nullptr, {}, 1, nullptr);
    EXPECT_EQ(r.LeftoversRemoved, 0);  // the run that owns it is still alive
    EXPECT_TRUE(Exists(part));

    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    std::ostringstream out, err;
    EXPECT_EQ(ConvertCli::Run({d + "/q.png", "--to", "png", "--out", d + "/out"}, out, err), 0)
        << err.str();
    EXPECT_FALSE(Exists(part));
    EXPECT_NE(out.str().find("; removed 1 leftover .part file of an interrupted run"),
              std::string::npos)
        << out.str();
    EXPECT_EQ(testing::ReadText(d + "/out/p.png").rfind("\x89PNG", 0), 0u);
    EXPECT_EQ(testing::ReadText(testing::ScratchWorld::Trash() + "/files/p.png"), "the old output");
    EXPECT_EQ(testing::ReadText(usersPart), "the user's own");
}

// A file that cannot be written is named by its target in the failure, never by the temporary
// that stood in for it ("photo (2).png.fde6df0b.part" means nothing to the user). The run goes
// on in a child whose file-size limit makes the write fail, as a full disk does.
TEST(BatchRun, AFailedWriteNamesTheTargetNotTheTemporary) {
    const std::string d = TestFolder();
    WritePng(d + "/p.png", 64, 64);
    const std::string longStem(240, 'n');
    // With it the target's name passes the 255 bytes a name may hold: the file fails when its
    // target is first looked at, before anything is written.
    const std::string longSuffix(20, 's');
    WritePng(d + "/" + longStem + ".png", 4, 4);
    fs::create_directories(d + "/out");
    testing::WriteText(d + "/out/p.bmp", "an old output");
    struct Case {
        const char* what;
        std::string source;
        ExistingFilePolicy policy;
        rlim_t sizeLimit;  // RLIM_INFINITY: none
        std::string suffix;
        std::string message;
    } cases[] = {
        {"a write that fails (KeepBoth)", d + "/p.png", ExistingFilePolicy::KeepBoth, 1024, "",
         "cannot write " + d + "/out/p (2).bmp: File too large"},
        {"a write that fails (free target)", d + "/p.png", ExistingFilePolicy::Replace, 1024, "",
         "cannot write " + d + "/out/p.bmp: File too large"},
        {"a target name too long", d + "/" + longStem + ".png", ExistingFilePolicy::KeepBoth,
         RLIM_INFINITY, longSuffix,
         "cannot look at " + d + "/out/" + longStem + longSuffix + ".bmp: File name too long"},
    };
    for (const Case& c : cases) {
        int pipeFds[2];
        ASSERT_EQ(0, ::pipe(pipeFds));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG
            const rlimit limit{c.sizeLimit, c.sizeLimit};
            if (c.sizeLimit != RLIM_INFINITY && ::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
            BatchSettings s;
            s.OutputFolder = d + "/out";
            s.Options.Format = ExportFormat::Bmp;
            s.Existing = c.policy;
            s.Suffix = c.suffix;
            // Under Replace the target is the old output's name (the write fails before any
            // placement); nothing goes to the trash.
            const BatchResult r =
                BatchConverter::Run({c.source}, s, nullptr, {}, 1,
                                    [](const std::string&, const std::string&) { return false; });
            const std::string message = r.Errors.empty() ? "" : r.Errors[0].second;
            if (::write(pipeFds[1], message.data(), message.size()) < 0) ::_exit(3);
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        std::string message;
        char buffer[1024];
        for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
            message.append(buffer, static_cast<size_t>(n));
        ::close(pipeFds[0]);
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what;
        EXPECT_EQ(message, c.message) << c.what;
        EXPECT_EQ(message.find(".part"), std::string::npos) << c.what;
        EXPECT_FALSE(AnyPart(d + "/out")) << c.what;
    }
    EXPECT_EQ(testing::ReadText(d + "/out/p.bmp"), "an old output");
}

TEST(BatchRun, CancelInTheMiddleStopsTakingFiles) {
    const std::string d = TestFolder();
    std::vector<std::string> files;
    for (int i = 0; i < 12; ++i) {
        files.push_back(d + "/p" + std::to_string(i) + ".png");
        WritePng(files.back(), 8, 8);
    }
    std::stop_source stop;
    BatchSettings s;
    const BatchResult r = BatchConverter::Run(
        files, s,
        [&stop](int32_t done, int32_t, const std::string&) {
            if (done == 3) stop.request_stop();
        },
        stop.get_token(), 2, nullptr);
    EXPECT_TRUE(r.Cancelled);
    EXPECT_GE(r.Converted, 3);
    EXPECT_LT(r.Converted, 12);
    EXPECT_FALSE(AnyPart(d));
}

TEST(ConvertCliExpand, KeepsFilesThatDifferOnlyInCaseAndSkipsSpecialFiles) {
    const std::string d = TestFolder();
    WritePng(d + "/b.png", 4, 4);
    WritePng(d + "/B.png", 4, 4);
    WritePng(d + "/.hidden.png", 4, 4);
    WritePng(d + "/[x].png", 4, 4);
    ASSERT_EQ(::mkfifo((d + "/fifo.png").c_str(), 0600), 0);
    std::vector<std::string> missing;
    const auto files = ConvertCli::Expand(
        {d, d + "/b.png", d + "/fifo.png", d + "/[x]*", d + "/*.PNG", d + "/zz*.png"}, missing);
    EXPECT_EQ(files.size(), 4u);  // b, B, .hidden, [x]; the FIFO in the folder is not taken
    EXPECT_EQ(missing, (std::vector<std::string>{d + "/fifo.png", d + "/zz*.png"}));
}

TEST(ConvertCliMatch, StarAndQuestionMarkOnly) {
    struct {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.png", "A.PNG", true}, {"?.png", "ä.png", true},     {"a*b*c", "aXbYbZc", true},
        {"*", ".dot", true},      {"[ab].png", "a.png", false}, {"[ab].png", "[AB].png", true},
        {"a?c", "ac", false},     {"*.jpg", "a.jpeg", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConvertCli::Matches(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

constexpr char kSuffixError[] =
    "--suffix cannot hold a /, a line break or another control character: it is added to file "
    "names";
constexpr char kSuffixTooLong[] =
    "--suffix is too long: with it an output's name would pass the 255 bytes a file name may hold";

TEST(ConvertCliParse, NumbersWordsAndTheirErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string error;  // empty: parses
    } cases[] = {
        {{"a.png", "--to", "png", "--quality", " +70 "}, ""},
        {{"a.png", "--to", "png", "--quality", "1e3"}, "--quality needs a number from 1 to 100"},
        {{"a.png", "--to", "png", "--quality", "+"}, "--quality needs a number from 1 to 100"},
        {{"a.png", "--to", "png", "--quality", ""}, "--quality needs a number from 1 to 100"},
        {{"a.png", "--to", "png", "--QUALITY", "0"}, "--QUALITY needs a number from 1 to 100"},
        {{"a.png", "--to", "png", "--quality"}, "--quality needs a number from 1 to 100"},
        {{"a.png", "--to", "png", "--percent", "99999999999999999999"},
         "--percent needs a number from 1 to 1000"},
        {{"a.png", "--to", "png", "--max-size", "65537"},
         "--max-size needs a number from 1 to 65536"},
        {{"a.png", "--to", "png", "--"}, ""},
        {{"--", "--to", "png"}, "--to is required"},  // after "--" nothing is an option
        {{"--to", "png", "--"}, "no pictures given"},
        {{"a.png", "--to", "png", "--suffix", "/../../escaped"}, kSuffixError},
        {{"a.png", "--to", "png", "--suffix", "sub/name"}, kSuffixError},
        {{"a.png", "--to", "png", "--suffix", std::string("a\0b", 3)}, kSuffixError},
        {{"a.png", "--to", "png", "--suffix", "a\nb"}, kSuffixError},
        {{"a.png", "--to", "png", "--suffix", "a\rb"}, kSuffixError},
        {{"a.png", "--to", "png", "--suffix", "\t"}, kSuffixError},
        {{"a.png", "--to", "png", "--suffix", "\x1b[2J"}, kSuffixError},
        {{"a.png", "--to", "png", "--suffix", "a\x7f"}, kSuffixError},
        // Line breaks and controls beyond ASCII, and bytes that are not UTF-8.
        {{"a.png", "--to", "png", "--suffix",
          "a\xC2\x85"
          "b"},
         kSuffixError},                                                         // U+0085
        {{"a.png", "--to", "png", "--suffix", "a\xE2\x80\xA8"}, kSuffixError},  // U+2028
        {{"a.png", "--to", "png", "--suffix", "\xE2\x80\xA9"}, kSuffixError},   // U+2029
        {{"a.png", "--to", "png", "--suffix", "\xC2\x80"}, kSuffixError},       // U+0080
        {{"a.png", "--to", "png", "--suffix", "\xC2\x9F"}, kSuffixError},       // U+009F
        {{"a.png", "--to", "png", "--suffix", "a\xFF"}, kSuffixError},
        {{"a.png", "--to", "png", "--suffix", "\xC2"}, kSuffixError},           // cut short
        {{"a.png", "--to", "png", "--suffix", "\xC0\xAF"}, kSuffixError},       // overlong "/"
        {{"a.png", "--to", "png", "--suffix", "\xED\xA0\x80"}, kSuffixError},   // a surrogate
        {{"a.png", "--to", "png", "--suffix", "_\xC2\xA0\xE2\x80\xA7"}, ""},    // U+00A0, U+2027
        {{"a.png", "--to", "png", "--suffix", "_\xC3\xA9 t\xE2\x80\x94"}, ""},  // é, blank, dash
        {{"a.png", "--to", "png", "--suffix", "..\\_x."}, ""},  // no separator: stays a name
        {{"a.png", "--to", "png", "--help"}, "unknown option --help"},
        {{"a.png", "--to"},
         "--to needs a format: png, jpg, webp, webp-lossless, tif, bmp, tga or dds"},
        {{"a.png", "--to", "png", "--pow2", "photo.png"}, "--pow2 takes nearest, down or up"},
        {{"a.png", "--to", "png", "--out"}, "--out needs a folder"},
        {{"a.png", "--to", "png", "--suffix"}, "--suffix needs text"},
        {{"--to", "png"}, "no pictures given"},
        {{"a.png", "-x"}, "--to is required"},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto plan = ConvertCli::Parse(c.args, error);
        EXPECT_EQ(plan.has_value(), c.error.empty()) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

TEST(ConvertCliParse, LastValueWinsAndOptionalPow2) {
    std::string error;
    auto p = ConvertCli::Parse({"a.png", "--TO", "jpg", "--format", "webp", "--percent", "50",
                                "--max-size", "800", "--out", "--skip", "--pow2"},
                               error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(p->Settings.Options.Format, ExportFormat::Webp);
    EXPECT_EQ(p->Settings.Options.Resize, ResizeMode::PowerOfTwo);
    EXPECT_EQ(p->Settings.Options.PowerOfTwo, PowerOfTwoRounding::Nearest);
    EXPECT_EQ(p->Settings.Existing, ExistingFilePolicy::KeepBoth);  // "--skip" was the folder
    EXPECT_EQ(p->Settings.OutputFolder, fs::current_path().string() + "/--skip");
    p = ConvertCli::Parse({"a.png", "--to", "dds", "--pow2", "UP", "--max-size", "800", "b"},
                          error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(p->Settings.Options.Resize, ResizeMode::LongSide);
    EXPECT_EQ(p->Settings.Options.PowerOfTwo, PowerOfTwoRounding::Up);
    EXPECT_EQ(p->Inputs, (std::vector<std::string>{"a.png", "b"}));
    // Words after "--" are pictures, even ones that look like options; one "--" only ends them.
    p = ConvertCli::Parse({"--to", "png", "--", "--x.png", "--", "--skip"}, error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(p->Inputs, (std::vector<std::string>{"--x.png", "--", "--skip"}));
    EXPECT_EQ(p->Settings.Existing, ExistingFilePolicy::KeepBoth);
}

TEST(ConvertCliRun, ExitCodesAndLines) {
    const std::string d = TestFolder();
    WritePng(d + "/good.png", 6, 4);
    testing::WriteText(d + "/bad\x1b[2J.png", "not a picture");
    const std::string longStem(240, 'n');
    fs::create_directories(d + "/long");
    WritePng(d + "/long/" + longStem + ".png", 4, 4);
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string inOut, inErr;
    } cases[] = {
        {{}, 2, "Usage: Lumora convert", ""},
        {{"--help"}, 0, "Usage: Lumora convert", ""},
        {{"--HELP"}, 2, "", "lumora convert: unknown option --HELP\nUsage:"},
        {{d + "/good.png", "--to", "bmp", "--out", d + "/o1"},
         0,
         "[1/1] good.png\n1 converted, 0 skipped, 0 failed;",
         ""},
        {{d, "--to", "bmp", "--out", d + "/o2"},
         1,
         "1 converted, 0 skipped, 1 failed;",
         "failed: " + d + "/bad?[2J.png: "},
        {{d + "/nothing*", "--to", "bmp"},
         1,
         "",
         "not found or not a picture: " + d + "/nothing*\nnothing to convert\n"},
        // A suffix that climbs out of the output folder is refused before anything is written.
        // The sentence alone: the command line was well formed, no usage follows it.
        {{d + "/good.png", "--to", "png", "--out", d + "/o3", "--suffix", "/../../escaped"},
         2,
         "",
         std::string("lumora convert: ") + kSuffixError + "\n"},
        // A line break in the suffix would make a file "good\nb.png": refused the same way.
        {{d + "/good.png", "--to", "png", "--out", d + "/o3", "--suffix", "\nb"},
         2,
         "",
         std::string("lumora convert: ") + kSuffixError + "\n"},
        {{d + "/good.png", "--to", "png", "--out", d + "/o3", "--suffix", "\xE2\x80\xA8"},
         2,
         "",
         std::string("lumora convert: ") + kSuffixError + "\n"},
        // A suffix that makes the outputs' names longer than a name may be: refused once, before
        // any file, for itself (300 bytes) or with the names it is added to (240 + 20 bytes).
        {{d + "/good.png", "--to", "png", "--out", d + "/o3", "--suffix", std::string(300, 's')},
         2,
         "",
         std::string("lumora convert: ") + kSuffixTooLong + "\n"},
        {{d + "/good.png", d + "/long", "--to", "png", "--out", d + "/o3", "--suffix",
          std::string(20, 's')},
         2,
         "",
         std::string("lumora convert: ") + kSuffixTooLong + "\n"},
        // A suffix missing altogether is a fault of the command line: the usage follows.
        {{d + "/good.png", "--to", "png", "--suffix"},
         2,
         "",
         "lumora convert: --suffix needs text\nUsage:"},
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(ConvertCli::Run(c.args, out, err), c.code) << err.str();
        EXPECT_NE(out.str().find(c.inOut), std::string::npos) << out.str();
        EXPECT_NE(err.str().find(c.inErr), std::string::npos) << err.str();
        EXPECT_EQ(err.str().find('\x1b'), std::string::npos);
        if (c.inErr.rfind(std::string("lumora convert: ") + kSuffixError, 0) == 0 ||
            c.inErr.rfind(std::string("lumora convert: ") + kSuffixTooLong, 0) == 0)
            EXPECT_EQ(c.inErr, err.str());
    }
    EXPECT_FALSE(fs::exists(d + "/o3"));
    EXPECT_FALSE(fs::exists(d + "/escaped.png"));
    std::ostringstream out, err;
    ConvertCli::Run({}, out, err);
    const std::string usage = out.str();
    EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 10);
}

// A picture whose name starts with "--" is given after "--", from its own folder.
TEST(ConvertCliRun, APictureNamedLikeAnOption) {
    const std::string d = TestFolder();
    WritePng(d + "/--x.png", 5, 3);
    const fs::path was = fs::current_path();
    fs::current_path(d);
    std::ostringstream out, err;
    const int code = ConvertCli::Run({"--to", "bmp", "--out", "o", "--", "--x.png"}, out, err);
    fs::current_path(was);
    EXPECT_EQ(code, 0) << err.str();
    EXPECT_TRUE(Exists(d + "/o/--x.bmp"));
}

// A caller that hands the batch a suffix with a separator or a control character gets a failure
// for each file, and nothing is written: no output outside the folder, no name with a line break.
TEST(BatchRun, ASuffixWithASeparatorOrControlCharacterFailsEachFile) {
    const std::string d = TestFolder();
    WritePng(d + "/p.png", 4, 4);
    for (const std::string suffix : {"/../../escaped", "\nb", "\x1b[2J"}) {
        BatchSettings s;
        s.OutputFolder = d + "/out/deep";
        s.Suffix = suffix;
        const BatchResult r = BatchConverter::Run({d + "/p.png"}, s, nullptr, {}, 1, nullptr);
        ASSERT_EQ(r.Failed, 1) << suffix;
        EXPECT_EQ(r.Converted, 0);
        EXPECT_EQ(r.Errors[0].second,
                  "The suffix cannot hold a /, a line break or another control character.");
        EXPECT_FALSE(Exists(d + "/escaped.png"));
        EXPECT_FALSE(Exists(d + "/out"));
    }
}

}  // namespace
}  // namespace lumora

namespace lumora {
namespace {

TEST(BatchFailures, OneFilesFailuresAreRecordedOthersEndTheRun) {
    struct Case {
        std::exception_ptr failure;
        std::optional<std::string> message;
    } cases[] = {
        {std::make_exception_ptr(std::bad_alloc()), "Not enough memory to convert this picture."},
        // A library that could not be loaded for want of memory is the same, never a package
        // to install.
        {std::make_exception_ptr(
             dynlib::LibraryOutOfMemoryError("Not enough memory to load the library x.so.1.")),
         "Not enough memory to convert this picture."},
        {std::make_exception_ptr(ImageDecodeException("broken")), "broken"},
        {std::make_exception_ptr(std::length_error("too long")), "too long"},
        {std::make_exception_ptr(std::out_of_range("options")), "options"},
        {std::make_exception_ptr(std::invalid_argument("bad")), "bad"},
        {std::make_exception_ptr(
             std::filesystem::filesystem_error("gone", std::make_error_code(std::errc::io_error))),
         std::filesystem::filesystem_error("gone", std::make_error_code(std::errc::io_error))
             .what()},
        {std::make_exception_ptr(std::logic_error("a fault of the program")), std::nullopt},
        {std::make_exception_ptr(42), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BatchConverter::FileFailureMessage(c.failure), c.message);
}

TEST(BatchFailures, AnUnexpectedFailureEndsTheRunAndIsThrown) {
    const std::string d = TestFolder();
    std::vector<std::string> files;
    for (int i = 0; i < 6; ++i) {
        files.push_back(d + "/p" + std::to_string(i) + ".png");
        WritePng(files.back(), 8, 8);
    }
    std::atomic<int> calls{0};
    EXPECT_THROW(BatchConverter::Run(
                     files, BatchSettings{},
                     [&calls](int32_t, int32_t, const std::string&) {
                         calls.fetch_add(1);
                         throw std::logic_error("fault");
                     },
                     {}, 2, nullptr),
                 std::logic_error);
    EXPECT_LE(calls.load(), 2);  // each worker stops after its fault; no file is taken after
    EXPECT_FALSE(AnyPart(d));
}

}  // namespace
}  // namespace lumora
