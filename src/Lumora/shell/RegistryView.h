// The read-only view of the machine's file classes that the program's own association and
// thumbnail rules consult: the merged classes root, the per-user root and the machine-wide
// root. The rules themselves take their readers as arguments (FileAssociations::ClassReads,
// ThumbnailRegistration::LookUp); this is what the program passes.
//
// Built in: the per-user root is the file-backed CurrentUserRegistry, the merged classes root
// is its Software\Classes (nothing machine-wide is merged in), and the machine-wide root is
// empty. The desktop reader replaces it with SetReader once it exists.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace lumora {

enum class RegistryRoot {
    ClassesRoot,   // the merged per-user and machine-wide classes
    CurrentUser,   // the per-user root
    LocalMachine,  // the machine-wide root
};

struct RegistryView {
    struct Reader {
        // The text of a value below a root, or nothing.
        std::function<std::optional<std::string>(RegistryRoot, const std::string& path,
                                                 const std::string& name)>
            GetString;
        // True when the key exists below the root.
        std::function<bool(RegistryRoot, const std::string& path)> HasKey;
    };

    static std::optional<std::string> GetString(RegistryRoot root, const std::string& path,
                                                const std::string& name);
    static bool HasKey(RegistryRoot root, const std::string& path);

    // Replaces the reader for the whole process (set once, at start-up, before any rule runs).
    static void SetReader(Reader reader);
    // The built-in reader described above.
    static Reader BuiltIn();
};

}  // namespace lumora
