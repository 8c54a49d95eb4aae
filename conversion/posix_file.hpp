#pragma once

#include "file_system.hpp"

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
    FileIdentity Identity() override;
    std::uint64_t StoredUntil(std::uint64_t offset) override;
    const std::string& path() const override { return path_; }

private:
    std::string path_;
    int fd_;
};

class PosixFileSystem final : public FileSystem {
public:
    PathInfo Inspect(const std::string& path) override;
    std::unique_ptr<RandomAccessFile> OpenExisting(const std::string& path, Access access) override;
    std::unique_ptr<RandomAccessFile> CreateNew(const std::string& path) override;
    void Remove(const std::string& path) override;
    void CreateFolder(const std::string& path) override;
    void RemoveFolder(const std::string& path) override;
    void SyncFolderOf(const std::string& path) override;
    std::vector<FolderEntry> ListFolder(const std::string& path) override;
};

}  // namespace blevox
