#pragma once
// For tests: a file system and a file that pass every call on, so that a
// test's decorator overrides only what it changes.
//
// The plain calls go to the wrapped file system. The program's own files
// (OpenOwn and the rest) keep FileSystem's defaults: they come through the
// plain calls here, so a decorator sees a journal as it sees a model, and
// there is no user state folder unless the decorator gives one.

#include "file_system.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace blevox::testing {

class ForwardingFile : public RandomAccessFile {
public:
    explicit ForwardingFile(std::unique_ptr<RandomAccessFile> inner) : inner_(std::move(inner)) {}

    std::uint64_t Size() override { return inner_->Size(); }
    void ReadAt(std::uint64_t offset, char* data, std::size_t n) override { inner_->ReadAt(offset, data, n); }
    void WriteAt(std::uint64_t offset, const char* data, std::size_t n) override { inner_->WriteAt(offset, data, n); }
    void Flush() override { inner_->Flush(); }
    void Close() override { inner_->Close(); }
    FileIdentity Identity() override { return inner_->Identity(); }
    const std::string& path() const override { return inner_->path(); }
    std::uint64_t StoredUntil(std::uint64_t offset) override { return inner_->StoredUntil(offset); }
    std::uint64_t StoredFrom(std::uint64_t offset) override { return inner_->StoredFrom(offset); }
    void Extend(std::uint64_t size) override { inner_->Extend(size); }
    RandomAccessFile& Unwrapped() override { return inner_->Unwrapped(); }

protected:
    RandomAccessFile& inner() { return *inner_; }

private:
    std::unique_ptr<RandomAccessFile> inner_;
};

class ForwardingFileSystem : public FileSystem {
public:
    explicit ForwardingFileSystem(FileSystem& inner = SystemFileSystem()) : inner_(inner) {}

    PathInfo Inspect(const std::string& path) override { return inner_.Inspect(path); }
    std::unique_ptr<RandomAccessFile> OpenExisting(const std::string& path, Access access) override
    {
        return inner_.OpenExisting(path, access);
    }
    std::unique_ptr<RandomAccessFile> CreateNew(const std::string& path) override { return inner_.CreateNew(path); }
    void Remove(const std::string& path) override { inner_.Remove(path); }
    void CreateFolder(const std::string& path) override { inner_.CreateFolder(path); }
    void RemoveFolder(const std::string& path) override { inner_.RemoveFolder(path); }
    void SyncFolderOf(const std::string& path) override { inner_.SyncFolderOf(path); }
    std::vector<FolderEntry> ListFolder(const std::string& path) override { return inner_.ListFolder(path); }

protected:
    FileSystem& inner() { return inner_; }

private:
    FileSystem& inner_;
};

}  // namespace blevox::testing
