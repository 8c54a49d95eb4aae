#pragma once
// For tests: a file system and a file that pass every call on, so that a
// test's decorator overrides only what it changes.
//
// The plain calls go to the wrapped file system. The program's own files
// (OpenOwn and the rest) keep FileSystem's defaults: they come through the
// plain calls here, so a decorator sees a journal as it sees a model, and
// there is no user state folder unless the decorator gives one.

#include "file_system.hpp"
#include "forwarding_file.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace blevox::testing {

using blevox::ForwardingFile;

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
