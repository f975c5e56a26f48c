// Registration of the thumbnail provider (lumora_thumbs) for the formats the format table
// marks as thumbnailed (DDS, TGA, HDR, PSD and PSB files), per user. It never pushes aside
// another program's thumbnail handler: an extension whose effective handler is someone else's
// is left alone, and for PSD and PSB the program's own earlier handler is removed again once
// another program provides one.
//
// Writes go through an IRegistryStore; the decisions take their readers as arguments (the
// program passes LookUp and OtherHandler, which read RegistryView). Registry errors are not
// caught. Runs on one thread; no locking.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/IRegistryStore.h"

namespace lumora {

class ThumbnailRegistration {
public:
    // An extension's (or key name's) thumbnail handler class id, or nothing.
    using HandlerOf = std::function<std::optional<std::string>(const std::string&)>;

    // The provider's class; compared without regard to case.
    static constexpr const char* ClassId = "{5B0F3C7E-9A24-4D6B-8E1A-3C7D52F0A9B4}";
    // The shell's key name for thumbnail handlers.
    static constexpr const char* HandlerInterface = "{e357fccd-a995-4576-b01f-234630154e96}";

    // Software\Classes\CLSID\<class id>.
    static const std::string& ClsidKey();
    // Software\Classes\<ext>\ShellEx\<thumbnail handler interface>.
    static std::string HandlerKey(const std::string& ext);
    // The extensions of the thumbnailed formats, in the format table's order.
    static const std::vector<std::string>& Extensions();
    // The Photoshop format's extensions: those for which a handler under
    // SystemFileAssociations counts.
    static const std::vector<std::string>& SystemExtensions();
    // The class id is the provider's, in any letter case.
    static bool IsOurs(const std::optional<std::string>& classId);

    // Writes the class registration, then the handler of every extension whose effective
    // handler is nothing or ours; returns those extensions. An empty reader reads nothing
    // (here and below).
    static std::vector<std::string> Register(IRegistryStore& store, const std::string& library,
                                             const HandlerOf& lookUp);
    // Removes the program's handler of .psd and .psb where otherHandler names another class;
    // returns those extensions.
    static std::vector<std::string> StepBack(IRegistryStore& store, const HandlerOf& otherHandler);
    // Removes the handler keys through which the provider is in effect, then the class key.
    static void Unregister(IRegistryStore& store, const HandlerOf& lookUp);

    // The handler the shell would use for ext: on the extension, else on its ProgID, else (PSD
    // and PSB only) under SystemFileAssociations. handlerOf(name) reads the handler of a key
    // name below the classes root, defaultOf(name) that key's default value.
    static std::optional<std::string> LookUp(const std::string& ext, const HandlerOf& handlerOf,
                                             const HandlerOf& defaultOf);
    // The same over the program's view of the classes root.
    static std::optional<std::string> LookUp(const std::string& ext);
    // A handler for ext registered outside the user's own classes, other than the provider.
    static std::optional<std::string> OtherHandler(const std::string& ext);
};

}  // namespace lumora
