#include "files/Dialogs.h"

#include <mutex>

#include "files/PortalDialogs.h"
#include "files/ZenityDialogs.h"

namespace lumora {

namespace {

std::mutex g_lock;
std::shared_ptr<IDialogs> g_fallback;

std::shared_ptr<IDialogs> Fallback() {
    std::lock_guard lock(g_lock);
    return g_fallback;
}

bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Tries each way in order until one shows a dialog.
template <class Ask>
DialogAnswer FirstShown(Ask ask, LateAnswer late) {
    if (ZenityDialogs::Available()) {
        ZenityDialogs zenity;
        DialogAnswer a = ask(zenity);
        if (a.Shown) return a;
    }
    PortalDialogs portal;
    portal.Late = std::move(late);
    DialogAnswer a = ask(portal);
    if (a.Shown) return a;
    if (const auto fallback = Fallback()) return ask(*fallback);
    return {};
}

}  // namespace

std::vector<FileFilter> Dialogs::ParseFilter(std::string_view filter) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start < filter.size()) {
        size_t end = filter.find('\0', start);
        if (end == std::string_view::npos) end = filter.size();
        // An empty part is the list's end (the double NUL).
        if (end == start) break;
        parts.push_back(filter.substr(start, end - start));
        start = end + 1;
    }
    std::vector<FileFilter> out;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        FileFilter f{std::string(parts[i]), {}};
        std::string_view patterns = parts[i + 1];
        size_t s = 0;
        while (s <= patterns.size()) {
            size_t e = patterns.find(';', s);
            if (e == std::string_view::npos) e = patterns.size();
            if (e > s) f.Patterns.emplace_back(patterns.substr(s, e - s));
            s = e + 1;
        }
        if (!f.Patterns.empty()) out.push_back(std::move(f));
    }
    return out;
}

std::string Dialogs::AnyCase(std::string_view pattern) {
    if (pattern == "*.*") return "*";
    std::string out;
    for (char c : pattern) {
        if (IsLetter(c)) {
            out += '[';
            out += Lower(c);
            out += Upper(c);
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

std::string Dialogs::WithDefaultExtension(const std::string& path, std::string_view extension) {
    while (!extension.empty() && extension.front() == '.')
        extension.remove_prefix(1);
    if (extension.empty()) return path;
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string::npos
                                      ? std::string_view(path)
                                      : std::string_view(path).substr(slash + 1);
    // A leading dot starts a hidden name, not an extension.
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0) return path;
    return path + "." + std::string(extension);
}

DialogAnswer Dialogs::PickFolder(IDialogs::Owner owner, const std::string& title,
                                 const std::string& start, LateAnswer late) {
    return FirstShown([&](IDialogs& d) { return d.PickFolder(owner, title, start); },
                      std::move(late));
}

DialogAnswer Dialogs::SaveFile(IDialogs::Owner owner, const std::string& suggestedName,
                               std::string_view filter, const std::string& defaultExtension,
                               LateAnswer late) {
    return FirstShown(
        [&](IDialogs& d) { return d.SaveFile(owner, suggestedName, filter, defaultExtension); },
        std::move(late));
}

void Dialogs::SetFallback(std::shared_ptr<IDialogs> fallback) {
    std::lock_guard lock(g_lock);
    g_fallback = std::move(fallback);
}

}  // namespace lumora
