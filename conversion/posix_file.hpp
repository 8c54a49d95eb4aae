#pragma once

#include "random_access_file.hpp"

namespace blevox {

class PosixFile final : public RandomAccessFile {
public:
    PosixFile(std::string path, int fd);
    ~PosixFile() override;
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    std::uint64_t Size() override;
    void ReadAt(std::uint64_t offset, char* data, std::size_t n) override;
    void WriteAt(std::uint64_t offset, const char* data, std::size_t n) override;
    void Flush() override;
    void Close() override;

private:
    std::string path_;
    int fd_;
};

class PosixOpener final : public FileOpener {
public:
    std::unique_ptr<RandomAccessFile> OpenExisting(const std::string& path) override;
};

}  // namespace blevox
