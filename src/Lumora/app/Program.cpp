// Entry of Lumora: dispatches the command-line modes in a fixed order; the window application
// starts only in the primary process.
#include "Program.h"

#include <SDL2/SDL.h>

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "app/LumoraApp.h"
#include "app/Probe.h"
#include "base/AppVersion.h"
#include "base/ConsoleStream.h"
#include "base/ConsoleWriter.h"
#include "base/SettingsStore.h"
#include "base/SingleInstance.h"
#include "base/TempFolder.h"
#include "cli/ConvertCli.h"
#include "cli/DecodeBench.h"
#include "cli/StopOnSignals.h"
#include "common/Errors.h"
#include "common/FileWrite.h"
#include "common/Utf8Text.h"
#include "frame/GpuDevice.h"
#include "frame/Win32Window.h"
#include "portal/Portal.h"
#include "posix/AddressSpace.h"
#include "posix/DeferredStops.h"
#include "reports/ErrorReports.h"
#include "selftest/SelfTest.h"
#include "shell/WindowsIntegration.h"
#include "startup/Options.h"
#include "startup/StartHeap.h"
#include "startup/Startup.h"
#include "startup/StartupWork.h"
#include "update/ReleaseCli.h"
#include "window/Window.h"
#include "xdg/MimeApps.h"

namespace lumora {

namespace {

bool IsConvertWord(const std::string& s) {
    static constexpr char kWord[] = "convert";
    if (s.size() != sizeof kWord - 1) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kWord[i]) return false;
    }
    return true;
}

// The process that shows an error box, while it does; 0 otherwise.
std::atomic<pid_t> boxShower{0};

// Runs in every child forked while a box is up. SDL shows the box in such a child (a copy of
// this process drawing on X, or zenity), which a SIGTERM sent to the program alone never
// reaches: without this the box stayed on screen after its program had ended.
void DieWithTheBoxShower() {
    const pid_t shower = boxShower.load(std::memory_order_relaxed);
    if (shower == 0) return;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != shower) ::_exit(1);  // the program ended before the line above
}

// SDL's handlers turn SIGTERM and SIGINT into a quit event for the message loop, and no loop
// runs while the box waits for its OK: a `timeout` or the session's end waited for a click.
// While the box is up both signals take their default action, which ends the program and,
// through the child's death signal, the box: nothing is left to save by then (the crash file
// and report are written; a start that failed has nothing).
int ShowErrorBox(const std::string& text) {
    // Without a display no box can be shown, yet SDL would still run zenity, which then ends
    // with the code of a closed box: the caller would take the text for told.
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!(x11 && *x11) && !(wayland && *wayland)) return -1;
    static std::once_flag atFork;
    std::call_once(atFork, [] { ::pthread_atfork(nullptr, nullptr, DieWithTheBoxShower); });
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    struct sigaction oldTerm {};
    struct sigaction oldInt {};
    ::sigaction(SIGTERM, &byDefault, &oldTerm);
    ::sigaction(SIGINT, &byDefault, &oldInt);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigset_t oldMask;
    ::pthread_sigmask(SIG_UNBLOCK, &stops, &oldMask);
    boxShower.store(::getpid());
    const int result =
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Lumora", text.c_str(), nullptr);
    boxShower.store(0);
    // Back to the window layer's handling: after a crash box the loop still runs until its
    // quit message, and a SIGTERM then closes the windows as usual.
    ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGTERM, &oldTerm, nullptr);
    return result;
}

std::string FullPath(const std::string& file) {
    return std::filesystem::absolute(std::filesystem::path(file)).lexically_normal().string();
}

// Said when the X server goes away under a running program (the window layer's one exit for it,
// with exit code 1 like any failure that ends a window run).
constexpr char kDisplayLostSentence[] =
    "Lumora: the display went away (its X server ended or the connection broke); Lumora closed.";

// Under an address-space limit (`ulimit -v`) every thread that allocates would reserve a malloc
// arena of its own, 64 MB of address space each (glibc keeps up to eight per processor): the
// window's two dozen threads (the pools, the decoders', the driver's) would take most of a
// gigabyte's limit before a picture is read, at moments nobody can foresee, so that room seen
// free a moment ago is gone when the driver or a decoder reaches for it. Under a limit all
// threads share one arena; without one nothing changes. Before any thread starts.
void ShareOneHeapUnderLimit() {
    if (posix::AddressSpaceLimit() != 0) ::mallopt(M_ARENA_MAX, 1);
}

// The window application. It leaves by std::quick_exit: pool workers still on a job (a
// decode, a thumbnail) must never meet static objects that a normal exit destroys.
[[noreturn]] void LeaveWith(int code) {
    std::fflush(nullptr);
    std::quick_exit(code);
}

// A test hook, never set by users: LUMORA_TEST_HOLD_START_MS holds the primary that long after
// it listens and before it builds its first window, so tests can send a burst of hand-overs to
// a primary that is still starting, as on a machine under load.
void HoldStartForTests() {
    const char* hold = std::getenv("LUMORA_TEST_HOLD_START_MS");
    if (!hold || !*hold) return;
    char* end = nullptr;
    const long ms = std::strtol(hold, &end, 10);
    if (*end == '\0' && ms > 0 && ms <= 60000) ::usleep(static_cast<useconds_t>(ms) * 1000);
}

int RunWindows(const Options& o, bool listen) {
    // First of all the start-up work: the software device takes longer to make than the window
    // layer's start and the window, and needs neither; the renderer and the first decode need only
    // the display's DPI and size, asked of the X server directly. Without a display to name there
    // is no window to draw in, and nothing starts.
    std::shared_ptr<StartupWork> work;
    const char* display = std::getenv("DISPLAY");
    if (display && *display) {
        // A server that goes away from now on ends the process in one place, whichever thread
        // meets it first: the watch sees it even while no thread talks to the server.
        win::WatchDisplay();
        // Before any of this thread's device work: its textures come from a heap made ready
        // for them.
        StartHeap::Prepare();
        // SDL2's forty-odd libraries before the device's driver: the loader takes one thread at
        // a time, and behind the driver's load the window's start waited for all of it.
        win::LoadWindowing();
        Promise<void> codecReady;
        Task<std::shared_ptr<GpuDevice>> device = StartupWork::StartDevice(codecReady.GetTask());
        work = std::make_shared<StartupWork>(o, std::move(device),
                                             StartupWork::ScreenBeforeWindowing(), codecReady);
    }
    try {
        win::InitWindowing();
    } catch (const std::exception& e) {
        ConsoleWriter err(2);
        err.WriteLine(std::string("Lumora: there is no display to open a window on (") + e.what() +
                      ").");
        // The start-up work may still run on the pool: no static object may go first.
        LeaveWith(1);
    }
    int code = 1;
    try {
        Win32Window::SetClassName(SingleInstance::WindowClassName());
        SettingsStore::Load();
        if (!work) work = std::make_shared<StartupWork>(o);
        LumoraApp app(o, SettingsStore::Folder());
        // Before the first window is built: a start that follows closely is taken at once and
        // waits in the queue, stamped with its arrival, instead of being refused until a window
        // exists.
        if (listen) SingleInstance::Listen(app.HandOverSink());
        HoldStartForTests();
        code = app.Run(work);
    } catch (...) {
        Program::ReportCrash(std::current_exception());
        code = 1;
    }
    LeaveWith(code);
}

}  // namespace

int Program::Main(const std::vector<std::string>& args) {
    // Before any thread: the environment is read without locks.
    portal::NameSessionBus();
    ShareOneHeapUnderLimit();
    try {
        if (!args.empty()) {
            const std::vector<std::string> rest(args.begin() + 1, args.end());
            if (IsConvertWord(args[0])) return RunConvert(rest);
            if (args[0] == "--version") {
                ConsoleWriter out(1);
                out.WriteLine(AppVersion::Number());
                return 0;
            }
            if (args[0] == "--release-sign") {
                ConsoleWriter out(1);
                ConsoleWriter err(2);
                // ConsoleWriter writes through at once: each line reaches a pipe even when
                // the release script kills the process right after.
                return ReleaseCli::Run(
                    rest, [&out](std::string_view line) { out.WriteLine(line); },
                    [&err](std::string_view line) { err.WriteLine(line); });
            }
        }
        const Options o = Options::Parse(args);
        // Asked for help, or a command line that cannot mean what was typed: answered before any
        // mode runs, never by an empty window.
        if (o.Help) {
            ConsoleWriter out(1);
            out.Write(Options::Usage());
            return 0;
        }
        if (o.Problem) {
            ConsoleWriter err(2);
            err.WriteLine(*o.Problem);
            return 2;
        }
        // The start-up marks time a window's start; the modes above never write them, and the
        // first mark's reading of the process's start time is a file read they do not need.
        Startup::Mark("main");
        // Before anything touches Xlib: the GPU layer uses the display from threads of its own.
        // Not before the modes above, which never talk to an X server and so never load Xlib.
        win::PrepareThreads();
        win::SetDisplayLossExit(1, kDisplayLostSentence);
        // Before any display is set up: the GL driver reads it when it loads.
        if (o.WarpOnly) GpuDevice::UseSoftwareOnly();
        GpuDevice::FitDriverThreads();
        if (o.ShellAction == "register" || o.ShellAction == "unregister") {
            // Ctrl+C, SIGTERM and SIGHUP are held off while the desktop's files change: the
            // command stops only before its first change, else finishes (or puts back what it
            // did) and then ends with 128 + the signal.
            const DeferredStops stops;
            // A desktop file that may not be touched, a file that cannot be written, or a
            // registration refused (no home, a program path the desktop cannot start) is the
            // user's to sort out: a sentence and exit 1, no error report.
            int rc = 0;
            try {
                const std::vector<std::string> notes =
                    o.ShellAction == "register"
                        ? WindowsIntegration::Register(!o.NoSettings, o.TakeOver)
                        : WindowsIntegration::Unregister();
                // What was left alone for the user's sake is said, and is no failure.
                if (!notes.empty()) {
                    ConsoleWriter out(1);
                    for (const std::string& note : notes)
                        out.WriteLine("Lumora: " + note);
                }
            } catch (const xdg::DesktopFileError& e) {
                ConsoleWriter err(2);
                err.WriteLine(std::string("Lumora: ") + e.what());
                rc = 1;
            } catch (const std::system_error& e) {
                ConsoleWriter err(2);
                err.WriteLine(std::string("Lumora: ") + e.what() + ".");
                rc = 1;
            } catch (const InvalidOperationError& e) {
                ConsoleWriter err(2);
                err.WriteLine(std::string("Lumora: ") + e.what());
                rc = 1;
            }
            if (const int sig = DeferredStops::Caught(); sig != 0) return 128 + sig;
            return rc;
        }
        if (o.RunSelfTest)
            return ExitCodeFromFailures(SelfTest::Run(o.SelfTestReport, o.SelfTestFilters));
        if (o.BenchDecodeFile)
            return DecodeBench::Run(*o.BenchDecodeFile, o.BenchDecodeMaxWidth,
                                    o.BenchDecodeMaxHeight, o.BenchDecodeOut);
        if (!args.empty() && args[0] == "--gpu-probe") {
            Probe::Run(args.size() > 1 ? args[1] : "gpu-probe.json");
            return 0;
        }
        const bool measurement =
            o.BenchOut || o.Shot || o.ExitAfterFirstFrame || o.ExitAfterHardware;
        if (measurement || SingleInstance::TryBecomePrimary()) return RunWindows(o, !measurement);
        const std::optional<std::string> path =
            o.File ? std::optional<std::string>(FullPath(*o.File)) : std::nullopt;
        if (!SingleInstance::FrameFor(path)) {
            ConsoleWriter err(2);
            err.WriteLine(
                "Lumora: this path cannot be handed to the running Lumora (it is too long); "
                "nothing was opened.");
            return 1;
        }
        const SingleInstance::HandOver handOver = SingleInstance::SendToPrimary(path);
        if (handOver == SingleInstance::HandOver::Taken) return 0;
        // The primary ended meanwhile (its last window closed, or it died with the frame
        // unread): this start takes its place.
        if (SingleInstance::TryBecomePrimary()) return RunWindows(o, true);
        ConsoleWriter err(2);
        if (handOver == SingleInstance::HandOver::Unanswered) {
            // A stopped primary still holds the frame and opens it when it goes on: the picture
            // the user asked for is kept, and the sentence says when it will show. Withdrawing
            // it instead would lose it for everyone who never reads this (a file manager's
            // double click), for a primary that was only busy.
            err.WriteLine(
                "Lumora: the running Lumora has not answered for 2 seconds (it may be stopped or "
                "busy); it has the picture and opens it when it goes on.");
            return 1;
        }
        // The user asked for a picture and nothing shows it: say so instead of ending quietly
        // with success.
        err.WriteLine("Lumora: the running Lumora did not take the picture; nothing was opened.");
        return 1;
    } catch (...) {
        ReportCrash(std::current_exception());
        return 1;
    }
}

int Program::RunConvert(const std::vector<std::string>& args) {
    ConsoleWriter outWriter(1);
    ConsoleWriter errWriter(2);
    ConsoleStream out(outWriter);
    ConsoleStream err(errWriter);
    // Before the workers start, so that they inherit the blocked stop signals.
    StopOnSignals signals;
    const int code = ConvertCli::Run(args, out, err, signals.Token());
    out.flush();
    err.flush();
    return code;
}

std::string Program::CrashText(std::exception_ptr error) {
    return DescribeWithFrames(error);
}

std::optional<std::string> Program::CrashFilePath() {
    const std::optional<std::string> folder = TempFolder::Private();
    if (!folder) return std::nullopt;
    return TempFolder::Join(*folder, "lumora-crash.txt");
}

std::string Program::MessageBoxText(const std::string& text, size_t maxUnits) {
    std::string out;
    size_t units = 0;
    for (size_t i = 0; i < text.size();) {
        // A broken sequence comes back as one U+FFFD, which takes one unit like any other.
        const uint32_t cp = NextCodePoint(text, i);
        const size_t need = cp >= 0x10000 ? 2 : 1;
        if (units + need > maxUnits) break;
        units += need;
        AppendUtf8(out, cp);
    }
    return out;
}

namespace {

// Memory ran out: an allocation failed (std::bad_alloc, a layer's E_OUTOFMEMORY), or the system
// could not give a thread or another resource (std::system_error ENOMEM, or EAGAIN: std::thread
// reports a stack it could not map that way). ShortOfMemory asks it of the failure and of each
// failure it carries.
bool OneShortOfMemory(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e)) return true;
    if (const auto* s = dynamic_cast<const std::system_error*>(&e))
        return s->code() == std::errc::not_enough_memory ||
               s->code() == std::errc::resource_unavailable_try_again;
    if (const auto* c = dynamic_cast<const ComError*>(&e))
        return static_cast<uint32_t>(c->Code()) == 0x8007000Eu;  // E_OUTOFMEMORY
    return false;
}

bool ShortOfMemory(const std::exception_ptr& error) {
    return AnyFailureIs(error, OneShortOfMemory);
}

}  // namespace

void Program::ReportCrash(std::exception_ptr error) {
    // The last-resort path never throws, whatever it meets: a library it loads on first use
    // (PCRE2 for the scrubber, SDL2 for the box) may be missing or may not fit in the memory
    // left, and a throw from here would end the process without the crash file it exists for.
    try {
        // A failure met while the display goes away is the loss, which ends the process its own
        // way.
        win::LeaveIfDisplayLost();
        // A system without OpenGL 3.3 lacks a package; the program did nothing wrong. The user
        // gets the one sentence that says what to install instead of a crash box, a crash file
        // and a "fatal" report to send.
        if (GpuUnavailableError::Is(error)) {
            TellUser(GpuUnavailableError::kSentence);
            return;
        }
        // Memory that ran out is the machine's state or the limit the user set, not a fault of
        // the program: the memory sentence, not a stack trace, a crash file and a "fatal" report.
        if (ShortOfMemory(error)) {
            TellUser(kShortOfMemorySentence);
            return;
        }
    } catch (...) {
        // Taken as any other failure below.
    }
    std::string text;
    try {
        text = CrashText(error);
    } catch (...) {
        text = "unknown exception\n";
    }
    try {
        // 0600: the text names the user's files and folders.
        if (const std::optional<std::string> path = CrashFilePath())
            WriteFileReplacing(*path, text, 0600);
    } catch (...) {
        // Best effort; the report and the box below still tell the user.
    }
    try {
        // Record never throws; a report that cannot be stored, or whose texts cannot be
        // scrubbed, is simply missing: an unscrubbed one is never written.
        ErrorReports::Record(SettingsStore::Folder(), "fatal", error, std::string(), "");
    } catch (...) {
        // The data folder could not be named.
    }
    try {
        const char* quiet = std::getenv("LUMORA_QUIET_CRASH");
        if (quiet && std::string(quiet) == "1") return;
        const std::string shown = MessageBoxText(text);
        // On standard error always, before the box: whether a box was really seen cannot be
        // known (SDL takes a zenity that could not open its display for one the user closed).
        {
            ConsoleWriter err(2);
            err.WriteLine("Lumora failed:\n" + shown);
        }
        try {
            ShowErrorBox(shown);
        } catch (...) {
            // No box without the window library: the text is on standard error.
        }
    } catch (...) {
        // Nothing is left to tell the user with; the crash file holds the text.
    }
}

void Program::TellUser(const std::string& sentence) {
    // On standard error always (a start from a terminal or a script sees it there), and in a
    // box for a start from the desktop, where nothing shows standard error.
    ConsoleWriter err(2);
    err.WriteLine("Lumora: " + sentence);
    const char* quiet = std::getenv("LUMORA_QUIET_CRASH");
    if (quiet && std::string(quiet) == "1") return;
    try {
        ShowErrorBox(sentence);
    } catch (...) {
        // No window library: the sentence is on standard error already.
    }
}

}  // namespace lumora
