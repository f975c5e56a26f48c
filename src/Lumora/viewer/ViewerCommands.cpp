// The viewer window's command table. Groups register in a fixed order (browse, file, grid,
// filmstrip, export, edit, pack, view, look, window, app, update, menu, reports, settings): the
// registry keeps it for menus, search ties and the key list, and refuses a key bound twice, so
// every group's keys stay disjoint. Each concern registers its own groups from its own table.
#include "browse/ImageSession.h"
#include "panels/CommandBox.h"
#include "panels/KeyList.h"
#include "panels/MenuBar.h"
#include "ui/VirtualKeys.h"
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
    auto first = [this] {
        if (Session) Session->Jump(false);
    };
    auto last = [this] {
        if (Session) Session->Jump(true);
    };
    // clang-format off
    const Command rows[] = {
        {.Id = "next", .Title = "Next picture", .Group = "Browse",
         .Keywords = "forward", .Keys = {{Vk::Right}, {Vk::Next}, {Vk::Space}},
         .Action = move(+1), .Enabled = several},
        {.Id = "previous", .Title = "Previous picture", .Group = "Browse",
         .Keywords = "back", .Keys = {{Vk::Left}, {Vk::Prior}, {Vk::Back}},
         .Action = move(-1), .Enabled = several},
        {.Id = "first", .Title = "First picture", .Group = "Browse",
         .Keywords = "start", .Keys = {{Vk::Home}},
         .Action = first, .Enabled = several},
        {.Id = "last", .Title = "Last picture", .Group = "Browse",
         .Keywords = "end", .Keys = {{Vk::End}},
         .Action = last, .Enabled = several},
        {.Id = "open", .Title = "Open a picture...", .Group = "Browse",
         .Keywords = "load file choose", .Keys = {Ctrl('O')},
         .Action = [this] { WindowCommands->ShowOpenDialog(); }},
    };
    // clang-format on
    for (const Command& row : rows)
        Commands.Add(row);
}

void ViewerWindow::RegisterViewCommands() {
    auto picture = [this] { return CurrentImage != nullptr; };
    // clang-format off
    const Command rows[] = {
        {.Id = "fit", .Title = "Fit to window", .Group = "View",
         .Keywords = "screen shrink", .Keys = {{'F'}},
         .Action = [this] { View.Mode = FitMode::FitDown; }, .Enabled = picture},
        {.Id = "fit-enlarge", .Title = "Fit to window, enlarging small pictures", .Group = "View",
         .Keywords = "fill upscale", .Keys = {Shift('F')},
         .Action = [this] { View.Mode = FitMode::FitAll; }, .Enabled = picture},
        {.Id = "actual-size", .Title = "Actual size (100%)", .Group = "View",
         .Keywords = "1:1 pixel real", .Keys = {{'1'}, {Vk::Numpad1}},
         .Action = [this] { ToggleActualSize(std::nullopt); }, .Enabled = picture},
        {.Id = "zoom-in", .Title = "Zoom in", .Group = "View",
         .Keywords = "bigger enlarge magnify", .Keys = {{Vk::OemPlus}, {Vk::Add}},
         .Action = [this] { StepZoom(true); }, .Enabled = picture},
        {.Id = "zoom-out", .Title = "Zoom out", .Group = "View",
         .Keywords = "smaller shrink", .Keys = {{Vk::OemMinus}, {Vk::Subtract}},
         .Action = [this] { StepZoom(false); }, .Enabled = picture},
        {.Id = "fullscreen", .Title = "Full screen", .Group = "View",
         .Keywords = "maximize", .Keys = {{Vk::F11}, {Vk::Return}},
         .Action = [this] { Placement->ToggleFullscreen(); }},
        {.Id = "hide-bar", .Title = "Show or hide the bar", .Group = "View",
         .Keywords = "toolbar chrome interface", .Keys = {{Vk::Tab}},
         .Action = [this] { BarVisible = !BarVisible; }},
    };
    // clang-format on
    for (const Command& row : rows)
        Commands.Add(row);
}

void ViewerWindow::RegisterAppCommands() {
    auto commandBox = [this] {
        KeyList->SetOpen(false);
        CommandBox->Open();
    };
    auto keyList = [this] {
        CommandBox->Close();
        KeyList->Toggle();
    };
    // clang-format off
    const Command rows[] = {
        {.Id = "command-box", .Title = "Find a command", .Group = "App",
         .Keywords = "search palette", .Keys = {Ctrl('K')},
         .Action = commandBox},
        {.Id = "key-list", .Title = "Show all keys", .Group = "App",
         .Keywords = "help shortcuts", .Keys = {{Vk::F1}},
         .Action = keyList},
        {.Id = "close", .Title = "Close this window", .Group = "App",
         .Keywords = "quit exit window", .Keys = {{Vk::Escape}, Ctrl('W')},
         .Action = [this] { WindowCommands->CloseThisWindow(); }},
    };
    // clang-format on
    for (const Command& row : rows)
        Commands.Add(row);
}

}  // namespace lumora
