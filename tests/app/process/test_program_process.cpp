// The built Lumora run as a child process: which mode each command line reaches, and the crash
// path (exit 1, a 0600 crash file with type, message and frames, the box or standard error).
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "ChildProcess.h"
#include "seeds_modules.h"
#include "support/TempPath.h"

using lumora::testing::ChildProcess;
namespace fs = std::filesystem;

namespace {

class ProgramProcess : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = ::lumora::test::TempPath("lumora-program-test-XXXXXX");
        dir_ = ::mkdtemp(tmpl.data());
        instance_ = "program-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::map<std::string, std::string> Env() const {
        // A private home and desktop: --register writes desktop files and mimeapps.list.
        return {{"XDG_RUNTIME_DIR", dir_},
                {"LUMORA_INSTANCE", instance_},
                {"TMPDIR", dir_},
                {"LUMORA_QUIET_CRASH", "1"},
                {"HOME", dir_ + "/home"},
                {"XDG_DATA_HOME", dir_ + "/share"},
                {"XDG_CONFIG_HOME", dir_ + "/config"},
                {"XDG_DATA_DIRS", dir_ + "/sys"},
                {"XDG_CONFIG_DIRS", dir_ + "/sys-xdg"},
                {"LUMORA_DATA", dir_ + "/data"}};
    }
    ChildProcess Run(std::vector<std::string> args, std::map<std::string, std::string> extra = {},
                     std::vector<std::string> unset = {}) {
        args.insert(args.begin(), LUMORA_EXE);
        auto env = Env();
        for (auto& [k, v] : extra)
            env[k] = v;
        for (const auto& u : unset)
            env.erase(u);
        // Never a window on the developer's screen: the window cases end for want of a display.
        unset.push_back("DISPLAY");
        return ChildProcess(args, env, unset, dir_);
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string dir_, instance_;
};

}  // namespace

TEST_F(ProgramProcess, DispatchOrder) {
    const std::string window = "no display to open a window on";
    const std::string usage = "Usage: Lumora [options] [--] [picture]\n";
    const struct {
        std::vector<std::string> args;
        int code;
        std::string err;       // a part of standard error; empty: standard error is empty
        std::string out = "";  // the start of standard output, when given
    } cases[] = {
        {{"CONVERT", "a.png", "--to", "png"}, 1, "not found or not a picture: a.png"},
        {{"Convert"}, 2, ""},  // the usage goes to standard output
        {{"convert", "--help"}, 0, "", "Usage: Lumora convert"},
        {{"a.png", "convert"}, 1, window},
        {{"--release-sign", "x"}, 2, "Unexpected argument: x"},
        {{"x", "--release-sign"}, 2, "--release-sign works only as the first word"},
        {{"a.png", "--version"}, 2, "--version works only as the first word"},
        {{"register"}, 1, window},
        {{"a.png", "--register", "--no-settings"}, 0, ""},
        {{"--register", "--unregister"}, 0, ""},
        {{"--unregister", "--register", "--no-settings"}, 0, ""},
        {{"--register", "--no-settings", "--self-test"}, 0, ""},
        {{"--bench-decode", "x.jpg", "--self-test", "nosuite"}, 0, ""},
        {{"--gpu-probe", "--bench-decode", "missing.jpg"}, 1, ""},  // the benchmark's own failure
        {{"--gpu-probe", "out.json"}, 0, ""},
        {{"--gpu-probe"}, 0, ""},
        {{"--self-test", "--gpu-probe"}, 0, ""},
        {{"a.png", "--gpu-probe"}, 2, "--gpu-probe works only as the first word"},
        {{}, 1, window},
        // Help and faults of the command line come before every mode and never open a window.
        {{"--help"}, 0, "", usage},
        {{"a.png", "-h", "--register"}, 0, "", usage},
        {{"--bogus", "a.png"}, 2, "Lumora: unknown option --bogus. \"Lumora --help\" lists"},
        {{"--register", "--frobnicate"}, 2, "unknown option --frobnicate"},
        {{"a.png", "--shot"}, 2, "Lumora: --shot needs a file after it."},
        {{"--", "--register"}, 1, window},  // a picture named --register
        {{"--quiet", "--", "-h"}, 1, window},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args)
            line += "[" + a + "]";
        ChildProcess p = Run(c.args);
        EXPECT_EQ(c.code, p.Wait()) << line << "\n" << p.Err();
        if (c.err.empty())
            EXPECT_EQ("", p.Err()) << line;
        else
            EXPECT_NE(std::string::npos, p.Err().find(c.err)) << line << "\n" << p.Err();
        if (!c.out.empty()) EXPECT_EQ(0u, p.Out().find(c.out)) << line << "\n" << p.Out();
    }
    // A help or a fault before --register registers nothing.
    const std::string entry = dir_ + "/share/applications/lumora.desktop";
    ChildProcess registered = Run({"--register", "--no-settings"});
    EXPECT_EQ(0, registered.Wait()) << registered.Err();
    EXPECT_TRUE(fs::exists(entry));
    ChildProcess unregistered = Run({"--unregister"});
    EXPECT_EQ(0, unregistered.Wait()) << unregistered.Err();
    const std::pair<std::vector<std::string>, int> before[] = {{{"-h", "--register"}, 0},
                                                               {{"--register", "--frobnicate"}, 2}};
    for (const auto& [args, code] : before) {
        ChildProcess p = Run(args);
        EXPECT_EQ(code, p.Wait()) << args[1];
        EXPECT_FALSE(fs::exists(entry)) << args[1];
    }

    ChildProcess v = Run({"--version"});
    EXPECT_EQ(0, v.Wait());
    EXPECT_EQ("0.1.0\n", v.Out());
}

// Before main the loader opens only the C and C++ runtimes: every other library (the GPU
// layer's libepoxy, zlib, SDL2, libcurl and the rest) is opened on its first call, so
// "--version" pays for none of them. The loader lists what it would load and stops.
TEST_F(ProgramProcess, OnlyTheRuntimesLoadBeforeMain) {
    ChildProcess p = Run({"--version"}, {{"LD_TRACE_LOADED_OBJECTS", "1"}});
    EXPECT_EQ(0, p.Wait()) << p.Err();
    const std::set<std::string> runtimes = {"linux-vdso.so.1", "libstdc++.so.6",
                                            "libm.so.6",       "libgcc_s.so.1",
                                            "libc.so.6",       "ld-linux-x86-64.so.2"};
    std::istringstream lines(p.Out());
    std::string line;
    int listed = 0;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name;
        if (!(words >> name)) continue;
        ++listed;
        name = fs::path(name).filename().string();
        EXPECT_TRUE(runtimes.count(name)) << "loaded before main: " << line;
    }
    EXPECT_GE(listed, 4) << p.Out();
}

// The program's thread-local storage is copied and zeroed for every thread at its creation, the
// first one before main and each worker's on the thread that starts it: a buffer kept there
// costs every thread its pages, however few use it. Read from the program's TLS segment.
TEST_F(ProgramProcess, EveryThreadStartsWithLittleThreadStorage) {
    std::ifstream in(LUMORA_EXE, std::ios::binary);
    Elf64_Ehdr header{};
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(&header), sizeof header));
    ASSERT_EQ(0, std::memcmp(header.e_ident, ELFMAG, SELFMAG));
    ASSERT_EQ(ELFCLASS64, header.e_ident[EI_CLASS]);
    uint64_t tlsBytes = 0;
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        in.seekg(static_cast<std::streamoff>(header.e_phoff + i * header.e_phentsize));
        ASSERT_TRUE(in.read(reinterpret_cast<char*>(&segment), sizeof segment));
        if (segment.p_type == PT_TLS) tlsBytes += segment.p_memsz;
    }
    EXPECT_LE(tlsBytes, 1024u) << "bytes of thread-local storage per thread";
}

// A FIFO named like a picture has no end and, without a writer, no beginning: the benchmark
// refuses it at once with the sentence for a file that cannot be read. A reader that waited
// for a writer would be killed by the timeout and give 137.
TEST_F(ProgramProcess, BenchDecodeRefusesAFifoAtOnce) {
    for (const char* name : {"pipe.jpg", "pipe.png", "pipe.dds", "pipe.psd"}) {
        const std::string path = dir_ + "/" + name;
        ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600)) << name;
        ChildProcess p(
            {"/usr/bin/timeout", "-s", "KILL", "30", LUMORA_EXE, "--bench-decode", name, "--quiet"},
            Env(), {}, dir_);
        EXPECT_EQ(1, p.Wait()) << name << "\n" << p.Err();
        const std::string json = Read(dir_ + "/bench-decode.json");
        EXPECT_NE(std::string::npos,
                  json.find("The file could not be read: it is a pipe, not a regular file."))
            << name << "\n"
            << json;
        fs::remove(dir_ + "/bench-decode.json");
        fs::remove(path);
    }
}

TEST_F(ProgramProcess, SelfTestThatCannotWriteItsReportCrashes) {
    // A link planted where the crash file goes is replaced, never written through.
    const std::string crash = dir_ + "/lumora-crash.txt";
    const std::string target = dir_ + "/not-yours.txt";
    { std::ofstream(target) << "keep"; }
    fs::create_symlink(target, crash);

    ChildProcess p = Run({"--self-test", dir_ + "/missing/r.txt", "png"});
    EXPECT_EQ(1, p.Wait());
    EXPECT_EQ("", p.Err());  // quiet: no box and nothing instead of it
    struct stat st {};
    ASSERT_EQ(0, ::lstat(crash.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ("keep", Read(target));
    const std::string text = Read(crash);
    EXPECT_EQ(0u, text.find("std::system_error: cannot write " + dir_ + "/missing/r.txt")) << text;
    EXPECT_NE(std::string::npos, text.find("\n  at Lumora+0x")) << text;
}

// A runtime folder that is the user's but read-only (mounted so here, in a user namespace of the
// child's own, where even root cannot write into it) is passed over as a missing one is: the
// crash file goes to the user's own folder in TMPDIR instead of nowhere.
TEST_F(ProgramProcess, AReadOnlyRuntimeFolderSendsTheCrashFileToTheTemporaryFolder) {
    ChildProcess probe({"/usr/bin/unshare", "-rm", "/bin/true"}, Env());
    if (probe.Wait() != 0) GTEST_SKIP() << "no user namespaces here: " << probe.Err();
    const std::string runtime = dir_ + "/run", shared = dir_ + "/tmp";
    fs::create_directories(runtime);
    fs::create_directories(shared);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    auto env = Env();
    env["XDG_RUNTIME_DIR"] = runtime;
    env["TMPDIR"] = shared;
    ChildProcess p({"/usr/bin/unshare", "-rm", "/bin/sh", "-c",
                    "mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"", runtime, LUMORA_EXE,
                    "--self-test", dir_ + "/missing/r.txt", "png"},
                   env, {"DISPLAY"}, dir_);
    EXPECT_EQ(1, p.Wait()) << p.Err();
    EXPECT_TRUE(fs::is_empty(runtime));
    std::vector<fs::path> written;
    for (const auto& e : fs::recursive_directory_iterator(shared))
        if (e.path().filename() == "lumora-crash.txt") written.push_back(e.path());
    ASSERT_EQ(1u, written.size()) << p.Err();
    EXPECT_EQ(0u, written[0].parent_path().filename().string().find("lumora-"));
    const std::string text = Read(written[0]);
    EXPECT_EQ(0u, text.find("std::system_error: cannot write " + dir_ + "/missing/r.txt")) << text;
}

TEST_F(ProgramProcess, WithoutQuietAndWithoutADisplayTheTextGoesToStandardError) {
    // A PATH of the test's own: an installed zenity must not change what is tested. The
    // stand-in fails as the real one does where it cannot open its display.
    const std::string bin = dir_ + "/bin";
    fs::create_directories(bin);
    const std::string zenity = bin + "/zenity";
    const struct {
        const char* what;
        bool zenity;
        const char* display;  // null: none named
    } cases[] = {
        {"no zenity, no display", false, nullptr},
        {"zenity, no display", true, nullptr},
        {"zenity that cannot open the display named", true, ":4999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(zenity);
        if (c.zenity) {
            std::ofstream(zenity)
                << "#!/bin/sh\necho \"cannot open display: $DISPLAY\" >&2\nexit 1\n";
            fs::permissions(zenity, fs::perms::owner_all, fs::perm_options::replace);
        }
        std::map<std::string, std::string> extra = {{"PATH", bin}};
        if (c.display) extra["DISPLAY"] = c.display;
        ChildProcess p = Run({"--self-test", dir_ + "/missing/r.txt", "png"}, extra,
                             {"LUMORA_QUIET_CRASH", "WAYLAND_DISPLAY"});
        EXPECT_EQ(1, p.Wait());
        EXPECT_NE(std::string::npos,
                  p.Err().find("Lumora failed:\nstd::system_error: cannot write"))
            << p.Err();
    }
    // Only exactly "1" silences the box.
    ChildProcess q = Run({"--self-test", dir_ + "/missing/r.txt", "png"},
                         {{"LUMORA_QUIET_CRASH", "yes"}}, {"DISPLAY", "WAYLAND_DISPLAY"});
    EXPECT_EQ(1, q.Wait());
    EXPECT_NE(std::string::npos, q.Err().find("Lumora failed:")) << q.Err();
}

namespace {

// The report files the crash path stored in the data folder.
std::vector<std::string> Reports(const std::string& data) {
    std::vector<std::string> texts;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data + "/reports", ec)) {
        std::ifstream in(e.path());
        std::stringstream s;
        s << in.rdbuf();
        texts.push_back(s.str());
    }
    return texts;
}

}  // namespace

// A report path whose escapes were escaped again still names a folder and a user: the stored
// report keeps neither, in its error nor in its stack.
TEST_F(ProgramProcess, ACrashReportKeepsNoPathHiddenInEscapes) {
    const std::string report = "url=%252Fhome%252Fjo%252Fsecret.png/missing/r.txt";
    ChildProcess p = Run({"--self-test", report, "png"});
    EXPECT_EQ(1, p.Wait()) << p.Err();
    const std::vector<std::string> reports = Reports(dir_ + "/data");
    ASSERT_EQ(1u, reports.size());
    EXPECT_NE(std::string::npos, reports[0].find("\"error\": \"std::system_error: cannot write "))
        << reports[0];
    for (const char* leak : {"secret", "jo%25", "jo/", "%252F", "lumora-program-test"})
        EXPECT_EQ(std::string::npos, reports[0].find(leak)) << leak << "\n" << reports[0];
}

// A folder name with an apostrophe and blanks, and a path written with backslash escapes: the
// stored report keeps no folder of either, in its error nor in its stack.
TEST_F(ProgramProcess, ACrashReportKeepsNoFolderPastAnApostropheOrInBackslashEscapes) {
    const struct {
        const char* what;
        std::string report;
    } cases[] = {
        {"apostrophe", dir_ + "/home/Summer's Photos/Holiday in Rome/r.txt"},
        {"backslash escapes", "x=\\x2Fhome\\x2Fjo\\u002Fsecret\\057Rome/missing/r.txt"},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir_ + "/data");
        ChildProcess p = Run({"--self-test", c.report, "png"});
        EXPECT_EQ(1, p.Wait()) << c.what << "\n" << p.Err();
        const std::vector<std::string> reports = Reports(dir_ + "/data");
        ASSERT_EQ(1u, reports.size()) << c.what;
        EXPECT_NE(std::string::npos,
                  reports[0].find("\"error\": \"std::system_error: cannot write "))
            << reports[0];
        for (const char* leak :
             {"Summer", "Photos", "Holiday", "Rome", "secret", "jo/", "x2F", "lumora-program-test"})
            EXPECT_EQ(std::string::npos, reports[0].find(leak)) << c.what << ": " << leak << "\n"
                                                                << reports[0];
    }
}

// PCRE2, which the scrubber loads on first use, cannot be loaded (here: an empty file first on
// the library path): the crash path still writes the crash file and ends with 1, and keeps no
// report, as it could not scrub one.
TEST_F(ProgramProcess, ACrashWithoutTheScrubbersLibraryStillWritesTheCrashFile) {
    const std::string libs = dir_ + "/libs";
    fs::create_directories(libs);
    { std::ofstream(libs + "/libpcre2-8.so.0"); }
    ChildProcess p =
        Run({"--self-test", dir_ + "/missing/r.txt", "png"}, {{"LD_LIBRARY_PATH", libs}});
    EXPECT_EQ(1, p.Wait()) << p.Err();
    EXPECT_EQ("", p.Err());
    const std::string text = Read(dir_ + "/lumora-crash.txt");
    EXPECT_EQ(0u, text.find("std::system_error: cannot write " + dir_ + "/missing/r.txt")) << text;
    EXPECT_TRUE(Reports(dir_ + "/data").empty());
}

namespace {

// A 24-bit BMP with a gradient, written by hand: a valid picture whatever the codecs are.
void WriteBmp(const std::string& path, uint32_t width, uint32_t height) {
    const uint32_t stride = (width * 3 + 3) & ~3u;
    const uint32_t size = 54 + stride * height;
    std::string bytes(size, '\0');
    auto put32 = [&bytes](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>(v >> (8 * i));
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(2, size);
    put32(10, 54);
    put32(14, 40);
    put32(18, width);
    put32(22, height);
    bytes[26] = 1;
    bytes[28] = 24;
    put32(34, stride * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const size_t at = 54 + size_t(y) * stride + size_t(x) * 3;
            bytes[at] = static_cast<char>(x * 255 / width);
            bytes[at + 1] = static_cast<char>(y * 255 / height);
            bytes[at + 2] = static_cast<char>((x ^ y) & 0xFF);
        }
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

// A valid TIFF converted with less and less memory (the address space capped in the child, as
// `ulimit -v` does): each run either converts it or says, in a sentence, that memory ran out.
// Never that the file is damaged, never a step or an error code, never a package to install (the
// libraries are installed; they did not fit), never an abort.
TEST_F(ProgramProcess, ShortOfMemoryAConversionSaysSoInASentence) {
    WriteBmp(dir_ + "/valid.bmp", 1600, 1200);
    ChildProcess make = Run({"convert", dir_ + "/valid.bmp", "--to", "tif", "--out", dir_});
    ASSERT_EQ(0, make.Wait()) << make.Err();
    int converted = 0, shortOfMemory = 0;
    // From too little to read the file to enough for every format; finely where the codec's
    // own allocations are the ones that fail.
    for (const int megabytes : {20, 25, 30, 35, 40, 55, 80, 105, 130, 155, 180}) {
        for (const char* format : {"png", "jpg", "tif", "webp"}) {
            const std::string out = dir_ + "/out/" + std::to_string(megabytes) + format;
            ChildProcess p(
                {"/bin/sh", "-c",
                 "ulimit -v " + std::to_string(megabytes * 1024) + " && exec \"$0\" \"$@\"",
                 LUMORA_EXE, "convert", dir_ + "/valid.tif", "--to", format, "--out", out},
                Env(), {"DISPLAY"}, dir_);
            const int code = p.Wait();
            const std::string err = p.Err();
            const std::string what = std::to_string(megabytes) + " MB to " + format + ":\n" + err;
            for (const char* wrong : {"damaged", "failed (0x", "(error 0x", "install the package",
                                      "terminate called", "could not be decoded"})
                EXPECT_EQ(std::string::npos, err.find(wrong)) << what;
            if (code == 0) {
                ++converted;
                continue;
            }
            EXPECT_EQ(1, code) << what;
            EXPECT_NE(std::string::npos,
                      err.find("failed: " + dir_ + "/valid.tif: Not enough memory to "))
                << what;
            ++shortOfMemory;
        }
    }
    EXPECT_GT(converted, 0);
    EXPECT_GT(shortOfMemory, 0);
}

// A 4000 x 3000 JPEG XL, HEIC and AVIF photo converted with the address space capped as
// `ulimit -v` does, a flat JPEG XL whose few hundred bytes claim 8 million pixels, and a JPEG XL
// whose one lossless layer of 8000 x 8000 is cropped by its 500 x 500 canvas (libjxl decodes the
// whole layer, far more than the canvas). libjxl
// ends the process when an allocation of its own fails and libheif calls some of its memory
// failures damaged files or unsupported conversions (the AV1 decoder's, between 250 and 330 MB):
// each run must either convert or say, in the memory sentence, that memory ran out, with exit
// code 1 and no signal.
TEST_F(ProgramProcess, ShortOfMemoryJpegXlAndHeicSaySoInASentence) {
    for (const char* tool : {"cjxl", "heif-enc", "avifenc"})
        if (std::system((std::string("command -v ") + tool + " > /dev/null").c_str()) != 0)
            GTEST_SKIP() << tool << " is not installed";
    WriteBmp(dir_ + "/photo.bmp", 4000, 3000);
    ChildProcess png({LUMORA_EXE, "convert", dir_ + "/photo.bmp", "--to", "png", "--out", dir_},
                     Env(), {"DISPLAY"}, dir_);
    ASSERT_EQ(0, png.Wait()) << png.Err();
    // The encoders are found on the search path by the shell.
    ChildProcess jxl({"/bin/sh", "-c", "exec cjxl \"$0\" \"$1\" -d 1 -e 3", dir_ + "/photo.png",
                      dir_ + "/photo.jxl"},
                     Env(), {}, dir_);
    ASSERT_EQ(0, jxl.Wait()) << jxl.Err();
    ChildProcess heic({"/bin/sh", "-c", "exec heif-enc -q 50 -p preset=ultrafast -o \"$1\" \"$0\"",
                       dir_ + "/photo.png", dir_ + "/photo.heic"},
                      Env(), {}, dir_);
    ASSERT_EQ(0, heic.Wait()) << heic.Err();
    ChildProcess avif({"/bin/sh", "-c", "exec avifenc -s 10 \"$0\" \"$1\"", dir_ + "/photo.png",
                       dir_ + "/photo.avif"},
                      Env(), {}, dir_);
    ASSERT_EQ(0, avif.Wait()) << avif.Err();
    {
        std::ofstream flat(dir_ + "/flat.ppm", std::ios::binary);
        flat << "P6\n2896 2896\n255\n" << std::string(size_t(2896) * 2896 * 3, '\x7f');
    }
    ChildProcess flat({"/bin/sh", "-c", "exec cjxl \"$0\" \"$1\" -d 1 -e 3", dir_ + "/flat.ppm",
                       dir_ + "/flat.jxl"},
                      Env(), {}, dir_);
    ASSERT_EQ(0, flat.Wait()) << flat.Err();
#ifdef LUMORA_HAVE_JXL
    {
        std::vector<uint8_t> layer(size_t(8000) * 8000 * 4, 0xC0);
        const std::vector<uint8_t> jxl =
            lumora::fuzz::EncodeJxl(layer, 500, 500, {.layerW = 8000, .layerH = 8000});
        std::ofstream(dir_ + "/layered.jxl", std::ios::binary)
            .write(reinterpret_cast<const char*>(jxl.data()), std::streamsize(jxl.size()));
    }
#endif
    // From too little for the libraries' own needs to room for the whole conversion; finely
    // where the AV1 decoder's own allocations are the ones that fail.
    const struct {
        const char* file;
        std::vector<int> megabytes;
    } rows[] = {
        {"photo.jxl", {150, 250, 400, 550, 800, 1100, 1600}},
        {"photo.heic", {150, 250, 400, 550, 800, 1100}},
        {"flat.jxl", {150, 250, 400, 550, 800, 1100, 1600}},
        {"photo.avif", {150, 260, 270, 285, 300, 330, 800}},
#ifdef LUMORA_HAVE_JXL
        {"layered.jxl", {300, 450, 600, 4000}},
#endif
    };
    for (const auto& [file, limits] : rows) {
        int converted = 0, shortOfMemory = 0;
        for (int megabytes : limits) {
            const std::string out = dir_ + "/out/" + std::to_string(megabytes) + file;
            ChildProcess p(
                {"/bin/sh", "-c",
                 "ulimit -v " + std::to_string(megabytes * 1024) + " && exec \"$0\" \"$@\"",
                 LUMORA_EXE, "convert", dir_ + "/" + file, "--to", "png", "--out", out},
                Env(), {"DISPLAY"}, dir_);
            const int code = p.Wait();
            const std::string err = p.Err();
            const std::string what = std::to_string(megabytes) + " MB, " + file + ": exit " +
                                     std::to_string(code) + "\n" + err;
            for (const char* wrong : {"damaged", "failed (0x", "unsupported", "terminate called",
                                      "could not be decoded"})
                EXPECT_EQ(std::string::npos, err.find(wrong)) << what;
            if (code == 0) {
                ++converted;
                continue;
            }
            EXPECT_EQ(1, code) << what;  // never a signal (128 and more)
            EXPECT_NE(std::string::npos, err.find("Not enough memory to")) << what;
            ++shortOfMemory;
        }
        EXPECT_GT(converted, 0) << file;
        EXPECT_GT(shortOfMemory, 0) << file;
    }
}
