#pragma once
// The file system that passes every call on to the one it wraps, so that a
// wrapper overrides only what it changes; and, for tests, the same over
// plain calls for the program's own files, named as such.

#include "file_system.hpp"
#include "forwarding_file.hpp"
#include "plain_own_folder.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace blevox {

// Every call goes to the wrapped file system, the program's own files and
// the backup's copies included, so that they get that system's own checks.
class ForwardingFileSystem : public FileSystem {
public:
    explicit ForwardingFileSystem(FileSystem& inner) : inner_(inner) {}

    PathInfo Inspect(const std::string& path) override { return inner_.Inspect(path); }
    std::unique_ptr<RandomAccessFile> OpenExisting(const std::string& path, Lock lock) override
    {
        return inner_.OpenExisting(path, lock);
    }
    std::unique_ptr<RandomAccessFile> CreateNew(const std::string& path) override { return inner_.CreateNew(path); }
    void Remove(const std::string& path) override { inner_.Remove(path); }
    void CreateFolder(const std::string& path) override { inner_.CreateFolder(path); }
    void RemoveFolder(const std::string& path) override { inner_.RemoveFolder(path); }
    void SyncFolderOf(const std::string& path) override { inner_.SyncFolderOf(path); }
    std::vector<FolderEntry> ListFolder(const std::string& path) override { return inner_.ListFolder(path); }
    std::vector<FolderEntry> ListSameFolder(const std::string& path, const FileIdentity& expected) override
    {
        return inner_.ListSameFolder(path, expected);
    }
    std::unique_ptr<OwnFolder> OpenOwnFolder(const OwnPath& folder, RandomAccessFile* model, bool create) override
    {
        return inner_.OpenOwnFolder(folder, model, create);
    }
    std::optional<OwnPath> UserStateFolder() override { return inner_.UserStateFolder(); }
    std::unique_ptr<FolderLock> LockFolder(const std::string& folder) override { return inner_.LockFolder(folder); }
    std::unique_ptr<RandomAccessFile> CreateCopyOf(const std::string& path, RandomAccessFile& original) override
    {
        return inner_.CreateCopyOf(path, original);
    }
    std::unique_ptr<RandomAccessFile> OpenCopyOf(const std::string& path, RandomAccessFile& original) override
    {
        return inner_.OpenCopyOf(path, original);
    }
    void NameCopy(const std::string& from, const std::string& to, RandomAccessFile& original,
                  const FileIdentity& copy) override
    {
        inner_.NameCopy(from, to, original, copy);
    }

protected:
    FileSystem& inner() { return inner_; }

private:
    FileSystem& inner_;
};

namespace testing {

using blevox::ForwardingFile;

// For tests and benchmarks: the forwarder over the system's own file system
// unless another is given, with the program's own files and copies through
// this decorator's plain calls (PlainOwnFiles).
class ForwardingFileSystem : public PlainOwnFiles<blevox::ForwardingFileSystem> {
public:
    explicit ForwardingFileSystem(FileSystem& inner = SystemFileSystem()) : PlainOwnFiles(inner) {}
};

}  // namespace testing
}  // namespace blevox
