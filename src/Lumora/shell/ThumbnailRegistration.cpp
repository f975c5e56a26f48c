#include "shell/ThumbnailRegistration.h"

#include "formats/DecodeFormats.h"
#include "shell/FileAssociations.h"
#include "shell/RegistryKeys.h"
#include "shell/RegistryView.h"

namespace lumora {

namespace {

std::string ShellExPath(const std::string& name) {
    return name + "\\ShellEx\\" + ThumbnailRegistration::HandlerInterface;
}

std::optional<std::string> ClassesHandler(const std::string& name) {
    return RegistryView::GetString(RegistryRoot::ClassesRoot, ShellExPath(name), "");
}

bool IsSystemExtension(const std::string& ext) {
    for (const std::string& s : ThumbnailRegistration::SystemExtensions())
        if (RegistryEqualsNoCase(ext, s)) return true;
    return false;
}

}  // namespace

const std::string& ThumbnailRegistration::ClsidKey() {
    static const std::string key = std::string("Software\\Classes\\CLSID\\") + ClassId;
    return key;
}

std::string ThumbnailRegistration::HandlerKey(const std::string& ext) {
    return ShellExPath("Software\\Classes\\" + ext);
}

const std::vector<std::string>& ThumbnailRegistration::Extensions() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> l;
        for (const DecodeFormat& f : DecodeFormats::All())
            if (f.Thumbnails && f.Decodes)
                for (std::string_view e : f.Extensions)
                    l.emplace_back(e);
        return l;
    }();
    return list;
}

const std::vector<std::string>& ThumbnailRegistration::SystemExtensions() {
    static const std::vector<std::string> list = [] {
        const auto& exts = DecodeFormats::Of(FormatId::Psd).Extensions;
        return std::vector<std::string>(exts.begin(), exts.end());
    }();
    return list;
}

bool ThumbnailRegistration::IsOurs(const std::optional<std::string>& classId) {
    return classId && RegistryEqualsNoCase(*classId, ClassId);
}

std::vector<std::string> ThumbnailRegistration::Register(IRegistryStore& store,
                                                         const std::string& library,
                                                         const HandlerOf& lookUp) {
    const std::string server = ClsidKey() + "\\InprocServer32";
    store.SetString(ClsidKey(), "", "Lumora thumbnail provider");
    store.SetString(server, "", library);
    store.SetString(server, "ThreadingModel", "Both");
    std::vector<std::string> written;
    for (const std::string& ext : Extensions()) {
        const std::optional<std::string> current = lookUp ? lookUp(ext) : std::nullopt;
        if (current && !IsOurs(current)) continue;  // another program's handler stays in effect
        store.SetString(HandlerKey(ext), "", ClassId);
        written.push_back(ext);
    }
    return written;
}

std::vector<std::string> ThumbnailRegistration::StepBack(IRegistryStore& store,
                                                         const HandlerOf& otherHandler) {
    std::vector<std::string> removed;
    for (const std::string& ext : SystemExtensions()) {
        if (!IsOurs(store.GetString(HandlerKey(ext), ""))) continue;
        const std::optional<std::string> other = otherHandler ? otherHandler(ext) : std::nullopt;
        if (!other || IsOurs(other)) continue;
        store.DeleteTree(HandlerKey(ext));
        removed.push_back(ext);
    }
    return removed;
}

void ThumbnailRegistration::Unregister(IRegistryStore& store, const HandlerOf& lookUp) {
    for (const std::string& ext : Extensions())
        if (lookUp && IsOurs(lookUp(ext))) store.DeleteTree(HandlerKey(ext));
    store.DeleteTree(ClsidKey());
}

std::optional<std::string> ThumbnailRegistration::LookUp(const std::string& ext,
                                                         const HandlerOf& handlerOf,
                                                         const HandlerOf& defaultOf) {
    if (std::optional<std::string> own = handlerOf(ext)) return own;
    const std::optional<std::string> progId = defaultOf(ext);
    if (progId && !progId->empty()) {
        if (std::optional<std::string> viaProgId = handlerOf(*progId)) return viaProgId;
    }
    if (IsSystemExtension(ext)) return handlerOf("SystemFileAssociations\\" + ext);
    return std::nullopt;
}

std::optional<std::string> ThumbnailRegistration::LookUp(const std::string& ext) {
    return LookUp(ext, &ClassesHandler, [](const std::string& name) {
        return RegistryView::GetString(RegistryRoot::ClassesRoot, name, "");
    });
}

std::optional<std::string> ThumbnailRegistration::OtherHandler(const std::string& ext) {
    auto usable = [](const std::optional<std::string>& id) { return id && !IsOurs(id); };
    const std::optional<std::string> onMachineKey = RegistryView::GetString(
        RegistryRoot::LocalMachine, ShellExPath("Software\\Classes\\" + ext), "");
    if (usable(onMachineKey)) return onMachineKey;
    const std::optional<std::string> machineProgId =
        RegistryView::GetString(RegistryRoot::LocalMachine, "Software\\Classes\\" + ext, "");
    if (machineProgId && !machineProgId->empty() && *machineProgId != FileAssociations::ProgId) {
        const std::optional<std::string> viaProgId = ClassesHandler(*machineProgId);
        if (usable(viaProgId)) return viaProgId;
    }
    const std::optional<std::string> system = ClassesHandler("SystemFileAssociations\\" + ext);
    if (usable(system)) return system;
    return std::nullopt;
}

}  // namespace lumora
