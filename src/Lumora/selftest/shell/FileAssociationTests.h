// The "associations" suite: the per-user shell integration (file associations and the
// thumbnail provider's registration) driven against in-memory registries, never the user's
// own store. Check groups, in run order:
//
//   FileAssociationTests.cpp          Run (registration, unregistration), Thumbnails
//   FileAssociationTestsStepBack.cpp  StepBack, with Machine, a simulated machine-wide side
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/FileAssociations.h"
#include "shell/MemoryRegistry.h"
#include "shell/RegistryKeys.h"

namespace lumora {

class FileAssociationTests {
public:
    static void Run();

    // [SECTION] Groups, in run order
    static void Thumbnails();
    static void StepBack();

    // One scenario's machine: the user's registry plus what is installed machine-wide.
    class Machine {
    public:
        explicit Machine(MemoryRegistry& user) : user_(user) {}

        // Software\Classes\<ext>.
        static std::string Classes(const std::string& ext);

        // The machine's classes as the claim rules read them; reads the maps live, so a
        // program that arrives later is seen by the same record.
        FileAssociations::ClassReads Reads() const;
        // The program's integration refresh; returns the extensions whose thumbnail handler was
        // registered.
        std::vector<std::string> Refresh(const std::vector<std::string>& extensions, bool takeOver);

        std::map<std::string, std::string, RegistryNoCaseLess> MachineDefaults;
        std::set<std::string, RegistryNoCaseLess> WorkingProgIds;
        std::map<std::string, std::string, RegistryNoCaseLess> MachineHandlers;

    private:
        MemoryRegistry& user_;
    };
};

}  // namespace lumora
