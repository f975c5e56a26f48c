// Positioned reads of an open file: a read names its offset, so several readers may share one
// handle and nothing depends on a current position.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

namespace lumora {

// Why a path that exists is not a file we read pictures from: a pipe or a socket would make a
// reader wait for a writer for ever, and a device never ends. Its messages complete "The file
// could not be read: ...".
enum class FileKind { Pipe = 1, Device, Socket };
const std::error_category& FileKindCategory();

// A file opened read-only for decoding, closed on every path. Plain POSIX opening lets other
// programs go on writing, renaming or deleting it meanwhile. It is opened without blocking, so
// a FIFO with no writer cannot hold the caller, and anything but a regular file is refused at
// once: a folder with EISDIR, a pipe, device or socket with a FileKindCategory error. Every
// failure is a std::system_error.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::string& path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    int Fd() const { return fd_; }
    int64_t Length() const { return length_; }

private:
    int fd_ = -1;
    int64_t length_ = 0;
};

// Reads up to n bytes at offset; returns the count (short only at the end of the file).
// Throws std::system_error on a read error.
int64_t ReadAt(int fd, uint8_t* buffer, int64_t n, int64_t offset);

}  // namespace lumora
