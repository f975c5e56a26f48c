// The temporary file through which PNG, TIFF and BMP exports pass (the imaging layer writes to
// a path; the exporter wants the bytes). It lives in the user's temporary folder, a place other
// users can write to, so it is created exclusively, owner-only, never through a link, and read
// back through the descriptor that created it: whatever someone does to the name meanwhile, the
// export never reads another file's bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumora {

class ExportTempFile {
public:
    // Creates "lumora-export-" + 32 lower-case hexadecimal digits + ".tmp" in `folder` (the
    // user's temporary folder when empty). Throws std::system_error when no file can be made.
    explicit ExportTempFile(const std::string& folder = std::string());
    // Removes the file, unless its name no longer leads to the file this object created.
    ~ExportTempFile();
    ExportTempFile(const ExportTempFile&) = delete;
    ExportTempFile& operator=(const ExportTempFile&) = delete;

    const std::string& Path() const { return path_; }
    // The whole content, read through the creating descriptor. A writer that replaced the file
    // by a new one under the same name (write beside, then rename) is followed only to a regular
    // file of this user, opened without following links. Throws std::system_error on an I/O
    // error and std::length_error for a file beyond the 2 GiB an export may produce.
    std::vector<uint8_t> ReadAll();

    // TMPDIR, else /tmp.
    static std::string TempFolder();

private:
    std::string path_;
    int fd_ = -1;
    // The file the name is expected to lead to; only that file is removed.
    uint64_t dev_ = 0, ino_ = 0;
};

}  // namespace lumora
