// The viewer window's command table. Groups register in a fixed order (browse, file, grid,
// filmstrip, export, edit, pack, view, look, window, app, update, menu, reports, settings): the
// registry keeps it for menus, search ties and the key list, and refuses a key bound twice, so
// every group's keys stay disjoint. Groups of later concerns join at their places.
#include "browse/ImageSession.h"
#include "panels/CommandBox.h"
#include "panels/KeyList.h"
#include "panels/MenuBar.h"
#include "viewer/ViewerAppCommands.h"
#include "viewer/ViewerEdit.h"
#include "viewer/ViewerExport.h"
#include "viewer/ViewerFiles.h"
#include "viewer/ViewerLook.h"
#include "viewer/ViewerPlacement.h"
#include "viewer/ViewerWindow.h"
#include "viewer/ViewerWindowCommands.h"

namespace lumora {

void ViewerWindow::SetUpCommands() {
    CommandBox = std::make_unique<lumora::CommandBox>(Commands);
    KeyList = std::make_unique<lumora::KeyList>(Commands);
    // A menu choice runs after the frame in which it was clicked.
    Menu = std::make_unique<MenuBar>(Commands, [this](const Command& command) {
        DeferredActions.push_back([this, id = command.Id] {
            if (const CommandRegistry::CommandPtr found = Commands.Find(id))
                CommandRegistry::Run(*found);
            Wake(1);
        });
        Wake(1);
    });
    Prompt.Defer = [this](std::function<void()> action) { Defer(std::move(action)); };
    RegisterBrowseCommands();
    Files->RegisterFileCommands();
    Files->RegisterGridCommands();
    Files->RegisterFilmstripCommands();
    Export->RegisterExportCommands();
    Editor->RegisterEditCommands();
    Export->RegisterPackCommands();
    RegisterViewCommands();
    Look->RegisterArtistCommands();
    WindowCommands->RegisterWindowCommands();
    RegisterAppCommands();
    AppCommands->RegisterUpdateCommands();
    AppCommands->RegisterMenuCommands();
    AppCommands->RegisterReportCommands();
    AppCommands->RegisterSettingsCommands();
}

void ViewerWindow::RegisterBrowseCommands() {
    auto several = [this] { return Session && Session->Count() > 1; };
    auto move = [this](int32_t n) {
        return [this, n] {
            if (Session) Session->Move(n, Session->Wrap().load());
        };
    };
    Commands.Add({
        .Id = "next",
        .Title = "Next picture",
        .Group = "Browse",
        .Keywords = "forward",
        .Keys = {{.Key = 0x27}, {.Key = 0x22}, {.Key = 0x20}},
        .Action = move(+1),
        .Enabled = several,
    });
    Commands.Add({
        .Id = "previous",
        .Title = "Previous picture",
        .Group = "Browse",
        .Keywords = "back",
        .Keys = {{.Key = 0x25}, {.Key = 0x21}, {.Key = 0x08}},
        .Action = move(-1),
        .Enabled = several,
    });
    Commands.Add({
        .Id = "first",
        .Title = "First picture",
        .Group = "Browse",
        .Keywords = "start",
        .Keys = {{.Key = 0x24}},
        .Action =
            [this] {
                if (Session) Session->Jump(false);
            },
        .Enabled = several,
    });
    Commands.Add({
        .Id = "last",
        .Title = "Last picture",
        .Group = "Browse",
        .Keywords = "end",
        .Keys = {{.Key = 0x23}},
        .Action =
            [this] {
                if (Session) Session->Jump(true);
            },
        .Enabled = several,
    });
    Commands.Add({
        .Id = "open",
        .Title = "Open a picture...",
        .Group = "Browse",
        .Keywords = "load file choose",
        .Keys = {{.Key = 0x4F, .Ctrl = true}},
        .Action = [this] { WindowCommands->ShowOpenDialog(); },
    });
}

void ViewerWindow::RegisterViewCommands() {
    auto picture = [this] { return CurrentImage != nullptr; };
    Commands.Add({
        .Id = "fit",
        .Title = "Fit to window",
        .Group = "View",
        .Keywords = "screen shrink",
        .Keys = {{.Key = 0x46}},
        .Action = [this] { View.Mode = FitMode::FitDown; },
        .Enabled = picture,
    });
    Commands.Add({
        .Id = "fit-enlarge",
        .Title = "Fit to window, enlarging small pictures",
        .Group = "View",
        .Keywords = "fill upscale",
        .Keys = {{.Key = 0x46, .Shift = true}},
        .Action = [this] { View.Mode = FitMode::FitAll; },
        .Enabled = picture,
    });
    Commands.Add({
        .Id = "actual-size",
        .Title = "Actual size (100%)",
        .Group = "View",
        .Keywords = "1:1 pixel real",
        .Keys = {{.Key = 0x31}, {.Key = 0x61}},
        .Action = [this] { ToggleActualSize(std::nullopt); },
        .Enabled = picture,
    });
    Commands.Add({
        .Id = "zoom-in",
        .Title = "Zoom in",
        .Group = "View",
        .Keywords = "bigger enlarge magnify",
        .Keys = {{.Key = 0xBB}, {.Key = 0x6B}},
        .Action = [this] { StepZoom(true); },
        .Enabled = picture,
    });
    Commands.Add({
        .Id = "zoom-out",
        .Title = "Zoom out",
        .Group = "View",
        .Keywords = "smaller shrink",
        .Keys = {{.Key = 0xBD}, {.Key = 0x6D}},
        .Action = [this] { StepZoom(false); },
        .Enabled = picture,
    });
    Commands.Add({
        .Id = "fullscreen",
        .Title = "Full screen",
        .Group = "View",
        .Keywords = "maximize",
        .Keys = {{.Key = 0x7A}, {.Key = 0x0D}},
        .Action = [this] { Placement->ToggleFullscreen(); },
    });
    Commands.Add({
        .Id = "hide-bar",
        .Title = "Show or hide the bar",
        .Group = "View",
        .Keywords = "toolbar chrome interface",
        .Keys = {{.Key = 0x09}},
        .Action = [this] { BarVisible = !BarVisible; },
    });
}

void ViewerWindow::RegisterAppCommands() {
    Commands.Add({
        .Id = "command-box",
        .Title = "Find a command",
        .Group = "App",
        .Keywords = "search palette",
        .Keys = {{.Key = 0x4B, .Ctrl = true}},
        .Action =
            [this] {
                KeyList->SetOpen(false);
                CommandBox->Open();
            },
    });
    Commands.Add({
        .Id = "key-list",
        .Title = "Show all keys",
        .Group = "App",
        .Keywords = "help shortcuts",
        .Keys = {{.Key = 0x70}},
        .Action =
            [this] {
                CommandBox->Close();
                KeyList->Toggle();
            },
    });
    Commands.Add({
        .Id = "close",
        .Title = "Close this window",
        .Group = "App",
        .Keywords = "quit exit window",
        .Keys = {{.Key = 0x1B}, {.Key = 0x57, .Ctrl = true}},
        .Action = [this] { WindowCommands->CloseThisWindow(); },
    });
}

}  // namespace lumora
