// Positioned reads of an open file: a read names its offset, so several readers may share one
// handle and nothing depends on a current position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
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

// The first bytes of a file read into memory of their own, for a decoder that wants the whole
// file at once. A large file's bytes go to a private mapping offered to the kernel for huge
// pages: writing an 11 MB camera JPEG into fresh 4 KiB pages costs more faults than decoding it
// at a reduced size costs work. The mapping goes back to the system with the object (a heap
// block of that size could stay with the allocator). Small files use the heap.
class FileBytes {
public:
    // Reads up to n bytes from the start of fd; Bytes() is short only at the end of the file.
    // Throws std::bad_alloc when there is no memory, std::system_error on a read error.
    FileBytes(int fd, int64_t n);
    ~FileBytes();
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    std::span<const uint8_t> Bytes() const { return {data_, size_}; }

    // From this size on the bytes get a mapping of their own.
    static constexpr size_t kMappedMinimum = size_t{4} << 20;

private:
    void Release() noexcept;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t mapped_ = 0;  // the mapping's length; 0 for a heap block
};

}  // namespace lumora
