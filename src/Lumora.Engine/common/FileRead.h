// Positioned reads of an open file: a read names its offset, so several readers may share one
// handle and nothing depends on a current position.
#pragma once

#include <cstdint>
#include <string>

namespace lumora {

// A file opened read-only for decoding, closed on every path. Plain POSIX opening lets other
// programs go on writing, renaming or deleting it meanwhile. A folder is refused with EISDIR,
// anything else that is not a regular file (FIFO, socket, device) with ENXIO, without waiting
// for a writer; every failure is a std::system_error carrying errno.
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
