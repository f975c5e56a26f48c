#include "shell/WindowsIntegration.h"

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <vector>

#include "common/Errors.h"
#include "decode/ImageDecoder.h"
#include "shell/CurrentUserRegistry.h"
#include "shell/DesktopReader.h"
#include "shell/FileAssociations.h"
#include "shell/ThumbnailRegistration.h"
#include "xdg/DesktopEntry.h"
#include "xdg/XdgDesktop.h"
#include "xdg/XdgDirs.h"

extern char** environ;

namespace lumora {

namespace {

bool IsRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The desktop is told once the store holds the new state: its files are rebuilt from the
// store alone, so they never disagree with what unregistering will remove. `desktop` is the
// command's one reading of the desktop's files, taken before anything was written. `created`
// and `lines` are the record of what earlier runs added to the desktop's folders and list
// (the store's own while it is registered; unregistering has removed it from the store
// already).
xdg::DesktopRecord TellDesktop(const CurrentUserRegistry& store, const xdg::Associations& desktop,
                               const std::vector<std::string>& created,
                               const std::optional<std::vector<std::string>>& lines) {
    xdg::DesktopState state = DesktopReader::StateOf(store.Keys(), desktop);
    state.Created = created;
    state.Lines = lines;
    return xdg::Apply(state, desktop);
}

// What earlier runs created, read before this run writes the store. A store registered before
// lumora.desktop was kept on the record wrote that entry itself: it is ours too.
std::vector<std::string> CreatedBefore(const CurrentUserRegistry& store) {
    const RegistryKeyMap keys = store.Keys();
    std::vector<std::string> created = DesktopReader::CreatedOf(keys);
    const std::string entry = xdg::DesktopFilePath();
    const bool registered =
        RegistryKeys::GetString(
            keys, std::string(FileAssociations::ProgIdKey) + "\\shell\\open\\command", "")
            .has_value();
    if (registered && std::find(created.begin(), created.end(), entry) == created.end())
        created.push_back(entry);
    return created;
}

// Without a home the desktop files have no place, and the store would fall back to a folder
// relative to wherever the command was run: refuse before anything is written.
void NeedHome() {
    if (xdg::DataHome().empty() || xdg::ConfigHome().empty())
        throw InvalidOperationError("The home folder is unknown (HOME is not set).");
}

}  // namespace

std::string WindowsIntegration::ProgramPath() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    // A full buffer may be a cut path; a deleted program's link ends in " (deleted)".
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf || buf[0] != '/') return {};
    const std::string path(buf, static_cast<size_t>(n));
    if (!IsRegularFile(path)) return {};
    return path;
}

void WindowsIntegration::Register(bool openSettingsPage, bool takeOver) {
    const std::string program = ProgramPath();
    if (program.empty()) throw InvalidOperationError("The program path is unknown.");
    if (!xdg::ExecCanName(program))
        throw InvalidOperationError("Lumora cannot be registered from " + program +
                                    ": the desktop cannot start a program whose path holds "
                                    "\"%\". Move it to another folder and register again.");
    const std::string folder = program.substr(0, program.rfind('/'));
    NeedHome();
    DesktopReader::Install();
    // Read whole before anything is written: a list that cannot be read stops the command here.
    const xdg::Associations desktop = xdg::Associations::Read();
    const DesktopReader::Scope reading(desktop);

    CurrentUserRegistry store;
    // One read and one write of the store for the whole registration.
    CurrentUserRegistry::Batch batch(store);
    const std::vector<std::string> created = CreatedBefore(store);
    const std::optional<std::vector<std::string>> lines = DesktopReader::LinesOf(store.Keys());
    // A file of the user's in the way stops the command before the store says registered.
    xdg::CheckOwnFiles(created);
    // Only the types this build decodes are claimed; unregistering below takes back every
    // known type, so the claims of a build with more decoders go too.
    const std::vector<std::string>& extensions = ImageDecoder::DecodedExtensions();
    FileAssociations::StepBack(store, extensions, &FileAssociations::OwnedByMachine);
    // A handler given back here is another program's in the look-ups below (they put other
    // programs' thumbnailers first), so it is not claimed again.
    ThumbnailRegistration::StepBack(store, &ThumbnailRegistration::OtherHandler);
    FileAssociations::Register(store, program, extensions,
                               takeOver
                                   ? FileAssociations::ExtensionTest(&FileAssociations::CanTakeOver)
                                   : FileAssociations::ExtensionTest(&FileAssociations::IsUnowned));
    // The plug-in alone draws nothing on this desktop: the thumbnailer command runs it.
    const std::string library = folder + "/lumora_thumbs.so";
    if (IsRegularFile(library) && xdg::IsExecutableFound(folder + "/lumora-thumbnailer"))
        ThumbnailRegistration::Register(store, library, [](const std::string& ext) {
            return ThumbnailRegistration::LookUp(ext);
        });
    batch.Commit();
    const xdg::DesktopRecord record = TellDesktop(store, desktop, created, lines);
    const std::string createdText = DesktopReader::CreatedText(record.Created);
    if (createdText !=
        store.GetString(DesktopReader::CreatedKey, DesktopReader::CreatedValue).value_or("")) {
        if (createdText.empty())
            store.DeleteValue(DesktopReader::CreatedKey, DesktopReader::CreatedValue);
        else
            store.SetString(DesktopReader::CreatedKey, DesktopReader::CreatedValue, createdText);
    }
    // Written even when empty: its presence says the lines are on record.
    const std::string linesText = DesktopReader::LinesText(record.Lines);
    if (std::optional<std::string>(linesText) !=
        store.GetString(DesktopReader::CreatedKey, DesktopReader::LinesValue))
        store.SetString(DesktopReader::CreatedKey, DesktopReader::LinesValue, linesText);
    batch.Commit();
    if (openSettingsPage) OpenDefaultAppsPage();
}

void WindowsIntegration::Unregister() {
    NeedHome();
    DesktopReader::Install();
    const xdg::Associations desktop = xdg::Associations::Read();
    const DesktopReader::Scope reading(desktop);
    CurrentUserRegistry store;
    CurrentUserRegistry::Batch batch(store);
    // Read before the product key (and the record in it) goes.
    const std::vector<std::string> created = CreatedBefore(store);
    const std::optional<std::vector<std::string>> lines = DesktopReader::LinesOf(store.Keys());
    // Every handler key of ours goes, also where another program's thumbnailer came since:
    // the store is the program's own.
    ThumbnailRegistration::Unregister(store, [&store](const std::string& ext) {
        return store.GetString(ThumbnailRegistration::HandlerKey(ext), "");
    });
    FileAssociations::Unregister(store, ImageDecoder::OrderedExtensions());
    batch.Commit();
    TellDesktop(store, desktop, created, lines);
}

void WindowsIntegration::OpenDefaultAppsPage() {
    if (!xdg::IsExecutableFound("gnome-control-center")) return;
    char name[] = "gnome-control-center";
    char page[] = "default-apps";
    char* argv[] = {name, page, nullptr};
    pid_t pid = 0;
    // Not waited for: the settings window outlives the command-line run. Its result is ignored.
    ::posix_spawnp(&pid, name, nullptr, nullptr, argv, environ);
}

}  // namespace lumora
