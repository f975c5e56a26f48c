// The shell integration on an XDG desktop: what the association and thumbnail rules read, and
// what the desktop is told after the store changed.
//
// Reader() answers the paths the rules ask (RegistryView) from the desktop's own files:
//   the user's choice of ext        the user's own mimeapps.list names another default for
//                                   ext's MIME type (desktop-specific lists first) in some
//                                   session the desktop serves
//   the merged default of ext       the effective default over all mimeapps.list files,
//                                   lumora.desktop read as the program's ProgID; another
//                                   program's default in any session comes first
//   the machine-wide default        the same over $XDG_CONFIG_DIRS and $XDG_DATA_DIRS only
//   a ProgID's open command         the desktop entry loads as GLib loads it: an
//                                   application with Exec and a found TryExec (a hidden one
//                                   still opens what a list names it for)
//   an extension's handler          another program's thumbnailer listing the type (the
//                                   user's folder, then the system's) by its file name, else
//                                   the class id when our entry or the store names ours; a
//                                   ProgID's handler is never found (thumbnailers are per type)
//   SystemFileAssociations and the  the thumbnailers of $XDG_DATA_DIRS
//   machine-wide handler
// Every other per-user path reads the per-user store, as the built-in reader does.
//
// StateOf() turns the store's keys into the desktop files the program should have. The folders
// and files that the desktop files needed and that were not there before are kept on record in
// the store (CreatedKey), so unregistering takes back exactly what registering added.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/RegistryKeys.h"
#include "shell/RegistryView.h"
#include "xdg/XdgDesktop.h"

namespace lumora {

struct DesktopReader {
    // The record of what xdg::Apply created: value CreatedValue, the paths one per line. It
    // lies below the product key, so unregistering removes it with the rest.
    static constexpr const char* CreatedKey = "Software\\Ostrell\\Lumora\\Desktop";
    static constexpr const char* CreatedValue = "Created";
    static std::vector<std::string> CreatedOf(const RegistryKeyMap& keys);
    // The value for a record; empty when nothing is on it.
    static std::string CreatedText(const std::vector<std::string>& paths);
    // The record of the whole lines xdg::Apply added to the user's mimeapps.list: value
    // LinesValue beside CreatedValue, one "[group]type=value" per line. Nothing when the value
    // is missing (a store written before lines were recorded).
    static constexpr const char* LinesValue = "Lines";
    static std::optional<std::vector<std::string>> LinesOf(const RegistryKeyMap& keys);
    static std::string LinesText(const std::vector<std::string>& lines);
    // The record of the user's lines xdg::Apply extended by our id: value JoinedValue, one
    // "[group]type" per line; nothing when the value is missing (a store from before). Written
    // with LinesText.
    static constexpr const char* JoinedValue = "Joined";
    static std::optional<std::vector<std::string>> JoinedOf(const RegistryKeyMap& keys);
    // The SHA-256 of the lumora.desktop text xdg::Apply wrote last: value EntryValue; nothing
    // when it is missing.
    static constexpr const char* EntryValue = "Entry";
    static std::optional<std::string> EntryHashOf(const RegistryKeyMap& keys);

    static RegistryView::Reader Reader();
    // While one lives, every read answers from `desktop`: one command reads the desktop's
    // files once. Without one, each read reads them afresh.
    class Scope {
    public:
        explicit Scope(const xdg::Associations& desktop);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        const xdg::Associations* previous_;
    };
    // Sets Reader() as the process's registry view (once; later calls do nothing).
    static void Install();

    // A thumbnailer file name as a handler class id: ours is the provider's class id.
    static std::string HandlerOf(const std::string& thumbnailerFile);
    // The ProgID of a desktop id (lumora.desktop is Lumora.Image) and back.
    static std::string ProgIdOf(const std::string& desktopId);
    static std::string DesktopIdOf(const std::string& progId);

    // The path inside an open command ("path" "%1"); nothing when it is not one of ours.
    static std::optional<std::string> ProgramOfCommand(const std::string& command);
    // The thumbnailer leaves out an extension that another program's thumbnailer serves (any
    // of its types, in the user's folder or the system's).
    static xdg::DesktopState StateOf(const RegistryKeyMap& keys, const xdg::Associations& desktop);
    static xdg::DesktopState StateOf(const RegistryKeyMap& keys);
};

}  // namespace lumora
