// The program's per-user file associations: a ProgID for pictures, an Open with entry under
// Applications, a Capabilities key listed under RegisteredApplications, the ProgID in every
// picture extension's Open with list and, where the claim rule allows it, the ProgID as the
// extension's per-user default with the previous default saved so it can be given back.
//
// All writes go through an IRegistryStore; registry errors are not caught here (they reach
// the caller with the earlier writes kept). The claim rules read the machine's classes through
// a ClassReads record, which tests replace. Runs on one thread; no locking.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/IRegistryStore.h"
#include "shell/RegistryView.h"

namespace lumora {

class FileAssociations {
public:
    using ExtensionTest = std::function<bool(const std::string& ext)>;
    using ProgIdOf = std::function<std::optional<std::string>(const std::string& ext)>;

    // What the claim rules read of the machine's classes.
    struct ClassReads {
        // The user chose a default in the desktop's own dialog.
        std::function<bool(const std::string& ext)> HasUserChoice;
        // The extension's default ProgID in the merged (per-user over machine-wide) view.
        ProgIdOf MergedDefault;
        // The extension's machine-wide default ProgID.
        ProgIdOf MachineDefault;
        // The ProgID has a working open command.
        std::function<bool(const std::string& progId)> CanOpen;
    };

    // [SECTION] Names and key paths
    static constexpr const char* ProgId = "Lumora.Image";
    static constexpr const char* ClassesKey = "Software\\Classes";
    static constexpr const char* ProgIdKey = "Software\\Classes\\Lumora.Image";
    static constexpr const char* ApplicationKey = "Software\\Classes\\Applications\\Lumora.exe";
    static constexpr const char* CapabilitiesKey = "Software\\Ostrell\\Lumora\\Capabilities";
    static constexpr const char* RegisteredApplicationsKey = "Software\\RegisteredApplications";
    static constexpr const char* PreviousDefaultsKey =
        "Software\\Ostrell\\Lumora\\PreviousDefaults";
    static constexpr const char* ProductKey = "Software\\Ostrell\\Lumora";

    // Software\Classes\<ext>.
    static std::string ExtensionKey(const std::string& ext);
    // The path in double quotes, a blank and "%1" in double quotes.
    static std::string OpenCommand(const std::string& exe);
    // The path in double quotes, a comma and 0.
    static std::string IconReference(const std::string& exe);
    // The Photoshop format's extensions (".psd" and ".psb"), compared without regard to case:
    // the types an installed program may own, which this program steps back from.
    static bool IsDocumentLike(const std::string& ext);
    // Lower-cased (ASCII), duplicates dropped, first occurrence's position kept.
    static std::vector<std::string> Normalise(const std::vector<std::string>& extensions);

    // [SECTION] Registration
    // Writes the registration in a fixed order; returns the extensions made per-user default,
    // in processing order (none without canClaim).
    static std::vector<std::string> Register(IRegistryStore& store, const std::string& exe,
                                             const std::vector<std::string>& extensions,
                                             const ExtensionTest& canClaim);
    // Gives .psd and .psb back where the default is ours and giveUp agrees; returns them.
    static std::vector<std::string> StepBack(IRegistryStore& store,
                                             const std::vector<std::string>& extensions,
                                             const ExtensionTest& giveUp);
    // Removes everything Register wrote and gives claimed defaults back. Harmless when repeated
    // or when nothing was registered.
    static void Unregister(IRegistryStore& store, const std::vector<std::string>& extensions);

    // [SECTION] Claim rules
    static bool UnownedRule(const std::string& ext, const ClassReads& reads);
    static bool OwnedByMachineRule(const std::string& ext, const ClassReads& reads);
    static bool TakeOverRule(const std::string& ext, const ExtensionTest& isUnowned,
                             const ExtensionTest& hasUserChoice);

    // The rules over the program's own reads (RegistryView).
    static bool IsUnowned(const std::string& ext);
    static bool OwnedByMachine(const std::string& ext);
    static bool CanTakeOver(const std::string& ext);
    static const ClassReads& ProgramReads();

    // The readers behind the program's reads.
    static bool HasUserChoice(const std::string& ext);
    static std::optional<std::string> DefaultOf(RegistryRoot root, const std::string& path);
};

}  // namespace lumora
