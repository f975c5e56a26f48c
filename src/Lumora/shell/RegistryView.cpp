#include "shell/RegistryView.h"

#include <utility>

#include "shell/CurrentUserRegistry.h"

namespace lumora {

namespace {

const std::string ClassesPrefix = "Software\\Classes\\";

RegistryView::Reader& Current() {
    static RegistryView::Reader reader = RegistryView::BuiltIn();
    return reader;
}

}  // namespace

RegistryView::Reader RegistryView::BuiltIn() {
    Reader r;
    r.GetString = [](RegistryRoot root, const std::string& path,
                     const std::string& name) -> std::optional<std::string> {
        switch (root) {
            case RegistryRoot::CurrentUser:
                return CurrentUserRegistry().GetString(path, name);
            case RegistryRoot::ClassesRoot:
                return CurrentUserRegistry().GetString(ClassesPrefix + path, name);
            case RegistryRoot::LocalMachine:
                break;
        }
        return std::nullopt;
    };
    r.HasKey = [](RegistryRoot root, const std::string& path) {
        switch (root) {
            case RegistryRoot::CurrentUser:
                return CurrentUserRegistry().HasKey(path);
            case RegistryRoot::ClassesRoot:
                return CurrentUserRegistry().HasKey(ClassesPrefix + path);
            case RegistryRoot::LocalMachine:
                break;
        }
        return false;
    };
    return r;
}

std::optional<std::string> RegistryView::GetString(RegistryRoot root, const std::string& path,
                                                   const std::string& name) {
    return Current().GetString(root, path, name);
}

bool RegistryView::HasKey(RegistryRoot root, const std::string& path) {
    return Current().HasKey(root, path);
}

void RegistryView::SetReader(Reader reader) {
    Current() = std::move(reader);
}

}  // namespace lumora
