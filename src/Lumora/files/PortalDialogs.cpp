#include "files/PortalDialogs.h"

#include "portal/Portal.h"
#include "x11clip/UriList.h"

namespace lumora {

namespace {

// The late hand-over of a choice, with the same treatment as an answer in time.
portal::LateChoice LateOf(const LateAnswer& late, std::function<DialogAnswer(DialogAnswer)> fix) {
    if (!late) return {};
    return [late, fix = std::move(fix)](const portal::Choice& c) {
        DialogAnswer a;
        a.Shown = true;
        a.Path = x11clip::LocalPath(c.Uri);
        if (a.Path) late(fix(std::move(a)));
    };
}

DialogAnswer FromChoice(const portal::Choice& c) {
    DialogAnswer a;
    if (c.What == portal::Answer::Unavailable) return a;
    a.Shown = true;
    // The portal answers with a URI; one that names no local file (a remote location picked in
    // the chooser) is nothing the program could write to.
    if (c.What == portal::Answer::Chosen) a.Path = x11clip::LocalPath(c.Uri);
    return a;
}

}  // namespace

DialogAnswer PortalDialogs::PickFolder(Owner owner, const std::string& title,
                                       const std::string& start) {
    return FromChoice(portal::PickFolder(portal::ParentOf(owner), title, start,
                                         LateOf(Late, [](DialogAnswer a) { return a; })));
}

DialogAnswer PortalDialogs::SaveFile(Owner owner, const std::string& suggestedName,
                                     std::string_view filter, const std::string& defaultExtension) {
    std::vector<portal::Filter> filters;
    for (const FileFilter& f : Dialogs::ParseFilter(filter)) {
        portal::Filter pf{f.Name, {}};
        for (const std::string& p : f.Patterns)
            pf.Globs.push_back(Dialogs::AnyCase(p));
        filters.push_back(std::move(pf));
    }
    // The chooser takes the folder and the name apart: given a whole path as the name it opened
    // in "/" with the path in its name field, and a name typed there was saved in "/".
    const size_t slash = suggestedName.rfind('/');
    std::string folder, name = suggestedName;
    if (slash != std::string::npos) {
        folder = slash == 0 ? "/" : suggestedName.substr(0, slash);
        name = suggestedName.substr(slash + 1);
    }
    auto withExtension = [defaultExtension](DialogAnswer a) {
        if (a.Path) a.Path = Dialogs::WithDefaultExtension(*a.Path, defaultExtension);
        return a;
    };
    return withExtension(FromChoice(portal::SaveFile(portal::ParentOf(owner), "Save As", folder,
                                                     name, filters, LateOf(Late, withExtension))));
}

}  // namespace lumora
