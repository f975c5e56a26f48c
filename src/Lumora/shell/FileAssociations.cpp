// File associations: key layout, write order and the claim rules.
//
//   [SECTION] Names and key paths
//   [SECTION] Registration
//   [SECTION] Claim rules
#include "shell/FileAssociations.h"

#include <algorithm>

#include "formats/DecodeFormats.h"
#include "shell/RegistryKeys.h"

namespace lumora {

namespace {

const std::string CapabilityTypesKey =
    std::string(FileAssociations::CapabilitiesKey) + "\\FileAssociations";

bool IsEmptyOrMissing(const std::optional<std::string>& s) {
    return !s || s->empty();
}

// Gives ext's per-user default back when it is ours: the saved previous default when there is
// a non-empty one, else no default at all (an empty saved default means there was none, and
// an empty default value would shadow the machine-wide one).
void GiveBack(IRegistryStore& store, const std::string& ext) {
    const std::string key = FileAssociations::ExtensionKey(ext);
    const std::optional<std::string> previous =
        store.GetString(FileAssociations::PreviousDefaultsKey, ext);
    if (!IsEmptyOrMissing(previous))
        store.SetString(key, "", *previous);
    else
        store.DeleteValue(key, "");
}

}  // namespace

// [SECTION] Names and key paths

std::string FileAssociations::ExtensionKey(const std::string& ext) {
    return std::string(ClassesKey) + "\\" + ext;
}

std::string FileAssociations::OpenCommand(const std::string& exe) {
    return "\"" + exe + "\" \"%1\"";
}

std::string FileAssociations::IconReference(const std::string& exe) {
    return "\"" + exe + "\",0";
}

bool FileAssociations::IsDocumentLike(const std::string& ext) {
    for (std::string_view e : DecodeFormats::Of(FormatId::Psd).Extensions)
        if (RegistryEqualsNoCase(ext, e)) return true;
    return false;
}

std::vector<std::string> FileAssociations::Normalise(const std::vector<std::string>& extensions) {
    std::vector<std::string> out;
    for (const std::string& e : extensions) {
        std::string lower = RegistryFoldCase(e);
        if (std::find(out.begin(), out.end(), lower) == out.end()) out.push_back(std::move(lower));
    }
    return out;
}

// [SECTION] Registration

std::vector<std::string> FileAssociations::Register(IRegistryStore& store, const std::string& exe,
                                                    const std::vector<std::string>& extensions,
                                                    const ExtensionTest& canClaim) {
    const std::string command = OpenCommand(exe);
    store.SetString(ProgIdKey, "", "Picture");
    store.SetString(std::string(ProgIdKey) + "\\DefaultIcon", "", IconReference(exe));
    store.SetString(std::string(ProgIdKey) + "\\shell\\open\\command", "", command);
    store.SetString(ApplicationKey, "FriendlyAppName", "Lumora");
    store.SetString(std::string(ApplicationKey) + "\\shell\\open\\command", "", command);
    store.SetString(CapabilitiesKey, "ApplicationName", "Lumora");
    store.SetString(CapabilitiesKey, "ApplicationDescription",
                    "A fast image viewer and converter.");

    std::vector<std::string> claimed;
    for (const std::string& ext : Normalise(extensions)) {
        const std::string key = ExtensionKey(ext);
        store.SetEmpty(key + "\\OpenWithProgids", ProgId);
        store.SetEmpty(std::string(ApplicationKey) + "\\SupportedTypes", ext);
        store.SetString(CapabilityTypesKey, ext, ProgId);
        if (canClaim && canClaim(ext)) {
            const std::optional<std::string> current = store.GetString(key, "");
            // Claimed before: the saved default is the one from before the first claim, and
            // must survive any number of registrations.
            if (current != std::optional<std::string>(ProgId))
                store.SetString(PreviousDefaultsKey, ext, current.value_or(""));
            store.SetString(key, "", ProgId);
            claimed.push_back(ext);
        }
    }
    store.SetString(RegisteredApplicationsKey, "Lumora", CapabilitiesKey);
    return claimed;
}

std::vector<std::string> FileAssociations::StepBack(IRegistryStore& store,
                                                    const std::vector<std::string>& extensions,
                                                    const ExtensionTest& giveUp) {
    std::vector<std::string> given;
    for (const std::string& ext : Normalise(extensions)) {
        if (!IsDocumentLike(ext)) continue;
        if (store.GetString(ExtensionKey(ext), "") != std::optional<std::string>(ProgId)) continue;
        if (!giveUp || !giveUp(ext)) continue;
        GiveBack(store, ext);
        store.DeleteValue(PreviousDefaultsKey, ext);
        given.push_back(ext);
    }
    return given;
}

void FileAssociations::Unregister(IRegistryStore& store,
                                  const std::vector<std::string>& extensions) {
    for (const std::string& ext : Normalise(extensions)) {
        store.DeleteValue(ExtensionKey(ext) + "\\OpenWithProgids", ProgId);
        if (store.GetString(ExtensionKey(ext), "") == std::optional<std::string>(ProgId))
            GiveBack(store, ext);
    }
    store.DeleteTree(ProgIdKey);
    store.DeleteTree(ApplicationKey);
    store.DeleteTree(ProductKey);
    store.DeleteValue(RegisteredApplicationsKey, "Lumora");
}

// [SECTION] Claim rules

bool FileAssociations::OwnedByMachineRule(const std::string& ext, const ClassReads& reads) {
    const std::optional<std::string> machine = reads.MachineDefault(ext);
    if (IsEmptyOrMissing(machine) || *machine == ProgId) return false;
    return reads.CanOpen(*machine);
}

bool FileAssociations::UnownedRule(const std::string& ext, const ClassReads& reads) {
    if (reads.HasUserChoice(ext)) return false;
    if (IsDocumentLike(ext) && OwnedByMachineRule(ext, reads)) return false;
    const std::optional<std::string> merged = reads.MergedDefault(ext);
    if (IsEmptyOrMissing(merged) || *merged == ProgId) return true;
    // A default without a working open command opens nothing: claiming it takes nothing away.
    return !reads.CanOpen(*merged);
}

bool FileAssociations::TakeOverRule(const std::string& ext, const ExtensionTest& isUnowned,
                                    const ExtensionTest& hasUserChoice) {
    if (IsDocumentLike(ext)) return isUnowned(ext);
    return !hasUserChoice(ext);
}

const FileAssociations::ClassReads& FileAssociations::ProgramReads() {
    static const ClassReads reads{
        [](const std::string& ext) { return HasUserChoice(ext); },
        [](const std::string& ext) { return DefaultOf(RegistryRoot::ClassesRoot, ext); },
        [](const std::string& ext) {
            return DefaultOf(RegistryRoot::LocalMachine, ExtensionKey(ext));
        },
        [](const std::string& progId) {
            return RegistryView::HasKey(RegistryRoot::ClassesRoot,
                                        progId + "\\shell\\open\\command");
        },
    };
    return reads;
}

bool FileAssociations::IsUnowned(const std::string& ext) {
    return UnownedRule(ext, ProgramReads());
}

bool FileAssociations::OwnedByMachine(const std::string& ext) {
    return OwnedByMachineRule(ext, ProgramReads());
}

bool FileAssociations::CanTakeOver(const std::string& ext) {
    return TakeOverRule(ext, &FileAssociations::IsUnowned, &FileAssociations::HasUserChoice);
}

bool FileAssociations::HasUserChoice(const std::string& ext) {
    const std::optional<std::string> choice = RegistryView::GetString(
        RegistryRoot::CurrentUser,
        "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\" + ext + "\\UserChoice",
        "ProgId");
    return !IsEmptyOrMissing(choice);
}

std::optional<std::string> FileAssociations::DefaultOf(RegistryRoot root, const std::string& path) {
    return RegistryView::GetString(root, path, "");
}

}  // namespace lumora
