// The desktop's D-Bus services for what the Windows shell's dialogs and verbs do: the portal's
// file chooser (save and folder dialogs) and its "open with" chooser, and the file manager's
// ShowItems. Over libdbus-1 on the session bus: the one DBUS_SESSION_BUS_ADDRESS names, else
// $XDG_RUNTIME_DIR/bus when that socket exists, else none (a bus is never started).
//
// Offers:
//   SaveFile, PickFolder, PickFile   org.freedesktop.portal.FileChooser, waiting for the user's
//                          answer
//   OpenFile               org.freedesktop.portal.OpenURI.OpenFile with "ask" (the chooser
//                          itself is not waited for, only the call's reply)
//   ShowItems              org.freedesktop.FileManager1.ShowItems
//   BusText                what a text becomes on the bus
// The file chooser answers Unavailable when there is no session bus or nobody serves the call,
// so the caller can fall back; OpenFile and ShowItems tell apart a service that is missing, one
// that is there but silent, and one that refused. Calls from several threads run side by side,
// none waiting for another's answer; each call itself waits for its peer: never call them on a
// thread that must keep drawing. The parent window is "x11:" + the window id in hex, or empty.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumora::portal {

enum class Answer {
    Unavailable,  // no bus, no service, or the call failed
    Cancelled,    // the user closed the dialog
    Chosen,       // Uri holds the choice
};

struct Choice {
    Answer What = Answer::Unavailable;
    std::string Uri;  // file:// URI of the chosen file or folder
};

struct Filter {
    std::string Name;
    std::vector<std::string> Globs;  // shell globs, "*.[pP][nN][gG]"
};

std::string ParentOf(unsigned long x11Window);

// A text as every call here puts it on the bus: libdbus ends the process on a string that is not
// UTF-8, and a file name need not be (an old archive's or a memory card's Latin-1 "caf\xE9.jpg").
// Each byte that starts no well-formed sequence, and a NUL, becomes U+FFFD; valid text is
// unchanged. For display texts only (a title, a suggested name): a path that must arrive
// byte for byte goes as bytes ("current_folder") or as a percent-encoded URI.
std::string BusText(std::string_view text);

// Names the session bus for this process and every program it starts, once at start-up before
// any other thread runs: when DBUS_SESSION_BUS_ADDRESS is unset, the runtime folder's bus if its
// socket is there, else "disabled:", an address no library can connect to. Left unset, SDL's
// libdbus and the GLib of a zenity or an xdg-open each autolaunch a bus of their own
// (dbus-launch and a dbus-daemon) that outlives the program.
void NameSessionBus();

// A choice made in a dialog whose portal answered the call only after the chooser had been
// reported Unavailable (5 s): the dialog it showed is the user's all the same. Called on a
// thread of the portal layer; it must only hand the choice on.
using LateChoice = std::function<void(const Choice&)>;

// `folder` is where the chooser starts (empty: the chooser's own choice, usually "Recent"); the
// save dialog's `currentName` is a bare file name, which the chooser puts in its name field.
// Without `late` a portal that answers after the wait is given up.
Choice SaveFile(const std::string& parent, const std::string& title, const std::string& folder,
                const std::string& currentName, const std::vector<Filter>& filters,
                const LateChoice& late = {});
Choice PickFolder(const std::string& parent, const std::string& title, const std::string& folder,
                  const LateChoice& late = {});
// One existing file to open.
Choice PickFile(const std::string& parent, const std::string& title, const std::string& folder,
                const std::vector<Filter>& filters, const LateChoice& late = {});

// What became of a request that is only handed over (open with, show items).
enum class Delivery {
    Taken,       // the service answered and took it
    Missing,     // no session bus, or nobody owns the service's name
    Silent,      // the name is owned, but no answer came within the call's wait
    Refused,     // the service answered with an error
    Unreadable,  // the file could not be opened to hand it over
};

// Both wait 5 s for the answer. Then `onSilent`, when given, is called once and the call stays
// out up to 25 s in all: an answer within that time is the call's end (Taken or Refused), so a
// peer that was only slow is never also replaced by another way of doing the same. ShowItems
// without `onSilent` waits the 25 s when `waitLate`, else gives up after 5 s.
Delivery OpenFile(const std::string& parent, const std::string& path,
                  const std::function<void()>& onSilent = {});
Delivery ShowItems(const std::vector<std::string>& uris, const std::function<void()>& onSilent = {},
                   bool waitLate = false);

}  // namespace lumora::portal
