// The associations suite's last group: a program that owns PSD files is installed machine-wide
// after this program claimed .psd, and a refresh of the integration must give .psd back (its
// default and its thumbnail handler) while keeping .psb and the other types.
#include <string>
#include <vector>

#include "selftest/SelfTest.h"
#include "selftest/shell/FileAssociationTests.h"
#include "shell/ThumbnailRegistration.h"

namespace lumora {

namespace {

const std::string Photoshop = "Photoshop.Image.26";
const std::string PhotoshopHandler = "{99999999-8888-7777-6666-555555555555}";
const std::string ProviderClass = "{5B0F3C7E-9A24-4D6B-8E1A-3C7D52F0A9B4}";
const std::string PreviousKey = "Software\\Ostrell\\Lumora\\PreviousDefaults";
const std::vector<std::string> Extensions{".psd", ".psb", ".jpg"};

std::string Handler(const std::string& ext) {
    return FileAssociationTests::Machine::Classes(ext) +
           "\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}";
}

std::string OpenWith(const std::string& ext) {
    return FileAssociationTests::Machine::Classes(ext) + "\\OpenWithProgids";
}

template <typename Map>
std::optional<std::string> Find(const Map& map, const std::string& key) {
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

void PhotoshopArrives(FileAssociationTests::Machine& m) {
    m.MachineDefaults[".psd"] = Photoshop;
    m.WorkingProgIds.insert(Photoshop);
}

bool DefaultIs(const MemoryRegistry& r, const std::string& ext, const std::string& progId) {
    return r.Get(FileAssociationTests::Machine::Classes(ext), "") ==
           std::optional<std::string>(progId);
}

}  // namespace

// [SECTION] Machine

std::string FileAssociationTests::Machine::Classes(const std::string& ext) {
    return "Software\\Classes\\" + ext;
}

FileAssociations::ClassReads FileAssociationTests::Machine::Reads() const {
    FileAssociations::ClassReads reads;
    reads.HasUserChoice = [](const std::string&) { return false; };
    reads.MergedDefault = [this](const std::string& ext) -> std::optional<std::string> {
        if (auto user = user_.GetString(Classes(ext), "")) return user;
        return Find(MachineDefaults, ext);
    };
    reads.MachineDefault = [this](const std::string& ext) { return Find(MachineDefaults, ext); };
    reads.CanOpen = [this](const std::string& progId) {
        return WorkingProgIds.count(progId) != 0 ||
               user_.HasKey(Classes(progId) + "\\shell\\open\\command");
    };
    return reads;
}

std::vector<std::string> FileAssociationTests::Machine::Refresh(
    const std::vector<std::string>& extensions, bool takeOver) {
    const FileAssociations::ClassReads reads = Reads();
    FileAssociations::StepBack(user_, extensions, [&](const std::string& ext) {
        return FileAssociations::OwnedByMachineRule(ext, reads);
    });
    ThumbnailRegistration::StepBack(
        user_, [this](const std::string& ext) { return Find(MachineHandlers, ext); });
    const FileAssociations::ExtensionTest unowned = [&](const std::string& ext) {
        return FileAssociations::UnownedRule(ext, reads);
    };
    FileAssociations::ExtensionTest claim = unowned;
    if (takeOver)
        claim = [&](const std::string& ext) {
            return FileAssociations::TakeOverRule(ext, unowned, reads.HasUserChoice);
        };
    FileAssociations::Register(user_, "C:\\Lumora.exe", extensions, claim);
    return ThumbnailRegistration::Register(user_, "C:\\lumora_thumbs.dll",
                                           [this](const std::string& ext) {
                                               if (auto own = user_.GetString(Handler(ext), ""))
                                                   return own;
                                               return Find(MachineHandlers, ext);
                                           });
}

// [SECTION] StepBack

void FileAssociationTests::StepBack() {
    for (const bool takeOver : {false, true}) {
        const std::string label = takeOver ? " (take over)" : "";

        // The program arrives after the claim.
        {
            MemoryRegistry u;
            Machine m(u);
            m.Refresh(Extensions, takeOver);
            SelfTest::Check(DefaultIs(u, ".psd", "Lumora.Image") &&
                                DefaultIs(u, ".psb", "Lumora.Image") &&
                                DefaultIs(u, ".jpg", "Lumora.Image"),
                            "unowned PSD, PSB and JPG are claimed" + label);
            SelfTest::Check(u.Get(Handler(".psd"), "") == std::optional<std::string>(ProviderClass),
                            "and Lumora draws PSD thumbnails" + label);

            PhotoshopArrives(m);
            m.MachineHandlers[".psd"] = PhotoshopHandler;
            bool allHeld = true;
            for (int i = 0; i < 3; ++i) {
                m.Refresh(Extensions, takeOver);
                allHeld =
                    allHeld && !DefaultIs(u, ".psd", "Lumora.Image") && !u.HasKey(Handler(".psd"));
            }
            SelfTest::Check(allHeld,
                            "after Photoshop arrives, no refresh leaves Lumora as the .psd default "
                            "or its thumbnail handler" +
                                label);
            SelfTest::Check(DefaultIs(u, ".psd", MemoryRegistry::Missing),
                            "Lumora's own .psd default is simply removed" + label);
            SelfTest::Check(!u.Get(OpenWith(".psd"), "Lumora.Image").has_value(),
                            "Lumora stays in its Open with list" + label);
            SelfTest::Equal(MemoryRegistry::Missing, u.Get(PreviousKey, ".psd"),
                            "and nothing is left to restore on uninstall" + label);
            SelfTest::Check(
                DefaultIs(u, ".psb", "Lumora.Image") &&
                    u.Get(Handler(".psb"), "") == std::optional<std::string>(ProviderClass),
                "PSB, still unowned, stays Lumora's" + label);
            SelfTest::Equal("Lumora.Image", u.Get(Machine::Classes(".jpg"), ""),
                            "other types are never stepped back" + label);
        }

        // A dead default while the program is already installed.
        {
            MemoryRegistry u;
            Machine m(u);
            u.Open(Machine::Classes(".psd"))[""] = "Dead.psd";
            PhotoshopArrives(m);
            bool kept = true;
            for (int i = 0; i < 3; ++i) {
                m.Refresh(Extensions, takeOver);
                kept = kept && DefaultIs(u, ".psd", "Dead.psd");
            }
            SelfTest::Check(kept,
                            "a dead HKCU default with Photoshop in HKLM: three refreshes never "
                            "claim .psd and leave Dead.psd as it was" +
                                label);
        }

        // A dead default, and the program installed later.
        {
            MemoryRegistry u;
            Machine m(u);
            u.Open(Machine::Classes(".psd"))[""] = "Dead.psd";
            m.Refresh(Extensions, takeOver);
            SelfTest::Equal("Lumora.Image", u.Get(Machine::Classes(".psd"), ""),
                            "with nothing installed the dead default is replaced" + label);
            PhotoshopArrives(m);
            bool restored = true;
            for (int i = 0; i < 3; ++i) {
                m.Refresh(Extensions, takeOver);
                restored = restored && DefaultIs(u, ".psd", "Dead.psd");
            }
            SelfTest::Check(restored,
                            "once Photoshop arrives, Dead.psd is restored and no refresh claims "
                            ".psd again" +
                                label);
        }
    }

    MemoryRegistry e;
    e.Open(Machine::Classes(".psb"))[""] = "SomeViewer.psb";
    const auto always = [](const std::string&) { return true; };
    FileAssociations::StepBack(e, Extensions, always);
    SelfTest::Equal("SomeViewer.psb", e.Get(Machine::Classes(".psb"), ""),
                    "a default that is not Lumora's is never touched");
    const auto r = FileAssociations::StepBack(e, Extensions, always);
    SelfTest::Check(r.empty(), "and stepping back finds nothing to do");
}

}  // namespace lumora
