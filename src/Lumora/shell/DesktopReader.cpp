#include "shell/DesktopReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "decode/ImageDecoder.h"
#include "formats/DecodeFormats.h"
#include "shell/CurrentUserRegistry.h"
#include "shell/FileAssociations.h"
#include "shell/ThumbnailRegistration.h"
#include "xdg/DesktopEntry.h"

namespace lumora {

namespace {

constexpr const char* UserChoicePrefix =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\";
constexpr const char* UserChoiceSuffix = "\\UserChoice";
constexpr const char* MachineClasses = "Software\\Classes\\";
constexpr const char* SystemAssociations = "SystemFileAssociations\\";

bool StartsWithNoCase(const std::string& s, std::string_view prefix) {
    return s.size() >= prefix.size() && RegistryEqualsNoCase(s.substr(0, prefix.size()), prefix);
}

bool EndsWithNoCase(const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() &&
           RegistryEqualsNoCase(s.substr(s.size() - suffix.size()), suffix);
}

// An extension name: a dot, then no backslash.
bool IsExtension(const std::string& s) {
    return s.size() > 1 && s.front() == '.' && s.find('\\') == std::string::npos;
}

// The MIME types of ext's format, main type first; empty for an unknown extension. The format
// table keeps them, since the shared MIME database may be missing or lack the camera and
// texture formats.
std::vector<std::string> MimeTypesOf(const std::string& ext) {
    const DecodeFormat* f = DecodeFormats::OfExtension(ext);
    if (!f) return {};
    return std::vector<std::string>(f->MimeTypes.begin(), f->MimeTypes.end());
}

std::string MainType(const std::string& ext) {
    const DecodeFormat* f = DecodeFormats::OfExtension(ext);
    return f ? std::string(f->MimeTypes.front()) : std::string();
}

// The desktop hears only of types this build decodes, whatever an earlier registration (of a
// build with more decoders) left in the store: a claimed type it cannot open would greet the
// user's double-click with an error.
bool Decodes(const std::string& ext) {
    const DecodeFormat* f = DecodeFormats::OfExtension(ext);
    return f && f->Decodes;
}

std::optional<std::string> AsProgId(const std::optional<xdg::Associations::Found>& found) {
    if (!found) return std::nullopt;
    return DesktopReader::ProgIdOf(found->Id);
}

const xdg::Associations* scoped = nullptr;

// The command's one reading of the desktop, or a fresh one for a read outside any command.
template <typename Use>
auto WithDesktop(Use&& use) {
    if (scoped) return use(*scoped);
    const xdg::Associations fresh = xdg::Associations::Read();
    return use(fresh);
}

const std::set<std::string>& OurThumbnailers() {
    // The shipped system-wide entry is ours as much as the one a registration writes.
    static const std::set<std::string> ours{xdg::ThumbnailerFile, "lumora-thumbnailer.thumbnailer"};
    return ours;
}

// The handler in effect for an extension: another program's thumbnailer wherever it is (a
// user's entry, then the system's: ours would push either aside, since thumbnailers of the
// user's folder come first), else ours when our entry or the store names it.
std::optional<std::string> ExtensionHandler(const std::string& ext) {
    const std::vector<std::string> types = MimeTypesOf(ext);
    if (types.empty()) return std::nullopt;
    return WithDesktop([&](const xdg::Associations& d) -> std::optional<std::string> {
        const std::vector<std::string> others =
            d.ThumbnailersOf(types, xdg::Associations::Scope::All, OurThumbnailers());
        if (!others.empty()) return others.front();
        const std::vector<std::string> user =
            d.ThumbnailersOf(types, xdg::Associations::Scope::User);
        if (std::find(user.begin(), user.end(), xdg::ThumbnailerFile) != user.end())
            return std::string(ThumbnailRegistration::ClassId);
        const std::optional<std::string> stored =
            CurrentUserRegistry().GetString(ThumbnailRegistration::HandlerKey(ext), "");
        if (ThumbnailRegistration::IsOurs(stored)) return stored;
        return std::nullopt;
    });
}

// Among the system's thumbnailers another program's comes first: a system-wide copy of our
// own entry must not hide one that another package installed beside it.
std::optional<std::string> SystemHandler(const std::string& ext) {
    return WithDesktop([&](const xdg::Associations& d) -> std::optional<std::string> {
        const std::vector<std::string> names =
            d.ThumbnailersOf(MimeTypesOf(ext), xdg::Associations::Scope::System);
        for (const std::string& n : names)
            if (!OurThumbnailers().count(n)) return n;
        if (names.empty()) return std::nullopt;
        return DesktopReader::HandlerOf(names.front());
    });
}

// Another program's default in any session the desktop can serve comes first: a type is ours
// to claim only where no session opens it with something else.
std::optional<std::string> DefaultFor(const std::string& ext, xdg::Associations::Scope scope) {
    const std::string type = MainType(ext);
    if (type.empty()) return std::nullopt;
    // Our own "open with" lines are no claim: they are passed over, our default line is not.
    return WithDesktop([&](const xdg::Associations& d) {
        std::optional<xdg::Associations::Found> ours;
        for (const xdg::Associations::Session& session : d.Sessions()) {
            std::optional<xdg::Associations::Found> found =
                d.DefaultIn(session, type, scope, xdg::DesktopId);
            if (found && found->Id != xdg::DesktopId) return AsProgId(found);
            if (found) ours = found;
        }
        return AsProgId(ours);
    });
}

// "<name>\ShellEx\<thumbnail handler interface>": name; nothing for another path.
std::optional<std::string> HandlerBase(const std::string& path) {
    const std::string suffix = std::string("\\ShellEx\\") + ThumbnailRegistration::HandlerInterface;
    if (!EndsWithNoCase(path, suffix)) return std::nullopt;
    return path.substr(0, path.size() - suffix.size());
}

std::optional<std::string> ClassesRootString(const std::string& path, const std::string& name) {
    if (!name.empty()) return std::nullopt;
    if (const std::optional<std::string> base = HandlerBase(path)) {
        if (StartsWithNoCase(*base, SystemAssociations)) {
            const std::string ext = base->substr(std::string_view(SystemAssociations).size());
            if (!IsExtension(ext)) return std::nullopt;
            return SystemHandler(ext);
        }
        if (IsExtension(*base)) return ExtensionHandler(*base);
        return std::nullopt;  // a ProgID's handler: thumbnailers are per type
    }
    if (IsExtension(path)) return DefaultFor(path, xdg::Associations::Scope::All);
    return std::nullopt;
}

std::optional<std::string> MachineString(const std::string& path, const std::string& name) {
    if (!name.empty() || !StartsWithNoCase(path, MachineClasses)) return std::nullopt;
    const std::string rest = path.substr(std::string_view(MachineClasses).size());
    if (const std::optional<std::string> base = HandlerBase(rest)) {
        if (!IsExtension(*base)) return std::nullopt;
        const std::optional<std::string> handler = SystemHandler(*base);
        return handler && !ThumbnailRegistration::IsOurs(handler) ? handler : std::nullopt;
    }
    if (!IsExtension(rest)) return std::nullopt;
    return DefaultFor(rest, xdg::Associations::Scope::System);
}

std::optional<std::string> UserString(const std::string& path, const std::string& name) {
    if (StartsWithNoCase(path, UserChoicePrefix) && EndsWithNoCase(path, UserChoiceSuffix)) {
        if (!RegistryEqualsNoCase(name, "ProgId")) return std::nullopt;
        const std::string ext =
            path.substr(std::string_view(UserChoicePrefix).size(),
                        path.size() - std::string_view(UserChoicePrefix).size() -
                            std::string_view(UserChoiceSuffix).size());
        const std::string type = MainType(ext);
        if (type.empty()) return std::nullopt;
        // Only a [Default Applications] entry of the user's own lists is a choice (in any
        // session: a desktop-specific list of theirs is one too); our own line is what an
        // earlier registration wrote.
        return WithDesktop([&](const xdg::Associations& d) -> std::optional<std::string> {
            for (const xdg::Associations::Session& session : d.Sessions()) {
                const std::optional<xdg::Associations::Found> found =
                    d.DefaultIn(session, type, xdg::Associations::Scope::User, xdg::DesktopId);
                if (found && found->FromDefault && found->Id != xdg::DesktopId) return found->Id;
            }
            return std::nullopt;
        });
    }
    return CurrentUserRegistry().GetString(path, name);
}

// Extensions in the order the program lists them (unknown ones after, by name), so the entry's
// and mimeapps.list's lines read like the program's own type list.
void SortExtensions(std::vector<std::string>& exts) {
    const std::vector<std::string>& order = ImageDecoder::OrderedExtensions();
    auto rank = [&](const std::string& e) {
        return static_cast<size_t>(std::find(order.begin(), order.end(), e) - order.begin());
    };
    std::stable_sort(exts.begin(), exts.end(), [&](const std::string& a, const std::string& b) {
        const size_t ra = rank(a), rb = rank(b);
        return ra != rb ? ra < rb : a < b;
    });
}

void AddTypes(std::vector<std::string>& to, const std::string& ext, bool aliases) {
    if (!Decodes(ext)) return;
    const std::vector<std::string> types = MimeTypesOf(ext);
    for (size_t i = 0; i < types.size() && (aliases || i == 0); ++i)
        if (std::find(to.begin(), to.end(), types[i]) == to.end()) to.push_back(types[i]);
}

// A record value holds one entry a line; `keep` drops what a damaged record may hold.
template <class Keep>
std::vector<std::string> RecordLines(const std::string& text, Keep keep) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && keep(line)) out.push_back(std::move(line));
        start = end + 1;
    }
    return out;
}

// An entry with a line break cannot be kept on record: it is simply left behind.
std::string RecordText(const std::vector<std::string>& entries) {
    std::string text;
    for (const std::string& e : entries) {
        if (e.empty() || e.find('\n') != std::string::npos) continue;
        if (!text.empty()) text += '\n';
        text += e;
    }
    return text;
}

}  // namespace

std::vector<std::string> DesktopReader::CreatedOf(const RegistryKeyMap& keys) {
    // Only absolute paths: a damaged record must not name a folder relative to anywhere.
    return RecordLines(RegistryKeys::GetString(keys, CreatedKey, CreatedValue).value_or(""),
                       [](const std::string& line) { return line.front() == '/'; });
}

std::string DesktopReader::CreatedText(const std::vector<std::string>& paths) {
    return RecordText(paths);
}

std::optional<std::vector<std::string>> DesktopReader::LinesOf(const RegistryKeyMap& keys) {
    const std::optional<std::string> text = RegistryKeys::GetString(keys, CreatedKey, LinesValue);
    if (!text) return std::nullopt;
    // Only "[group]key=value": a damaged entry names no line.
    return RecordLines(*text, [](const std::string& line) {
        const size_t close = line.find(']');
        return line.front() == '[' && close != std::string::npos &&
               line.find('=', close) != std::string::npos;
    });
}

std::string DesktopReader::LinesText(const std::vector<std::string>& lines) {
    return RecordText(lines);
}

std::optional<std::vector<std::string>> DesktopReader::JoinedOf(const RegistryKeyMap& keys) {
    const std::optional<std::string> text = RegistryKeys::GetString(keys, CreatedKey, JoinedValue);
    if (!text) return std::nullopt;
    // Only "[group]type": a damaged entry names no line.
    return RecordLines(*text, [](const std::string& line) {
        const size_t close = line.find(']');
        return line.front() == '[' && close != std::string::npos && close + 1 < line.size() &&
               line.find('=') == std::string::npos;
    });
}

std::optional<std::string> DesktopReader::EntryHashOf(const RegistryKeyMap& keys) {
    std::optional<std::string> hash = RegistryKeys::GetString(keys, CreatedKey, EntryValue);
    if (hash && hash->empty()) hash.reset();
    return hash;
}

std::string DesktopReader::HandlerOf(const std::string& thumbnailerFile) {
    // The shipped system-wide entry is ours as much as the one a registration writes.
    if (thumbnailerFile == xdg::ThumbnailerFile ||
        thumbnailerFile == "lumora-thumbnailer.thumbnailer")
        return ThumbnailRegistration::ClassId;
    return thumbnailerFile;
}

std::string DesktopReader::ProgIdOf(const std::string& desktopId) {
    return desktopId == xdg::DesktopId ? std::string(FileAssociations::ProgId) : desktopId;
}

std::string DesktopReader::DesktopIdOf(const std::string& progId) {
    return progId == FileAssociations::ProgId ? std::string(xdg::DesktopId) : progId;
}

RegistryView::Reader DesktopReader::Reader() {
    RegistryView::Reader r;
    r.GetString = [](RegistryRoot root, const std::string& path,
                     const std::string& name) -> std::optional<std::string> {
        switch (root) {
            case RegistryRoot::CurrentUser:
                return UserString(path, name);
            case RegistryRoot::ClassesRoot:
                return ClassesRootString(path, name);
            case RegistryRoot::LocalMachine:
                return MachineString(path, name);
        }
        return std::nullopt;
    };
    r.HasKey = [](RegistryRoot root, const std::string& path) {
        static const std::string openCommand = "\\shell\\open\\command";
        switch (root) {
            case RegistryRoot::CurrentUser:
                return CurrentUserRegistry().HasKey(path);
            case RegistryRoot::ClassesRoot:
                if (!EndsWithNoCase(path, openCommand)) return false;
                return WithDesktop([&](const xdg::Associations& d) {
                    return d.IsInstalled(
                        DesktopIdOf(path.substr(0, path.size() - openCommand.size())));
                });
            case RegistryRoot::LocalMachine:
                break;
        }
        return false;
    };
    return r;
}

DesktopReader::Scope::Scope(const xdg::Associations& desktop) : previous_(scoped) {
    scoped = &desktop;
}

DesktopReader::Scope::~Scope() {
    scoped = previous_;
}

void DesktopReader::Install() {
    static std::once_flag once;
    std::call_once(once, [] { RegistryView::SetReader(Reader()); });
}

std::optional<std::string> DesktopReader::ProgramOfCommand(const std::string& command) {
    static const std::string tail = "\" \"%1\"";
    if (command.size() < 1 + tail.size() + 1 || command.front() != '"' ||
        command.compare(command.size() - tail.size(), tail.size(), tail) != 0)
        return std::nullopt;
    return command.substr(1, command.size() - 1 - tail.size());
}

xdg::DesktopState DesktopReader::StateOf(const RegistryKeyMap& keys) {
    return StateOf(keys, xdg::Associations::Read());
}

xdg::DesktopState DesktopReader::StateOf(const RegistryKeyMap& keys,
                                         const xdg::Associations& desktop) {
    xdg::DesktopState s;
    s.Created = CreatedOf(keys);
    s.Lines = LinesOf(keys);
    s.Joined = JoinedOf(keys);
    s.EntryHash = EntryHashOf(keys);
    const std::string progIdKey = FileAssociations::ProgIdKey;
    const std::optional<std::string> command =
        RegistryKeys::GetString(keys, progIdKey + "\\shell\\open\\command", "");
    const std::optional<std::string> program = command ? ProgramOfCommand(*command) : std::nullopt;
    if (RegistryKeys::HasKeyOrBelow(keys, progIdKey) && program) {
        s.Application = true;
        s.Program = *program;
        s.Name = RegistryKeys::GetString(keys, FileAssociations::ApplicationKey, "FriendlyAppName")
                     .value_or("Lumora");
        s.Comment = RegistryKeys::GetString(keys, FileAssociations::CapabilitiesKey,
                                            "ApplicationDescription")
                        .value_or("");
        // The icon ships beside the program (as the window's icon does).
        const std::string icon = s.Program.substr(0, s.Program.rfind('/')) + "/lumora.png";
        struct stat st {};
        if (::stat(icon.c_str(), &st) == 0 && S_ISREG(st.st_mode)) s.Icon = icon;
        auto supported =
            keys.find(std::string(FileAssociations::ApplicationKey) + "\\SupportedTypes");
        std::vector<std::string> exts;
        if (supported != keys.end())
            for (const auto& [ext, value] : supported->second)
                exts.push_back(RegistryFoldCase(ext));
        SortExtensions(exts);
        for (const std::string& ext : exts)
            AddTypes(s.Types, ext, true);
    }

    // Open with lists and claimed defaults, from Software\Classes\<ext> keys. Without the
    // application entry there is nothing for the lines to name.
    const std::string classes = std::string(FileAssociations::ClassesKey) + "\\";
    std::vector<std::string> openWith, claimed;
    for (const auto& [path, values] : keys) {
        if (!s.Application || !StartsWithNoCase(path, classes)) continue;
        std::string rest = path.substr(classes.size());
        static const std::string openWithKey = "\\OpenWithProgids";
        if (EndsWithNoCase(rest, openWithKey)) {
            const std::string ext = rest.substr(0, rest.size() - openWithKey.size());
            if (IsExtension(ext) && values.count(FileAssociations::ProgId))
                openWith.push_back(RegistryFoldCase(ext));
            continue;
        }
        if (!IsExtension(rest)) continue;
        auto def = values.find("");
        if (def != values.end() &&
            def->second == std::optional<std::string>(FileAssociations::ProgId))
            claimed.push_back(RegistryFoldCase(rest));
    }
    SortExtensions(openWith);
    SortExtensions(claimed);
    for (const std::string& ext : openWith)
        AddTypes(s.OpenWithTypes, ext, false);
    for (const std::string& ext : claimed)
        AddTypes(s.DefaultTypes, ext, false);

    // The thumbnailer: the class is registered and some extension's handler names it.
    const std::optional<std::string> library =
        RegistryKeys::GetString(keys, ThumbnailRegistration::ClsidKey() + "\\InprocServer32", "");
    if (library && library->find('/') != std::string::npos) {
        for (const std::string& ext : ThumbnailRegistration::Extensions()) {
            if (!ThumbnailRegistration::IsOurs(
                    RegistryKeys::GetString(keys, ThumbnailRegistration::HandlerKey(ext), "")))
                continue;
            if (!desktop
                     .ThumbnailersOf(MimeTypesOf(ext), xdg::Associations::Scope::All,
                                     OurThumbnailers())
                     .empty())
                continue;
            AddTypes(s.ThumbnailTypes, ext, true);
        }
        if (!s.ThumbnailTypes.empty()) {
            s.Thumbnailer = true;
            s.ThumbnailerProgram = library->substr(0, library->rfind('/')) + "/lumora-thumbnailer";
        }
    }
    return s;
}

}  // namespace lumora
