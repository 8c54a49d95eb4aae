#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace blevox {

// An open file that is read and overwritten in place at given offsets.
// Every failure throws FileError; nothing is ever appended or truncated.
class RandomAccessFile {
public:
    virtual ~RandomAccessFile() = default;

    virtual std::uint64_t Size() = 0;
    // Reads exactly n bytes; a file that turns out shorter is an error.
    virtual void ReadAt(std::uint64_t offset, char* data, std::size_t n) = 0;
    virtual void WriteAt(std::uint64_t offset, const char* data, std::size_t n) = 0;
    // Returns only once the written bytes have reached storage.
    virtual void Flush() = 0;
    // A failing close is reported; a file not closed explicitly is closed
    // by the destructor, quietly.
    virtual void Close() = 0;
};

class FileOpener {
public:
    virtual ~FileOpener() = default;
    // Opens an existing regular file for reading and writing; never creates one.
    virtual std::unique_ptr<RandomAccessFile> OpenExisting(const std::string& path) = 0;
};

}  // namespace blevox
