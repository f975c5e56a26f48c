#include "xdg/FileUndo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "xdg/MimeApps.h"

namespace lumora::xdg {

FileUndo::Step FileUndo::Before(const std::string& path) {
    Step s;
    s.path = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        // A file in place of a folder on the way: nothing is there either.
        if (errno == ENOENT || errno == ENOTDIR) return s;
        throw std::system_error(errno, std::generic_category(), "cannot read " + path);
    }
    // A link in place of one of our files is put back as the link it was.
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        const std::filesystem::path to = std::filesystem::read_symlink(path, ec);
        if (ec) throw std::system_error(ec.value(), std::generic_category(), "cannot read " + path);
        s.link = to.string();
        return s;
    }
    // What cannot be read back cannot be put back: the change is refused instead.
    std::ifstream f(path, std::ios::binary);
    if (!S_ISREG(st.st_mode) || !f)
        throw std::system_error(EACCES, std::generic_category(), "cannot read " + path);
    s.text = std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    s.mode = st.st_mode & 07777;
    return s;
}

void FileUndo::Commit(PendingFile& file) {
    Step s = Before(file.Target());
    file.Commit();
    steps_.push_back(std::move(s));
}

void FileUndo::Remove(const std::string& path) {
    Step s = Before(path);
    if (!s.text && !s.link) return;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw std::system_error(errno, std::generic_category(), "cannot remove " + path);
    steps_.push_back(std::move(s));
}

void FileUndo::Appeared(const std::string& path) {
    Step s;
    s.path = path;
    s.whole = true;
    steps_.push_back(std::move(s));
}

void FileUndo::MadeFolder(const std::string& path) {
    folders_.push_back(path);
}

void FileUndo::Then(std::function<bool()> step) {
    Step s;
    s.rebuild = std::move(step);
    steps_.push_back(std::move(s));
}

bool FileUndo::Undo() noexcept {
    bool ok = true;
    for (auto s = steps_.rbegin(); s != steps_.rend(); ++s) {
        try {
            if (s->rebuild) {
                ok = s->rebuild() && ok;
            } else if (s->whole) {
                std::error_code ec;
                std::filesystem::remove_all(s->path, ec);
                ok = !ec && ok;
            } else if (s->link) {
                if (::unlink(s->path.c_str()) != 0 && errno != ENOENT) ok = false;
                ok = ::symlink(s->link->c_str(), s->path.c_str()) == 0 && ok;
            } else if (s->text) {
                // The path is the file itself (a link's file, for the user's list).
                WriteFileAtomically(s->path, *s->text, AtLink::Replace);
                ok = ::chmod(s->path.c_str(), s->mode) == 0 && ok;
            } else if (::unlink(s->path.c_str()) != 0 && errno != ENOENT) {
                ok = false;
            }
        } catch (const std::exception&) {
            ok = false;
        }
    }
    steps_.clear();
    // Deepest first; one that is not empty (or no folder: a file made by the run is a step
    // above) stays.
    std::sort(folders_.begin(), folders_.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& f : folders_) {
        struct stat st {};
        if (::lstat(f.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ::rmdir(f.c_str());
    }
    folders_.clear();
    return ok;
}

}  // namespace lumora::xdg
